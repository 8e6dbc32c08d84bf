#pragma once
// An H.264 or HEVC encoding session on an NVENC encoder, behind the generic
// video encoder interface. The runtime works asynchronously: every picture
// handed to it gets its own input (a pooled system-memory buffer, or a
// registered and mapped frame of the link's device), a pooled bitstream
// buffer and a pooled completion event; output is collected in submission
// order by waiting on the events.
//
//   SafeNew(session, encoder, traits, preset, profile, level, rcMode, bFrames, gop);
//   session->Configure(30000, 1001, 8000000, 0, false, colorSpec);  // sInited -> sRunning
//   session->QueueInput(frame, dts, pts, tag, &deadline);
//   session->ReceiveOutputBuffer(unit, &deadline);
#include <cstdint>

#include "encode/nvenc/nvenc_encoder.h"
#include "encode/nvenc/nvenc_session_api.h"
#include "encode/video_encoder.h"

class NVidiaVideoEncodingSession;

// A system-memory input buffer of the runtime, filled by the caller while
// locked; its planes lie one after another from the locked address.
class NVidiaRawSurface : public XDVideoEncoderRawFrame {
 public:
  NVidiaRawSurface(NVidiaVideoEncodingSession* session, void* inputBuffer);
  ~NVidiaRawSurface() override;

  UlqResult Lock();
  UlqResult Unlock() override;
  void* GetInputBuffer() const { return inputBuffer; }
  NVidiaVideoEncodingSession* GetSession() const { return session; }
  // Plane i's first byte while locked, else null.
  uint8_t* GetPlaneData(int32_t plane) const;

 private:
  NVidiaVideoEncodingSession* session;
  NVidiaVideoEncoderPtr encoder;  // the runtime outlives a surface kept by a queued frame
  void* inputBuffer;
  uint8_t* data = nullptr;
  uint32_t planeOffsets[4] = {0, 0, 0, 0};
};
using NVidiaRawSurfacePtr = CCountedPtr<NVidiaRawSurface>;

// A bitstream buffer of the runtime; its bytes are readable while locked.
class NVidiaOutputBuffer : public XDVideoEncoderOutputBuffer {
 public:
  NVidiaOutputBuffer(NVidiaVideoEncodingSession* session, void* bitstreamBuffer);
  ~NVidiaOutputBuffer() override;

  UlqResult Lock();
  UlqResult Unlock() override;
  void* GetBitstreamBuffer() const { return bitstreamBuffer; }

 private:
  NVidiaVideoEncoderPtr encoder;
  void* bitstreamBuffer;
};
using NVidiaOutputBufferPtr = CCountedPtr<NVidiaOutputBuffer>;

// One completion event registered with the encoder.
class NVidiaCompletionEvent : public CRecycledCountedObject {
 public:
  // Throws NVENC status 20 without an encoder or an event, or the
  // registration's code.
  NVidiaCompletionEvent(const CRecycledCountedObjectStorePtr& store, const NVidiaVideoEncoderPtr& encoder);
  ~NVidiaCompletionEvent() override;
  NVidiaCompletionEvent(const NVidiaCompletionEvent&) = delete;
  NVidiaCompletionEvent& operator=(const NVidiaCompletionEvent&) = delete;

  void* GetEvent() const { return event; }

 private:
  NVENCSTATUS Register(bool add);

  NVidiaVideoEncoderPtr encoder;
  void* event = nullptr;
};
using NVidiaCompletionEventPtr = CCountedPtr<NVidiaCompletionEvent>;

// One submitted picture (or the end-of-stream marker: no input handle) with
// the buffers the runtime writes its result into.
class NVidiaQueuedFrame : public XDVideoEncoderQueuedFrame {
 public:
  explicit NVidiaQueuedFrame(const CRecycledCountedObjectStorePtr& store) : XDVideoEncoderQueuedFrame(store) {}

  bool PrepareToRecycle() override;

  void* inputHandle = nullptr;
  NVidiaOutputBufferPtr outputBuffer;
  NVidiaCompletionEventPtr completionEvent;
};
using NVidiaQueuedFramePtr = CCountedPtr<NVidiaQueuedFrame>;

