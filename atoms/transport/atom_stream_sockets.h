#pragma once
// The stream form: atoms back to back over any byte socket (a TCP connection,
// a usbmuxd tunnel, a file), each as its header and payload, padded with
// zeros to whole units of the byte socket. A counted atom's UUID travels
// apart, as an 'aUID' atom written just before it; once a UUID is in use
// every atom is preceded by one.
//
//   TAtomToSerializedPushSocket   counted atoms in, bytes out to a target
//   TSerializedToAtomPullSocket   bytes in from a source, counted atoms out
//
// Both keep their progress across calls: a time-out or a short transfer of
// the byte socket ends the call with that socket's code, and the next call
// goes on exactly where the last one stopped. Neither reads or writes a byte
// outside an atom's storage: the last partial unit of an atom goes through a
// zeroed scratch unit. The reader makes an atom's storage whole up to 1 MiB
// and grows it beyond as its bytes arrive, so a header can claim at most its
// size limit but costs at most 1 MiB before the bytes really arrive.
//
// Templates over the atom traits (layout, extension, storage); the streaming
// protocol's instances are CAtomToSerializedPushSocket and
// CSerializedToAtomPullSocket.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "atoms/core/serialization_results.h"
#include "atoms/transport/counted_atom.h"
#include "base/objects/safe_new.h"
#include "sockets/core/data_socket.h"

// The size limit of atoms read from a network stream, header included.
inline constexpr int32_t kNetworkAtomSizeLimit = 41943040;  // 40 MiB

namespace atom_stream {

// Unit sizes a byte socket may have: 1, 2, 4 or 8 bytes of raw elements.
inline bool IsByteSocketTraits(const CDataTraits& traits) {
  return traits.IsRaw() && (traits.unitSize == 1 || traits.unitSize == 2 || traits.unitSize == 4 ||
                            traits.unitSize == 8);
}

// Frames of counted atoms of the element kind ops, with storage.
inline bool AreAtomFrames(const CFramePointer& frames, const CFrameOps* ops) {
  return frames.traits.raw == 0 && frames.traits.ops == ops && frames.data != nullptr;
}

// Completes a request the socket refuses: 0x8C000004, transferred -1.
inline int64_t Refuse(CDataSocketRequest& request) {
  request.transferred = -1;
  request.SetResult(kSocketParameterError, -1);
  return request.Finish();
}

// Positions of the byte socket advance by the units moved unless they are a
// marker.
inline void Advance(int64_t& position, int64_t units) {
  if (position != kSeqPosition && position != kCurPosition) position += units;
}

// One transfer of count units at data to or from the byte socket, built from
// the caller's request and folded back into it. Answers the units moved; the
// caller's request holds the merged result. A transfer that moved less than
// it asked without a failure counts as short.
template <class Transfer>
int64_t MoveUnits(CDataSocketRequest& request, const CDataTraits& byteTraits, uint8_t* data,
                  int64_t count, int64_t& position, bool write, Transfer&& transfer) {
  CDataSocketRequest sub(request, CFramePointer(byteTraits, data), count, position, nullptr);
  if (write) sub.flags |= CDataSocketRequest::kSubRequest;
  const int64_t moved = std::clamp<int64_t>(transfer(sub), 0, count);
  Advance(position, moved);
  if (request.MergeSubRequest(sub, 0) == kResultSuccess && moved < count) {
    request.SetResult(write ? kSocketIOError : kSocketEndOfStream, 0);
  }
  return moved;
}

}  // namespace atom_stream

