/*
 * Tests the statistics panel with a clock and sources that the test controls. The text tests call
 * the two formatters directly; the view tests put a view over a governor or a fake receiver,
 * change what that source reports, move the view's clock in nanoseconds and call
 * UpdateOverlayFrame, then read row texts, history or pixels. The order matters: a new value shows
 * only after an update that follows it and finds that row due. Loops over view cases make a new
 * view for each case, because a view keeps its texts, history and due times between calls.
 */
#include "streaming/receive/statistics_view.h"

#include <gtest/gtest.h>

#include <string>

#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"
#include "media/image_buffer_spec.h"
#include "media/media_trait_names.h"
#include "media/testing/picture_traits.h"
#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/testing/statistics_fakes.h"

namespace {

using namespace statistics_test;

// Builds an H.264 stream description in which only size, rate and bitrate vary, the values the
// stream line tests look for. A bitrate of 0 is allowed and makes the line leave the bitrate out.
ZPStreamInfoPtr StatisticsVideoStream(int32_t width, int32_t height, CFrameRate rate, int32_t bitrate) {
  CCodecFormat format;
  format.format = kCodecH264;
  format.bitrate = bitrate;
  return ZPStreamInfoPtr(new ZPStreamInfoVideo(format, PictureTraits(kFormatNV12, width, height), rate, 90000,
                                               CTimeValue(int64_t{0}), 0, CImageRect(), 0, CAtomUUID(), CAtomUUID(),
                                               0, CModuleOrigin(), 0));
}

CAbstractAdapterIDPtr TaggedAdapter(CAbstractGPUManufacturer maker, int32_t index) {
  CAbstractAdapterIDPtr adapter(new CFakeAdapterID(maker, "GPU", index));
  adapter->SetIndexInSet(nullptr, index, 0);
  return adapter;
}

// Copies the text, so the result compares by content and a test may trim it without touching the
// row the view holds.
std::string Row(const ZPStatisticsView& view, int32_t row) { return view.GetRowText(row).GetText(); }

// Whether any pixel of the rectangle is plainly red (RGBA, 8 bits).
bool HasRedPixel(const CImageBufferSpec& buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Both ranges are half-open: x1 and y1 are not read, so neighbouring rows can be checked without
  // overlap. Resetting v for each pixel keeps bits of the previous one out of the test.
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      uint64_t v = 0;
      buffer.ReadPixel(&v, x, y);
      if ((v & 0xFF) > 160 && ((v >> 8) & 0xFF) < 40 && ((v >> 16) & 0xFF) < 40) return true;
    }
  }
  return false;
}

TEST(StatisticsViewText, NumberTexts) {
  // The product is cut, not rounded: 9999999 / 1000 gives "9999K" and 0.1234 x 1000 gives "123".
  // The last case lies far beyond 64 bits and must stop at the largest int64_t,
  // 9223372036854775807, which in millions is "9223372036854M".
  struct Case {
    double value, scale;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {9999, 1, nullptr, "9999"},       {10000, 1, nullptr, "10K"},     {12345678, 1, nullptr, "12M"},
      {9999999, 1, nullptr, "9999K"},   {0.1234, 1000, nullptr, "123"}, {0.23, 100, nullptr, "23"},
      {-1.0, 1000, nullptr, "-1000"},   {kZPStatisticsNoValue, 1, "n/a", "n/a"},
      {1e300, 1000, nullptr, "9223372036854M"},
  };
  for (const Case& c : cases) {
    CStringBuilder text;
    ZPAppendStatisticsNumber(text, c.value, c.scale, c.fallback);
    EXPECT_STREQ(text.GetText(), c.expected) << c.value;
  }
}

