#include "atoms/transport/atom_stream_sockets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/byte_sockets.h"
#include "atoms/testing/counted_atoms.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Answer;
using atom_test::AtomFrames;
using atom_test::AtomSlots;
using atom_test::DescribeAtoms;
using atom_test::MakeAtom;
using atom_test::ParseAtoms;
using atom_test::ParseUUID;
using atom_test::Bytes;
using atom_test::CByteSource;
using atom_test::CByteTarget;
using atom_test::kFlagsQuiet;
using atom_test::FromHex;
using atom_test::ThrownCode;
using atom_test::ToHex;

struct ReadOutcome {
  std::vector<CCountedPtr<CCountedAtom>> atoms;
  UlqResult failure = kResultSuccess;
};

// Reads until the source has nothing more to give or the reader fails,
// asking for up to batch atoms per call.
ReadOutcome ReadAllStream(CDataPullSocket& reader, const CByteSource& source, int64_t batch) {
  ReadOutcome outcome;
  AtomSlots slots(batch);
  for (int32_t guard = 0; guard < 10000000; ++guard) {
    const size_t before = source.offset;
    CDataSocketRequest request(slots.array, batch, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                               nullptr, kFlagsQuiet);
    const int64_t got = reader.Read(request);
    for (int64_t i = 0; i < got; ++i) outcome.atoms.emplace_back(slots[i]);
    if (request.result == kSocketEndOfStream || request.result == kSocketTimedOut) {
      if (got == 0 && source.offset == before) break;
      continue;
    }
    if (request.result != kResultSuccess) {
      outcome.failure = request.result;
      break;
    }
  }
  return outcome;
}

Bytes WriteAll(int32_t unit, const CAtomUUID& initial, const std::vector<CCountedPtr<CCountedAtom>>& atoms,
               int64_t targetLimit = -1) {
  CCountedPtr<CByteTarget> target(new CByteTarget(unit));
  CCountedPtr<CAtomToSerializedPushSocket> writer(new CAtomToSerializedPushSocket(target.Get(), kSeqPosition, initial));
  std::vector<CCountedAtom*> slots;
  for (const auto& atom : atoms) slots.push_back(atom.Get());
  int64_t taken = 0;
  for (int32_t guard = 0; guard < 100000 && taken < static_cast<int64_t>(slots.size()); ++guard) {
    if (targetLimit >= 0) target->script.assign(1, Answer{targetLimit});
    std::vector<CCountedAtom*> rest(slots.begin() + taken, slots.end());
    CDataSocketRequest request(AtomFrames(rest), static_cast<int64_t>(rest.size()), kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), nullptr, kFlagsQuiet);
    taken += writer->Write(request);
  }
  for (int32_t guard = 0; guard < 100000; ++guard) {
    if (targetLimit >= 0) target->script.assign(1, Answer{targetLimit});
    if (writer->Flush(true) == kResultSuccess) break;
  }
  return target->written;
}

// The writer produces the reference bytes for every unit size, UUID run and
// skipped frame, whether the target takes everything or a few units a call.
TEST(AtomStreamWriter, WritesTheReferenceStream) {
  const auto cases = atom_test::ReadVectors("atom_stream_vectors", "write", 4, false);
  ASSERT_GT(cases.size(), 20u);
  for (const auto& v : cases) {
    const int32_t unit = std::stoi(v.fields[0]);
    const auto atoms = ParseAtoms(v.fields[2]);
    const Bytes whole = WriteAll(unit, ParseUUID(v.fields[1]), atoms);
    EXPECT_EQ(ToHex(whole.data(), whole.size()), v.fields[3]) << v.fields[2];
    const Bytes trickled = WriteAll(unit, ParseUUID(v.fields[1]), atoms, 3);
    EXPECT_EQ(ToHex(trickled.data(), trickled.size()), v.fields[3]) << v.fields[2];
  }
}

