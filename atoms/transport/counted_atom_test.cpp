/*
 * Checks counted atoms on their own and as frames of an array: printing, 'aUID' atoms, UUID order,
 * failed creation, casts, memory usage and reference counts. Expected bytes and texts come from
 * the shared vector sets. The frame test drives the operations table over five slots, and its
 * expected counts build on each earlier step, so its statements must keep their order.
 */
#include "atoms/transport/counted_atom.h"

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ThrownCode;
using atom_test::ToHex;

// The payload is the text without its terminating null. It is copied in after creation, because
// MakeCountedAtom leaves the payload unfilled.
CCountedPtr<CCountedAtom> NewAtom(uint32_t code, const char* payload) {
  CCountedPtr<CCountedAtom> atom;
  EXPECT_EQ(MakeCountedAtom(atom, code, static_cast<uint32_t>(std::strlen(payload))), 0);
  std::memcpy(atom->GetPayload(), payload, std::strlen(payload));
  return atom;
}

TEST(CountedAtom, PrintsLikeTheReference) {
  const auto cases = atom_test::ReadVectors("atom_items_vectors", "counted", 2, true);
  ASSERT_FALSE(cases.empty());
  for (const auto& v : cases) {
    const Bytes bytes = FromHex(v.fields[1]);
    CCountedPtr<CCountedAtom> atom;
    // Code and payload size are taken from the recorded header, so the storage already has the
    // right size when the whole image, header included, is copied over it.
    ASSERT_EQ(MakeCountedAtom(atom, CSerAtomRef(bytes.data()).GetCode(), CSerAtomRef(bytes.data()).GetPayloadSize()), 0);
    std::memcpy(atom->GetData(), bytes.data(), bytes.size());
    const std::string& hex = v.fields[0];
    // The low half comes first in CAtomUUID but last in the text: digits 0-15 are the high half,
    // the digits from 16 on the low half.
    atom->SetUUID(CAtomUUID{std::stoull(hex.substr(16), nullptr, 16), std::stoull(hex.substr(0, 16), nullptr, 16)});
    CStringBuilder text;
    atom->Print(text);
    EXPECT_EQ(std::string(text.GetText()), v.rest);
  }
}

