// A received stream's atoms, written by testdata/encapsulation_vectors.py
// with the independent model tests/oracles/zp_atoms.py, through the atom
// socket and the de-encapsulation socket: the frames, the tags and where
// they land, what ends the stream and what is only skipped.
#include "streaming/receive/atom_to_tagged_push_socket.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "atoms/serializers/log_buffer_serialization.h"
#include "atoms/serializers/tag_serialization.h"
#include "atoms/testing/counted_atoms.h"
#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/testing/test_sockets.h"
#include "streaming/endpoint/link/testing/loopback_pair.h"
#include "streaming/messages/stream_tag.h"

namespace {

using atom_test::Bytes;
using socket_test::CTestTag;
using socket_test::Entries;
using socket_test::Tag;

// The vector file's atoms by name, and the wrapped tags' {pts, seed, pos}.
struct EncapsulationVectors {
  std::map<std::string, Bytes> atoms;
  std::map<std::string, std::vector<int64_t>> origs;
  std::map<std::string, std::string> payloads;

  EncapsulationVectors() {
    for (const auto& v : atom_test::ReadVectors("encapsulation_vectors", "atom", 2, false)) {
      atoms[v.fields[0]] = atom_test::FromHex(v.fields[1]);
    }
    for (const auto& v : atom_test::ReadVectors("encapsulation_vectors", "orig", 4, false)) {
      origs[v.fields[0]] = {std::stoll(v.fields[1]), std::stoll(v.fields[2]), std::stoll(v.fields[3])};
    }
    for (const auto& v : atom_test::ReadVectors("encapsulation_vectors", "payload", 2, false)) {
      payloads[v.fields[0]] = v.fields[1];
    }
  }

  // The whole atom's bytes (header included) as a counted atom.
  CCountedPtr<CCountedAtom> Atom(const std::string& name) const {
    const auto it = atoms.find(name);
    EXPECT_NE(it, atoms.end()) << name;
    if (it == atoms.end() || it->second.size() < 8) return nullptr;
    const Bytes& bytes = it->second;
    const uint32_t code = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return atom_test::MakeAtom(code, Bytes(bytes.begin() + 8, bytes.end()));
  }
};

const EncapsulationVectors& Vectors() {
  static const EncapsulationVectors vectors;
  return vectors;
}

// A short name of a tag: "Z<seed>" for a stream tag by its wrapped tag's
// seed ("Z-" without one), "P<seed>" for a PTS tag, "T<id>" for a test tag.
std::string TagName(const CCountedPtr<CBitstreamTag>& tag) {
  if (auto* z = dynamic_cast<ZPTag*>(tag.Get())) {
    return z->GetOrigTag() == nullptr ? "Z-" : "Z" + std::to_string(z->GetOrigTag()->GetSeed());
  }
  if (auto* p = dynamic_cast<CBitstreamTagPTS*>(tag.Get())) return "P" + std::to_string(p->GetSeed());
  if (auto* t = dynamic_cast<CTestTag*>(tag.Get())) return "T" + std::to_string(t->id);
  return "?";
}

// One write a capture target took: "<position>:<frames>:<payload hex>[<tag>@<pos> ...]".
struct CapturedWrite {
  std::string text;
  std::vector<CCountedPtr<CBitstreamTag>> tags;
};

// A target of raw 4-byte elements or of log buffers that keeps every write
// (written on one thread, read on another when Texts is used).
class CCaptureTarget : public CDataPushSocket {
 public:
  explicit CCaptureTarget(const CDataTraits& traits) : CDataPushSocket(traits) {}

