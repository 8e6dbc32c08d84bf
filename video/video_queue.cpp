/*
 * Relays format negotiation between the two ends of a blocking queue of video buffers. A source
 * descriptor and a destination descriptor, each with a supply level, sit under the descriptor
 * lock; Put fills the source from passing frames, while a question from one side stores what that
 * side stated for the other to read. A proxy, when installed, is asked first, outside that lock,
 * and its answer outranks the rest. The sockets forward to the queue, and the pipe is queue and
 * both sockets in one object, adding the logging of format changes.
 */
#include "video/video_queue.h"

#include <utility>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"

namespace {

// Equality for the log filter: kind, spec and store must all match, so a change of store alone
// counts as a new format.
bool SameSource(const CAbstractFrameConversionSource& a, const CAbstractFrameConversionSource& b) {
  return a.mKind == b.mKind && CAbstractFrameSpec::Compare(a.mSpec, b.mSpec) == 0 && a.mStore == b.mStore;
}

bool SameDest(const CAbstractFrameConversionDest& a, const CAbstractFrameConversionDest& b) {
  return a.mKind == b.mKind && CAbstractFrameSpec::Compare(a.mSpec, b.mSpec) == 0 && a.mStore == b.mStore;
}

// A tracking queue uses this to tell a proxy answer that names a real format from one that carries
// just the default spec.
bool IsDefaultSpec(const CAbstractFrameSpec& spec) {
  return CAbstractFrameSpec::Compare(spec, GetDefaultConversionSpec()) == 0;
}

// Runs inside the sockets' initialiser lists, so a null queue is turned into a failure before the
// queue socket base receives the pointer.
CVideoQueue* CheckedQueue(CVideoQueue* queue) {
  if (queue == nullptr) ThrowIfFailed(kResultPointer);
  return queue;
}

}  // namespace

// ---- CVideoQueue

const char* CVideoQueue::SupplyKindName(int32_t kind) {
  switch (kind) {
    case siNone:
      return "siNone";
    case siSample:
      return "siSample";
    case siCall:
      return "siCall";
    case siProxy:
      return "siProxy";
    default:
      return "<Unknown>";
  }
}

CVideoQueue::CVideoQueue(bool trackFormats, int32_t capacity, bool keepUsage, const CAbstractControlAgentPtr& agent,
                         const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CDataQueue(MakeVideoFrameTraits(), capacity, keepUsage, agent, dependencyStore, name),
      mTrackFormats(trackFormats) {
  mDescriptorLock.Init();
}

CVideoQueue::~CVideoQueue() {
  // The proxies are let go while the lock still exists; left to member destruction, they would be
  // released after Delete.
  mPullProxy.Clear();
  mPushProxy.Clear();
  mDescriptorLock.Delete();
}

int32_t CVideoQueue::GetSourceSupply() {
  MxScopedLock lock(&mDescriptorLock);
  return mSourceSupply;
}

int32_t CVideoQueue::GetDestSupply() {
  MxScopedLock lock(&mDescriptorLock);
  return mDestSupply;
}

UlqResult CVideoQueue::Put(const CDataBufferPtr& item, bool front) {
  if (mTrackFormats && item != nullptr) {
    bool look;
    {
      MxScopedLock lock(&mDescriptorLock);
      // One side below siCall is enough to look. With the source at siCall and the destination at
      // siNone the frame is still examined: the source stays as stated, but the logging step runs.
      look = mSourceSupply < siCall || mDestSupply < siCall;
    }
    CVideoBufferPtr buffer(AsVideoBuffer(item.Get()));
    if (look && buffer != nullptr) {
      const int64_t n = buffer->GetDataLength();
      const CFramePointer data = buffer->GetData();
      if (n >= 1 && IsVideoFrameArray(data)) {
        // The last frame decides, since it is the newest: a buffer whose frames go from 64x32 to
        // 32x16 records 32x16. An empty last slot records nothing.
        const CAbstractFramePtr last = VideoFrameSlot(data, n - 1);
        if (last != nullptr) {
          MxScopedLock lock(&mDescriptorLock);
          // Checked again because the lock was dropped while the frame was examined, and a caller
          // or proxy may have stated a source meanwhile. Equality is allowed so that a newer
          // sample replaces an older one.
          if (mSourceSupply <= siSample) {
            mSourceSupply = siSample;
            mSource = CAbstractFrameConversionSource(kAliasKindAliasOrBlit, last->GetSpec());
          }
          LogFormatChangesLocked();
        }
      }
    }
  }
  // The descriptor is already recorded here, so it stays changed even when the base queue refuses
  // the buffer, for instance after the end of the stream was marked.
  return CDataQueue::Put(item, front);
}

// Asks the proxy first, then falls back to the stored source. With tracking on, the consumer's
// wish is stored as the destination for GetVideoPushDest to hand to the producer.
CAbstractFrameConversionSource CVideoQueue::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  CVideoPullSocketPtr proxy;
  {
    MxScopedLock lock(&mDescriptorLock);
    // The copy holds a reference, so the proxy outlives the call even if SetPullProxy clears the
    // slot meanwhile. Calling it without the lock also lets the proxy itself call back into
    // SetPullProxy.
    proxy = mPullProxy;
  }
  if (proxy != nullptr) {
    CAbstractFrameConversionSource answer = proxy->GetVideoPullSource(wanted);
    // This may be the last reference, so it is given up before the descriptor lock is taken again.
    proxy.Clear();
    if (answer.mKind != kAliasKindNone) {
      if (!mTrackFormats) return answer;
      // An answer with the default spec is not stored, and the earlier source is returned instead.
      // No level check is needed before storing, as siProxy is the highest; the stored answer
      // keeps that level after the proxy is cleared.
      if (!IsDefaultSpec(answer.mSpec)) {
        MxScopedLock lock(&mDescriptorLock);
        mSourceSupply = siProxy;
        mSource = std::move(answer);
      }
    }
  }
  if (!mTrackFormats) return mSource;
  MxScopedLock lock(&mDescriptorLock);
  // A later wish replaces an earlier one of the same level, but not a proxy's answer. A null wish
  // or one of kind kOpKindNone leaves the destination as it was.
  if (wanted != nullptr && mDestSupply <= siCall && wanted->mKind != kOpKindNone) {
    mDestSupply = siCall;
    mDest = *wanted;
  }
  return mSource;
}

