// Reference lists, picture creation and the second-field rules of the frame
// store, driven by synthetic slice-header sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/testing/frame_store_fixture.h"

namespace {

using Pic = H2TestPicture;
constexpr int32_t kI = H2FrameStore::kSliceI;
constexpr int32_t kP = H2FrameStore::kSliceP;
constexpr int32_t kB = H2FrameStore::kSliceB;

// Each case decodes its stored pictures in order, creates the current one and compares both lists
// as POCs, with t or b added for a field. In the wrap case the current frame_num is 1, so 14 and
// 15 count as -2 and -1 while 0 stays 0; descending order gives POC 32, 30, 28. In the B split,
// current POC 2 divides 0 from 4 and 8: list 0 starts with 0, list 1 with 4 and 8.
TEST(H2FrameStoreRefListsTest, InitialListsFollowNumberingPocAndParity) {
  struct Case {
    const char* name;
    std::vector<Pic> stored;
    Pic current;
    // In the P field alternation case the frames run 2, 1, 0 by number, offering bottom fields 5b,
    // 1b and top fields 8t, 4t, 0t. Taking turns from bottom gives 5b 8t 1b 4t, and 0t follows
    // once the bottom fields have run out.
    const char* list0;
    const char* list1;
  } cases[] = {
      // FrameNumWrap: frame_num 0 follows 15 and 14 (MaxFrameNum 16).
      {"wrap", {TestFrame(kI, 14, 28), TestFrame(kP, 15, 30), TestFrame(kP, 0, 32)}, TestFrame(kP, 1, 34), "32 30 28", ""},
      // The long-term frame (operation 6 on POC 2) follows the short-term ones.
      {"long-term",
       {TestIdr(0), WithOps(TestFrame(kP, 1, 2), {{6, 0}}), TestFrame(kP, 2, 4)},
       TestFrame(kP, 3, 6),
       "4 0 2",
       ""},
      // A field pair marked 2 and 3 is a short-term frame in frame decoding.
      {"pair of short and long fields",
       {TestFrame(kI, 0, 0), TestField(kP, 1, 4, kH2TopField), WithOps(TestField(kP, 1, 5, kH2BottomField), {{6, 0}})},
       TestFrame(kP, 2, 8),
       "4 0",
       ""},
      // Both fields made long-term one by one: the pair is a long-term frame.
      {"pair made long-term field by field",
       {TestFrame(kI, 0, 0), TestField(kP, 1, 4, kH2TopField), TestField(kP, 1, 5, kH2BottomField),
        WithOps(TestField(kP, 2, 8, kH2TopField), {{3, 1, 0}, {3, 2, 0}})},
       TestFrame(kP, 3, 12),
       "0 4",
       ""},
      {"B split by POC", {TestIdr(0), TestFrame(kP, 1, 8), TestFrame(kB, 2, 4)}, TestFrame(kB, 3, 2, false), "0 4 8", "4 8 0"},
      // list1 equal to list0 with two or more entries: its first two swap.
      {"B list-1 swap", {TestIdr(0), TestFrame(kP, 1, 2), TestFrame(kP, 2, 4)}, TestFrame(kB, 3, 6, false), "4 2 0", "2 4 0"},
      // P field: the frames by FrameNumWrap, fields alternating from the
      // current parity (bottom); the top field of the current frame counts.
      {"P field alternation",
       {TestField(kI, 0, 0, kH2TopField), TestField(kP, 0, 1, kH2BottomField), TestField(kP, 1, 4, kH2TopField),
        TestField(kP, 1, 5, kH2BottomField), TestField(kP, 2, 8, kH2TopField)},
       TestField(kP, 2, 9, kH2BottomField),
       "5b 8t 1b 4t 0t",
       ""},
      {"B field alternation",
       {TestField(kI, 0, 0, kH2TopField), TestField(kP, 0, 1, kH2BottomField), TestField(kP, 1, 8, kH2TopField),
        TestField(kP, 1, 9, kH2BottomField), TestField(kP, 2, 4, kH2TopField), TestField(kP, 2, 5, kH2BottomField)},
       TestField(kB, 3, 6, kH2TopField, false),
       "4t 5b 0t 1b 8t 9b",
       "8t 9b 4t 5b 0t 1b"},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f;
    f.DecodeAll(c.stored);
    bool ok = false;
    f.Create(f.Slice(c.current), &ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(f.ListText(0), c.list0) << c.name;
    EXPECT_EQ(f.ListText(1), c.list1) << c.name;
    EXPECT_EQ(f.lists.available[0], f.lists.counts[0]) << c.name;
  }
}

// The three references all precede POC 6, so both initial lists are 4 2 0 and list 1 swaps to 2 4
// 0. Cutting to one and two entries leaves "4" and "2 4", while both available counts stay 3.
TEST(H2FrameStoreRefListsTest, ListsAreCutToTheActiveSizeButKeepTheirAvailableCounts) {
  CFrameStoreFixture f;
  f.DecodeAll({TestIdr(0), TestFrame(kP, 1, 2), TestFrame(kP, 2, 4)});
  Pic current = TestFrame(kB, 3, 6, false);
  current.active0 = 1;
  current.active1 = 2;
  f.Create(f.Slice(current));
  EXPECT_EQ(f.ListText(0), "4");
  // "2 4" needs the swap to be decided on the full lists: cut first, they would be 4 and 4 2, no
  // longer equal, and would not swap.
  EXPECT_EQ(f.ListText(1), "2 4");
  EXPECT_EQ(f.lists.available[0], 3);
  EXPECT_EQ(f.lists.available[1], 3);
}

// A modification pair is an operation and its operand: 0 subtracts the operand plus one from the
// predicted number, 1 adds it, 2 names a long-term picture. In the add case the pairs reach 14 and
// then 15, standing for -2 and -1, so POC 28 comes before 30. In the missing case 0 - 6 gives -6,
// a number no stored picture has.
TEST(H2FrameStoreRefListsTest, ModificationWrapsMovesAndFailsOnAMissingPicture) {
  struct Case {
    const char* name;
    std::vector<Pic> stored;
    Pic current;
    std::vector<std::vector<int32_t>> mods;
    bool ok;
    const char* list0;
    // Text the dump channel must contain; an empty string asks instead that "Failed" does not
    // appear there.
    const char* dump;
  } cases[] = {
      // picNumPred 0 - 2 < 0 wraps by MaxPicNum to 14, which is above
      // CurrPicNum: picNum -2, frame_num 14.
      {"wrap below 0", {TestFrame(kI, 14, 28), TestFrame(kP, 15, 30)}, TestFrame(kP, 0, 32), {{0, 1}}, true, "28 30", ""},
      {"add", {TestFrame(kI, 14, 28), TestFrame(kP, 15, 30)}, TestFrame(kP, 0, 32), {{0, 1}, {1, 0}}, true, "28 30", ""},
      {"long-term first",
       {TestIdr(0), WithOps(TestFrame(kP, 1, 2), {{6, 0}}), TestFrame(kP, 2, 4)},
       TestFrame(kP, 3, 6),
       {{2, 0}},
       true,
       "2 4 0",
       ""},
      {"missing", {TestFrame(kI, 14, 28), TestFrame(kP, 15, 30)}, TestFrame(kP, 0, 32), {{0, 5}}, false, "",
       "Failed to find picNum=-6."},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f;
    f.DecodeAll(c.stored);
    Pic current = c.current;
    current.mods0 = c.mods;
    bool ok = false;
    f.Create(f.Slice(current), &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(f.ListText(0), c.list0) << c.name;
    const std::string dump = f.logger->Channel(H2FrameStore::kFsDumpChannel);
    if (*c.dump != 0) {
      EXPECT_NE(dump.find(c.dump), std::string::npos) << c.name << "\n" << dump;
    } else {
      EXPECT_EQ(dump.find("Failed"), std::string::npos) << c.name << "\n" << dump;
    }
  }
}

// The expected bits are 3 while no IDR has been decoded, 7 after one, and 0 when the references
// fall short. The picture is still created in that last case.
TEST(H2FrameStoreRefListsTest, IntegrityFollowsIdrListsAndReferences) {
  struct Case {
    const char* name;
    std::vector<Pic> stored;
    Pic current;
    // False holds the initial list-0 count of a B picture against a minimum of 2. True goes by the
    // list lengths, and the same B picture with one reference keeps 7.
    bool skipAvailabilityCheck;
    bool failLists;  // as after "MakeRefLists() failed."
    uint32_t integrity;
    const char* log;
  } cases[] = {
      {"before the first IDR", {}, TestFrame(kI, 0, 0), false, false, 3, ""},
      {"P before the first IDR", {TestFrame(kI, 0, 0)}, TestFrame(kP, 1, 2), false, false, 3, ""},
      {"IDR", {}, TestIdr(), false, false, 7, ""},
      {"P after an IDR", {TestIdr()}, TestFrame(kP, 1, 2), false, false, 7, ""},
      {"B with one initial list-0 entry", {TestIdr()}, TestFrame(kB, 1, 2, false), false, false, 0,
       "Unstable B picture suspected (orig avail count 1 is less than 2.)"},
      {"the same judged by lengths", {TestIdr()}, TestFrame(kB, 1, 2, false), true, false, 7, ""},
      {"P after failed lists", {TestIdr()}, TestFrame(kP, 1, 2), false, true, 0,
       "Unstable P picture (list 0 count 0 is less than 1.)"},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f;
    f.DecodeAll(c.stored);
    // Lines logged while decoding the stored pictures would otherwise end up in the text compared
    // below.
    f.logger->Clear();
    const CCountedPtr<H2Slice> slice = f.Slice(c.current);
    // The lists are built in a step of their own, not through the fixture's Create, so that they
    // can be emptied before CreatePicture judges them.
    f.store->MakeRefLists(*slice, f.lists);
    if (c.failLists) f.lists.Clear();
    const H2PicturePtr picture = f.store->CreatePicture(*slice, CCountedPtr<CBitstreamTag>(), MDUserDataPtr(),
                                                        f.picTiming, f.lists, 0, 0, c.skipAvailabilityCheck);
    ASSERT_TRUE(picture) << c.name;
    const CPictureTraits& traits = picture->frameBuffer->planar->mFrameTraits.GetPictureTraits(kH2Frame);
    EXPECT_EQ(traits.GetIntegrityBits(), c.integrity) << c.name;
    EXPECT_EQ(f.logger->Joined(), std::string(c.log) + (*c.log ? "\n" : "")) << c.name;
  }
}

// The first two frames come before an IDR, where the table above expects integrity 3; the IDR ends
// that influence. It has depth 0, the P picture that refers to it depth 1, and the B picture,
// which refers to both, depth 2: one more than its deepest reference.
TEST(H2FrameStoreRefListsTest, IntegrityAndDepthAreTakenOverFromTheReferences) {
  CFrameStoreFixture f;
  f.DecodeAll({TestFrame(kI, 0, 0), TestFrame(kP, 1, 2)});
  const CCountedPtr<H2Slice> idr = f.Slice(TestIdr(4));
  const H2PicturePtr key = f.Create(idr);
  XDSkipOutput mode = mdSkipNone;
  f.store->Store(key, *idr, 0, &mode, false);
  f.Decode(TestFrame(kP, 1, 6));
  const H2PicturePtr p = f.last;
  // Created last, because the serials it records are compared with f.lists, which must still hold
  // its own lists.
  const H2PicturePtr b = f.Create(f.Slice(TestFrame(kB, 2, 5, false)));
  auto frameTraits = [](const H2PicturePtr& picture) -> const CPictureTraits& {
    return picture->frameBuffer->planar->mFrameTraits;
  };
  EXPECT_EQ(frameTraits(key).mDependencyDepth, 0);
  EXPECT_EQ(frameTraits(p).mDependencyDepth, 1);
  EXPECT_EQ(frameTraits(b).mDependencyDepth, 2);
  EXPECT_EQ(frameTraits(b).GetIntegrityBits(), 7u);
  // The B picture records the serials of what it references.
  ASSERT_EQ(b->refIdCount0, 2);
  EXPECT_EQ(b->refIds0[0], f.lists.entries[0][0]->serial);
  EXPECT_EQ(b->refIdCount1, 2);
}

// The expected values are built from separate parts. Bits 15 and 16 hold the structure (1 top, 2
// bottom, 3 frame), and 0x800 goes with a reference picture. The low two bits are 1 up to
// pic_struct 6, then 2 for 7 and 3 for 8, and 0x200 appears for 5 and 6.
TEST(H2FrameStoreRefListsTest, FlagsFollowPicStructSliceTypeAndStructure) {
  struct Case {
    int32_t picStruct, type, structure;
    bool reference;
    uint32_t flags;  // without the integrity bits
  } cases[] = {
      {0, kI, kH2Frame, true, 0x1 | 0x100 | 0x400 | 0x800 | (3u << 15) | (1u << 17)},
      {1, kP, kH2TopField, true, 0x1 | 0x100 | 0x800 | (1u << 15) | (2u << 17)},
      {4, kB, kH2Frame, false, 0x1 | (3u << 15) | (3u << 17)},
      {5, kP, kH2Frame, true, 0x1 | 0x100 | 0x200 | 0x800 | (3u << 15) | (2u << 17)},
      {6, kP, kH2Frame, true, 0x1 | 0x200 | 0x800 | (3u << 15) | (2u << 17)},
      {7, kI, kH2Frame, true, 0x2 | 0x100 | 0x400 | 0x800 | (3u << 15) | (1u << 17)},
      {8, H2FrameStore::kSliceSP, kH2BottomField, true, 0x3 | 0x100 | 0x400 | 0x800 | (2u << 15) | (3u << 17)},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f;
    f.picTiming.pic_struct = c.picStruct;
    Pic p = TestFrame(c.type, 0, 0, c.reference);
    p.structure = c.structure;
    const H2PicturePtr picture = f.Create(f.Slice(p), nullptr, true);
    const CPictureTraits& traits =
        picture->frameBuffer->planar->mFrameTraits.GetPictureTraits(c.structure);
    // The integrity bits depend on what was decoded before and are tested above, so they are
    // masked out here.
    EXPECT_EQ(traits.mFlags & ~kPictureIntegrityMask, c.flags) << c.picStruct;
  }
}

TEST(H2FrameStoreRefListsTest, ReleasedSingleFieldMakesItsMissingFieldIgnored) {
  CFrameStoreFixture f;
  f.Decode(TestField(kI, 5, 10, kH2TopField));
  // A second field of the current frame is decoded into its buffer.
  const CCountedPtr<H2Slice> bottom = f.Slice(TestField(kP, 5, 11, kH2BottomField));
  EXPECT_FALSE(f.store->ShouldIgnorePicture(*bottom));
  f.Flush();
  ASSERT_EQ(f.store->GetCurrentFrame(), nullptr);
  f.logger->Clear();
  // With no current frame left to join, the bottom field is ignored because it has the released
  // top field's frame_num, 5, and the opposite parity. The two checks below each change one of
  // these: frame_num 6, then the same parity.
  EXPECT_TRUE(f.store->ShouldIgnorePicture(*bottom));
  EXPECT_EQ(f.logger->Joined(), "Ignore-picture calculated from refNum.\n");
  EXPECT_FALSE(f.store->ShouldIgnorePicture(*f.Slice(TestField(kP, 6, 12, kH2BottomField))));
  EXPECT_FALSE(f.store->ShouldIgnorePicture(*f.Slice(TestField(kP, 5, 12, kH2TopField))));
}

TEST(H2FrameStoreRefListsTest, SecondFieldSharesTheFrameBufferAndCompletesTheRecord) {
  CFrameStoreFixture f;
  f.Decode(TestField(kI, 0, 0, kH2TopField));
  // Holding the first buffer keeps it from being recycled, so an equal address below really means
  // a shared buffer.
  const H2FrameBufferPtr first = f.last->frameBuffer;
  f.Decode(TestField(kP, 0, 1, kH2BottomField));
  EXPECT_EQ(f.last->frameBuffer.Get(), first.Get());
  ASSERT_EQ(f.store->GetFrameCount(), 1);
  const H2Frame& frame = *f.store->GetFrame(0);
  EXPECT_TRUE(frame.HasBothFields());
  ASSERT_TRUE(frame.framePicture);
  EXPECT_EQ(frame.framePicture->poc, 0);
  EXPECT_EQ(f.store->GetCurrentFrame(), nullptr);
  // One buffer announced, one record stored.
  EXPECT_EQ(f.host.events, (std::vector<std::string>{"buffer", "stored"}));
}

TEST(H2FrameStoreRefListsTest, CodedSizeChangeMakesANewBufferStore) {
  CFrameStoreFixture f;
  f.Decode(TestIdr());
  const H2BufferStorePtr before = f.store->GetBufferStore();
  const H2FrameBufferPtr oldBuffer = f.last->frameBuffer;
  // The next picture is an ordinary P frame, so the changed width alone has to bring about the new
  // store.
  f.sps->widthMbs = 3;
  f.Decode(TestFrame(kP, 1, 2));
  ASSERT_NE(f.store->GetBufferStore().Get(), before.Get());
  EXPECT_EQ(f.store->GetBufferStore()->widthMbs, 3);
  EXPECT_EQ(oldBuffer->GetStore(), before.Get());
  EXPECT_EQ(f.last->frameBuffer->widthMbs, 3);
}

// The two numbers after the tick amount are the first and last slot, both included: 1 to 3 leaves
// slots 0 and 4 alone. Both fields hold the shared buffer, so counting it once per picture would
// add 10 instead of 5.
TEST(H2FrameStoreRefListsTest, ElapsedTicksReachEachHeldBufferOnce) {
  CFrameStoreFixture f;
  f.Decode(TestField(kI, 0, 0, kH2TopField));
  const H2PicturePtr second = f.Create(f.Slice(TestField(kP, 0, 1, kH2BottomField)));
  const H2PicturePtr other = f.Create(f.Slice(TestFrame(kP, 1, 4)));
  H2FrameBuffer& shared = *second->frameBuffer;
  const int32_t before[3] = {shared.ticks[0], shared.ticks[1], shared.ticks[4]};
  f.store->AddElapsed(5, 1, 3, second.Get());
  EXPECT_EQ(shared.ticks[0], before[0]);
  EXPECT_EQ(shared.ticks[1], before[1] + 5);
  EXPECT_EQ(shared.ticks[4], before[2]);
  const int32_t otherBefore = other->frameBuffer->ticks[2];
  f.store->AddElapsed(7, 2, 2, other.Get());
  EXPECT_EQ(other->frameBuffer->ticks[2], otherBefore + 7);
  // Slot 2 got 5 from the first call and 7 from the second, although that one was given another
  // picture. Measuring from slot 1's old value works because both slots start out equal.
  EXPECT_EQ(shared.ticks[2], before[1] + 5 + 7);
}

}  // namespace
