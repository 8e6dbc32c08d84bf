/*
 * Draws a stream's live statistics into a memory frame: nine rows of text and, if enabled, a graph
 * of recent values. UpdateOverlayFrame is the entry; behind it UpdateLocked finds the delay
 * governor of the source, makes a frame when there is none or the traits change, gathers the
 * values and hands each row to DrawRow. Three due times run on the clock from Now: one for graph
 * samples, one for the rows and one for the stream line in row 0. mRowTexts remembers what the
 * rows show and has to be emptied with each new frame, while mMaxima collects peaks until
 * PushHistory stores them in the ring.
 */
#include "streaming/receive/statistics_view.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_spec.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/color_packing.h"
#include "media/image_buffer_spec.h"
#include "media/media_trait_names.h"
#include "net/network_address.h"
#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/session_lookups.h"
#include "streaming/endpoint/stream_info.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kViewUpdateTag = "ZPStatisticsView::UpdateOverlayFrame";
// This flag switches on the graph, the wider frame and the history sampling as well as the header
// line.
constexpr uint64_t kViewGraphsFlag = ZPStatisticsSettings::kTextPanel;
constexpr uint64_t kViewLongLabelsFlag = ZPStatisticsSettings::kCompactLayout;
// The peer address family of Mach ports (no socket family of its own here).
constexpr uint16_t kViewMachFamily = 44;

// The scale applies to the printed number only; the graph plots the raw value, so a video latency
// of 0.25 prints as 250 and is drawn at a quarter of the height. The fallback replaces a missing
// value, and nullptr prints nothing.
struct ViewRowSpec {
  const char* shortLabel;
  const char* longLabel;
  double scale;
  CColor4F color;
  bool graph;
  const char* fallback;
};

// Row order is the sample's value order (SI, CU, SQ, PL, UL, TL, AL, VL, BU).
const ViewRowSpec kViewRows[ZPStatisticsSample::kRowCount] = {
    {"SI", "SI:Stream Info", 100, {0.6f, 0.6f, 0.55f, 1.0f}, true, nullptr},
    {"CU", "CU:CPU Usage", 100, {0.2f, 0.4f, 0.0f, 1.0f}, true, nullptr},
    {"SQ", "SQ:Server Queue", 1, {0.1f, 0.6f, 0.6f, 1.0f}, false, "n/a"},
    {"PL", "PL:Packet Loss %", 100, {1.0f, 1.0f, 0.0f, 1.0f}, true, "n/a"},
    {"UL", "UL:WiFi Lag UDP", 1000, {1.0f, 0.3f, 0.2f, 1.0f}, true, "n/a"},
    {"TL", "TL:WiFi Lag TCP", 1000, {1.0f, 0.3f, 0.2f, 1.0f}, false, "n/a"},
    {"AL", "AL:Audio Latency", 1000, {0.3f, 0.1f, 0.8f, 1.0f}, false, nullptr},
    {"VL", "VL:Video Latency", 1000, {0.3f, 0.1f, 0.8f, 1.0f}, true, nullptr},
    {"BU", "BU:Buffering", 1000, {0.7f, 0.4f, 0.8f, 1.0f}, true, nullptr},
};

// Black is both the ground of the panel and the eraser in DrawRow, so these two uses have to keep
// the same colour.
constexpr CColor4F kViewBlack(0.0f, 0.0f, 0.0f, 1.0f);
constexpr CColor4F kViewRed(1.0f, 0.0f, 0.0f, 1.0f);
constexpr CColor4F kViewHeaderColor(0.2f, 0.9f, 0.3f, 1.0f);
constexpr CColor4F kViewGraphBackground(0.05f, 0.05f, 0.07f, 1.0f);

// A packed colour depends on the buffer's format and colour space, so it is made for the buffer at
// hand and not kept across frames.
uint64_t ViewPack(const CImageBufferSpec& buffer, const CColor4F& color) {
  return PackColorComponents(buffer.mFormat, color, GetPackedComponentBits(buffer.mFormat), buffer.mColorSpec,
                             CColorAdjustment(), false);
}

// Storing the larger and the smaller side lets both orientations match one entry: 1920x1080 and
// 1080x1920 are both 1080p.
struct ViewKnownSize {
  int32_t larger, smaller;
  const char* text;
};
const ViewKnownSize kViewSizes[] = {{320, 240, "240p"},    {640, 480, "480p"},   {1280, 720, "720p"},
                                    {1920, 1080, "1080p"}, {1920, 1088, "1088p"}, {3840, 2160, "4K"}};

