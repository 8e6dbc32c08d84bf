/*
 * Checks how a client setting gets its value: a usable file in the data folder comes first, then
 * the source's answer, then the default. The fixture points the process-wide data folder at a
 * temporary one, and a fake source supplies values and a logger that records the change and
 * removal messages. Tests write a file or alter the fake, make the time stamps old enough, read
 * the setting and compare both the value and the messages. Time is never waited for: it is either
 * passed to RefreshAt or simulated by moving the stored stamps back.
 */
#include "streaming/client/client_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/threads/spin_lock.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSettingsSecond = 1'000'000'000;

// Turns pairs of hex digits into bytes, so "0d0a" gives the two bytes 13 and 10. A lone "-" stands
// for no bytes, because fields split at white space cannot be empty. An odd last digit is left
// out, and a pair that does not start with a hex digit makes stoi throw.
std::string SettingsBytesFromHex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A source standing in for the channel client callbacks: answers a value
// (and text) of its own and records the change messages.
class CFakeSettingSource : public ZPClientSettingSource {
 public:
  CFakeSettingSource() : mLogger(new CRecordingLogger()) {}

  int32_t GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder* text) override {
    ++mCalls;
    mLastAsked = setting.GetName();
    // The text is handed over whatever mValue is, so a test that wants it used must also set
    // mValue to something other than -1.
    if (text != nullptr) text->Assign(mText.data(), static_cast<int32_t>(mText.size()));
    return mValue.load();
  }
  CCountedPtr<CRelayLogger> GetSettingLogger() override { return mLogger; }

  // -1 means "no value here", so an untouched fake leaves the setting to its file or default. 0 is
  // a real value and is logged as a change.
  std::atomic<int32_t> mValue{-1};
  std::string mText;
  std::atomic<int32_t> mCalls{0};
  // Borrowed from the setting that asked last; look at it only while that setting is alive.
  const char* mLastAsked = nullptr;
  CCountedPtr<CRecordingLogger> mLogger;
};

// Every test has a data folder of its own, set for the process while it runs.
class ClientSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("tarnix_settings_") + info->test_suite_name() + "_" +
                             info->name() + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    mRoot = fs::temp_directory_path() / fs::u8path(name);
    std::error_code ignored;
    // Clears what an aborted run may have left under the same name; the error code overload keeps
    // a failure from throwing.
    fs::remove_all(mRoot, ignored);
    mFolder = mRoot / "data";
    // Only names the folder. It does not exist until the first GetClientDataFolder, which lets a
    // test see it being created.
    SetClientDataFolder(NarrowPath(mFolder).c_str());
  }
  void TearDown() override {
    // The folder is process-wide, so it goes back to the platform's own before this test's folder
    // is deleted.
    SetClientDataFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(mRoot, ignored);
  }

  static std::string NarrowPath(const fs::path& path) {
    // In C++20 u8string holds char8_t and does not convert to std::string, so the UTF-8 bytes are
    // copied one by one.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

  void WriteSettingFile(const std::string& fileName, const std::string& content) {
    // Makes the folder on first use, as a read would.
    EXPECT_FALSE(GetClientDataFolder().IsEmpty());
    // Binary mode keeps "\r\n" and other bytes exactly as given, and trunc drops the earlier
    // content, so a shorter text leaves no old tail.
    std::ofstream out(mFolder / fs::u8path(fileName), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void RemoveSettingFile(const std::string& fileName) { fs::remove(mFolder / fs::u8path(fileName)); }

  // Moves the setting's clock stamps back, as if that much time had passed.
  static void AgeSetting(ZPChannelClientSetting& setting, int64_t ns) {
    CSpinLockGuard guard(ClientSettingsLock());
    // A stamp of 0 means "never looked" and must stay 0; moved back, it would become a negative
    // time and lose that meaning. The tests age by 4 s, which is beyond both the 0.5 s and the 3 s
    // interval, so the next read looks at source and file again.
    if (setting.mLastCheckTime != 0) setting.mLastCheckTime -= ns;
    if (setting.mLastFileReadTime != 0) setting.mLastFileReadTime -= ns;
  }

  fs::path mRoot;
  fs::path mFolder;
  CFakeSettingSource mSource;
};

TEST_F(ClientSettingsTest, DataFolderEndsInSeparatorAndIsCreated) {
  const CStringBuilder folder = GetClientDataFolder();
  const std::string text = folder.GetText();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.back() == '/' || text.back() == '\\') << text;
  EXPECT_TRUE(fs::is_directory(mFolder));
  // The separator is cut off first, because std::filesystem treats "data/" and "data" as different
  // paths.
  EXPECT_EQ(fs::path(fs::u8path(text.substr(0, text.size() - 1))), mFolder);
  // Called again on an existing folder: the same answer.
  EXPECT_STREQ(GetClientDataFolder().GetText(), text.c_str());
}

// Our parse of every file of the table against the python model's.
TEST_F(ClientSettingsTest, SettingFilesParseAsTheModelDoes) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/client_settings_vectors.txt");
  ASSERT_TRUE(in.good()) << "missing test vectors";
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, name, contentHex, trimmedHex;
    int32_t integerValue = 0, textValue = 0;
    // Contents are stored as hex so that blanks and line breaks in them cannot upset this split at
    // white space.
    fields >> kind >> name >> contentHex >> integerValue >> textValue >> trimmedHex;
    ASSERT_EQ(kind, "file");
    const std::string content = SettingsBytesFromHex(contentHex);
    const std::string trimmed = SettingsBytesFromHex(trimmedHex);
    WriteSettingFile("Tarnix" + name + ".txt", content);

    // Each content has two expected results: a null text asks for the integer reading, a non-null
    // one for the text reading, and the two may differ for the same bytes.
    EXPECT_EQ(ReadClientSettingFile("Tarnix", name.c_str(), nullptr), integerValue) << name;
    // Starts with old text to show that the read replaces it, even when the trimmed result is
    // empty.
    CStringBuilder text("stale");
    EXPECT_EQ(ReadClientSettingFile("Tarnix", name.c_str(), &text), textValue) << name;
    EXPECT_EQ(std::string(text.GetText(), static_cast<size_t>(text.GetLength())), trimmed) << name;

    // The parser alone agrees with the file read.
    EXPECT_EQ(ParseClientSettingText(content.data(), static_cast<int32_t>(content.size()), nullptr),
              integerValue)
        << name;
    ++cases;
  }
  // Without this a table that is empty or cut short would pass with hardly anything compared.
  EXPECT_GT(cases, 20);
}

