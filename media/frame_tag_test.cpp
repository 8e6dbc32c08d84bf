/*
 * Checks where a frame tag takes its times from, which references it holds and how far a recorded
 * event travels. The tests build frame tags on several kinds of source (a PTS tag, a computed-PTS
 * tag, an unrelated tag, another frame tag, none) and then read both the frame tag and its source.
 * The default PTS tag is one object shared by the whole process, so its count and contents have to
 * stay the same whatever a test does with its copies.
 */
#include "media/frame_tag.h"

#include <gtest/gtest.h>

#include "base/time/time_value.h"

namespace {

// Neither a PTS tag nor a computed-PTS tag, so a frame tag made from it gets default times and
// forwards no events to it.
class CNotPTSTag : public CBitstreamTag {};

// A lone top field: AddPictureTraits files it in slot 0, sets the field contents to 1 and copies
// the ID 12 to the frame as well.
CFrameTraits SomeTraits() {
  CFrameTraits traits;
  CPictureTraits picture;
  picture.SetStructure(kPictureTopField);
  picture.SetIntegrityBits(7);
  picture.mID = 12;
  traits.AddPictureTraits(picture);
  return traits;
}

void ExpectDefaultTimes(const CBitstreamTagPTS& tag) {
  EXPECT_EQ(0, tag.GetPTS());
  EXPECT_EQ(0, tag.GetSeed());
  EXPECT_EQ(0, tag.GetPosition());
  EXPECT_EQ(-1, tag.GetDTS());
  EXPECT_EQ(-1, tag.GetQTS());
  EXPECT_EQ(90000, tag.GetScale());
  EXPECT_EQ(nullptr, tag.GetTimeBase());
  EXPECT_EQ(-12345.0, tag.GetTracker().GetEventTime(kTagEventTagCreated));
}

TEST(FrameTagTest, DefaultPTSTagStandsInForOtherTags) {
  CCountedPtr<CBitstreamTag> other(new CNotPTSTag);
  // The two ways to miss a PTS tag: a tag of another class and a null pointer.
  for (const CCountedPtr<CBitstreamTag>& source : {other, CCountedPtr<CBitstreamTag>()}) {
    CCountedPtr<CFrameTag> frame(new CFrameTag(SomeTraits(), source));
    ExpectDefaultTimes(*frame);
    // Only the times come from the default tag; the source pointer is kept as given, null
    // included.
    EXPECT_EQ(source.Get(), frame->GetSourceTag());
    EXPECT_EQ(12, frame->GetPictureID(kPictureTopField));
    EXPECT_EQ(kPictureTopField, static_cast<int32_t>(frame->GetFieldContents()));
  }
  // The loop's list and both frame tags are gone by now, so a count above 1 would mean a leaked
  // reference.
  EXPECT_EQ(1, other->GetReferenceCount());
}

// Releasing every pointer to the default tag must never delete it: it lives
// in static storage.
TEST(FrameTagTest, DefaultPTSTagSurvivesReleases) {
  // The counted pointer is a temporary that lets go at the end of this statement; the raw pointer
  // stays good because the tag holds a reference to itself.
  CBitstreamTagPTS* first = GetPTSTagOrDefault(nullptr).Get();
  ASSERT_NE(nullptr, first);
  const int32_t resting = first->GetReferenceCount();
  EXPECT_GE(resting, 1);
  for (int32_t i = 0; i < 3; ++i) {
    CCountedPtr<CBitstreamTagPTS> again = GetPTSTagOrDefault(CCountedPtr<CBitstreamTag>(new CNotPTSTag));
    EXPECT_EQ(first, again.Get());
  }
  EXPECT_EQ(resting, first->GetReferenceCount());
  // Frame tags copied from it never change it.
  CCountedPtr<CFrameTag> frame(new CFrameTag(SomeTraits(), nullptr));
  // The frame tag holds a copy of the default's values, so the event and the offset of 10 must
  // land in the copy alone.
  frame->RecordEvent(kTagEventEmitted, 0, false, nullptr);
  ASSERT_TRUE(frame->OffsetBy(10, true));
  ExpectDefaultTimes(*first);
  EXPECT_EQ(0.0, first->GetTracker().GetEventTime(kTagEventEmitted));
  EXPECT_FALSE(first->IsSynthesized());
}

TEST(FrameTagTest, PTSSourceIsCopiedAndItsTraceKeptComplete) {
  CCountedPtr<CBitstreamTagPTS> source(new CBitstreamTagPTS(100, 1, 7, 90, 3, 1000, nullptr));
  source->GetTracker().SetEventTime(kTagEventSampleTaken, 99.0);
  source->SetSequenceNumber(4);
  CCountedPtr<CFrameTag> frame(new CFrameTag(SomeTraits(), CCountedPtr<CBitstreamTag>(source.Get())));
  // One reference is the test's own, the other is mSourceTag; the temporary passed to the
  // constructor has already released its own.
  EXPECT_EQ(2, source->GetReferenceCount());
  EXPECT_EQ(100, frame->GetPTS());
  EXPECT_EQ(90, frame->GetDTS());
  EXPECT_EQ(4, frame->GetSequenceNumber());
  EXPECT_EQ(source->GetTracker(), frame->GetTracker());

  const CTimeValue at(int64_t{120});
  frame->RecordEvent(kTagEventDecodingComplete, 0, false, &at);
  EXPECT_EQ(120.0, frame->GetTracker().GetEventTime(kTagEventDecodingComplete));
  EXPECT_EQ(120.0, source->GetTracker().GetEventTime(kTagEventDecodingComplete));
  // The flags reach the source too.
  const CTimeValue earlier(int64_t{110});
  // 110 lies before the 120 recorded just above, so with this flag the source ends up with 120,
  // not 110.
  frame->RecordEvent(kTagEventConversionComplete, kTagEventNotBeforePrevious, false, &earlier);
  EXPECT_EQ(120.0, source->GetTracker().GetEventTime(kTagEventConversionComplete));

  // Drops the last reference to the frame tag, whose destructor then gives back the one on the
  // source.
  frame = nullptr;
  EXPECT_EQ(1, source->GetReferenceCount());
}

TEST(FrameTagTest, RecordsOnComputedSourcesOnly) {
  // A computed-PTS source that is not a PTS tag: times from the default tag,
  // events recorded on the source as well.
  CCountedPtr<CTSPlayerComputedPTS> computed(new CTSPlayerComputedPTS(5, 1000, nullptr));
  // The source's own PTS of 5 is not taken over, since the PTS conversion fails; the computed-PTS
  // conversion in RecordEvent succeeds, so the event still reaches it.
  CCountedPtr<CFrameTag> fromComputed(new CFrameTag(SomeTraits(), CCountedPtr<CBitstreamTag>(computed.Get())));
  ExpectDefaultTimes(*fromComputed);
  const CTimeValue at(int64_t{7});
  fromComputed->RecordEvent(kTagEventEmitted, 0, false, &at);
  EXPECT_EQ(7.0, computed->GetTracker().GetEventTime(kTagEventEmitted));

  CCountedPtr<CFrameTag> fromOther(new CFrameTag(SomeTraits(), CCountedPtr<CBitstreamTag>(new CNotPTSTag)));
  fromOther->RecordEvent(kTagEventEmitted, 0, false, &at);
  EXPECT_EQ(7.0, fromOther->GetTracker().GetEventTime(kTagEventEmitted));

  CCountedPtr<CFrameTag> unsourced(new CFrameTag(SomeTraits(), 50, 2, 3, 40, 1, 1000, nullptr));
  EXPECT_EQ(nullptr, unsourced->GetSourceTag());
  EXPECT_EQ(50, unsourced->GetPTS());
  EXPECT_EQ(40, unsourced->GetDTS());
  unsourced->RecordEvent(kTagEventEmitted, 0, false, &at);
  EXPECT_EQ(7.0, unsourced->GetTracker().GetEventTime(kTagEventEmitted));
}

TEST(FrameTagTest, FrameTagOfAFrameTagRecordsDownTheChain) {
  CCountedPtr<CBitstreamTagPTS> sample(new CBitstreamTagPTS(1, 0, 0, 1, 1, 1000, nullptr));
  CCountedPtr<CFrameTag> decoded(new CFrameTag(SomeTraits(), CCountedPtr<CBitstreamTag>(sample.Get())));
  // The source here is itself a frame tag, so recording on it runs the same override again and
  // passes the event on to the sample.
  CCountedPtr<CFrameTag> converted(new CFrameTag(SomeTraits(), CCountedPtr<CBitstreamTag>(decoded.Get())));
  const CTimeValue at(int64_t{33});
  converted->RecordEvent(kTagEventLiveReturned, 0, false, &at);
  EXPECT_EQ(33.0, decoded->GetTracker().GetEventTime(kTagEventLiveReturned));
  EXPECT_EQ(33.0, sample->GetTracker().GetEventTime(kTagEventLiveReturned));
}

}  // namespace