// Rates are fractions because 29.97 and 59.94 are only rounded names for 30000/1001 and
// 60000/1001.
struct ViewKnownRate {
  int32_t numerator, denominator;
  const char* text;
};
const ViewKnownRate kViewRates[] = {{15, 1, "15"},       {24, 1, "24"},       {30, 1, "30"},
                                    {60, 1, "60"},       {30000, 1001, "29.97"}, {60000, 1001, "59.94"}};

// The adapter's short tag, or "CPU" without an adapter.
void ViewAdapterText(CStringBuilder& text, const CAbstractAdapterIDPtr& adapter) {
  const char* tag = adapter != nullptr ? adapter->GetShortTag() : "CPU";
  text << (tag != nullptr ? tag : "");
}

// A four-character tag keeps its first and fourth characters, anything of
// three or more its first two.
void ViewShortenAdapterText(CStringBuilder& text) {
  char buffer[64];
  // The text is copied out first because it is emptied before the short form is written back; the
  // copy holds at most 63 characters.
  std::snprintf(buffer, sizeof buffer, "%s", text.GetText() != nullptr ? text.GetText() : "");
  const size_t length = std::strlen(buffer);
  // Tags longer than four characters take this step too: "ABCDE" becomes "AD", "ABC" becomes "AB",
  // and "AB" stays whole.
  if (length >= 4) buffer[1] = buffer[3];
  if (length >= 3) buffer[2] = '\0';
  text.Truncate(0);
  text << buffer;
}

int64_t ViewClampToInt64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace

void ZPAppendStatisticsNumber(CStringBuilder& text, double value, double scale, const char* fallback) {
  // The marker has to be tested before scaling, since the scaled value might no longer compare
  // equal to it.
  if (value == kZPStatisticsNoValue) {
    text << (fallback != nullptr ? fallback : "");
    return;
  }
  const int64_t t = ViewClampToInt64(value * scale);
  char buffer[32];
  // Digits are cut off, not rounded: 9999 prints in full, 12999 as 12K and 10000000 as 10M.
  // Negative numbers of any size take this first branch and print in full.
  if (t < 10000) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64, t);
  } else if (t < 10000000) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "K", t / 1000);
  } else {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "M", t / 1000000);
  }
  text << buffer;
}

// Size and rate are joined without a space, as in 720p30; an unlisted size gets an @ between them,
// as in 800x600@30, because its digits would otherwise run into the rate.
void ZPAppendResolutionAndRate(CStringBuilder& text, const CImageTraits& traits, const CFrameRate& rate) {
  const int32_t larger = std::max(traits.mWidth, traits.mHeight);
  const int32_t smaller = std::min(traits.mWidth, traits.mHeight);
  const char* size = nullptr;
  for (const ViewKnownSize& known : kViewSizes) {
    if (known.larger == larger && known.smaller == smaller) size = known.text;
  }
  if (size != nullptr) {
    text << size;
  } else {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%dx%d@", larger, smaller);
    text << buffer;
  }
  for (const ViewKnownRate& known : kViewRates) {
    // The comparison by value catches fractions that are not reduced: 60/2 differs from 30/1 in
    // both terms, yet matches when its value is 30.
    if ((rate.numerator == known.numerator && rate.denominator == known.denominator) ||
        rate.value == RationalToDouble(known.numerator, known.denominator)) {
      text << known.text;
      return;
    }
  }
  AppendFrameRate(text, rate);
}

// Geometry of the panel; everything follows from the flags.
struct ZPStatisticsView::Layout {
  bool graphs = false;
  bool longLabels = false;
  double cw = 14.0;
  int32_t n = 8;
  int32_t labelWidth = 0;
  int32_t width = 0;

  explicit Layout(uint64_t flags) {
    graphs = (flags & kViewGraphsFlag) != 0;
    longLabels = (flags & kViewLongLabelsFlag) != 0;
    cw = longLabels ? 10.0 : 14.0;
    n = longLabels ? 24 : 8;
    // With the graph, short labels give 8 * 14 + 6 + 4 = 122 for the label column and 384 for the
    // frame; long labels give 250 and 512. The added 262 is 256 for the graph plus the right
    // margin of 6 that UpdateLocked and DrawRow leave free.
    labelWidth = static_cast<int32_t>(n * cw + 6.0) + (graphs ? 4 : 6);
    width = graphs ? labelWidth + 262 : labelWidth;
  }
};