  std::vector<CapturedWrite> writes;
  std::vector<CCountedPtr<CCountedObject>> objects;

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> out;
    for (const auto& w : writes) out.push_back(w.text);
    return out;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    CapturedWrite w;
    w.text = std::to_string(r.position) + ":" + std::to_string(r.requested) + ":";
    if (IsRaw()) {
      w.text += atom_test::ToHex(r.frames.data, static_cast<uint64_t>(r.requested) * unitSize);
    } else {
      for (int64_t i = 0; i < r.requested; ++i) {
        CCountedObjectPtr object;
        GetOps().GetObject(object, CFramePointer(r.frames.traits, r.frames.GetElement(i)));
        objects.push_back(object);
      }
      w.text += "obj";
    }
    w.text += "[";
    for (const CSidebandListItem& item : r.GetSideband()) {
      if (w.text.back() != '[') w.text += " ";
      w.text += TagName(item.tag) + "@" + std::to_string(item.position);
      w.tags.push_back(item.tag);
    }
    w.text += "]";
    writes.push_back(std::move(w));
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
};

struct WriteOutcome {
  UlqResult result;
  int64_t transferred;
};

// Writes the atoms (null names give null atoms) in one request with the
// given sideband, at position (kSeqPosition: sequential).
WriteOutcome WriteAtoms(CDataPushSocket& socket, const std::vector<std::string>& names,
                        const CSidebandList& sideband = CSidebandList(), int64_t position = kSeqPosition) {
  atom_test::AtomSlots slots(static_cast<int64_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "null") continue;
    const CCountedPtr<CCountedAtom> atom = Vectors().Atom(names[i]);
    CFramePointer at(MakeCountedAtomTraits(), slots.array.GetElement(static_cast<int64_t>(i)));
    GetCountedAtomFrameOps().SetObject(at, CCountedObjectPtr(atom.Get()));
  }
  CSidebandList list(sideband);
  CDataSocketRequest request(slots.array, static_cast<int64_t>(names.size()), position, &list,
                             CSocketDeadline(), nullptr, 0);
  socket.Write(request);
  return {request.result, request.transferred};
}

size_t LinesWith(const CRecordingLogger& logger, const std::string& part) {
  size_t n = 0;
  for (const auto& line : logger.Lines()) n += line.text.find(part) != std::string::npos;
  return n;
}

class AtomToTaggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTagSerializations();
    RegisterLogBufferSerializations();
    ZPRegisterTagClasses();
  }

  CCountedPtr<CAtomToTaggedPushSocket> Make(const CCountedPtr<CCaptureTarget>& target, bool passSideband,
                                            CCountedClassFilter elementClass = nullptr) {
    return CCountedPtr<CAtomToTaggedPushSocket>(new CAtomToTaggedPushSocket(
        CDataPushSocketPtr(target.Get()), 0, CRelayLoggerPtr(logger.Get()), passSideband, nullptr,
        elementClass));
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CCaptureTarget> raw{new CCaptureTarget(CDataTraits::Raw(4))};
};

struct AtomCase {
  const char* name;
  std::vector<std::string> atoms;
  bool passSideband;
  Entries requestTags;  // {atom index, test tag id}
  std::vector<std::string> writes;
  int64_t transferred;
  UlqResult result;
  const char* logged;  // a line part, or null for no line
};

