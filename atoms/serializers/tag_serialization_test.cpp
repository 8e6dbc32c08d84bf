/*
 * Checks the serializations of the four tag classes against stored vectors and with tags built by
 * hand. A vector line lists a tag's values in hashing order; MakeTag draws them from a
 * CFieldReader through Fill functions that nest like the classes, and the atom bytes, the object
 * read back and the digest are then compared with the line. The other tests cover malformed atoms,
 * sizes, the entry functions of a class, pointer fields and descriptions. The fixture asks for the
 * registrations before each test, as reading and writing go through lists shared by the whole
 * program.
 */
#include "atoms/serializers/tag_serialization.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <typeinfo>
#include <vector>

#include "atoms/serializers/tag_atoms.h"
#include "atoms/testing/serialized_bytes.h"
#include "base/text/string_builder.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using serializer_test::DigestHex;
using serializer_test::Serialized;

// The stored values of a vector line, in the order the tag classes hash them.
class CFieldReader {
 public:
  // Splits a comma-separated list of hexadecimal numbers; "-" stands for no values. For "a,1f" the
  // first turn takes "a" (10) and moves to position 2, the second finds no comma, takes "1f" (31)
  // and stops. An empty item, as after a trailing comma, makes std::stoull throw.
  explicit CFieldReader(const std::string& list) {
    if (list == "-") return;
    size_t pos = 0;
    while (pos <= list.size()) {
      const size_t comma = list.find(',', pos);
      mValues.push_back(std::stoull(list.substr(pos, comma - pos), nullptr, 16));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  // The bounds-checked at() throws when a line holds too few values, and Done() lets the caller
  // notice too many.
  uint64_t Next() { return mValues.at(mNext++); }
  // Doubles are listed as their 64-bit patterns, so no rounding gets in: 3ff8000000000000 is
  // exactly 1.5.
  double NextDouble() { return std::bit_cast<double>(Next()); }
  bool Done() const { return mNext == mValues.size(); }

 private:
  std::vector<uint64_t> mValues;
  size_t mNext = 0;
};

// Takes 22 values: the five words of the computed-PTS block, then the 17 latencies.
void FillComputed(CFieldReader& f, CTSPlayerComputedPTS& tag) {
  uint64_t words[5];
  for (uint64_t& w : words) w = f.Next();
  tag.SetComputedPTSBlock(words);
  for (int32_t i = 0; i < CLatencyTracker::kElementCount; ++i) tag.GetTracker().SetElement(i, f.NextDouble());
}

// Takes 29 values: the 22 of the base class, then seven that fill the six words of the PTS block.
void FillPTS(CFieldReader& f, CBitstreamTagPTS& tag) {
  FillComputed(f, tag);
  uint64_t words[6];
  for (int32_t i = 0; i < 4; ++i) words[i] = f.Next();
  const uint64_t seed = f.Next();
  const uint64_t sequence = f.Next();
  // Seed and sequence number are listed apart but share one word, the seed in the low half. Seed 2
  // and sequence 1 give 0x0000000100000002. The mask keeps a seed with higher bits set from
  // spilling into the sequence number.
  words[4] = (seed & 0xFFFFFFFFu) | (sequence << 32);
  words[5] = f.Next();
  tag.SetPTSBlock(words);
}

// The order of these lines is the order of the list and of the digest, so it has to follow
// UpdatePictureTraitsHash. The casts keep the low bits: fffffffc becomes an mID of -4.
void FillPicture(CFieldReader& f, CPictureTraits& p) {
  p.mInclusiveBitPos = static_cast<int64_t>(f.Next());
  p.mSpecificBitPos = static_cast<int64_t>(f.Next());
  p.mFlags = static_cast<uint32_t>(f.Next());
  p.mID = static_cast<int32_t>(f.Next());
  p.mOrder = static_cast<uint16_t>(f.Next());
  p.mVBVDelay = static_cast<uint16_t>(f.Next());
  p.mDependencyDepth = static_cast<uint16_t>(f.Next());
  p.mDPBDepth = static_cast<uint16_t>(f.Next());
  for (double& s : p.mStatistics) s = f.NextDouble();
}

// A tag of the class the code names, holding the line's values.
CCountedPtr<CBitstreamTag> MakeTag(const std::string& code, const std::string& list) {
  CFieldReader f(list);
  CCountedPtr<CBitstreamTag> tag;
  if (code == "BtTg") {
    tag = new CBitstreamTag;
  } else if (code == "CxPT") {
    // The constructor values are placeholders that the Fill call replaces; the null time base
    // stays, as it is in neither the list nor the atom.
    CCountedPtr<CTSPlayerComputedPTS> t(new CTSPlayerComputedPTS(0, 90000, nullptr));
    FillComputed(f, *t);
    tag = t;
  } else if (code == "BiPT") {
    CCountedPtr<CBitstreamTagPTS> t(new CBitstreamTagPTS(0, 0, 0, -1, -1, 90000, nullptr));
    FillPTS(f, *t);
    tag = t;
  } else {
    // Any code other than the three above ends up here. A frame tag takes 79 values: 29 for the
    // PTS part, 16 for its own picture traits, two words, and 16 for each field.
    CCountedPtr<CFrameTag> t(new CFrameTag(CFrameTraits(), 0, 0, 0, -1, -1, 90000, nullptr));
    FillPTS(f, *t);
    FillPicture(f, *t);
    t->mFieldContents = static_cast<uint32_t>(f.Next());
    t->mStreamOrder = static_cast<uint32_t>(f.Next());
    FillPicture(f, t->mFieldTraits[0]);
    FillPicture(f, t->mFieldTraits[1]);
    tag = t;
  }
  // A value left over means that the line and the Fill functions disagree about the layout.
  EXPECT_TRUE(f.Done()) << code;
  return tag;
}

class TagSerializationTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTagSerializations(); }
};

