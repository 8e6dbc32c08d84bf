#include "atoms/serializers/frame_atoms.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "atoms/testing/serialized_bytes.h"
#include "base/text/md5_hash.h"
#include "media/image_traits.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using serializer_test::DigestHex;

constexpr uint32_t kParentCode = MakeAtomCode("Prnt");

std::vector<uint64_t> SplitHexList(const std::string& list) {
  std::vector<uint64_t> values;
  size_t pos = 0;
  while (pos <= list.size()) {
    const size_t comma = list.find(',', pos);
    values.push_back(std::stoull(list.substr(pos, comma - pos), nullptr, 16));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return values;
}

// Image traits holding the fields of a "traits" vector line.
CImageTraits TraitsFromFields(const std::string& list) {
  const std::vector<uint64_t> v = SplitHexList(list);
  EXPECT_EQ(v.size(), 26u);
  size_t i = 0;
  auto next32 = [&] { return static_cast<uint32_t>(v.at(i++)); };
  auto nextDouble = [&] { return std::bit_cast<double>(v.at(i++)); };
  CImageTraits t;
  t.mOverscan.left = nextDouble();
  t.mOverscan.top = nextDouble();
  t.mOverscan.right = nextDouble();
  t.mOverscan.bottom = nextDouble();
  t.mForcedAllocWidth = static_cast<int32_t>(next32());
  t.mForcedAllocHeight = static_cast<int32_t>(next32());
  t.mColorSpec.mSpec = next32();
  t.mGeometry = next32();
  t.mDeinterlaceModes.mHighDefinitionMode = static_cast<int32_t>(next32());
  t.mDeinterlaceModes.mStandardMode = static_cast<int32_t>(next32());
  t.mPixelAspectRatio = nextDouble();
  t.mFormat.mFormat = static_cast<int32_t>(next32());
  t.mFormat.mPlaneOrder = next32();
  t.mWidth = static_cast<int32_t>(next32());
  t.mHeight = static_cast<int32_t>(next32());
  t.mFlags = next32();
  t.mWidthAlignBits = static_cast<uint16_t>(next32());
  t.mHeightAlignBits = static_cast<uint16_t>(next32());
  for (int32_t& w : t.mPlaneAllocWidth) w = static_cast<int32_t>(next32());
  for (int32_t& h : t.mPlaneAllocHeight) h = static_cast<int32_t>(next32());
  return t;
}

// The bytes of the one child that Append* added to a parent of Storage, and
// of the atom that Write* filled; both must be the same.
template <class Storage, class Value, class Append, class Write>
Bytes WrittenIn(uint32_t code, const Value& value, Append append, Write write) {
  Storage parent;
  parent.InitAtom(kParentCode);
  parent.AppendInt32Item(7);  // the child lands after what the parent holds
  append(parent, value);
  CSerAtomCursor cursor(parent.GetRef());
  cursor.NextItem();
  const CSerAtomRef child = cursor.NextItem();
  EXPECT_FALSE(child.IsNull());
  EXPECT_TRUE(cursor.NextItem().IsNull());
  const Bytes appended(child.GetData(), child.GetData() + child.GetTotalSize());

  Storage atom;
  atom.InitAtom(code);
  write(value, atom);
  EXPECT_EQ(Bytes(atom.GetData(), atom.GetData() + atom.GetTotalSize()), appended);
  return appended;
}

// The atom of a value, the same from all three storages.
template <class Value, class Append, class Write>
Bytes WrittenEverywhere(uint32_t code, const Value& value, Append append, Write write) {
  const Bytes bytes = WrittenIn<CSerAtom>(code, value, append, write);
  EXPECT_EQ((WrittenIn<CSerAtomExt8Buffer>(code, value, append, write)), bytes);
  EXPECT_EQ((WrittenIn<CSerAtomPlainBuffer>(code, value, append, write)), bytes);
  return bytes;
}

Bytes TraitsAtom(const CImageTraits& traits) {
  return WrittenEverywhere(
      kImageTraitsAtomCode, traits, [](auto& parent, const CImageTraits& t) { AppendImageTraitsAtom(parent, t); },
      [](const CImageTraits& t, auto& atom) { WriteImageTraitsAtom(t, atom); });
}

Bytes HashAtom(const CMD5Hash& hash) {
  return WrittenEverywhere(
      kMD5HashAtomCode, hash, [](auto& parent, const CMD5Hash& h) { AppendMD5HashAtom(parent, h); },
      [](const CMD5Hash& h, auto& atom) { WriteMD5HashAtom(h, atom); });
}

CImageTraits ReadTraits(const Bytes& atom) {
  CSerAtomCursor cursor{CSerAtomRef(atom.data())};
  CImageTraits traits;
  ReadImageTraitsAtom(cursor, traits);
  return traits;
}

// The oracle's atom byte for byte from every storage; read back, every field
// comes home.
TEST(FrameAtomsTest, ImageTraitsMatchTheOracle) {
  const auto lines = ReadVectors("frame_atom_vectors", "traits", 2, false);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) {
    const Bytes expected = FromHex(line.fields[1]);
    const CImageTraits traits = TraitsFromFields(line.fields[0]);
    EXPECT_EQ(TraitsAtom(traits), expected) << line.fields[0];
    EXPECT_EQ(TraitsAtom(ReadTraits(expected)), expected) << line.fields[0];
  }
  // The first line is the default record; the atom is always 408 bytes.
  EXPECT_EQ(TraitsAtom(CImageTraits()), FromHex(lines[0].fields[1]));
  EXPECT_EQ(FromHex(lines[0].fields[1]).size(), 408u);
}

