// The mux-channel and tagged-to-atom push sockets against a sink that keeps
// every counted atom and attachment it is handed.
#include <cstring>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/signature_id.h"
#include "gtest/gtest.h"
#include "streaming/messages/mux_channel_push_socket.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"

namespace {

using atom_test::ThrownCode;

// What the sink saw of one atom.
struct Seen {
  uint32_t code;
  std::vector<uint8_t> payload;
  CAtomUUID uuid;
  // Taken from the request, not from the atom: all atoms of one write share the same position and
  // sideband count.
  int64_t position;
  int32_t sideband;
};

// A target of counted atoms that keeps what it is given, and can refuse the
// n-th atom (counted from 1) with a code or throw on every write.
class CAtomSink : public CDataPushSocket {
 public:
  CAtomSink() : CDataPushSocket(MakeCountedAtomTraits()) {}

  std::vector<Seen> atoms;
  // Null slots are recorded here but not in atoms, so the two vectors can differ in length and an
  // index into one need not fit the other.
  std::vector<CCountedAtom*> identities;  // the atoms' addresses, in order
  int32_t attachmentKind = 0;
  CAtomUUID channel;
  // Not counted, so it is good for comparing addresses only.
  CCountedObject* destination = nullptr;
  uint32_t flags = 0;
  // Zero refuses nothing, since the count starts at 1.
  int32_t refuseAt = 0;
  UlqResult refuseWith = kSocketIOError;
  bool throwing = false;
  int32_t flushes = 0;
  // Starts true so that a false seen later must have come from a flush.
  bool flushedComplete = true;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    // Thrown before anything is recorded, so what earlier writes left in the sink stays as it was.
    if (throwing) throw static_cast<int>(kSocketIOError);
    attachmentKind = r.attachmentKind;
    // The channel is copied now because the attachment is only lent for the call; a kind-10 record
    // is gone once the write returns.
    if (r.attachmentKind == kAttachMuxChannel) channel = *static_cast<const CAtomUUID*>(r.attachment);
    if (r.attachmentKind == kAttachMuxChannelDestination) {
      const auto* record = static_cast<const CMuxChannelDestination*>(r.attachment);
      channel = record->channel;
      destination = record->object.Get();
    }
    flags = r.flags;
    // Frames that are not counted atoms are accepted whole; only their attachment and flags are
    // kept.
    if (!IsCountedAtomTraits(r.frames.traits)) return r.Complete(kResultSuccess, r.requested);
    auto* slots = reinterpret_cast<CCountedPtr<CCountedAtom>*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      // The count runs over all writes, not just this one: with refuseAt 3 and two atoms already
      // kept, the next slot is refused. The write then completes with i, the slots handled before
      // it in this request.
      if (refuseAt != 0 && static_cast<int32_t>(atoms.size()) + 1 == refuseAt) return r.Complete(refuseWith, i);
      CCountedAtom* atom = slots[i].Get();
      identities.push_back(atom);
      if (atom == nullptr) continue;
      atoms.push_back(Seen{atom->GetRef().GetCode(),
                           std::vector<uint8_t>(atom->GetPayload(), atom->GetPayload() + atom->GetPayloadSize()),
                           atom->GetUUID(), r.position, r.GetSideband().GetCount()});
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool complete) override {
    ++flushes;
    flushedComplete = complete;
    return kResultSuccess;
  }
};

// The halves differ (Id(7) has low 7 and high 0x700), so a comparison also notices a half that was
// dropped or swapped. Id(0) would be the zero id, which means "no channel" to the sockets.
CAtomUUID Id(uint64_t v) {
  CAtomUUID id;
  id.low = v;
  id.high = v << 8;
  return id;
}

// EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
CCountedPtr<CCountedAtom> AtomWith(const CAtomUUID& uuid) {
  CCountedPtr<CCountedAtom> atom;
  EXPECT_EQ(MakeCountedAtom(atom, MakeAtomCode("test"), 0), 0);
  atom->SetUUID(uuid);
  return atom;
}

// The request starts with attachment kind 0 and a null attachment; tests that need another set
// both fields afterwards.
CDataSocketRequest Request(const CFramePointer& frames, int64_t count, int64_t position,
                           CSidebandList* sideband = nullptr) {
  return CDataSocketRequest(frames, count, position, sideband, CSocketDeadline(), nullptr, 0);
}