template <class Traits, class Serializer = TGlobalSerializer>
class TAtomToSerializedPushSocket : public CDataPushSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;
  using Layout = typename Traits::Layout;

  static CDataTraits GetAtomTraits() { return CCountedPtrFrameOps<Atom>::GetTraits(); }

  // Writes to target, a byte push socket of 1, 2, 4 or 8-byte raw units, from
  // targetPosition on; the first atoms go out under uuid. Throws
  // kSocketParameterError for a missing or unfit target.
  TAtomToSerializedPushSocket(const CDataPushSocketPtr& target, int64_t targetPosition,
                              const CAtomUUID& uuid)
      : CDataPushSocket(GetAtomTraits()), mTarget(target), mTargetPosition(targetPosition), mUUID(uuid) {
    if (target == nullptr || !atom_stream::IsByteSocketTraits(target->GetTraits())) {
      ThrowIfFailed(kSocketParameterError);
    }
  }

  // The byte socket's position of the next unit to write (where the atoms
  // written so far end, for a stream written from an explicit position).
  int64_t GetTargetPosition() const { return mTargetPosition; }

  void Print(CStringBuilder& text) const override {
    text << "[AtomToSerialized ";
    PrintTarget(text, mTarget.Get());
    PrintFields(text);
    text << "]";
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (mTarget == nullptr || (request.position != kSeqPosition && request.position != 0) ||
        (request.requested >= 1 && !atom_stream::AreAtomFrames(request.frames, GetAtomTraits().ops))) {
      return atom_stream::Refuse(request);
    }
    mFlushDeadline = request.deadline;
    Atom* const* slots = reinterpret_cast<Atom* const*>(request.frames.data);
    int64_t taken = 0;
    for (;;) {
      if (mCurrent != nullptr) {
        if (!WriteAtom(request, *mCurrent)) return request.Complete(kResultSuccess, taken);
        mCurrent = nullptr;
      }
      if (request.result < 0 || taken >= request.requested) break;
      Atom* atom = slots[taken++];
      if (atom == nullptr) continue;
      // The bytes go out straight from the storage: it must hold them all.
      if (atom->IsEmpty() || static_cast<uint64_t>(atom->GetCapacity()) < atom->GetTotalSize()) {
        return request.Complete(kSocketParameterError, taken - 1);
      }
      if (!atom->GetUUID().IsZero()) mUUID = atom->GetUUID();
      if (!mUUID.IsZero()) {
        // A run of atoms under one UUID shares one marker: it is only read
        // while it goes out, so the same atom can be sent again and again.
        if (mMarker == nullptr || mMarkerUUID != mUUID) {
          Atom* marker = nullptr;
          const UlqResult made = SafeNewRaw(&marker, mUUID);
          if (made != kResultSuccess) return request.Complete(made, taken - 1);
          mMarker = marker;
          mMarkerUUID = mUUID;
        }
        mMarkerDue = true;
      }
      // The caller's frames keep the atom alive for this call, so a
      // reference of our own (two atomic steps per atom) is taken only when
      // part of it is left for a later call.
      if (!WriteAtom(request, *atom)) {
        mCurrent = atom;
        return request.Complete(kResultSuccess, taken);
      }
    }
    return request.Complete(kResultSuccess, taken);
  }

  // Completes the atom in progress (behind its 'aUID' when that is still
  // due), then flushes the target. A failure to complete them is reported. The
  // rest goes out under the deadline of the write that left it (the target
  // may narrow it to its own default), so a flush to a peer that stopped
  // reading ends when that write's time is up, with its time-out.
  int32_t DoFlush(bool complete) override {
    UlqResult result = kResultSuccess;
    if (mCurrent != nullptr) {
      CDataSocketRequest request(CFramePointer(GetAtomTraits(), nullptr), 0, kSeqPosition, nullptr,
                                 mFlushDeadline, nullptr, CDataSocketRequest::kSubRequest);
      Write(request);
      if (request.result < 0) {
        result = request.result;
      } else if (mCurrent != nullptr) {
        result = kSocketIOError;
      }
    }
    const int32_t flushed = mTarget != nullptr ? mTarget->Flush(complete) : kSocketStateError;
    return result != kResultSuccess ? result : flushed;
  }

 private:
  // Writes what is missing of atom, behind the marker when one is due.
  // False when the caller's request failed on the way (the progress stays).
  bool WriteAtom(CDataSocketRequest& request, const Atom& atom) {
    if (mMarkerDue) {
      if (!WriteUnits(request, *mMarker)) return false;
      mMarkerDue = false;
      mUnitsWritten = 0;
    }
    if (!WriteUnits(request, atom)) return false;
    mUnitsWritten = 0;
    return true;
  }

  // Writes the missing units of atom; false when the caller's request
  // failed on the way.
  bool WriteUnits(CDataSocketRequest& request, const Atom& atom) {
    const CDataTraits& byteTraits = mTarget->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    const int64_t total = static_cast<int64_t>(atom.GetTotalSize());
    const int64_t fullUnits = total / unit;
    const int64_t units = (total + unit - 1) / unit;
    auto write = [&](CDataSocketRequest& sub) { return mTarget->Write(sub); };
    while (mUnitsWritten < units) {
      if (mUnitsWritten < fullUnits) {
        mUnitsWritten += atom_stream::MoveUnits(request, byteTraits, atom.GetData() + mUnitsWritten * unit,
                                                fullUnits - mUnitsWritten, mTargetPosition, true, write);
      } else {
        // The last partial unit: the atom's tail and zero padding.
        uint8_t scratch[8] = {};
        std::memcpy(scratch, atom.GetData() + fullUnits * unit, static_cast<size_t>(total - fullUnits * unit));
        mUnitsWritten += atom_stream::MoveUnits(request, byteTraits, scratch, 1, mTargetPosition, true, write);
      }
      if (request.result < 0) return false;
    }
    return true;
  }

  CDataPushSocketPtr mTarget;
  int64_t mTargetPosition;
  CAtomUUID mUUID;
  CCountedPtr<Atom> mCurrent;  // an atom left part-written by an earlier call
  CCountedPtr<Atom> mMarker;   // the 'aUID' atom naming mMarkerUUID, kept for reuse
  CAtomUUID mMarkerUUID;
  bool mMarkerDue = false;     // mMarker goes out before the atom in progress
  int64_t mUnitsWritten = 0;   // of the marker while it is due, else of the atom
  CSocketDeadline mFlushDeadline;  // of the latest write: a flush finishes its work under it
};

