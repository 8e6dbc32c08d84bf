// Frame buffers and their pools: side-buffer sizes and view offsets, the
// planes the reconstruction engine addresses, reuse, field dependencies,
// attachments, prediction tokens and the release notification.
#include "h264/dpb/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "h264/testing/fake_processor_services.h"
#include "h264/testing/side_buffer_words.h"

namespace {

// The store is given a bare pointer to the services, so each test declares its services first:
// locals are destroyed in reverse order, and the services then outlive the store and its buffers.
// The null object store and the two zeros are plain defaults that these tests do not vary.
H2BufferStorePtr MakeStore(CFakeProcessorServices& services, int32_t widthMbs, int32_t heightMbs) {
  return H2BufferStorePtr(
      new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, widthMbs, heightMbs, 0, 0));
}

// The expected numbers can be worked out by hand. The width is rounded up to even and gets 2 more
// macroblocks, the height gets 4 more rows: 11 x 9 gives 14 x 13, and at 16 blocks per macroblock
// 2912 blocks. Reference data takes half a byte per block, rounded up to 32 bytes (1456 becomes
// 1472), and motion 4 bytes per block (11648). The total is two of each plus 64 bytes: 2944 +
// 23296 + 64 = 26304.
TEST(H2SideBufferLayoutTest, SizesFollowThePaddedArea) {
  struct Case {
    int32_t widthMbs, heightMbs;
    int32_t padded;
    int64_t blocks, refBytes, motionBytes, total;
  } cases[] = {
      {120, 68, 122, 140544, 70272, 562176, 1264960},  // 1920 x 1088
      {11, 9, 14, 2912, 1472, 11648, 26304},           // odd width
      {1, 1, 4, 320, 160, 1280, 2944},
  };
  for (const Case& c : cases) {
    const H2SideBufferLayout layout = H2SideBufferLayout::For(c.widthMbs, c.heightMbs);
    EXPECT_EQ(layout.paddedWidth, c.padded) << c.widthMbs;
    EXPECT_EQ(layout.blockCount, c.blocks) << c.widthMbs;
    EXPECT_EQ(layout.refBytes, c.refBytes) << c.widthMbs;
    EXPECT_EQ(layout.motionBytes, c.motionBytes) << c.widthMbs;
    EXPECT_EQ(layout.totalBytes, c.total) << c.widthMbs;
  }
  // A picture without width needs no side memory at all: neither the padding nor the 64 extra
  // bytes are added for it.
  EXPECT_EQ(H2SideBufferLayout::For(0, 5).totalBytes, 0);
}