class NVidiaVideoEncodingSession : public XDVideoEncoder {
 public:
  // Throws E_FAIL for a buffer format the device does not take, neither a
  // preset nor a profile it offers, or no asynchronous encoding; 0x8BF30016
  // for a picture above the device's limits; a failing preset query's code.
  NVidiaVideoEncodingSession(const NVidiaVideoEncoderPtr& encoder, const CImageTraits& traits,
                             NVidiaVideoEncoder::Preset preset, NVidiaVideoEncoder::Profile profile, NVENCLevel level,
                             NVENCRateControlMode rateControlMode, int32_t bFrameCount, int32_t gopLength);
  ~NVidiaVideoEncodingSession() override;

  UlqResult QueueEOS(const UlqTimeout<0>* deadline) override;
  void Abort() override;
  UlqResult GetRawFrameSpec(CAbstractFrameSpec& out) override;
  UlqResult GetInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                         CAbstractFrameStore* store) override;
  UlqResult GetRawFrame(XDVideoEncoderRawFramePtr& out) override;
  UlqResult QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime, const CTimeValue& timestamp,
                       const CCountedPtr<CBitstreamTag>& tag, const UlqTimeout<0>* deadline) override;
  using XDVideoEncoder::Configure;
  UlqResult Configure(int32_t frameRateNumerator, int32_t frameRateDenominator, int32_t averageBitRate,
                      int32_t maximumBitRate, bool reset, CColorSpec colorSpec) override;
  UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline) override;

  const NVidiaVideoEncoderPtr& GetEncoder() const { return encoder; }
  const CImageTraits& GetTraits() const { return traits; }
  const NV_ENC_INITIALIZE_PARAMS& GetInitParams() const { return initParams; }
  const NV_ENC_CONFIG& GetConfig() const { return config; }
  int32_t GetBufferFormat() const { return bufferFormat; }
  int32_t GetPresetIndex() const { return presetIndex; }
  int32_t GetProfileIndex() const { return profileIndex; }
  bool IsHEVC() const { return encoder->GetCodec() == kNVENCCodecHEVC; }

 private:
  // A registered native resource. The link's description holds a reference
  // to the resource for as long as the registration exists, so a resource
  // freed by its owner cannot come back at the same address and be taken
  // for the registered one.
  struct Registration {
    NVENCInputResource resource;
    void* registered = nullptr;
    Registration* next = nullptr;
  };

  NVENCSTATUS TakeRawSurface(NVidiaRawSurfacePtr& out);
  NVENCSTATUS TakeOutputBuffer(NVidiaOutputBufferPtr& out);
  NVENCSTATUS TakeCompletionEvent(NVidiaCompletionEventPtr& out);
  NVENCSTATUS Register(const CRemoteVideoFrame& frame, void*& registered);
  NVENCSTATUS EncodePicture(void* inputHandle, NVENCBufferFormat format, const CRemoteVideoFramePtr& frame,
                            const CTimeValue& secondTime, const CTimeValue& timestamp,
                            const CCountedPtr<CBitstreamTag>& tag, const UlqTimeout<0>* deadline);
  void ApplyConstQP(uint32_t bitRate);
  void UnregisterAll();

  CImageTraits traits;
  NVidiaVideoEncoderPtr encoder;
  NV_ENC_INITIALIZE_PARAMS initParams;
  NV_ENC_CONFIG config;
  int32_t bufferFormat = 0;
  int32_t presetIndex = -1;
  int32_t profileIndex = -1;
  Registration* registrations = nullptr;
  CCountedPtr<TRecycledCountedObjectStore<NVidiaQueuedFrame>> queuedFrameStore;
  CCountedPtr<TRecycledCountedObjectStore<NVidiaCompletionEvent, NVidiaVideoEncoderPtr>> eventStore;
};
using NVidiaVideoEncodingSessionPtr = CCountedPtr<NVidiaVideoEncodingSession>;
