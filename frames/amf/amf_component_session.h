#pragma once
// An AMF component behind the video encoder interface: the component runs on
// a CAMFContext, takes AMF frames and gives back outputs that carry the
// sequence number of their picture's queued frame in the surface property
// "QXC_ID", so each output is paired with its picture. The encoding and
// conversion sessions derive from it. A producer thread queues, a consumer
// thread receives; the component is called outside the session lock.
#include <cstdint>

#include "encode/video_encoder.h"
#include "frames/amf/amf_context.h"
#include "frames/amf/amf_interface.h"

// The surface property that carries a picture's sequence number.
inline constexpr const wchar_t* kAMFQueuedFrameIdProperty = L"QXC_ID";

class CAMFComponentSession : public XDVideoEncoder {
 public:
  ~CAMFComponentSession() override;

  UlqResult QueueEOS(const UlqTimeout<0>* deadline) override;
  void Abort() override;
  // A Direct3D frame spec of the context's adapter with the input traits.
  UlqResult GetRawFrameSpec(CAbstractFrameSpec& out) override;
  // An AMF frame aliasing the wanted Direct3D frame (0x8BFA0800 when the
  // wanted spec already matches it).
  UlqResult GetInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                         CAbstractFrameStore* store) override;
  UlqResult QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime, const CTimeValue& timestamp,
                       const CCountedPtr<CBitstreamTag>& tag, const UlqTimeout<0>* deadline) override;
  using XDVideoEncoder::Configure;
  // Initialises the component for the input (sInited to sRunning), or with
  // reinitialise re-initialises its size.
  UlqResult Configure(bool reinitialise) override;
  void Print(CStringBuilder& text) const override;
  // "State:.. Size:[WxH] InputFormat:..".
  virtual void PrintSessionFields(CStringBuilder& text) const;
  // Submits the queued frame's surface, retrying a full input every 2 ms up
  // to the deadline.
  virtual UlqResult QueueInput(const XDVideoEncoderQueuedFramePtr& queued, const UlqTimeout<0>* deadline);
  // The next output with the queued frame of its picture (taken out of the
  // queue); polls every 5 ms up to the deadline. data must be empty.
  virtual UlqResult ReceiveOutput(amf::AMFData*& data, XDVideoEncoderQueuedFramePtr& queued,
                                  const UlqTimeout<0>* deadline);

  int32_t GetInputWidth() const;
  int32_t GetInputHeight() const;
  int32_t GetInputFormat() const;
  amf::AMFComponent* GetComponent() const { return mComponent; }
  const CImageTraits& GetInputTraits() const { return mTraits; }
  const CAMFContextPtr& GetContext() const { return mContext; }

 protected:
  // Creates the component id on context; throws the AMF failure after
  // logging it.
  CAMFComponentSession(const CAMFContextPtr& context, const wchar_t* componentId, const CImageTraits& traits);

  CTimeValue mFrameDuration{0};

 private:
  CAMFContextPtr mContext;
  amf::AMFComponent* mComponent = nullptr;
  CImageTraits mTraits;
  CCountedPtr<TRecycledCountedObjectStore<XDVideoEncoderQueuedFrame>> mQueuedFrameStore;
};

// One encoded AMF buffer handed to the encoder's user; it holds the buffer
// while it is locked.
class CAMFEncodedBuffer : public XDVideoEncoderOutputBuffer {
 public:
  explicit CAMFEncodedBuffer(XDVideoEncoder* owner);

  // Takes over buffer's reference and exposes its bytes; nothing when
  // already locked.
  void Fill(amf::AMFBuffer* buffer, const CTimeValue& secondTime, const CTimeValue& timestamp,
            const CCountedPtr<CBitstreamTag>& tag);
  UlqResult Unlock() override;

 private:
  amf::AMFBuffer* mAMFBuffer = nullptr;
};