// The source may be a statistics group, a receiver or a delay governor. Its type is tested at each
// update and not here, so a source of another type is accepted and simply makes the updates return
// false.
ZPStatisticsView::ZPStatisticsView(const UAbstractHubPtr& hub, const CCountedObjectPtr& source,
                                   const ZPStatisticsSettings& settings)
    : mHub(hub), mSettings(settings), mLoadMeter(2) {
  mSource.Exchange(source);
}

ZPStatisticsView::~ZPStatisticsView() = default;

int64_t ZPStatisticsView::Now() const { return UTimeBase::Now(); }

double ZPStatisticsView::SampleProcessorLoad() { return mLoadMeter.Sample(); }

// Age 0 is the newest sample, and age must be below mHistoryCount. Until the ring is full the
// write index equals the count and nothing wraps; after that a negative index counts back from the
// end, so with the write index at 0, age 0 reads the last slot.
const ZPStatisticsSample& ZPStatisticsView::GetHistorySample(int32_t age) const {
  const int32_t index = mHistoryWrite - 1 - age;
  return mHistory[index >= 0 ? index : mHistoryCount + index];
}

// Null until an update has made the first frame. A change of traits puts a new frame in its place,
// so a pointer fetched earlier may no longer be the one being drawn.
CCountedPtr<CMemoryBufferFrame> ZPStatisticsView::GetOverlayFrame() { return mFrame; }

void ZPStatisticsView::PushHistory(const ZPStatisticsSample& sample) {
  mHistory[mHistoryWrite] = sample;
  if (mHistoryCount < kHistoryCapacity) ++mHistoryCount;
  mHistoryWrite = (mHistoryWrite + 1) % kHistoryCapacity;
}

// True means that the rows were processed for drawing. False stands both for nothing due and for a
// logged error, so the caller cannot tell these apart; kStopCode is not logged but passed on.
bool ZPStatisticsView::UpdateOverlayFrame(const CImageTraits& traits, int32_t pipelineMode) {
  try {
    return UpdateLocked(traits, pipelineMode);
  } catch (int code) {
    if (code == kStopCode) throw;
    LogPrintf(mHub != nullptr ? mHub->GetLogger().Get() : nullptr, kViewUpdateTag, kLogError,
              "Updating the overlay view failed with error %d (%s).", code, ResultName(code));
  } catch (...) {
    LogPrintf(mHub != nullptr ? mHub->GetLogger().Get() : nullptr, kViewUpdateTag, kLogError,
              "Updating the overlay view failed with an unknown error.");
  }
  return false;
}