// ---- TAtomMuxChannelPushSocket

TEST(MuxChannelPushSocket, StampsAttachesAndRestores) {
  struct Case {
    bool override;
    bool withObject;
  };
  // Covers all four combinations: override decides which atoms are stamped, the object decides
  // between attachment kinds 9 and 10, and neither should affect the other.
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(std::to_string(c.override) + "/" + std::to_string(c.withObject));
    CCountedPtr<CAtomSink> sink;
    SafeNew(sink);
    CCountedPtr<CAtomSink> replySocket;
    SafeNew(replySocket);
    const CCountedObjectPtr object = c.withObject ? CCountedObjectPtr(replySocket) : CCountedObjectPtr();
    CCountedPtr<CAtomMuxChannelPushSocket> socket;
    ASSERT_EQ(SafeNew(socket, CDataPushSocketPtr(sink), Id(7), object, c.override), 0);

    // One atom with a channel of its own, one empty slot and one atom with a zero id: the three
    // cases the stamping loop tells apart.
    std::vector<CCountedPtr<CCountedAtom>> frames = {AtomWith(Id(3)), nullptr, AtomWith(CAtomUUID())};
    int previous = 0;
    CDataSocketRequest r = Request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(frames.data())),
                                   3, kSeqPosition);
    // A kind other than 9 and 10, with a pointer to a local, so that a missing restore would show
    // below.
    r.attachmentKind = 5;
    r.attachment = &previous;
    EXPECT_EQ(socket->Write(r), 3);
    // With override off the first atom keeps Id(3). The third has no id, so it gets Id(7) either
    // way.
    EXPECT_EQ(frames[0]->GetUUID(), c.override ? Id(7) : Id(3));
    EXPECT_EQ(frames[2]->GetUUID(), Id(7));
    EXPECT_EQ(sink->identities.size(), 3u);  // the same atoms, null included
    EXPECT_EQ(sink->identities[0], frames[0].Get());
    EXPECT_EQ(sink->attachmentKind, c.withObject ? kAttachMuxChannelDestination : kAttachMuxChannel);
    EXPECT_EQ(sink->channel, Id(7));
    EXPECT_EQ(sink->destination, c.withObject ? static_cast<CCountedObject*>(replySocket.Get()) : nullptr);
    // The caller's attachment is back.
    EXPECT_EQ(r.attachmentKind, 5);
    EXPECT_EQ(r.attachment, &previous);
  }
}

TEST(MuxChannelPushSocket, OtherFramesFlushNullTargetAndThrowingTarget) {
  CCountedPtr<CAtomSink> sink;
  SafeNew(sink);
  CCountedPtr<CAtomMuxChannelPushSocket> socket;
  ASSERT_EQ(CAtomMuxChannelPushSocket::Create(socket, CDataPushSocketPtr(sink), Id(9)), 0);
  EXPECT_EQ(static_cast<const CDataTraits&>(*socket), MakeCountedAtomTraits());

  uint8_t bytes[4] = {1, 2, 3, 4};
  // Raw bytes are not atoms, so nothing is stamped, yet the channel still has to reach the target
  // through the attachment.
  CDataSocketRequest raw = Request(CFramePointer(CDataTraits::Raw(1), bytes), 4, kSeqPosition);
  EXPECT_EQ(socket->Write(raw), 4);
  EXPECT_EQ(sink->attachmentKind, kAttachMuxChannel);
  EXPECT_EQ(sink->channel, Id(9));
  EXPECT_EQ(raw.attachmentKind, 0);
  EXPECT_EQ(raw.attachment, nullptr);

  // Completion is asked for here, but the socket must pass on false.
  socket->Flush(true);
  EXPECT_EQ(sink->flushes, 1);
  EXPECT_FALSE(sink->flushedComplete);

  sink->throwing = true;
  int previous = 0;
  CDataSocketRequest r = Request(CFramePointer(CDataTraits::Raw(1), bytes), 4, kSeqPosition);
  r.attachmentKind = 6;
  r.attachment = &previous;
  // The exception leaves DoWrite by unwinding, so only the destructor of its local guard can put
  // the caller's attachment back.
  EXPECT_EQ(ThrownCode([&] { socket->Write(r); }), static_cast<int32_t>(kSocketIOError));
  EXPECT_EQ(r.attachmentKind, 6);
  EXPECT_EQ(r.attachment, &previous);

  CCountedPtr<CAtomMuxChannelPushSocket> none;
  // The constructor throws while working out the target's traits; SafeNew turns that into its
  // result and the pointer stays null.
  EXPECT_EQ(SafeNew(none, CDataPushSocketPtr(), Id(1), CCountedObjectPtr(), true), kResultPointer);
  EXPECT_EQ(none, nullptr);
}

