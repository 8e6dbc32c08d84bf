// The decoder's names for profile_and_level_indication and its answers
// before any stream: what a player shows and what it asks first.
#include "mpeg/md_processor.h"

#include <gtest/gtest.h>

#include <string>

#include "mpeg/testing/md_processor_run.h"

namespace {

// Each row gives the indication byte and the strings expected from it. With the top bit clear, the
// next three bits pick the profile and the low four the level: 0x48 is profile 4 (Main) and level
// 8 (Main). With the top bit set, the byte follows another scheme, where 0x85 is 4:2:2 at Main.
// The last row repeats 0x48 with mpeg2 false, so only the codec name may change.
TEST(MDProcessorTest, ProfileAndLevelNames) {
  struct Case {
    bool mpeg2;
    int32_t indication;
    const char* codec;
    const char* profile;
    const char* level;
  };
  const Case cases[] = {
      {true, 0x48, "MPEG-2", "Main", "Main"},
      {true, 0x85, "MPEG-2", "4:2:2", "Main"},
      {true, 0x82, "MPEG-2", "4:2:2", "High"},
      {true, 0x8A, "MPEG-2", "Multi-view", "High"},
      {true, 0x8B, "MPEG-2", "Multi-view", "High 1440"},
      {true, 0x8D, "MPEG-2", "Multi-view", "Main"},
      {true, 0x8E, "MPEG-2", "Multi-view", "Low"},
      {true, 0x14, "MPEG-2", "High", "High"},
      {true, 0x26, "MPEG-2", "Spatially Scalable", "High 1440"},
      {true, 0x3A, "MPEG-2", "SNR Scalable", "Low"},
      {true, 0x58, "MPEG-2", "Simple", "Main"},
      {true, 0x65, "MPEG-2", "Unknown", "Unknown"},
      {true, 0x00, "MPEG-2", "Unknown", "Unknown"},
      {false, 0x48, "MPEG-1", "Main", "Main"},
  };
  for (const Case& c : cases) {
    // Prints the byte in decimal when a check fails, so 0x85 shows up as 133.
    SCOPED_TRACE(c.indication);
    // Starting from null makes an output that the call leaves unset fail its string comparison.
    const char* codec = nullptr;
    const char* profile = nullptr;
    const char* level = nullptr;
    MDProcessor::DescribeProfileAndLevel(c.mpeg2, c.indication, &codec, &profile, &level);
    EXPECT_STREQ(codec, c.codec);
    EXPECT_STREQ(profile, c.profile);
    EXPECT_STREQ(level, c.level);
  }
}

TEST(MDProcessorTest, WithoutASequenceTheQueriesAnswerNothing) {
  // Bytes without a sequence header: a picture and a slice.
  const std::vector<uint8_t> stream = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 1, 0x10, 0xFF, 0xFF, 0xFF};
  const CMDProcessorRun run = RunMDProcessor(stream);
  EXPECT_EQ(run.startResult, 0);
  EXPECT_TRUE(run.pictures.empty());
  EXPECT_EQ(run.slices, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.stats.rfind("0 pics, 0/0 mbs, 0.00fps, ", 0), 0u) << run.stats;
  EXPECT_NE(run.stats.find("0 aborted slices, Unknown format, 0I, 0P, 0B, 0D, "), std::string::npos) << run.stats;

  // Declared before the manager and the processor so that it is destroyed after both; the manager
  // is given a raw pointer into it.
  std::vector<uint8_t> bytes(64, 0);
  CCountedPtr<CBitSourceInlineManager> manager(new CBitSourceInlineManager(bytes.data(), 0, CRelayLoggerPtr()));
  MDProcessorPtr processor(new MDProcessor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(), CRelayLoggerPtr(),
                                           CImageFormat(0), nullptr, nullptr, 0, 0, 0, 1, 0, 0, 0, 0, nullptr,
                                           nullptr));
  int32_t w = -1, h = -1;
  EXPECT_FALSE(processor->GetPictureSize(&w, &h));
  EXPECT_EQ(processor->GetFrameRate(), 0.0);
  EXPECT_EQ(processor->GetBufferSize(), 0);
  EXPECT_EQ(processor->GetInitialDelay(2.0), 0.0);
  EXPECT_EQ(processor->GetNativeFormat().mFormat, 0);
  EXPECT_EQ(processor->GetNativeFormat().mPlaneOrder, 0x123u);
  EXPECT_EQ(processor->GetColorSpec().mSpec, kDefaultColorSpec);
  EXPECT_EQ(processor->GetFormatDescription(nullptr, nullptr), nullptr);
  EXPECT_EQ(processor->GetPendingPictureCount(), 0);
  EXPECT_EQ(processor->GetSequenceHeader(), nullptr);
  // The std::string makes this compare characters rather than pointers.
  EXPECT_EQ(processor->GetWorkerName(), std::string("MD Worker"));
}

}  // namespace
