#pragma once
// ZPStatisticsView: a small statistics panel drawn into a CPU memory frame of
// its own. Nine rows of live values about the received stream (the stream
// line, processor load, server queue, packet loss, the two Wi-Fi lags, audio
// and video latency, buffering) and, with the graph flag, a header with the
// source's short label and a graph area with the recent history of six rows.
//
// The view is passive: its owner calls UpdateOverlayFrame with the picture
// traits the panel must have, learns whether the frame changed, and takes the
// frame with GetOverlayFrame. The statistics overlay copies the panel into
// every video frame; a statistics window shows it on screen.
//
//   ZPStatisticsViewPtr view(new ZPStatisticsView(hub, receiver, settings));
//   if (view->UpdateOverlayFrame(frameTraits, -1)) panel = view->GetOverlayFrame();
//
// Threads: one owner thread at a time uses a view; only the source slot may
// be swapped from another thread. The values shown are read without their
// owners' locks (plain reads of aligned values).
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"
#include "base/time/cpu_load_meter.h"
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_hub.h"
#include "media/codec_format.h"
#include "media/image_traits.h"
#include "sockets/parallel/atomic_counted_pointer.h"
#include "streaming/receive/statistics_settings.h"

class CImageBufferSpec;
class CMemoryBufferFrame;
class CNetworkAddress;
class ZPEndpoint;
class ZPDelayGovernor;
class ZPStreamInfo;

// What the view reads of a video receiver (the video receiver implements it).
class ZPStatisticsReceiver : public virtual CCountedObject {
 public:
  // The delay governor the receiver reports its samples to; null for none.
  virtual CCountedPtr<ZPDelayGovernor> GetStatisticsGovernor() = 0;
  // False while no stream is being received (no consumer).
  virtual bool HasStatisticsConsumer() = 0;
  // The received stream's description (a ZPStreamInfoVideo while receiving).
  virtual CCountedPtr<ZPStreamInfo> GetStatisticsStreamInfo() = 0;
  // The picture traits the reframing currently produces (its last spec).
  virtual CImageTraits GetReframedTraits() = 0;
  // The frame rate handed to the output.
  virtual CFrameRate GetOutputFrameRate() = 0;
  // The adapters that decode and that hold the output; null: the CPU.
  virtual CAbstractAdapterIDPtr GetDecodingAdapter() = 0;
  virtual CAbstractAdapterIDPtr GetOutputAdapter() = 0;
};
using ZPStatisticsReceiverPtr = CCountedPtr<ZPStatisticsReceiver>;

// A source that is not itself a receiver (a receiver group): where its
// governor and its first video receiver are.
class ZPStatisticsGroup : public virtual CCountedObject {
 public:
  // The group's governor without making one; null while there is none.
  virtual CCountedPtr<ZPDelayGovernor> FindStatisticsGovernor() = 0;
  // The group's first video receiver; null for none.
  virtual ZPStatisticsReceiverPtr GetStatisticsVideoReceiver() = 0;
};

// One value per row in row order (SI, CU, SQ, PL, UL, TL, AL, VL, BU).
struct ZPStatisticsSample {
  static constexpr int32_t kRowCount = 9;
  double mValues[kRowCount] = {};
};

// The two markers that stand in place of a row value.
inline constexpr double kZPStatisticsTextRow = -19200000000.0;
inline constexpr double kZPStatisticsNoValue = -12800000000.0;

// The number text of a row: fallback for the no-value marker; else
// t = int(value x scale): "%d" below 10,000, thousands and "K" below
// 10,000,000, else millions and "M".
void ZPAppendStatisticsNumber(CStringBuilder& text, double value, double scale, const char* fallback);
// "720p", "1080p", "4K", ... for the known sizes (either orientation), else
// "<larger>x<smaller>@"; then "30", "29.97", ... for the known rates, else
// AppendFrameRate's text.
void ZPAppendResolutionAndRate(CStringBuilder& text, const CImageTraits& traits, const CFrameRate& rate);

class ZPStatisticsView : public virtual CCountedObject {
 public:
  static constexpr int32_t kHistoryCapacity = 64;
  static constexpr int32_t kPanelHeight = 200;

  // source: a receiver group (ZPStatisticsGroup), a video receiver
  // (ZPStatisticsReceiver) or a delay governor; any other object shows
  // nothing. The settings are copied.
  ZPStatisticsView(const UAbstractHubPtr& hub, const CCountedObjectPtr& source, const ZPStatisticsSettings& settings);
  ~ZPStatisticsView() override;
  ZPStatisticsView(const ZPStatisticsView&) = delete;
  ZPStatisticsView& operator=(const ZPStatisticsView&) = delete;

  // Brings the panel up to date for frames of traits; true when the frame
  // was made anew or anything was drawn into it. pipelineMode 0 or more is
  // shown in the stream line. The operation-stop code passes on as a thrown
  // code; other failures are logged and answer false.
  virtual bool UpdateOverlayFrame(const CImageTraits& traits, int32_t pipelineMode);
  // The current panel frame, or null.
  virtual CCountedPtr<CMemoryBufferFrame> GetOverlayFrame();

  // Replaces the source (any thread).
  void SetStatisticsSource(const CCountedObjectPtr& source) { mSource.Exchange(source); }

  // The text last drawn in row r (0 = SI ... 8 = BU).
  const CStringBuilder& GetRowText(int32_t row) const { return mRowTexts[row]; }
  int32_t GetHistoryCount() const { return mHistoryCount; }
  // The history sample of age a (0 = newest); a < GetHistoryCount().
  const ZPStatisticsSample& GetHistorySample(int32_t age) const;
  const ZPStatisticsSample& GetRunningMaxima() const { return mMaxima; }
  int64_t GetNextSampleTime() const { return mNextSampleTime; }
  const ZPStatisticsSettings& GetSettings() const { return mSettings; }

 protected:
  // The program clock (UTimeBase::Now); tests drive their own.
  virtual int64_t Now() const;
  // The processor load, 0..1 (the load meter's sample).
  virtual double SampleProcessorLoad();

 private:
  struct Layout;
  bool UpdateLocked(const CImageTraits& traits, int32_t pipelineMode);
  bool MakeFrame(const CImageTraits& traits, const Layout& layout, const ZPEndpoint* endpoint);
  void BuildStreamLine(CStringBuilder& line, const CCountedObjectPtr& source, const CNetworkAddress& peer,
                       int32_t pipelineMode, int64_t now);
  void DrawRow(int32_t row, const CStringBuilder* text, double value, double alarm, CImageBufferSpec& frame,
               CImageBufferSpec* graph, const Layout& layout);
  void PushHistory(const ZPStatisticsSample& sample);

  TAtomicCountedPointer<CCountedObject> mSource;
  UAbstractHubPtr mHub;
  CImageTraits mTraits;
  ZPStatisticsSettings mSettings;
  int64_t mNextTextTime = 0;
  int64_t mNextStreamInfoTime = 0;
  int64_t mNextSampleTime = 0;
  ZPStatisticsSample mMaxima;
  ZPStatisticsSample mHistory[kHistoryCapacity];
  int32_t mHistoryWrite = 0;
  int32_t mHistoryCount = 0;
  CCountedPtr<CMemoryBufferFrame> mFrame;
  CStringBuilder mRowTexts[ZPStatisticsSample::kRowCount];
  CCpuLoadMeter mLoadMeter;
  double mLastLoad = 0.0;
};
using ZPStatisticsViewPtr = CCountedPtr<ZPStatisticsView>;