bool ZPStatisticsView::MakeFrame(const CImageTraits& traits, const Layout& layout, const ZPEndpoint* endpoint) {
  // Whatever is not replaced below carries over from the stream's traits; size, allocation,
  // alignment, flags and deinterlacing are the panel's own.
  CImageTraits frameTraits = traits;
  frameTraits.mDeinterlaceModes.mStandardMode = kDeinterlaceNowhere;
  frameTraits.mDeinterlaceModes.mHighDefinitionMode = kDeinterlaceNowhere;
  frameTraits.mWidth = layout.width;
  frameTraits.mHeight = kPanelHeight;
  // Opaque alpha; no decoder overscan, 64-byte alignment or slow memory.
  frameTraits.mFlags = kImageFlagAlphaMask;
  frameTraits.mWidthAlignBits = 0;
  frameTraits.mHeightAlignBits = 0;
  for (int32_t plane = 0; plane < 4; ++plane) {
    frameTraits.mPlaneAllocWidth[plane] = layout.width;
    frameTraits.mPlaneAllocHeight[plane] = kPanelHeight;
  }
  const CAbstractFrameConverterPtr& converter = mHub != nullptr ? mHub->GetConverter() : CAbstractFrameConverterPtr();
  if (converter == nullptr) ThrowIfFailed(kResultPointer);
  CCountedPtr<CAbstractFrame> made;
  converter->MakeFrame(made, CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(),
                                                frameTraits, kMapModeReadWrite, kFrameSubtypeDefault));
  // The converter hands back the general frame type, but drawing needs the buffer of a memory
  // frame, so any other type counts as a failure.
  CCountedPtr<CMemoryBufferFrame> frame = SignatureDynamicCast<CMemoryBufferFrame>(made);
  if (frame == nullptr) ThrowIfFailed(kResultPointer);
  mFrame = frame;

  CImageBufferSpec buffer = mFrame->GetBufferSpec();
  // The whole panel is painted once here because DrawRow later repaints only the parts of a row
  // that change.
  buffer.FillPlanes(ViewPack(buffer, kViewBlack), 0, 0);
  if (layout.graphs && endpoint != nullptr) {
    CStringBuilder header;
    ZPSourceDescription::AppendSourceLabel(header, endpoint->GetSourceDescription(true));
    if (mSettings.mLabel.GetLength() > 0) header << "/" << mSettings.mLabel.GetText();
    const CImageRect visible = buffer.GetVisibleRect();
    // The header is right-aligned at 14 units a character and capped at 256, the width of the
    // graph: 10 characters take 140, while 20 would need 280 and get 256.
    const double width = std::min(static_cast<int32_t>(header.GetLength() * 14.0), 256);
    const double right = visible.right - 6.0;
    const double top = visible.top + 10.0;
    buffer.DrawText(header.GetText(), ViewPack(buffer, kViewHeaderColor),
                    CImageRect(right - width, top, right, top + 20.0));
  }
  return true;
}

// Writes peer, input, output and adapters in that order. A USB peer with no adapters in mode 1 may
// read "USB / In:1080p60 8.0mbps / Out:720p60 / 1:CPU" in the long form and "USB/1080p60
// 8.0m/720p60/1CP" in the short one.
void ZPStatisticsView::BuildStreamLine(CStringBuilder& line, const CCountedObjectPtr& source,
                                       const CNetworkAddress& peer, int32_t pipelineMode, int64_t now) {
  const bool isLong = (mSettings.mFlags & kViewLongLabelsFlag) != 0;
  // Set before the receiver is queried, so that a throw further down also waits out the text
  // interval before the next query.
  mNextStreamInfoTime = now + mSettings.mTextRefreshInterval;
  ZPStatisticsReceiverPtr receiver;
  if (auto* group = dynamic_cast<ZPStatisticsGroup*>(source.Get())) {
    receiver = group->GetStatisticsVideoReceiver();
  } else if (auto* own = dynamic_cast<ZPStatisticsReceiver*>(source.Get())) {
    receiver = ZPStatisticsReceiverPtr(own);
  }
  if (!peer.IsNone()) {
    const uint16_t family = peer.GetFamily();
    if (family == kViewMachFamily) {
      line << "Mach";
    } else if (family == kNetworkFamilyUsbmuxd) {
      line << "USB";
    } else {
      char text[128];
      peer.Format(text, 127, !isLong);
      // Longer addresses keep 18 characters plus the dots, 21 in all; the fourth byte copied is
      // the terminating zero.
      if (std::strlen(text) > 21) std::memcpy(text + 18, "...", 4);
      line << text;
    }
    line << (isLong ? " / " : "/");
  }
  if (receiver == nullptr) {
    line << (isLong ? "Streaming info unavailable" : "No info");
    return;
  }
  if (isLong) line << "In:";
  // Without a consumer no stream info is requested, but the output and adapter parts below are
  // still written.
  if (!receiver->HasStatisticsConsumer()) {
    line << (isLong ? "n/a" : "Not receiving");
  } else {
    const ZPStreamInfoPtr info = receiver->GetStatisticsStreamInfo();
    const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(info.Get());
    if (video == nullptr) ThrowIfFailed(kResultPointer);
    ZPAppendResolutionAndRate(line, video->Image, video->FrameRate);
    const double megabits = video->Stream.bitrate * 1e-6;
    if (megabits > 0) {
      char text[48];
      std::snprintf(text, sizeof text, isLong ? " %.1fmbps" : " %.1fm", megabits);
      line << text;
    }
  }
  line << (isLong ? " / Out:" : "/");
  ZPAppendResolutionAndRate(line, receiver->GetReframedTraits(), receiver->GetOutputFrameRate());

  const CAbstractAdapterIDPtr decoding = receiver->GetDecodingAdapter();
  const CAbstractAdapterIDPtr output = receiver->GetOutputAdapter();
  CStringBuilder d, o;
  ViewAdapterText(d, decoding);
  ViewAdapterText(o, output);
  char mode[24] = "";
  if (isLong) {
    if (pipelineMode >= 0) std::snprintf(mode, sizeof mode, "%d:", pipelineMode);
    line << " / " << mode << d.GetText();
    // The long form compares the adapters themselves and the short form their shortened tags, so
    // two adapters with equal tags show as a pair in the long line and once in the short one.
    if (decoding.Get() != output.Get()) line << "->" << o.GetText();
  } else {
    ViewShortenAdapterText(d);
    ViewShortenAdapterText(o);
    if (pipelineMode >= 0) std::snprintf(mode, sizeof mode, "%d", pipelineMode);
    line << "/" << mode << d.GetText();
    if (std::strcmp(d.GetText(), o.GetText()) != 0) line << o.GetText();
  }
}

