/*
 * Checks the packet form of atoms in both directions: a writer cuts atoms into packets with a
 * 40-byte header, and a reader puts atoms back together from them. The writer tests send into a
 * target that records each write as one datagram, so packet bounds, addresses and deadlines can be
 * compared. Those recorded packets are then often fed to a reader, either joined into a byte
 * stream or one datagram per read. Vector files supply expected packets, atoms and log lines,
 * while hand-built headers and scripted short transfers cover the edge cases. Slots passed to the
 * writer are borrowed pointers, so each atom list must outlive the writes that use it.
 */
#include "atoms/transport/atom_packet_sockets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/byte_sockets.h"
#include "atoms/testing/counted_atoms.h"
#include "base/testing/recording_logger.h"
#include "gtest/gtest.h"
#include "sockets/filters/packet_adapter_socket.h"

namespace {

using atom_test::AtomFrames;
using atom_test::AtomSlots;
using atom_test::Bytes;
using atom_test::CByteSource;
using atom_test::CByteTarget;
using atom_test::DescribeAtoms;
using atom_test::FromHex;
using atom_test::MakeAtom;
using atom_test::ParseAtoms;
using atom_test::ParseUUID;
using atom_test::ThrownCode;
using atom_test::ToHex;

using CWriter = CAtomToPacketizedPushSocket;
using CReader = CPacketizedToAtomPullSocket;
using AtomList = std::vector<CCountedPtr<CCountedAtom>>;

// Splits "a,b,c" ("-": nothing).
std::vector<std::string> SplitList(const std::string& list) {
  // Empty items are kept: "a,,b" gives three parts with an empty one in the middle, and an empty
  // list gives one empty part. That is why a list of nothing needs its own mark.
  std::vector<std::string> parts;
  if (list == "-") return parts;
  size_t pos = 0;
  for (;;) {
    const size_t end = list.find(',', pos);
    // For "aa,bb" the first pass finds the comma at 2, takes "aa" and goes on at 3; the second
    // finds none and takes the rest, "bb".
    parts.push_back(list.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return parts;
    pos = end + 1;
  }
}

// A byte target that keeps every write apart: one write is one datagram,
// sent to the address attached to it.
class CPacketTarget : public CByteTarget {
 public:
  using CByteTarget::CByteTarget;
  // The three vectors gain one entry per write, so the same index in each describes the same
  // datagram. A write that moves fewer bytes than asked still gets an entry, holding just the
  // bytes moved.
  std::vector<Bytes> packets;
  std::vector<void*> addresses;
  std::vector<int64_t> deadlines;

 protected:
  // The base class appends to one buffer, so the packet is what that buffer gained during this
  // call. The size must be taken before the base call, or the start of the packet would be lost.
  int64_t DoWrite(CDataSocketRequest& r) override {
    deadlines.push_back(r.deadline.deadline);
    addresses.push_back(r.attachmentKind == CDataSocketRequest::kAttachNetworkAddress ? r.attachment
                                                                                      : nullptr);
    const size_t before = written.size();
    const int64_t n = CByteTarget::DoWrite(r);
    packets.emplace_back(written.begin() + static_cast<ptrdiff_t>(before), written.end());
    return n;
  }
};

// A datagram source: each read hands out at most one datagram; a datagram
// shorter than asked completes partially, as a datagram socket's read does,
// and its sender goes to an attached address.
class CDatagramSource : public CDataPullSocket {
 public:
  // The unit is one byte, so the counts requested and completed in DoRead are byte counts and can
  // go straight to memcpy.
  explicit CDatagramSource(std::vector<Bytes> datagrams)
      : CDataPullSocket(CDataTraits::Raw(1)), datagrams(std::move(datagrams)) {}
  std::vector<Bytes> datagrams;
  size_t next = 0;
  int32_t sender = 0;

 protected:
  // What a read does not ask for of a datagram is lost, because next moves on before the copy:
  // asking 10 of a 50-byte datagram drops 40 bytes. Asking 64 of a 43-byte one completes partially
  // with 43. Once the list is used up, reads time out without touching the address or the buffer.
  int64_t DoRead(CDataSocketRequest& r) override {
    if (next >= datagrams.size()) return r.Complete(kSocketTimedOut, 0);
    if (r.attachmentKind == CDataSocketRequest::kAttachNetworkAddress) {
      *static_cast<int32_t*>(r.attachment) = ++sender;
    }
    const Bytes& datagram = datagrams[next++];
    const int64_t n = std::min<int64_t>(r.requested, static_cast<int64_t>(datagram.size()));
    std::memcpy(r.frames.data, datagram.data(), static_cast<size_t>(n));
    return r.Complete(n < r.requested ? kSocketPartial : kResultSuccess, n);
  }
};

// The pointers carry no reference of their own; the list must stay alive as long as the result is
// in use.
std::vector<CCountedAtom*> RawPointers(const AtomList& atoms) {
  std::vector<CCountedAtom*> raw;
  for (const auto& atom : atoms) raw.push_back(atom.Get());
  return raw;
}

// Returns just the count of atoms taken, or -1 for a refusal. The result code stays in the local
// request, so tests that check the code build a request themselves.
int64_t WriteAtoms(CWriter& writer, std::vector<CCountedAtom*>& slots, uint32_t flags = 0) {
  CDataSocketRequest r(AtomFrames(slots), static_cast<int64_t>(slots.size()), kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, flags);
  return writer.Write(r);
}

// Reads one atom at a time until the source has nothing more, reading on
// after an invalid header; the atoms in order.
AtomList ReadAll(CReader& reader, const std::function<bool()>& more) {
  AtomList atoms;
  AtomSlots slots(1);
  // The bound matters for a state error, which is retried even when more() answers false; a reader
  // that kept returning it would otherwise loop forever.
  for (int32_t guard = 0; guard < 100000; ++guard) {
    CDataSocketRequest r(slots.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    if (reader.Read(r) == 1) {
      // The single slot is used again by the next read, so the list takes its own reference to the
      // atom here.
      atoms.emplace_back(slots[0]);
    } else if (r.result != kSocketStateError && !more()) {
      break;
    }
  }
  return atoms;
}

// Joins the lines as level:text with a bar between them, and gives "-" for an empty log, so a
// whole log compares as one string. It also expects each recorded line to have an empty function
// name.
std::string LogOf(const CRecordingLogger& logger) {
  std::string out;
  for (const CRecordedLine& line : logger.Lines()) {
    EXPECT_EQ(line.function, "");
    if (!out.empty()) out += "|";
    out += std::to_string(line.level) + ":" + line.text;
  }
  return out.empty() ? "-" : out;
}

TEST(AtomPacketForm, ChecksumMatchesTheModel) {
  for (const auto& v : atom_test::ReadVectors("atom_packet_vectors", "checksum", 3, false)) {
    SCOPED_TRACE(v.fields[0].substr(0, 40));
    const Bytes data = FromHex(v.fields[0]);
    // The full hash is a 64-bit value, hence stoull; the packet checksum below is parsed and
    // compared separately.
    EXPECT_EQ(HashBytes(data.data(), static_cast<int32_t>(data.size()), 0), std::stoull(v.fields[1], nullptr, 16));
    EXPECT_EQ(AtomPacketChecksum(data.data(), static_cast<int32_t>(data.size())),
              std::stoul(v.fields[2], nullptr, 16));
  }
  // A fixed value that needs no vector file, so the checksum is still checked if the loop above
  // had nothing to run.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(AtomPacketChecksum(abc, 3), 0x8715DD39u);
}

TEST(AtomPacketForm, WriterSendsTheModelsPackets) {
  const auto vectors = atom_test::ReadVectors("atom_packet_vectors", "write", 6, false);
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.fields[4].substr(0, 60));
    const int32_t unit = std::stoi(v.fields[0]);
    const int64_t packetSize = std::stoll(v.fields[1]);
    const AtomList atoms = ParseAtoms(v.fields[4]);
    const std::vector<std::string> expected = SplitList(v.fields[5]);
    // All atoms in one call, and one atom a call: every atom goes out whole.
    for (const bool oneByOne : {false, true}) {
      // Target and writer are made anew for each pass, so both passes start at the same sequence
      // number and can be held against the same expected packets.
      CCountedPtr<CPacketTarget> target(new CPacketTarget(unit));
      CCountedPtr<CWriter> writer(new CWriter(target.Get(), packetSize, ParseUUID(v.fields[3]),
                                              std::stoll(v.fields[2]), kSeqPosition));
      std::vector<CCountedAtom*> slots = RawPointers(atoms);
      if (oneByOne) {
        for (CCountedAtom* atom : slots) {
          std::vector<CCountedAtom*> one{atom};
          EXPECT_EQ(WriteAtoms(*writer, one), 1);
        }
      } else {
        EXPECT_EQ(WriteAtoms(*writer, slots), static_cast<int64_t>(slots.size()));
      }
      // Flush must add no packet: the writer may not hold back a part-filled one, whichever way
      // the atoms were passed. It must still hand the flush on to the target, exactly once.
      const size_t sent = target->packets.size();
      EXPECT_EQ(writer->Flush(true), kResultSuccess);
      EXPECT_EQ(target->packets.size(), sent);
      EXPECT_EQ(target->flushes, 1);
      // Stops the test on a count mismatch, since the loop below indexes both lists by the same i.
      ASSERT_EQ(target->packets.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ToHex(target->packets[i].data(), target->packets[i].size()), expected[i]) << "packet " << i;
        // The packet size is counted in units of the target, so its limit in bytes is packetSize
        // times unit.
        EXPECT_LT(target->packets[i].size(), static_cast<size_t>(packetSize * unit) + 1);
      }
    }
  }
}