TEST_F(AtomToTaggedTest, AtomsBecomeFramesWithTheirTagsOrEndTheStream) {
  const std::string p8 = Vectors().payloads.at("raw8");
  const std::string p4of6 = Vectors().payloads.at("raw6").substr(0, 8);
  const AtomCase cases[] = {
      {"remainder of an element is not written", {"raw6"}, false, {}, {"0:1:" + p4of6 + "[]"}, 1, 0, nullptr},
      {"two tags go out at the first frame of the data behind them",
       {"tag1", "tag2", "raw8", "raw6"},
       false,
       {},
       {"0:2:" + p8 + "[Z3@0 Z5@0]", "2:1:" + p4of6 + "[]"},
       4,
       0,
       nullptr},
      {"request tags of data atoms stay behind without pass-sideband",
       {"raw8", "raw6"}, false, {{0, 7}, {1, 8}}, {"0:2:" + p8 + "[]", "2:1:" + p4of6 + "[]"}, 2, 0, nullptr},
      {"request tags of data atoms move to the data's output position",
       {"raw8", "raw6"}, true, {{0, 7}, {1, 8}}, {"0:2:" + p8 + "[T7@0]", "2:1:" + p4of6 + "[T8@2]"}, 2, 0, nullptr},
      {"a plain PTS tag and one without a wrapped tag are tags too",
       {"pts", "tag0", "raw8"}, false, {}, {"0:2:" + p8 + "[P9@0 Z-@0]"}, 3, 0, nullptr},
      // A registered class that is no tag must not be built from peer bytes
      // for a raw stream: it is skipped as unknown, and the stream goes on.
      {"a log buffer atom on a raw stream is an unknown atom",
       {"log", "raw8"}, false, {}, {"0:2:" + p8 + "[]"}, 2, 0, "Ignoring unknown atom: "},
      {"a null atom ends the stream", {"raw8", "null", "raw6"}, false, {}, {"0:2:" + p8 + "[]"}, 1,
       kSocketEndOfStream, "Null atom written, triggering EOF."},
      {"tags without data behind them are not written", {"raw8", "tag1"}, false, {}, {"0:2:" + p8 + "[]"}, 2, 0,
       nullptr},
  };
  for (const AtomCase& c : cases) {
    SCOPED_TRACE(c.name);
    raw = new CCaptureTarget(CDataTraits::Raw(4));
    logger = new CRecordingLogger();
    const CCountedPtr<CAtomToTaggedPushSocket> socket = Make(raw, c.passSideband);
    CSidebandList sideband;
    for (const auto& [index, id] : c.requestTags) sideband.Insert(Tag(id), index);
    const WriteOutcome outcome = WriteAtoms(*socket, c.atoms, sideband);
    EXPECT_EQ(raw->Texts(), c.writes);
    EXPECT_EQ(outcome.transferred, c.transferred);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(socket->GetAtomsConsumed(), c.transferred);
    if (c.logged != nullptr) {
      ASSERT_EQ(logger->Lines().size(), 1u);
      EXPECT_EQ(logger->Lines()[0].text.rfind(c.logged, 0), 0u) << logger->Lines()[0].text;
      EXPECT_EQ(logger->Lines()[0].level, kLogError);
      EXPECT_EQ(logger->Lines()[0].function, "");
    } else {
      EXPECT_TRUE(logger->Lines().empty());
    }
  }
}