// The peaks in mMaxima are updated before the early return for nothing changed, so with the graph
// on, calls that draw nothing still count towards the next sample.
bool ZPStatisticsView::UpdateLocked(const CImageTraits& traits, int32_t pipelineMode) {
  const CCountedObjectPtr source = mSource.Read();
  CCountedPtr<ZPDelayGovernor> governor;
  if (auto* group = dynamic_cast<ZPStatisticsGroup*>(source.Get())) {
    governor = group->FindStatisticsGovernor();
  } else if (auto* receiver = dynamic_cast<ZPStatisticsReceiver*>(source.Get())) {
    governor = receiver->GetStatisticsGovernor();
  } else if (auto* own = dynamic_cast<ZPDelayGovernor*>(source.Get())) {
    governor = CCountedPtr<ZPDelayGovernor>(own);
  }
  if (governor == nullptr) return false;

  const ZPEndpointPtr& endpoint = governor->GetEndpoint();
  if (endpoint == nullptr) ThrowIfFailed(kResultPointer);
  CNetworkAddress peer;
  ZPIncomingNetworkDiagnosticConnectionPtr diagnostic;
  // With no live connection, or one without diagnostics, the four network rows get the no-value
  // marker and print their fallback.
  if (ZPConnectionPtr connection = endpoint->FindConnectionByID(FirstLiveConnectionID)) {
    peer = connection->GetPeerAddress();
    diagnostic = ZPFindIncomingNetworkDiagnosticConnection(connection->GetSession(), FirstLiveConnectionID);
  }

  const Layout layout(mSettings.mFlags);
  bool changed = false;
  if (mFrame == nullptr || (&traits != &mTraits && CAbstractFrameSpec::CompareImageTraits(traits, mTraits) != 0)) {
    changed = true;
    // The new frame is blank; if the old texts stayed, DrawRow would find them unchanged and leave
    // the rows unpainted.
    for (CStringBuilder& text : mRowTexts) text.Truncate(0);
    mTraits = traits;
    MakeFrame(traits, layout, endpoint.Get());
  }

  ZPStatisticsSample values;
  values.mValues[0] = kZPStatisticsTextRow;
  values.mValues[1] = mLastLoad;
  if (diagnostic != nullptr) {
    values.mValues[2] = static_cast<double>(diagnostic->GetServerQueue());
    values.mValues[3] = diagnostic->GetPacketLoss();
    values.mValues[4] = diagnostic->GetUdpLag();
    values.mValues[5] = diagnostic->GetTcpLag();
  } else {
    for (int32_t row = 2; row <= 5; ++row) values.mValues[row] = kZPStatisticsNoValue;
  }
  values.mValues[6] = std::max(governor->GetLastLatency(1), governor->GetLastLatency(2));
  values.mValues[7] = governor->GetLastLatency(0);
  // The -1 stays when the governor is not an automatic one; used as a limit in the alarm table
  // below, it switches the latency alarms off.
  double buffering = -1.0;
  if (auto* automatic = dynamic_cast<ZPAutoDelayGovernor*>(governor.Get())) {
    buffering = static_cast<double>(automatic->GetCurrentPresentationDelay()) * 1e-9;
  }
  values.mValues[8] = buffering;
  const int64_t now = Now();

  CImageBufferSpec buffer;
  if (mFrame != nullptr) buffer = mFrame->GetBufferSpec();
  CImageBufferSpec graph;
  bool graphMade = false;
  if (layout.graphs) {
    const bool due = now >= mNextSampleTime;
    // The load is measured once per graph sample; calls in between show the last reading again.
    if (due) mLastLoad = SampleProcessorLoad();
    values.mValues[1] = mLastLoad;
    for (int32_t row = 0; row < ZPStatisticsSample::kRowCount; ++row) {
      // Row 0 carries the text marker and no measurement, so the peaks take 0 for it instead.
      const double value = row == 0 ? 0.0 : values.mValues[row];
      if (value != kZPStatisticsNoValue && value > mMaxima.mValues[row]) mMaxima.mValues[row] = value;
    }
    if (due) {
      changed = true;
      // A span below 64 ns would give an interval of 0 and never reach now.
      const int64_t interval = std::max<int64_t>(1, static_cast<int64_t>(mSettings.mGraphSpan * 0.015625));
      if (mNextSampleTime == 0) mNextSampleTime = now;
      // Every missed interval repeats the same sample; more than the ring
      // holds would only overwrite copies of it.
      const int64_t missed = (now - mNextSampleTime) / interval + 1;
      for (int64_t i = 0; i < std::min<int64_t>(missed, kHistoryCapacity); ++i) PushHistory(mMaxima);
      mNextSampleTime += missed * interval;
      mMaxima = ZPStatisticsSample();
      if (mFrame != nullptr) {
        graph = buffer;
        // The margins leave room for the labels on the left, the header above and row 0 below.
        // Only this copy gets them, so the rows are still placed by the visible rectangle of
        // buffer.
        graph.mOverscan = CImageRect(layout.labelWidth, 30, 6, 30);
        const CImageRect area = graph.GetAllocationRect();
        graph.FillRect(ViewPack(buffer, kViewGraphBackground), static_cast<int32_t>(layout.labelWidth), 30,
                       static_cast<int32_t>(area.right) - 6, static_cast<int32_t>(area.bottom) - 30);
        graphMade = true;
      }
    }
  }
  if (now >= mNextTextTime) changed = true;
  if (!changed) return false;

  CStringBuilder line;
  if (now < mNextStreamInfoTime) {
    // The remembered text includes its padding, so it comes back at full length and compares equal
    // in DrawRow, which then leaves the characters alone.
    line << mRowTexts[0].GetText();
  } else {
    BuildStreamLine(line, source, peer, pipelineMode, now);
  }
  // A negative limit means no alarm. Processor load turns red from 0.8, and the audio and video
  // latency rows once they reach the current presentation delay.
  const double alarms[ZPStatisticsSample::kRowCount] = {-1, 0.8, -1, -1, -1, -1, buffering, buffering, -1};
  for (int32_t row = 0; row < ZPStatisticsSample::kRowCount; ++row) {
    DrawRow(row, row == 0 ? &line : nullptr, values.mValues[row], alarms[row], buffer, graphMade ? &graph : nullptr,
            layout);
  }
  // Counted from this drawing, whatever caused it, so a graph sample also pushes the next text
  // refresh back.
  mNextTextTime = now + mSettings.mRefreshInterval;
  return true;
}