TEST_F(ClientSettingsTest, FileNameIsFolderPrefixNameTxt) {
  WriteSettingFile("PrefixName.txt", "5");
  WriteSettingFile("Name.txt", "6");
  EXPECT_EQ(ReadClientSettingFile("Prefix", "Name", nullptr), 5);
  // A null prefix adds nothing, so this reads Name.txt and not PrefixName.txt.
  EXPECT_EQ(ReadClientSettingFile(nullptr, "Name", nullptr), 6);
  // No file, no name or an empty name: no value.
  EXPECT_EQ(ReadClientSettingFile("Prefix", "Missing", nullptr), -1);
  EXPECT_EQ(ReadClientSettingFile("Prefix", nullptr, nullptr), -1);
  EXPECT_EQ(ReadClientSettingFile("", "", nullptr), -1);
  // A folder at the file's name is no setting file.
  fs::create_directories(mFolder / "PrefixDir.txt");
  EXPECT_EQ(ReadClientSettingFile("Prefix", "Dir", nullptr), -1);
}

// The 0.5 s source cadence and the 3 s file cadence, on the test's clock.
TEST_F(ClientSettingsTest, RefreshLooksAtSourcesAtMostEveryHalfSecondAndAtTheFileEveryThree) {
  ZPChannelClientSetting setting("Tarnix", "EnableSpyWindow", IntegerSetting, 0, nullptr);
  CStringBuilder message;
  // Far from 0, since a stamp of 0 stands for "never looked".
  const int64_t t0 = 1000 * kSettingsSecond;
  // RefreshAt is called directly here, so the test itself holds the lock that guards the setting's
  // fields.
  CSpinLockGuard guard(ClientSettingsLock());

  setting.RefreshAt(message, mSource, t0);
  EXPECT_EQ(mSource.mCalls.load(), 1);
  EXPECT_STREQ(mSource.mLastAsked, "EnableSpyWindow");
  EXPECT_EQ(setting.mLastCheckTime, t0);
  // The stamp is set although no file was found, so a file made just afterwards still waits out
  // the 3 s.
  EXPECT_EQ(setting.mLastFileReadTime, t0);
  EXPECT_EQ(setting.mFileValue, -1);

  // Within 0.5 s: neither the source nor the file.
  WriteSettingFile("TarnixEnableSpyWindow.txt", "4");
  setting.RefreshAt(message, mSource, t0 + kSettingsSecond / 2 - 1);
  EXPECT_EQ(mSource.mCalls.load(), 1);
  EXPECT_EQ(setting.mCurrentValue, -1);

  // At 0.5 s the source is asked again, the file not yet.
  setting.RefreshAt(message, mSource, t0 + kSettingsSecond / 2);
  EXPECT_EQ(mSource.mCalls.load(), 2);
  EXPECT_EQ(setting.mFileValue, -1);
  EXPECT_EQ(setting.mLastFileReadTime, t0);

  // Changing the file twice before the next read: only the last content counts.
  WriteSettingFile("TarnixEnableSpyWindow.txt", "9");
  // 2,999,999,999 ns after the first read: the source is due again, 2.5 s after its last check,
  // but the file is 1 ns short of its 3 s.
  setting.RefreshAt(message, mSource, t0 + 3 * kSettingsSecond - 1);
  EXPECT_EQ(mSource.mCalls.load(), 3);
  EXPECT_EQ(setting.mFileValue, -1);
  // Exactly 0.5 s after the previous check (2,999,999,999 + 500,000,000 = 3,499,999,999 ns), so
  // the source is due, and the file, last read more than 3 s ago, is read too.
  setting.RefreshAt(message, mSource, t0 + 3 * kSettingsSecond + kSettingsSecond / 2 - 1);
  EXPECT_EQ(mSource.mCalls.load(), 4);
  EXPECT_EQ(setting.mFileValue, 9);
  EXPECT_EQ(setting.mCurrentValue, 9);
  // The stamp is the time of the actual read, not a multiple of 3 s, so the next interval counts
  // from here.
  EXPECT_EQ(setting.mLastFileReadTime, t0 + 3 * kSettingsSecond + kSettingsSecond / 2 - 1);
}

