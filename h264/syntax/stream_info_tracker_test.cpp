// The stream-info tracker on pictures made by hand: what it logs of
// parameter sets, picture starts (open GOPs included) and slices, and how it
// finishes pictures without reconstruction when it is the primary blitter.
#include "h264/syntax/stream_info_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"

namespace {

// Wires a tracker to a recording logger and a buffer store over fake services. The tracker starts
// as a secondary one; tests that need the primary role call SetPrimary first.
struct TrackerFixture {
  // Declared before the store, which receives its address, so it is constructed earlier and
  // destroyed later.
  CFakeProcessorServices services;
  H2BufferStorePtr store{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0)};
  CCountedPtr<CRecordingLogger> lines{new CRecordingLogger()};
  H2StreamInfoTrackerPtr tracker{new H2StreamInfoTracker(CRelayLoggerPtr(lines.Get()))};
  H2RefPicLists lists;

  // A picture of the given structure in buffer, its field (or both) entered
  // in the buffer's planar traits as the frame store does.
  H2PicturePtr Picture(const H2FrameBufferPtr& buffer, int32_t structure, int32_t idrCount = 1) {
    CPictureTraits traits;
    traits.SetStructure(structure);
    traits.SetIntegrityBits(7);
    buffer->planar->AddPicture(traits, nullptr);
    H2PicturePtr picture(new H2Picture());
    H2PicTiming timing;
    // pic_struct is 0 for a frame; for a single field the structure value itself is used.
    timing.pic_struct = structure == kH2Frame ? 0 : structure;
    // The values 3, 4 and 6 come back in the log line as FrameNum=3 and POC=4 (4/6).
    picture->Init(structure, buffer, 3, 3, 4, 6, true, idrCount, timing);
    return picture;
  }

  // An idrPicId of -1 makes a slice that is not IDR; 0 is already a valid IDR id.
  CCountedPtr<H2Slice> Slice(int32_t sliceType, int32_t idrPicId, int32_t firstMb) {
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = sliceType;
    slice->idr_pic_id = idrPicId;
    slice->first_mb_in_slice = firstMb;
    return slice;
  }

  // BeginPicture, one slice and EndPicture; the out byte EndPicture leaves.
  uint8_t RunPicture(const H2PicturePtr& picture) {
    EXPECT_EQ(tracker->BeginPicture(picture, Slice(2, -1, 0), 0, 1, 0, lists), 0);
    EXPECT_EQ(tracker->ProcessSlice(nullptr, picture, Slice(2, -1, 0), 0, lists), 0);
    // Starts at 0 so that a 1 afterwards can only come from EndPicture.
    uint8_t skipConversion = 0;
    EXPECT_EQ(tracker->EndPicture(picture, &skipConversion, 0), 0);
    return skipConversion;
  }
};

// Passes the same two sets first as unchanged and then as changed, so the flag alone decides
// whether lines appear.
TEST(H2StreamInfoTrackerTest, ParameterSetsAreLoggedOnlyWhenChanged) {
  TrackerFixture f;
  CCountedPtr<H2SequenceParSet> sps(new H2SequenceParSet());
  f.tracker->NewSequenceParSet(sps, false);
  CCountedPtr<H2PictureParSet> pps(new H2PictureParSet(0));
  f.tracker->NewPictureParSet(pps, false);
  EXPECT_EQ(f.lines->Count(), 0u);

  f.tracker->NewSequenceParSet(sps, true);
  f.tracker->NewPictureParSet(pps, true);
  const std::vector<CRecordedLine> lines = f.lines->Lines();
  // Three lines for the SPS and one for the PPS, in the order of the calls.
  ASSERT_EQ(lines.size(), 4u);
  // Base, VUI and HRD descriptions, each on a line of its own.
  CStringBuilder parts[3];
  // The describers fill only reserved room, so without this the expected texts would come out
  // short.
  for (CStringBuilder& part : parts) part.Reserve(4096);
  sps->DescribeBase(parts[0]);
  sps->DescribeVUI(parts[1]);
  sps->DescribeHRD(parts[2]);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].function, "H2StreamInfoTracker::NewSequenceParSet");
    EXPECT_EQ(lines[i].level, kLogInfo);
    EXPECT_EQ(lines[i].text, std::string("New/changed SPS ") + parts[i].GetText());
    // The closing bracket ends a full description; comparing the texts alone would miss a cut that
    // hit both sides alike.
    EXPECT_EQ(lines[i].text.back(), ']');  // not cut short
  }
  CStringBuilder ppsText;
  ppsText.Reserve(4096);
  pps->DescribeBase(ppsText);
  EXPECT_EQ(lines[3].function, "H2StreamInfoTracker::NewPictureParSet");
  EXPECT_EQ(lines[3].text, std::string("New/changed PPS ") + ppsText.GetText());
  EXPECT_EQ(lines[3].text.back(), ']');
  // The tracker's own bookkeeping still runs.
  EXPECT_EQ(f.tracker->sps.Get(), sps.Get());
  EXPECT_EQ(f.tracker->ppsById[0].Get(), pps.Get());
}

