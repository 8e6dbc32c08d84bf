/*
 * Exercises the tag manager's timing queries, retiming and copying through a fixture that owns one
 * manager, its owner object and one tag that is not a PTS tag. Tags built by the helpers go in,
 * and answers come back either in a CTagTiming or as new tags, which ToPTSTag narrows so their
 * stamps can be read. The retiming tests also look at the source tag afterwards, because the
 * manager must change a clone and leave its input alone.
 */
#include "media/bitstream_tag_manager.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "media/bitstream_tag.h"
#include "media/bitstream_tag_pts.h"

namespace {

// Seed 1, position 7 and scale 1000 are fixed; the scale gives the tracker 1.0 millisecond per
// unit. With no time base the constructor records TagCreated as -12345.
CCountedPtr<CBitstreamTagPTS> MakePTSTag(int64_t pts, int64_t dts, int64_t qts = 3) {
  return CCountedPtr<CBitstreamTagPTS>(new CBitstreamTagPTS(pts, 1, 7, dts, qts, 1000, nullptr));
}

// Gives event k the time 100 + k, so an expected value names its event: 114.0 is event 14. The
// loop also replaces the -12345 recorded at construction.
CCountedPtr<CBitstreamTagPTS> ManagerTestTagWithEvents(int64_t pts, int64_t dts) {
  CCountedPtr<CBitstreamTagPTS> tag = MakePTSTag(pts, dts);
  for (int32_t k = 1; k <= 16; ++k)
    tag->GetTracker().SetEventTime(static_cast<CBitstreamTagEvent>(k), 100.0 + k);
  return tag;
}

class BitstreamTagManagerTest : public testing::Test {
protected:
  // Must stay declared before manager_: members are initialised in declaration order and the
  // manager is built from this pointer.
  CCountedObjectPtr owner_{new CCountedObject()};
  CCountedPtr<CBitstreamPTSTagManager> manager_{new CBitstreamPTSTagManager(owner_, 90000)};
  // A computed-PTS tag is a tag but not a PTS tag.
  CCountedPtr<CBitstreamTag> other_{new CTSPlayerComputedPTS(400, 1000, nullptr)};
};

TEST_F(BitstreamTagManagerTest, OwnerIsHeldForTheManagersLife) {
  EXPECT_EQ(manager_->GetTimeScale(), 90000);
  EXPECT_EQ(manager_->GetOwner().Get(), owner_.Get());
  // One reference is the fixture's, the other the manager's.
  EXPECT_EQ(owner_->GetReferenceCount(), 2);
  // This was the only reference to the manager, so it is destroyed here and gives its owner
  // reference back.
  manager_ = nullptr;
  EXPECT_EQ(owner_->GetReferenceCount(), 1);
}

TEST_F(BitstreamTagManagerTest, TimingOfPTSTags) {
  // The fraction shows that the end is start plus duration with both parts kept: 400 + 40.5 =
  // 440.5.
  const CTimeValue duration(40, 0.5);
  CTagTiming t;
  manager_->GetTagTiming(MakePTSTag(400, 390, 3), &duration, false, t);
  EXPECT_EQ(t.mSampleStart, CTimeValue(400));
  EXPECT_EQ(t.mSampleEnd, CTimeValue(440, 0.5));
  EXPECT_EQ(t.mPlaybackStart, CTimeValue(400));
  EXPECT_EQ(t.mPlaybackEnd, CTimeValue(440, 0.5));
  EXPECT_EQ(t.mDTS, CTimeValue(390));
  EXPECT_EQ(t.mQTS, CTimeValue(3));

  // Without a duration the end equals the start. The same t is reused, so the earlier 440.5 has to
  // be overwritten.
  manager_->GetTagTiming(MakePTSTag(400, 390), nullptr, true, t);
  EXPECT_EQ(t.mSampleEnd, CTimeValue(400));

  // The duration is not added to an unset start.
  manager_->GetTagTiming(MakePTSTag(-1, -1), &duration, false, t);
  EXPECT_EQ(t.mSampleStart, CTimeValue(-1));
  EXPECT_EQ(t.mSampleEnd, CTimeValue(-1));
  EXPECT_EQ(t.mPlaybackEnd, CTimeValue(-1));

  // The DTS of 0 differs from the PTS, so a mix-up of the two would show.
  EXPECT_EQ(manager_->GetPresentationTime(MakePTSTag(1234, 0)), CTimeValue(1234));
}

TEST_F(BitstreamTagManagerTest, TagsOfOtherClassesGetUnsetAnswers) {
  // A tag of another class and a null pointer must get the same answers.
  for (const CCountedPtr<CBitstreamTag>& tag : {other_, CCountedPtr<CBitstreamTag>()}) {
    CTagTiming t;
    // Values that differ from the unset one show that GetTagTiming resets the fields instead of
    // leaving them as they were.
    t.mSampleStart = CTimeValue(5);
    t.mQTS = CTimeValue(6);
    const CTimeValue duration(10);
    manager_->GetTagTiming(tag, &duration, false, t);
    for (const CTimeValue* v : {&t.mSampleStart, &t.mSampleEnd, &t.mPlaybackStart, &t.mPlaybackEnd,
                                &t.mDTS, &t.mQTS})
      EXPECT_EQ(*v, CTimeValue());
    EXPECT_EQ(manager_->GetPresentationTime(tag).whole, -1);
    EXPECT_FALSE(manager_->IsCreationTimeWithheld(tag));
    manager_->TagFilled(tag);  // nothing happens
    EXPECT_EQ(manager_->MakeRetimedTag(tag, nullptr, 0, true).Get(), nullptr);
    EXPECT_EQ(manager_->MakeTagCopy(tag).Get(), nullptr);
  }
  // Had TagFilled recorded anything on this tag, which has no time base, the entry would not be
  // 0.0.
  EXPECT_EQ(other_.DynamicCast<CTSPlayerComputedPTS>()->GetTracker().GetEventTime(kTagEventFilled), 0.0);
}

TEST_F(BitstreamTagManagerTest, CreationTimeWithheldAndFilled) {
  CCountedPtr<CBitstreamTagPTS> tag = MakePTSTag(10, 10);
  EXPECT_FALSE(manager_->IsCreationTimeWithheld(tag));
  tag->SetCreationTimeWithheld(true);
  EXPECT_TRUE(manager_->IsCreationTimeWithheld(tag));

  // Without a time base the tag records its no-time-base time.
  manager_->TagFilled(tag);
  // The mark is a whole number that a double holds exactly, so plain equality works.
  EXPECT_EQ(tag->GetTracker().GetEventTime(kTagEventFilled), double(kNoTimeBaseEventTime));
}

TEST_F(BitstreamTagManagerTest, RetimedTagMovesTheCloneOnly) {
  CCountedPtr<CBitstreamTagPTS> source = ManagerTestTagWithEvents(400, 390);
  // 500 against a PTS of 400 is an offset of 100: the DTS goes from 390 to 490 and event 14 from
  // 114 to 214.
  const CTimeValue newTime(500);
  CCountedPtr<CBitstreamTag> result = manager_->MakeRetimedTag(source, &newTime, 0, true);
  CCountedPtr<CBitstreamTagPTS> clone = ToPTSTag(result);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.Get(), source.Get());
  EXPECT_EQ(clone->GetPTS(), 500);
  EXPECT_EQ(clone->GetDTS(), 490);
  EXPECT_EQ(clone->GetComputedPTS(), 500);
  EXPECT_EQ(clone->GetAdjustedPTS(), 500);
  // Position and QTS are not moved by an offset.
  EXPECT_EQ(clone->GetPosition(), 7);
  EXPECT_EQ(clone->GetQTS(), 3);
  EXPECT_TRUE(clone->IsSynthesized());
  EXPECT_EQ(clone->GetTracker().GetEventTime(kTagEventEmitted), 214.0);  // shifted with the stamps

