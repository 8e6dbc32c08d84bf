// Pictures and frame records: the views a stored frame or field pair gets,
// the refusals of AddPicture, unmarking, long-term index propagation, the
// pool hooks and the picture dump.
#include "h264/dpb/picture.h"

#include <gtest/gtest.h>

#include "base/testing/recording_logger.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/testing/fake_processor_services.h"

namespace {

// One set of pools for each test. The order of the members matters: the frame pool is built with
// the address of the picture pool, so pictures has to be initialized before frames. The records
// get a null frame store, which none of the methods tested here reads.
struct PictureFixture {
  CFakeProcessorServices services;
  H2BufferStorePtr buffers{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0)};
  H2PicturePoolPtr pictures{new H2PicturePool(CRecycledCountedObjectStorePtr())};
  H2FramePoolPtr frames{new H2FramePool(CRecycledCountedObjectStorePtr(), nullptr, pictures.Get())};

  // Passes frameNum both as picNum and as frame_num. A record takes its frameNum from the
  // picture's picNum, so the two have to agree for the checks below.
  H2PicturePtr Make(int32_t structure, const H2FrameBufferPtr& buffer, int32_t topPoc, int32_t bottomPoc,
                    bool reference = true, int32_t frameNum = 4, int32_t idrCount = 1) {
    H2PicturePtr picture = pictures->Take(true);
    picture->Init(structure, buffer, frameNum, frameNum, topPoc, bottomPoc, reference, idrCount, H2PicTiming());
    return picture;
  }
};

// With order counts 10 and 7 the top field takes 10, the bottom field 7 and the frame the lower
// one, 7. The pictures are made as non-references, which has to give marking 1 and not the 0 of an
// absent field.
TEST(H2PictureTest, InitTakesThePocOfItsStructure) {
  PictureFixture f;
  const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
  ASSERT_TRUE(buffer);
  struct Case {
    int32_t structure, poc;
    uint8_t codedAsFrame;
  } cases[] = {{kH2TopField, 10, 0}, {kH2BottomField, 7, 0}, {kH2Frame, 7, 1}};
  for (const Case& c : cases) {
    const H2PicturePtr picture = f.Make(c.structure, buffer, 10, 7, false);
    EXPECT_EQ(picture->poc, c.poc) << c.structure;
    EXPECT_EQ(picture->codedAsFrame, c.codedAsFrame) << c.structure;
    EXPECT_EQ(picture->marking, kH2MarkingUnused);
    EXPECT_EQ(picture->planes, &buffer->planar->planeBlock);
  }
}

TEST(H2FrameTest, CodedFrameGetsFieldViewsWithItsOrderCountsAndMarking) {
  PictureFixture f;
  const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
  H2PicturePtr frame = f.Make(kH2Frame, buffer, 8, 9);
  frame->longTermFrameIdx = 0;
  // Set before AddPicture, because the field views copy the value at that moment and would miss a
  // later change.
  frame->sliceTypesSeen = 0x5;
  H2FramePtr record = f.frames->Take(true);
  ASSERT_TRUE(record->AddPicture(frame));

  ASSERT_TRUE(record->top && record->bottom);
  EXPECT_EQ(record->framePicture.Get(), frame.Get());
  EXPECT_EQ(record->top->structure, kH2TopField);
  EXPECT_EQ(record->top->poc, 8);
  EXPECT_EQ(record->bottom->structure, kH2BottomField);
  EXPECT_EQ(record->bottom->poc, 9);
  for (const H2Picture* view : {record->top.Get(), record->bottom.Get()}) {
    EXPECT_EQ(view->marking, kH2MarkingShortTerm);
    EXPECT_EQ(view->codedAsFrame, 1);
    EXPECT_EQ(view->frame, record.Get());
    EXPECT_EQ(view->frameBuffer.Get(), buffer.Get());
    EXPECT_EQ(view->sliceTypesSeen, 0x5u);
    // The coded frame serves as the frame view itself; no third picture is taken from the pool for
    // it.
    EXPECT_EQ(view->frameView, frame.Get());
    EXPECT_EQ(view->topView, record->top.Get());
  }
  // Both views copied the frame's short-term marking 2, one in each nibble.
  EXPECT_EQ(record->marking, 0x22);
  EXPECT_EQ(record->poc, 8);
  EXPECT_EQ(record->frameNum, 4);
  // The order counts reach the planar buffer's traits.
  const CFrameTraits& traits = buffer->planar->mFrameTraits;
  EXPECT_EQ(traits.mFieldTraits[0].mID, 8);
  EXPECT_EQ(traits.mFieldTraits[1].mID, 9);
  EXPECT_EQ(traits.mID, 8);
}