// The open GOP mark depends on idrCount alone: the picture has 2, and the entry with 1 in list 1
// triggers it.
TEST(H2StreamInfoTrackerTest, PictureStartLineNamesAnOpenGop) {
  TrackerFixture f;
  H2FrameBufferPtr buffer = f.store->TakeBuffer();
  H2PicturePtr picture = f.Picture(buffer, kH2Frame, 2);
  // List 0 holds a picture of the current IDR period, list 1 one from
  // before the last IDR.
  H2PicturePtr samePeriod(new H2Picture());
  samePeriod->idrCount = 2;
  H2PicturePtr earlier(new H2Picture());
  earlier->idrCount = 1;
  f.lists.entries[0][0] = samePeriod;
  f.lists.counts[0] = 1;
  f.lists.entries[1][0] = earlier;
  // The entry of the same period behind the earlier one must not cancel the mark.
  f.lists.entries[1][1] = samePeriod;
  f.lists.counts[1] = 2;
  EXPECT_EQ(f.tracker->BeginPicture(picture, f.Slice(1, -1, 0), 0, 1, 0, f.lists), 0);

  CStringBuilder timing;
  picture->picTiming.Describe(timing);
  // The leading POC is the smaller of the two field values, here 4 out of 4 and 6.
  const std::string expected = "Start frame picture (Open GOP): FirstSlice=B POC=4 (4/6) "
                               "ListCounts=1,2 FrameNum=3 UniqueID=" +
                               std::to_string(picture->serial) + " Timing=" + timing.GetText();
  ASSERT_EQ(f.lines->Count(), 1u);
  EXPECT_EQ(f.lines->Lines()[0].text, expected);
  EXPECT_EQ(f.lines->Lines()[0].function, "");
  EXPECT_EQ(f.lines->Lines()[0].level, kLogInfo);

  // The same lists without the earlier picture: no open GOP; an IDR slice
  // is named as such.
  f.lists.counts[1] = 0;
  // The earlier picture is still stored in entries[1][0]; with a count of 0 it must not be looked
  // at.
  H2PicturePtr field = f.Picture(f.store->TakeBuffer(), kH2BottomField, 2);
  f.tracker->BeginPicture(field, f.Slice(2, 0, 0), 0, 1, 0, f.lists);
  const std::string second = f.lines->Lines()[1].text;
  // Searching backwards from position 0 makes this a prefix test, so the serial number and timing
  // at the end of the line are left out.
  EXPECT_EQ(second.rfind("Start bottom field picture: FirstSlice=I (IDR) POC=4 (4/6) ListCounts=1,0",
                         0),
            0u)
      << second;
}

TEST(H2StreamInfoTrackerTest, SliceLines) {
  struct Case {
    int32_t sliceType, idrPicId, firstMb;
    const char* text;
  } cases[] = {
      {0, -1, 0, "P slice, StartMB=0"},
      {1, -1, 40, "B slice, StartMB=40"},
      {2, 0, 99, "I slice (IDR), StartMB=99"},
      {3, -1, 1, "SP slice, StartMB=1"},
      {4, -1, 2, "SI slice, StartMB=2"},
  };
  TrackerFixture f;
  // The picture is null throughout: a slice line takes its text from the slice alone.
  for (const Case& c : cases) {
    EXPECT_EQ(f.tracker->ProcessSlice(nullptr, H2PicturePtr(), f.Slice(c.sliceType, c.idrPicId, c.firstMb),
                                      0, f.lists),
              0);
    const CRecordedLine line = f.lines->Lines().back();
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.level, kLogVerbose);
    EXPECT_EQ(line.function, "");
  }
}