template <class Traits, class Serializer = TGlobalSerializer>
class TSerializedToAtomPullSocket : public CDataPullSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;
  using Storage = TSerAtom<Traits, Serializer>;
  using Layout = typename Traits::Layout;
  static constexpr int32_t kHeaderSize = static_cast<int32_t>(Layout::kHeaderSize);
  static_assert(kHeaderSize % 8 == 0, "a header fills whole units of any byte socket");
  // Limits no smaller than this are accepted.
  static constexpr int32_t kMinimumAtomSizeLimit = 65536;
  // An atom's storage is made whole when the atom is no larger than this;
  // a larger one starts here and grows fourfold as its bytes arrive, so a
  // header alone costs no more than this.
  static constexpr int64_t kFirstStorage = 1 << 20;
  static constexpr int64_t kStorageGrowth = 4;

  static CDataTraits GetAtomTraits() { return CCountedPtrFrameOps<Atom>::GetTraits(); }

  // Reads from source, a byte pull socket of 1, 2, 4 or 8-byte raw units,
  // from sourcePosition on; atoms above maxAtomSize bytes (header included)
  // are refused. Throws kSocketParameterError for a missing or unfit source
  // or a limit below 65,536.
  TSerializedToAtomPullSocket(const CDataPullSocketPtr& source, int64_t sourcePosition,
                              int32_t maxAtomSize)
      : CDataPullSocket(GetAtomTraits()), mSource(source), mSourcePosition(sourcePosition),
        mMaxAtomSize(maxAtomSize) {
    if (source == nullptr || !atom_stream::IsByteSocketTraits(source->GetTraits()) ||
        maxAtomSize < kMinimumAtomSizeLimit) {
      ThrowIfFailed(kSocketParameterError);
    }
  }

  // A non-zero uuid becomes the UUID of the atoms read before the next
  // 'aUID' atom; zero is ignored.
  virtual void SetDefaultUUID(const CAtomUUID& uuid) {
    if (!uuid.IsZero()) mUUID = uuid;
  }

  // The byte socket's position of the next unit to read (where the atoms
  // read so far end, for a stream read from an explicit position).
  int64_t GetSourcePosition() const { return mSourcePosition; }

  void Print(CStringBuilder& text) const override {
    text << "[SerializedToAtom ";
    PrintTarget(text, mSource.Get());
    PrintFields(text);
    text << "]";
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (!atom_stream::AreAtomFrames(request.frames, GetAtomTraits().ops)) return atom_stream::Refuse(request);
    if ((request.position != kSeqPosition && request.position != mDelivered) || mSource == nullptr) {
      return request.Complete(kResultSuccess, 0);
    }
    // A stream that announced an oversized atom or broke its 'aUID' form is
    // not read any further.
    if (mFailure != kResultSuccess) return request.Complete(mFailure, 0);

    Atom** slots = reinterpret_cast<Atom**>(request.frames.data);
    int64_t delivered = 0;
    while (delivered < request.requested) {
      if (mCurrent == nullptr) {
        if (!ReadHeader(request)) break;
        continue;
      }
      if (!ReadPayload(request)) break;
      CCountedPtr<Atom> atom = std::move(mCurrent);
      Layout::SetPayloadSize(atom->GetData(), Layout::GetPayloadSize(mHeader));
      // The next header's units that came with a marker's payload.
      mUnitsRead = mHeaderUnitsAhead;
      if (mHeaderUnitsAhead > 0) {
        std::memcpy(mHeader, mHeaderAhead, static_cast<size_t>(mHeaderUnitsAhead * mSource->GetTraits().unitSize));
        mHeaderUnitsAhead = 0;
      }
      if (IsAtomUUIDAtom(atom->GetRef())) {
        try {
          mUUID = ReadAtomUUIDAtom(atom->GetRef());
        } catch (int) {
          return Fail(request, kSerLayoutError, delivered);
        }
        // Never delivered: kept to be read into again by the next one.
        mSpareMarker = std::move(atom);
        // The read that completed the marker may have ended the call (its
        // time is up, the stream ended): the next header waits for the next.
        if (request.result < 0) break;
        continue;
      }
      atom->SetUUID(mUUID);
      Store(slots[delivered++], atom.Get());
      ++mDelivered;
    }
    return request.Complete(kResultSuccess, delivered);
  }

  int64_t DoGetLength() override { return kSeqPosition; }

 private:
  // Ends the call with a failure that every later read repeats; the atoms
  // delivered before it stay delivered.
  int64_t Fail(CDataSocketRequest& request, UlqResult code, int64_t delivered) {
    mFailure = code;
    mCurrent = nullptr;
    mUnitsRead = 0;
    mHeaderUnitsAhead = 0;
    return request.Complete(code, delivered);
  }

  static void Store(Atom*& slot, Atom* atom) {
    static_cast<CCountedObject*>(atom)->AddRef();
    Atom* old = slot;
    slot = atom;
    if (old != nullptr) static_cast<CCountedObject*>(old)->Release();
  }

  // Reads the missing header units; once the header is complete, checks the
  // size and makes the atom. False when the call must end.
  bool ReadHeader(CDataSocketRequest& request) {
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    const int64_t units = kHeaderSize / unit;
    // A header read whole with the marker before it needs no read of its own.
    if (mUnitsRead < units) {
      mUnitsRead += atom_stream::MoveUnits(request, byteTraits, mHeader + mUnitsRead * unit, units - mUnitsRead,
                                           mSourcePosition, false,
                                           [&](CDataSocketRequest& sub) { return mSource->Read(sub); });
    }
    if (mUnitsRead == units) {
      const uint64_t total = Layout::GetTotalSize(mHeader);
      if (total >= Layout::kSizeLimit || total > static_cast<uint64_t>(mMaxAtomSize)) {
        mFailure = kSerAtomTooLarge;
        mUnitsRead = 0;
        request.SetResult(kSerAtomTooLarge, 0);
        return false;
      }
      // An 'aUID' atom comes before nearly every atom; one of the size the
      // last took (the usual 32 bytes) is read into that one again, which
      // nothing else holds, instead of a new atom made and dropped each
      // time. Its payload is then read whole over the old one, as into new
      // storage.
      if (mSpareMarker != nullptr && Layout::GetCode(mHeader) == kAtomUUIDCode &&
          static_cast<uint64_t>(mSpareMarker->GetCapacity()) == total &&
          mSpareMarker->GetReferenceCount() == 1) {
        std::memcpy(mSpareMarker->GetData(), mHeader, kHeaderSize);
        Layout::SetPayloadSize(mSpareMarker->GetData(), 0);  // set again once the payload is complete
        mCurrent = std::move(mSpareMarker);
        mUnitsRead = 0;
        return request.result >= 0;
      }
      Storage storage;
      storage.Resize(std::min<int64_t>(static_cast<int64_t>(total), kFirstStorage), false);
      if (storage.IsEmpty()) return FailNow(request, kResultOutOfMemory);
      std::memcpy(storage.GetData(), mHeader, kHeaderSize);
      Layout::SetPayloadSize(storage.GetData(), 0);  // set again once the payload is complete
      Atom* atom = nullptr;
      const UlqResult made = SafeNewRaw(&atom, std::move(storage));
      if (made != kResultSuccess) return FailNow(request, made);
      mCurrent = atom;
      mUnitsRead = 0;
    }
    return request.result >= 0;
  }

  bool FailNow(CDataSocketRequest& request, UlqResult code) {
    mFailure = code;
    mUnitsRead = 0;
    request.SetResult(code, 0);
    return false;
  }

  // Reads the missing payload units into the atom, growing its storage as
  // they arrive. False when the call must end before the payload is
  // complete.
  bool ReadPayload(CDataSocketRequest& request) {
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    const int64_t length = Layout::GetPayloadSize(mHeader);
    const int64_t total = kHeaderSize + length;
    const int64_t fullUnits = length / unit;
    const int64_t units = (length + unit - 1) / unit;
    auto read = [&](CDataSocketRequest& sub) { return mSource->Read(sub); };
    if (mUnitsRead < units && Layout::GetCode(mHeader) == kAtomUUIDCode && length % unit == 0 &&
        length <= kMarkerReadLimit && mCurrent->GetCapacity() >= total) {
      return ReadMarkerPayload(request, units, read);
    }
    while (mUnitsRead < units) {
      const int64_t filled = kHeaderSize + mUnitsRead * unit;
      if (mUnitsRead < fullUnits) {
        if (mCurrent->GetCapacity() - filled < unit) {
          mCurrent->Resize(std::min<int64_t>(kStorageGrowth * mCurrent->GetCapacity(), total), true);
          if (mCurrent->IsEmpty()) return FailNow(request, kResultOutOfMemory);
        }
        const int64_t room = (mCurrent->GetCapacity() - filled) / unit;
        mUnitsRead += atom_stream::MoveUnits(request, byteTraits, mCurrent->GetData() + filled,
                                             std::min(fullUnits - mUnitsRead, room), mSourcePosition, false, read);
      } else {
        // The last partial unit: the atom's tail, then padding to drop.
        if (mCurrent->GetCapacity() < total) {
          mCurrent->Resize(total, true);
          if (mCurrent->IsEmpty()) return FailNow(request, kResultOutOfMemory);
        }
        uint8_t scratch[8] = {};
        if (atom_stream::MoveUnits(request, byteTraits, scratch, 1, mSourcePosition, false, read) == 1) {
          std::memcpy(mCurrent->GetData() + filled, scratch, static_cast<size_t>(total - filled));
          ++mUnitsRead;
        }
      }
      if (request.result < 0) return false;
    }
    return true;
  }

  // The rest of a marker's payload and the header of the atom it names,
  // which always follows it and which the reader goes on to read at once, in
  // one read of the source instead of two. Read into scratch, the parts go
  // to the marker and to mHeaderAhead (mHeader still describes the marker
  // until it is taken). The source may end a read anywhere; what it moved
  // is kept as two reads would have kept it. True when the payload is
  // complete (the call's result may then already say that the call must
  // end), false when the call must end before.
  template <class Read>
  bool ReadMarkerPayload(CDataSocketRequest& request, int64_t units, Read& read) {
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    const int64_t headerUnits = kHeaderSize / unit;
    while (mUnitsRead < units) {
      const int64_t missing = units - mUnitsRead;
      uint8_t scratch[kMarkerReadLimit + kHeaderSize];
      const int64_t moved =
          atom_stream::MoveUnits(request, byteTraits, scratch, missing + headerUnits, mSourcePosition, false, read);
      const int64_t payloadUnits = std::min(moved, missing);
      std::memcpy(mCurrent->GetData() + kHeaderSize + mUnitsRead * unit, scratch,
                  static_cast<size_t>(payloadUnits * unit));
      mUnitsRead += payloadUnits;
      if (moved > missing) {
        std::memcpy(mHeaderAhead, scratch + missing * unit, static_cast<size_t>((moved - missing) * unit));
        mHeaderUnitsAhead = moved - missing;
        return true;
      }
      if (request.result < 0) return mUnitsRead == units;
    }
    return true;
  }

  // Marker payloads up to this size are read with the header behind them
  // (an 'aUID' atom's is 24 bytes).
  static constexpr int64_t kMarkerReadLimit = 56;

  CAtomUUID mUUID;
  CDataPullSocketPtr mSource;
  int64_t mSourcePosition;
  int64_t mDelivered = 0;  // the reader's own stream position
  uint8_t mHeader[kHeaderSize] = {};
  CCountedPtr<Atom> mCurrent;  // the atom being read
  CCountedPtr<Atom> mSpareMarker;  // the last 'aUID' atom read, to read the next into
  int64_t mUnitsRead = 0;      // of the header while no atom is current, else of the payload
  uint8_t mHeaderAhead[kHeaderSize] = {};  // the next header's first units, read with a marker's payload
  int64_t mHeaderUnitsAhead = 0;           // their count, until the marker is taken
  int32_t mMaxAtomSize;
  UlqResult mFailure = kResultSuccess;  // sticky: oversized atom, broken 'aUID', no memory
};

using CAtomToSerializedPushSocket = TAtomToSerializedPushSocket<CSerAtomTraits, TGlobalSerializer>;
using CSerializedToAtomPullSocket = TSerializedToAtomPullSocket<CSerAtomTraits, TGlobalSerializer>;
