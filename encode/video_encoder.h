#pragma once
// The video encoder session: raw pictures go in with their two times and a
// sideband tag, encoded access units come out in order, each carrying the
// times and tag of the picture it was made from. A session is driven by one
// producer thread (GetRawFrame, QueueInput, QueueEOS) and one consumer thread
// (ReceiveOutputBuffer); QueueInput and ReceiveOutputBuffer wait up to their
// deadlines, and a blocked ReceiveOutputBuffer can be interrupted where the
// session says so (capability kVideoEncoderCanInterruptReceive).
//
//   CCountedPtr<XDVideoEncoderOutputBuffer> unit;
//   encoder->QueueInput(frame, dts, pts, tag, &deadline);
//   if (encoder->ReceiveOutputBuffer(unit, &deadline) == 0) use unit->GetData(), unit->GetSize()
//
// The session object is itself the pool of its output buffers and of its raw
// frames. Pictures handed to the hardware are kept in queued frames, linked
// in the session's queue until their output comes back.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/threads/mx_threads.h"
#include "base/threads/spin_lock.h"
#include "base/time/time_base.h"
#include "base/time/time_value.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/remote_video_frame.h"
#include "media/bitstream_tag.h"
#include "media/color_spec.h"
#include "media/image_traits.h"

class CStringBuilder;

inline constexpr UlqResult kEncoderWrongState = MakeUlqFailure(kXDEncoderResultFacility, 1);
inline constexpr UlqResult kEncoderNotSupported = MakeUlqFailure(kXDEncoderResultFacility, 2);
inline constexpr UlqResult kEncoderCannotInterrupt = MakeUlqFailure(kXDEncoderResultFacility, 3);
inline constexpr UlqResult kEncoderNotRunning = MakeUlqFailure(kXDEncoderResultFacility, 4);
inline constexpr UlqResult kEncoderInterrupted = MakeUlqFailure(kXDEncoderResultFacility, 5);
inline constexpr UlqResult kEncoderCapabilityUnsupported = MakeUlqFailure(kXDEncoderResultFacility, 6);
inline constexpr UlqResult kEncoderCapabilityUnknown = MakeUlqFailure(kXDEncoderResultFacility, 7);
inline constexpr UlqResult kEncoderEndOfStream = MakeUlqFailure(kXDEncoderResultFacility, 0x600);
// Not a failure: the frame can go to the encoder as it is.
inline constexpr UlqResult kEncoderQueueAsIs = MakeUlqFailure(kXDEncoderResultFacility, 0x800);

// Capability numbers of QueryCapability.
inline constexpr int32_t kVideoEncoderCanInterruptReceive = 2;

// Registers the names of the encoders' codes (also done at start-up).
void InitEncoderResultNames();

class XDVideoEncoder;
class XDVideoEncoderOutputBuffer;
class XDVideoEncoderRawFrame;

// What a store's in-flight objects keep of it: whether it is closed, and the
// store itself. An object detached from its store (only its queued frame
// holds it) may outlive the session, so it cannot keep a plain pointer to the
// store and read it later; the link is counted and the store is only taken
// back while someone still holds it.
class XDVideoEncoderStoreLink final : public virtual CCountedObject {
 public:
  explicit XDVideoEncoderStoreLink(CRecycledCountedObjectStore* store) : mStore(store) {}

  bool IsClosed() const { return mClosed.load(std::memory_order_acquire) != 0; }
  // Marks the store closed: no object is moved back into it from now on.
  void Close();
  // Moves a detached object back into the store, unless the store is closed
  // or already on its way out; false when the object stays detached.
  bool Readopt(CRecycledCountedObject& object);

 private:
  CRecycledCountedObjectStore* mStore;
  std::atomic<int32_t> mClosed{0};
  CSpinLock mGuard{};
};
using XDVideoEncoderStoreLinkPtr = CCountedPtr<XDVideoEncoderStoreLink>;

// The pool of a session's encoded output buffers.
class XDVideoEncoderOutputBufferStore : public CRecycledCountedObjectStore, public virtual CCountedObject {
 public:
  XDVideoEncoderOutputBufferStore();

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  // A new output buffer for the pool; null here (the back-end then makes its
  // buffers itself, with the session as their store).
  virtual void MakeOutputBuffer(CCountedPtr<XDVideoEncoderOutputBuffer>& out);

  bool IsOutputStoreClosed() const { return mOutputLink->IsClosed(); }
  const XDVideoEncoderStoreLinkPtr& GetOutputLink() const { return mOutputLink; }

 protected:
  void CloseOutputStore() { mOutputLink->Close(); }

 private:
  XDVideoEncoderStoreLinkPtr mOutputLink;
};

// The pool of a session's raw input frames.
class XDVideoEncoderRawFrameStore : public CRemoteVideoFrameStore, public virtual CCountedObject {
 public:
  XDVideoEncoderRawFrameStore();

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  // A new raw frame for the pool; null here.
  virtual void MakeRawFrame(CCountedPtr<XDVideoEncoderRawFrame>& out);