TEST_F(ClientSettingsTest, FirstReadWithoutSourcesGivesDefaultAndLogsNothing) {
  ZPChannelClientSetting setting("Tarnix", "EnableStatisticsOverlay", IntegerSetting, 0, nullptr);
  EXPECT_EQ(setting.Get(mSource), 0);
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "0");
  ZPChannelClientSetting withDefault("Tarnix", "Other", IntegerSetting, 7, nullptr);
  EXPECT_EQ(withDefault.Get(mSource), 7);
  // Falling back to the default is not a change, so nothing is logged.
  EXPECT_EQ(mSource.mLogger->Count(), 0u);
}

// Change and removal messages, through Get, with the time stamps aged by
// hand in place of waiting.
TEST_F(ClientSettingsTest, ChangeAndRemovalAreLoggedOnceEach) {
  ZPChannelClientSetting setting("Tarnix", "EnableSpyWindow", IntegerSetting, 0, nullptr);
  WriteSettingFile("TarnixEnableSpyWindow.txt", "\r\n");
  // A file with nothing but a line break switches an integer setting on.
  EXPECT_EQ(setting.Get(mSource), 1);
  // Read again at once: no new message.
  EXPECT_EQ(setting.Get(mSource), 1);
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 1);

  WriteSettingFile("TarnixEnableSpyWindow.txt", " Enabled\r\n");  // still 1: no message
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 1);

  WriteSettingFile("TarnixEnableSpyWindow.txt", "007");
  AgeSetting(setting, 4 * kSettingsSecond);
  // The text is made from the parsed number, so the leading zeros of "007" are gone.
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "7");

  RemoveSettingFile("TarnixEnableSpyWindow.txt");
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 0);  // the default again
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 0);

  const std::vector<CRecordedLine> lines = mSource.mLogger->Lines();
  // Seven reads, three messages: to 1, to 7 and the removal. Repeated values and the second read
  // without a file add none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "ZPChannelClientCallbacks: Detected change of setting EnableSpyWindow to 1.");
  EXPECT_EQ(lines[0].function, "ZPChannelClientSetting::Get");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[1].text, "ZPChannelClientCallbacks: Detected change of setting EnableSpyWindow to 7.");
  // The function recorded is the getter that noticed the change, here GetString.
  EXPECT_EQ(lines[1].function, "ZPChannelClientSetting::GetString");
  EXPECT_EQ(lines[2].text, "ZPChannelClientCallbacks: Detected removal of setting EnableSpyWindow");
}

