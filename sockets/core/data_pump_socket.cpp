#include "sockets/core/data_pump_socket.h"

#include <algorithm>

#include "base/objects/exact_class.h"
#include "base/time/time_base.h"
#include "sockets/core/transfer_guard.h"

namespace {

CDataPumpSocket& CheckedPump(CDataPumpSocket* pump) {
  if (pump == nullptr) ThrowIfFailed(kResultPointer);
  return *pump;
}

// A count answered by a source, target or hook, held to 0..asked (asked is
// never negative). One unsigned comparison passes the usual answer.
int64_t Bounded(int64_t answered, int64_t asked) {
  if (static_cast<uint64_t>(answered) <= static_cast<uint64_t>(asked)) return answered;
  return answered < 0 ? 0 : asked;
}

// The frame table of a buffer without the out-of-line default look-up when
// the traits name one.
CFrameOps& OpsOf(const CDataTraits& traits) {
  return traits.ops != nullptr ? *traits.ops : traits.GetOps();
}

}  // namespace

// ---- CDataPumpSocket

CDataPumpSocket::CDataPumpSocket(const CDataPullSocketPtr& source,
                                 const CDataPushSocketPtr& target, int64_t maxChunk,
                                 Progress* progress, bool clearAfterWrite, const char* name)
    : CDataSocket(ThrowIfNull(source)->GetTraits()),
      mSource(source),
      mTarget(target),
      mBuffer(source->GetTraits()),
      mMaxChunk(maxChunk < 1 ? 1 : maxChunk),
      mProgress(progress),
      mName(name),
      mClearAfterWrite(clearAfterWrite) {
  if (target != nullptr && !(target->GetTraits() == source->GetTraits())) {
    ThrowIfFailed(kSocketParameterError);
  }
}

CDataPumpSocket::~CDataPumpSocket() = default;

void CDataPumpSocket::Print(CStringBuilder& text) const {
  text << "[Pump ";
  PrintFields(text);
  text << "]";
}

int64_t CDataPumpSocket::Pump(CDataSocketRequest& request, int64_t targetPosition) {
  return DoPump(request, targetPosition, nullptr);
}

void CDataPumpSocket::MakeIterationHelper(CCountedObjectPtr& out, CDataSocketRequest&) {
  out = nullptr;
}

int32_t CDataPumpSocket::ProcessIteration(CCountedObject*, const CFramePointer&, int64_t) {
  return kResultSuccess;
}

// The sockets of a call, looked at once. The pump's own source and target
// never change; a plain forward socket in front of either is passed by: its
// target, which it may change at any time, is read again for every chunk.
struct CDataPumpSocket::CallEnds {
  CDataPullSocket* source;
  // Where the socket a read goes to is held: the target of a plain forward
  // source, else the pump's own source (never null).
  const CDataPullSocketPtr* readEnd;
  CDataPushSocket* target;  // may be null
  // As readEnd, for a non-null target.
  const CDataPushSocketPtr* writeEnd;
  CFrameOps* ops;  // the buffer's table
  bool converts;   // ProcessIteration is called for every chunk read
  // Where the clears after a write answer the position after the cleared
  // frames, which the pump does not use: made once, not for every chunk.
  CFramePointer cleared;

  // The socket a fresh read of the source goes to: a plain forward socket
  // without a target fails the read itself.
  CDataPullSocket* ReadEnd() const {
    CDataPullSocket* end = readEnd->Get();
    return end != nullptr ? end : source;
  }
  // The socket a fresh write to the (non-null) target goes to.
  CDataPushSocket* WriteEnd() const {
    CDataPushSocket* end = writeEnd->Get();
    return end != nullptr ? end : target;
  }
};

