#include "streaming/receive/atom_to_tagged_push_socket.h"

#include <climits>

#include "base/objects/exact_class.h"
#include "base/objects/result.h"
#include "media/bitstream_tag_pts.h"
#include "media/heavy_payload_tag.h"
#include "streaming/messages/stream_tag.h"

namespace {

inline constexpr uint32_t kAtomToTaggedRawCode = MakeAtomCode("aDat");
inline constexpr uint32_t kAtomToTaggedSubFlags = CDataSocketRequest::kSubRequest;

// The element classes of the object target whose atoms are being read on
// this thread (the registry's filters are plain functions).
thread_local CCountedClassFilter tAtomToTaggedElementClass = nullptr;

// Peer atoms may build bitstream tags, and objects of the target's element
// class; no other registered class is ever made from them.
bool AtomToTaggedClassFilter(const CCountedSerialization& entry) {
  if (IsCountedSerializationOfKind<CBitstreamTag>(entry)) return true;
  return tAtomToTaggedElementClass != nullptr && tAtomToTaggedElementClass(entry);
}

class CAtomToTaggedFilterScope {
 public:
  explicit CAtomToTaggedFilterScope(CCountedClassFilter elementClass)
      : mSaved(tAtomToTaggedElementClass) {
    tAtomToTaggedElementClass = elementClass;
  }
  ~CAtomToTaggedFilterScope() { tAtomToTaggedElementClass = mSaved; }
  CAtomToTaggedFilterScope(const CAtomToTaggedFilterScope&) = delete;
  CAtomToTaggedFilterScope& operator=(const CAtomToTaggedFilterScope&) = delete;

 private:
  CCountedClassFilter mSaved;
};

}  // namespace

// ---- TAtomToTaggedPushSocket

template <class Traits, class Serializer>
TAtomToTaggedPushSocket<Traits, Serializer>::TAtomToTaggedPushSocket(
    const CDataPushSocketPtr& target, int64_t startPosition, const CRelayLoggerPtr& logger,
    bool passSideband, const ZPEndpointTimeBasePtr& timeBase, CCountedClassFilter elementClass)
    : CDataPushSocket(CCountedPtrFrameOps<Atom>::GetTraits()),
      mTarget(ThrowIfNull(target)),
      mLogger(logger),
      mOutputPosition(startPosition),
      mPassSideband(passSideband),
      mTimeBase(timeBase),
      mElementClass(elementClass) {
  if (startPosition == kSeqPosition) ThrowIfFailed(kSocketParameterError);
  const CDataTraits& targetTraits = *mTarget;
  if (!targetTraits.IsRaw()) {
    CFrameArray::Allocate(mScratch, CFramePointer(targetTraits, nullptr), 1, true);
  }
}

template <class Traits, class Serializer>
TAtomToTaggedPushSocket<Traits, Serializer>::~TAtomToTaggedPushSocket() {
  mScratch.Free();
  mPendingTags.Clear();
  mTimeBase.Clear();
  mLogger.Clear();
  mTarget.Clear();
}

template <class Traits, class Serializer>
int32_t TAtomToTaggedPushSocket<Traits, Serializer>::DoFlush(bool complete) {
  mTarget->Flush(complete);
  return kResultSuccess;
}

template <class Traits, class Serializer>
void TAtomToTaggedPushSocket<Traits, Serializer>::LogError(const char* text, const Atom* atom,
                                                          const char* tail) {
  if (mLogger == nullptr) return;
  CLogLine line(mLogger, kLogError, "");
  line << text;
  if (atom != nullptr) atom->GetRef().Print(line.Text());
  if (tail != nullptr) line << tail;
}

template <class Traits, class Serializer>
int64_t TAtomToTaggedPushSocket<Traits, Serializer>::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mAtomsConsumed) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  const int64_t base = request.position == kSeqPosition ? mAtomsConsumed : 0;
  const bool atoms = request.frames.traits.raw == 0 &&
                     request.frames.traits.ops == &CCountedPtrFrameOps<Atom>::GetSingleton() &&
                     request.frames.data != nullptr;
  int64_t processed = 0;
  while (atoms && processed < request.requested) {
    CCountedObjectPtr object;
    request.frames.traits.GetOps().GetObject(object,
                                             CFramePointer(request.frames.traits,
                                                           request.frames.GetElement(processed)));
    const CCountedPtr<Atom> atom(DynamicCastExpecting<Atom>(object.Get()));
    if (atom == nullptr) {
      LogError("Null atom written, triggering EOF.", nullptr, nullptr);
      break;
    }
    const uint32_t code = atom->IsEmpty() ? 0 : atom->GetCode();
    const int64_t atomIndex = mAtomsConsumed - base;
    const Step step = code == kAtomToTaggedRawCode ? WriteRawAtom(request, *atom, atomIndex)
                                                   : TakeObjectAtom(request, *atom, code, atomIndex);
    if (step == Step::kStop) break;
    mMalformedRun = step == Step::kMalformed;
    ++mAtomsConsumed;
    ++processed;
  }
  request.SetResult(kResultSuccess, processed);
  return request.Finish();
}