// Mirror of GetVideoPullSource with the roles swapped. Example: a put samples spec A (siSample),
// then the producer offers B, which raises the source to siCall; a further put of A leaves it
// alone, and the consumer is told B.
CAbstractFrameConversionDest CVideoQueue::GetVideoPushDest(const CAbstractFrameConversionSource* offered) {
  CVideoPushSocketPtr proxy;
  {
    MxScopedLock lock(&mDescriptorLock);
    proxy = mPushProxy;
  }
  if (proxy != nullptr) {
    CAbstractFrameConversionDest answer = proxy->GetVideoPushDest(offered);
    proxy.Clear();
    if (answer.mKind != kOpKindNone) {
      if (!mTrackFormats) return answer;
      if (!IsDefaultSpec(answer.mSpec)) {
        MxScopedLock lock(&mDescriptorLock);
        mDestSupply = siProxy;
        mDest = std::move(answer);
      }
    }
  }
  if (!mTrackFormats) return mDest;
  MxScopedLock lock(&mDescriptorLock);
  if (offered != nullptr && mSourceSupply <= siCall && offered->mKind != kAliasKindNone) {
    mSourceSupply = siCall;
    mSource = *offered;
  }
  return mDest;
}

bool CVideoQueue::SetPushProxy(const CVideoPushSocketPtr& proxy) {
  CVideoPushSocketPtr old;
  {
    MxScopedLock lock(&mDescriptorLock);
    if (mPushProxy == proxy) return true;
    old = std::move(mPushProxy);
    mPushProxy = proxy;
  }
  // The old proxy is released outside the lock: its last release may tear
  // down a pump.
  return true;
}

bool CVideoQueue::SetPullProxy(const CVideoPullSocketPtr& proxy) {
  // Declared outside the locked block so that the previous proxy is released after the lock, as in
  // SetPushProxy.
  CVideoPullSocketPtr old;
  {
    MxScopedLock lock(&mDescriptorLock);
    if (mPullProxy == proxy) return true;
    old = std::move(mPullProxy);
    mPullProxy = proxy;
  }
  return true;
}

int64_t CVideoQueue::GetResourceUsage(int32_t kind, void* context) const {
  int64_t total = CCountedObject::GetResourceUsage(kind, context);
  if (kind == kResourceMainMemoryBytes) total += static_cast<int64_t>(sizeof(CVideoQueue));
  return total + CDataQueue::GetResourceUsage(kind, context);
}

// ---- CVideoQueueInputSocket

CVideoQueueInputSocket::CVideoQueueInputSocket(CVideoQueue* queue, int64_t frameLimit, const CRelayLoggerPtr& logger)
    : CVideoPullSocket(logger), CDataQueueInputSocket(CheckedQueue(queue), frameLimit) {}

CVideoQueueInputSocket::~CVideoQueueInputSocket() = default;

CAbstractFrameConversionSource CVideoQueueInputSocket::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  // The cast relies on the constructor, which accepts nothing but a CVideoQueue.
  return static_cast<CVideoQueue*>(GetQueue())->GetVideoPullSource(wanted);
}

bool CVideoQueueInputSocket::SetPushProxy(const CVideoPushSocketPtr&) { return false; }

// Read enters through the CVideoPullSocket view, while the frames live in the queue; this override
// hands the work to the queue socket.
int64_t CVideoQueueInputSocket::DoRead(CDataSocketRequest& request) { return CDataQueueInputSocket::DoRead(request); }