// The reader delivers what the reference reader delivers, fed everything at
// once or one unit per call, and fails where it fails (the atoms before the
// failure delivered).
TEST(AtomStreamReader, ReadsLikeTheReference) {
  const auto cases = atom_test::ReadVectors("atom_stream_vectors", "read", 6, false);
  ASSERT_GT(cases.size(), 30u);
  for (const auto& v : cases) {
    const int32_t unit = std::stoi(v.fields[0]);
    const int32_t limit = std::stoi(v.fields[1]);
    const Bytes stream = FromHex(v.fields[3]);
    const UlqResult expected = static_cast<UlqResult>(std::stoul(v.fields[4], nullptr, 16));
    for (int64_t perCall : {int64_t{-1}, int64_t{1}}) {
      for (int64_t batch : {int64_t{1}, int64_t{5}}) {
        CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
        source->everyCall = perCall;
        CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, limit));
        reader->SetDefaultUUID(ParseUUID(v.fields[2]));
        const ReadOutcome outcome = ReadAllStream(*reader, *source, batch);
        EXPECT_EQ(DescribeAtoms(outcome.atoms), v.fields[5]) << v.fields[3].substr(0, 80) << " per call " << perCall;
        EXPECT_EQ(outcome.failure, expected);
        if (expected != kResultSuccess) {
          // The failure is sticky.
          AtomSlots slots(1);
          CDataSocketRequest again(slots.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr,
                                   kFlagsQuiet);
          EXPECT_EQ(reader->Read(again), 0);
          EXPECT_EQ(again.result, expected);
        }
      }
    }
  }
}

// Writer and reader agree on random atoms, unit sizes and chunkings.
TEST(AtomStreamSockets, RoundTrips) {
  std::mt19937 random(20261217);
  for (int32_t round = 0; round < 40; ++round) {
    const int32_t unit = 1 << (random() % 4);
    std::vector<CCountedPtr<CCountedAtom>> atoms;
    CAtomUUID uuid;
    for (int32_t i = 0, n = 1 + random() % 6; i < n; ++i) {
      Bytes payload(random() % 3 == 0 ? random() % 300000 : random() % 70);
      for (auto& b : payload) b = static_cast<uint8_t>(random());
      if (random() % 3 == 0) uuid = CAtomUUID{random(), random() % 2 ? random() : 0};
      atoms.push_back(MakeAtom(MakeAtomCode("Msg1") + i, payload, random() % 2 ? uuid : CAtomUUID{}));
    }
    const Bytes stream = WriteAll(unit, CAtomUUID{}, atoms, random() % 2 ? -1 : 1 + random() % 5000);
    CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
    source->everyCall = random() % 2 ? -1 : 1 + random() % 7000;
    CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, kNetworkAtomSizeLimit));
    const ReadOutcome outcome = ReadAllStream(*reader, *source, 1 + random() % 3);
    ASSERT_EQ(outcome.failure, kResultSuccess);
    ASSERT_EQ(outcome.atoms.size(), atoms.size());
    CAtomUUID current;
    for (size_t i = 0; i < atoms.size(); ++i) {
      if (!atoms[i]->GetUUID().IsZero()) current = atoms[i]->GetUUID();
      EXPECT_EQ(outcome.atoms[i]->GetUUID(), current);
      EXPECT_EQ(ToHex(outcome.atoms[i]->GetData(), outcome.atoms[i]->GetTotalSize()),
                ToHex(atoms[i]->GetData(), atoms[i]->GetTotalSize()));
    }
  }
}