TEST(AtomPacketForm, AHundredByteAtomIsOnePacketOf140Bytes) {
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  // Sequence numbers start at 9 here: the one packet carries 9, and the counter then stands at 10,
  // the number the next packet would get.
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 512, CAtomUUID{}, 9, kSeqPosition));
  Bytes payload(100);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  const AtomList atoms{MakeAtom(MakeAtomCode("Msg1"), payload)};
  std::vector<CCountedAtom*> slots = RawPointers(atoms);
  int32_t address = 0;
  CDataSocketRequest write(AtomFrames(slots), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0,
                           CDataSocketRequest::kAttachNetworkAddress, &address);
  EXPECT_EQ(writer->Write(write), 1);
  ASSERT_EQ(target->packets.size(), 1u);
  // Compares the pointer and not the value behind it: the caller's attachment itself must reach
  // the target's request.
  EXPECT_EQ(target->addresses[0], &address);  // the datagram's destination
  ASSERT_EQ(target->packets[0].size(), 140u);
  const CAtomPacketHeader header = CAtomPacketHeader::Load(target->packets[0].data());
  EXPECT_EQ(header.magic, 0x63EF);
  EXPECT_EQ(header.fragmentLength, 100);
  EXPECT_EQ(header.sequence, 9u);
  EXPECT_EQ(header.offset, 0u);
  EXPECT_EQ(header.total, 100u);
  EXPECT_EQ(header.firstWord, MakeAtomCode("Msg1"));
  // The checksum covers the fragment's bytes without the header; with a single packet the fragment
  // is the whole payload.
  EXPECT_EQ(header.checksum, AtomPacketChecksum(payload.data(), 100));
  EXPECT_TRUE(header.uuid.IsZero());
  EXPECT_EQ(writer->GetPacketCounter(), 10);
}