// Called once per chunk from the pump loop only, and always inlined there:
// as a call of its own it cost the plain chain about a tenth of its speed at
// one frame per chunk.
template <bool kHooked, bool kFresh>
[[gnu::always_inline]] inline CDataPumpSocket::WriteOutcome CDataPumpSocket::WriteBuffered(
    CDataSocketRequest& request, const CDataSocketRequest& read, CDataSocketRequest& write,
    CSidebandList& rest, CallEnds& ends, CDataSocket* hookOfCall, bool counted,
    int64_t& total, bool& writeFailed) {
  // Constant, so the hook steps fold away even where the lambdas' captures
  // make the compiler assume a call could change it.
  CDataSocket* const hook = kHooked ? hookOfCall : nullptr;
  const int64_t offered = kFresh ? mFillCount : mFillCount - mReadIndex;
  // A chunk written whole carries the pump's list itself; only the rest of a
  // partly written chunk needs a copy of its range.
  CSidebandList* sideband = &mSideband;
  // A fresh chunk starts at the buffer's start: the buffer itself is passed.
  CFramePointer restFrames;
  const CFramePointer& frames = kFresh ? mBuffer : restFrames;
  if constexpr (!kFresh) {
    restFrames = mBuffer;
    if (mReadIndex != 0) {
      const int64_t t = mTargetPosition == kSeqPosition ? 0 : mTargetPosition;
      rest = mSideband.CopyRange(t, SaturatedClockAdd(t, offered));
      sideband = &rest;
      restFrames.Advance(mReadIndex);
    }
  }
  write.Renew(frames, offered, mTargetPosition, sideband, request.deadline, request.agent,
              CDataSocketRequest::kSubRequest);
  if (request.attachmentKind == CDataSocketRequest::kAttachPumpSource) {
    write.attachmentKind = CDataSocketRequest::kAttachPumpSource;
    write.attachment = mSource.Get();
  }

  // The write record is fresh (no result yet): a plain forward socket would
  // only hand it to its target.
  const int64_t written =
      Bounded(RunGuarded(hook, write, [&] {
                return ends.target != nullptr ? ends.WriteEnd()->Write(write)
                                              : write.Complete(kResultSuccess, offered);
              }),
              offered);
  if (written > 0 && mClearAfterWrite) {
    RunGuarded(hook, write, [&] { ends.ops->Clear(ends.cleared, frames, written); });
  }
  if (kFresh) {
    mReadIndex = written;
  } else {
    mReadIndex += written;
  }
  if (mTargetPosition != kSeqPosition) mTargetPosition += written;
  if (counted) total += written;
  if (mReadIndex >= mFillCount) {
    mSideband.Clear();
  } else if (mTargetPosition != kSeqPosition) {
    mSideband.DropBefore(mTargetPosition);
  } else {
    // A sequential target counts from the next unwritten frame.
    mSideband.DropBefore(written);
    mSideband.TransformPositions(-written, 1.0);
  }
  if (mProgress != nullptr || hook != nullptr) {
    RunGuarded(hook, write, [&] {
      if (mProgress != nullptr) mProgress->FramesWritten(written);
      if (hook != nullptr) hook->EndTransfer(write, write.transferred);
    });
  }

  // A target that took part of the chunk keeps the rest for the next call:
  // that is the pump's state error, not the write's short transfer.
  const bool shortWrite = mReadIndex < mFillCount;
  if constexpr (kFresh) {
    // The usual chunk: read and written whole, both records succeeded and
    // hold nothing to release, the call's result is no failure. Folding the
    // write and then the read back would only turn a result not set yet
    // into 0 and zero the count; the read's time-out and partial rules have
    // nothing to look at.
    if (!shortWrite && (write.result | read.result) == kResultSuccess &&
        write.pendingDependency == nullptr && read.pendingDependency == nullptr &&
        write.ownSideband.IsEmpty() && read.ownSideband.IsEmpty() && request.result >= 0) {
      if (request.result == kResultNotSet) request.result = kResultSuccess;
      request.transferred = 0;
      mReadIndex = mFillCount = 0;
      return WriteOutcome::kChunkDone;
    }
  }
  if (shortWrite && write.result == kSocketIOError) write.result = kResultSuccess;
  const bool failed = request.MergeSubRequest(write, 0) < 0;
  write.ReleaseHeld();
  // A fresh chunk's write never used rest (it is emptied after each use).
  if (!kFresh) rest.Clear();
  if (failed) {
    writeFailed = true;
    return WriteOutcome::kStop;
  }
  if (shortWrite) {
    request.SetResult(kSocketStateError, -1);
    return WriteOutcome::kStop;
  }
  mReadIndex = mFillCount = 0;
  return WriteOutcome::kGoOn;
}