TEST(H2PlanarBufferTest, ViewsAddressTheirRowsOfTheSideArraysAndPlanes) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 11, 3);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  ASSERT_TRUE(buffer && buffer->planar);
  H2PlanarBuffer& planar = *buffer->planar;
  // 11 macroblocks round up to 12, plus 2 of padding. The offsets below are written as multiples
  // of this width because a macroblock takes 8 bytes of reference words and 64 bytes of motion
  // words per list.
  const int64_t p = 14;
  ASSERT_EQ(planar.layout.paddedWidth, p);

  // Offsets are taken in bytes from the start of the list's own array, so that the 16-bit
  // reference words and the 32-bit motion words can be checked in the same unit.
  auto refOffset = [&](int32_t view, int32_t list) {
    return reinterpret_cast<uint8_t*>(planar.planeBlock.views[view].refWords[list]) -
           reinterpret_cast<uint8_t*>(planar.RefWords(list));
  };
  auto motionOffset = [&](int32_t view, int32_t list) {
    return reinterpret_cast<uint8_t*>(planar.planeBlock.views[view].motionWords[list]) -
           reinterpret_cast<uint8_t*>(planar.MotionWords(list));
  };
  for (int32_t list = 0; list < 2; ++list) {
    // The frame view skips one whole padded macroblock row: 8 * 14 = 112 bytes of references and
    // 64 * 14 = 896 bytes of motion. The top field starts at the array itself. The bottom field
    // starts one row of blocks further on: 4 * 14 = 56 bytes for a row of 8x8 blocks, 16 * 14 =
    // 224 bytes for a row of 4x4 blocks.
    EXPECT_EQ(refOffset(kH2FrameView, list), 8 * p);
    EXPECT_EQ(motionOffset(kH2FrameView, list), 64 * p);
    EXPECT_EQ(refOffset(kH2TopView, list), 0);
    EXPECT_EQ(motionOffset(kH2TopView, list), 0);
    EXPECT_EQ(refOffset(kH2BottomView, list), 4 * p);
    EXPECT_EQ(motionOffset(kH2BottomView, list), 16 * p);
  }
  // The four arrays follow each other from a 32-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(planar.RefWords(0)) % 32, 0u);
  // The distance is the rounded size, not the used one. Here 14 x 7 macroblocks make 1568 blocks
  // and 784 bytes of reference words, which refBytes rounds up to 800, so the next array stays on
  // a 32-byte boundary.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(planar.RefWords(1)) - reinterpret_cast<uint8_t*>(planar.RefWords(0)),
            planar.layout.refBytes);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(planar.MotionWords(0)) - reinterpret_cast<uint8_t*>(planar.RefWords(1)),
            planar.layout.refBytes);

  const H2PlanarView& frame = planar.planeBlock.views[kH2FrameView];
  const H2PlanarView& top = planar.planeBlock.views[kH2TopView];
  const H2PlanarView& bottom = planar.planeBlock.views[kH2BottomView];
  // A field view steps over the other field's rows, hence twice the stride. The 7 frame rows are
  // the 3 coded ones plus 4 of padding, and skippedMbs is the same single row that the frame
  // view's offsets showed above.
  EXPECT_EQ(frame.motionStrideMbs, p);
  EXPECT_EQ(top.motionStrideMbs, 2 * p);
  EXPECT_EQ(frame.mbRows, 7);
  EXPECT_EQ(bottom.mbRows, 5);
  EXPECT_EQ(frame.skippedMbs, p);
  EXPECT_EQ(top.skippedMbs, 0);
  EXPECT_EQ(bottom.fieldShift, 1);
  EXPECT_TRUE(bottom.bottom);
  EXPECT_FALSE(top.bottom);

  // Side arrays start empty: no reference, no motion.
  const H2SideBufferLayout& layout = planar.layout;
  // There is one 16-bit reference word for four 4x4 blocks, so the scan covers blockCount / 4 =
  // 392 words and stops before the rounding bytes. The motion array has a 32-bit word for every
  // block and is scanned over the full count.
  EXPECT_TRUE(std::all_of(planar.RefWords(1), planar.RefWords(1) + layout.blockCount / 4,
                          [](uint16_t w) { return w == 0xFFFF; }));
  EXPECT_TRUE(std::all_of(planar.MotionWords(1), planar.MotionWords(1) + layout.blockCount,
                          [](int32_t w) { return w == 0; }));

  // Planes: allocated with the picture; the engine's luma starts 4 rows in,
  // chroma 2 rows; the bottom field one frame row lower at double stride.
  EXPECT_EQ(planar.planeBlock.planes[0], nullptr);
  // Taking a buffer from the store does not allocate picture memory, which is why the plane
  // pointer was still null. This call fills in the plane pointers and strides of the three views,
  // so frame.strides must not be read before it.
  ASSERT_TRUE(planar.AllocPlanarBuffer());
  const int32_t lumaStride = frame.strides[0];
  // The stride may be wider than the 176 coded samples, so the later checks use the stride that
  // was really chosen and never 176.
  EXPECT_GE(lumaStride, 11 * 16);
  EXPECT_EQ(planar.planeBlock.planes[0], planar.mAllocSpec.GetPlane(0) + 4 * lumaStride);
  EXPECT_EQ(planar.planeBlock.planes[1], planar.mAllocSpec.GetPlane(1) + 2 * frame.strides[1]);
  EXPECT_EQ(top.planes[0], frame.planes[0]);
  EXPECT_EQ(bottom.planes[0], frame.planes[0] + lumaStride);
  EXPECT_EQ(bottom.planes[2], frame.planes[2] + frame.strides[2]);
  EXPECT_EQ(bottom.strides[0], 2 * lumaStride);
}