TEST_F(ClientSettingsTest, FileWinsOverSourceAndSourceZeroIsAChange) {
  ZPChannelClientSetting setting("Tarnix", "PipelineHardwareMode", IntegerSetting, 0, nullptr);
  mSource.mValue = 0;  // a registry value just created as 0
  // The result equals the default, yet going from -1 to 0 is logged, as the first message below
  // shows.
  EXPECT_EQ(setting.Get(mSource), 0);
  WriteSettingFile("TarnixPipelineHardwareMode.txt", "5");
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 5);
  // A file that is neither keyword nor number counts as missing: the source's value.
  WriteSettingFile("TarnixPipelineHardwareMode.txt", "-5");
  mSource.mValue = 2;
  AgeSetting(setting, 4 * kSettingsSecond);
  // The value goes from 5 straight to the source's 2, so this is logged as a change and not as a
  // removal.
  EXPECT_EQ(setting.Get(mSource), 2);

  const std::string all = mSource.mLogger->Joined();
  EXPECT_EQ(all,
            "ZPChannelClientCallbacks: Detected change of setting PipelineHardwareMode to 0.\n"
            "ZPChannelClientCallbacks: Detected change of setting PipelineHardwareMode to 5.\n"
            "ZPChannelClientCallbacks: Detected change of setting PipelineHardwareMode to 2.\n");
}

TEST_F(ClientSettingsTest, TextSettingTakesTrimmedFileText) {
  ZPChannelClientSetting setting("Tarnix", "PrimaryGPU", TextSetting, 0, nullptr);
  WriteSettingFile("TarnixPrimaryGPU.txt", "  NVIDIA GeForce RTX 3080 \t\r\n");
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "NVIDIA GeForce RTX 3080");
  // For a text setting 1 only says that there is text; the content is kept apart from it.
  EXPECT_EQ(setting.mCurrentValue, 1);
  EXPECT_EQ(setting.Get(mSource), 0);  // atoi of the name

  // Letter case counts for text changes.
  WriteSettingFile("TarnixPrimaryGPU.txt", "nvidia geforce rtx 3080");
  AgeSetting(setting, 4 * kSettingsSecond);
  // Both names give the value 1, so only an exact comparison of the texts can notice this change.
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "nvidia geforce rtx 3080");

  // An empty file: value 0, empty text.
  WriteSettingFile("TarnixPrimaryGPU.txt", "");
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "");
  EXPECT_EQ(setting.mCurrentValue, 0);

  // Numbers in a text setting; one beyond int32 saturates instead of
  // being undefined.
  WriteSettingFile("TarnixPrimaryGPU.txt", " 42 ");
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 42);
  WriteSettingFile("TarnixPrimaryGPU.txt", "99999999999999999999");
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), INT32_MAX);

  const std::vector<CRecordedLine> lines = mSource.mLogger->Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text,
            "ZPChannelClientCallbacks: Detected change of setting PrimaryGPU to \"NVIDIA GeForce RTX 3080\".");
  EXPECT_EQ(lines[1].text,
            "ZPChannelClientCallbacks: Detected change of setting PrimaryGPU to \"nvidia geforce rtx 3080\".");
  // Empty text is logged as a bare 0, while the "42" below is quoted because it is still text.
  EXPECT_EQ(lines[2].text, "ZPChannelClientCallbacks: Detected change of setting PrimaryGPU to 0.");
  EXPECT_EQ(lines[3].text, "ZPChannelClientCallbacks: Detected change of setting PrimaryGPU to \"42\".");
}

TEST_F(ClientSettingsTest, TextSettingTakesSourceTextWithoutFile) {
  ZPChannelClientSetting setting("Tarnix", "AlternateGPU", TextSetting, 0, "3 default");
  // The integer default is 0 here, but a text setting takes its number from the default text: "3
  // default" gives 3.
  EXPECT_EQ(setting.Get(mSource), 3);  // no value: atoi of the default text
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "3 default");
  mSource.mValue = 1;
  mSource.mText = "Intel UHD";
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_STREQ(setting.GetString(mSource).GetText(), "Intel UHD");
  EXPECT_EQ(mSource.mLogger->Joined(),
            "ZPChannelClientCallbacks: Detected change of setting AlternateGPU to \"Intel UHD\".\n");
}