TEST_F(AtomToTaggedTest, PositionsAndRequestsItCannotTake) {
  const CCountedPtr<CAtomToTaggedPushSocket> socket = Make(raw, false);
  // Positioned writes continue at the atoms consumed so far.
  EXPECT_EQ(WriteAtoms(*socket, {"raw8"}, CSidebandList(), 0).transferred, 1);
  const WriteOutcome gap = WriteAtoms(*socket, {"raw8"}, CSidebandList(), 5);
  EXPECT_EQ(gap.result, kSocketParameterError);
  EXPECT_EQ(gap.transferred, 0);
  // A positioned request's tags count from the stream's start.
  CSidebandList atOne;
  atOne.Insert(Tag(4), 1);
  const CCountedPtr<CAtomToTaggedPushSocket> passing = Make(raw, true);
  EXPECT_EQ(WriteAtoms(*passing, {"raw8"}, CSidebandList(), 0).transferred, 1);
  EXPECT_EQ(WriteAtoms(*passing, {"raw6"}, atOne, 1).transferred, 1);
  EXPECT_EQ(raw->writes.back().text, "2:1:" + Vectors().payloads.at("raw6").substr(0, 8) + "[T4@2]");

  // A request of anything but counted atoms is the end of the stream.
  int32_t values[2] = {1, 2};
  CDataSocketRequest bytes(CFramePointer(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(values)), 2,
                           kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  socket->Write(bytes);
  EXPECT_EQ(bytes.result, kSocketEndOfStream);
  EXPECT_EQ(bytes.transferred, 0);

  // The sequential start position is refused at construction.
  EXPECT_EQ(atom_test::ThrownCode([&] {
              CCountedPtr<CAtomToTaggedPushSocket> bad(new CAtomToTaggedPushSocket(
                  CDataPushSocketPtr(raw.Get()), kSeqPosition, nullptr, false, nullptr));
            }),
            kSocketParameterError);
}

TEST_F(AtomToTaggedTest, ObjectStreamsTakeOnlyTheirElementClass) {
  const CDataTraits logTraits = CCountedPtrFrameOps<CLogBuffer>::GetTraits();
  CCountedPtr<CCaptureTarget> logs(new CCaptureTarget(logTraits));
  const CCountedPtr<CAtomToTaggedPushSocket> socket =
      Make(logs, false, &IsCountedSerializationOfKind<CLogBuffer>);
  EXPECT_EQ(WriteAtoms(*socket, {"tag1", "log", "log"}).transferred, 3);
  ASSERT_EQ(logs->Texts(), (std::vector<std::string>{"0:1:obj[Z3@0]", "1:1:obj[]"}));
  auto* buffer = dynamic_cast<CLogBuffer*>(logs->objects[0].Get());
  ASSERT_NE(buffer, nullptr);

  // Raw data on an object stream ends it.
  const WriteOutcome rawData = WriteAtoms(*socket, {"log", "raw8"});
  EXPECT_EQ(rawData.transferred, 1);
  EXPECT_EQ(rawData.result, kSocketEndOfStream);
  EXPECT_EQ(LinesWith(*logger, "Attempted to write raw-data atoms to an object stream, triggering EOF."), 1u);

  // Without the element class no object is built from the peer's bytes.
  CCountedPtr<CCaptureTarget> closed(new CCaptureTarget(logTraits));
  const CCountedPtr<CAtomToTaggedPushSocket> strict = Make(closed, false);
  EXPECT_EQ(WriteAtoms(*strict, {"log"}).transferred, 1);
  EXPECT_TRUE(closed->writes.empty());
  EXPECT_EQ(LinesWith(*logger, "Ignoring unknown atom: "), 1u);
}

TEST_F(AtomToTaggedTest, UnknownCodesAreReportedOnceWhileTheListHasRoom) {
  const CCountedPtr<CAtomToTaggedPushSocket> socket = Make(raw, false);
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) names.push_back(i < 10 ? "unk0" + std::to_string(i) : "unk" + std::to_string(i));
  names.insert(names.end(), {"unk16", "unk00", "unk15", "zero", "zero", "raw8"});
  EXPECT_EQ(WriteAtoms(*socket, names).transferred, static_cast<int64_t>(names.size()));
  EXPECT_EQ(raw->writes.size(), 1u);
  // 16 codes fill the list and are reported once each; the 17th finds it
  // full and is reported every time; a zero code always.
  EXPECT_EQ(LinesWith(*logger, "Ignoring unknown atom: "), 16u + 2u + 2u);
  EXPECT_EQ(socket->GetUnknownCodeCount(), 16);
}

// A malformed atom of a class the socket knows (a stream tag without its
// section, a PTS tag cut short) is skipped and the stream goes on; a run of
// them, also one that goes on into the next request, logs one line.
TEST_F(AtomToTaggedTest, MalformedAtomsOfKnownClassesAreSkippedWithOneLinePerRun) {
  const CCountedPtr<CAtomToTaggedPushSocket> socket = Make(raw, false);
  const std::string p8 = Vectors().payloads.at("raw8");
  const std::string p4of6 = Vectors().payloads.at("raw6").substr(0, 8);
  WriteOutcome outcome = WriteAtoms(*socket, {"badtag", "badpts", "badtag", "tag1", "raw8", "badpts", "raw6"});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.transferred, 7);
  EXPECT_EQ(raw->Texts(), (std::vector<std::string>{"0:2:" + p8 + "[Z3@0]", "2:1:" + p4of6 + "[]"}));
  ASSERT_EQ(LinesWith(*logger, "Ignoring malformed atom: "), 2u);
  const CRecordedLine first = logger->Lines()[0];
  EXPECT_EQ(first.text.rfind("Ignoring malformed atom: [AtomSize:", 0), 0u) << first.text;
  EXPECT_NE(first.text.find("error 0x8C010001"), std::string::npos) << first.text;
  EXPECT_EQ(first.level, kLogError);

  outcome = WriteAtoms(*socket, {"badtag"});
  EXPECT_EQ(outcome.transferred, 1);
  outcome = WriteAtoms(*socket, {"badpts", "tag2", "raw8"});
  EXPECT_EQ(outcome.transferred, 3);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(LinesWith(*logger, "Ignoring malformed atom: "), 3u);
  EXPECT_EQ(raw->Texts().back(), "3:2:" + p8 + "[Z5@3]");
  EXPECT_EQ(socket->GetAtomsConsumed(), 11);
}

