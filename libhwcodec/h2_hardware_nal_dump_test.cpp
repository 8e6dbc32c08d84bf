/*
 * Checks the dump lines in three ways: FormatLine alone against fixed strings, both channels fed
 * with the same units, and loggers that give no channel. The channel logger keeps a recorder for
 * each channel it opens, so a test can log through the dump and read the recorder afterwards. The
 * main comparison logs raw slices as input and blocks built from them as output, and expects equal
 * lines.
 */
#include "libhwcodec/h2_hardware_nal_dump.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/syntax/nal_block.h"

namespace {

// A device logger that hands out recording dump channels.
class CChannelLogger : public CRelayLogger {
 public:
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1, bool flag2) override {
    opened[channel] = name;
    EXPECT_FALSE(flag1);
    EXPECT_FALSE(flag2);
    // The map and the dump share one recorder; the map keeps the concrete type, whose lines Texts
    // reads back. Opening a channel again replaces its recorder.
    CCountedPtr<CRecordingLogger>& recorder = channels[channel];
    recorder = new CRecordingLogger();
    return CCountedPtr<CRelayLogger>(recorder.Get());
  }
  std::vector<std::string> Texts(int32_t channel) const {
    std::vector<std::string> texts;
    // at() throws for a channel that was never opened, so a missing open fails the test instead of
    // reading as an empty dump.
    for (const CRecordedLine& line : channels.at(channel)->Lines()) {
      EXPECT_EQ(line.level, kLogVerbose);
      EXPECT_EQ(line.function, "");
      texts.push_back(line.text);
    }
    return texts;
  }

  std::map<int32_t, std::string> opened;
  std::map<int32_t, CCountedPtr<CRecordingLogger>> channels;
};

TEST(H2HardwareNALDump, LinesOfShortAndEscapedUnits) {
  struct Case {
    std::vector<uint8_t> unit;  // as the blitter is shown it
    std::vector<uint8_t> sent;  // with emulation-prevention bytes
    const char* line;
  };
  // The expected hashes can be followed by hand: 41 00 03 01 gives 41, 104, 410 ^ 3 = 413, then
  // 104c ^ 1 = 104d (all hex).
  const Case cases[] = {
      {{}, {}, "100(0:100:0)"},
      {{0x65}, {0x65}, "65(1:100:65)"},
      {{0x65, 0x88, 0x80}, {0x65, 0x88, 0x80}, "65(3:88:4f0)"},
      {{0x41, 0x9a, 0x00, 0x00, 0x01}, {0x41, 0x9a, 0x00, 0x00, 0x03, 0x01}, "41(5:9a:6781)"},
      // A 03 not behind 00 00 is data.
      {{0x41, 0x00, 0x03, 0x01}, {0x41, 0x00, 0x03, 0x01}, "41(4:0:104d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(H2HardwareNALDump::FormatLine(c.unit.data(), int32_t(c.unit.size()), false), c.line);
    EXPECT_EQ(H2HardwareNALDump::FormatLine(c.sent.data(), int32_t(c.sent.size()), true), c.line);
  }
  // A length from a damaged caller counts as an empty unit.
  const uint8_t byte = 0x65;
  EXPECT_EQ(H2HardwareNALDump::FormatLine(&byte, -5, false), "100(0:100:0)");
  EXPECT_EQ(H2HardwareNALDump::FormatLine(nullptr, 3, true), "100(0:100:0)");
}

TEST(H2HardwareNALDump, InputAndOutputChannelsShowEverySentUnitAlike) {
  CCountedPtr<CChannelLogger> logger(new CChannelLogger());
  H2HardwareNALDump dump{CRelayLoggerPtr(logger.Get())};
  ASSERT_TRUE(dump.HasInput());
  ASSERT_TRUE(dump.HasOutput());
  EXPECT_EQ(logger->opened[53], "h2hwnallist-input");
  EXPECT_EQ(logger->opened[54], "h2hwnallist-output");

  // Slices whose payloads need every kind of emulation prevention: 00 00
  // before 00, 01, 02 and 03, runs of zeros, and a payload 03 after an
  // escaped pair.
  const std::vector<std::vector<uint8_t>> slices = {
      {0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0x01, 0x80},
      {0x41, 0x9a, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x77},
      {0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x10},
      {0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05},
      {0x25, 0xb8, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x80},
  };
  CNALBlockArray sent;
  for (const std::vector<uint8_t>& slice : slices) {
    dump.LogInputUnit(slice.data(), int32_t(slice.size()));
    // The block is built from the raw slice. In the second slice three 03 bytes are due: before
    // the third zero of the run of four, before 01 and before 02.
    CNALBlockPtr block(new CNALBlock(slice.data(), int32_t(slice.size()), kNALUnit, 0));
    ASSERT_EQ(sent.Append(block), 0);
  }
  // A parameter set shown but never sent, then the end of the picture.
  const uint8_t sps[] = {0x67, 0x42, 0x00, 0x1e};
  dump.LogInputUnit(sps, sizeof(sps));
  dump.LogInputPictureEnd();
  dump.LogOutputSlices(sent);

  const std::vector<std::string> input = logger->Texts(53);
  const std::vector<std::string> output = logger->Texts(54);
  // Five slices, the parameter set and the end marker make seven input lines. The slices come
  // first in both dumps, so the same index names the same unit below.
  ASSERT_EQ(input.size(), slices.size() + 2);
  ASSERT_EQ(output.size(), slices.size());
  for (size_t i = 0; i < slices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(output[i], input[i]);
    // The sent block really carries the inserted bytes the line leaves out.
    if (i > 0) {
      // The first slice is exempt: its only zero stands alone, so nothing has to be inserted.
      EXPECT_GT(sent.GetAt(int32_t(i))->length, int32_t(slices[i].size()));
    }
  }
  EXPECT_EQ(input[slices.size()], "67(4:42:1dfe)");
  EXPECT_EQ(input.back(), "------");
}

TEST(H2HardwareNALDump, WithoutChannelsNothingIsLogged) {
  // This logger gives no dump channels, as the two checks below confirm; its own count then shows
  // that no line went to the main log instead.
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  H2HardwareNALDump dump{CRelayLoggerPtr(logger.Get())};
  EXPECT_FALSE(dump.HasInput());
  EXPECT_FALSE(dump.HasOutput());
  const uint8_t unit[] = {0x65, 0x88};
  dump.LogInputUnit(unit, 2);
  dump.LogInputPictureEnd();
  dump.LogOutputSlices(CNALBlockArray());
  EXPECT_EQ(logger->Count(), 0u);
  // The braces matter here: with parentheses this would declare a function. The empty logger makes
  // the constructor return before it opens anything.
  H2HardwareNALDump none{CRelayLoggerPtr()};
  EXPECT_FALSE(none.HasInput());
}

}  // namespace