// Fields that share a word or trade places on the way: the deinterlace modes
// travel HD first, the two alignment exponents share one int32.
TEST(FrameAtomsTest, ImageTraitsFieldPlaces) {
  CImageTraits traits;
  traits.mDeinterlaceModes = CDeinterlaceMode(kDeinterlaceDropField, kDeinterlaceWeave);  // SD, HD
  traits.SetAlignBits(6, 3);
  traits.mFormat = CImageFormat(-2, 0x3210);
  const Bytes atom = TraitsAtom(traits);
  CSerAtomCursor top{CSerAtomRef(atom.data())};
  top.TakeItem(kPreImageTraitsAtomCode);
  CSerAtomCursor modes(top.TakeItem(kDeinterlaceModesAtomCode));
  EXPECT_EQ(ReadInt32Item(modes.NextInt32Item()), kDeinterlaceWeave);
  EXPECT_EQ(ReadInt32Item(modes.NextInt32Item()), kDeinterlaceDropField);
  top.TakeItem(kSerItemDouble);
  CSerAtomCursor format(top.TakeItem(kImageFormatAtomCode));
  EXPECT_EQ(ReadUInt32Item(format.NextUInt32Item()), 0xFFFFFFFEu);
  for (int32_t i = 0; i < 3; ++i) top.NextInt32Item();
  EXPECT_EQ(ReadInt32Item(top.NextInt32Item()), 0x30006);

  const CImageTraits back = ReadTraits(atom);
  EXPECT_EQ(back.mDeinterlaceModes, traits.mDeinterlaceModes);
  EXPECT_EQ(back.GetWidthAlignBits(), 6u);
  EXPECT_EQ(back.GetHeightAlignBits(), 3u);
  EXPECT_EQ(back.mFormat, traits.mFormat);
}

// A fresh hash: byte count 0, the RFC 1321 initial words, a zero block and
// error 0, as the oracle writes it.
TEST(FrameAtomsTest, InitialHashState) {
  const auto lines = ReadVectors("frame_atom_vectors", "md5", 5, false);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines[0].fields[1], "-");
  const Bytes expected = FromHex(lines[0].fields[3]);
  EXPECT_EQ(HashAtom(CMD5Hash()), expected);

  CSerAtomCursor outer{CSerAtomRef(expected.data())};
  CSerAtomCursor inner(outer.TakeItem(kMD5HashAtomCode));
  for (uint32_t word : {0u, 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}) {
    EXPECT_EQ(ReadUInt32Item(inner.NextUInt32Item()), word);
  }
  uint8_t block[kMD5BlockSize];
  ReadArray(inner, kSerItemUInt8, kMD5BlockSize, block);
  EXPECT_EQ(Bytes(block, block + kMD5BlockSize), Bytes(kMD5BlockSize, 0));
  EXPECT_EQ(ReadUInt32Item(outer.NextUInt32Item()), 0u);
  EXPECT_EQ(expected.size(), 684u);
}

