#pragma once
// The packet form: atoms over datagram sockets, where every write becomes one
// datagram. An atom's payload is cut into fragments; each travels in one
// packet of a 40-byte header (CAtomPacketHeader) and the fragment bytes. The
// header repeats the atom's code, its total payload length and its UUID, so
// every packet describes itself, and carries a checksum of the fragment.
//
//   TAtomToPacketizedPushSocket   counted atoms in, packets out to a target
//   TPacketizedToAtomPullSocket   packets in from a source, counted atoms out
//
// The writer numbers every packet with the next value of its counter, so the
// fragments of one atom carry consecutive numbers. The reader continues an
// atom only with the fragment that follows the last one it took (same code,
// total and offset, the next number); anything else drops the incomplete
// atom. Lost, repeated, reordered and corrupted packets never end a read:
// they are logged and their bytes thrown away, and a packet that repeats the
// expected fragment is taken in its place. Nothing is allocated for an atom
// before one of its fragments has passed its checksum, and its storage then
// grows with the fragments that arrive, never with what a header announces.
//
// Both keep their progress across calls (a partly written packet, an atom
// being packed, a partly read header or fragment, an atom under reassembly),
// and pass a caller's network address (attachment kind 5) on to every
// transfer of the byte socket. Over a datagram socket the reader sits behind
// a packet adapter that serves one datagram a read, and takes every datagram
// as exactly one packet.
//
// Templates over the atom traits; the streaming protocol's instances are
// CAtomToPacketizedPushSocket and CPacketizedToAtomPullSocket.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "atoms/core/serialization_results.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "base/text/hash_bytes.h"
#include "base/logging/relay_logger.h"
#include "base/objects/safe_new.h"
#include "sockets/core/data_socket.h"

// The header in front of every fragment; little-endian on the wire, no
// padding.
struct CAtomPacketHeader {
  static constexpr int32_t kSize = 40;
  static constexpr uint16_t kMagic = 0x63EF;
  // Totals from here on are refused.
  static constexpr uint32_t kTotalLimit = 0x1000000;

  uint16_t magic = kMagic;
  uint16_t fragmentLength = 0;  // payload bytes in this packet; 0: no header
  uint32_t sequence = 0;        // the writer's packet number
  uint32_t checksum = 0;        // of the fragment bytes; never 0
  uint32_t offset = 0;          // of the fragment in the atom's payload
  uint32_t total = 0;           // the atom's payload length in whole units
  uint32_t firstWord = 0;       // the atom's code
  CAtomUUID uuid;               // the UUID the atom belongs to

  void Store(uint8_t* out) const;
  static CAtomPacketHeader Load(const uint8_t* in);

  // The check every peer applies: magic, a checksum, a fragment, a total
  // below 0x1000000, and offset + fragment length within the total, summed
  // in 32 bits. A reader steps over a well-formed packet whole.
  bool IsWellFormed() const {
    return magic == kMagic && checksum != 0 && fragmentLength != 0 &&
           static_cast<uint32_t>(offset + fragmentLength) <= total && total < kTotalLimit;
  }
  // Well formed, and the fragment really inside the total (summed without
  // wrapping): a fragment whose sum wraps belongs to no atom.
  bool IsValid() const { return IsWellFormed() && static_cast<uint64_t>(offset) + fragmentLength <= total; }
};

// The checksum of a fragment: HashBytes from 0, its two 32-bit halves XORed,
// 1 in place of 0.
uint32_t AtomPacketChecksum(const uint8_t* bytes, int32_t length);

namespace atom_packet {

// A byte socket's traits and a packet size the packet form can use: raw
// units of 1, 2, 4 or 8 bytes, packets of at least one unit and below
// 65,536 bytes. Throws kSocketParameterError otherwise.
void CheckPacketSize(const CDataTraits& byteTraits, int64_t packetSize);

// Completes a request the packet form refuses: transferred -1.
int64_t Refuse(CDataSocketRequest& request, UlqResult code);

// The reader's messages.
inline constexpr char kInvalidHeader[] = "Invalid atom packet header received.";
inline constexpr char kDataLoss[] = "Packetized atom data loss detected.";
inline constexpr char kSequenceJump[] = "Packetized atom sequence jump detected.";
inline constexpr char kIncompletable[] = "Packetized atom incompletable data detected.";
inline constexpr char kBadChecksum[] = "Packetized atom incorrect checksum detected.";

}  // namespace atom_packet