  bool IsRawStoreClosed() const { return mRawLink->IsClosed(); }
  const XDVideoEncoderStoreLinkPtr& GetRawLink() const { return mRawLink; }

 protected:
  void CloseRawStore() { mRawLink->Close(); }

 private:
  XDVideoEncoderStoreLinkPtr mRawLink;
};

// A raw picture owned by a session: an encoder input buffer the caller fills
// while it is locked.
class XDVideoEncoderRawFrame : public CRemoteVideoFrame, public virtual CCountedObject {
 public:
  // store may be null (a frame of no session).
  explicit XDVideoEncoderRawFrame(XDVideoEncoderRawFrameStore* store);

  // Unlocks the back-end's buffer.
  virtual UlqResult Unlock() = 0;
  virtual bool IsLocked() const { return mLocked; }
  // The picture's layout while locked, else null.
  virtual const CImageTraits* GetLockedTraits() const { return mLocked ? &mTraits : nullptr; }

  // Unlocks, then pools as any recycled object.
  bool PrepareToRecycle() override;

  // Takes the frame out of its store while the encoder works on it.
  void DetachFromStore() { MoveToStore(CRecycledCountedObjectStorePtr()); }
  // Moves a detached frame back to its session's pool unless that is closed;
  // a frame that stays detached is destroyed at its last release.
  bool ReturnToOwnStore();

 protected:
  CImageTraits mTraits;
  bool mLocked = false;

 private:
  XDVideoEncoderStoreLinkPtr mLink;
};
using XDVideoEncoderRawFramePtr = CCountedPtr<XDVideoEncoderRawFrame>;

// What a session returns and what it keeps for each queued picture.
class XDVideoEncoderSample : public CRecycledCountedObject, public virtual CCountedObject {
 public:
  XDVideoEncoderSample(const CRecycledCountedObjectStorePtr& store, const CCountedPtr<CBitstreamTag>& tag,
                       const CTimeValue& timestamp, const CTimeValue& secondTime);

  virtual CTimeValue GetTimestamp() const { return mTimestamp; }
  virtual CTimeValue GetSecondTime() const { return mSecondTime; }
  virtual const CCountedPtr<CBitstreamTag>& GetTag() const { return mTag; }

  // Both times back to zero, the tag released.
  bool PrepareToRecycle() override;
  void SetSampleInfo(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue& timestamp,
                     const CTimeValue& secondTime);

 private:
  CTimeValue mTimestamp{0};
  CTimeValue mSecondTime{0};
  CCountedPtr<CBitstreamTag> mTag;
};
using XDVideoEncoderSamplePtr = CCountedPtr<XDVideoEncoderSample>;

// One encoded access unit; its bytes are valid while it is locked.
class XDVideoEncoderOutputBuffer : public XDVideoEncoderSample, public virtual CCountedObject {
 public:
  // owner may be null: the buffer then belongs to no session and no store.
  explicit XDVideoEncoderOutputBuffer(XDVideoEncoder* owner);

  // When locked: forgets the bytes and the sample information. Back-ends
  // release their own lock first. Always 0.
  virtual UlqResult Unlock();
  virtual bool IsLocked() const { return mLocked; }
  virtual const uint8_t* GetData() const { return mData; }
  virtual uint32_t GetSize() const { return mSize; }

  bool PrepareToRecycle() override;

  void DetachFromStore() { MoveToStore(CRecycledCountedObjectStorePtr()); }
  bool ReturnToOwnStore();

  XDVideoEncoder* GetOwner() const { return mOwner; }

 protected:
  // The back-end's locked bytes.
  void SetLockedData(const uint8_t* data, uint32_t size) {
    mData = data;
    mSize = size;
    mLocked = true;
  }

 private:
  XDVideoEncoder* mOwner;
  XDVideoEncoderStoreLinkPtr mLink;
  const uint8_t* mData = nullptr;
  uint32_t mSize = 0;
  bool mLocked = false;
};
using XDVideoEncoderOutputBufferPtr = CCountedPtr<XDVideoEncoderOutputBuffer>;

class XDVideoEncoderQueuedFrame;
using XDVideoEncoderQueuedFramePtr = CCountedPtr<XDVideoEncoderQueuedFrame>;

// One picture handed to the encoder and not yet returned.
class XDVideoEncoderQueuedFrame : public XDVideoEncoderSample, public virtual CCountedObject {
 public:
  explicit XDVideoEncoderQueuedFrame(const CRecycledCountedObjectStorePtr& store);

  // Takes the picture (null for the end-of-stream marker) with a new sequence
  // number.
  void Fill(const CRemoteVideoFramePtr& inputFrame, const CTimeValue& timestamp, const CTimeValue& secondTime,
            const CCountedPtr<CBitstreamTag>& tag);

  // Returns a detached raw frame to its pool, then lets the picture and the
  // next link go.
  bool PrepareToRecycle() override;

  const CRemoteVideoFramePtr& GetInputFrame() const { return mInputFrame; }
  int64_t GetSequence() const { return mSequence; }
  bool IsLinked() const { return mPrev != nullptr || mNext != nullptr; }

