/*
 * Checks atom building and strict reading against stored hex vectors and hand-made edge cases.
 * Appends build containers whose bytes are compared with the vectors; the same vectors are then
 * walked with cursors, and the Read functions turn child views into values. Views and cursors
 * point into byte buffers they don't own, so a buffer has to outlive its cursor. At the end of the
 * children the Next calls give a null view, while TakeItem and the Read functions throw
 * kSerLayoutError.
 */
#include "atoms/core/ser_atom_cursor.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/testing/atom_vectors.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ThrownCode;
using atom_test::ToHex;

constexpr uint32_t kTst1 = MakeAtomCode("Tst1");

std::string HexOf(const CSerAtom& atom) { return ToHex(atom.GetData(), atom.GetTotalSize()); }

// Looks the hex up by name in the two-field build vectors. An unknown name is reported through the
// non-fatal ADD_FAILURE, because the ASSERT macros can't be used in a function that returns a
// value.
std::string BuiltVector(const std::string& name) {
  for (const auto& v : atom_test::ReadVectors("atom_items_vectors", "build", 2, false)) {
    if (v.fields[0] == name) return v.fields[1];
  }
  ADD_FAILURE() << "no vector " << name;
  return "";
}

// The atoms the reference model builds, built here with the appends.
TEST(SerAtomItems, AppendsWriteTheReferenceBytes) {
  CSerAtom header;
  // No payload is supplied, so just the 8 header bytes are compared: 'Aray' is stored as 79 61 72
  // 41 and the length 12 as 0c 00 00 00.
  header.AssignAtom(kSerAtomArray, 12, nullptr, false);
  EXPECT_EQ(ToHex(header.GetData(), 8), BuiltVector("aray_header"));
  EXPECT_EQ(ToHex(header.GetData(), 8), "796172410c000000");

  CSerAtom scalars;
  scalars.InitAtom(kTst1);
  const uint8_t ch = 65;
  const uint16_t u16 = 0xBEEF;
  scalars.AppendUInt8Item(7)
      .AppendScalarItem(kSerItemChar, &ch, 1)
      .AppendScalarItem(kSerItemUInt16, &u16, 2)
      .AppendUInt32Item(0xDEADBEEF)
      .AppendInt32Item(-5)
      .AppendUInt64Item((1ull << 63) + 5)
      .AppendInt64Item(-(int64_t{1} << 40))
      .AppendDoubleItem(0.1)
      .AppendUUIDItem(CAtomUUID{0x8899AABBCCDDEEFFull, 0x0011223344556677ull})
      .AppendTextItem("abc")
      .AppendTextItem(CStringBuilder(""))
      .AppendTextItem(static_cast<const char*>(nullptr));
  EXPECT_EQ(HexOf(scalars), BuiltVector("scalars"));

  CSerAtom arrays;
  arrays.InitAtom(MakeAtomCode("Tst2"));
  const int32_t values[4] = {1, -2, 3, 0x7FFFFFFF};
  arrays.AppendArray(kSerItemInt32, 4, values);
  EXPECT_EQ(HexOf(arrays), BuiltVector("array_int32"));

  CSerAtom bytes;
  uint8_t counting[64];
  for (int32_t i = 0; i < 64; ++i) counting[i] = static_cast<uint8_t>(i);
  bytes.InitAtom(MakeAtomCode("Wrap"));
  bytes.AppendArray(kSerItemUInt8, 64, counting);
  EXPECT_EQ(bytes.GetPayloadSize(), 596u);  // 8 + 12 + 64 x 9
  EXPECT_EQ(ToHex(bytes.GetPayload(), 596), BuiltVector("array_bytes"));

  CSerAtom deep, inner, nested, empty;
  // Containers are completed from the inside out: each child has its final length before it goes
  // into its parent.
  deep.InitAtom(MakeAtomCode("Deep"));
  deep.AppendTextItem("x");
  inner.InitAtom(MakeAtomCode("Innr"));
  inner.AppendInt32Item(1).AppendChild(deep.GetRef());
  empty.InitAtom(MakeAtomCode("Empt"));
  nested.InitAtom(MakeAtomCode("Outr"));
  nested.AppendChild(inner.GetRef()).AppendUInt32Item(2).AppendChild(empty.GetRef()).AppendChild(CSerAtomRef());
  EXPECT_EQ(HexOf(nested), BuiltVector("nested"));
}