// The frame view takes the lower marking of the two fields, while the record keeps both: a
// reference top field with a non-reference bottom field gives 1 for the view and 0x21 for the
// record. With the parities exchanged it is 1 and 0x12.
TEST(H2FrameTest, FieldPairGetsAFrameViewWithTheLowerMarking) {
  struct Case {
    bool topReference, bottomReference;
    int32_t viewMarking;
    uint8_t recordMarking;
  } cases[] = {{true, true, 2, 0x22}, {true, false, 1, 0x21}, {false, true, 1, 0x12}};
  for (const Case& c : cases) {
    PictureFixture f;
    const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
    // Each field is given 0 as the order count of the other parity. The view must end up with 12
    // and 11, so a frame view that read these zeros would show at once, as its poc would be 0. The
    // differing IDR counts 3 and 2 check that the lower one is taken.
    H2PicturePtr top = f.Make(kH2TopField, buffer, 12, 0, c.topReference, 4, 3);
    H2PicturePtr bottom = f.Make(kH2BottomField, buffer, 0, 11, c.bottomReference, 4, 2);
    top->sliceTypesSeen = 1;
    bottom->sliceTypesSeen = 4;
    H2FramePtr record = f.frames->Take(true);
    ASSERT_TRUE(record->AddPicture(top));
    EXPECT_FALSE(record->framePicture);
    // The low nibble is still 0, as the bottom field has not been added yet.
    EXPECT_EQ(record->storedMarking, c.topReference ? 0x20 : 0x10);
    ASSERT_TRUE(record->AddPicture(bottom));
    const H2Picture* view = record->framePicture.Get();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->structure, kH2Frame);
    EXPECT_EQ(view->marking, c.viewMarking);
    EXPECT_EQ(record->marking, c.recordMarking);
    EXPECT_EQ(view->topPoc, 12);
    EXPECT_EQ(view->bottomPoc, 11);
    EXPECT_EQ(view->poc, 11);
    EXPECT_EQ(view->idrCount, 2);
    EXPECT_EQ(view->sliceTypesSeen, 5u);
    EXPECT_EQ(view->codedAsFrame, 0);
    EXPECT_EQ(record->poc, 11);
    EXPECT_EQ(top->frameView, view);
    EXPECT_EQ(bottom->topView, top.Get());
  }
}

// The record with a bottom field refuses a top field from another buffer, a second bottom field
// and a whole frame. The record with a top field checks the buffer rule for the opposite order.
TEST(H2FrameTest, AddPictureRefusesWhatDoesNotFit) {
  PictureFixture f;
  const H2FrameBufferPtr mine = f.buffers->TakeBuffer();
  const H2FrameBufferPtr other = f.buffers->TakeBuffer();

  H2FramePtr withBottom = f.frames->Take(true);
  ASSERT_TRUE(withBottom->AddPicture(f.Make(kH2BottomField, mine, 0, 1)));
  EXPECT_FALSE(withBottom->AddPicture(f.Make(kH2TopField, other, 0, 0)));
  EXPECT_FALSE(withBottom->AddPicture(f.Make(kH2BottomField, mine, 0, 3)));
  EXPECT_FALSE(withBottom->AddPicture(f.Make(kH2Frame, mine, 0, 0)));
  // Follows the three refusals to make sure that none of them left a picture behind in the record.
  EXPECT_FALSE(withBottom->top);

  H2FramePtr withTop = f.frames->Take(true);
  ASSERT_TRUE(withTop->AddPicture(f.Make(kH2TopField, mine, 0, 1)));
  EXPECT_FALSE(withTop->AddPicture(f.Make(kH2BottomField, other, 0, 0)));

  H2FramePtr empty = f.frames->Take(true);
  // Structure 0 is what a cleared picture has, so one that never went through Init is refused.
  EXPECT_FALSE(empty->AddPicture(f.Make(0, mine, 0, 0)));
  EXPECT_FALSE(empty->AddPicture(H2PicturePtr()));
}