// Lays out one row's text, repaints it from the first changed character on and, when a graph is
// passed, adds the row's curve. The caller has to clear the graph area first, as the curves are
// only drawn on top.
void ZPStatisticsView::DrawRow(int32_t row, const CStringBuilder* line, double value, double alarm,
                               CImageBufferSpec& frame, CImageBufferSpec* graph, const Layout& layout) {
  const ViewRowSpec& spec = kViewRows[row];
  const bool textRow = value == kZPStatisticsTextRow;
  CStringBuilder text;
  bool padded = false;
  int32_t widthChars = layout.n;
  if (textRow) {
    const char* given = line != nullptr && line->GetText() != nullptr ? line->GetText() : "<null>";
    text << given;
    // A short line is filled up to the label column: "No info" has 7 characters and gets one space
    // when the column holds 8.
    while (text.GetLength() < layout.n) {
      text << " ";
      padded = true;
    }
    widthChars = static_cast<int32_t>(text.GetLength());
  } else {
    CStringBuilder number;
    ZPAppendStatisticsNumber(number, value, spec.scale, spec.fallback);
    const char* label = layout.longLabels ? spec.longLabel : spec.shortLabel;
    text << label;
    // The number is right-aligned in the column: "AL" and "250" in 8 characters leave 3 spaces. If
    // both do not fit, the count is negative, no space is added and the text is squeezed in below.
    const int64_t spaces = layout.n - static_cast<int64_t>(number.GetLength()) - static_cast<int64_t>(std::strlen(label));
    for (int64_t i = 0; i < spaces; ++i) text << " ";
    text << number.GetText();
  }

  const CImageRect visible = frame.GetVisibleRect();
  // Rows are stacked upwards, 20 units each, so row 0 is the lowest and lies in the strip that the
  // graph leaves free.
  const double bottom = visible.bottom - 10.0 - 20.0 * row;
  const double top = bottom - 20.0;
  const double left = visible.left + 6.0;
  const double rowEnd = textRow ? visible.right - 6.0 : visible.right;
  double textEnd = rowEnd;
  const uint64_t black = ViewPack(frame, kViewBlack);
  if (rowEnd - left > widthChars * layout.cw) {
    textEnd = left + widthChars * layout.cw;
    // The stream line varies in length, so the rest of the row is cleared to remove the tail of a
    // longer line before it.
    if (textRow) frame.FillRect(black, CImageRect(textEnd, top, rowEnd, bottom));
  }

  const int32_t length = static_cast<int32_t>(text.GetLength());
  CStringBuilder& remembered = mRowTexts[row];
  int32_t from = -1;
  uint64_t color = ViewPack(frame, spec.color);
  if (alarm >= 0 && value >= alarm) {
    // Forgetting the text forces a full repaint in the normal colour once the alarm ends, even if
    // the characters are the same by then.
    remembered.Truncate(0);
    color = ViewPack(frame, kViewRed);
    from = 0;
  } else if (padded || length != static_cast<int32_t>(remembered.GetLength())) {
    remembered.Truncate(0);
    remembered << text.GetText();
    from = 0;
  } else {
    const char* a = text.GetText();
    const char* b = remembered.GetText();
    // Equal lengths put each character in the same place as before, so painting can start at the
    // first difference: "SQ    12" to "SQ    15" starts at index 7.
    for (int32_t k = 0; k < length; ++k) {
      if (a[k] != b[k]) {
        from = k;
        break;
      }
    }
    if (from >= 0) {
      remembered.Truncate(0);
      remembered << text.GetText();
    }
  }
  if (from >= 0 && length > 0) {
    // Text too wide for its space is compressed to fit, and the start is taken as a share of that
    // width: index 7 of 8 over 112 units begins 98 units in.
    const double w = std::min(length * layout.cw, textEnd - left);
    const double x0 = left + (static_cast<double>(from) / length) * w;
    frame.FillRect(black, CImageRect(from == 0 ? left : x0, top, textEnd, bottom));
    frame.DrawText(text.GetText() + from, color, CImageRect(x0, top, left + w, bottom));
  }

  if (graph != nullptr && spec.graph && mHistoryCount > 0) {
    const CImageRect area = graph->GetAllocationRect();
    const double x0 = layout.labelWidth, x1 = area.right - 6.0;
    const double y0 = 30.0, y1 = area.bottom - 30.0;
    const double step = (x1 - x0 - 1.0) / 64.0;
    const uint64_t lineColor = ViewPack(frame, spec.color);
    int32_t px = 0, py = 0;
    for (int32_t i = 0; i < mHistoryCount; ++i) {
      // Values are clamped to the graph's range: 1.0 and above touch the top, negative ones lie on
      // the base line. The index runs from the oldest sample to the newest.
      const double f = std::clamp(GetHistorySample(mHistoryCount - 1 - i).mValues[row], 0.0, 1.0);
      // The newest sample lies one step from the right edge and older ones extend to the left; one
      // that is 64 steps back falls exactly on x0.
      const int32_t x = static_cast<int32_t>(x1 - 1.0 - (mHistoryCount - i) * step);
      const int32_t y = static_cast<int32_t>(y1 - 1.0 - f * (y1 - y0 - 2.0));
      // A line needs two points, so a single stored sample draws nothing yet.
      if (i > 0) graph->DrawLine(lineColor, px, py, x, y, 1, 1, 0);
      px = x;
      py = y;
    }
  }
}