TEST_F(AtomToTaggedTest, TagsWaitingForDataAreCapped) {
  const CCountedPtr<CAtomToTaggedPushSocket> socket = Make(raw, false);
  // 300 PTS tags with seeds 0..299, written as the phone writes them.
  const int32_t kTags = 300;
  atom_test::AtomSlots slots(kTags);
  for (int32_t i = 0; i < kTags; ++i) {
    CCountedPtr<CBitstreamTagPTS> tag(new CBitstreamTagPTS(i, i, 0, -1, -1, 90000, nullptr));
    CSerAtom storage;
    SerializeCountedObject(storage, tag.Get(), true);
    CCountedPtr<CCountedAtom> atom;
    ASSERT_EQ(SafeNew(atom, std::move(storage)), 0);
    GetCountedAtomFrameOps().SetObject(CFramePointer(MakeCountedAtomTraits(), slots.array.GetElement(i)),
                                       CCountedObjectPtr(atom.Get()));
  }
  for (int32_t half = 0; half < 2; ++half) {
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), slots.array.GetElement(half * 150)), 150,
                               kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    socket->Write(request);
    EXPECT_EQ(request.transferred, 150);
  }
  EXPECT_EQ(socket->GetPendingTagCount(), CAtomToTaggedPushSocket::kMaxPendingTags);
  EXPECT_EQ(LinesWith(*logger, "tags waiting for data, dropping the oldest."), 1u);
  WriteAtoms(*socket, {"raw8"});
  ASSERT_EQ(raw->writes.size(), 1u);
  const auto& tags = raw->writes[0].tags;
  ASSERT_EQ(tags.size(), 256u);
  EXPECT_EQ(TagName(tags.front()), "P44");  // the oldest 44 went
  EXPECT_EQ(TagName(tags.back()), "P299");
  EXPECT_EQ(socket->GetPendingTagCount(), 0);
}

// ---- De-encapsulation

class DeencapTest : public AtomToTaggedTest {};