// The oracle's atoms byte for byte from every storage, read back to the same
// class and values, and the digests hashlib gives for those values in the
// order the tag classes hash them.
TEST_F(TagSerializationTest, MatchesTheOracleInEveryStorage) {
  // The four words of a line are the atom code, the atom in hex, the digest and the list of
  // values.
  const auto lines = ReadVectors("serializer_vectors", "tag", 4, false);
  // The exact count catches a vector file that lost lines, which the loop alone would pass without
  // a word.
  ASSERT_EQ(lines.size(), 10u);
  for (const auto& line : lines) {
    const std::string& code = line.fields[0];
    const Bytes expected = FromHex(line.fields[1]);
    CCountedPtr<CBitstreamTag> tag = MakeTag(code, line.fields[3]);
    EXPECT_EQ(Serialized(tag.Get()), expected) << code;

    // The atom is read in place from expected, which has to stay alive during the call.
    const CCountedObjectPtr read = DeserializeCountedObject(CSerAtomRef(expected.data()), true);
    ASSERT_NE(read, nullptr) << code;
    const CCountedObject& readObject = *read;
    const CBitstreamTag& tagObject = *tag;
    // Applied to a reference to a polymorphic class, typeid gives the class of the object itself,
    // so a frame tag read back as a mere PTS tag fails here.
    EXPECT_EQ(typeid(readObject), typeid(tagObject)) << code;
    EXPECT_EQ(Serialized(read.Get()), expected) << code;  // every stored value came back
    if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(read.Get())) {
      // The time base and the source tag are not in the atom, so a tag read back must have
      // neither.
      EXPECT_EQ(computed->GetTimeBase(), nullptr);
    }
    if (auto* frame = dynamic_cast<CFrameTag*>(read.Get())) {
      EXPECT_EQ(frame->GetSourceTag(), nullptr);
    }

    CMD5Hash hash;
    UpdateCountedObject(hash, tag.Get());
    EXPECT_EQ(DigestHex(hash), line.fields[2]) << code;
  }
}

TEST_F(TagSerializationTest, ReadersAreStrict) {
  const auto lines = ReadVectors("serializer_vectors", "tagread", 3, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const Bytes atom = FromHex(line.fields[1]);
    // The code is parsed as unsigned and then cast, because a value such as 8c010001 does not fit
    // a positive int32_t; it becomes -1946091519, the form in which it is thrown. A line giving 0
    // would ask for a read that does not throw.
    const int32_t expected = static_cast<int32_t>(std::stoul(line.fields[2], nullptr, 16));
    EXPECT_EQ(ThrownCode([&] { DeserializeCountedObject(CSerAtomRef(atom.data()), true); }), expected)
        << line.fields[0];
  }
}