TEST(H2FrameTest, UnmarkLeavesAnAbsentFieldAbsent) {
  PictureFixture f;
  const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
  H2FramePtr single = f.frames->Take(true);
  ASSERT_TRUE(single->AddPicture(f.Make(kH2TopField, buffer, 0, 0)));
  single->Unmark();
  EXPECT_EQ(single->top->marking, kH2MarkingUnused);
  // High nibble 1 for the unmarked top field, low nibble 0 for the bottom field that was never
  // there. Unmarking must not turn that 0 into 1.
  EXPECT_EQ(single->marking, 0x10);

  H2FramePtr pair = f.frames->Take(true);
  ASSERT_TRUE(pair->AddPicture(f.Make(kH2Frame, buffer, 0, 1)));
  pair->Unmark();
  EXPECT_EQ(pair->marking, 0x11);
  EXPECT_EQ(pair->framePicture->marking, kH2MarkingUnused);
}

// For index 3 a frame gives all its views the number 3. When a field carries the index, its own
// parity gets 2 * 3 + 1 = 7 and the other 2 * 3 = 6, so the two field cases mirror each other.
TEST(H2PictureTest, LongTermIndexReachesTheRecordAndEveryView) {
  // {structure added last, index} -> long-term picture numbers of the views.
  struct Case {
    int32_t structure;
    int32_t frameLtpn, topLtpn, bottomLtpn;
  } cases[] = {{kH2Frame, 3, 3, 3}, {kH2TopField, 3, 7, 6}, {kH2BottomField, 3, 6, 7}};
  for (const Case& c : cases) {
    PictureFixture f;
    const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
    H2FramePtr record = f.frames->Take(true);
    if (c.structure == kH2Frame) {
      H2PicturePtr frame = f.Make(kH2Frame, buffer, 0, 1);
      frame->longTermFrameIdx = 3;
      ASSERT_TRUE(record->AddPicture(frame));
    } else {
      // The partner goes in first and without an index, so whatever it holds afterwards was put
      // there by the field added last.
      const int32_t first = c.structure == kH2TopField ? kH2BottomField : kH2TopField;
      ASSERT_TRUE(record->AddPicture(f.Make(first, buffer, 0, 1)));
      H2PicturePtr last = f.Make(c.structure, buffer, 0, 1);
      last->longTermFrameIdx = 3;
      ASSERT_TRUE(record->AddPicture(last));
    }
    EXPECT_EQ(record->longTermFrameIdx, 3) << c.structure;
    EXPECT_EQ(record->framePicture->longTermPicNum, c.frameLtpn) << c.structure;
    EXPECT_EQ(record->top->longTermPicNum, c.topLtpn) << c.structure;
    EXPECT_EQ(record->bottom->longTermPicNum, c.bottomLtpn) << c.structure;
    EXPECT_EQ(record->top->longTermFrameIdx, 3);
    EXPECT_EQ(record->bottom->longTermFrameIdx, 3);
  }
}

// The reverse direction: here the first field has the index and the second comes without one. The
// bottom field takes over 2 and gets 2 * 2 + 1 = 5, and the frame view, made in the same call,
// gets 2 for both numbers.
TEST(H2PictureTest, SecondFieldWithoutIndexTakesItsPartnersIndex) {
  PictureFixture f;
  const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
  H2FramePtr record = f.frames->Take(true);
  H2PicturePtr top = f.Make(kH2TopField, buffer, 0, 0);
  top->longTermFrameIdx = 2;
  ASSERT_TRUE(record->AddPicture(top));
  H2PicturePtr bottom = f.Make(kH2BottomField, buffer, 0, 1);
  ASSERT_TRUE(record->AddPicture(bottom));
  EXPECT_EQ(bottom->longTermFrameIdx, 2);
  EXPECT_EQ(bottom->longTermPicNum, 5);
  EXPECT_EQ(record->framePicture->longTermFrameIdx, 2);
  EXPECT_EQ(record->framePicture->longTermPicNum, 2);
}

