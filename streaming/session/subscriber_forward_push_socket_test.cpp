#include "streaming/session/subscriber_forward_push_socket.h"

#include <string>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "gtest/gtest.h"
#include "sockets/testing/test_sockets.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/messages.h"
#include "streaming/session/testing/recording_sockets.h"

namespace {

using session_test::AtomFrames;
using session_test::AtomPtr;
using session_test::CQueuedAtomSource;
using session_test::CRecordingAtomSocket;
using session_test::Key;
using session_test::MakeAtom;
using session_test::kCode;

using Socket = CAtomDemuxSubscriberForwardPushSocket;

struct Fixture {
  CCountedPtr<CRecordingAtomSocket> target{new CRecordingAtomSocket};
  CCountedPtr<Socket> socket{new Socket(CDataPushSocketPtr(target.Get()), kSeqPosition)};

  CDataSocketRequest Request(std::vector<AtomPtr>& atoms, int64_t position = kSeqPosition,
                             CSidebandList* sideband = nullptr) {
    return CDataSocketRequest(AtomFrames(atoms), static_cast<int64_t>(atoms.size()), position, sideband,
                              CSocketDeadline::Forever(), nullptr, 0);
  }
};

TEST(SubscriberForwardPushSocket, ForwardsSubscribedAtomsOneByOne) {
  Fixture f;
  f.socket->GetSubscription().AddKey(Key(1), Key(9));
  f.socket->GetSubscription().AddKey(Key(3), Key(9));
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(2), 2), AtomPtr(),
                             MakeAtom(kCode, Key(3), 3)};
  CSidebandList sideband;
  for (int32_t i = 0; i < 4; ++i) sideband.Insert(socket_test::Tag(i), i);
  auto request = f.Request(atoms, kSeqPosition, &sideband);
  EXPECT_EQ(f.socket->Write(request), 4);  // forwarded or not, every frame counts
  EXPECT_EQ(request.result, 0);
  EXPECT_EQ(f.socket->GetSourcePosition(), 4);
  const auto writes = f.target->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(f.target->Tags(), (std::vector<uint32_t>{1, 3}));
  for (const auto& w : writes) {
    EXPECT_EQ(w.requested, 1);
    EXPECT_EQ(w.position, kSeqPosition);
    EXPECT_EQ(w.sidebandPositions, std::vector<int64_t>{0});  // only its own, moved to 0
    EXPECT_NE(w.flags & CDataSocketRequest::kSubRequest, 0u);
  }

  // A write of nothing completes at once.
  std::vector<AtomPtr> none(1);
  CDataSocketRequest empty(AtomFrames(none), 0, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(f.socket->Write(empty), 0);
  EXPECT_EQ(empty.result, 0);
}

TEST(SubscriberForwardPushSocket, NullKeyTakesEveryAtom) {
  Fixture f;
  f.socket->GetSubscription().AddKey(CAtomUUID{}, Key(9));
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(2), 2), MakeAtom(kCode, {}, 3)};
  auto request = f.Request(atoms);
  EXPECT_EQ(f.socket->Write(request), 3);
  EXPECT_EQ(f.target->Tags(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(SubscriberForwardPushSocket, RefusesMisplacedAndRawWrites) {
  Fixture f;
  f.socket->GetSubscription().AddKey(CAtomUUID{}, Key(9));
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(1), 1)};
  auto misplaced = f.Request(atoms, 3);
  f.socket->Write(misplaced);
  EXPECT_EQ(misplaced.result, kSocketParameterError);
  EXPECT_EQ(f.socket->GetSourcePosition(), 0);
  auto placed = f.Request(atoms, 0);
  EXPECT_EQ(f.socket->Write(placed), 1);
  EXPECT_EQ(f.socket->GetSourcePosition(), 1);

  std::vector<int32_t> values{1};
  CDataSocketRequest raw(socket_test::FramesOf(values), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                         nullptr, 0);
  f.socket->Write(raw);
  EXPECT_EQ(raw.result, kSocketParameterError);
  EXPECT_EQ(f.target->Tags().size(), 1u);
}

TEST(SubscriberForwardPushSocket, TargetFailureEndsTheWrite) {
  Fixture f;
  f.socket->GetSubscription().AddKey(CAtomUUID{}, Key(9));
  f.target->failAt = 1;
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(1), 2), MakeAtom(kCode, Key(1), 3)};
  auto request = f.Request(atoms);
  EXPECT_EQ(f.socket->Write(request), 1);
  EXPECT_EQ(request.result, kSocketIOError);
  EXPECT_EQ(f.socket->GetSourcePosition(), 1);
  EXPECT_EQ(f.target->Tags(), (std::vector<uint32_t>{1}));
}

TEST(SubscriberForwardPushSocket, PrintForm) {
  Fixture f;
  f.socket->GetSubscription().AddKey(Key(5), Key(9));
  CStringBuilder text;
  f.socket->Print(text);
  const std::string s = text.GetText();
  EXPECT_EQ(s.rfind("[SubForward Sub:[Seed:1 Treap:Treap<", 0), 0u) << s;
  EXPECT_NE(s.find("[<0x9>:0x5,0x1] }] Target: [Push "), std::string::npos) << s;
}

