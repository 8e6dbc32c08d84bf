#pragma once
// Stand-ins for what the statistics view reads: governors whose latencies
// and buffering a test sets, a video receiver whose answers a test sets, and
// a view on a clock the test drives with a fixed processor load.
#include <cstdint>

#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/statistics_view.h"

namespace statistics_test {

// A governor whose last latencies the test sets.
class CLatencyGovernor : public ZPDelayGovernor {
 public:
  using ZPDelayGovernor::ZPDelayGovernor;
  void SetLatency(int32_t track, double seconds) { mLastLatency[track] = seconds; }
};

// An automatic governor whose presentation delay the test sets.
class CBufferingGovernor : public ZPAutoDelayGovernor {
 public:
  CBufferingGovernor(const ZPEndpointPtr& endpoint, int64_t delay)
      : ZPAutoDelayGovernor(endpoint, TestGovernorSettings(), MakeFactoryTargetDelayProfile(), nullptr),
        mDelay(delay) {}
  int64_t GetCurrentPresentationDelay() override { return mDelay; }
  void SetLatency(int32_t track, double seconds) { mLastLatency[track] = seconds; }

 private:
  int64_t mDelay;
};

class CFakeStatisticsReceiver : public ZPStatisticsReceiver {
 public:
  CCountedPtr<ZPDelayGovernor> governor;
  bool consuming = true;
  ZPStreamInfoPtr stream;
  CImageTraits reframed = PictureTraits(kFormatNV12, 1920, 1080);
  CFrameRate outputRate{30, 1, 30.0};
  CAbstractAdapterIDPtr decoding, output;

  CCountedPtr<ZPDelayGovernor> GetStatisticsGovernor() override { return governor; }
  bool HasStatisticsConsumer() override { return consuming; }
  ZPStreamInfoPtr GetStatisticsStreamInfo() override { return stream; }
  CImageTraits GetReframedTraits() override { return reframed; }
  CFrameRate GetOutputFrameRate() override { return outputRate; }
  CAbstractAdapterIDPtr GetDecodingAdapter() override { return decoding; }
  CAbstractAdapterIDPtr GetOutputAdapter() override { return output; }
};

// A view on a clock the test sets, with a fixed processor load.
class CClockedView : public ZPStatisticsView {
 public:
  using ZPStatisticsView::ZPStatisticsView;
  int64_t clock = 1'000'000'000;
  double load = 0.23;

 protected:
  int64_t Now() const override { return clock; }
  double SampleProcessorLoad() override { return load; }
};

// Settings of a view: graph span, 0.2 s text and 2 s stream-line refresh.
inline ZPStatisticsSettings ViewSettings(uint64_t flags, int64_t span = 32'000'000'000) {
  ZPStatisticsSettings settings;
  settings.mGraphSpan = span;
  settings.mRefreshInterval = 200'000'000;
  settings.mTextRefreshInterval = 2'000'000'000;
  settings.mFlags = flags;
  return settings;
}

// A hub over memory, an endpoint and a plain governor on it.
struct ViewRig {
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<CLatencyGovernor> governor{
      new CLatencyGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr)};
};

}  // namespace statistics_test