TEST_F(DeencapTest, StreamTagsComeOutAsTheTagsTheyWrapAtTheSamePlace) {
  // atoms -> atom socket -> de-encapsulation -> capture, as a consumer's
  // chain is without its pipe.
  CCountedPtr<ZPConsumerDeencapSocket> deencap(
      new ZPConsumerDeencapSocket(CDataPushSocketPtr(raw.Get()), CRelayLoggerPtr(logger.Get())));
  const ZPEndpointTimeBasePtr timeBase(new ZPEndpointTimeBase(CTimeBase(), false));
  const CCountedPtr<CAtomToTaggedPushSocket> socket(new CAtomToTaggedPushSocket(
      CDataPushSocketPtr(deencap.Get()), 0, nullptr, false, timeBase));
  EXPECT_EQ(WriteAtoms(*socket, {"raw6", "tag1", "raw8", "tag2", "tag0", "raw6"}).transferred, 6);
  const std::string p8 = Vectors().payloads.at("raw8");
  const std::string p4 = Vectors().payloads.at("raw6").substr(0, 8);
  ASSERT_EQ(raw->Texts(), (std::vector<std::string>{"0:1:" + p4 + "[]", "1:2:" + p8 + "[P3@1]",
                                                    "3:1:" + p4 + "[P5@3]"}));
  // The wrapped tags leave with the phone's fields: the rotation code in
  // the Seed and the inversion bit in the Pos.
  for (const auto& [write, name] : {std::pair{1, "tag1"}, std::pair{2, "tag2"}}) {
    auto* tag = dynamic_cast<CBitstreamTagPTS*>(raw->writes[write].tags[0].Get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(dynamic_cast<ZPTag*>(tag), nullptr);
    const std::vector<int64_t>& orig = Vectors().origs.at(name);
    EXPECT_EQ(tag->GetPTS(), orig[0]);
    EXPECT_EQ(tag->GetSeed(), orig[1]);
    EXPECT_EQ(tag->GetPosition(), orig[2]);
    // Tags arrive without a time base: they take the endpoint's, and carry
    // the moments they were read and unwrapped.
    EXPECT_EQ(tag->GetTimeBase(), timeBase.Get());
    EXPECT_NE(tag->GetTracker().GetElement(kTagEventDeserialized), 0.0);
    EXPECT_NE(tag->GetTracker().GetElement(kTagEventDeencapsulated), 0.0);
  }
  EXPECT_EQ(LinesWith(*logger, "Null encapsulated tag:[ZPTag @CBitstreamTagPTS:"), 1u);
  EXPECT_EQ(logger->Lines()[0].function, "ZPConsumerDeencapSocket::DoWrite");
}

TEST_F(DeencapTest, AddedDelayTagsGoAndPositionsFollowTheInputTotal) {
  CCountedPtr<ZPConsumerDeencapSocket> deencap(
      new ZPConsumerDeencapSocket(CDataPushSocketPtr(raw.Get()), CRelayLoggerPtr(logger.Get())));
  int32_t values[3] = {1, 2, 3};
  const CFramePointer frames(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(values));
  // Fill content: one frame out, then the input starts over.
  EXPECT_EQ(deencap->Write(frames, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr), 1);
  deencap->SetInputTotal(0);
  CSidebandList list;
  list.Insert(CCountedPtr<CBitstreamTag>(new CAddedDelayTag(30)), 0);
  list.Insert(Tag(6), 2);
  CDataSocketRequest positioned(frames, 3, 0, &list, CSocketDeadline(), nullptr, 0);
  deencap->Write(positioned);
  EXPECT_EQ(positioned.transferred, 3);
  ASSERT_EQ(raw->writes.size(), 2u);
  EXPECT_EQ(raw->writes[1].text.substr(0, 4), "1:3:");
  EXPECT_EQ(raw->writes[1].text.substr(raw->writes[1].text.find('[')), "[T6@3]");
  EXPECT_EQ(deencap->GetInputTotal(), 3);
  EXPECT_EQ(deencap->GetOutputPosition(), 4);

  CDataSocketRequest gap(frames, 1, 7, nullptr, CSocketDeadline(), nullptr, 0);
  deencap->Write(gap);
  EXPECT_EQ(gap.result, kSocketParameterError);
  EXPECT_EQ(raw->writes.size(), 2u);
}

// ---- A phone's send endpoint and our receive endpoint over loopback

// Keeps the bytes of every atom that reaches it.
class CAtomTap : public CDataPushSocket {
 public:
  CAtomTap() : CDataPushSocket(MakeCountedAtomTraits()) {}

  std::vector<std::string> Hex() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHex;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    auto* atoms = reinterpret_cast<CCountedAtom**>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      mHex.push_back(atoms[i] == nullptr ? "null" : atom_test::ToHex(atoms[i]->GetData(), atoms[i]->GetTotalSize()));
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mHex;
};

class EncapsulationOverLoopback : public AtomToTaggedTest, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override {
    AtomToTaggedTest::SetUp();
    LinkOverLoopback();
  }
  void TearDown() override { UnlinkOverLoopback(HasFailure()); }
};