TEST_F(TagSerializationTest, SizesAndFieldOrder) {
  CFrameTraits traits;
  // Two different values, so that a reader taking them in another order than the writer is noticed
  // below.
  traits.mFieldContents = 1;
  traits.mStreamOrder = 3;
  CCountedPtr<CFrameTag> frame(new CFrameTag(traits, 10, 1, 2, 3, 4, 90000, nullptr));
  // The sizes add up from 8-byte headers: 8 + 8 + (8 + 40) + (8 + 136) = 208, then 8 + 208 + (8 +
  // 48) = 272, then 8 + 272 + 808 = 1088.
  EXPECT_EQ(Serialized(frame.Get()).size(), 1088u);
  CCountedPtr<CBitstreamTagPTS> pts(new CBitstreamTagPTS(10, 1, 2, 3, 4, 90000, nullptr));
  EXPECT_EQ(Serialized(pts.Get()).size(), 272u);
  CCountedPtr<CTSPlayerComputedPTS> computed(new CTSPlayerComputedPTS(10, 90000, nullptr));
  EXPECT_EQ(Serialized(computed.Get()).size(), 208u);
  CCountedPtr<CBitstreamTag> plain(new CBitstreamTag);
  // The code is stored low byte first, so 'BtTg' appears as g, T, t, B.
  EXPECT_EQ(Serialized(plain.Get()), (Bytes{0x67, 0x54, 0x74, 0x42, 0, 0, 0, 0}));

  const Bytes atom = Serialized(frame.Get());
  const CCountedPtr<CFrameTag> back =
      DeserializeCountedObject(CSerAtomRef(atom.data()), true).DynamicCast<CFrameTag>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->mFieldContents, 1u);
  EXPECT_EQ(back->mStreamOrder, 3u);

  // Swapping the two values changes the digest.
  CCountedPtr<CFrameTag> swapped(new CFrameTag(*frame));
  swapped->mFieldContents = 3;
  swapped->mStreamOrder = 1;
  CMD5Hash a, b;
  UpdateCountedObject(a, frame.Get());
  UpdateCountedObject(b, swapped.Get());
  EXPECT_NE(DigestHex(a), DigestHex(b));
}

TEST_F(TagSerializationTest, EntriesKeepToTheirClass) {
  CCountedPtr<CFrameTag> frame(new CFrameTag(CFrameTraits(), 10, 1, 2, 3, 4, 90000, nullptr));
  CCountedPtr<CBitstreamTagPTS> pts(new CBitstreamTagPTS(10, 1, 2, 3, 4, 90000, nullptr));
  const Bytes ptsAtom = Serialized(pts.Get());
  const CSerAtomRef ref(ptsAtom.data());

  // Only the PTS tag's checker accepts a 'BiPT' atom; none an absent atom.
  EXPECT_TRUE(CTagPTSEntries::CheckEntry(ref));
  // These refusals matter because the classes nest: a 'BiPT' atom contains a complete 'CxPT' atom,
  // yet only its outermost code may decide.
  EXPECT_FALSE(CComputedPTSEntries::CheckEntry(ref));
  EXPECT_FALSE(CFrameTagEntries::CheckEntry(ref));
  EXPECT_FALSE(CBitstreamTagEntries::CheckEntry(ref));
  EXPECT_FALSE(CTagPTSEntries::CheckEntry(CSerAtomRef()));

  // A reader given a filled aux slot fails before reading.
  CCountedObjectPtr out;
  CCountedObjectPtr aux(new CBitstreamTag);
  EXPECT_EQ(ThrownCode([&] { CTagPTSEntries::ReadEntry(out, ref, &aux); }), kResultFail);
  EXPECT_EQ(out, nullptr);

  // A writer writes its own class's atom for a subclass, and refuses a base.
  CSerAtomPlainBuffer atom;
  // The frame tag is cut down to its PTS part here: 272 bytes instead of 1088, without the frame
  // traits.
  CTagPTSEntries::WriteEntry(atom, frame.Get(), nullptr);
  EXPECT_EQ(atom.GetCode(), kTagPTSAtomCode);
  EXPECT_EQ(atom.GetTotalSize(), 272u);
  EXPECT_EQ(ThrownCode([&] { CFrameTagEntries::WriteEntry(atom, pts.Get(), nullptr); }), kSerWrongSerialization);

  // A plain tag feeds nothing, yet its hasher reports that it handled it.
  CCountedPtr<CBitstreamTag> plain(new CBitstreamTag);
  CMD5Hash hash;
  // With one byte already counted, equal counts rule out a reset of the hash as well as an
  // addition.
  hash.UpdateBytes("x", 1);
  const uint64_t before = hash.GetByteCount();
  EXPECT_TRUE(HashCountedObject(hash, plain.Get()));
  EXPECT_EQ(hash.GetByteCount(), before);

  // Asking again for the registrations changes no list.
  const CCountedSerialization* head = GetCountedSerializationRegistry().load();
  const CCountedSerializationWriterForAtom* atomHead = GetCountedSerializationListForAtom().load();
  RegisterTagSerializations();
  EXPECT_EQ(GetCountedSerializationRegistry().load(), head);
  EXPECT_EQ(GetCountedSerializationListForAtom().load(), atomHead);
  EXPECT_EQ(FindCountedSerializationByTypeName("CFrameTag"), &CFrameTagEntries::GetCountedDeserializationEntry());
}