int64_t CVideoQueueInputSocket::DoGetLength() { return CDataQueueInputSocket::DoGetLength(); }

// ---- CVideoQueueOutputSocket

CVideoQueueOutputSocket::CVideoQueueOutputSocket(CVideoQueue* queue, const CRelayLoggerPtr& logger, bool front)
    : CVideoPushSocket(logger), CDataQueueOutputSocket(CheckedQueue(queue), front) {}

CVideoQueueOutputSocket::~CVideoQueueOutputSocket() = default;

CAbstractFrameConversionDest CVideoQueueOutputSocket::GetVideoPushDest(const CAbstractFrameConversionSource* offered) {
  return static_cast<CVideoQueue*>(GetQueue())->GetVideoPushDest(offered);
}

bool CVideoQueueOutputSocket::SetPullProxy(const CVideoPullSocketPtr&) { return false; }

int64_t CVideoQueueOutputSocket::MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  CVideoBufferPtr made;
  const UlqResult code = MakeVideoBuffer(made, request.requested, request.frames, CVideoPushSocket::GetLogger(), 0,
                                         request.sidebandTarget);
  // Assigned before the result is looked at, so after a failure out holds whatever made holds; the
  // caller has to go by the completed request.
  out = made.Get();
  return request.Complete(code, request.requested);
}

int64_t CVideoQueueOutputSocket::DoWrite(CDataSocketRequest& request) {
  return CDataQueueOutputSocket::DoWrite(request);
}

int32_t CVideoQueueOutputSocket::DoFlush(bool complete) { return CDataQueueOutputSocket::DoFlush(complete); }

// ---- CVideoPipe

CVideoPipe::CVideoPipe(const CRelayLoggerPtr& logger, const CAbstractControlAgentPtr& agent, int64_t frameLimit,
                       int32_t capacity, bool keepUsage, bool front,
                       const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CVideoQueue(true, capacity, keepUsage, agent, dependencyStore, name),
      CVideoQueueInputSocket(this, frameLimit, logger),
      CVideoQueueOutputSocket(this, logger, front) {}

// Same pipe with the agent moved behind the arguments that are set more often, which lets the
// declaration give defaults to all but the logger.
CVideoPipe::CVideoPipe(const CRelayLoggerPtr& logger, int64_t frameLimit, int32_t capacity, bool keepUsage,
                       const CAbstractControlAgentPtr& agent, bool front,
                       const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CVideoPipe(logger, agent, frameLimit, capacity, keepUsage, front, dependencyStore, name) {}

CVideoPipe::~CVideoPipe() = default;

void CVideoPipe::CloseSockets() {
  ResetTotal();
  CVideoQueueInputSocket::Close();
}

void CVideoPipe::PrintName(CStringBuilder& text) const {
  if (!GetName().IsEmpty()) {
    text << "Name:" << GetName();
  } else {
    text.AppendFormat(31, "@%p", static_cast<const void*>(this));
  }
}

void CVideoPipe::Print(CStringBuilder& text) const {
  text << "[CVideoPipe ";
  PrintName(text);
  text << "]";
}

int64_t CVideoPipe::GetResourceUsage(int32_t kind, void* context) const {
  int64_t total = CVideoQueue::GetResourceUsage(kind, context);
  // CVideoQueue has already counted its own size, so just the part the pipe adds is counted here.
  if (kind == kResourceMainMemoryBytes) total += static_cast<int64_t>(sizeof(CVideoPipe) - sizeof(CVideoQueue));
  return total;
}

// Called from Put with the descriptor lock held. It compares the present state with the last state
// handled, so negotiation is logged at a later put, not when it happens: two offers between two
// puts give one line, for the second.
void CVideoPipe::LogFormatChangesLocked() {
  const CRelayLoggerPtr& logger = CVideoPushSocket::GetLogger();
  if (mSourceSupply != siNone && !SameSource(mSource, mLoggedSource)) {
    if (logger != nullptr) {
      CStringBuilder line;
      line << "Video pipe ";
      Print(line);
      line << ": changed source format via " << SupplyKindName(mSourceSupply) << " to ";
      mSource.Print(line);
      // Fixed log tag: tests and log readers match it.
      LogText(logger, "CVideoQueue::Put", kLogInfo, line);
    }
    // Updated even without a logger, so the comparison keeps following the current format.
    mLoggedSource = mSource;
  }
  // Independent of the source check, so a single put can log both sides.
  if (mDestSupply != siNone && !SameDest(mDest, mLoggedDest)) {
    if (logger != nullptr) {
      CStringBuilder line;
      line << "Video pipe ";
      Print(line);
      line << ": changed dest format via " << SupplyKindName(mDestSupply) << " to ";
      mDest.Print(line);
      LogText(logger, "CVideoQueue::Put", kLogInfo, line);
    }
    mLoggedDest = mDest;
  }
}