int64_t CDataPumpSocket::DoPump(CDataSocketRequest& request, int64_t targetPosition,
                                CDataSocket* hook) {
  // How many frames to move: the request's count, all the source has when
  // negative, never past the end of a source of known length.
  const int64_t length = mSource->GetLength();
  int64_t count = request.requested < 0 ? length : request.requested;
  if (count == 0) return request.Complete(kResultSuccess, -1);
  if (count > 0 && length > 0 && request.position >= 0 && count > length - request.position) {
    count = length - request.position;
    if (count <= 0) return request.Complete(kResultSuccess, -1);
  }
  const int64_t current = length >= 0 ? 0 : kSeqPosition;
  if (request.position == kCurPosition) request.position = current;
  if (targetPosition == kCurPosition) targetPosition = current;

  const int64_t chunk = count > 0 && count < mMaxChunk ? count : mMaxChunk;
  if (mBuffer.count < chunk) {
    const UlqResult code = mBuffer.Resize(chunk, true, nullptr, true);
    if (code < 0) return request.Complete(code, 0);
  }

  CCountedObjectPtr context;
  MakeIterationHelper(context, request);
  // A pump of exactly this class converts nothing (the base ProcessIteration
  // answers 0 and cannot throw): the per-chunk call is left out. Derived
  // pumps are called as always (a false "no" of IsExactly only costs the
  // call).
  const bool converts = !IsExactly<CDataPumpSocket>(*this);
  // The loop is built twice: without a hook socket none of its steps are
  // left in the code that runs per chunk.
  if (hook == nullptr) {
    return PumpChunks<false>(request, count, chunk, targetPosition, context, converts, nullptr);
  }
  return PumpChunks<true>(request, count, chunk, targetPosition, context, converts, hook);
}

