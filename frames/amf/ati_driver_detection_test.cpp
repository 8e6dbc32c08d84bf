#include "frames/amf/ati_driver_detection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

// A driver list of names; address i + 1 is the i-th driver. The reported
// size can be made to differ from the names given.
class CFakeDriverList final : public CDeviceDriverList {
 public:
  std::vector<std::string> names;
  bool enumerates = true;
  int64_t neededOverride = -1;
  std::vector<uint64_t> failingNames;  // addresses whose name read fails
  int32_t nameReads = 0;

  bool ListDrivers(uint64_t* addresses, uint32_t bytes, uint32_t* needed) override {
    if (!enumerates) return false;
    const uint64_t all = neededOverride >= 0 ? uint64_t(neededOverride) : names.size() * 8;
    for (uint64_t i = 0; i < all / 8 && i < bytes / 8; ++i) addresses[i] = i + 1;
    *needed = uint32_t(all);
    return true;
  }
  bool ReadDriverBaseName(uint64_t address, char* name, uint32_t size) override {
    ++nameReads;
    for (uint64_t f : failingNames) {
      if (f == address) return false;
    }
    const std::string& n = address - 1 < names.size() ? names[address - 1] : kDefault;
    std::strncpy(name, n.c_str(), size);
    return true;
  }
  inline static const std::string kDefault = "disk.sys";
};

const std::string kNotDetected = "AMD graphics ATI drivers not detected (likely another make of GPU.)\n";

std::string Detected(const std::string& name) { return "AMD graphics driver detected (" + name + ").\n"; }

TEST(ATIDriverDetection, MatchesATINamesInAnyCaseOverTheWholeList) {
  std::vector<std::string> full(4096, "disk.sys");
  full.back() = "ATIKMDAG.SYS";
  const struct {
    std::vector<std::string> names;
    int64_t needed;
    bool enumerates;
    bool present;
    std::string lines;
  } kCases[] = {
      {{"atikmpag.sys"}, -1, true, true, Detected("atikmpag.sys")},
      {{"disk.sys", "AtIkMdAg.sys", "amdkmdag.sys", "aTi2evxx.exe"}, -1, true, true,
       Detected("AtIkMdAg.sys") + Detected("aTi2evxx.exe")},
      // Other makes, and names too short to carry the prefix.
      {{"amdkmdap.sys", "nvlddmkm.sys", "at", "", "xati.sys"}, -1, true, false, kNotDetected},
      // Exactly 4,096 drivers are walked to the last one.
      {full, 32768, true, true, Detected("ATIKMDAG.SYS")},
      // One more and the list is not walked at all.
      {full, 32776, true, false, kNotDetected},
      {{}, 0, true, false, kNotDetected},
      {{"atikmpag.sys"}, 4, true, false, kNotDetected},
      {{"atikmpag.sys"}, -1, false, false, kNotDetected},
  };
  for (const auto& c : kCases) {
    CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
    CFakeDriverList list;
    list.names = c.names;
    list.neededOverride = c.needed;
    list.enumerates = c.enumerates;
    EXPECT_EQ(IsATIPresent(CRelayLoggerPtr(recorder.Get()), list), c.present) << c.needed;
    EXPECT_EQ(recorder->Joined(), c.lines);
    if (c.needed == 32776 || !c.enumerates || c.needed == 4 || c.needed == 0) {
      EXPECT_EQ(list.nameReads, 0);
    }
    for (const auto& line : recorder->Lines()) {
      EXPECT_EQ(line.function, "IsATIPresent");
      EXPECT_EQ(line.level, c.present ? kLogInfo : kLogWarning);
    }
  }
}

// A name that cannot be read, or a name that fills the whole buffer without a
// terminator, is no reason to stop the walk or to read past the buffer.
TEST(ATIDriverDetection, UnreadableAndOverlongNames) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CFakeDriverList list;
  list.names = {"atiunreadable.sys", std::string(2000, 'a'), "ati" + std::string(1500, 'x'), "atidxx64.dll"};
  list.failingNames = {1};
  EXPECT_TRUE(IsATIPresent(CRelayLoggerPtr(recorder.Get()), list));
  ASSERT_EQ(recorder->Count(), 2u);
  EXPECT_EQ(recorder->Lines().at(0).text, "AMD graphics driver detected (ati" + std::string(1020, 'x') + ").");
  EXPECT_EQ(recorder->Lines().at(1).text, "AMD graphics driver detected (atidxx64.dll).");
}

// Neither Linux nor Wine lists an AMD kernel driver; a replacing list is
// walked instead until it is taken back.
TEST(ATIDriverDetection, TheSystemListHasNoATIDriverHereAndCanBeReplaced) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  EXPECT_FALSE(IsATIPresent(CRelayLoggerPtr(recorder.Get())));
  EXPECT_EQ(recorder->Joined(), kNotDetected);

  CFakeDriverList list;
  list.names = {"atikmpag.sys"};
  ReplaceDeviceDriverList(&list);
  recorder->Clear();
  EXPECT_TRUE(IsATIPresent(CRelayLoggerPtr(recorder.Get())));
  EXPECT_EQ(recorder->Joined(), "AMD graphics driver detected (atikmpag.sys).\n");
  ReplaceDeviceDriverList(nullptr);
  recorder->Clear();
  EXPECT_FALSE(IsATIPresent(CRelayLoggerPtr(recorder.Get())));
  EXPECT_EQ(list.nameReads, 1);
}

}  // namespace