// ---- TTaggedToAtomPushSocket

CCountedPtr<CBitstreamTag> Note(int32_t code) {
  CCountedPtr<ZPNotificationTag> tag;
  // int64_t{0} in second place selects the constructor that takes the texts last.
  SafeNew(tag, code, int64_t{0}, 0.0, 0.0, "n", "");
  return CCountedPtr<CBitstreamTag>(tag);
}

int32_t NoteCode(const Seen& seen) {
  if (seen.code != kZPNotificationTagClassCode) return -1;
  // 'BtTg' (8 bytes), then the code item's header (8) and value.
  int32_t code;
  // The payload leaves out the atom's own header, so the value sits at 8 + 8 = 16. It is copied
  // with memcpy because a byte buffer promises no alignment for an int32_t.
  std::memcpy(&code, seen.payload.data() + 16, 4);
  return code;
}

// A tagged-to-atom socket in front of a sink, with source bytes that count up from 0. Every byte
// value is unique up to 256 bytes, so a lost or reordered run shows in a comparison.
struct TaggedFixture {
  CCountedPtr<CAtomSink> sink;
  CCountedPtr<CTaggedToAtomPushSocket> socket;
  std::vector<uint8_t> bytes;

  explicit TaggedFixture(int64_t size, int32_t unitSize = 1) {
    SafeNew(sink);
    EXPECT_EQ(CTaggedToAtomPushSocket::Create(socket, CDataPushSocketPtr(sink), CDataTraits::Raw(unitSize)), 0);
    for (int64_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i));
  }
  // from is an offset in bytes whatever the unit size, and the result points into bytes, so the
  // fixture must outlive the request.
  CFramePointer Frames(int64_t from = 0, int32_t unitSize = 1) {
    return CFramePointer(CDataTraits::Raw(unitSize), bytes.data() + from);
  }
  // "T<code>" for a notification tag, "D<bytes>" for an 'aDat' atom.
  std::string Sequence() const {
    std::string out;
    for (const Seen& seen : sink->atoms) {
      if (!out.empty()) out += " ";
      // An atom that is neither raw data nor a notification shows up as "T-1", from NoteCode's
      // fallback.
      out += seen.code == kRawDataAtomCode ? "D" + std::to_string(seen.payload.size())
                                           : "T" + std::to_string(NoteCode(seen));
    }
    return out;
  }
};