TEST(H2PictureTest, PoolGivesFreshSerialsAndClearedRecords) {
  PictureFixture f;
  const H2FrameBufferPtr buffer = f.buffers->TakeBuffer();
  H2PicturePtr picture = f.Make(kH2Frame, buffer, 4, 5);
  picture->AddRefId(0, 17);
  picture->sliceTypesSeen = 3;
  const int32_t firstSerial = picture->serial;
  H2Picture* raw = picture.Get();
  // Drops the last reference, which sends the picture back to its pool; the raw address was saved
  // to recognize it.
  picture.Clear();
  H2PicturePtr again = f.pictures->Take(true);
  // Without the same object coming back, the checks below would look at a newly built picture and
  // say nothing about clearing.
  ASSERT_EQ(again.Get(), raw);
  EXPECT_GT(again->serial, firstSerial);
  EXPECT_EQ(again->structure, 0);
  EXPECT_FALSE(again->frameBuffer);
  EXPECT_EQ(again->planes, nullptr);
  EXPECT_EQ(again->poc, 0);
  EXPECT_EQ(again->refIdCount0, 0);
  EXPECT_EQ(again->refIds0[0], 0);
  EXPECT_EQ(again->sliceTypesSeen, 0u);

  H2FramePtr record = f.frames->Take(true);
  ASSERT_TRUE(record->AddPicture(f.Make(kH2Frame, buffer, 0, 0)));
  record->outputState = 2;
  record->SetConversionMode(3);
  H2Frame* rawRecord = record.Get();
  // Releases the record together with the pictures and the buffer reference it holds. The values
  // set just before must be gone when it is taken again.
  record.Clear();
  H2FramePtr reused = f.frames->Take(true);
  ASSERT_EQ(reused.Get(), rawRecord);
  EXPECT_FALSE(reused->top || reused->bottom || reused->framePicture || reused->frameBuffer);
  EXPECT_EQ(reused->marking, 0);
  EXPECT_EQ(reused->outputState, 0);
  EXPECT_EQ(reused->conversionMode, 0);
}

// A store of one macroblock gives four rows of four blocks, small enough to compare whole lines.
// The bottom field covers rows 1 and 3, so it prints a summary and two rows; the frame prints a
// summary and four.
TEST(H2PictureTest, PrintWritesTheSummaryAndTheMotionRowsOfItsField) {
  PictureFixture f;
  H2BufferStorePtr small(new H2BufferStore(CRecycledCountedObjectStorePtr(), &f.services, 1, 1, 0, 0));
  const H2FrameBufferPtr buffer = small->TakeBuffer();
  H2PlanarBuffer& planar = *buffer->planar;
  // Block row 1 of the picture (the bottom field's first row), column 2:
  // list 0 refIdx 1 (its 8 x 8 block covers column 3 too), motion (-3, 5).
  // Words never written keep their 0xFFFF start: 1023 - 1.
  const int64_t p = planar.layout.paddedWidth;
  // Row 1 lies in the upper pair of rows, 1 / 2 = 0, and column 2 in the right 8 x 8 block, 2 / 2
  // = 1. The stored index is one higher than the printed one, hence 2 for refIdx 1.
  planar.RefWords(0)[(4 + 0) * 2 * p + 2 + 1] = uint16_t(2 << 6);
  planar.MotionWords(0)[(8 + 1) * 4 * p + 4 + 2] = int32_t((uint32_t(uint16_t(-3)) << 16) | 5u);

  H2PicturePtr bottom = f.Make(kH2BottomField, buffer, 6, 7);
  CCountedPtr<CRecordingLogger> channel(new CRecordingLogger());
  bottom->Print(CRelayLoggerPtr(channel.Get()));
  const std::vector<CRecordedLine> lines = channel->Lines();
  ASSERT_EQ(lines.size(), 3u);  // summary and the field's two block rows
  EXPECT_EQ(lines[0].text, "BOTTOM pn4 ltpn0 ltfi0 fn4 poc7 colpoc0 boc7");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].function, "");
  // Column 3 shows the same reference index but motion 0,0: the reference word covers the whole 8
  // x 8 block, the motion word a single 4 x 4 block.
  EXPECT_EQ(lines[1].text,
            "0:\t[1022:0,0]+[1022:0,0]\t[1022:0,0]+[1022:0,0]\t[1:-3,5]+[1022:0,0]\t[1:0,0]+[1022:0,0]\t");

  H2PicturePtr frame = f.Make(kH2Frame, buffer, 6, 7);
  // A new logger starts empty, so the count below covers the frame's lines alone.
  channel = new CRecordingLogger();
  frame->Print(CRelayLoggerPtr(channel.Get()));
  ASSERT_EQ(channel->Count(), 5u);
  EXPECT_EQ(channel->Lines()[0].text, "FRAME pn4 ltpn0 ltfi0 fn4 poc6 colpoc0 toc6 boc7");
}

}  // namespace
