/*
 * Turns calls on one callback interface into calls on another by plain delegation: a hook hands
 * its arguments to one operation of the held callbacks and returns that operation's answer. The
 * adapter has no state of its own beyond that pointer, so it adds no locking and enforces no call
 * order; pairing Attach with Detach, or the begin and end of a delivery section, is left to the
 * caller. Null is turned away once, in the factory at the end, and the hooks rely on that.
 */
#include "streaming/client/group_callbacks_adapter.h"

#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/stream_info_table.h"

namespace {

// The anonymous namespace keeps this type local, so the factory below is the only place that
// creates one.
class CGroupCallbacksAdapter final : public ZPReceiverGroupCallbacks {
 public:
  explicit CGroupCallbacksAdapter(const ZPAutoCallbacksPtr& callbacks) : mCallbacks(callbacks) {}

  // ---- Receivers' hooks
  void StreamStarted(const ZPStreamInfoPtr& stream, int64_t startTime) override {
    mCallbacks->StreamStarted(stream, startTime);
  }
  void StreamStopped(const ZPStreamInfoPtr& stream) override { mCallbacks->StreamStopped(stream); }
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                       const ZPStreamInfoPtr& stream) override {
    // Going through a ZPReceiverCallbacks reference makes name lookup and access checks use that
    // base's MakeForwarder, whatever the derived callbacks class declares under the same name.
    ZPReceiverCallbacks& receiverSide = *mCallbacks;
    return receiverSide.MakeForwarder(governor, spec, stream);
  }
  bool WantsPullMode() override { return mCallbacks->WantsPullMode(); }
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override {
    return mCallbacks->GetReframerLiveOptions();
  }
  CCountedPtr<ZPReframerSpecs> GetReframerSpecs() override { return mCallbacks->GetReframerSpecs(); }
  // The reframing spec, width and height are non-const references, so values the callbacks write
  // land directly in the caller's variables.
  void ConfigureVideo(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                      CGPUReframingSpec& gpuReframing, int32_t& reframeWidth, int32_t& reframeHeight,
                      bool gpuReframingRefused) override {
    mCallbacks->ConfigureVideo(hub, stream, gpuReframing, reframeWidth, reframeHeight, gpuReframingRefused);
  }
  void RefineVideoConfig(const UAbstractHubPtr& hub, const CCountedPtr<ZPStreamInfoVideo>& stream,
                         CCountedPtr<ZPReframerSpecs>& specs, CManagedFrameConversion* outputConversion,
                         int32_t& reframingThreads, CHardwareDecodingSpec& decoding) override {
    mCallbacks->RefineVideoConfig(hub, stream, specs, outputConversion, reframingThreads, decoding);
  }
  int32_t GetPipelineMode() override { return mCallbacks->GetPipelineMode(); }

  // ---- The group's hooks
  void Attach(ZPEndpoint* endpoint) override { mCallbacks->Attach(CCountedPtr<ZPEndpoint>(endpoint)); }
  void Detach(ZPEndpoint* endpoint) override { mCallbacks->Detach(CCountedPtr<ZPEndpoint>(endpoint)); }
  void BeginDeliverySection() override { mCallbacks->BeginDeliverySection(); }
  void EndDeliverySection() override { mCallbacks->EndDeliverySection(); }
  // The three tracks share one type, so a swapped pair would still compile; keep the order video,
  // first audio, last audio.
  void RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t videoTrack,
                            int32_t firstAudioTrack, int32_t lastAudioTrack, const CFrameRate& rate) override {
    mCallbacks->RefreshConfiguration(channel, videoTrack, firstAudioTrack, lastAudioTrack, rate);
  }
  void AdjustPlaybackFrameRate(CFrameRate& chosen, const CFrameRate& current, const CFrameRate& fallback,
                               const ZPStreamInfoTablePtr& table) override {
    mCallbacks->ChooseFrameRate(chosen, current, fallback, table);
  }
  // The selection is passed by reference, so the callbacks can replace it or set it to null for
  // the caller.
  void VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>& selected, const ZPStreamInfoTablePtr& channel,
                           int32_t track) override {
    mCallbacks->VideoStreamSelected(selected, channel, track);
  }
  void AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>& selected, const ZPStreamInfoTablePtr& channel,
                           int32_t track) override {
    mCallbacks->AudioStreamSelected(selected, channel, track);
  }
  CCountedPtr<ZPStreamSelectionFilter> GetVideoSelectionFilter(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                               int32_t track, const CFrameRate& rate,
                                                               const ZPReframerSpecsPtr& specs) override {
    return mCallbacks->GetVideoStreamPreference(channel, track, rate, specs);
  }
  CCountedPtr<ZPStreamSelectionFilter> GetAudioSelectionFilter(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                               int32_t track, const CSoundTraits& traits) override {
    return mCallbacks->GetAudioStreamPreference(channel, track, traits);
  }
  // Not a plain getter: asking for the flags runs the callbacks' upkeep, so an extra call means an
  // extra upkeep pass.
  uint32_t GetUpkeepFlags(ZPEndpoint* endpoint) override {
    return mCallbacks->PerformNotifierUpkeep(CCountedPtr<ZPEndpoint>(endpoint));
  }
  void DeliverNotification(ZPEndpoint* endpoint, const CCountedPtr<ZPNotificationTag>& tag) override {
    mCallbacks->DeliverNotification(CCountedPtr<ZPEndpoint>(endpoint), tag);
  }

 private:
  // Private, so outside code can't delete an adapter directly or put one on the stack; its
  // lifetime follows the counted pointers.
  ~CGroupCallbacksAdapter() override = default;

  // Never null and never rebound, which is why the hooks dereference it unchecked.
  const ZPAutoCallbacksPtr mCallbacks;
};

}  // namespace

ZPReceiverGroupCallbacksPtr ZPMakeReceiverGroupCallbacks(const ZPAutoCallbacksPtr& callbacks) {
  if (callbacks == nullptr) return nullptr;
  return ZPReceiverGroupCallbacksPtr(new CGroupCallbacksAdapter(callbacks));
}