TEST(DemuxDestinationController, HoldsTheRegistrationForItsLifetime) {
  CAtomDemuxPushSocketPtr demux;
  ASSERT_EQ(CAtomDemuxPushSocket::Create(demux, nullptr, nullptr, false), 0);
  CCountedPtr<CRecordingAtomSocket> target(new CRecordingAtomSocket);
  auto handle = SubscribeDemuxKey(demux, Key(7), Key(9), CDataPushSocketPtr(target.Get()), kSeqPosition);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(demux->GetDestinationCount(), 1);
  EXPECT_TRUE(demux->GetSubscription().HasKeyValue(Key(7), Key(9)));
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(7), 1), MakeAtom(kCode, Key(8), 2)};
  CDataSocketRequest first(AtomFrames(atoms), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  demux->Write(first);
  EXPECT_EQ(target->Tags(), (std::vector<uint32_t>{1}));
  // The demultiplexer, the controller and the socket hold the target.
  EXPECT_EQ(target->GetReferenceCount(), 2);
  handle.Clear();
  EXPECT_EQ(demux->GetDestinationCount(), 0);
  EXPECT_EQ(target->GetReferenceCount(), 1);
  EXPECT_FALSE(demux->GetSubscription().HasKey(Key(7)));
  CDataSocketRequest second(AtomFrames(atoms), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  demux->Write(second);
  EXPECT_EQ(target->Tags().size(), 1u);
}

TEST(DemuxDestinationController, ReleasedFromInsideTheWriteItRegistered) {
  CAtomDemuxPushSocketPtr demux;
  ASSERT_EQ(CAtomDemuxPushSocket::Create(demux, nullptr, nullptr, false), 0);
  CCountedPtr<CRecordingAtomSocket> target(new CRecordingAtomSocket);
  auto handle = SubscribeDemuxKey(demux, Key(7), Key(9), CDataPushSocketPtr(target.Get()), kSeqPosition);
  target->onWrite = [&] { handle.Clear(); };
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(7), 1), MakeAtom(kCode, Key(7), 2)};
  CDataSocketRequest request(AtomFrames(atoms), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(demux->Write(request), 2);
  EXPECT_EQ(target->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(demux->GetDestinationCount(), 0);
}

// An object whose start operation throws.
class CRefusing : public virtual CCountedObject {
 public:
  void Start(int&) { throw static_cast<int>(kResultFail); }
  void Stop(int&) { ++stops; }
  int stops = 0;
};

TEST(DemuxDestinationController, FailingStartLeavesNothingBehind) {
  using Controller = TParametrizedBracketingController<CRefusing, int, &CRefusing::Stop>;
  CCountedPtr<CRefusing> object(new CRefusing);
  int argument = 0;
  TSafeNewRecord<Controller> record;
  EXPECT_EQ(SafeNew(record, object, 1, &CRefusing::Start, argument), kResultFail);
  EXPECT_EQ(record.object, nullptr);
  EXPECT_EQ(object->GetReferenceCount(), 1);
  EXPECT_EQ(object->stops, 0);
}

TEST(ReadCountedObject, ReadsOneAtomIntoAnObject) {
  CQueuedAtomSource source;
  // A registered class: a request message written as its class atom.
  ZPRegisterCommunicatorMessageClasses();
  CCountedPtr<ZPRequestMessage> message(new ZPRequestMessage(Key(3), Key(4), Key(5)));
  CCountedPtr<CRecordingAtomSocket> written(new CRecordingAtomSocket);
  ASSERT_EQ(WriteCountedObjectAsAtom(CDataPushSocketPtr(written.Get()), message.Get(), kSeqPosition), 1);
  const AtomPtr atom = written->Writes().at(0).atom;
  source.Push(atom);
  source.Push(MakeAtom(MakeAtomCode("zzzz"), Key(1)));  // no class reads it
  AtomPtr empty;
  ASSERT_EQ(MakeCountedAtom(empty, 0, 0), 0);
  source.Push(empty);  // type 0

  struct Case {
    const char* name;
    bool object;
    int32_t code;
  } cases[] = {{"message", true, static_cast<int32_t>(atom->GetCode())},
               {"unknown", false, static_cast<int32_t>(MakeAtomCode("zzzz"))},
               {"type 0", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AtomPtr> slot(1);
    CDataSocketRequest parent(AtomFrames(slot), 1, kCurPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    int32_t code = -1;
    CCountedObjectPtr object = ReadCountedObject(source, parent, &code);
    EXPECT_EQ(object != nullptr, c.object);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(parent.transferred, c.object ? 1 : 0);
    EXPECT_EQ(source.lastPosition, kSeqPosition);  // the current position reads sequentially
    if (c.object) {
      EXPECT_NE(dynamic_cast<ZPRequestMessage*>(object.Get()), nullptr);
    }
  }
  // Nothing left: the read's time-out becomes the parent's result.
  std::vector<AtomPtr> slot(1);
  CDataSocketRequest parent(AtomFrames(slot), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  int32_t code = -1;
  EXPECT_EQ(ReadCountedObject(source, parent, &code), nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(parent.result, kSocketTimedOut);
}

}  // namespace