TEST(StatisticsViewText, ResolutionAndRateTexts) {
  // A known size is named by its smaller side in either orientation, so 1280x720 and 720x1280 are
  // both "720p". 1366x768 has no name and takes the larger side first, with "@" before the rate.
  struct Case {
    int32_t width, height;
    CFrameRate rate;
    const char* expected;
  } cases[] = {
      {1280, 720, {30, 1, 30.0}, "720p30"},
      {720, 1280, {30, 1, 30.0}, "720p30"},
      {1366, 768, {30000, 1001, 30000.0 / 1001}, "1366x768@29.97"},
      {3840, 2160, {60, 1, 60.0}, "4K60"},
      {1080, 1920, {60000, 1001, 60000.0 / 1001}, "1080p59.94"},
      {1920, 1088, {48, 2, 24.0}, "1088p24"},  // equal value, other fraction
      {240, 320, {15, 1, 15.0}, "240p15"},
  };
  for (const Case& c : cases) {
    CStringBuilder text;
    ZPAppendResolutionAndRate(text, PictureTraits(kFormatNV12, c.width, c.height), c.rate);
    EXPECT_STREQ(text.GetText(), c.expected) << c.width << "x" << c.height;
  }
  // A rate without a name of its own reads as the frame-rate text.
  const CFrameRate odd{25, 1, 25.0};
  // The rate part is built with AppendFrameRate itself, so this checks that the formatter falls
  // back to it without fixing what that text looks like.
  CStringBuilder expected;
  expected << "800x600@";
  AppendFrameRate(expected, odd);
  CStringBuilder text;
  ZPAppendResolutionAndRate(text, PictureTraits(kFormatNV12, 800, 600), odd);
  EXPECT_STREQ(text.GetText(), expected.GetText());
}

TEST(StatisticsView, SourcesWithoutGovernorShowNothing) {
  ViewRig rig;
  CCountedPtr<CFakeStatisticsReceiver> idle(new CFakeStatisticsReceiver);
  // Three ways to have no governor: no source, an object of no known kind, and a receiver whose
  // governor was never set. Each must answer false before a frame is made.
  const CCountedObjectPtr sources[] = {CCountedObjectPtr(), CCountedObjectPtr(new CCountedObject),
                                       CCountedObjectPtr(idle.Get())};
  for (const CCountedObjectPtr& source : sources) {
    CCountedPtr<CClockedView> view(new CClockedView(rig.memory.hub, source, ViewSettings(2)));
    EXPECT_FALSE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    EXPECT_EQ(view->GetOverlayFrame(), nullptr);
  }
}

TEST(StatisticsView, RowsOfAPlainGovernorWithoutGraphs) {
  ViewRig rig;
  // Track 0 feeds the video row and tracks 1 and 2 the audio row, in seconds. Rows show
  // milliseconds, so 0.1234 becomes "123" and the larger of 0.05 and 0.07 becomes "70".
  rig.governor->SetLatency(0, 0.1234);
  rig.governor->SetLatency(1, 0.05);
  rig.governor->SetLatency(2, 0.07);
  CCountedPtr<CClockedView> view(
      new CClockedView(rig.memory.hub, CCountedObjectPtr(rig.governor.Get()), ViewSettings(0)));
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  // Holding this pointer keeps the first frame alive to the end of the test. Without it a later
  // frame could be allocated at the same address and the final inequality check would mean
  // nothing.
  const CCountedPtr<CMemoryBufferFrame> frame = view->GetOverlayFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetBufferSpec().mWidth, 124);
  EXPECT_EQ(frame->GetBufferSpec().mHeight, 200);

  EXPECT_EQ(Row(*view, 0), "No info ");  // no receiver: padded to the label field
  EXPECT_EQ(Row(*view, 1), "CU     0");  // never sampled without graphs
  EXPECT_EQ(Row(*view, 2), "SQ   n/a");  // no diagnostic connection
  EXPECT_EQ(Row(*view, 5), "TL   n/a");
  EXPECT_EQ(Row(*view, 6), "AL    70");  // the larger audio track
  EXPECT_EQ(Row(*view, 7), "VL   123");
  EXPECT_EQ(Row(*view, 8), "BU -1000");  // not an automatic governor
  EXPECT_EQ(view->GetHistoryCount(), 0);

  // Nothing due: nothing drawn. Once the text time comes, rows follow.
  rig.governor->SetLatency(0, 0.2);
  view->clock += 100'000'000;
  EXPECT_FALSE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  EXPECT_EQ(Row(*view, 7), "VL   123");
  // Now 200 ms after the first draw. With the refusal at 100 ms above, this puts the text period
  // above 100 ms and at no more than 200 ms.
  view->clock += 100'000'000;
  EXPECT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  EXPECT_EQ(Row(*view, 7), "VL   200");
  EXPECT_EQ(view->GetOverlayFrame(), frame);  // equal traits keep the frame

  view->clock += 200'000'000;
  EXPECT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 640, 480), -1));
  EXPECT_NE(view->GetOverlayFrame(), frame);
}