TEST(TaggedToAtomPushSocket, RunsBetweenTagPositions) {
  struct Case {
    std::vector<int64_t> positions;
    const char* sequence;
  };
  // In the first row tag 0 goes out before any data, bytes 0 to 3 follow, then both tags at 4 in
  // insertion order, then the other 6 bytes. A tag at 10, just past the last frame, is still sent;
  // one at 11 is not.
  const Case cases[] = {
      {{0, 4, 4}, "T0 D4 T1 T2 D6"},
      {{0, 4, 4, 10}, "T0 D4 T1 T2 D6 T3"},
      {{0, 4, 4, 11}, "T0 D4 T1 T2 D6"},
      {{}, "D10"},
      {{9}, "D9 T0 D1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    TaggedFixture f(10);
    CSidebandList sideband;
    // The index doubles as the notification code, which is what the T numbers in the sequences
    // show.
    for (size_t i = 0; i < c.positions.size(); ++i) sideband.Insert(Note(static_cast<int32_t>(i)), c.positions[i]);
    CDataSocketRequest r = Request(f.Frames(), 10, kSeqPosition, &sideband);
    EXPECT_EQ(f.socket->Write(r), 10);
    EXPECT_EQ(r.result, kResultSuccess);
    EXPECT_EQ(f.Sequence(), c.sequence);
    EXPECT_EQ(f.socket->GetInputPosition(), 10);
    // The runs hold the frames' bytes in order.
    std::vector<uint8_t> data;
    for (const Seen& seen : f.sink->atoms) {
      if (seen.code == kRawDataAtomCode) data.insert(data.end(), seen.payload.begin(), seen.payload.end());
    }
    EXPECT_EQ(data, f.bytes);
  }
}

TEST(TaggedToAtomPushSocket, PositionedWritesZeroFramesAndSerializedEvent) {
  TaggedFixture f(110);
  // Leaves one atom in the sink and the input position at 100, which the next request must name
  // exactly.
  CDataSocketRequest first = Request(f.Frames(), 100, kSeqPosition);
  EXPECT_EQ(f.socket->Write(first), 100);

  // An explicit position equal to the input position reads tags as absolute.
  CCountedPtr<CBitstreamTagPTS> pts;
  ASSERT_EQ(ZPMakePTSTag(pts, 1000, int64_t{5}, nullptr, int64_t{-1}, 0, int64_t{-1}, 0), 0);
  CSidebandList sideband;
  // Position 104 lies 4 bytes into a write that starts at 100, so the data splits into 4 and 6
  // bytes around the tag. With the first atom that makes four.
  sideband.Insert(CCountedPtr<CBitstreamTag>(pts), 104);
  CDataSocketRequest second = Request(f.Frames(100), 10, 100, &sideband);
  EXPECT_EQ(f.socket->Write(second), 10);
  ASSERT_EQ(f.sink->atoms.size(), 4u);
  EXPECT_EQ(f.sink->atoms[1].payload.size(), 4u);
  EXPECT_EQ(f.sink->atoms[2].code, MakeAtomCode("BiPT"));
  EXPECT_EQ(f.sink->atoms[3].payload.size(), 6u);
  // The socket records the serialized event on the caller's own tag. The tag was made without a
  // time base, so the event has the placeholder time.
  EXPECT_EQ(pts->GetTracker().GetElement(kTagEventSerialized), static_cast<double>(kNoTimeBaseEventTime));

  // Any other explicit position is refused and nothing moves.
  CDataSocketRequest wrong = Request(f.Frames(), 10, 50);
  f.socket->Write(wrong);
  EXPECT_EQ(wrong.result, kSocketParameterError);
  EXPECT_EQ(f.sink->atoms.size(), 4u);
  EXPECT_EQ(f.socket->GetInputPosition(), 110);

  // Zero frames write nothing, not even their tags.
  CSidebandList tagAtZero;
  tagAtZero.Insert(Note(1), 0);
  CDataSocketRequest empty = Request(f.Frames(), 0, kSeqPosition, &tagAtZero);
  EXPECT_EQ(f.socket->Write(empty), 0);
  EXPECT_EQ(f.sink->atoms.size(), 4u);
}

TEST(TaggedToAtomPushSocket, MuxChannelFromSetterAndAttachment) {
  TaggedFixture f(30);
  f.socket->SetMuxChannelID(Id(5));
  CSidebandList sideband;
  sideband.Insert(Note(1), 2);
  // The tag at 2 splits this write into three atoms (2 bytes, the tag, 8 bytes), which puts the
  // atoms of the next two writes at indexes 3 and 4.
  CDataSocketRequest a = Request(f.Frames(), 10, kSeqPosition, &sideband);
  f.socket->Write(a);
  for (const Seen& seen : f.sink->atoms) EXPECT_EQ(seen.uuid, Id(5));

  CAtomUUID y = Id(6);
  CDataSocketRequest b = Request(f.Frames(10), 10, kSeqPosition);
  b.attachmentKind = kAttachMuxChannel;
  b.attachment = &y;
  f.socket->Write(b);
  // Setting a zero id does not clear the channel: the write after it still carries Id(6), learned
  // from the attachment of the write before.
  f.socket->SetMuxChannelID(CAtomUUID());
  CDataSocketRequest c = Request(f.Frames(20), 10, kSeqPosition);
  f.socket->Write(c);
  ASSERT_EQ(f.sink->atoms.size(), 5u);
  EXPECT_EQ(f.sink->atoms[3].uuid, Id(6));
  EXPECT_EQ(f.sink->atoms[4].uuid, Id(6));

  // Through a mux-channel socket in front, whose kind-9 attachment it reads.
  CCountedPtr<CAtomMuxChannelPushSocket> mux;
  ASSERT_EQ(CAtomMuxChannelPushSocket::Create(mux, CDataPushSocketPtr(f.socket), Id(8)), 0);
  EXPECT_EQ(mux->Write(f.Frames(), 0, kSeqPosition, nullptr, CSocketDeadline(), nullptr), 0);
  CDataSocketRequest d = Request(f.Frames(), 2, kSeqPosition);
  // The kind-9 attachment set by the mux socket replaces the remembered Id(6) with Id(8).
  mux->Write(d);
  EXPECT_EQ(f.sink->atoms.back().uuid, Id(8));
}

TEST(TaggedToAtomPushSocket, ObjectStreamGivesOneClassAtomPerObject) {
  CCountedPtr<CAtomSink> sink;
  SafeNew(sink);
  const CDataTraits traits = CCountedPtrFrameOps<ZPNotificationTag>::GetTraits();
  CCountedPtr<CTaggedToAtomPushSocket> socket;
  ASSERT_EQ(CTaggedToAtomPushSocket::Create(socket, CDataPushSocketPtr(sink), traits), 0);
  // The frames are the counted pointers themselves, so a count of 3 means three objects. Each
  // becomes an atom of its own class instead of being packed into raw data.
  std::vector<CCountedPtr<ZPNotificationTag>> objects(3);
  for (int32_t i = 0; i < 3; ++i) SafeNew(objects[i], 0x700 + i, int64_t{i}, 0.0, 0.0, "o", "");
  CDataSocketRequest r = Request(CFramePointer(traits, reinterpret_cast<uint8_t*>(objects.data())), 3, kSeqPosition);
  EXPECT_EQ(socket->Write(r), 3);
  ASSERT_EQ(sink->atoms.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(NoteCode(sink->atoms[i]), 0x700 + i);
}

TEST(TaggedToAtomPushSocket, RefusedAtomsOtherUnitsAndMissingFrames) {
  {  // The target refuses the third atom: the write stops with what was consumed.
    TaggedFixture f(10);
    // The atoms would be 4 bytes, tag 0, 2 bytes, tag 1 and 4 bytes. The third is the 2-byte run,
    // so only the first 4 bytes count as transferred, although tag 0 at position 4 has already
    // gone out.
    f.sink->refuseAt = 3;
    CSidebandList sideband;
    sideband.Insert(Note(0), 4);
    sideband.Insert(Note(1), 6);
    CDataSocketRequest r = Request(f.Frames(), 10, kSeqPosition, &sideband);
    f.socket->Write(r);
    EXPECT_EQ(r.result, kSocketIOError);
    EXPECT_EQ(r.transferred, 4);
    EXPECT_EQ(f.socket->GetInputPosition(), 4);
  }
  {  // A raw request of another unit size would be read past its frames.
    TaggedFixture f(10);
    // The socket was made for 1-byte units and the request has 2-byte ones; it must be refused
    // before the sink sees an atom.
    CDataSocketRequest r = Request(f.Frames(0, 2), 5, kSeqPosition);
    f.socket->Write(r);
    EXPECT_EQ(r.result, kSocketParameterError);
    EXPECT_TRUE(f.sink->atoms.empty());
  }
  {  // A raw request without frames sends zeros.
    // The fixture holds no bytes at all: the 12 zeros are 3 frames of 4 bytes made up by the
    // socket, sent as one atom.
    TaggedFixture f(0, 4);
    CDataSocketRequest r = Request(CFramePointer(CDataTraits::Raw(4), nullptr), 3, kSeqPosition);
    EXPECT_EQ(f.socket->Write(r), 3);
    ASSERT_EQ(f.sink->atoms.size(), 1u);
    EXPECT_EQ(f.sink->atoms[0].payload, std::vector<uint8_t>(12, 0));
  }
  {  // A tag without a serialization ends the write with 0x8C010002.
    TaggedFixture f(10);
    class CBareTag : public CBitstreamTag {};
    CSidebandList sideband;
    sideband.Insert(CCountedPtr<CBitstreamTag>(new CBareTag), 2);
    CDataSocketRequest r = Request(f.Frames(), 10, kSeqPosition, &sideband);
    // This failure comes out as an exception, not as a request result. The 2 bytes ahead of the
    // tag were already consumed, so the input position stays at 2.
    EXPECT_EQ(ThrownCode([&] { f.socket->Write(r); }), static_cast<int32_t>(kSerSerializationMissing));
    EXPECT_EQ(f.socket->GetInputPosition(), 2);
  }
}

}  // namespace