TEST(SerAtomItems, StrictReadersTakeTheReferenceValues) {
  const Bytes data = FromHex(BuiltVector("scalars"));
  CSerAtomCursor cursor{CSerAtomRef(data.data())};
  EXPECT_EQ(cursor.TakeItem(kSerItemUInt8).GetPayload()[0], 7);
  EXPECT_EQ(cursor.TakeItem(kSerItemChar).GetPayload()[0], 65);
  EXPECT_EQ(ReadScalarItem<uint16_t>(cursor.TakeItem(kSerItemUInt16), kSerItemUInt16), 0xBEEF);
  EXPECT_EQ(ReadUInt32Item(cursor.NextUInt32Item()), 0xDEADBEEFu);
  EXPECT_EQ(ReadInt32Item(cursor.NextInt32Item()), -5);
  EXPECT_EQ(ReadUInt64Item(cursor.TakeItem(kSerItemUInt64)), (1ull << 63) + 5);
  EXPECT_EQ(ReadInt64Item(cursor.TakeItem(kSerItemInt64)), -(int64_t{1} << 40));
  EXPECT_EQ(ReadDoubleItem(cursor.TakeItem(kSerItemDouble)), 0.1);
  // The first value in the braces of CAtomUUID is low and the second high, as the two expectations
  // show against the values appended above.
  const CAtomUUID uuid = ReadUUIDItem(cursor.TakeItem(kSerItemUUID));
  EXPECT_EQ(uuid.high, 0x0011223344556677ull);
  EXPECT_EQ(uuid.low, 0x8899AABBCCDDEEFFull);
  EXPECT_STREQ(ReadTextItem(cursor.TakeItem(kSerItemText)).GetText(), "abc");
  EXPECT_STREQ(ReadTextItem(cursor.TakeItem(kSerItemText)).GetText(), "");
  EXPECT_STREQ(ReadTextItem(cursor.TakeItem(kSerItemText)).GetText(), "");
  EXPECT_EQ(cursor.index, 12);
  EXPECT_TRUE(cursor.NextItem().IsNull());

  const Bytes arrays = FromHex(BuiltVector("array_int32"));
  CSerAtomCursor arrayCursor{CSerAtomRef(arrays.data())};
  int32_t values[4] = {};
  ReadArray(arrayCursor, kSerItemInt32, 4, values);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(values[3], 0x7FFFFFFF);

  const Bytes wrapped = [] {
    // The array_bytes vector holds a payload without its container, so a header is put in front
    // and its length at offset 4 is patched from 0 to 596.
    Bytes w = FromHex("7061725700000000");  // 'Wrap' header
    const Bytes array = FromHex(BuiltVector("array_bytes"));
    w.insert(w.end(), array.begin(), array.end());
    const uint32_t length = static_cast<uint32_t>(array.size());
    std::memcpy(w.data() + 4, &length, 4);
    return w;
  }();
  CSerAtomCursor byteCursor{CSerAtomRef(wrapped.data())};
  uint8_t counting[64] = {};
  ReadArray(byteCursor, kSerItemUInt8, 64, counting);
  EXPECT_EQ(counting[0], 0);
  EXPECT_EQ(counting[63], 63);
}

// A cursor yields exactly the children the reference cursor yields, over
// payloads with zero codes, children cut short and stray bytes.
TEST(SerAtomItems, CursorWalksLikeTheReference) {
  const auto walks = atom_test::ReadVectors("atom_items_vectors", "walk", 2, false);
  // Without this an empty vector list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(walks.empty());
  for (const auto& v : walks) {
    const Bytes data = FromHex(v.fields[0]);  // exactly the container's bytes
    CSerAtomCursor cursor{CSerAtomRef(data.data())};
    std::string children;
    for (CSerAtomRef child = cursor.NextItem(); child; child = cursor.NextItem()) {
      // The longest entry is a comma, 8 hex digits, a colon, 10 decimal digits and the NUL, 21
      // bytes. An int32 item prints as 44000008:4.
      char text[32];
      std::snprintf(text, sizeof(text), "%s%08x:%u", children.empty() ? "" : ",", child.GetCode(),
                    child.GetPayloadSize());
      children += text;
    }
    EXPECT_EQ(children.empty() ? "-" : children, v.fields[1]) << v.fields[0];
  }
}

TEST(SerAtomItems, ScalarValidityFollowsTheWidthTable) {
  const auto cases = atom_test::ReadVectors("atom_items_vectors", "valid", 3, false);
  ASSERT_GT(cases.size(), 100u);
  for (const auto& v : cases) {
    const uint32_t code = static_cast<uint32_t>(std::stoul(v.fields[0], nullptr, 16));
    const uint32_t length = static_cast<uint32_t>(std::stoul(v.fields[1]));
    EXPECT_EQ(IsValidScalarHeader(code, length), v.fields[2] == "1") << v.fields[0] << " " << length;
  }
  EXPECT_FALSE(IsValidScalarItem(CSerAtomRef()));
  // Type 19 is the UUID item; type 48, text, has no fixed width, hence 0. An explicit width wins
  // over the table, where type 7 has 4.
  EXPECT_EQ(GetScalarWidth(19), 16);
  EXPECT_EQ(GetScalarWidth(48), 0);
  EXPECT_EQ(GetScalarWidth(7, 3), 3);
}