TEST_F(ClientSettingsTest, FixedKindsAnswerTheirDefaultsAndNeverLook) {
  // Present so that a fixed setting that did read its file would answer 9.
  WriteSettingFile("TarnixFixed.txt", "9");
  ZPChannelClientSetting fixedInteger("Tarnix", "Fixed", FixedIntegerSetting, 4, "12");
  ZPChannelClientSetting fixedText("Tarnix", "Fixed", FixedTextSetting, 4, "12 monkeys");
  // Each fixed kind uses one default and ignores the other: the integer kind takes 4 and not "12",
  // the text kind takes "12 monkeys" and not 4.
  EXPECT_EQ(fixedInteger.Get(mSource), 4);
  EXPECT_STREQ(fixedInteger.GetString(mSource).GetText(), "4");
  EXPECT_EQ(fixedText.Get(mSource), 12);
  EXPECT_STREQ(fixedText.GetString(mSource).GetText(), "12 monkeys");
  EXPECT_EQ(mSource.mCalls.load(), 0);
  EXPECT_EQ(fixedInteger.mLastCheckTime, 0);
  EXPECT_EQ(mSource.mLogger->Count(), 0u);
}

TEST_F(ClientSettingsTest, NullNameIsLoggedAsNull) {
  ZPChannelClientSetting setting("Tarnix", nullptr, IntegerSetting, 0, nullptr);
  mSource.mValue = 3;
  // With no name there is no file to read, but the source is still asked.
  EXPECT_EQ(setting.Get(mSource), 3);
  mSource.mValue = -1;
  AgeSetting(setting, 4 * kSettingsSecond);
  EXPECT_EQ(setting.Get(mSource), 0);
  EXPECT_EQ(mSource.mLogger->Joined(),
            "ZPChannelClientCallbacks: Detected change of setting <null> to 3.\n"
            "ZPChannelClientCallbacks: Detected removal of setting <null>\n");
}

TEST_F(ClientSettingsTest, BlockHoldsTheEightSettingsInTableOrder) {
  ZPChannelClientSettingsBlock block("Tarnix");
  // Matched by index with the names below; the kind check also relies on the order, with six
  // integer settings before the two text ones.
  const ZPChannelClientSetting* settings[] = {
      &block.mEnableStatisticsOverlay, &block.mEnableStatisticsWindow, &block.mEnableSpyWindow,
      &block.mEnableNodeSpyWindows,    &block.mTransposedDeliveryMode, &block.mPipelineHardwareMode,
      &block.mPrimaryGPU,              &block.mAlternateGPU};
  const char* names[] = {"EnableStatisticsOverlay", "EnableStatisticsWindow", "EnableSpyWindow",
                         "EnableNodeSpyWindows",    "TransposedDeliveryMode", "PipelineHardwareMode",
                         "PrimaryGPU",              "AlternateGPU"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(settings[i]->GetName(), names[i]);
    EXPECT_STREQ(settings[i]->GetPrefix(), "Tarnix");
    EXPECT_EQ(settings[i]->GetKind(), i < 6 ? IntegerSetting : TextSetting);
    EXPECT_EQ(settings[i]->mDefaultValue, 0);
    EXPECT_TRUE(settings[i]->mDefaultText.IsEmpty());
    // -1 for the values and 0 for the stamp: building the block reads nothing yet.
    EXPECT_EQ(settings[i]->mCurrentValue, -1);
    EXPECT_EQ(settings[i]->mFileValue, -1);
    EXPECT_EQ(settings[i]->mLastCheckTime, 0);
  }
  // The product's spy window switch.
  WriteSettingFile("TarnixEnableSpyWindow.txt", "on");
  EXPECT_EQ(block.mEnableSpyWindow.Get(mSource), 1);
}

// Many threads reading one setting: one message for one change.
TEST_F(ClientSettingsTest, ConcurrentReadsLogOneChange) {
  ZPChannelClientSetting setting("Tarnix", "EnableStatisticsWindow", IntegerSetting, 0, nullptr);
  WriteSettingFile("TarnixEnableStatisticsWindow.txt", "3");
  std::vector<std::thread> readers;
  // Counted in the threads and checked after they are joined. A reader that got the default 0
  // while another was still doing the first read would show up here.
  std::atomic<int32_t> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (setting.Get(mSource) != 3) ++wrong;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // 800 reads in all. Comparing and storing the value must be one step under the lock, or two
  // threads could both see -1 turn into 3 and both log it. A slow run that reads the file again
  // finds the same 3 and adds no message.
  EXPECT_EQ(mSource.mLogger->Count(), 1u);
}

}  // namespace