TEST_F(TagSerializationTest, TagFieldsOfADeclaredClass) {
  CCountedPtr<CFrameTag> frame(new CFrameTag(CFrameTraits(), 10, 1, 2, 3, 4, 90000, nullptr));
  CCountedPtr<CTSPlayerComputedPTS> computed(new CTSPlayerComputedPTS(10, 90000, nullptr));
  CSerAtom message;
  message.InitAtom(MakeAtomCode("Msg1"));
  // The code passed along is that of the field's declared class, not of the object. The first
  // pairing is allowed, the second deliberately is not, and appending accepts both; the reads
  // below tell them apart. They share one cursor and so must follow the order of the appends.
  AppendCountedPointerField(message, kBitstreamTagAtomCode, frame.Get());
  AppendCountedPointerField(message, kTagPTSAtomCode, computed.Get());
  CSerAtomCursor cursor(message.GetRef());
  // Any tag may stand in a plain tag's field.
  EXPECT_NE(dynamic_cast<CFrameTag*>(ReadCountedPointerField<CBitstreamTag>(cursor, kBitstreamTagAtomCode).Get()),
            nullptr);
  // A computed-PTS tag is no PTS tag: its reader never runs for that field.
  EXPECT_EQ(ThrownCode([&] { ReadCountedPointerField<CBitstreamTagPTS>(cursor, kTagPTSAtomCode); }),
            kSerNotSubclass);
}

TEST_F(TagSerializationTest, Descriptions) {
  CFrameTraits traits;
  // Each value set here exercises one piece of the format: hexadecimal flags, a signed mID, three
  // decimals. The order set in the first field alone shows that the top field is printed before
  // the bottom one.
  traits.mFlags = 0x1800;
  traits.mID = -4;
  traits.mStatistics[0] = 1.5;
  traits.mFieldContents = 3;
  traits.mStreamOrder = 2;
  traits.mFieldTraits[0].mOrder = 7;
  CCountedPtr<CFrameTag> frame(new CFrameTag(traits, 10, 1, 2, 3, 4, 90000, nullptr));
  CStringBuilder pts;
  // The PTS part is taken from Print itself, so this test does not pin down that class's own
  // format.
  frame->CBitstreamTagPTS::Print(pts);
  CStringBuilder text;
  EXPECT_TRUE(DescribeCountedObject(text, frame.Get()));
  const std::string zeros = "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000";
  // The text of picture traits that are all zero, expected for the untouched bottom field.
  const std::string empty = "[mInclusiveBitPos:0 mSpecificBitPos:0 mFlags:0x0 mID:0 mOrder:0 mVBVDelay:0 "
                            "mDependencyDepth:0 mDPBDepth:0 mStatistics:[" + zeros + "]]";
  EXPECT_EQ(std::string(text.GetText()),
            std::string("[CFrameTag @CBitstreamTagPTS:") + pts.GetText() +
                " @CFrameTraits:[[mInclusiveBitPos:0 mSpecificBitPos:0 mFlags:0x1800 mID:-4 mOrder:0 "
                "mVBVDelay:0 mDependencyDepth:0 mDPBDepth:0 mStatistics:[1.500 0.000 0.000 0.000 0.000 "
                "0.000 0.000 0.000]] mFieldContents:3 mStreamOrder:2 mFieldTraits:[[mInclusiveBitPos:0 "
                "mSpecificBitPos:0 mFlags:0x0 mID:0 mOrder:7 mVBVDelay:0 mDependencyDepth:0 mDPBDepth:0 "
                "mStatistics:[" + zeros + "]] " + empty + "]]]");

  // The other classes describe themselves.
  CCountedPtr<CBitstreamTagPTS> tag(new CBitstreamTagPTS(10, 1, 2, 3, 4, 90000, nullptr));
  CStringBuilder own, described;
  tag->Print(own);
  EXPECT_TRUE(DescribeCountedObject(described, tag.Get()));
  EXPECT_STREQ(described.GetText(), own.GetText());
}

}  // namespace