TEST(SerAtomItems, CursorEdges) {
  // A 1-byte item is 9 bytes; the next child starts at the following byte.
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kTst1);
  atom.AppendUInt8Item(1).AppendInt32Item(2);
  EXPECT_EQ(atom.GetPayloadSize(), 9u + 12u);
  CSerAtomCursor cursor(atom.GetRef());
  // The returned view points at the child in place, so it holds just as long as the atom's bytes
  // stay where they are.
  EXPECT_EQ(cursor.NextItem().GetData(), atom.GetPayload());
  EXPECT_EQ(cursor.offset, 9u);
  // Not required: another code gives null without moving; required: throws.
  EXPECT_TRUE(cursor.NextItemOfType(kSerItemUInt32, true, false).IsNull());
  EXPECT_EQ(cursor.offset, 9u);
  // The throw leaves the cursor in place too: the next line still reads the int32 item at offset
  // 9.
  EXPECT_EQ(ThrownCode([&] { cursor.NextItemOfType(kSerItemUInt32, true, true); }), kSerLayoutError);
  EXPECT_EQ(ReadInt32Item(cursor.NextInt32Item()), 2);
  // At the end even a required read gives null (the caller's check throws).
  EXPECT_TRUE(cursor.NextItemOfType(kSerItemUInt32, true, true).IsNull());
  EXPECT_EQ(ThrownCode([&] { cursor.TakeItem(kSerItemUInt32); }), kSerLayoutError);

  // A zero type code ends the children even when bytes remain.
  Bytes zero = FromHex("746e6f4318000000" "0000000004000000aabbccdd" "0800004404000000" "01000000");
  // The payload is 24 bytes: a 12-byte child of code 0, then a well-formed 12-byte int32 item that
  // is never reached.
  EXPECT_TRUE(CSerAtomCursor(CSerAtomRef(zero.data())).NextItem().IsNull());
  // A child one byte longer than what remains is not returned.
  Bytes longer = FromHex("746e6f430b000000" "0800004404000000" "010203");
  // The payload has 11 bytes, while the child's header and its announced 4-byte value need 12.
  EXPECT_TRUE(CSerAtomCursor(CSerAtomRef(longer.data())).NextItem().IsNull());
  EXPECT_TRUE(CSerAtomCursor().NextItem().IsNull());
}

TEST(SerAtomItems, TextItems) {
  CSerAtomPlainBuffer text;
  text.AssignTextItem("");
  EXPECT_EQ(text.GetPayloadSize(), 1u);  // an empty text is one NUL
  EXPECT_STREQ(ReadTextItem(text.GetRef()).GetText(), "");
  text.AssignTextItem(nullptr);
  EXPECT_EQ(text.GetPayloadSize(), 0u);
  EXPECT_STREQ(ReadTextItem(text.GetRef()).GetText(), "");
  const char unterminated[] = {'a', 'b'};
  text.AssignAtom(kSerItemText, 2, unterminated, false);
  // The two bytes have no closing NUL, so the reader gives an empty text and not "ab".
  EXPECT_STREQ(ReadTextItem(text.GetRef()).GetText(), "");
  const char embedded[] = {'a', 0, 'b', 0};
  text.AssignAtom(kSerItemText, 4, embedded, false);
  EXPECT_STREQ(ReadTextItem(text.GetRef()).GetText(), "a");
  text.AssignScalar(kSerItemInt32, int32_t{3});
  EXPECT_EQ(ThrownCode([&] { ReadTextItem(text.GetRef()); }), kSerLayoutError);
  EXPECT_EQ(ThrownCode([&] { ReadTextItem(CSerAtomRef()); }), kSerLayoutError);
}

TEST(SerAtomItems, ArrayCountIsCheckedBeforeTheElements) {
  CSerAtom atom;
  atom.InitAtom(kTst1);
  const int32_t three[3] = {1, 2, 3};
  atom.AppendArray(kSerItemInt32, 3, three);
  int32_t out[4] = {9, 9, 9, 9};
  CSerAtomCursor cursor(atom.GetRef());
  // The stored count is 3 and 4 are asked for. The untouched 9 in out shows that the mismatch is
  // found before the first element is written.
  EXPECT_EQ(ThrownCode([&] { ReadArray(cursor, kSerItemInt32, 4, out); }), kSerLayoutError);
  EXPECT_EQ(out[0], 9);
}

