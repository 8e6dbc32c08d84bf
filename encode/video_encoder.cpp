#include "encode/video_encoder.h"

#include "base/objects/once_static.h"
#include "base/text/string_builder.h"

namespace {

struct EncoderResultNames final : ULQResultNameProvider {
  EncoderResultNames() : ULQResultNameProvider(kXDEncoderResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (code) {
      case kEncoderWrongState: return "Encoding session is not in the correct state";
      case kEncoderNotSupported: return "Not supported for this type of component";
      case kEncoderCannotInterrupt: return "Encoder cannot interrupt the requested call";
      case kEncoderNotRunning: return "Call not interrupted because it's not running";
      case kEncoderInterrupted: return "Interrupted via external request";
      case kEncoderCapabilityUnsupported: return "Queried capability is not supported";
      case kEncoderCapabilityUnknown: return "Queried capability is not known";
      case kEncoderEndOfStream: return "End-of-stream reached";
      case MakeUlqFailure(kSocketResultFacility, 1): return "Timeout expired";
      default: return nullptr;
    }
  }
};

constinit TOnceStatic<EncoderResultNames> sEncoderResultNames;

// Start-up step: the names exist before any encoder runs.
const bool sEncoderResultNamesForced = (InitEncoderResultNames(), true);

std::atomic<int64_t> sQueuedFrameSequence{0};

}  // namespace

void InitEncoderResultNames() { sEncoderResultNames.Get(); }

int64_t NextQueuedFrameSequence() { return sQueuedFrameSequence.fetch_add(1, std::memory_order_relaxed) + 1; }

const char* XDVideoEncoderStateName(int32_t state) {
  switch (state) {
    case XDVideoEncoder::sInited: return "sInited";
    case XDVideoEncoder::sRunning: return "sRunning";
    case XDVideoEncoder::sTerminating: return "sTerminating";
    case XDVideoEncoder::sDone: return "sDone";
    default: return "<unknown>";
  }
}

// ---------------------------------------------------------------------------
// Store links

void XDVideoEncoderStoreLink::Close() {
  CSpinLockGuard guard(&mGuard);
  mClosed.store(1, std::memory_order_release);
}

bool XDVideoEncoderStoreLink::Readopt(CRecycledCountedObject& object) {
  CSpinLockGuard guard(&mGuard);
  if (mClosed.load(std::memory_order_acquire) != 0) return false;
  // A store whose count already reached 0 is being destroyed: reviving it
  // would hand its destructor a store that is in use again.
  if (!mStore->AddRefIfHeld()) return false;
  const CRecycledCountedObjectStorePtr store(mStore);
  mStore->Release();
  return object.MoveToStore(store);
}

// ---------------------------------------------------------------------------
// Stores

XDVideoEncoderOutputBufferStore::XDVideoEncoderOutputBufferStore()
    : CRecycledCountedObjectStore(nullptr), mOutputLink(new XDVideoEncoderStoreLink(this)) {}

void XDVideoEncoderOutputBufferStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  CCountedPtr<XDVideoEncoderOutputBuffer> made;
  MakeOutputBuffer(made);
  out = made;
}

void XDVideoEncoderOutputBufferStore::MakeOutputBuffer(CCountedPtr<XDVideoEncoderOutputBuffer>& out) { out.Clear(); }

XDVideoEncoderRawFrameStore::XDVideoEncoderRawFrameStore() : mRawLink(new XDVideoEncoderStoreLink(this)) {}

void XDVideoEncoderRawFrameStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  CCountedPtr<XDVideoEncoderRawFrame> made;
  MakeRawFrame(made);
  out = made;
}

void XDVideoEncoderRawFrameStore::MakeRawFrame(CCountedPtr<XDVideoEncoderRawFrame>& out) { out.Clear(); }

// ---------------------------------------------------------------------------
// Raw frames, samples, output buffers, queued frames

XDVideoEncoderRawFrame::XDVideoEncoderRawFrame(XDVideoEncoderRawFrameStore* store)
    : CRemoteVideoFrame(CRecycledCountedObjectStorePtr(store)),
      mLink(store != nullptr ? store->GetRawLink() : XDVideoEncoderStoreLinkPtr()) {}

bool XDVideoEncoderRawFrame::PrepareToRecycle() {
  Unlock();
  return CRemoteVideoFrame::PrepareToRecycle();
}

bool XDVideoEncoderRawFrame::ReturnToOwnStore() {
  if (CRecycledCountedObject::GetStore() != nullptr) return true;
  return mLink != nullptr && mLink->Readopt(*this);
}