// The kernels read their own packed records instead of the views, so the two descriptions of one
// picture must agree field by field. A field added to one side needs its counterpart and a check
// here.
TEST(H2PlanarBufferTest, KernelViewsExistWithThePlanesAndMatchTheirViews) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 5, 4);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  ASSERT_TRUE(buffer && buffer->planar);
  H2PlanarBuffer& planar = *buffer->planar;
  // No planes, no views: the kernels leave such a picture alone.
  EXPECT_EQ(planar.VarSets(), nullptr);
  ASSERT_TRUE(planar.AllocPlanarBuffer());
  ASSERT_NE(planar.VarSets(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(planar.VarSets()) % 64, 0u);
  // The records follow the header directly and are indexed by view number, so their order in
  // memory has to be that of the view constants.
  const auto* records = reinterpret_cast<const D2IduroriVarSet*>(planar.VarSets() + kH2VarSetHeaderBytes);
  for (int32_t v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    const H2PlanarView& view = planar.planeBlock.views[v];
    const D2IduroriVarSet& record = records[v];
    EXPECT_EQ(record.refWordsL0, reinterpret_cast<int16_t*>(view.refWords[0]));
    EXPECT_EQ(record.refWordsL1, reinterpret_cast<int16_t*>(view.refWords[1]));
    EXPECT_EQ(record.vectorsL0, view.motionWords[0]);
    EXPECT_EQ(record.vectorsL1, view.motionWords[1]);
    EXPECT_EQ(record.lumaBase, view.planes[0]);
    EXPECT_EQ(record.cbBase, view.planes[1]);
    EXPECT_EQ(record.crBase, view.planes[2]);
    EXPECT_EQ(record.lumaPitch, view.strides[0]);
    // The record is compared with the stride of the first chroma plane; no second chroma pitch is
    // checked.
    EXPECT_EQ(record.chromaPitch, view.strides[1]);
    EXPECT_EQ(record.motionStride, view.motionStrideMbs);
    EXPECT_EQ(record.fieldView, v == kH2FrameView ? 0 : 1);
    EXPECT_EQ(record.bottomView, v == kH2BottomView ? 1 : 0);
  }
}

// Taking a copy also resets the live arrays. Restoring merges instead of overwriting: the
// reference word, still at its reset value, gets 0x40 back, while the motion word keeps the 5
// written in between although the copy holds 77.
TEST(H2PlanarBufferTest, ACopyRestoresTheSideArraysAndASettledReuseIsEmpty) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 2, 2);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  H2PlanarBuffer* planar = buffer->planar.Get();
  planar->RefWords(0)[5] = 0x40;
  planar->MotionWords(1)[9] = 77;

  uint8_t* copy = planar->TakeSideBufferCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(planar->RefWords(0)[5], 0xFFFF);
  EXPECT_EQ(planar->MotionWords(1)[9], 0);
  planar->MotionWords(1)[9] = 5;  // written since: kept
  planar->RestoreFromSideBufferCopy(copy);
  EXPECT_EQ(planar->RefWords(0)[5], 0x40);
  EXPECT_EQ(planar->MotionWords(1)[9], 5);

  // The last reference has to go before the next TakeBuffer, or the pool could not hand out the
  // same planar buffer. The raw pointer stays usable because the pool keeps the object, and the
  // assertion after the take confirms that it is the same one.
  buffer.Clear();
  H2FrameBufferPtr again = store->TakeBuffer();
  ASSERT_EQ(again->planar.Get(), planar);
  // No view was begun in this second use, so settling counts both words as leftovers and resets
  // them.
  planar->SettleSideBuffer();
  EXPECT_EQ(planar->RefWords(0)[5], 0xFFFF);
  EXPECT_EQ(planar->MotionWords(1)[9], 0);
}