 private:
  friend class XDVideoEncoder;

  CRemoteVideoFramePtr mInputFrame;
  XDVideoEncoderQueuedFrame* mPrev = nullptr;
  XDVideoEncoderQueuedFramePtr mNext;
  int64_t mSequence = 0;
};

// The next number of the process-wide sequence of queued frames (1 first).
int64_t NextQueuedFrameSequence();

class XDVideoEncoder : public XDVideoEncoderOutputBufferStore,
                       public XDVideoEncoderRawFrameStore,
                       public virtual CCountedObject {
 public:
  enum State : int32_t { sInited = 0, sRunning = 1, sTerminating = 2, sDone = 3 };

  explicit XDVideoEncoder(const CRelayLoggerPtr& logger);
  // Closes both stores (objects still out are destroyed when released, not
  // pooled), empties both pools and lets the queue go. Back-ends abort their
  // session first.
  ~XDVideoEncoder() override;

  // Queues the end of the stream.
  virtual UlqResult QueueEOS(const UlqTimeout<0>* deadline) = 0;
  // Ends the session at any time.
  virtual void Abort() = 0;
  // 0 when the capability is supported; 0x8BFA0007 here.
  virtual UlqResult QueryCapability(int32_t capability);
  // The description of the frames the encoder takes; 0x8BFA0002 here.
  virtual UlqResult GetRawFrameSpec(CAbstractFrameSpec& out);
  // Resets conversion to the defaults and makes the raw frame spec its
  // destination. When wanted already matches that, the destination store is
  // store and the answer 0x8BFA0800 (nothing to convert); otherwise 0.
  virtual UlqResult GetInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                 CAbstractFrameStore* store);
  // A raw frame, locked and ready to fill; 0x8BFA0002 here.
  virtual UlqResult GetRawFrame(XDVideoEncoderRawFramePtr& out);
  // frame: a raw frame of this session or a frame of the encoder's device.
  virtual UlqResult QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime,
                               const CTimeValue& timestamp, const CCountedPtr<CBitstreamTag>& tag,
                               const UlqTimeout<0>* deadline) = 0;
  // Component form; 0x8BFA0002 here.
  virtual UlqResult Configure(bool reinitialise);
  // Encoding form (maximum bit rate 0 or less: derived); 0x8BFA0002 here.
  virtual UlqResult Configure(int32_t frameRateNumerator, int32_t frameRateDenominator, int32_t averageBitRate,
                              int32_t maximumBitRate, bool reset, CColorSpec colorSpec);
  // 0 with a unit, 0x8C000001 on time-out, 0x8BFA0600 at the end of the
  // stream; 0x8BFA0002 here.
  virtual UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline);
  // Interrupts a blocked ReceiveOutputBuffer (which then answers 0x8BFA0005);
  // 0x8BFA0003 here.
  virtual UlqResult InterruptReceive(CControlAgentLock& lock, int32_t code);
  // A converter session's output frame and its sample information (each out
  // pointer may be null); 0x8BFA0002 here.
  virtual UlqResult ReceiveOutputFrame(CAbstractFramePtr& frame, const UlqTimeout<0>* deadline,
                                       CTimeValue* secondTime, CTimeValue* timestamp,
                                       CCountedPtr<CBitstreamTag>* tag);
  // "[XDVideoEncoder:(XDVideoEncoder const *) 0x... State:sRunning]"
  virtual void Print(CStringBuilder& text) const;
  virtual void PrintFields(CStringBuilder& text) const;

  // The session lock, made on first use by whichever thread comes first.
  MxCriticalSection* GetLock();
  // With sequence 0 the head of the queue, otherwise the frame of that
  // sequence number, unlinked; null when there is none.
  XDVideoEncoderQueuedFramePtr TakeQueuedFrame(int64_t sequence);
  // Links an unlinked frame at the head (atFront) or the tail.
  void PutQueuedFrame(const XDVideoEncoderQueuedFramePtr& frame, bool atFront);

  // Read by the retry loops outside the lock; changed under it.
  int32_t GetState() const { return mState.load(std::memory_order_acquire); }
  void SetState(int32_t state) { mState.store(state, std::memory_order_release); }
  int32_t GetQueuedCount();
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

  // Both stores' usage.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;
  // A session belongs to no store: its last release destroys it.
  void OnFinalRelease() override;

 private:
  std::atomic<MxCriticalSection*> mLock{nullptr};
  CRelayLoggerPtr mLogger;
  XDVideoEncoderQueuedFramePtr mQueueHead;
  XDVideoEncoderQueuedFrame* mQueueTail = nullptr;
  int32_t mQueuedCount = 0;
  std::atomic<int32_t> mState{sInited};
};
using XDVideoEncoderPtr = CCountedPtr<XDVideoEncoder>;

// "sInited", "sRunning", "sTerminating", "sDone"; "<unknown>" otherwise.
const char* XDVideoEncoderStateName(int32_t state);
