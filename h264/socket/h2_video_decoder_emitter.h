#pragma once
// The emitter of the H.264 decoder, which also switches a stream between
// hardware and software decoding. The processor keeps its software blitter in
// slot 0 for the stream's whole life; with hardware decoding, slot 1 holds a
// parameter-set tracker and slot 2 the hardware blitter, which is primary.
// At the start of every picture that begins with an I slice the processor
// calls ApplyEmitterChanges, so a blitter only ever takes over at an intra
// picture. There the emitter reads the hardware manager's recent failure rate
// and the disabling agent, removes the hardware blitter when decoding there
// goes badly (software takes over at once), tries it again 5 s later (30 s
// after an external request), gives up for good after ten turn-offs, and
// re-chooses the processor's on-the-fly output format whenever hardware use
// changes.
//
// States (H2HardwareDecodingState): 0 Starting, 1 Enabled and 5 Confirmed
// use hardware; 2 Disabled is final; 3 RetryShort and 4 RetryLong wait for a
// re-enable. ApplyEmitterChanges runs on the processor's run thread, the only
// thread that changes blitters, so it takes no lock; the state is atomic for
// the device query from the socket's thread.
//
// The emitter is also where the hardware manager hands every decoded surface
// (RetrieveAndConvert, on the manager's threads): copied straight into the
// on-the-fly buffer's frame by the inner retriever when the downstream socket
// takes exactly that memory, else kept with the buffer and converted when the
// picture is emitted.
#include <atomic>
#include <cstdint>

#include "codec/hardware_decoding_disabling_agent.h"
#include "h264/socket/hardware_decoding_path.h"
#include "codec/video_decoder_emitter.h"

enum H2HardwareDecodingState : int32_t {
  kHardwareStarting = 0,     // parameters made, hardware blitter not looked at yet
  kHardwareEnabled = 1,      // no failure-rate check since (re-)enabling
  kHardwareDisabled = 2,     // software for good
  kHardwareRetryShort = 3,   // software; re-enable tried 5 s after the turn-off
  kHardwareRetryLong = 4,    // software after an external request; 30 s
  kHardwareConfirmed = 5,    // hardware that passed a failure-rate check
};

class H2Processor;

class H2VideoDecoderEmitter : public CVideoDecoderEmitter, public H2HardwareRemotePixelRetriever {
 public:
  static constexpr int64_t kRetryShortDelay = 5000000000;   // ns
  static constexpr int64_t kRetryLongDelay = 30000000000;   // ns
  static constexpr int32_t kMaxTurnOffs = 10;
  // A turn-off needs a success ratio below this over at least this many
  // recent pictures; outcome codes up to kSuccessLimit (none, success,
  // non-reset error) count as successes.
  static constexpr double kMinSuccessRatio = 0.5;
  static constexpr int32_t kMinCountedPictures = 10;
  static constexpr int32_t kSuccessLimit = 2;

  // hardwareParameters null: software from the start (state 2).
  // retriever (the inner retriever; null on the software path) and
  // disablingAgent may be null.
  H2VideoDecoderEmitter(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                        const H2HardwarePixelRetrieverPtr& retriever, const CImageConversionPars* transform,
                        const CCancelableOperationAgentPtr& agent,
                        const H2HardwareDecodingPathPtr& hardwareParameters,
                        const CHardwareDecodingDisablingAgentPtr& disablingAgent, int64_t position);
  ~H2VideoDecoderEmitter() override;
  // Both bases log through the hub's logger.
  using CVideoDecoderEmitter::GetLogger;

  // The switch; see the file comment.
  void ApplyEmitterChanges(XDVideoDecoder* decoder) override;
  // The on-the-fly format follows the downstream socket: the format is
  // chosen when the stream starts, but the pipeline may take another format
  // later (the camera's, once it is known). When the socket asks at emission
  // for a memory format other than the processor's on-the-fly format, the
  // format is chosen again at the next picture start, once per new wish, so
  // pictures are not converted into the old format and then again.
  void RefreshOutputFormat(XDVideoDecoder* decoder) override;
  // The hardware parameters' device while hardware is in use; else null.
  CAbstractFrameDevicePtr GetHardwareDecodingDevice() override;
  virtual int32_t GetHardwareDecodingState() const { return mState.load(std::memory_order_acquire); }

  // The processor's on-the-fly output format for hardware or software
  // decoding: what the downstream socket asks for, when the transform is an
  // identity and it names a memory format; else 4:2:0 planar with hardware
  // (its surfaces must land in memory) and none in software.
  CImageFormat ChooseOTFMode(bool hardware);

  // A decoded surface for buffer (a CVideoDecoderOTFBuffer, else E_POINTER;
  // a null surface is E_POINTER too): the inner retriever copies it into
  // destination when the transform changes nothing and the downstream socket
  // takes CPU memory of exactly the buffer's frame spec; otherwise, or when
  // that copy fails, the surface is attached to the buffer. 0 in both cases.
  int32_t RetrieveAndConvert(const CAbstractFramePtr& hardwareFrame, const CImageBufferSpec& destination,
                             const CImageRect& crop, int32_t maxWidth, int32_t maxHeight,
                             const XDOTFBufferPtr& buffer) override;
  // Only logged: the buffers let go of their surfaces when they are recycled.
  void ClearAllOutstandingRemoteFramePointers() override;

  // The external request, when there is no disabling agent to ask.
  void SetExternalRequest(bool disabled) { mExternalRequest = disabled; }
  bool HasDisablingAgent() const { return mDisablingAgent != nullptr; }
  const H2HardwareDecodingPathPtr& GetHardwareParameters() const { return mHardwareParameters; }
  int32_t GetTurnOffCount() const { return mTurnOffs; }

  static bool UsesHardware(int32_t state) {
    return state == kHardwareStarting || state == kHardwareEnabled || state == kHardwareConfirmed;
  }

 protected:
  // The program clock; tests step a clock of their own.
  virtual int64_t CurrentTime();

 private:
  void CheckHardwareHealth(H2Processor* processor);
  void TryReEnable(H2Processor* processor);
  void TurnOff(H2Processor* processor, bool failedToInitialize);
  void RemoveHardwareBlitter(H2Processor* processor);
  void UpdateOTFMode(H2Processor* processor, bool hardware);
  // Sets the processor's OTF mode when it differs; the log line names the
  // function and says why.
  void SetOTFMode(H2Processor* processor, const CImageFormat& mode, const char* function, const char* because);
  bool PollDisablingAgent();
  // Whether the downstream socket takes the buffer's own memory for a
  // surface of hardwareSpec, so that a direct copy saves a conversion.
  bool TakesRetrievedPixels(const CAbstractFrameSpec& hardwareSpec, const CAbstractFrameSpec& bufferSpec);

  H2HardwareDecodingPathPtr mHardwareParameters;
  std::atomic<int32_t> mState;
  int64_t mLastTurnOff = 0;
  int32_t mTurnOffs = 0;
  // Written by the socket's owner when there is no agent; read on the run
  // thread.
  std::atomic<bool> mExternalRequest{false};
  CHardwareDecodingDisablingAgentPtr mDisablingAgent;
  // The downstream wish the OTF mode was last chosen again for (run thread).
  CImageFormat mRefreshedForWish;
};
using H2VideoDecoderEmitterPtr = CCountedPtr<H2VideoDecoderEmitter>;