template <class Traits, class Serializer>
typename TAtomToTaggedPushSocket<Traits, Serializer>::Step
TAtomToTaggedPushSocket<Traits, Serializer>::WriteRawAtom(CDataSocketRequest& request,
                                                          const Atom& atom, int64_t atomIndex) {
  const CDataTraits& targetTraits = *mTarget;
  if (!targetTraits.IsRaw()) {
    LogError("Attempted to write raw-data atoms to an object stream, triggering EOF.", nullptr,
             nullptr);
    return Step::kStop;
  }
  int64_t bytes = atom.GetPayloadSize();
  // A view's storage size is not known; an owned atom never claims more
  // payload than it holds.
  if (!atom.IsView()) {
    const int64_t held = static_cast<int64_t>(atom.GetCapacity()) - Atom::kHeaderSize;
    if (bytes > held) bytes = held > 0 ? held : 0;
  }
  const int64_t n = targetTraits.unitSize > 0 ? bytes / targetTraits.unitSize : 0;
  if (mPassSideband) {
    CSidebandList carried = request.GetSideband().CopyRange(atomIndex, atomIndex + 1);
    carried.TransformPositions(mOutputPosition, 0.0);
    mPendingTags.MoveAll(carried);
    TrimPendingTags();
  }
  const CFramePointer frames(targetTraits, atom.GetPayload());
  return WriteToTarget(request, frames, n) ? Step::kNext : Step::kStop;
}

template <class Traits, class Serializer>
typename TAtomToTaggedPushSocket<Traits, Serializer>::Step
TAtomToTaggedPushSocket<Traits, Serializer>::TakeObjectAtom(CDataSocketRequest& request,
                                                            const Atom& atom, uint32_t code,
                                                            int64_t atomIndex) {
  CCountedObjectPtr heavy;
  for (const CSidebandListItem& entry : request.GetSideband()) {
    if (entry.position < atomIndex) continue;
    if (entry.position >= atomIndex + 1) break;
    if (dynamic_cast<CHeavyPayloadTag*>(entry.tag.Get()) != nullptr) {
      heavy = CCountedObjectPtr(entry.tag.Get());
      break;
    }
  }
  CCountedObjectPtr object;
  try {
    const CAtomToTaggedFilterScope scope(mElementClass);
    object = DeserializeCountedObject(atom.GetRef(), false, heavy != nullptr ? &heavy : nullptr,
                                      &AtomToTaggedClassFilter);
  } catch (int thrown) {
    // A class this socket knows refused the atom's contents: one bad atom
    // of a peer must not end the stream, nor flood the log when a peer
    // keeps sending them.
    if (thrown == kStopCode) throw;
    if (!mMalformedRun && mLogger != nullptr) {
      CLogLine line(mLogger, kLogError, "");
      line << "Ignoring malformed atom: ";
      atom.GetRef().Print(line.Text());
      line.Text().AppendFormat(16, ", error 0x%08X", static_cast<uint32_t>(thrown));
      line << " (" << ResultName(thrown) << "); malformed atoms right after it are skipped silently.";
    }
    return Step::kMalformed;
  }
  if (object == nullptr) {
    ReportUnknown(atom, code);
    return Step::kNext;
  }
  // A peer's tags arrive wrapped: the wrapper's class is the usual answer.
  if (const CCountedPtr<CBitstreamTag> tag(DynamicCastExpecting<CBitstreamTag, ZPTag>(object.Get()));
      tag != nullptr) {
    if (auto* computed = DynamicCastExpecting<CTSPlayerComputedPTS, ZPTag>(tag.Get())) {
      if (computed->GetTimeBase() == nullptr && mTimeBase != nullptr) {
        computed->SetTimeBase(CBitstreamTimeBasePtr(mTimeBase.Get()));
      }
      computed->RecordEvent(kTagEventDeserialized, 0, false, nullptr);
    }
    HoldTag(tag);
    return Step::kNext;
  }
  const CDataTraits& targetTraits = *mTarget;
  if (targetTraits.IsRaw()) {
    LogError("Attempted to write object atoms to a raw-rata stream, triggering EOF.", nullptr,
             nullptr);
    return Step::kStop;
  }
  if (!targetTraits.GetOps().SetObject(mScratch, object)) {
    LogError("Object atom stream contains atom ", &atom,
             " which is uncastable to the caller's requested object type, triggering EOF.");
    return Step::kStop;
  }
  const bool written = WriteToTarget(request, mScratch, 1);
  CFramePointer after;
  targetTraits.GetOps().Clear(after, mScratch, 1);
  return written ? Step::kNext : Step::kStop;
}