TEST_F(EncapsulationOverLoopback, SamplesArriveAsTheyWereTaggedAndOtherObjectsAreSkipped) {
  const ZPStreamInfoPtr stream = MakeTestVideoStream(0x51, 30.0);
  const CAtomUUID channel = stream->MuxChannelID;
  // The consumer's head over our receive endpoint: atom socket,
  // de-encapsulation, a destination of 4-byte elements; beside it a tap
  // that keeps the atoms' bytes.
  CCountedPtr<ZPConsumerDeencapSocket> deencap(
      new ZPConsumerDeencapSocket(CDataPushSocketPtr(raw.Get()), pcLogger));
  CCountedPtr<CAtomToTaggedPushSocket> head(new CAtomToTaggedPushSocket(
      CDataPushSocketPtr(deencap.Get()), 0, pcLogger, false, nullptr));
  CCountedPtr<CAtomTap> tap(new CAtomTap());
  CDemuxDestinationControllerPtr toHead = receiver->SubscribeToIncoming(channel, CDataPushSocketPtr(head.Get()));
  CDemuxDestinationControllerPtr toTap = receiver->SubscribeToIncoming(channel, CDataPushSocketPtr(tap.Get()));
  ASSERT_NE(toHead, nullptr);
  ASSERT_NE(toTap, nullptr);
  // The sender forwards its table once our subscription has reached it.
  Pair(sender->GetCurrentTimeBase());
  StartUpkeep();
  ASSERT_TRUE(EventuallyOverLoopback([&] {
    return LinesWith(*phoneRecorder, "Need to forward table since a new subscriber has been detected") > 0;
  }));

  const CDataPushSocketPtr samples = sender->AddStream(stream, nullptr, CDataTraits::Raw(1));
  ASSERT_NE(samples, nullptr);
  const CDataPushSocketPtr lines = sender->MakeStreamSocket(channel, CCountedPtrFrameOps<CLogBuffer>::GetTraits());
  ASSERT_NE(lines, nullptr);
  const auto phoneTag = [](int64_t pts, int32_t seed, int64_t position) {
    CCountedPtr<CBitstreamTag> orig(new CBitstreamTagPTS(pts, seed, position, -1, -1, 90000, nullptr));
    return CCountedPtr<CBitstreamTag>(new ZPTag(-1, -1, orig));
  };
  Bytes raw6 = atom_test::FromHex(Vectors().payloads.at("raw6"));
  Bytes raw8 = atom_test::FromHex(Vectors().payloads.at("raw8"));
  CSidebandList first;
  first.Insert(phoneTag(90000, 3, 2 | 0x100), 0);
  EXPECT_EQ(samples->Write(CFramePointer(CDataTraits::Raw(1), raw6.data()), 6, kSeqPosition, &first,
                           CSocketDeadline(), nullptr),
            6);
  CSidebandList second;
  second.Insert(phoneTag(93000, 5, 4), 0);
  second.Insert(phoneTag(96000, 7, 0), 0);
  EXPECT_EQ(samples->Write(CFramePointer(CDataTraits::Raw(1), raw8.data()), 8, kSeqPosition, &second,
                           CSocketDeadline(), nullptr),
            8);
  const char kText[] = "hello from the phone";
  CCountedPtr<CLogBuffer> line(new CLogBuffer(kLogInfo, kText, -1, "Phone::Log", true));
  CLogBuffer* slot = line.Get();
  EXPECT_EQ(lines->Write(CFramePointer(CCountedPtrFrameOps<CLogBuffer>::GetTraits(), reinterpret_cast<uint8_t*>(&slot)),
                         1, kSeqPosition, nullptr, CSocketDeadline(), nullptr),
            1);

  // The phone's atoms, byte for byte as the independent model writes them.
  std::vector<std::string> wire;
  for (const auto& v : atom_test::ReadVectors("encapsulation_vectors", "wire", 2, false)) wire.push_back(v.fields[1]);
  ASSERT_TRUE(EventuallyOverLoopback([&] { return tap->Hex().size() >= wire.size(); }));
  EXPECT_EQ(tap->Hex(), wire);

  // What the consumer's destination gets: whole elements, the wrapped tags
  // at the first frame of their data, the log line skipped (not the end of
  // the stream: the head took all six atoms).
  const std::string p4 = Vectors().payloads.at("raw6").substr(0, 8);
  EXPECT_EQ(raw->Texts(), (std::vector<std::string>{"0:1:" + p4 + "[P3@0]",
                                                    "1:2:" + Vectors().payloads.at("raw8") + "[P5@1 P7@1]"}));
  EXPECT_EQ(head->GetAtomsConsumed(), 6);
  EXPECT_EQ(LinesWith(*pcRecorder, "Ignoring unknown atom: "), 1u);
  toHead.Clear();
  toTap.Clear();
}

}  // namespace