TEST(AtomPacketForm, ReaderDeliversAndLogsWhatTheModelDoes) {
  const auto vectors = atom_test::ReadVectors("atom_packet_vectors", "read", 5, true);
  ASSERT_GT(vectors.size(), 50u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.fields[3].substr(0, 60) + " -> " + v.rest);
    const int32_t unit = std::stoi(v.fields[0]);
    // The packets are joined without any separator, so the reader has to find where each one ends
    // from the headers, or get back in step after a bad one.
    Bytes stream;
    for (const std::string& packet : SplitList(v.fields[3])) {
      const Bytes bytes = FromHex(packet);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<CReader> reader(new CReader(source.Get(), std::stoll(v.fields[1]), ParseUUID(v.fields[2]),
                                            kSeqPosition, logger.Get()));
    // The lambda watches the source's offset, so ReadAll goes on after a read that gives no atom
    // as long as bytes remain.
    const AtomList atoms = ReadAll(*reader, [&] { return source->offset < source->bytes.size(); });
    EXPECT_EQ(DescribeAtoms(atoms), v.fields[4]);
    EXPECT_EQ(LogOf(*logger), v.rest);
  }
}

TEST(AtomPacketForm, ReaderBehindAPacketAdapterTakesOneDatagramAPacket) {
  // An atom of three packets and two single-packet atoms, the middle
  // packet sent twice: the repeat drops the atom, the rest arrive.
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  // Packets of 64 bytes leave 24 for payload, so the 60-byte atom goes out as 24, 24 and 12. With
  // one packet for each small atom that makes five: Msg1 at index 0, Big1 at 1 to 3 and Msg2 at 4.
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 64, CAtomUUID{}, 0, kSeqPosition));
  Bytes big(60);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  AtomList atoms{MakeAtom(MakeAtomCode("Msg1"), {1, 2, 3}), MakeAtom(MakeAtomCode("Big1"), big),
                 MakeAtom(MakeAtomCode("Msg2"), {4})};
  std::vector<CCountedAtom*> slots = RawPointers(atoms);
  EXPECT_EQ(WriteAtoms(*writer, slots), 3);
  ASSERT_EQ(target->packets.size(), 5u);

  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat);
    std::vector<Bytes> datagrams = target->packets;
    // Index 2 is the middle packet of Big1; after the insert it stands at 2 and 3. Inserting an
    // element of the same vector is allowed, because the standard requires insert to cope with
    // that.
    if (repeat) datagrams.insert(datagrams.begin() + 2, datagrams[2]);
    CCountedPtr<CDatagramSource> source(new CDatagramSource(datagrams));
    CCountedPtr<TPacketAdapterSocket<CDataForwardPullSocket>> adapter(
        new TPacketAdapterSocket<CDataForwardPullSocket>(source.Get(), 64, 0));
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<CReader> reader(new CReader(adapter.Get(), 64, CAtomUUID{}, kSeqPosition, logger.Get()));
    const AtomList read = ReadAll(*reader, [&] { return source->next < source->datagrams.size(); });
    if (!repeat) {
      // A caller's address reaches the datagram reads through both sockets.
      CCountedPtr<CDatagramSource> again(new CDatagramSource({datagrams[0]}));
      CCountedPtr<TPacketAdapterSocket<CDataForwardPullSocket>> adapted(
          new TPacketAdapterSocket<CDataForwardPullSocket>(again.Get(), 64, 0));
      CCountedPtr<CReader> one(new CReader(adapted.Get(), 64, CAtomUUID{}, kSeqPosition, nullptr));
      int32_t sender = 0;
      AtomSlots slot(1);
      CDataSocketRequest r(slot.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0,
                           CDataSocketRequest::kAttachNetworkAddress, &sender);
      EXPECT_EQ(one->Read(r), 1);
      EXPECT_EQ(sender, 1);
    }
    if (repeat) {
      EXPECT_EQ(DescribeAtoms(read), DescribeAtoms({atoms[0], atoms[2]}));
      // The dropped atom must leave a trace in the log, unlike the undisturbed run, whose log has
      // to stay empty.
      EXPECT_NE(LogOf(*logger).find("Packetized atom data loss detected."), std::string::npos);
    } else {
      EXPECT_EQ(DescribeAtoms(read), DescribeAtoms(atoms));
      EXPECT_EQ(LogOf(*logger), "-");
    }
  }
}