// Follows a frame and then a field pair through the primary path, from allocated planes to
// converted output.
TEST(H2StreamInfoTrackerTest, PrimaryFinishesFramesWithoutReconstruction) {
  TrackerFixture f;
  f.tracker->SetPrimary(true);
  // The true asks for a drop, and the tracker keeps the picture all the same.
  EXPECT_EQ(f.tracker->CanDecode(H2PicturePtr(), true, 0), kD2Keep);

  H2FrameBufferPtr frame = f.store->TakeBuffer();
  // The returned 1 is the skipConversion byte, set because the tracker has run the conversion step
  // itself.
  EXPECT_EQ(f.RunPicture(f.Picture(frame, kH2Frame)), 1);
  EXPECT_NE(frame->planar->planeBlock.planes[0], nullptr);  // planes for the emitter
  // Both stages are checked since EndPicture completes them with separate calls.
  EXPECT_TRUE(frame->AreFieldsComplete(3, kH2StageReconstructed));
  EXPECT_TRUE(frame->AreFieldsComplete(3, kH2StageFinished));
  EXPECT_EQ(frame->WaitFields(3, kH2StageFinished), 0);  // not damaged
  EXPECT_EQ(frame->outputStep, kH2OutputConverted);
  EXPECT_TRUE(f.tracker->IsOwnedBy(frame));

  // A field pair: the first field alone is finished but not converted.
  H2FrameBufferPtr pair = f.store->TakeBuffer();
  f.RunPicture(f.Picture(pair, kH2TopField));
  EXPECT_TRUE(pair->AreFieldsComplete(kH2TopFieldMask, kH2StageFinished));
  EXPECT_FALSE(pair->AreFieldsComplete(kH2BottomFieldMask, kH2StageFinished));
  // The bottom field is still missing, so EndPicture has not run the conversion.
  EXPECT_EQ(pair->outputStep, kH2OutputConverting);
  // The second field goes into the same buffer; now mask 3 is complete and the conversion runs
  // within this EndPicture.
  f.RunPicture(f.Picture(pair, kH2BottomField));
  EXPECT_EQ(pair->outputStep, kH2OutputConverted);
}

// The counterpart of the plane check in the primary test: a non-zero first format entry means the
// emitter does not need the picture's own planes.
TEST(H2StreamInfoTrackerTest, PlanesAreLeftToTheConversionOnTheFly) {
  TrackerFixture f;
  f.tracker->SetPrimary(true);
  // Set before BeginPicture, which reads the format while it decides on the allocation.
  f.services.otfFormat[0] = 5;
  H2FrameBufferPtr frame = f.store->TakeBuffer();
  EXPECT_EQ(f.tracker->BeginPicture(f.Picture(frame, kH2Frame), f.Slice(2, -1, 0), 0, 1, 0, f.lists),
            0);
  EXPECT_EQ(frame->planar->planeBlock.planes[0], nullptr);
}

// Without SetPrimary the same sequence must leave the buffer as it was: no planes, no completed
// stage, no conversion and no ownership.
TEST(H2StreamInfoTrackerTest, SecondaryLeavesPicturesAlone) {
  TrackerFixture f;
  H2FrameBufferPtr frame = f.store->TakeBuffer();
  // The out byte keeps its initial 0, because EndPicture returns before writing it.
  EXPECT_EQ(f.RunPicture(f.Picture(frame, kH2Frame)), 0);
  EXPECT_EQ(frame->planar->planeBlock.planes[0], nullptr);
  EXPECT_FALSE(frame->AreFieldsComplete(kH2TopFieldMask, kH2StageReconstructed));
  EXPECT_EQ(frame->outputStep, kH2OutputConverting);
  EXPECT_FALSE(f.tracker->IsOwnedBy(frame));
}


}  // namespace