TEST(CountedAtom, UUIDAtoms) {
  const CAtomUUID uuid{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  CCountedAtom marker(uuid);
  EXPECT_EQ(ToHex(marker.GetData(), marker.GetTotalSize()),
            atom_test::ReadVectors("atom_items_vectors", "build", 2, false).back().fields[1]);
  // The UUID an atom names sits in its payload; the one it belongs to sits in its extension, which
  // this constructor leaves zero.
  EXPECT_TRUE(marker.GetUUID().IsZero());
  EXPECT_EQ(ReadAtomUUIDAtom(marker.GetRef()), uuid);
  EXPECT_TRUE(IsAtomUUIDAtom(marker.GetRef()));
  EXPECT_TRUE(IsAtomUUIDItem(CSerAtomCursor(marker.GetRef()).NextItem()));

  // Null references must answer false without being read, and the checking variants turn that into
  // a layout error.
  EXPECT_FALSE(IsAtomUUIDAtom(CSerAtomRef()));
  EXPECT_FALSE(IsAtomUUIDItem(CSerAtomRef()));
  EXPECT_EQ(ThrownCode([] { CheckAtomUUIDAtom(CSerAtomRef()); }), kSerLayoutError);
  EXPECT_EQ(ThrownCode([] { CheckAtomUUIDItem(CSerAtomRef()); }), kSerLayoutError);

  // 'aUID' holding something else first, or a UUID item of the wrong width.
  CSerAtom wrong;
  wrong.InitAtom(kAtomUUIDCode);
  wrong.AppendInt32Item(1);
  EXPECT_EQ(ThrownCode([&] { ReadAtomUUIDAtom(wrong.GetRef()); }), kSerLayoutError);
  wrong.InitAtom(kAtomUUIDCode);
  // Only 8 of the UUID's 16 bytes are appended, so the item has the right code but the wrong
  // width.
  wrong.AppendScalarItem(kSerItemUUID, &uuid, 8);
  EXPECT_EQ(ThrownCode([&] { ReadAtomUUIDAtom(wrong.GetRef()); }), kSerLayoutError);
  // Started anew with no item at all, the atom has no first child to read.
  wrong.InitAtom(kAtomUUIDCode);
  EXPECT_EQ(ThrownCode([&] { ReadAtomUUIDAtom(wrong.GetRef()); }), kSerLayoutError);
}

TEST(CountedAtom, UUIDOrderAndRandomUUIDs) {
  // The second member is the high half and decides first: 1 beats 0 although the low halves are 0
  // and ~0.
  EXPECT_EQ(CompareAtomUUID(CAtomUUID{0, 1}, CAtomUUID{~0ull, 0}), 1);
  EXPECT_EQ(CompareAtomUUID(CAtomUUID{1, 7}, CAtomUUID{2, 7}), -1);
  EXPECT_EQ(CompareAtomUUID(CAtomUUID{2, 7}, CAtomUUID{2, 7}), 0);
  // The halves compare as unsigned numbers; as signed ones ~0 would be -1 and the result would be
  // reversed.
  EXPECT_EQ(CompareAtomUUID(~0ull, 0ull), 1);
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (int32_t i = 0; i < 64; ++i) {
    const CAtomUUID uuid = GenerateRandomUUID();
    EXPECT_EQ((uuid.high >> 12) & 0xF, 4u);  // version 4
    EXPECT_EQ(uuid.low >> 62, 2u);           // variant 10
    seen.insert({uuid.high, uuid.low});
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(CountedAtom, CreationFailuresAndCasts) {
  CCountedPtr<CCountedAtom> atom;
  // With the 8-byte atom header this makes 0x80000000, one more than INT32_MAX.
  EXPECT_EQ(MakeCountedAtom(atom, 1, 0x7FFFFFF8u), kResultOutOfMemory);
  EXPECT_EQ(atom.Get(), nullptr);
  // Adding the header to this size in 32 bits would wrap round to 7, so the size must be refused
  // before such a sum is trusted.
  EXPECT_EQ(ThrownCode([&] { MakeCountedAtom(atom, 1, 0xFFFFFFFFu, true); }), kResultOutOfMemory);
  ASSERT_EQ(MakeCountedAtom(atom, MakeAtomCode("Msg1"), 100), 0);
  EXPECT_EQ(atom->GetPayloadSize(), 100u);
  EXPECT_EQ(atom->GetReferenceCount(), 1);

  EXPECT_EQ(CastToCountedAtom(atom.Get()).Get(), atom.Get());
  CCountedPtr<CCountedObject> other(new CCountedObject());
  EXPECT_EQ(CastToCountedAtom(other.Get()).Get(), nullptr);

  // Two payload bytes fit inside the object, so no heap block is added.
  const int64_t small = NewAtom(1, "ab")->GetResourceUsage(kResourceMainMemoryBytes, nullptr);
  EXPECT_EQ(small, static_cast<int64_t>(sizeof(CCountedAtom)));
  // 100 payload bytes and the 8-byte header give a capacity of 108; 16 is the block header.
  EXPECT_EQ(atom->GetResourceUsage(kResourceMainMemoryBytes, nullptr),
            static_cast<int64_t>(sizeof(CCountedAtom)) + 108 + 16);
  EXPECT_EQ(atom->GetResourceUsage(kResourceFrameCount, nullptr), 0);
}

// The frame operations of counted atoms, through the table as sockets use it.
TEST(CountedAtomFrames, OperationsCountReferences) {
  const CDataTraits traits = MakeCountedAtomTraits();
  EXPECT_EQ(traits.unitSize, 8);
  EXPECT_EQ(traits.raw, 0);
  EXPECT_TRUE(IsCountedAtomTraits(traits));
  // Eight raw bytes have the same unit size, so size alone must not decide.
  EXPECT_FALSE(IsCountedAtomTraits(CDataTraits::Raw(8)));
  CFrameOps& ops = GetCountedAtomFrameOps();

  CFrameArray array;
  CFrameArray::Allocate(array, CFramePointer(traits, nullptr), 5, true);
  auto** slots = reinterpret_cast<CCountedAtom**>(array.data);
  CCountedPtr<CCountedAtom> a = NewAtom(1, "a"), b = NewAtom(2, "bb"), c = NewAtom(3, "ccc");
  for (int32_t i = 0; i < 3; ++i) {
    // This reference ends with each round, leaving one for the variable and one for the slot.
    CCountedObjectPtr object(std::array<CCountedAtom*, 3>{a.Get(), b.Get(), c.Get()}[i]);
    EXPECT_TRUE(ops.SetObject(CFramePointer(traits, array.data + 8 * (i + 1)), object));
  }
  // slots: null a b c null. Shift up by one, then down by one.
  CFramePointer out;
  // Slots 1-3 go to 2-4, which overlap: a plain ascending copy would put a into all three.
  ops.Copy(out, CFramePointer(traits, array.data + 16), CFramePointer(traits, array.data + 8), 3);
  EXPECT_EQ(slots[2], a.Get());
  EXPECT_EQ(slots[3], b.Get());
  EXPECT_EQ(slots[4], c.Get());
  EXPECT_EQ(a->GetReferenceCount(), 3);  // a, slot 1, slot 2
  EXPECT_EQ(c->GetReferenceCount(), 2);
  // Slots 1-4 go to 0-3, turning null a a b c into a a b c c: c gains a reference, a keeps three.
  ops.Copy(out, CFramePointer(traits, array.data), CFramePointer(traits, array.data + 8), 4);
  EXPECT_EQ(slots[0], a.Get());
  EXPECT_EQ(slots[1], a.Get());
  EXPECT_EQ(slots[2], b.Get());
  EXPECT_EQ(slots[3], c.Get());
  EXPECT_EQ(a->GetReferenceCount(), 3);
  EXPECT_EQ(b->GetReferenceCount(), 2);
  EXPECT_EQ(c->GetReferenceCount(), 3);

  CCountedObjectPtr first;
  ops.GetObject(first, CFramePointer(traits, array.data));
  EXPECT_EQ(first.Get(), static_cast<CCountedObject*>(a.Get()));
  // Gives back the reference GetObject took, or the final count of a would be 2.
  first.Clear();
  // Something other than a counted atom leaves the frame alone.
  CCountedObjectPtr plain(new CCountedObject());
  EXPECT_FALSE(ops.SetObject(CFramePointer(traits, array.data), plain));
  EXPECT_EQ(slots[0], a.Get());

  // Usage is added per slot, not per object, so a and c, held by two slots each, count twice.
  const int64_t expected = 5 * 8 + 5 * 128 + 2 * a->GetResourceUsage(1, nullptr) +
                           b->GetResourceUsage(1, nullptr) + 2 * c->GetResourceUsage(1, nullptr);
  EXPECT_EQ(ops.GetResourceUsage(array, 5, kResourceMainMemoryBytes, nullptr), expected);
  EXPECT_EQ(ops.GetResourceUsage(array, 5, 0, nullptr), 0);
  // An array of another kind is treated as empty.
  EXPECT_EQ(ops.GetResourceUsage(CFramePointer(CDataTraits::Raw(8), array.data), 5, 2, nullptr), 0);

  // Freeing the array must release what its slots hold, leaving the three variables as sole
  // owners.
  array.Free();
  EXPECT_EQ(a->GetReferenceCount(), 1);
  EXPECT_EQ(b->GetReferenceCount(), 1);
  EXPECT_EQ(c->GetReferenceCount(), 1);
}

}  // namespace