TEST(StatisticsView, LongLabelsAndGraphsSizeThePanel) {
  ViewRig rig;
  // Flag 2 turns on the graphs and flag 4 the long labels, and their widths add up independently:
  // graphs add 260 pixels (124 to 384, 252 to 512), long labels 128 (124 to 252, 384 to 512). The
  // load reads 23 only with graphs, since it is not sampled without them.
  struct Case {
    uint64_t flags;
    int32_t width;
    const char* cpuRow;
  } cases[] = {{0, 124, "CU     0"},
               {2, 384, "CU    23"},
               {4, 252, "CU:CPU Usage           0"},
               {6, 512, "CU:CPU Usage          23"}};
  for (const Case& c : cases) {
    CCountedPtr<CClockedView> view(
        new CClockedView(rig.memory.hub, CCountedObjectPtr(rig.governor.Get()), ViewSettings(c.flags)));
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    EXPECT_EQ(view->GetOverlayFrame()->GetBufferSpec().mWidth, c.width) << c.flags;
    EXPECT_EQ(Row(*view, 1), c.cpuRow) << c.flags;
  }
}

TEST(StatisticsView, LatencyAboveBufferingTurnsTheRowRed) {
  ViewRig rig;
  struct Case {
    double latency;
    bool red;
  } cases[] = {{0.25, true}, {0.2, true}, {0.15, false}};
  for (const Case& c : cases) {
    // The buffering is 200,000,000 ns, or 0.2 s. The case with a latency of exactly 0.2 must be
    // red too, so the alarm starts at equality, not just above it.
    CCountedPtr<CBufferingGovernor> governor(new CBufferingGovernor(ZPEndpointPtr(rig.endpoint.Get()), 200'000'000));
    governor->SetLatency(0, c.latency);
    CCountedPtr<CClockedView> view(
        new CClockedView(rig.memory.hub, CCountedObjectPtr(governor.Get()), ViewSettings(0)));
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    const CImageBufferSpec& buffer = view->GetOverlayFrame()->GetBufferSpec();
    // Row VL (7) spans y 30..50, row BU (8) y 10..30.
    EXPECT_EQ(HasRedPixel(buffer, 0, 30, 124, 50), c.red) << c.latency;
    // The alarm belongs to the latency row alone; the buffering row it is compared with stays in
    // normal colours.
    EXPECT_FALSE(HasRedPixel(buffer, 0, 10, 124, 30));
    EXPECT_EQ(Row(*view, 8), "BU   200");
    // A red row forgets its text, so the next normal draw is a full one.
    EXPECT_EQ(Row(*view, 7).empty(), c.red);
  }
}