template <bool kHooked>
int64_t CDataPumpSocket::PumpChunks(CDataSocketRequest& request, int64_t count, int64_t chunk,
                                    int64_t targetPosition, CCountedObject* context,
                                    bool converts, CDataSocket* hookOfCall) {
  // Constant: see WriteBuffered.
  CDataSocket* const hook = kHooked ? hookOfCall : nullptr;
  CallEnds ends;
  ends.source = mSource.Get();
  CDataForwardPullSocket* forwardSource = CDataForwardPullSocket::AsPassThrough(ends.source);
  ends.readEnd = forwardSource != nullptr ? &forwardSource->GetPassThroughTarget() : &mSource;
  ends.target = mTarget.Get();
  CDataForwardPushSocket* forwardTarget = CDataForwardPushSocket::AsPassThrough(ends.target);
  ends.writeEnd = forwardTarget != nullptr ? &forwardTarget->GetPassThroughTarget() : &mTarget;
  ends.ops = &OpsOf(mBuffer.traits);
  ends.converts = converts && ends.target != nullptr;
  int64_t total = 0;
  bool first = true;  // until the first refill: a chunk left over from an earlier call
  bool writeFailed = false;
  int64_t asked = chunk;
  // One read and one write record serve the whole call: each chunk renews
  // them instead of building and dropping two records, and releases what the
  // end of a record would (ReleaseHeld) where that end was.
  {  // the records end with the loop, before the flush
    CDataSocketRequest read(request, mBuffer, chunk, kCurPosition, &mSideband);
    CDataSocketRequest write(CFramePointer(), 0, kSeqPosition, &mSideband, request.deadline,
                             request.agent, CDataSocketRequest::kSubRequest);
    CSidebandList rest;  // the sideband of a chunk's unwritten rest
    // Only frames left over from an earlier call are written without a read
    // first; every later turn begins with an empty buffer (each way round
    // the loop ends with the buffer written out or nothing read).
    bool refill = mReadIndex >= mFillCount;
    for (;; refill = true) {
      if (refill) {
        if (mProgress != nullptr) mProgress->PumpIteration();
        asked = chunk;
        if (count > 0) {
          asked = std::min(chunk, count - total);
          if (asked <= 0) break;
        }
        mSideband.Clear();
        if constexpr (kHooked) {
          CDataSocketRequest begin(request, mBuffer, asked, kCurPosition, &mSideband);
          hook->BeginTransfer(begin);
          if (begin.result < 0) {
            request.MergeSubRequest(begin, 0);
            break;
          }
        }
      }

      read.RenewSubRequest(request, mBuffer, asked, &mSideband);
      if (refill) {
        mReadIndex = mFillCount = 0;
        if (first) {
          mTargetPosition = targetPosition;
          first = false;
        }
        // The read record is fresh (no result yet): a plain forward socket
        // would only hand it to its target.
        int64_t got = Bounded(RunGuarded(hook, read, [&] {
                                const int64_t n = ends.ReadEnd()->Read(read);
                                if (hook != nullptr) hook->InputTransferred(read);
                                return n;
                              }),
                              asked);
        if (ends.converts && got > 0) {
          const int32_t code =
              RunGuarded(hook, read, [&] { return ProcessIteration(context, mBuffer, got); });
          if (code < 0) {
            request.SetResult(code, -1);
            break;
          }
        }
        // The chunk's sideband moves from source to target positions.
        const int64_t s = request.position == kSeqPosition ? 0 : request.position;
        const int64_t t = mTargetPosition == kSeqPosition ? 0 : mTargetPosition;
        if (s != t) mSideband.TransformPositions(SaturatedClockDifference(t, s), 1.0);
        if (request.position != kSeqPosition) request.position += got;
        if constexpr (kHooked) {
          CDataSocketRequest process(read, mBuffer, got, mTargetPosition,
                                     CDataSocketRequest::ParentSidebandTarget());
          process.flags |= CDataSocketRequest::kSubRequest;
          const int64_t processed = Bounded(
              RunGuarded(hook, process, [&] { return hook->ProcessTransfer(process); }), got);
          if (process.result < 0) {
            // A hook that processed part of the chunk passes only that part on.
            if (process.result != kSocketIOError || processed >= got) {
              request.MergeSubRequest(process, 0);
              break;
            }
            got = processed;
          }
        }
        mFillCount = got;
        if (got > 0) {
          const WriteOutcome end = WriteBuffered<kHooked, true>(request, read, write, rest, ends,
                                                                hook, !first, total, writeFailed);
          if (end == WriteOutcome::kStop) break;
          if (end == WriteOutcome::kChunkDone) continue;
        }
      } else if (WriteBuffered<kHooked, false>(request, read, write, rest, ends, hook, !first,
                                               total, writeFailed) == WriteOutcome::kStop) {
        break;
      }

      // How the read ended. A time-out or a partial read goes on reading until
      // the request's deadline has passed.
      if (read.result == kSocketTimedOut || read.result == kSocketPartial) {
        if (!request.deadline.HasExpired()) {
          read.ReleaseHeld();
          continue;
        }
      }
      if (request.MergeSubRequest(read, 0) < 0) break;
      read.ReleaseHeld();
    }
  }

  if (!writeFailed && mTarget != nullptr) mTarget->Flush(false);
  request.SetResult(kResultSuccess, total);
  return request.Finish();
}

// ---- CDataForwardPumpSocket

CDataForwardPumpSocket::CDataForwardPumpSocket(const CDataPumpSocketPtr& target)
    : CDataPumpSocket(CheckedPump(target).GetSource(), CheckedPump(target).GetPumpTarget(),
                      CheckedPump(target).GetMaxChunk(), CheckedPump(target).GetProgress(),
                      CheckedPump(target).GetClearAfterWrite(), nullptr),
      mTargetPump(target) {}

void CDataForwardPumpSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTargetPump);
  CDataPumpSocket::PrintFields(text);
}

void CDataForwardPumpSocket::Print(CStringBuilder& text) const {
  text << "[ForwardPump ";
  PrintFields(text);
  text << "]";
}

int64_t CDataForwardPumpSocket::Pump(CDataSocketRequest& request, int64_t targetPosition) {
  if (mTargetPump == nullptr) return request.Complete(kSocketStateError, 0);
  return mTargetPump->DoPump(request, targetPosition, this);
}