XDVideoEncoderSample::XDVideoEncoderSample(const CRecycledCountedObjectStorePtr& store,
                                           const CCountedPtr<CBitstreamTag>& tag, const CTimeValue& timestamp,
                                           const CTimeValue& secondTime)
    : CRecycledCountedObject(store), mTimestamp(timestamp), mSecondTime(secondTime), mTag(tag) {}

bool XDVideoEncoderSample::PrepareToRecycle() {
  mTimestamp = CTimeValue(0);
  mSecondTime = CTimeValue(0);
  mTag.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}

void XDVideoEncoderSample::SetSampleInfo(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue& timestamp,
                                         const CTimeValue& secondTime) {
  mTag = tag;  // the new tag is referenced before the old one goes
  mTimestamp = timestamp;
  mSecondTime = secondTime;
}

namespace {

CRecycledCountedObjectStorePtr OutputStoreOf(XDVideoEncoder* owner) {
  return CRecycledCountedObjectStorePtr(owner != nullptr ? static_cast<XDVideoEncoderOutputBufferStore*>(owner)
                                                         : nullptr);
}

}  // namespace

XDVideoEncoderOutputBuffer::XDVideoEncoderOutputBuffer(XDVideoEncoder* owner)
    : XDVideoEncoderSample(OutputStoreOf(owner), CCountedPtr<CBitstreamTag>(), CTimeValue(0), CTimeValue(0)),
      mOwner(owner),
      mLink(owner != nullptr ? owner->GetOutputLink() : XDVideoEncoderStoreLinkPtr()) {}

UlqResult XDVideoEncoderOutputBuffer::Unlock() {
  if (mLocked) {
    mData = nullptr;
    mSize = 0;
    SetSampleInfo(CCountedPtr<CBitstreamTag>(), CTimeValue(0), CTimeValue(0));
    mLocked = false;
  }
  return kResultSuccess;
}

bool XDVideoEncoderOutputBuffer::PrepareToRecycle() {
  Unlock();
  return XDVideoEncoderSample::PrepareToRecycle();
}

bool XDVideoEncoderOutputBuffer::ReturnToOwnStore() {
  if (CRecycledCountedObject::GetStore() != nullptr) return true;
  return mLink != nullptr && mLink->Readopt(*this);
}

XDVideoEncoderQueuedFrame::XDVideoEncoderQueuedFrame(const CRecycledCountedObjectStorePtr& store)
    : XDVideoEncoderSample(store, CCountedPtr<CBitstreamTag>(), CTimeValue(0), CTimeValue(0)),
      mSequence(NextQueuedFrameSequence()) {}

void XDVideoEncoderQueuedFrame::Fill(const CRemoteVideoFramePtr& inputFrame, const CTimeValue& timestamp,
                                     const CTimeValue& secondTime, const CCountedPtr<CBitstreamTag>& tag) {
  mInputFrame = inputFrame;
  mSequence = NextQueuedFrameSequence();
  SetSampleInfo(tag, timestamp, secondTime);
}

bool XDVideoEncoderQueuedFrame::PrepareToRecycle() {
  if (auto* raw = dynamic_cast<XDVideoEncoderRawFrame*>(mInputFrame.Get())) raw->ReturnToOwnStore();
  mInputFrame.Clear();
  mNext.Clear();
  mPrev = nullptr;
  return XDVideoEncoderSample::PrepareToRecycle();
}

// ---------------------------------------------------------------------------
// The session

XDVideoEncoder::XDVideoEncoder(const CRelayLoggerPtr& logger) : mLogger(logger) {}

XDVideoEncoder::~XDVideoEncoder() {
  CloseOutputStore();
  CloseRawStore();
  XDVideoEncoderOutputBufferStore::EmptyPool();
  XDVideoEncoderRawFrameStore::EmptyPool();
  // Unlink iteratively: a long queue released through its next links alone
  // would recurse once per frame.
  while (mQueueHead != nullptr) {
    XDVideoEncoderQueuedFramePtr next = mQueueHead->mNext;
    mQueueHead->mNext.Clear();
    if (next != nullptr) next->mPrev = nullptr;
    mQueueHead = next;
  }
  mQueueTail = nullptr;
  if (MxCriticalSection* lock = mLock.exchange(nullptr)) {
    lock->Delete();
    delete lock;
  }
  mLogger.Clear();
}