// A hash cut part-way through its input is written as the oracle's state,
// and that state read back and fed the rest gives hashlib's digest of it
// all; a stored error code comes back with it.
TEST(FrameAtomsTest, HashStateResumesAfterReading) {
  const auto lines = ReadVectors("frame_atom_vectors", "md5", 5, false);
  ASSERT_GE(lines.size(), 8u);
  for (const auto& line : lines) {
    const int32_t error = static_cast<int32_t>(std::stoul(line.fields[0], nullptr, 16));
    const Bytes input = FromHex(line.fields[1]);
    const size_t cut = std::stoul(line.fields[2]);
    const Bytes expected = FromHex(line.fields[3]);
    SCOPED_TRACE(line.fields[1].substr(0, 16) + " cut " + line.fields[2]);

    CMD5Hash hash;
    hash.UpdateBytes(input.data(), cut);
    hash.SetErrorCode(error);
    EXPECT_EQ(HashAtom(hash), expected);

    CMD5Hash resumed;
    resumed.UpdateBytes("earlier input", 13);
    CSerAtomCursor cursor{CSerAtomRef(expected.data())};
    ReadMD5HashAtom(cursor, resumed);
    EXPECT_EQ(resumed.GetErrorCode(), error);
    EXPECT_EQ(resumed.Compare(hash), 0);
    if (error != 0) continue;
    resumed.UpdateBytes(input.data() + cut, input.size() - cut);
    EXPECT_EQ(DigestHex(resumed), line.fields[4]);
  }
}

// Only the pending bytes of the block travel: a hash fed its input in pieces
// (whose block still holds bytes of an earlier block) writes the atom of one
// fed it whole.
TEST(FrameAtomsTest, HashStateCarriesOnlyPendingBytes) {
  uint8_t input[100];
  for (int32_t i = 0; i < 100; ++i) input[i] = static_cast<uint8_t>(i + 1);
  CMD5Hash pieces;
  pieces.UpdateBytes(input, 30);
  pieces.UpdateBytes(input + 30, 70);
  CMD5Hash whole;
  whole.UpdateBytes(input, 100);
  EXPECT_EQ(HashAtom(pieces), HashAtom(whole));
}

// Every refusal is 0x8C010001 and leaves the value as it was; children after
// the last one read are ignored.
TEST(FrameAtomsTest, ReadersAreStrict) {
  const auto lines = ReadVectors("frame_atom_vectors", "read", 4, false);
  ASSERT_GE(lines.size(), 40u);
  CImageTraits traitsBefore;
  traitsBefore.SetSize(64, 48);
  const Bytes traitsBeforeAtom = TraitsAtom(traitsBefore);
  CMD5Hash hashBefore;
  hashBefore.UpdateBytes("kept", 4);
  for (const auto& line : lines) {
    const Bytes atom = FromHex(line.fields[2]);
    const int32_t expected = static_cast<int32_t>(std::stoul(line.fields[3], nullptr, 16));
    SCOPED_TRACE(line.fields[0] + " " + line.fields[1]);
    CSerAtomCursor cursor{CSerAtomRef(atom.data())};
    if (line.fields[0] == "m4bt") {
      CImageTraits traits = traitsBefore;
      EXPECT_EQ(ThrownCode([&] { ReadImageTraitsAtom(cursor, traits); }), expected);
      if (expected != 0) {
        EXPECT_EQ(TraitsAtom(traits), traitsBeforeAtom);
      }
    } else {
      CMD5Hash hash = hashBefore;
      EXPECT_EQ(ThrownCode([&] { ReadMD5HashAtom(cursor, hash); }), expected);
      if (expected != 0) {
        EXPECT_EQ(HashAtom(hash), HashAtom(hashBefore));
      }
    }
  }
}

TEST(FrameAtomsTest, RectangleItems) {
  CSerAtomPlainBuffer rect;
  rect.InitAtom(kImageRectAtomCode);
  rect.AppendDoubleItem(1.5).AppendDoubleItem(-2).AppendDoubleItem(640.25).AppendDoubleItem(480);
  CSerAtomCursor cursor(rect.GetRef());
  CImageRect read;
  ReadImageRectItems(cursor, read);
  EXPECT_EQ(read, CImageRect(1.5, -2, 640.25, 480));

  rect.InitAtom(kImageRectAtomCode);
  rect.AppendDoubleItem(1).AppendDoubleItem(2).AppendDoubleItem(3).AppendInt64Item(4);
  CSerAtomCursor wrong(rect.GetRef());
  EXPECT_EQ(ThrownCode([&] { ReadImageRectItems(wrong, read); }), static_cast<int32_t>(kSerLayoutError));
  EXPECT_EQ(read, CImageRect(1.5, -2, 640.25, 480));
}

}  // namespace