TEST(StatisticsView, GraphSamplesRepeatOverMissedIntervals) {
  ViewRig rig;
  // The interval is the span divided by the 64 history places: 32 s gives 500 ms and 64 ns gives 1
  // ns. Spans of 10 and 0 would divide to 0, and the interval is then held at 1 ns so that the
  // sample time can still advance.
  struct Case {
    int64_t span;
    int64_t interval;
  } cases[] = {{32'000'000'000, 500'000'000}, {64, 1}, {10, 1}, {0, 1}};
  for (const Case& c : cases) {
    CCountedPtr<CClockedView> view(
        new CClockedView(rig.memory.hub, CCountedObjectPtr(rig.governor.Get()), ViewSettings(2, c.span)));
    const int64_t start = view->clock;
    rig.governor->SetLatency(0, 0.3);
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    EXPECT_EQ(view->GetHistoryCount(), 1);
    EXPECT_EQ(view->GetNextSampleTime(), start + c.interval);
    EXPECT_DOUBLE_EQ(view->GetHistorySample(0).mValues[7], 0.3);
    // The load is kept in the history as a fraction of 1; only the row text scales it to 23.
    EXPECT_DOUBLE_EQ(view->GetHistorySample(0).mValues[1], 0.23);

    // Three whole intervals after the due time: the same maxima four times,
    // the next time the first grid point after now.
    rig.governor->SetLatency(0, 0.4);
    // This is 4.5 intervals after the start, so the samples due at 1, 2, 3 and 4 are all owed and
    // the next falls at 5. With an interval of 1 the half is cut to 0 and now lies exactly on
    // point 4, which must still count as due.
    view->clock = start + c.interval + 3 * c.interval + c.interval / 2;
    // With the 1 ns interval the clock has moved only 4 ns and no text is due, so here the graph
    // samples alone must make the update answer true.
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    EXPECT_EQ(view->GetHistoryCount(), 5);
    for (int32_t age = 0; age < 4; ++age) EXPECT_DOUBLE_EQ(view->GetHistorySample(age).mValues[7], 0.4);
    EXPECT_DOUBLE_EQ(view->GetHistorySample(4).mValues[7], 0.3);
    EXPECT_EQ(view->GetNextSampleTime(), start + 5 * c.interval);
    // The maxima start again once they are pushed. The latencies in this test only rise, so the
    // history would look the same if an old peak were carried over; hence the direct check.
    EXPECT_DOUBLE_EQ(view->GetRunningMaxima().mValues[7], 0.0);

    // A gap far beyond the ring fills it and ends (a 1 ns interval once
    // looped once per nanosecond).
    view->clock += 3'600'000'000'000;
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
    EXPECT_EQ(view->GetHistoryCount(), ZPStatisticsView::kHistoryCapacity);
    EXPECT_GT(view->GetNextSampleTime(), view->clock);
    EXPECT_LE(view->GetNextSampleTime(), view->clock + c.interval);
  }
}

TEST(StatisticsView, StreamLineOfAReceiver) {
  ViewRig rig;
  CCountedPtr<CFakeStatisticsReceiver> receiver(new CFakeStatisticsReceiver);
  receiver->governor = CCountedPtr<ZPDelayGovernor>(rig.governor.Get());
  receiver->stream = StatisticsVideoStream(720, 1280, CFrameRate{30, 1, 30.0}, 4'000'000);
  receiver->decoding = TaggedAdapter(kGPUManufacturerIntel, 0);  // "Int"
  receiver->output = TaggedAdapter(kGPUManufacturerNVIDIA, 0);   // "NVi"
  const CAbstractAdapterIDPtr unknown = TaggedAdapter(kGPUManufacturerUnknown, 7);  // "???7"

  struct Case {
    uint64_t flags;
    int32_t mode;
    bool consuming;
    bool sameAdapter;
    const char* expected;
  } cases[] = {
      {0, -1, true, false, "720p30 4.0m/1080p30/InNV"},
      {0, 3, true, false, "720p30 4.0m/1080p30/3InNV"},
      {0, 3, true, true, "720p30 4.0m/1080p30/3In"},
      {0, -1, false, false, "Not receiving/1080p30/InNV"},
      {4, 1, true, false, "In:720p30 4.0mbps / Out:1080p30 / 1:Int->NVi"},
      {4, -1, true, true, "In:720p30 4.0mbps / Out:1080p30 / Int"},
      {4, -1, false, false, "In:n/a / Out:1080p30 / Int->NVi"},
  };
  for (const Case& c : cases) {
    receiver->consuming = c.consuming;
    receiver->output = c.sameAdapter ? receiver->decoding : TaggedAdapter(kGPUManufacturerNVIDIA, 0);
    // A new view is needed for each case: the stream line has its own slower refresh, so a reused
    // view would go on showing the previous case's line.
    CCountedPtr<CClockedView> view(
        new CClockedView(rig.memory.hub, CCountedObjectPtr(receiver.Get()), ViewSettings(c.flags)));
    ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), c.mode));
    std::string line = Row(*view, 0);
    // Short lines are padded with spaces, which are cut here. For a line of spaces alone the
    // search answers npos, and npos + 1 wraps to 0, leaving an empty string.
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, c.expected) << c.flags << " " << c.mode;
  }

  // Short forms of four-letter tags keep the first and fourth letters; the
  // CPU (no adapter) shows as its first two.
  receiver->decoding = unknown;
  receiver->output = nullptr;
  CCountedPtr<CClockedView> view(
      new CClockedView(rig.memory.hub, CCountedObjectPtr(receiver.Get()), ViewSettings(0)));
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  // The receiver still has consuming set to false from the last case of the loop, which is why the
  // input part reads "Not receiving" although a stream is set.
  EXPECT_EQ(Row(*view, 0), "Not receiving/1080p30/?7CP");
}