template <class Traits, class Serializer = TGlobalSerializer>
class TAtomToPacketizedPushSocket : public CDataPushSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;

  static CDataTraits GetAtomTraits() { return CCountedPtrFrameOps<Atom>::GetTraits(); }

  // Writes packets of packetSize units to target, from targetPosition on;
  // uuid is the UUID of the first atoms, packetCounter the number of the
  // first packet. A missing target throws E_POINTER, an unfit target or
  // packet size kSocketParameterError.
  TAtomToPacketizedPushSocket(const CDataPushSocketPtr& target, int64_t packetSize,
                              const CAtomUUID& uuid, int64_t packetCounter,
                              int64_t targetPosition)
      : CDataPushSocket(GetAtomTraits()),
        mUUID(uuid),
        mTarget(target),
        mTargetPosition(targetPosition),
        mPacketCounter(packetCounter) {
    if (target == nullptr) ThrowIfFailed(kResultPointer);
    atom_packet::CheckPacketSize(target->GetTraits(), packetSize);
    CFrameArray::Allocate(mPacket, CFramePointer(target->GetTraits(), nullptr), packetSize, true);
  }

  void Print(CStringBuilder& text) const override {
    text << "[AtomToPacketized ";
    PrintTarget(text, mTarget.Get());
    PrintFields(text);
    text << "]";
  }

  int64_t GetPacketCounter() const { return mPacketCounter; }

 protected:
  // Sends every atom of the request whole, packet after packet, unless the
  // target stops it; then the rest goes out first in the next call.
  int64_t DoWrite(CDataSocketRequest& request) override {
    const bool framesFit = request.frames.traits.ops == GetAtomTraits().ops &&
                           request.frames.traits.raw == 0 && request.frames.data != nullptr;
    if ((request.position != kSeqPosition && request.position != 0) ||
        (request.requested >= 1 && !framesFit)) {
      return atom_packet::Refuse(request, kSocketParameterError);
    }
    mFlushDeadline = request.deadline;
    const CDataTraits& byteTraits = mTarget->GetTraits();
    const int64_t capacity = mPacket.count - CAtomPacketHeader::kSize / byteTraits.unitSize;
    if (capacity <= 0) return atom_packet::Refuse(request, kSocketStateError);

    Atom* const* slots = reinterpret_cast<Atom* const*>(request.frames.data);
    int64_t taken = 0;
    for (;;) {
      if (mPacketWritten < mPacketUnits) {
        mPacketWritten += atom_stream::MoveUnits(
            request, byteTraits, mPacket.data + mPacketWritten * byteTraits.unitSize,
            mPacketUnits - mPacketWritten, mTargetPosition, true,
            [&](CDataSocketRequest& sub) {
              sub.PassOnAttachment(request, CDataSocketRequest::kAttachNetworkAddress);
              return mTarget->Write(sub);
            });
        if (request.result < 0 || mPacketWritten < mPacketUnits) break;
      }
      if (mCurrent == nullptr) {
        if (taken >= request.requested) break;
        Atom* atom = slots[taken++];
        if (atom == nullptr) continue;
        if (IsAtomUUIDAtom(atom->GetRef())) {
          // Sends nothing: names the UUID of the atoms that follow.
          mUUID = ReadAtomUUIDAtom(atom->GetRef());
          continue;
        }
        // The bytes go out straight from the storage: it must hold them all.
        // Every reader refuses totals of 16 MiB or more.
        if (atom->IsEmpty() ||
            (!atom->IsView() && static_cast<uint64_t>(atom->GetCapacity()) < atom->GetTotalSize())) {
          return request.Complete(kSocketParameterError, taken - 1);
        }
        if (UnitsOf(*atom, byteTraits.unitSize) * byteTraits.unitSize >= CAtomPacketHeader::kTotalLimit) {
          return request.Complete(kSerAtomTooLarge, taken - 1);
        }
        if (!atom->GetUUID().IsZero()) mUUID = atom->GetUUID();
        if (atom->GetPayloadSize() == 0) continue;  // nothing to send
        mCurrent = atom;
        mPacked = 0;
      }
      BuildPacket(byteTraits.unitSize, capacity);
    }
    request.SetResult(kResultSuccess, taken);
    return request.Finish();
  }

  // Sends what is left of a packet or an atom, then flushes the target. A
  // failure to send them is reported. The rest goes out under the deadline
  // of the write that left it (the target may narrow it to its own
  // default), so a flush to a peer that stopped reading ends with a
  // time-out instead of waiting for ever.
  int32_t DoFlush(bool complete) override {
    UlqResult result = kResultSuccess;
    if (mCurrent != nullptr || mPacketWritten < mPacketUnits) {
      CDataSocketRequest request(CFramePointer(GetAtomTraits(), nullptr), 0, kSeqPosition, nullptr,
                                 mFlushDeadline, nullptr, CDataSocketRequest::kSubRequest);
      Write(request);
      if (request.result < 0) {
        result = request.result;
      } else if (mCurrent != nullptr || mPacketWritten < mPacketUnits) {
        result = kSocketIOError;
      }
    }
    const int32_t flushed = mTarget->Flush(complete);
    return result != kResultSuccess ? result : flushed;
  }

 private:
  static int64_t UnitsOf(const Atom& atom, int64_t unit) {
    return (static_cast<int64_t>(atom.GetPayloadSize()) + unit - 1) / unit;
  }

  // The next packet of the current atom, in the packet buffer.
  void BuildPacket(int64_t unit, int64_t capacity) {
    const int64_t length = mCurrent->GetPayloadSize();
    const int64_t units = UnitsOf(*mCurrent, unit);
    const int64_t k = std::min(capacity, units - mPacked);
    const int64_t from = mPacked * unit;
    const int64_t bytes = k * unit;
    const int64_t real = std::min(bytes, length - from);  // the rest is padding
    uint8_t* fragment = mPacket.data + CAtomPacketHeader::kSize;
    std::memcpy(fragment, mCurrent->GetPayload() + from, static_cast<size_t>(real));
    std::memset(fragment + real, 0, static_cast<size_t>(bytes - real));

    CAtomPacketHeader header;
    header.fragmentLength = static_cast<uint16_t>(bytes);
    header.sequence = static_cast<uint32_t>(mPacketCounter);
    header.checksum = AtomPacketChecksum(fragment, static_cast<int32_t>(bytes));
    header.offset = static_cast<uint32_t>(from);
    header.total = static_cast<uint32_t>(units * unit);
    header.firstWord = mCurrent->GetCode();
    header.uuid = mUUID;
    header.Store(mPacket.data);

    mPacketUnits = CAtomPacketHeader::kSize / unit + k;
    mPacketWritten = 0;
    ++mPacketCounter;
    mPacked += k;
    if (mPacked >= units) {
      mCurrent = nullptr;
      mPacked = 0;
    }
  }

  CAtomUUID mUUID;
  CDataPushSocketPtr mTarget;
  int64_t mTargetPosition;
  int64_t mPacketCounter;      // its low 32 bits number the next packet
  CCountedPtr<Atom> mCurrent;  // the atom being packed
  int64_t mPacked = 0;         // payload units of the current atom packed
  CFrameArray mPacket;         // one packet: header, fragment
  int64_t mPacketWritten = 0;  // units of the packet written
  int64_t mPacketUnits = 0;    // units in the packet
  CSocketDeadline mFlushDeadline;  // of the latest write: a flush finishes its work under it
};