TEST(AtomPacketForm, TargetThatStopsMidAtomGetsTheRestFirstNextTime) {
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 50, CAtomUUID{}, 0, kSeqPosition));
  Bytes payload(25, 0xAB);
  AtomList atoms{MakeAtom(MakeAtomCode("Msg1"), payload), MakeAtom(MakeAtomCode("Msg2"), {7})};
  std::vector<CCountedAtom*> slots = RawPointers(atoms);
  // Packets of 10 payload bytes: 3 for the first atom. The second packet
  // comes back short.
  target->script = {{}, {30, kResultSuccess}};
  std::vector<CCountedAtom*> first{slots[0]};
  // A finite deadline, so that the one seen by the target can be told apart from Forever, which a
  // flush might have used by itself.
  const CSocketDeadline deadline = CSocketDeadline::FromNowMilliseconds(600000);
  CDataSocketRequest r(AtomFrames(first), 1, kSeqPosition, nullptr, deadline, nullptr, 0);
  // The count is 1 although the result is a failure: the writer has taken the atom and keeps what
  // is left of it, so the caller must not pass it again. Progress and error have to be read
  // separately.
  EXPECT_EQ(writer->Write(r), 1);
  EXPECT_EQ(r.result, kSocketIOError);
  EXPECT_EQ(target->written.size(), 50u + 30u);
  // Flush sends the rest of that packet and the third one, under the
  // deadline of the write that left them.
  EXPECT_EQ(writer->Flush(false), kResultSuccess);
  EXPECT_EQ(target->written.size(), 50u + 50u + 45u);
  // Four writes reach the target: 50 bytes, the short one of 30, its missing 20, and the last
  // packet of 45. The two made by Flush carry the same deadline as the first two.
  EXPECT_EQ(target->deadlines, std::vector<int64_t>(4, deadline.deadline));

  // Read back: one atom, whole.
  CCountedPtr<CByteSource> source(new CByteSource(target->written, 1));
  CCountedPtr<CReader> reader(new CReader(source.Get(), 50, CAtomUUID{}, kSeqPosition, nullptr));
  // The recorded bytes are 145 in a row, including the packet that was sent in two parts. A
  // doubled or missing byte at that seam would shift the headers behind it.
  EXPECT_EQ(DescribeAtoms(ReadAll(*reader, [] { return false; })), DescribeAtoms({atoms[0]}));
}

