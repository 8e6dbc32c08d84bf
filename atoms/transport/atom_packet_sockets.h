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
// before one of its fragments has passed its checksum.
//
// Both keep their progress across calls (a partly written packet, an atom
// being packed, a partly read header, an atom under reassembly), and pass a
// caller's network address (attachment kind 5) on to every transfer of the
// byte socket. Over a
// datagram socket the reader sits behind a packet adapter that serves the
// datagrams as one byte stream.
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

  // Magic, a checksum and a fragment, the fragment inside the total, a total
  // below 0x1000000 (offset + fragment length summed without wrapping).
  bool IsValid() const {
    return magic == kMagic && checksum != 0 && fragmentLength != 0 &&
           static_cast<uint64_t>(offset) + fragmentLength <= total && total < kTotalLimit;
  }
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
  // failure to send them is reported.
  int32_t DoFlush(bool complete) override {
    UlqResult result = kResultSuccess;
    if (mCurrent != nullptr || mPacketWritten < mPacketUnits) {
      CDataSocketRequest request(CFramePointer(GetAtomTraits(), nullptr), 0, kSeqPosition, nullptr,
                                 CSocketDeadline::Forever(), nullptr,
                                 CDataSocketRequest::kSubRequest);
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
};

template <class Traits, class Serializer = TGlobalSerializer>
class TPacketizedToAtomPullSocket : public CDataPullSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;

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
        mSourcePosition(sourcePosition) {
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

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (request.frames.traits.ops != GetAtomTraits().ops || request.frames.traits.raw != 0 ||
        request.frames.data == nullptr) {
      return atom_packet::Refuse(request, kSocketParameterError);
    }
    if (request.position != kSeqPosition && request.position != mDelivered) {
      return request.Complete(kResultSuccess, 0);
    }
    const CDataTraits& byteTraits = mSource->GetTraits();
    const int64_t unit = byteTraits.unitSize;
    auto read = [&](CDataSocketRequest& sub) {
      sub.PassOnAttachment(request, CDataSocketRequest::kAttachNetworkAddress);
      return mSource->Read(sub);
    };
    Atom** slots = reinterpret_cast<Atom**>(request.frames.data);
    int64_t delivered = 0;
    while (delivered < request.requested) {
      // The header, across calls if need be.
      if (mHeader.fragmentLength == 0) {
        const int64_t units = CAtomPacketHeader::kSize / unit;
        mHeaderUnits += atom_stream::MoveUnits(request, byteTraits, mRawHeader + mHeaderUnits * unit,
                                               units - mHeaderUnits, mSourcePosition, false, read);
        if (request.result < 0 || mHeaderUnits < units) break;
        mHeaderUnits = 0;
        const CAtomPacketHeader header = CAtomPacketHeader::Load(mRawHeader);
        if (!header.IsValid()) {
          Log(kLogError, atom_packet::kInvalidHeader);
          return request.Complete(kSocketStateError, delivered);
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
        into = mAtom->GetPayload() + mHeader.offset;
      } else {
        if (mScratch.count < units && mScratch.Resize(units, false, nullptr, false) < 0) {
          return request.Complete(kResultOutOfMemory, delivered);
        }
        into = mScratch.data;
      }
      const int64_t got = atom_stream::MoveUnits(request, byteTraits, into, units, mSourcePosition, false, read);
      const CAtomPacketHeader header = mHeader;
      mHeader = CAtomPacketHeader();
      if (request.result < 0) break;
      if (!mAssembling) continue;
      if (got * unit != length || AtomPacketChecksum(into, static_cast<int32_t>(length)) != header.checksum) {
        Log(kLogError, atom_packet::kBadChecksum);
        continue;
      }
      if (mAtom == nullptr) {
        // The first fragment passed: now the atom is worth its storage.
        if (MakeCountedAtom(mAtom, header.firstWord, header.total) < 0) {
          Drop();
          return request.Complete(kResultOutOfMemory, delivered);
        }
        std::memcpy(mAtom->GetPayload(), into, static_cast<size_t>(length));
      }
      mReceived += static_cast<uint32_t>(length);
      mNextSequence = header.sequence + 1;
      mLastSequence = header.sequence;
      if (mReceived < mTotal) continue;

      CCountedPtr<Atom> atom = std::move(mAtom);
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

  // Decides where the fragment of the current header goes: it continues the
  // atom under reassembly, starts a new one, or is thrown away.
  void Place() {
    if (mAssembling) {
      if (mHeader.firstWord == mCode && mHeader.total == mTotal &&
          mHeader.sequence == mNextSequence && mHeader.offset == mReceived) {
        return;
      }
      Log(kLogError, atom_packet::kDataLoss);
      Drop();
    }
    if (mHeader.offset != 0) {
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
  int64_t mDelivered = 0;  // the reader's own stream position
  CFrameArray mScratch;    // fragments not (yet) taken into an atom
  uint8_t mRawHeader[CAtomPacketHeader::kSize] = {};
  CAtomPacketHeader mHeader;  // fragment length 0 while none is read
  int64_t mHeaderUnits = 0;   // units of the raw header read

  // The atom under reassembly: its code and total, the bytes received, the
  // number its next fragment must carry; its storage once a fragment passed.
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