template <class Traits, class Serializer = TGlobalSerializer>
class TPacketizedToAtomPullSocket : public CDataPullSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;
  using Storage = TSerAtom<Traits, Serializer>;
  using Layout = typename Traits::Layout;
  static constexpr int64_t kAtomHeaderSize = static_cast<int64_t>(Layout::kHeaderSize);
  // An atom's storage starts at its first fragment, or this many payload
  // bytes when that is more (never past its total), and doubles as its
  // fragments arrive.
  static constexpr int64_t kFirstStorage = 4096;

  static CDataTraits GetAtomTraits() { return CCountedPtrFrameOps<Atom>::GetTraits(); }

  // Reads packets of at most packetSize units from source, from
  // sourcePosition on; atoms get uuid until a packet names another. The
  // messages go to logger (may be null). A missing source throws E_POINTER,
  // an unfit source or packet size kSocketParameterError.
  TPacketizedToAtomPullSocket(const CDataPullSocketPtr& source, int64_t packetSize,
                              const CAtomUUID& uuid, int64_t sourcePosition,
                              const CRelayLoggerPtr& logger)
      : CDataPullSocket(GetAtomTraits()),
        mUUID(uuid),
        mSource(source),
        mLogger(logger),
        mSourcePosition(sourcePosition),
        mPacketSize(packetSize) {
    if (source == nullptr) ThrowIfFailed(kResultPointer);
    atom_packet::CheckPacketSize(source->GetTraits(), packetSize);
    mScratch = CFrameArray(source->GetTraits());
  }

  void Print(CStringBuilder& text) const override {
    text << "[PacketizedToAtom ";
    PrintTarget(text, mSource.Get());
    PrintFields(text);
    text << "]";
  }

  const CAtomUUID& GetCurrentUUID() const { return mUUID; }

  // Set when every read of the source brings exactly one packet: datagrams
  // through a packet adapter that serves one packet a read. A datagram is
  // then one packet whole: one whose header is invalid, or whose fragment
  // does not fill exactly the rest of the datagram, is logged as an invalid
  // header and thrown away alone (that read ends with kSocketStateError, as
  // over a stream), and the next packet starts with the next datagram
  // whatever the peer sent before it.
  void SetPacketPerRead(bool packetPerRead) { mPacketPerRead = packetPerRead; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (request.frames.traits.ops != GetAtomTraits().ops || request.frames.traits.raw != 0 ||
        request.frames.data == nullptr) {
      return atom_packet::Refuse(request, kSocketParameterError);
    }
    if (request.position != kSeqPosition && request.position != mDelivered) {
      return request.Complete(kResultSuccess, 0);
    }
    Atom** slots = reinterpret_cast<Atom**>(request.frames.data);
    int64_t delivered = 0;
    while (delivered < request.requested) {
      // The next packet's header and fragment; a failure or the end of what
      // the source has ends the call with the request's result.
      const uint8_t* fragment = nullptr;
      int64_t got = 0;       // fragment bytes read
      bool inAtom = false;   // read straight into the atom's payload
      if (!(mPacketPerRead ? ReadDatagram(request, fragment, got) : ReadPacket(request, fragment, got, inAtom))) {
        break;
      }
      const CAtomPacketHeader header = mHeader;
      mHeader = CAtomPacketHeader();
      if (!mAssembling) continue;
      const int64_t length = header.fragmentLength;
      if (got != length || AtomPacketChecksum(fragment, static_cast<int32_t>(length)) != header.checksum) {
        Log(kLogError, atom_packet::kBadChecksum);
        continue;
      }
      if (mAtom == nullptr && !StartAtom(header.firstWord, length)) {
        Drop();
        return request.Complete(kResultOutOfMemory, delivered);
      }
      if (!inAtom) {
        if (!Reserve(header.offset + length)) {
          Drop();
          return request.Complete(kResultOutOfMemory, delivered);
        }
        std::memcpy(mAtom->GetPayload() + header.offset, fragment, static_cast<size_t>(length));
      }
      mReceived += static_cast<uint32_t>(length);
      mNextSequence = header.sequence + 1;
      mLastSequence = header.sequence;
      if (mReceived < mTotal) continue;

      CCountedPtr<Atom> atom = std::move(mAtom);
      Layout::SetPayloadSize(atom->GetData(), mTotal);
      Drop();
      if (IsAtomUUIDAtom(atom->GetRef())) {
        try {
          mUUID = ReadAtomUUIDAtom(atom->GetRef());
        } catch (int) {
          return request.Complete(kSerLayoutError, delivered);
        }
        continue;
      }
      if (!header.uuid.IsZero()) mUUID = header.uuid;
      atom->SetUUID(mUUID);
      Store(slots[delivered++], atom.Get());
      ++mDelivered;
    }
    request.SetResult(kResultSuccess, delivered);
    return request.Finish();
  }

  int64_t DoGetLength() override { return kSeqPosition; }

 private:
  void Log(LogLevel level, const char* message) {
    if (mLogger != nullptr) LogPrintf(mLogger, "", level, "%s", message);
  }

  static void Store(Atom*& slot, Atom* atom) {
    static_cast<CCountedObject*>(atom)->AddRef();
    Atom* old = slot;
    slot = atom;
    if (old != nullptr) static_cast<CCountedObject*>(old)->Release();
  }

  void Drop() {
    mAtom = nullptr;
    mAssembling = false;
    mReceived = 0;
  }

  // Over a byte stream: reads the header (across calls if need be), places
  // it, then reads its fragment, straight into the atom it continues. False
  // when the call must end (the request holds why).
  bool ReadPacket(CDataSocketRequest& request, const uint8_t*& fragment, int64_t& got, bool& inAtom) {
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    auto read = [&](CDataSocketRequest& sub) {
      sub.PassOnAttachment(request, CDataSocketRequest::kAttachNetworkAddress);
      return mSource->Read(sub);
    };
    if (mHeader.fragmentLength == 0) {
      const int64_t units = CAtomPacketHeader::kSize / unit;
      mHeaderUnits += atom_stream::MoveUnits(request, byteTraits, mRawHeader + mHeaderUnits * unit,
                                             units - mHeaderUnits, mSourcePosition, false, read);
      if (request.result < 0 || mHeaderUnits < units) return false;
      mHeaderUnits = 0;
      const CAtomPacketHeader header = CAtomPacketHeader::Load(mRawHeader);
      // A header that is not well formed gives no length to step over: the
      // caller hears of it, and the next read takes the following bytes as
      // a header.
      if (!header.IsWellFormed()) {
        Log(kLogError, atom_packet::kInvalidHeader);
        request.SetResult(kSocketStateError, 0);
        return false;
      }
      mHeader = header;
      Place();
    }

    // The fragment: into the atom, or into scratch while nothing is
    // allocated for it yet (or there is no atom to take it).
    const int64_t length = mHeader.fragmentLength;
    const int64_t units = length / unit;
    uint8_t* into;
    if (mAtom != nullptr) {
      if (!Reserve(mHeader.offset + length)) {
        mHeader = CAtomPacketHeader();
        mFragmentUnits = 0;
        Drop();
        request.SetResult(kResultOutOfMemory, 0);
        return false;
      }
      into = mAtom->GetPayload() + mHeader.offset;
      inAtom = true;
    } else {
      if (mScratch.count < units && mScratch.Resize(units, false, nullptr, false) < 0) {
        request.SetResult(kResultOutOfMemory, 0);
        return false;
      }
      into = mScratch.data;
    }
    // A fragment cut short goes on where it stopped in the next call, like
    // a header: the reader never takes fragment bytes for a header.
    mFragmentUnits += atom_stream::MoveUnits(request, byteTraits, into + mFragmentUnits * unit,
                                             units - mFragmentUnits, mSourcePosition, false, read);
    if (request.result < 0 || mFragmentUnits < units) return false;
    got = mFragmentUnits * unit;
    mFragmentUnits = 0;
    fragment = into;
    return true;
  }

  // Over datagrams: reads one datagram into scratch and takes it as one
  // packet. False when the call must end (the request holds why).
  bool ReadDatagram(CDataSocketRequest& request, const uint8_t*& fragment, int64_t& got) {
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    if (mScratch.count < mPacketSize && mScratch.Resize(mPacketSize, false, nullptr, false) < 0) {
      request.SetResult(kResultOutOfMemory, 0);
      return false;
    }
    CDataSocketRequest sub(request, CFramePointer(byteTraits, mScratch.data), mPacketSize, mSourcePosition,
                           nullptr);
    sub.PassOnAttachment(request, CDataSocketRequest::kAttachNetworkAddress);
    const int64_t units = std::clamp<int64_t>(mSource->Read(sub), 0, mPacketSize);
    atom_stream::Advance(mSourcePosition, units);
    // A datagram shorter than a packet ends the read short: that is where
    // the datagram ends, not a failure.
    const bool datagramEnd = units > 0 && (sub.result == kSocketEndOfStream || sub.result == kSocketPartial);
    if (!datagramEnd && request.MergeSubRequest(sub, 0) >= 0 && units == 0) {
      request.SetResult(kSocketEndOfStream, 0);
    }
    if (request.result < 0) return false;

    const int64_t bytes = units * unit;
    const CAtomPacketHeader header =
        bytes >= CAtomPacketHeader::kSize ? CAtomPacketHeader::Load(mScratch.data) : CAtomPacketHeader();
    if (bytes < CAtomPacketHeader::kSize || !header.IsWellFormed() ||
        bytes - CAtomPacketHeader::kSize != header.fragmentLength) {
      Log(kLogError, atom_packet::kInvalidHeader);
      request.SetResult(kSocketStateError, 0);
      return false;
    }
    mHeader = header;
    Place();
    fragment = mScratch.data + CAtomPacketHeader::kSize;
    got = header.fragmentLength;
    return true;
  }

  // Storage for the atom whose first fragment (length bytes) passed; its
  // payload length is set once the atom is complete.
  bool StartAtom(uint32_t code, int64_t length) {
    Storage storage;
    storage.InitAtom(code);
    const int64_t first = std::min<int64_t>(mTotal, std::max(length, kFirstStorage));
    if (storage.IsEmpty() || !storage.AssignPayload(0, nullptr, first, false)) return false;
    Atom* atom = nullptr;
    if (SafeNewRaw(&atom, std::move(storage)) != kResultSuccess) return false;
    mAtom = atom;
    return true;
  }

  // Room in the atom under reassembly for its payload bytes up to end: the
  // storage doubles, up to the atom's total. False when it cannot grow (the
  // storage is then gone).
  bool Reserve(int64_t end) {
    const int64_t needed = kAtomHeaderSize + end;
    const int64_t capacity = mAtom->GetCapacity();
    if (capacity >= needed) return true;
    mAtom->Resize(std::min(kAtomHeaderSize + static_cast<int64_t>(mTotal), std::max(needed, 2 * capacity)), true);
    return !mAtom->IsEmpty();
  }

  // Decides where the fragment of the current header goes: it continues the
  // atom under reassembly, starts a new one, or is thrown away. A fragment
  // that runs past the atom's total (offset + length wrapping in 32 bits)
  // belongs to no atom: its bytes are skipped like those of any fragment
  // that cannot be completed.
  void Place() {
    const bool fits = mHeader.IsValid();
    if (mAssembling) {
      if (fits && mHeader.firstWord == mCode && mHeader.total == mTotal && mHeader.sequence == mNextSequence &&
          mHeader.offset == mReceived) {
        return;
      }
      Log(kLogError, atom_packet::kDataLoss);
      Drop();
    }
    if (!fits || mHeader.offset != 0) {
      Log(kLogError, atom_packet::kIncompletable);
      return;
    }
    mAssembling = true;
    mCode = mHeader.firstWord;
    mTotal = mHeader.total;
    mNextSequence = mHeader.sequence;
    mReceived = 0;
    if (mLastSequence != 0 && mLastSequence != 0xFFFFFFFFu && mHeader.sequence != mLastSequence + 1) {
      Log(kLogWarning, atom_packet::kSequenceJump);
    }
    mLastSequence = mHeader.sequence;
  }

  CAtomUUID mUUID;
  CDataPullSocketPtr mSource;
  CRelayLoggerPtr mLogger;
  int64_t mSourcePosition;
  int64_t mPacketSize;     // in units of the source
  bool mPacketPerRead = false;
  int64_t mDelivered = 0;  // the reader's own stream position
  CFrameArray mScratch;    // fragments not (yet) taken into an atom; over datagrams, the datagram
  uint8_t mRawHeader[CAtomPacketHeader::kSize] = {};
  CAtomPacketHeader mHeader;  // fragment length 0 while none is read
  int64_t mHeaderUnits = 0;   // units of the raw header read
  int64_t mFragmentUnits = 0;  // units of the current header's fragment read

  // The atom under reassembly: its code and total, the bytes received, the
  // number its next fragment must carry; its storage once a fragment passed,
  // grown as its fragments arrive.
  bool mAssembling = false;
  uint32_t mCode = 0;
  uint32_t mTotal = 0;
  uint32_t mReceived = 0;
  uint32_t mNextSequence = 0;
  CCountedPtr<Atom> mAtom;
  uint32_t mLastSequence = 0;  // of the last fragment placed or taken
};

using CAtomToPacketizedPushSocket = TAtomToPacketizedPushSocket<CSerAtomTraits, TGlobalSerializer>;
using CPacketizedToAtomPullSocket = TPacketizedToAtomPullSocket<CSerAtomTraits, TGlobalSerializer>;