TEST(AtomPacketForm, WriterRefusals) {
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  AtomList atoms{MakeAtom(MakeAtomCode("Msg1"), {1})};
  std::vector<CCountedAtom*> slots = RawPointers(atoms);
  {
    // No room for payload: 40 bytes of header fill the packet.
    CCountedPtr<CWriter> writer(new CWriter(target.Get(), 40, CAtomUUID{}, 0, kSeqPosition));
    CDataSocketRequest r(AtomFrames(slots), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(writer->Write(r), -1);
    EXPECT_EQ(r.result, kSocketStateError);
  }
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 512, CAtomUUID{}, 0, kSeqPosition));
  // Real memory behind the byte frames, so that this case is refused for its element kind and not
  // for a null pointer.
  std::vector<uint8_t> bytes(8);
  struct Case {
    const char* name;
    CFramePointer frames;
    int64_t position;
  } const cases[] = {
      {"byte frames", CFramePointer(CDataTraits::Raw(1), bytes.data()), kSeqPosition},
      {"null frames", CFramePointer(MakeCountedAtomTraits(), nullptr), kSeqPosition},
      {"position", AtomFrames(slots), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils one thing and leaves the rest valid. A refusal is -1, not 0, which
    // separates it from a write that took no atoms.
    CDataSocketRequest r(c.frames, 1, c.position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(writer->Write(r), -1);
    EXPECT_EQ(r.result, kSocketParameterError);
  }
  // The writers above share this target, so this shows that none of the refused writes sent
  // anything.
  EXPECT_TRUE(target->packets.empty());

  // An atom of 16 MiB: no reader would take its headers.
  AtomList huge{MakeAtom(MakeAtomCode("Huge"), Bytes(CAtomPacketHeader::kTotalLimit))};
  std::vector<CCountedAtom*> hugeSlots{atoms[0].Get(), huge[0].Get()};
  CDataSocketRequest r(AtomFrames(hugeSlots), 2, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The small atom in front is sent and counted before the large one stops the call, so the return
  // value tells which slot failed: index 1. Position 0 is accepted as the start of the stream.
  EXPECT_EQ(writer->Write(r), 1);
  EXPECT_EQ(r.result, kSerAtomTooLarge);
  EXPECT_EQ(target->packets.size(), 1u);

  // Construction.
  EXPECT_EQ(ThrownCode([&] { CWriter w(nullptr, 512, CAtomUUID{}, 0, 0); }), kResultPointer);
  // Pairs of unit and packet size in units. The first two both come to 65,536 bytes, one more than
  // a 16-bit length can hold; the third has a unit of 3 bytes at a modest 300 bytes, and the last
  // has no size at all. Writer and reader must both refuse each of them.
  const std::vector<std::pair<int32_t, int64_t>> unfit = {{1, 65536}, {4, 16384}, {3, 100}, {1, 0}};
  for (const auto& [unit, size] : unfit) {
    const int64_t packet = size;  // a binding is not captured by the lambdas below in every compiler
    CCountedPtr<CByteTarget> t(new CByteTarget(unit));
    EXPECT_EQ(ThrownCode([&] { CWriter w(t.Get(), packet, CAtomUUID{}, 0, 0); }), kSocketParameterError);
    CCountedPtr<CByteSource> s(new CByteSource({}, unit));
    EXPECT_EQ(ThrownCode([&] { CReader rd(s.Get(), packet, CAtomUUID{}, 0, nullptr); }), kSocketParameterError);
  }
}

// A packet of fragment bytes with a header built by hand.
Bytes Packet(CAtomPacketHeader header, const Bytes& fragment, bool setChecksum = true) {
  header.fragmentLength = static_cast<uint16_t>(fragment.size());
  if (setChecksum) header.checksum = AtomPacketChecksum(fragment.data(), static_cast<int32_t>(fragment.size()));
  Bytes packet(CAtomPacketHeader::kSize);
  header.Store(packet.data());
  packet.insert(packet.end(), fragment.begin(), fragment.end());
  return packet;
}

TEST(AtomPacketForm, ReaderStepsOverAFragmentWhoseOffsetWrapsPastTheTotal) {
  // offset + fragment length wraps in 32 bits: the packet passes the header
  // check, so its length is known; its fragment belongs to no atom and is
  // skipped whole, and the packet after it is read in place.
  CAtomPacketHeader header;
  header.sequence = 1;
  // With the fragment's 0x20 bytes the 32-bit sum is 0x10, which looks as if it lay well inside
  // the total of 0x100. The offset alone is already far beyond it.
  header.offset = 0xFFFFFFF0u;
  header.total = 0x100;
  header.firstWord = MakeAtomCode("Msg1");
  Bytes stream = Packet(header, Bytes(0x20, 1));
  CAtomPacketHeader good;
  good.firstWord = MakeAtomCode("Msg2");
  good.total = 2;
  good.sequence = 2;
  const Bytes after = Packet(good, {5, 6});
  stream.insert(stream.end(), after.begin(), after.end());

  for (const int64_t chunk : {int64_t{-1}, int64_t{1}}) {
    SCOPED_TRACE(chunk);
    CCountedPtr<CByteSource> source(new CByteSource(stream, 1));
    source->everyCall = chunk;
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<CReader> reader(new CReader(source.Get(), 512, CAtomUUID{}, kSeqPosition, logger.Get()));
    AtomList read;
    AtomSlots slots(1);
    // The stream is 72 + 42 = 114 bytes, so 115 calls are allowed: enough even if each call gets a
    // single byte further, while a reader that is stuck still ends the loop.
    for (size_t calls = 0; calls <= stream.size() && read.empty(); ++calls) {
      CDataSocketRequest r(slots.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      if (reader->Read(r) == 1) read.emplace_back(slots[0]);
      // A state error is how the reader reports an invalid header. This header has to pass that
      // check, otherwise its length could not be used to step over the fragment.
      EXPECT_NE(r.result, kSocketStateError);
    }
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->GetCode(), MakeAtomCode("Msg2"));
    EXPECT_EQ(ToHex(read[0]->GetPayload(), read[0]->GetPayloadSize()), "0506");
    EXPECT_EQ(LogOf(*logger), "5:Packetized atom incompletable data detected.");
    // The reader must have used up both packets exactly, with no byte left unread behind the
    // delivered atom.
    EXPECT_EQ(source->offset, stream.size());
  }
}

// Atom storage that remembers the largest block asked of it.
struct UCountingAllocator {
  // One plain counter shared by all atoms that use this allocator, so it has to be set back to 0
  // before each measurement. The size is noted before malloc runs and counts even if that fails.
  static inline size_t largest = 0;
  static void* Allocate(size_t size) {
    largest = std::max(largest, size);
    return std::malloc(size);
  }
  static void Free(void* block) { std::free(block); }
};
using CCountingTraits = TSerExtendedAtomTraits<CSerAtomLayout, CAtomUUID, 56, 0, UCountingAllocator>;
using CCountingReader = TPacketizedToAtomPullSocket<CCountingTraits>;
using CCountingAtom = CCountingReader::Atom;

TEST(AtomPacketForm, ReaderGrowsAnAtomWithItsFragmentsNotWithItsAnnouncedTotal) {
  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(CCountingReader::GetAtomTraits(), nullptr), 1, true);
  // Uses the one slot again for each read, so a pointer taken from it holds just until another
  // atom is delivered.
  auto readOne = [&](CCountingReader& reader) {
    CDataSocketRequest r(slots, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    return reader.Read(r);
  };

  // A lone first packet announcing an atom of almost 16 MiB.
  CAtomPacketHeader header;
  header.total = CAtomPacketHeader::kTotalLimit - 1;
  header.firstWord = MakeAtomCode("Huge");
  // 472 bytes is what a 512-byte packet holds beside its 40-byte header: a full first fragment, as
  // a large atom would really begin.
  const Bytes first = Packet(header, Bytes(472, 9));
  UCountingAllocator::largest = 0;
  {
    CCountedPtr<CByteSource> source(new CByteSource(first, 1));
    CCountedPtr<CCountingReader> reader(new CCountingReader(source.Get(), 512, CAtomUUID{}, kSeqPosition, nullptr));
    EXPECT_EQ(readOne(*reader), 0);
  }
  // The lower bound proves that storage did come from the counting allocator; without it a counter
  // left at 0 would pass the upper one.
  EXPECT_GT(UCountingAllocator::largest, 472u);
  EXPECT_LT(UCountingAllocator::largest, 65536u);

  // An atom of many packets still arrives whole, over a byte stream and
  // over datagrams, in storage no larger than it.
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 512, CAtomUUID{}, 0, kSeqPosition));
  Bytes payload(100000);
  // i * 13 alone repeats after 256 bytes. Adding i / 256 makes bytes 256 apart differ by one, so a
  // fragment stored at the wrong place shows up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + i / 256);
  const AtomList atoms{MakeAtom(MakeAtomCode("Big1"), payload)};
  std::vector<CCountedAtom*> raw = RawPointers(atoms);
  ASSERT_EQ(WriteAtoms(*writer, raw), 1);
  ASSERT_EQ(writer->Flush(true), kResultSuccess);
  for (const bool datagrams : {false, true}) {
    SCOPED_TRACE(datagrams);
    UCountingAllocator::largest = 0;
    CDataPullSocketPtr source;
    if (datagrams) {
      CCountedPtr<TPacketAdapterSocket<CDataForwardPullSocket>> adapter(
          new TPacketAdapterSocket<CDataForwardPullSocket>(new CDatagramSource(target->packets), 512, 0));
      // Goes together with SetPacketPerRead on the reader below: both ends must agree that one
      // read stands for one packet. The byte stream run leaves that mode off.
      adapter->SetOnePacketPerRead(true);
      source = adapter.Get();
    } else {
      source = new CByteSource(target->written, 1);
    }
    CCountedPtr<CCountingReader> reader(new CCountingReader(source, 512, CAtomUUID{}, kSeqPosition, nullptr));
    reader->SetPacketPerRead(datagrams);
    int64_t got = 0;
    // 100,000 bytes at 472 a packet make 212 packets, so up to 213 calls are allowed. A call may
    // end without an atom while fragments are still arriving.
    for (size_t calls = 0; calls <= target->packets.size() && got == 0; ++calls) got = readOne(*reader);
    ASSERT_EQ(got, 1);
    const CCountingAtom* atom = reinterpret_cast<CCountingAtom**>(slots.data)[0];
    EXPECT_EQ(atom->GetCode(), MakeAtomCode("Big1"));
    ASSERT_EQ(atom->GetPayloadSize(), payload.size());
    EXPECT_EQ(std::memcmp(atom->GetPayload(), payload.data(), payload.size()), 0);
    // Storage that grows in steps has to be capped at the atom's final size; a last step that
    // overshoots it would fail here even though the payload is right.
    EXPECT_LE(UCountingAllocator::largest, payload.size() + 8 + sizeof(CAtomUUID));
  }
}