TEST(AtomStreamReader, ResumesAfterATimeOutInTheHeader) {
  const CCountedPtr<CCountedAtom> atom = MakeAtom(MakeAtomCode("Msg1"), Bytes{1, 2, 3});
  const Bytes stream(atom->GetData(), atom->GetData() + atom->GetTotalSize());
  CCountedPtr<CByteSource> source(new CByteSource(stream, 1));
  source->script = {Answer{5, kSocketTimedOut}};
  CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
  AtomSlots slots(1);
  {
    CDataSocketRequest request(slots.array, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(reader->Read(request), 0);
    EXPECT_EQ(request.result, kSocketTimedOut);
  }
  CDataSocketRequest request(slots.array, 1, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(reader->Read(request), 1);
  EXPECT_EQ(ToHex(slots[0]->GetData(), slots[0]->GetTotalSize()), ToHex(stream.data(), stream.size()));
  // A position other than sequential or the atoms delivered reads nothing.
  CDataSocketRequest elsewhere(slots.array, 1, 7, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(reader->Read(elsewhere), 0);
  EXPECT_EQ(elsewhere.result, kSocketEndOfStream);
  EXPECT_EQ(reader->GetLength(), kSeqPosition);
}

// The reader reads each 'aUID' atom into the one it kept from the last: every
// marker still names its own UUID, one of another size is read as well, and
// a broken one fails on its own bytes, not on those of the marker before it.
TEST(AtomStreamReader, EachMarkerIsReadFromItsOwnBytes) {
  const CAtomUUID first{0x1111, 0x2222}, second{0x3333, 0x4444};
  const CCountedPtr<CCountedAtom> a = MakeAtom(MakeAtomCode("Msg1"), Bytes{1, 2, 3}, first);
  const CCountedPtr<CCountedAtom> b = MakeAtom(MakeAtomCode("Msg2"), Bytes{4, 5}, second);
  const Bytes named = WriteAll(1, CAtomUUID{}, {a, b});  // marker, a, marker, b
  ASSERT_EQ(named.size(), 32u + 11u + 32u + 10u);
  const Bytes firstMarker(named.begin(), named.begin() + 32);
  const Bytes atomA(named.begin() + 32, named.begin() + 43);
  // A longer marker: its UUID item, then one more item inside its body.
  Bytes longMarker = firstMarker;
  longMarker[4] = 36;
  for (uint8_t byte : {0x07, 0x00, 0x00, 0x44, 0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}) {
    longMarker.push_back(byte);
  }
  Bytes brokenMarker = firstMarker;
  brokenMarker[8] ^= 0x01;  // its first child is no UUID item
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<CAtomUUID> uuids;
    UlqResult failure;
  };
  const Case cases[] = {
      {"markers of one size", named, {first, second}, kResultSuccess},
      {"a longer marker between", concat({named, longMarker, atomA}), {first, second, first}, kResultSuccess},
      {"a broken marker after a good one", concat({named, brokenMarker, atomA}), {first, second}, kSerLayoutError},
  };
  for (const Case& c : cases) {
    for (int64_t perCall : {int64_t{-1}, int64_t{1}, int64_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + ", per call " + std::to_string(perCall));
      CCountedPtr<CByteSource> source(new CByteSource(c.stream, 1));
      source->everyCall = perCall;
      CCountedPtr<CSerializedToAtomPullSocket> reader(
          new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
      const ReadOutcome outcome = ReadAllStream(*reader, *source, 1);
      EXPECT_EQ(outcome.failure, c.failure);
      ASSERT_EQ(outcome.atoms.size(), c.uuids.size());
      for (size_t i = 0; i < c.uuids.size(); ++i) EXPECT_EQ(outcome.atoms[i]->GetUUID(), c.uuids[i]) << i;
    }
  }
}

// A marker's payload and the header of the atom behind it come from one read
// of the source (three reads an atom instead of four), and a call that ends
// anywhere in those bytes, for a time-out or the end of what has arrived,
// goes on exactly there: every split of the stream into two calls delivers
// the same atoms under the same UUIDs, for every unit size, and the source
// is read to its end and no further.
TEST(AtomStreamReader, AMarkerAndTheHeaderBehindItComeInOneRead) {
  const CAtomUUID first{0x1111, 0x2222}, second{0x3333, 0x4444};
  const std::vector<CCountedPtr<CCountedAtom>> atoms = {
      MakeAtom(MakeAtomCode("Msg1"), Bytes(16, 1), first), MakeAtom(MakeAtomCode("Msg2"), Bytes(40, 2), second)};
  for (int32_t unit : {1, 2, 4, 8}) {
    const Bytes stream = WriteAll(unit, CAtomUUID{}, atoms);  // marker, Msg1, marker, Msg2
    ASSERT_EQ(stream.size(), 32u + 24u + 32u + 48u);
    {
      SCOPED_TRACE("unit " + std::to_string(unit) + ", whole");
      CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
      CCountedPtr<CSerializedToAtomPullSocket> reader(
          new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
      AtomSlots slots(2);
      CDataSocketRequest request(slots.array, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr,
                                 kFlagsQuiet);
      EXPECT_EQ(reader->Read(request), 2);
      EXPECT_EQ(source->calls, 6);
      EXPECT_EQ(slots[1]->GetUUID(), second);
    }
    for (size_t split = unit; split < stream.size(); split += unit) {
      for (const UlqResult code : {kSocketTimedOut, kResultSuccess}) {
        SCOPED_TRACE("unit " + std::to_string(unit) + ", split at " + std::to_string(split) +
                     (code == kSocketTimedOut ? " timed out" : " short"));
        CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
        source->script = {Answer{static_cast<int64_t>(split / unit), code}};
        // From an explicit position, which then counts the units read.
        CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), 0, 65536));
        const ReadOutcome outcome = ReadAllStream(*reader, *source, 1);
        EXPECT_EQ(outcome.failure, kResultSuccess);
        ASSERT_EQ(outcome.atoms.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
          EXPECT_EQ(outcome.atoms[i]->GetUUID(), atoms[i]->GetUUID()) << i;
          EXPECT_EQ(ToHex(outcome.atoms[i]->GetData(), outcome.atoms[i]->GetTotalSize()),
                    ToHex(atoms[i]->GetData(), atoms[i]->GetTotalSize()))
              << i;
        }
        EXPECT_EQ(source->offset, stream.size());
        EXPECT_EQ(reader->GetSourcePosition(), static_cast<int64_t>(stream.size() / unit));
      }
    }
  }
}

// A byte source that answers short without a code still ends every call.
TEST(AtomStreamReader, ShortAnswersWithoutACodeEndTheCall) {
  const CCountedPtr<CCountedAtom> atom = MakeAtom(MakeAtomCode("Msg1"), Bytes(100, 7));
  const Bytes stream(atom->GetData(), atom->GetData() + atom->GetTotalSize());
  CCountedPtr<CByteSource> source(new CByteSource(stream, 1));
  source->leaveIncomplete = true;
  source->everyCall = 10;
  CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
  const ReadOutcome outcome = ReadAllStream(*reader, *source, 1);
  ASSERT_EQ(outcome.atoms.size(), 1u);
  EXPECT_EQ(outcome.atoms[0]->GetPayloadSize(), 100u);
}

// Atoms whose size is not a whole number of units are read and written
// through a scratch unit: nothing outside the atom's own bytes is touched
// (the atoms sit in heap blocks of exactly their size, watched by
// AddressSanitizer).
TEST(AtomStreamSockets, PartialUnitsStayInsideTheAtom) {
  for (int32_t unit : {2, 4, 8}) {
    const CCountedPtr<CCountedAtom> atom = MakeAtom(MakeAtomCode("Msg1"), Bytes(57, 0xA5));
    ASSERT_EQ(atom->GetCapacity(), 65);
    const Bytes stream = WriteAll(unit, CAtomUUID{}, {atom});
    EXPECT_EQ(stream.size() % unit, 0u);
    EXPECT_EQ(stream.size(), (65u + unit - 1) / unit * unit);
    CCountedPtr<CByteSource> source(new CByteSource(stream, unit));
    CCountedPtr<CSerializedToAtomPullSocket> reader(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
    const ReadOutcome outcome = ReadAllStream(*reader, *source, 1);
    ASSERT_EQ(outcome.atoms.size(), 1u);
    EXPECT_EQ(outcome.atoms[0]->GetCapacity(), 65);
    EXPECT_EQ(ToHex(outcome.atoms[0]->GetData(), 65), ToHex(atom->GetData(), 65));
  }
}

TEST(AtomStreamSockets, RefusesWhatDoesNotFit) {
  CCountedPtr<CByteSource> source(new CByteSource(Bytes{}, 1));
  CCountedPtr<CByteTarget> target(new CByteTarget(1));
  EXPECT_EQ(ThrownCode([&] { CSerializedToAtomPullSocket s(source.Get(), kSeqPosition, 65535); }), kSocketParameterError);
  EXPECT_EQ(ThrownCode([&] { CSerializedToAtomPullSocket s(nullptr, kSeqPosition, 65536); }), kSocketParameterError);
  EXPECT_EQ(ThrownCode([&] { CAtomToSerializedPushSocket s(nullptr, kSeqPosition, CAtomUUID{}); }), kSocketParameterError);
  CCountedPtr<CByteSource> threes(new CByteSource(Bytes{}, 3));
  EXPECT_EQ(ThrownCode([&] { CSerializedToAtomPullSocket s(threes.Get(), kSeqPosition, 65536); }), kSocketParameterError);
  // A socket of objects is no byte socket.
  CCountedPtr<CSerializedToAtomPullSocket> atoms(new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
  EXPECT_EQ(ThrownCode([&] { CSerializedToAtomPullSocket s(atoms.Get(), kSeqPosition, 65536); }), kSocketParameterError);

  // Frames that are not counted atoms.
  std::vector<uint8_t> raw(64);
  CDataSocketRequest rawRead(CFramePointer(CDataTraits::Raw(8), raw.data()), 1, kSeqPosition, nullptr,
                             CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(atoms->Read(rawRead), -1);
  EXPECT_EQ(rawRead.result, kSocketParameterError);
  CCountedPtr<CAtomToSerializedPushSocket> writer(new CAtomToSerializedPushSocket(target.Get(), kSeqPosition, CAtomUUID{}));
  CDataSocketRequest rawWrite(CFramePointer(CDataTraits::Raw(8), raw.data()), 1, kSeqPosition, nullptr,
                              CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(rawWrite), -1);
  EXPECT_EQ(rawWrite.result, kSocketParameterError);
  std::vector<CCountedAtom*> one(1);
  CDataSocketRequest positioned(AtomFrames(one), 1, 3, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(positioned), -1);

  // An atom whose storage is smaller than its header claims is not sent.
  CCountedPtr<CCountedAtom> shrunk = MakeAtom(MakeAtomCode("Msg1"), Bytes(100, 1));
  shrunk->Resize(20, true);
  const CCountedPtr<CCountedAtom> good = MakeAtom(MakeAtomCode("Msg2"), Bytes{1});
  std::vector<CCountedAtom*> frames{good.Get(), shrunk.Get()};
  CDataSocketRequest request(AtomFrames(frames), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(request), 1);
  EXPECT_EQ(request.result, kSocketParameterError);
  EXPECT_EQ(target->written.size(), 9u);
}

// An interrupted write keeps the atom in progress; the next write or a flush
// completes it, and a flush that cannot is a failure.
TEST(AtomStreamWriter, ShortWritesResumeAndFlushReports) {
  CCountedPtr<CByteTarget> target(new CByteTarget(1));
  CCountedPtr<CAtomToSerializedPushSocket> writer(new CAtomToSerializedPushSocket(target.Get(), kSeqPosition, CAtomUUID{}));
  const CCountedPtr<CCountedAtom> atom = MakeAtom(MakeAtomCode("Msg1"), Bytes(20, 3), CAtomUUID{5, 0});
  std::vector<CCountedAtom*> frames{atom.Get()};
  target->script = {Answer{10, kResultSuccess}};
  CDataSocketRequest request(AtomFrames(frames), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(request), 1);  // taken, though not all of it is out
  EXPECT_EQ(request.result, kSocketIOError);
  EXPECT_EQ(target->written.size(), 10u);
  target->script = {Answer{0, kSocketTimedOut}};
  EXPECT_EQ(writer->Flush(true), kSocketTimedOut);
  EXPECT_EQ(target->flushes, 1);
  EXPECT_EQ(writer->Flush(true), kResultSuccess);
  EXPECT_EQ(target->written.size(), 32u + 28u);
  EXPECT_EQ(target->flushes, 2);
}

// The writer keeps a reference to an atom only while part of it waits for a
// later call: an atom that went out whole is the caller's alone again, and
// one left part-written (in its marker, right after it, in its body or in
// its padded last unit) still goes out right after the caller dropped it.
TEST(AtomStreamWriter, HoldsAnAtomOnlyWhileItIsPartWritten) {
  struct Case {
    const char* name;
    int32_t unit;
    CAtomUUID uuid;
    std::vector<Answer> answers;  // the target's answers to the first write
    bool stops;                   // the first write leaves part of the atom
  };
  const CAtomUUID named{5, 0};
  // A 24-byte marker, then a 29-byte atom.
  const std::vector<Case> cases = {
      {"whole, with its marker", 1, named, {}, false},
      {"whole, no marker", 4, CAtomUUID{}, {}, false},
      {"inside the marker", 1, named, {Answer{10}}, true},
      {"right after the marker", 4, named, {Answer{6}, Answer{0, kSocketTimedOut}}, true},
      {"inside the body", 1, named, {Answer{-1}, Answer{20}}, true},
      {"right before the padded last unit", 4, CAtomUUID{}, {Answer{7}, Answer{0, kSocketTimedOut}}, true},
      {"the padded last unit", 4, named, {Answer{-1}, Answer{-1}, Answer{0, kSocketTimedOut}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CCountedAtom> atom = MakeAtom(MakeAtomCode("Msg1"), Bytes(21, 0x5A), c.uuid);
    const Bytes expected = WriteAll(c.unit, CAtomUUID{}, {atom});
    CCountedPtr<CByteTarget> target(new CByteTarget(c.unit));
    CCountedPtr<CAtomToSerializedPushSocket> writer(
        new CAtomToSerializedPushSocket(target.Get(), kSeqPosition, CAtomUUID{}));
    target->script.assign(c.answers.begin(), c.answers.end());
    std::vector<CCountedAtom*> frames{atom.Get()};
    CDataSocketRequest request(AtomFrames(frames), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(writer->Write(request), 1);
    EXPECT_EQ(request.result < 0, c.stops);
    EXPECT_EQ(target->written.size() < expected.size(), c.stops);
    EXPECT_EQ(atom->GetReferenceCount(), c.stops ? 2 : 1);
    atom = nullptr;
    target->script.clear();
    EXPECT_EQ(writer->Flush(true), kResultSuccess);
    EXPECT_EQ(ToHex(target->written.data(), target->written.size()), ToHex(expected.data(), expected.size()));
  }
}

// Storage that records the blocks asked for, to see how the reader sizes an
// atom.
struct UStreamCountingAllocator {
  static inline std::vector<size_t> blocks;
  static void* Allocate(size_t size) {
    blocks.push_back(size);
    return std::malloc(size);
  }
  static void Free(void* block) { std::free(block); }
};
using CStreamCountingTraits = TSerExtendedAtomTraits<CSerAtomLayout, CAtomUUID, 56, 0, UStreamCountingAllocator>;
using CCountingStreamReader = TSerializedToAtomPullSocket<CStreamCountingTraits>;

// An atom up to 1 MiB gets its storage whole from its header, with no
// growing and copying; a larger one grows as its bytes arrive, so a header
// that announces 40 MiB and never sends them costs 1 MiB at most.
TEST(AtomStreamReader, SizesStorageFromTheHeaderUpTo1MiB) {
  struct Case {
    const char* name;
    uint32_t announced;  // payload length in the header
    size_t sent;         // payload bytes that follow it
    std::vector<size_t> expectedBlocks;
  };
  constexpr size_t kExt = CCountingStreamReader::Storage::kExtension;
  constexpr uint32_t kMiB = 1u << 20;
  const std::vector<Case> cases = {
      {"small", 1000, 1000, {1008 + kExt}},
      {"just under the bound", kMiB - 8, kMiB - 8, {kMiB + kExt}},
      {"grows fourfold, then to its size", 5 * kMiB, 5 * kMiB, {kMiB + kExt, 4 * kMiB + kExt, 5 * kMiB + 8 + kExt}},
      {"announced, never sent", 40 * kMiB - 8, 1000, {kMiB + kExt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream(8 + c.sent);
    const uint32_t code = MakeAtomCode("Big1");
    std::memcpy(stream.data(), &code, 4);
    std::memcpy(stream.data() + 4, &c.announced, 4);
    for (size_t i = 0; i < c.sent; ++i) stream[8 + i] = static_cast<uint8_t>(i * 31 + i / 4093);
    CCountedPtr<CByteSource> source(new CByteSource(stream, 1));
    CCountedPtr<CCountingStreamReader> reader(new CCountingStreamReader(source.Get(), kSeqPosition, kNetworkAtomSizeLimit));
    CFrameArray slots;
    CFrameArray::Allocate(slots, CFramePointer(CCountingStreamReader::GetAtomTraits(), nullptr), 1, true);
    UStreamCountingAllocator::blocks.clear();
    CDataSocketRequest request(slots, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, kFlagsQuiet);
    const int64_t got = reader->Read(request);
    std::vector<size_t> storage;  // the atom's blocks, not the object's own
    for (size_t size : UStreamCountingAllocator::blocks) {
      if (size > 512) storage.push_back(size);
    }
    EXPECT_EQ(storage, c.expectedBlocks);
    if (c.sent == c.announced) {
      ASSERT_EQ(got, 1);
      auto* atom = reinterpret_cast<CCountingStreamReader::Atom**>(slots.data)[0];
      ASSERT_EQ(atom->GetTotalSize(), stream.size());
      EXPECT_EQ(std::memcmp(atom->GetData(), stream.data(), stream.size()), 0);
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(request.result, kSocketEndOfStream);
    }
  }
}

}  // namespace