MxCriticalSection* XDVideoEncoder::GetLock() {
  MxCriticalSection* lock = mLock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  auto* made = new MxCriticalSection;
  made->Init();
  if (mLock.compare_exchange_strong(lock, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
  made->Delete();
  delete made;
  return lock;
}

XDVideoEncoderQueuedFramePtr XDVideoEncoder::TakeQueuedFrame(int64_t sequence) {
  MxScopedLock hold(GetLock());
  XDVideoEncoderQueuedFrame* found = mQueueHead.Get();
  if (sequence != 0) {
    while (found != nullptr && found->mSequence != sequence) found = found->mNext.Get();
  }
  if (found == nullptr) return XDVideoEncoderQueuedFramePtr();
  XDVideoEncoderQueuedFramePtr taken(found);
  XDVideoEncoderQueuedFramePtr next = std::move(found->mNext);
  found->mNext.Clear();
  XDVideoEncoderQueuedFrame* prev = found->mPrev;
  found->mPrev = nullptr;
  if (next != nullptr) next->mPrev = prev;
  if (mQueueTail == found) mQueueTail = prev;
  if (prev != nullptr) {
    prev->mNext = std::move(next);
  } else {
    mQueueHead = std::move(next);
  }
  --mQueuedCount;
  return taken;
}

void XDVideoEncoder::PutQueuedFrame(const XDVideoEncoderQueuedFramePtr& frame, bool atFront) {
  if (frame == nullptr) return;
  MxScopedLock hold(GetLock());
  // A frame at the head of a queue of one has no links and still is queued.
  if (frame->IsLinked() || frame.Get() == mQueueHead.Get()) return;
  if (atFront || mQueueHead == nullptr) {
    frame->mNext = mQueueHead;
    if (mQueueHead != nullptr) mQueueHead->mPrev = frame.Get();
    if (mQueueTail == nullptr) mQueueTail = frame.Get();
    mQueueHead = frame;
  } else {
    frame->mPrev = mQueueTail;
    mQueueTail->mNext = frame;
    mQueueTail = frame.Get();
  }
  ++mQueuedCount;
}

int32_t XDVideoEncoder::GetQueuedCount() {
  MxScopedLock hold(GetLock());
  return mQueuedCount;
}

UlqResult XDVideoEncoder::QueryCapability(int32_t) { return kEncoderCapabilityUnknown; }

UlqResult XDVideoEncoder::GetRawFrameSpec(CAbstractFrameSpec&) { return kEncoderNotSupported; }

UlqResult XDVideoEncoder::GetInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                       CAbstractFrameStore* store) {
  conversion = CAbstractFrameConversion();
  const UlqResult r = GetRawFrameSpec(conversion.mDest.mSpec);
  if (r < 0) return r;
  constexpr CImageTraitsMatchRules kRules{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, MatchEqualOrEitherUnset};
  if (!wanted.Matches(conversion.mDest.mSpec, true, kRules)) return kResultSuccess;
  conversion.mDest.mStore = CAbstractFrameStorePtr(store);
  return kEncoderQueueAsIs;
}

UlqResult XDVideoEncoder::GetRawFrame(XDVideoEncoderRawFramePtr&) { return kEncoderNotSupported; }

UlqResult XDVideoEncoder::Configure(bool) { return kEncoderNotSupported; }

UlqResult XDVideoEncoder::Configure(int32_t, int32_t, int32_t, int32_t, bool, CColorSpec) {
  return kEncoderNotSupported;
}

UlqResult XDVideoEncoder::ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr&, const UlqTimeout<0>*) {
  return kEncoderNotSupported;
}

UlqResult XDVideoEncoder::InterruptReceive(CControlAgentLock&, int32_t) { return kEncoderCannotInterrupt; }

UlqResult XDVideoEncoder::ReceiveOutputFrame(CAbstractFramePtr&, const UlqTimeout<0>*, CTimeValue*, CTimeValue*,
                                             CCountedPtr<CBitstreamTag>*) {
  return kEncoderNotSupported;
}

void XDVideoEncoder::Print(CStringBuilder& text) const {
  text << "[XDVideoEncoder:" << "(" << "XDVideoEncoder const";
  text.AppendFormat(32, " *) %p", static_cast<const void*>(this));
  text << " ";
  PrintFields(text);
  text << "]";
}

void XDVideoEncoder::PrintFields(CStringBuilder& text) const { text << "State:" << XDVideoEncoderStateName(GetState()); }

int64_t XDVideoEncoder::GetResourceUsage(int32_t kind, void* context) const {
  return XDVideoEncoderOutputBufferStore::GetResourceUsage(kind, context) +
         XDVideoEncoderRawFrameStore::GetResourceUsage(kind, context);
}

void XDVideoEncoder::OnFinalRelease() { XDVideoEncoderOutputBufferStore::OnFinalRelease(); }