  EXPECT_EQ(source->GetPTS(), 400);
  EXPECT_EQ(source->GetDTS(), 390);
  EXPECT_EQ(source->GetComputedPTS(), 400);
  EXPECT_FALSE(source->IsSynthesized());
  EXPECT_EQ(source->GetTracker().GetEventTime(kTagEventEmitted), 114.0);

  // With the last argument false the stamps move but the event times do not, so the two trackers
  // stay equal. A first event of -1 forgets nothing.
  CCountedPtr<CBitstreamTagPTS> unshifted =
      ToPTSTag(manager_->MakeRetimedTag(source, &newTime, -1, false));
  ASSERT_TRUE(unshifted);
  EXPECT_EQ(unshifted->GetPTS(), 500);
  EXPECT_EQ(unshifted->GetTracker(), source->GetTracker());
}

TEST_F(BitstreamTagManagerTest, RetimedTagForgetsEventsFromTheFirstGiven) {
  CCountedPtr<CBitstreamTagPTS> source = ManagerTestTagWithEvents(400, 390);
  // The values surround the range 1 to 16: -1, 0 and 17 forget nothing, 1 forgets every event and
  // 16 only the last.
  for (int32_t first : {-1, 0, 1, 8, 16, 17}) {
    CCountedPtr<CBitstreamTagPTS> clone = ToPTSTag(manager_->MakeRetimedTag(source, nullptr, first, true));
    ASSERT_TRUE(clone) << first;
    EXPECT_EQ(clone->GetPTS(), 400);
    // No new time means no offset, and forgetting events alone does not mark the clone as
    // synthesized.
    EXPECT_FALSE(clone->IsSynthesized());
    // Element 0 of the tracker is a scale factor, not an event, so forgetting must leave it.
    EXPECT_EQ(clone->GetTracker().GetMillisecondsPerUnit(), 1.0);
    for (int32_t k = 1; k <= 16; ++k) {
      // With first = 8, events 1 to 7 keep 101 to 107 and events 8 to 16 read 0.0.
      const bool forgotten = first >= 1 && first <= 16 && k >= first;
      EXPECT_EQ(clone->GetTracker().GetEventTime(static_cast<CBitstreamTagEvent>(k)),
                forgotten ? 0.0 : 100.0 + k)
          << first << " " << k;
    }
  }
  for (int32_t k = 1; k <= 16; ++k)
    EXPECT_EQ(source->GetTracker().GetEventTime(static_cast<CBitstreamTagEvent>(k)), 100.0 + k);
}