// A strict record reader over a container 'Rec1': int32, uint32, 'Sub1' {uint64,
// text}, an 'Aray' of 4 int32, a double.
void ReadRecord(CSerAtomRef atom) {
  // The values are dropped; what matters is whether a read throws. Children are taken in stored
  // order, and sub has bounds of its own, so a child of 'Sub1' cannot draw on the bytes after it.
  CSerAtomCursor cursor(atom);
  ReadInt32Item(cursor.NextInt32Item());
  ReadUInt32Item(cursor.NextUInt32Item());
  CSerAtomCursor sub(cursor.TakeItem(MakeAtomCode("Sub1")));
  ReadUInt64Item(sub.TakeItem(kSerItemUInt64));
  ReadTextItem(sub.TakeItem(kSerItemText));
  int32_t values[4];
  ReadArray(cursor, kSerItemInt32, 4, values);
  ReadDoubleItem(cursor.TakeItem(kSerItemDouble));
}

// Builds the 153-byte record and hands the finished bytes to edit, so a patched length or code is
// not corrected afterwards. The size is read after the edit: a smaller length at offset 4 also
// shortens the copy.
Bytes RecordBytes(const std::function<void(CSerAtom&)>& edit) {
  CSerAtom sub;
  sub.InitAtom(MakeAtomCode("Sub1"));
  sub.AppendUInt64Item(5).AppendTextItem("five");
  CSerAtom record;
  record.InitAtom(MakeAtomCode("Rec1"));
  const int32_t values[4] = {1, 2, 3, 4};
  record.AppendInt32Item(1).AppendUInt32Item(2).AppendChild(sub.GetRef());
  record.AppendArray(kSerItemInt32, 4, values).AppendDoubleItem(0.5);
  edit(record);
  return Bytes(record.GetData(), record.GetData() + record.GetTotalSize());
}

// The offset counts from the first header byte, so 4 is the record's payload length. Four bytes
// from there must lie inside the atom. The byte copy allows unaligned places such as 85.
void Put32(CSerAtom& atom, uint32_t offset, uint32_t value) {
  std::memcpy(atom.GetData() + offset, &value, 4);
}

// Malformed and over-limit records: each is a clean kSerLayoutError from
// buffers of exactly the record's size (AddressSanitizer sees any over-read).
TEST(SerAtomItems, MalformedRecordsFailCleanly) {
  // The temporary byte vector lives until the end of this full expression, long enough for the
  // view into it.
  ReadRecord(CSerAtomRef(RecordBytes([](CSerAtom&) {}).data()));  // the well-formed one reads
  struct Case {
    const char* name;
    std::function<void(CSerAtom&)> edit;
  };
  // Payload offsets: int32 item at 8, uint32 at 20, 'Sub1' at 32 (its uint64 at
  // 40, text at 56), 'Aray' at 69 (count at 77), double after it.
  const Case cases[] = {
      {"short int32 item", [](CSerAtom& a) { Put32(a, 12, 2); }},
      {"wide uint32 item", [](CSerAtom& a) { Put32(a, 24, 8); }},
      {"uint32 item of the int32 code", [](CSerAtom& a) { Put32(a, 20, kSerItemInt32); }},
      {"zero-length uint64 item", [](CSerAtom& a) { Put32(a, 44, 0); }},
      {"oversized child length", [](CSerAtom& a) { Put32(a, 36, 0xFFFFFFF0u); }},
      {"child past its parent", [](CSerAtom& a) { Put32(a, 60, 200); }},
      {"array count 3", [](CSerAtom& a) { Put32(a, 85, 3); }},
      {"array element of another code", [](CSerAtom& a) { Put32(a, 89, kSerItemUInt32); }},
      {"array element too short", [](CSerAtom& a) { Put32(a, 93, 2); }},
      {"zero code in the middle", [](CSerAtom& a) { Put32(a, 32, 0); }},
      {"truncated: last child cut", [](CSerAtom& a) { Put32(a, 4, a.GetPayloadSize() - 3); }},
      {"truncated: only a header left", [](CSerAtom& a) { Put32(a, 4, 8); }},
      {"payload length 0", [](CSerAtom& a) { Put32(a, 4, 0); }},
      {"zero-length item at the end", [](CSerAtom& a) { Put32(a, a.GetTotalSize() - 12, 0); }},
  };
  // Two cases traced: 200 written at 60 makes the text need 208 bytes where 'Sub1' has 13 left,
  // and cutting 3 from the payload of 145 leaves 13 bytes for the 16-byte double.
  for (const Case& c : cases) {
    const Bytes bytes = RecordBytes(c.edit);
    // Only the bytes the header announces are handed over.
    const uint32_t length = CSerAtomRef(bytes.data()).GetPayloadSize();
    // Edits at offset 4 shrink this buffer, down to the bare 8-byte header for length 0; min keeps
    // the end iterator inside the vector.
    const Bytes exact(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8 + length));
    EXPECT_EQ(ThrownCode([&] { ReadRecord(CSerAtomRef(exact.data())); }), kSerLayoutError) << c.name;
  }
}

}  // namespace