TEST(StatisticsView, StreamLineRefreshesOnItsOwnPeriod) {
  ViewRig rig;
  CCountedPtr<CFakeStatisticsReceiver> receiver(new CFakeStatisticsReceiver);
  receiver->governor = CCountedPtr<ZPDelayGovernor>(rig.governor.Get());
  receiver->consuming = false;
  CCountedPtr<CClockedView> view(
      new CClockedView(rig.memory.hub, CCountedObjectPtr(receiver.Get()), ViewSettings(0)));
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  EXPECT_EQ(Row(*view, 0), "Not receiving/1080p30/CP");

  receiver->consuming = true;
  // The bitrate is 0, so the line expected at the end goes straight from the rate to the output
  // part.
  receiver->stream = StatisticsVideoStream(1366, 768, CFrameRate{30000, 1001, 30000.0 / 1001}, 0);
  view->clock += 1'000'000'000;  // a text refresh, not a stream-info one
  // The update answers true because other rows are redrawn, yet the stream line keeps its old
  // text. It changes only at the 2 s mark below, so its period is above 1 s and at most 2 s.
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  EXPECT_EQ(Row(*view, 0), "Not receiving/1080p30/CP");
  view->clock += 1'000'000'000;
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  EXPECT_EQ(Row(*view, 0), "1366x768@29.97/1080p30/CP");
}

TEST(StatisticsView, AStreamThatIsNotVideoIsLoggedAndAnswersFalse) {
  ViewRig rig;
  CCountedPtr<CFakeStatisticsReceiver> receiver(new CFakeStatisticsReceiver);
  receiver->governor = CCountedPtr<ZPDelayGovernor>(rig.governor.Get());
  receiver->stream = ZPStreamInfoPtr(new ZPStreamInfoAudio(CCodecFormat(), CSoundTraits(), 1, 44100,
                                                           CTimeValue(int64_t{0}), 0, CAtomUUID(), CAtomUUID(),
                                                           0, CModuleOrigin(), 0));
  CCountedPtr<CClockedView> view(
      new CClockedView(rig.memory.hub, CCountedObjectPtr(receiver.Get()), ViewSettings(0)));
  EXPECT_FALSE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA, 1280, 720), -1));
  // The match stops at the opening bracket, so the wording of the error description that follows
  // the code is not fixed by this test.
  EXPECT_TRUE(LogContains(*rig.memory.logger, "Updating the overlay view failed with error -2147467261 ("));
  // The frame made before the failure stays.
  EXPECT_NE(view->GetOverlayFrame(), nullptr);
}

TEST(StatisticsView, SixteenBitFormatsGetSixteenBitColours) {
  ViewRig rig;
  CCountedPtr<CBufferingGovernor> governor(new CBufferingGovernor(ZPEndpointPtr(rig.endpoint.Get()), 100'000'000));
  governor->SetLatency(0, 0.5);
  CCountedPtr<CClockedView> view(
      new CClockedView(rig.memory.hub, CCountedObjectPtr(governor.Get()), ViewSettings(0)));
  ASSERT_TRUE(view->UpdateOverlayFrame(PictureTraits(kFormatRGBA64, 1280, 720), -1));
  const CImageBufferSpec& buffer = view->GetOverlayFrame()->GetBufferSpec();
  // Background: opaque black, alpha at full 16-bit scale. Somewhere in the
  // red row a full-scale red sample.
  uint64_t corner = 0;
  ASSERT_TRUE(buffer.ReadPixel(&corner, 0, 0));
  EXPECT_EQ(corner, uint64_t{0xFFFF} << 48);
  // HasRedPixel cannot serve here: with 16 bits per channel its second byte is the upper half of
  // red, so full red would fail its green limit. The loops below read whole 16-bit channels, and a
  // red left at the 8-bit value 0x00FF would not pass.
  bool fullRed = false;
  for (int32_t y = 30; y < 50 && !fullRed; ++y) {
    for (int32_t x = 0; x < 124 && !fullRed; ++x) {
      uint64_t v = 0;
      buffer.ReadPixel(&v, x, y);
      fullRed = (v & 0xFFFF) == 0xFFFF && ((v >> 16) & 0xFFFF) == 0;
    }
  }
  EXPECT_TRUE(fullRed);
}

}  // namespace