TEST_F(BitstreamTagManagerTest, RetimingThatWouldMakeAStampNegativeGivesNull) {
  CCountedPtr<CBitstreamTagPTS> source = MakePTSTag(400, 390);
  // The offset is 5 - 400 = -395, and 390 - 395 = -5.
  const CTimeValue early(5);  // DTS would be -5
  EXPECT_EQ(manager_->MakeRetimedTag(source, &early, 0, true).Get(), nullptr);
  // The offset of -390 brings the DTS to exactly 0, which still counts as a set stamp.
  const CTimeValue fine(10);
  CCountedPtr<CBitstreamTagPTS> clone = ToPTSTag(manager_->MakeRetimedTag(source, &fine, 0, true));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetDTS(), 0);
  EXPECT_EQ(source->GetPTS(), 400);

  // A new time that cannot be reached from a negative PTS in 64 bits.
  CCountedPtr<CBitstreamTagPTS> unset = MakePTSTag(-2, -1);
  // The offset would be INT64_MAX + 2, so the subtraction itself does not fit, even though both
  // stamps are unset.
  const CTimeValue far(INT64_MAX);
  EXPECT_EQ(manager_->MakeRetimedTag(unset, &far, 0, true).Get(), nullptr);
  // An unset new time retimes nothing.
  const CTimeValue none;
  clone = ToPTSTag(manager_->MakeRetimedTag(source, &none, 0, true));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetPTS(), 400);
}

TEST_F(BitstreamTagManagerTest, CopyIsAPlainClone) {
  CCountedPtr<CBitstreamTagPTS> source = ManagerTestTagWithEvents(400, 390);
  // The sequence number is not a constructor argument, so a non-zero value shows that the copy
  // carries it over.
  source->SetSequenceNumber(9);
  CCountedPtr<CBitstreamTagPTS> copy = ToPTSTag(manager_->MakeTagCopy(source));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Get(), source.Get());
  // The caller holds the only reference; the manager keeps none to the copy.
  EXPECT_EQ(copy->GetReferenceCount(), 1);
  EXPECT_EQ(copy->GetPTS(), 400);
  EXPECT_EQ(copy->GetDTS(), 390);
  EXPECT_EQ(copy->GetSequenceNumber(), 9);
  EXPECT_FALSE(copy->IsSynthesized());
  EXPECT_EQ(copy->GetTracker(), source->GetTracker());
}

}  // namespace