template <class Traits, class Serializer>
bool TAtomToTaggedPushSocket<Traits, Serializer>::WriteToTarget(CDataSocketRequest& request,
                                                                const CFramePointer& frames,
                                                                int64_t count) {
  const uint32_t flags = (request.flags & ~CDataSocketRequest::kRaiseBits) | kAtomToTaggedSubFlags;
  CDataSocketRequest sub(frames, count, mOutputPosition, &mPendingTags, request.deadline,
                         request.agent, flags);
  mTarget->Write(sub);
  mOutputPosition += sub.transferred;
  mPendingTags.Clear();
  mTrimLogged = false;
  return request.MergeSubRequest(sub, request.transferred) >= 0;
}

template <class Traits, class Serializer>
void TAtomToTaggedPushSocket<Traits, Serializer>::HoldTag(const CCountedPtr<CBitstreamTag>& tag) {
  mPendingTags.Insert(tag, mOutputPosition, 0);
  TrimPendingTags();
}

template <class Traits, class Serializer>
void TAtomToTaggedPushSocket<Traits, Serializer>::TrimPendingTags() {
  while (mPendingTags.GetCount() > kMaxPendingTags) {
    // The list is sorted, so the head is the oldest of the lowest position:
    // move it below every other entry and drop what lies below them.
    CSidebandEntry oldest = mPendingTags.GetAt(0);
    oldest.position = INT64_MIN;
    mPendingTags.SetAt(0, oldest);
    mPendingTags.DropBefore(INT64_MIN + 1);
    if (!mTrimLogged && mLogger != nullptr) {
      CLogLine(mLogger, kLogError, "") << "More than " << kMaxPendingTags
                                       << " tags waiting for data, dropping the oldest.";
    }
    mTrimLogged = true;
  }
}

template <class Traits, class Serializer>
void TAtomToTaggedPushSocket<Traits, Serializer>::ReportUnknown(const Atom& atom, uint32_t code) {
  if (code != 0) {
    for (int32_t i = 0; i < mUnknownCodeCount; ++i) {
      if (mUnknownCodes[i] == code) return;
    }
    if (mUnknownCodeCount < kMaxUnknownCodes) mUnknownCodes[mUnknownCodeCount++] = code;
  }
  LogError("Ignoring unknown atom: ", &atom, nullptr);
}

template class TAtomToTaggedPushSocket<CSerAtomTraits, TGlobalSerializer>;

// ---- ZPConsumerDeencapSocket

ZPConsumerDeencapSocket::ZPConsumerDeencapSocket(const CDataPushSocketPtr& target,
                                                 const CRelayLoggerPtr& logger)
    : CDataPushSocket(*ThrowIfNull(target)), mTarget(target), mLogger(logger) {}

ZPConsumerDeencapSocket::~ZPConsumerDeencapSocket() {
  mLogger.Clear();
  mTarget.Clear();
}

int32_t ZPConsumerDeencapSocket::DoFlush(bool complete) {
  mTarget->Flush(complete);
  return kResultSuccess;
}

int64_t ZPConsumerDeencapSocket::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mInputTotal) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  const int64_t base = request.position != kSeqPosition ? mInputTotal : 0;
  const int64_t shift = mOutputPosition - base;
  CSidebandList out;
  for (const CSidebandListItem& entry : request.GetSideband()) {
    const int64_t position = entry.position + shift;
    if (auto* wrapper = DynamicCastExpecting<ZPTag>(entry.tag.Get())) {
      wrapper->RecordEvent(kTagEventDeencapsulated, 0, false, nullptr);
      if (wrapper->GetOrigTag() != nullptr) {
        out.Insert(CCountedPtr<CBitstreamTag>(wrapper->GetOrigTag().Get()), position, entry.band);
      } else if (mLogger != nullptr) {
        // Fixed log tag: tests and log readers match it.
        CLogLine line(mLogger, kLogError, "ZPConsumerDeencapSocket::DoWrite");
        line << "Null encapsulated tag:";
        ZPTagSerialization::Describe(line.Text(), *wrapper);
      }
    } else if (dynamic_cast<CAddedDelayTag*>(entry.tag.Get()) == nullptr) {
      out.Insert(entry.tag, position, entry.band);
    }
  }
  const uint32_t flags = (request.flags & ~CDataSocketRequest::kRaiseBits) | CDataSocketRequest::kSubRequest;
  CDataSocketRequest sub(request.frames, request.requested, mOutputPosition, &out, request.deadline,
                         request.agent, flags);
  mTarget->Write(sub);
  mOutputPosition += sub.transferred;
  mInputTotal += sub.transferred;
  request.MergeSubRequest(sub, -1);
  return request.Finish();
}
