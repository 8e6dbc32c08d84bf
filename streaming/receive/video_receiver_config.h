#pragma once
// The decisions a video receiver makes before each stream: whether the
// reframing runs on a GPU and on which adapter, the size and formats of the
// reframe targets, how many workers reframe in parallel, and which hardware
// decoder API the decoder is asked for. The sample sink's hooks may adjust
// every choice (ZPReceiverCallbacks ConfigureVideo and RefineVideoConfig).
//
//   ZPVideoReframingSetup setup;                 // the receiver's own specs inside
//   ZPHubVideoConfigEnvironment machine(hub);
//   CHardwareDecodingSpec decoding =
//       ZPSetupVideoConfig(config, stream, machine, callbacks, &outputConversion, logger, setup);
//   // setup.mReframingThreads -> the splitter's scheduler
//
// Runs on the receive endpoint's thread; the receiver's reframer specs are
// replaced under their own lock, so a change applies from the next frame.
#include <cstdint>
#include <vector>

#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_hub.h"
#include "frames/convert/managed_frame_conversion.h"
#include "codec/hardware_decoding_spec.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/receive/receiver_hooks.h"
#include "streaming/receive/reframer_specs.h"

class ZPStreamInfoVideo;

// What the configuration asks of the machine; tests give fake adapters.
class ZPVideoConfigEnvironment {
 public:
  virtual ~ZPVideoConfigEnvironment() = default;
  // The hub the callbacks are shown (may be null).
  virtual UAbstractHubPtr GetHub() const = 0;
  // The DirectX adapters of the hub's adapter list, in its order.
  virtual std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters() const = 0;
  virtual bool IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter) const = 0;
  // The adapter the H.264 decoder would decode on for spec; null for none.
  virtual CAbstractAdapterIDPtr GetDecodingAdapter(const CHardwareDecodingSpec& spec) const = 0;
  // Logical processors, and whether they are hyper-threads.
  virtual int32_t GetProcessorCount() const = 0;
  virtual bool HasHyperThreading() const = 0;
};

// The environment of a real hub and this machine's processor.
class ZPHubVideoConfigEnvironment : public ZPVideoConfigEnvironment {
 public:
  explicit ZPHubVideoConfigEnvironment(const UAbstractHubPtr& hub) : mHub(hub) {}
  UAbstractHubPtr GetHub() const override { return mHub; }
  std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters() const override;
  bool IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter) const override;
  CAbstractAdapterIDPtr GetDecodingAdapter(const CHardwareDecodingSpec& spec) const override;
  int32_t GetProcessorCount() const override;
  bool HasHyperThreading() const override;

 private:
  UAbstractHubPtr mHub;
};

// What the configuration decides for the receiver's reframing.
struct ZPVideoReframingSetup {
  // The receiver's own specs (made with the default frame spec when null); their
  // contents are replaced.
  ZPReframerSpecsPtr mReframerSpecs;
  CAbstractAdapterIDPtr mReframingAdapter;  // null: reframing on the CPU
  int32_t mReframingThreads = 0;            // for the reframing splitter's scheduler
};

// The adapter the GPU reframing request names: null unless enabled; then by
// choice Primary (first DirectX adapter), Alternate (the first Intel one
// when the first is not Intel, else the second DirectX adapter) or
// Specified (the given one when it is a DirectX adapter).
CAbstractAdapterIDPtr ZPChooseReframingAdapter(const ZPVideoConfigEnvironment& machine, const CGPUReframingSpec& gpu);

// Reframing workers: 2 with a GPU adapter; else by physical cores (logical
// ones halved with hyper-threading from 4 up): 6 or more give 4, 4 or 5
// give 3, fewer 2.
int32_t ZPReframingThreadCount(bool haveAdapter, int32_t processors, bool hyperThreading);

// Throws E_FAIL when the configuration holds no reframer specs or an empty
// list. Returns the hardware decoding request for the decoder (DXVA asked
// as D3D11).
// callbacks may be null.
CHardwareDecodingSpec ZPSetupVideoConfig(const ZPAutoReceiverVideoConfig& config,
                                         const CCountedPtr<ZPStreamInfoVideo>& stream,
                                         const ZPVideoConfigEnvironment& machine, ZPReceiverCallbacks* callbacks,
                                         CManagedFrameConversion* outputConversion, const CRelayLoggerPtr& logger,
                                         ZPVideoReframingSetup& setup);