TEST(AtomPacketForm, ReaderKeepsItsPlaceAcrossCalls) {
  CCountedPtr<CPacketTarget> target(new CPacketTarget(1));
  CCountedPtr<CWriter> writer(new CWriter(target.Get(), 64, CAtomUUID{0, 0}, 0, kSeqPosition));
  // The atom has a UUID of its own while writer and reader both start from zero, so the UUID of
  // the atom read back can come just from the packets.
  AtomList atoms{MakeAtom(MakeAtomCode("Big1"), Bytes(50, 3), CAtomUUID{5, 6})};
  std::vector<CCountedAtom*> slots = RawPointers(atoms);
  EXPECT_EQ(WriteAtoms(*writer, slots), 1);
  CCountedPtr<CByteSource> source(new CByteSource(target->written, 1));
  // Time-outs after 20 header bytes and between the two packets.
  source->script = {{20, kSocketTimedOut}, {}, {}, {0, kSocketTimedOut}};
  CCountedPtr<CReader> reader(new CReader(source.Get(), 64, CAtomUUID{}, kSeqPosition, nullptr));
  AtomSlots out(1);
  int64_t got = 0;
  int32_t calls = 0;
  // The bound keeps a reader that loses its place from timing out or waiting here without end.
  while (got == 0 && calls < 10) {
    ++calls;
    CDataSocketRequest r(out.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    got = reader->Read(r);
    if (got == 0) {
      EXPECT_EQ(r.result, kSocketTimedOut);
    }
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(DescribeAtoms({CCountedPtr<CCountedAtom>(out[0])}), DescribeAtoms(atoms));

  // A read at another position than the atoms delivered delivers nothing.
  CDataSocketRequest r(out.array, 1, 5, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(reader->Read(r), 0);
  EXPECT_EQ(reader->GetLength(), kSeqPosition);
}

}  // namespace