// A reused buffer keeps its words for a picture of the same kind, which
// writes them again; a picture of the other kind, or one in macroblock
// pairs, starts from a reset buffer; a reader settles the views no picture
// of the buffer's use was decoded into.
TEST(H2PlanarBufferTest, ReuseResetsTheSideArraysOnlyWhereAPictureDoesNotWriteThemAgain) {
  struct Case {
    const char* name;
    int32_t firstView;
    bool firstMbaff;
    int32_t secondView;  // -1: none, the buffer is only settled
    bool secondMbaff;
    bool keeps;  // the first use's words are still there
  } cases[] = {
      {"frame after frame", kH2FrameView, false, kH2FrameView, false, true},
      {"top field after top field", kH2TopView, false, kH2TopView, false, true},
      {"bottom field after top field", kH2TopView, false, kH2BottomView, false, true},
      {"field after frame", kH2FrameView, false, kH2TopView, false, false},
      {"frame after field", kH2BottomView, false, kH2FrameView, false, false},
      {"pairs after frame", kH2FrameView, false, kH2FrameView, true, false},
      {"frame after pairs", kH2FrameView, true, kH2FrameView, false, false},
      {"settled, nothing decoded", kH2FrameView, false, -1, false, false},
  };
  CFakeProcessorServices services;
  for (const Case& c : cases) {
    H2BufferStorePtr store = MakeStore(services, 3, 4);
    H2FrameBufferPtr buffer = store->TakeBuffer();
    H2PlanarBuffer* planar = buffer->planar.Get();
    // The view and the pairing mode given here are what the second use is compared with. The
    // marker value 0x47 is then written to one macroblock, to show whether the old contents
    // survive.
    planar->BeginSideBufferView(c.firstView, c.firstMbaff);
    h264_testing::FillMacroblockWords(*planar, c.firstView, 1, 1, 0x47);
    buffer.Clear();
    buffer = store->TakeBuffer();
    ASSERT_EQ(buffer->planar.Get(), planar) << c.name;
    if (c.secondView >= 0) {
      planar->BeginSideBufferView(c.secondView, c.secondMbaff);
    } else {
      planar->SettleSideBuffer();
    }
    // A single surviving word is enough to make the buffer count as not reset. In the case of a
    // bottom field after a top field the top field's words are expected to survive this call;
    // clearing them is left to settling, which the next test covers.
    EXPECT_EQ(!h264_testing::SideBufferReset(*planar), c.keeps) << c.name;
  }
}

// With 3 x 4 macroblocks a field has 3 x 2, so (0, 0) and (2, 1) are its first and last
// macroblock. Different marker values per use and field tell a fresh word from a stale one.
TEST(H2PlanarBufferTest, SettlingClearsOnlyTheViewsThisUseLeftAlone) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 3, 4);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  H2PlanarBuffer* planar = buffer->planar.Get();
  // First use: both fields.
  planar->BeginSideBufferView(kH2TopView, false);
  planar->BeginSideBufferView(kH2BottomView, false);
  h264_testing::FillMacroblockWords(*planar, kH2TopView, 0, 0, 0x51);
  h264_testing::FillMacroblockWords(*planar, kH2BottomView, 2, 1, 0x52);
  buffer.Clear();
  buffer = store->TakeBuffer();
  // Second use: the top field only, its first macroblock decoded again and
  // its last one left to the end of the picture's clear.
  planar->BeginSideBufferView(kH2TopView, false);
  h264_testing::FillMacroblockWords(*planar, kH2TopView, 0, 0, 0x61);
  h264_testing::FillMacroblockWords(*planar, kH2TopView, 2, 1, 0x62);
  // Settling leaves the top field alone because this use began it, so a macroblock that was not
  // decoded in it must be cleared by its own call.
  planar->ClearMacroblockMotion(kH2TopView, 2, 1);
  planar->SettleSideBuffer();
  // The order of the checks matters: first the new top field word is seen to survive, then that
  // macroblock is cleared by hand, and the whole buffer must be empty. A stale word anywhere else
  // would fail the last check.
  EXPECT_EQ(h264_testing::MacroblockWords(*planar, kH2TopView, 0, 0)[0], 0x61);
  EXPECT_TRUE(h264_testing::MacroblockWordsReset(*planar, kH2TopView, 2, 1));
  // The bottom field of the first use is gone.
  EXPECT_TRUE(h264_testing::MacroblockWordsReset(*planar, kH2BottomView, 2, 1));
  // And nothing else is left of it.
  planar->ClearMacroblockMotion(kH2TopView, 0, 0);
  EXPECT_TRUE(h264_testing::SideBufferReset(*planar));
}

