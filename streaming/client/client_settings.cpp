/*
 * Turns a small text file, or a value from the caller's source object, into a cached number or
 * string. A read through Get or GetString takes the process-wide spin lock, lets RefreshAt renew
 * the stored state if enough time has passed, copies the answer out and logs any change after the
 * lock is left. RefreshAt asks the source first, then lets the file's cached value replace that
 * answer. The file path is built from the data folder, which has its own mutex and can be
 * overridden for the process.
 */
#include "streaming/client/client_settings.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/objects/once_static.h"
#include "base/system/mem_utils.h"
#include "base/threads/spin_lock.h"
#include "base/time/time_base.h"
#include "streaming/client/client_settings_platform.h"

namespace {

// Only this much of a setting file counts.
constexpr int32_t kSettingFileLimit = 1023;
constexpr int64_t kSettingCheckIntervalNs = 500'000'000;
// Tested only after the check interval has let a read through. With checks every 0.5 s and a file
// read at 1.0 s, the checks up to 3.5 s reuse the cached file value and the one at 4.0 s reads
// again.
constexpr int64_t kSettingFileIntervalNs = 3'000'000'000;

TOnceStatic<CSpinLock> sClientSettingsLock;

// The data folder set by SetClientDataFolder; empty: the platform's own.
std::mutex sClientDataFolderLock;
// Its mutex is taken while the settings lock is held, since a refresh reads the file and so asks
// for the folder. Code holding this mutex must therefore not take the settings lock.
std::string sClientDataFolderOverride;

bool IsSettingBlank(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// n bytes of text equal word, ignoring ASCII letter case.
bool SettingKeywordMatches(const char* text, int32_t n, const char* word) {
  // The length test comes first so that "o" or "only" cannot match "on". Only the text is folded
  // to lower case, so word must be given in lower case.
  if (static_cast<size_t>(n) != std::strlen(word)) return false;
  for (int32_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The text's leading number as atoi reads it, but saturated to int32: the
// text comes from a file anybody with access may write, and atoi's result
// for an out-of-range number is undefined.
int32_t SettingTextToInt(const CStringBuilder& text) {
  // strtoll itself saturates at the long long limits, so the two range tests below also hold for
  // longer numbers. "12abc" gives 12, "abc" gives 0 and "99999999999" gives 2147483647.
  const long long value = std::strtoll(text.GetText(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

CSpinLock* ClientSettingsLock() { return &sClientSettingsLock.Get(); }

void SetClientDataFolder(const char* folder) {
  std::lock_guard<std::mutex> guard(sClientDataFolderLock);
  sClientDataFolderOverride = folder != nullptr ? folder : "";
}

CStringBuilder GetClientDataFolder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(sClientDataFolderLock);
    folder = sClientDataFolderOverride;
  }
  // Runs on a copy, after the mutex is left, so the folder work does not hold up
  // SetClientDataFolder.
  return PrepareClientDataFolder(folder.empty() ? nullptr : folder.c_str());
}

int32_t ParseClientSettingText(const char* data, int32_t length, CStringBuilder* text) {
  if (data == nullptr || length < 0) length = 0;
  // The cut comes before the trimming, so leading blanks use up the limit: 1023 spaces followed by
  // "0" count as a blank file.
  if (length > kSettingFileLimit) length = kSettingFileLimit;
  int32_t end = length;
  while (end > 0 && IsSettingBlank(static_cast<unsigned char>(data[end - 1]))) --end;
  int32_t start = 0;
  while (start < end && IsSettingBlank(static_cast<unsigned char>(data[start]))) ++start;
  const int32_t n = end - start;
  const char* trimmed = data + start;

  // Text settings skip the keywords and numbers: "off" is stored as the text "off" with answer 1,
  // and a blank file gives 0 here, not 1.
  if (text != nullptr) {
    text->Assign(trimmed, n);
    return n > 0 ? 1 : 0;
  }
  // An empty file, or one of blanks only, switches the setting on.
  if (n == 0) return 1;

  // Keywords are matched over every byte of the text: a NUL inside it is
  // an ordinary byte, not its end.
  static const char* const kOnWords[] = {"1", "on", "enabled", "yes", "true"};
  static const char* const kOffWords[] = {"0", "off", "disabled", "no", "false"};
  for (const char* w : kOnWords) {
    if (SettingKeywordMatches(trimmed, n, w)) return 1;
  }
  for (const char* w : kOffWords) {
    if (SettingKeywordMatches(trimmed, n, w)) return 0;
  }

  int32_t value = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char c = trimmed[i];
    // Signs are refused too, so "-5" and "+5" both give -1, and a negative result can only mean no
    // value. Leading zeros are accepted: "007" gives 7.
    if (c < '0' || c > '9') return -1;
    const int32_t digit = c - '0';
    // Tested before multiplying, so value never overflows. At 214748364 a digit 7 passes, as
    // (2147483647 - 7) / 10 is 214748364, but a digit 8 lowers the bound to 214748363 and is
    // refused.
    if (value > (INT32_MAX - digit) / 10) return -1;  // passes 2,147,483,647
    value = value * 10 + digit;
  }
  return value;
}

int32_t ReadClientSettingFile(const char* prefix, const char* name, CStringBuilder* text) {
  CStringBuilder path = GetClientDataFolder();
  // With an empty folder the path would shrink to a bare file name, looked up in the working
  // directory.
  if (path.IsEmpty() || name == nullptr || name[0] == 0) return -1;
  if (prefix != nullptr) path << prefix;
  path << name << ".txt";
  FILE* file = OpenClientSettingFile(path.GetText());
  if (file == nullptr) return -1;
  char buffer[kSettingFileLimit];
  const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
  // A failed read is an unreadable file, not an empty one (which would
  // switch the setting on).
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return -1;
  return ParseClientSettingText(buffer, static_cast<int32_t>(got), text);
}

ZPChannelClientSetting::ZPChannelClientSetting(const char* prefix, const char* name,
                                               ZPChannelClientSettingKind kind, int32_t defaultValue,
                                               const char* defaultText)
    : mPrefix(prefix),
      mName(name),
      mDefaultText(defaultText),
      mKind(kind),
      mDefaultValue(defaultValue) {}

void ZPChannelClientSetting::Refresh(CStringBuilder& message, ZPClientSettingSource& source) {
  RefreshAt(message, source, UTimeBase::Now());
}

void ZPChannelClientSetting::RefreshAt(CStringBuilder& message, ZPClientSettingSource& source,
                                       int64_t now) {
  // Zero marks a setting never checked, which is why now must be above 0.
  if (mLastCheckTime != 0 && now - mLastCheckTime < kSettingCheckIntervalNs) return;
  mLastCheckTime = now;

  const bool isText = mKind == TextSetting;
  CStringBuilder newText;
  int32_t newValue = source.GetIntegerSetting(*this, isText ? &newText : nullptr);

  if (mLastFileReadTime == 0 || now - mLastFileReadTime >= kSettingFileIntervalNs) {
    mLastFileReadTime = now;
    // A failed read returns without touching the text, so the old content is cleared first.
    if (isText) mFileText.Truncate(0);
    mFileValue = ReadClientSettingFile(mPrefix, mName, isText ? &mFileText : nullptr);
  }
  // When the file is gone or unreadable the source's answer stands, so deleting a file falls back
  // to the source before the default.
  if (mFileValue >= 0) {
    newValue = mFileValue;
    newText = mFileText;
  }

  // The value alone is not enough: any non-blank text file gives 1, so a change from one adapter
  // name to another shows only in the text. Equal lengths are established before the bytes are
  // compared.
  if (newValue == mCurrentValue && newText.GetLength() == mCurrentText.GetLength() &&
      SafeMemCmp(newText.GetText(), mCurrentText.GetText(), static_cast<size_t>(newText.GetLength())) ==
          0) {
    return;
  }
  mCurrentValue = newValue;
  mCurrentText = newText;

  if (newValue < 0) {
    message << "ZPChannelClientCallbacks: Detected removal of setting " << mName;
    return;
  }
  message << "ZPChannelClientCallbacks: Detected change of setting " << mName;
  if (newText.IsEmpty()) {
    message << " to " << newValue << ".";
  } else {
    message << " to \"" << newText << "\".";
  }
}

int32_t ZPChannelClientSetting::GetLocked(CStringBuilder& message, ZPClientSettingSource& source) {
  switch (mKind) {
    case IntegerSetting:
      Refresh(message, source);
      return mCurrentValue >= 0 ? mCurrentValue : mDefaultValue;
    case TextSetting:
      Refresh(message, source);
      // A blank file leaves the current value at 0, so its empty text is used and gives 0. The
      // default text serves only when there is no value at all.
      return SettingTextToInt(mCurrentValue >= 0 ? mCurrentText : mDefaultText);
    case FixedTextSetting:
      return SettingTextToInt(mDefaultText);
    case FixedIntegerSetting:
    default:
      return mDefaultValue;
  }
}

CStringBuilder ZPChannelClientSetting::GetStringLocked(CStringBuilder& message,
                                                       ZPClientSettingSource& source) {
  CStringBuilder result;
  switch (mKind) {
    case IntegerSetting:
      Refresh(message, source);
      result << (mCurrentValue >= 0 ? mCurrentValue : mDefaultValue);
      break;
    case TextSetting:
      Refresh(message, source);
      result = mCurrentValue >= 0 ? mCurrentText : mDefaultText;
      break;
    case FixedTextSetting:
      result = mDefaultText;
      break;
    case FixedIntegerSetting:
    default:
      result << mDefaultValue;
      break;
  }
  return result;
}

int32_t ZPChannelClientSetting::Get(ZPClientSettingSource& source) {
  CStringBuilder message;
  int32_t value;
  {
    CSpinLockGuard guard(ClientSettingsLock());
    value = GetLocked(message, source);
  }
  if (!message.IsEmpty()) {
    // Fixed log tag: tests and log readers match it.
    LogText(source.GetSettingLogger(), "ZPChannelClientSetting::Get", kLogInfo, message);
  }
  return value;
}

CStringBuilder ZPChannelClientSetting::GetString(ZPClientSettingSource& source) {
  CStringBuilder message;
  CStringBuilder value;
  {
    CSpinLockGuard guard(ClientSettingsLock());
    value = GetStringLocked(message, source);
  }
  if (!message.IsEmpty()) {
    // Fixed log tag: tests and log readers match it.
    LogText(source.GetSettingLogger(), "ZPChannelClientSetting::GetString", kLogInfo, message);
  }
  return value;
}

ZPChannelClientSettingsBlock::ZPChannelClientSettingsBlock(const char* prefix)
    : mEnableStatisticsOverlay(prefix, "EnableStatisticsOverlay", IntegerSetting, 0, nullptr),
      mEnableStatisticsWindow(prefix, "EnableStatisticsWindow", IntegerSetting, 0, nullptr),
      mEnableSpyWindow(prefix, "EnableSpyWindow", IntegerSetting, 0, nullptr),
      mEnableNodeSpyWindows(prefix, "EnableNodeSpyWindows", IntegerSetting, 0, nullptr),
      mTransposedDeliveryMode(prefix, "TransposedDeliveryMode", IntegerSetting, 0, nullptr),
      mPipelineHardwareMode(prefix, "PipelineHardwareMode", IntegerSetting, 0, nullptr),
      mPrimaryGPU(prefix, "PrimaryGPU", TextSetting, 0, nullptr),
      mAlternateGPU(prefix, "AlternateGPU", TextSetting, 0, nullptr) {}
