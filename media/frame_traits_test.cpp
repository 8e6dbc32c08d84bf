/*
 * Exercises the flag accessors of a picture and the way a frame's values follow its fields. Most
 * tests feed pictures built by Picture through AddPictureTraits and then compare the frame with
 * both slots; the lookup test writes the members directly to reach states chosen at will.
 * Statistics and integrity masks are small, differing numbers, so that a swapped field, a missed
 * sum or a wrong AND shows in the result. Several checks compare addresses, because the lookups
 * return references to the frame or a slot, not copies.
 */
#include "media/frame_traits.h"

#include <gtest/gtest.h>

namespace {

// Builds one picture from the values the frame logic combines: integrity by AND, statistic 0 by
// sum, depth by maximum and the reference bit by OR.
CPictureTraits Picture(int32_t structure, uint32_t integrity, double statistic0 = 0.0,
                       uint16_t depth = 0, bool reference = false) {
  CPictureTraits p;
  // Assigned before the setters run, since a plain assignment afterwards would wipe the structure,
  // integrity and reference bits.
  p.mFlags = 0x303u | (2u << kPictureCodingTypeShift);  // kind bits and a coding type ride along
  p.SetStructure(structure);
  p.SetIntegrityBits(integrity);
  p.SetReference(reference);
  p.mStatistics[0] = statistic0;
  p.mDependencyDepth = depth;
  return p;
}

TEST(PictureTraitsTest, FlagAccessorsTouchOnlyTheirBits) {
  CPictureTraits p;
  // Starting from all ones makes a setter that clears a neighbouring bit visible.
  p.mFlags = 0xFFFFFFFFu;
  p.SetIntegrityBits(0x9);  // only the low three bits count
  EXPECT_EQ(p.GetIntegrityBits(), 1u);
  // Integrity went from 7 to 1, so just its upper two bits, 6 << 12, are gone.
  EXPECT_EQ(p.mFlags, 0xFFFFFFFFu & ~(6u << 12));
  p.SetStructure(1);
  EXPECT_EQ(p.GetStructure(), 1);
  p.SetReference(false);
  EXPECT_FALSE(p.IsReference());
  // Structure 3 to 1 drops 2 << 15, and the reference bit drops 1 << 11; nothing else has changed.
  EXPECT_EQ(p.mFlags, 0xFFFFFFFFu & ~(6u << 12) & ~(2u << 15) & ~(1u << 11));
  EXPECT_EQ(p.GetCodingType(), 7);
  EXPECT_TRUE(p.HasIntegrity(1));
  EXPECT_FALSE(p.HasIntegrity(3));
  // An empty mask asks for nothing, so any picture satisfies it.
  EXPECT_TRUE(p.HasIntegrity(0));
  p.SetStatistic(8, 1.0);  // out of range: nothing stored, 0 read
  p.SetStatistic(-1, 1.0);
  EXPECT_EQ(p.GetStatistic(8), 0.0);
  EXPECT_EQ(p.GetStatistic(-1), 0.0);
}

TEST(FrameTraitsTest, TopThenBottomField) {
  CFrameTraits f;
  f.AddPictureTraits(Picture(1, 7, 3.0, 4, false));
  EXPECT_EQ(f.mFieldContents, 1u);
  EXPECT_EQ(f.mStreamOrder, 2u);
  EXPECT_EQ(f.GetIntegrityBits(), 0u);  // a lone field gives the frame no integrity
  EXPECT_EQ(f.GetStructure(), 3);
  // Twice the 3.0 of the only field so far.
  EXPECT_EQ(f.mStatistics[0], 6.0);
  EXPECT_EQ(&f.GetCodedPictureTraits(), &f.mFieldTraits[0]);

  f.AddPictureTraits(Picture(2, 3, 5.0, 9, true));
  EXPECT_EQ(f.mFieldContents, 3u);
  EXPECT_EQ(f.mStreamOrder, 2u);
  // 7 & 3: the bit missing from the bottom field is lost for the frame.
  EXPECT_EQ(f.GetIntegrityBits(), 3u);
  // 3 + 5; the doubled estimate of 6 is replaced, not added to.
  EXPECT_EQ(f.mStatistics[0], 8.0);
  // The larger of the field depths 4 and 9.
  EXPECT_EQ(f.mDependencyDepth, 9);
  // The first field was no reference, so the bit comes from the second.
  EXPECT_TRUE(f.IsReference());
  EXPECT_EQ(f.GetStructure(), 3);  // the rest stays as the first field set it
  EXPECT_EQ(f.mFlags & kPictureKindMask, kPictureKindMask);
  EXPECT_EQ(&f.GetCodedPictureTraits(), &f.mFieldTraits[1]);
}

TEST(FrameTraitsTest, BottomFirstDoublesUntilTopArrives) {
  CFrameTraits f;
  f.AddPictureTraits(Picture(2, 7, 2.5, 0, true));
  EXPECT_EQ(f.mStreamOrder, 3u);
  EXPECT_EQ(f.mStatistics[0], 5.0);
  EXPECT_EQ(&f.GetCodedPictureTraits(), &f.mFieldTraits[1]);
  // A non-reference second field never clears the frame's reference bit.
  f.AddPictureTraits(Picture(1, 5, 1.0, 0, false));
  // 2.5 + 1.0, in place of the doubled 5.0.
  EXPECT_EQ(f.mStatistics[0], 3.5);
  EXPECT_TRUE(f.IsReference());
  // 7 & 5.
  EXPECT_EQ(f.GetIntegrityBits(), 5u);
  EXPECT_EQ(&f.GetCodedPictureTraits(), &f.mFieldTraits[0]);
}

TEST(FrameTraitsTest, FramePictureSplitsIntoFields) {
  CFrameTraits f;
  f.AddPictureTraits(Picture(3, 7, 10.0));
  EXPECT_EQ(f.mFieldContents, 3u);
  EXPECT_EQ(f.mStreamOrder, 1u);
  EXPECT_EQ(f.mFieldTraits[0].GetStructure(), 1);
  EXPECT_EQ(f.mFieldTraits[1].GetStructure(), 2);
  EXPECT_EQ(f.mFieldTraits[0].mStatistics[0], 5.0);
  EXPECT_EQ(f.mFieldTraits[1].mStatistics[0], 5.0);
  EXPECT_EQ(f.mFieldTraits[1].GetIntegrityBits(), 7u);
  // Neither field was coded after the other, so the frame itself is the coded picture.
  EXPECT_EQ(&f.GetCodedPictureTraits(), static_cast<const CPictureTraits*>(&f));

  // In a frame picture the value is halved into both fields, 4 and 4, where a field pair would
  // give it to one field.
  f.SetStatistic(0, 8.0);
  EXPECT_EQ(f.mFieldTraits[0].mStatistics[0], 4.0);
  EXPECT_EQ(f.mFieldTraits[1].mStatistics[0], 4.0);
  EXPECT_EQ(f.mStatistics[0], 8.0);
}

TEST(FrameTraitsTest, StructureZeroIsIgnored) {
  CFrameTraits f;
  // Structure 0 names neither a field nor a frame, so the traits must stay as constructed.
  f.AddPictureTraits(Picture(0, 7, 1.0));
  EXPECT_EQ(f.mFieldContents, 0u);
  EXPECT_EQ(f.mStreamOrder, 0u);
  EXPECT_EQ(f.mStatistics[0], 0.0);
}

TEST(FrameTraitsTest, SetStatisticGoesToTheFieldCodedLast) {
  CFrameTraits top_first;
  top_first.AddPictureTraits(Picture(1, 7, 1.0));
  top_first.SetStatistic(2, 6.0);  // one field: field and frame both get it
  EXPECT_EQ(top_first.mFieldTraits[0].mStatistics[2], 6.0);
  EXPECT_EQ(top_first.mStatistics[2], 6.0);
  top_first.AddPictureTraits(Picture(2, 7, 2.0));
  // The bottom field came last and takes the 10, the top keeps its 1 and the frame becomes 11.
  top_first.SetStatistic(0, 10.0);
  EXPECT_EQ(top_first.mFieldTraits[0].mStatistics[0], 1.0);
  EXPECT_EQ(top_first.mFieldTraits[1].mStatistics[0], 10.0);
  EXPECT_EQ(top_first.mStatistics[0], 11.0);

  CFrameTraits bottom_first;
  bottom_first.AddPictureTraits(Picture(2, 7, 1.0));
  bottom_first.SetStatistic(1, 4.0);
  EXPECT_EQ(bottom_first.mFieldTraits[1].mStatistics[1], 4.0);
  EXPECT_EQ(bottom_first.mFieldTraits[0].mStatistics[1], 0.0);
  bottom_first.AddPictureTraits(Picture(1, 7, 2.0));
  // Mirror image of the case above: the top field came last, so slot 0 changes and slot 1 keeps
  // its 1.
  bottom_first.SetStatistic(0, 10.0);
  EXPECT_EQ(bottom_first.mFieldTraits[0].mStatistics[0], 10.0);
  EXPECT_EQ(bottom_first.mFieldTraits[1].mStatistics[0], 1.0);
  EXPECT_EQ(bottom_first.mStatistics[0], 11.0);
}

TEST(FrameTraitsTest, ClearIntegrityFlags) {
  // A lone top field: the frame has no integrity, whatever the field keeps.
  CFrameTraits lone;
  lone.AddPictureTraits(Picture(1, 7));
  lone.ClearIntegrityFlags(1);
  // 7 without bit 1.
  EXPECT_EQ(lone.mFieldTraits[0].GetIntegrityBits(), 6u);
  EXPECT_EQ(lone.GetIntegrityBits(), 0u);

  // One clearing case: both fields start with integrity 7, and the last three members are the bits
  // expected afterwards.
  struct Case {
    int32_t first;  // structure of the first picture (3 = a frame picture)
    uint32_t mask;
    uint32_t top, bottom, frame;
  };
  const Case cases[] = {
      {1, 2, 7, 5, 5},  // top first: only the bottom field (coded last) loses the bit
      {2, 2, 5, 7, 5},  // bottom first: only the top field
      {3, 6, 1, 1, 1},  // frame picture: both fields
  };
  for (const Case& c : cases) {
    CFrameTraits f;
    f.AddPictureTraits(Picture(c.first, 7));
    // 3 - first is the opposite field: 1 gives 2 and 2 gives 1. A frame picture has already filled
    // both slots.
    if (c.first != 3) f.AddPictureTraits(Picture(3 - c.first, 7));
    f.ClearIntegrityFlags(c.mask);
    EXPECT_EQ(f.mFieldTraits[0].GetIntegrityBits(), c.top) << c.first;
    EXPECT_EQ(f.mFieldTraits[1].GetIntegrityBits(), c.bottom) << c.first;
    EXPECT_EQ(f.GetIntegrityBits(), c.frame) << c.first;
  }
}

TEST(FrameTraitsTest, ClearFieldAndSetIntegrityFlags) {
  CFrameTraits f;
  f.AddPictureTraits(Picture(3, 7));
  f.ClearFieldIntegrityFlags(1, 4);
  EXPECT_EQ(f.mFieldTraits[0].GetIntegrityBits(), 3u);
  EXPECT_EQ(f.mFieldTraits[1].GetIntegrityBits(), 7u);
  // 3 & 7: the frame loses a bit as soon as one field does.
  EXPECT_EQ(f.GetIntegrityBits(), 3u);
  f.ClearFieldIntegrityFlags(2, 1);
  // The bottom field is now 7 without 1, so 6, and 3 & 6 leaves 2.
  EXPECT_EQ(f.GetIntegrityBits(), 2u);
  f.ClearFieldIntegrityFlags(0, 2);  // any other part: both fields
  EXPECT_EQ(f.mFieldTraits[0].GetIntegrityBits(), 1u);
  EXPECT_EQ(f.mFieldTraits[1].GetIntegrityBits(), 4u);
  // The fields have 1 and 4, with no bit in common.
  EXPECT_EQ(f.GetIntegrityBits(), 0u);

  f.SetIntegrityFlags(2);
  EXPECT_EQ(f.mFieldTraits[0].GetIntegrityBits(), 3u);
  EXPECT_EQ(f.mFieldTraits[1].GetIntegrityBits(), 6u);
  EXPECT_EQ(f.GetIntegrityBits(), 2u);  // equals the AND of the fields' new bits

  CFrameTraits bottom;
  bottom.AddPictureTraits(Picture(2, 0));
  bottom.SetIntegrityFlags(5);
  EXPECT_EQ(bottom.mFieldTraits[1].GetIntegrityBits(), 5u);
  EXPECT_EQ(bottom.mFieldTraits[0].GetIntegrityBits(), 0u);
  // The lone bottom field takes the bits 5, but the frame stays at 0 until the top field arrives.
  EXPECT_EQ(bottom.GetIntegrityBits(), 0u);
}

TEST(FrameTraitsTest, FindPictureWithIntegrity) {
  // Fields lacking bit 14 (mask 4): the fallback is GetPictureTraits(mFieldContents).
  for (uint32_t contents : {0u, 1u, 2u, 3u}) {
    // The members are set by hand because adding pictures could not give contents 0 together with
    // integrity bits.
    CFrameTraits f;
    f.mFieldTraits[0].SetIntegrityBits(3);
    f.mFieldTraits[1].SetIntegrityBits(3);
    f.SetIntegrityBits(3);
    f.mFieldContents = contents;
    EXPECT_EQ(&f.FindPictureWithIntegrity(4), &f.GetPictureTraits(int32_t(contents))) << contents;
  }
  // The frame itself qualifies only with both fields present.
  CFrameTraits f;
  f.SetIntegrityBits(7);
  f.mFieldTraits[1].SetIntegrityBits(7);
  // The frame has the bits too, but with one field present it must be passed over.
  f.mFieldContents = 2;
  EXPECT_EQ(&f.FindPictureWithIntegrity(4), &f.mFieldTraits[1]);
  f.mFieldContents = 3;
  EXPECT_EQ(&f.FindPictureWithIntegrity(4), static_cast<const CPictureTraits*>(&f));
  f.SetIntegrityBits(1);
  EXPECT_EQ(&f.FindPictureWithIntegrity(4), &f.mFieldTraits[1]);  // top lacks it, bottom has it
}

TEST(FrameTraitsTest, ResetKeepsIdentityAndPositions) {
  CFrameTraits f;
  CPictureTraits p = Picture(1, 7, 2.0);
  p.mID = 11;
  p.mInclusiveBitPos = 1000;
  p.mSpecificBitPos = 1040;
  p.mOrder = 3;
  f.AddPictureTraits(p);
  p = Picture(2, 7, 2.0, 0, true);
  p.mID = 12;
  f.AddPictureTraits(p);
  // Part 0 is the frame. Its ID was 11, copied from the first field; 10 sets it apart from both
  // fields.
  f.SetPictureID(0, 10);
  const uint32_t flags = f.mFlags;

  f.Reset();
  EXPECT_EQ(f.GetPictureID(0), 10);
  EXPECT_EQ(f.GetPictureID(1), 11);
  EXPECT_EQ(f.GetPictureID(2), 12);
  // The second picture had position 0, so 1000 shows that completing a frame leaves the first
  // field's positions alone, as Reset does.
  EXPECT_EQ(f.mInclusiveBitPos, 1000);
  EXPECT_EQ(f.mSpecificBitPos, 1040);
  EXPECT_EQ(f.mOrder, 3);
  EXPECT_EQ(f.mFlags, flags & ~kPictureIntegrityMask);
  // The picture built here has integrity 0, so the comparison covers each flag outside the
  // integrity bits.
  EXPECT_EQ(f.mFieldTraits[1].mFlags & ~kPictureIntegrityMask,
            Picture(2, 0, 0.0, 0, true).mFlags);
  EXPECT_EQ(f.mFieldTraits[0].GetIntegrityBits() | f.mFieldTraits[1].GetIntegrityBits(), 0u);
  // Parts 0, 1 and 2 are the frame, the top field and the bottom field.
  for (int32_t part = 0; part < 3; ++part)
    for (int32_t i = 0; i < kPictureStatisticCount; ++i)
      EXPECT_EQ(f.GetPictureTraits(part).mStatistics[i], 0.0);
  EXPECT_EQ(f.mStreamOrder, 0u);
  EXPECT_EQ(f.mFieldContents, 0u);
}

}  // namespace