TEST(H2FrameBufferTest, FieldDependenciesFollowTheMask) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 1, 1);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  {
    // The holds live in an inner scope because letting go of them is what completes the stage. A
    // field outside the mask gets no hold, and index 1 of the dependency array belongs to the
    // finished stage.
    H2FieldHolds holds = buffer->GetFieldDependencies(kH2BottomFieldMask, kH2StageFinished);
    EXPECT_EQ(holds.top.Get(), nullptr);
    EXPECT_EQ(holds.bottom.Get(), buffer->bottomDeps[1].Get());
    EXPECT_FALSE(buffer->AreFieldsComplete(kH2BottomFieldMask, kH2StageFinished));
  }
  // The last hold let go: the bottom field is finished, the top one is not.
  EXPECT_TRUE(buffer->AreFieldsComplete(kH2BottomFieldMask, kH2StageFinished));
  // Every field in the mask has to be complete, so an unfinished top field fails the check for
  // both. Stages are tracked separately too: being finished does not make the bottom field count
  // as reconstructed.
  EXPECT_FALSE(buffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
  EXPECT_FALSE(buffer->AreFieldsComplete(kH2BottomFieldMask, kH2StageReconstructed));
}

TEST(H2FrameBufferTest, WaitFieldsCombinesTheFieldResults) {
  struct Case {
    bool topDamaged, bottomDamaged;
    int32_t mask, expected;
  } cases[] = {
      {true, true, kH2BothFieldsMask, kH2BothFieldsMissingMbs},
      {false, true, kH2BothFieldsMask, kH2BottomFieldMissingMbs},
      {true, false, kH2BothFieldsMask, kH2TopFieldMissingMbs},
      {false, false, kH2BothFieldsMask, 0},
      {true, true, kH2BottomFieldMask, kH2BottomFieldMissingMbs},
  };
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 1, 1);
  for (const Case& c : cases) {
    H2FrameBufferPtr buffer = store->TakeBuffer();
    // Both fields are completed before the wait, as a single thread could not complete them while
    // waiting. Damage is reported per field and filtered by the mask: with both fields damaged,
    // waiting for the bottom one returns the bottom code alone.
    buffer->CompleteFields(kH2TopFieldMask, kH2StageReconstructed, c.topDamaged);
    buffer->CompleteFields(kH2BottomFieldMask, kH2StageReconstructed, c.bottomDamaged);
    EXPECT_EQ(buffer->WaitFields(c.mask, kH2StageReconstructed), c.expected)
        << c.topDamaged << c.bottomDamaged << c.mask;
  }
}

TEST(H2FrameBufferTest, EightAttachmentSlots) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 1, 1);
  H2FrameBufferPtr buffer = store->TakeBuffer();
  std::vector<CCountedPtr<CCountedObject>> objects;
  // Nine objects for eight slots: the last one is there to be refused. The vector keeps one
  // reference to each object, which is the 1 expected after the detach.
  for (int32_t i = 0; i < 9; ++i) objects.emplace_back(new CFakePlaneMemory());
  for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(buffer->AttachObject(objects[i])) << i;
  EXPECT_TRUE(buffer->AttachObject(objects[3]));  // already there
  EXPECT_FALSE(buffer->AttachObject(objects[8]));
  EXPECT_FALSE(buffer->DetachObject(objects[8]));
  // One detach is enough although the object was attached twice, so the repeated attach took
  // neither a second slot nor a second reference. The freed slot 3 is then the one given to the
  // ninth object.
  EXPECT_TRUE(buffer->DetachObject(objects[3]));
  EXPECT_EQ(objects[3]->GetReferenceCount(), 1);
  EXPECT_TRUE(buffer->AttachObject(objects[8]));
  EXPECT_EQ(buffer->attachments[3].Get(), objects[8].Get());
}

TEST(H2FrameBufferTest, TokensKeepTheBufferAndRecyclingResetsIt) {
  CFakeProcessorServices services;
  H2BufferStorePtr store = MakeStore(services, 1, 1);
  // The live count is shared by the whole process, so the test compares differences rather than
  // absolute numbers.
  const int32_t liveBefore = GetLiveFrameBufferCount();
  H2FrameBufferPtr buffer = store->TakeBuffer();
  EXPECT_EQ(GetLiveFrameBufferCount(), liveBefore + 1);
  H2FrameBuffer* raw = buffer.Get();
  H2PlanarBuffer* planar = buffer->planar.Get();
  // Each value differs from its initial one, so that the checks after reuse prove a real reset. A
  // new per-picture member of the buffer should be set here and checked below.
  buffer->otfState = kH2OTFConverted;
  buffer->outputStep = kH2OutputFinished;
  buffer->storedNumber = 9;
  buffer->skipConversion = true;
  buffer->ticks[3] = 44;
  buffer->accounting[1][0] = 2.0;
  ASSERT_TRUE(buffer->AttachObject(CCountedPtr<CCountedObject>(new CFakePlaneMemory())));

  H2FrameBufferPredictionDependencyPtr token = buffer->TakePredictionDependency();
  ASSERT_TRUE(token);
  // The token holds a reference of its own, so dropping the buffer pointer releases nothing. The
  // release notification comes exactly once, when the token goes, and raw is used from then on
  // just to compare addresses.
  buffer.Clear();
  EXPECT_TRUE(services.released.empty());  // the token holds it
  token.Clear();
  ASSERT_EQ(services.released.size(), 1u);
  EXPECT_EQ(services.released[0], raw);

  H2FrameBufferPtr again = store->TakeBuffer();
  ASSERT_EQ(again.Get(), raw);
  EXPECT_EQ(again->otfState, 0);
  EXPECT_EQ(again->outputStep, kH2OutputConverting);
  EXPECT_EQ(again->storedNumber, 0);
  EXPECT_FALSE(again->skipConversion);
  EXPECT_EQ(again->ticks[3], 0);
  EXPECT_EQ(again->accounting[1][0], 0.0);
  EXPECT_FALSE(again->attachments[0]);
  // A fresh set of pending dependencies and the pooled planar buffer.
  ASSERT_TRUE(again->topDeps[0]);
  EXPECT_FALSE(again->topDeps[0]->IsComplete());
  EXPECT_EQ(again->planar.Get(), planar);
}

TEST(H2FrameBufferTest, NoBufferWithoutItsDependencies) {
  CFakeProcessorServices services;
  // Without a dependency source the buffer cannot be completed, and the take must fail with a null
  // pointer. The planar buffer made on the way stays alive in its pool, hence one more live object
  // and one pooled.
  services.dependencies.Clear();
  H2BufferStorePtr store = MakeStore(services, 1, 1);
  const int32_t planarBefore = GetLivePlanarBufferCount();
  EXPECT_FALSE(store->TakeBuffer());
  // The planar buffer it took went back to its pool.
  EXPECT_EQ(store->planarStore->GetPooledCount(), 1);
  EXPECT_EQ(GetLivePlanarBufferCount(), planarBefore + 1);
}

}  // namespace
