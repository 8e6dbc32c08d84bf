/*
 * Checks how time-stamped tags print, record events, move in time, clone, narrow, store their
 * blocks and hash. A fake clock with a settable time and a call counter shows whether an event
 * time was read from the time base, and its reference count shows which tags hold it. Tests that
 * need no clock pass null, which leaves TagCreated at -12345 until the test overwrites it. The
 * ordering rules run from a table of cases, and the digests from a file of vectors.
 */
#include "media/bitstream_tag_pts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"

namespace {

// A time source whose clock the test sets.
class CFakeTimeBase : public CBitstreamTimeBase {
 public:
  CTimeBase GetTimeBase() const override { return CTimeBase(1000, 40); }
  CTimeValue& GetCurrentTime(CTimeValue& now) override {
    // The count lets a test tell a clock reading from a time that was passed in.
    ++calls;
    now = current;
    return now;
  }
  // 250.25 has an exact binary form, so the tests can compare sums made from it with plain
  // equality.
  CTimeValue current = CTimeValue(int64_t{250}, 0.25);
  int32_t calls = 0;
};

// Returns a std::string, so the text outlives the local builder it was read from.
std::string Text(const CBitstreamTag& tag) {
  CStringBuilder text;
  tag.Print(text);
  return text.GetText();
}

// The DTS of 90 lies below the PTS of 100, so it is the first stamp to block a negative offset.
// Scale 1000 makes one unit one millisecond.
CCountedPtr<CBitstreamTagPTS> MakeTag(const CBitstreamTimeBasePtr& timeBase = nullptr) {
  return CCountedPtr<CBitstreamTagPTS>(new CBitstreamTagPTS(100, 1, 7, 90, 3, 1000, timeBase));
}

TEST(BitstreamTagPTSTest, NewTagPrintsItsFields) {
  CCountedPtr<CBitstreamTagPTS> tag = MakeTag();
  // The only recorded event is TagCreated at the -12345 mark, so the total is 0. No Seq field
  // appears because the sequence number is still 0.
  EXPECT_EQ(
      "[PTS:100 DTS:90 Comp:100 Adj:100 Scale:1000 Tracker:[ (-12345.000) = 0.000ms Total] Pos:7 "
      "QTS:3 Seed:1]",
      Text(*tag));
  EXPECT_EQ(100, tag->GetComputedPTS());
  EXPECT_EQ(100, tag->GetAdjustedPTS());
  EXPECT_EQ(0u, tag->GetFlags());
  EXPECT_EQ(0, tag->GetSequenceNumber());
  EXPECT_EQ(0, tag->Reserved1());

  // A negative number shows that only 0 is left out of the text, not everything below 1.
  tag->SetSequenceNumber(-4);
  tag->MarkFinal();
  tag->SetSynthesized(true);
  // Changes the adjusted PTS alone, so the text must show Comp:100 beside Adj:120.
  tag->SetAdjustedPTS(120);
  // Replaces the -12345 mark. The latency to Emitted is then 12.5 - 10.0 = 2.5 units, printed as
  // 2.500ms at scale 1000.
  tag->GetTracker().SetEventTime(kTagEventTagCreated, 10.0);
  tag->GetTracker().SetEventTime(kTagEventEmitted, 12.5);
  EXPECT_EQ(
      "[PTS:100 DTS:90 Comp:100 Adj:120 Scale:1000 Fin Synth Tracker:[(10.000) TagCreated "
      "--[2.500ms]--> Emitted (12.500) = 2.500ms Total] Pos:7 QTS:3 Seed:1 Seq:-4]",
      Text(*tag));
  CStringBuilder fields;
  // False leaves the tracker out; the outer brackets are missing because Print adds them, not this
  // method.
  tag->PrintPTSFields(fields, false);
  EXPECT_STREQ("PTS:100 DTS:90 Comp:100 Adj:120 Scale:1000 Fin Synth Pos:7 QTS:3 Seed:1 Seq:-4",
               fields.GetText());
  CStringBuilder latency;
  tag->PrintLatency(latency);
  EXPECT_STREQ("[Synthesized] (10.000) TagCreated --[2.500ms]--> Emitted (12.500) = 2.500ms Total",
               latency.GetText());

  // A tag without the stream's stamps prints the base fields only, and an unset -1 is printed as
  // it stands.
  CCountedPtr<CTSPlayerComputedPTS> computed(new CTSPlayerComputedPTS(-1, 90000, nullptr));
  EXPECT_EQ("[Comp:-1 Adj:-1 Scale:90000 Tracker:[ (-12345.000) = 0.000ms Total]]",
            Text(*computed));
}

TEST(BitstreamTagPTSTest, SetPTSSetsComputedAndAdjusted) {
  CCountedPtr<CBitstreamTagPTS> tag = MakeTag();
  // Makes the adjusted PTS differ first, so that SetPTS can be seen to overwrite it.
  tag->SetAdjustedPTS(5);
  tag->SetPTS(300);
  EXPECT_EQ(300, tag->GetPTS());
  EXPECT_EQ(300, tag->GetComputedPTS());
  EXPECT_EQ(300, tag->GetAdjustedPTS());
  // The link runs one way: a new computed PTS carries the adjusted one along but leaves the PTS at
  // 300.
  tag->SetComputedPTS(400);
  EXPECT_EQ(300, tag->GetPTS());
  EXPECT_EQ(400, tag->GetAdjustedPTS());
  tag->SetDTS(-1);
  tag->SetPosition(99);
  EXPECT_EQ(-1, tag->GetDTS());
  EXPECT_EQ(99, tag->GetPosition());
  EXPECT_EQ(3, tag->GetQTS());
  EXPECT_EQ(1, tag->GetSeed());
}

TEST(BitstreamTagPTSTest, MillisecondsPerUnitFollowsScale) {
  EXPECT_EQ(1.0, CBitstreamTagPTS(0, 0, 0, 0, 0, 1000, nullptr).GetTracker().GetMillisecondsPerUnit());
  // The expected value uses the same division as the constructor, so the two doubles match
  // exactly.
  EXPECT_EQ(1000.0 / 90000.0,
            CBitstreamTagPTS(0, 0, 0, 0, 0, 90000, nullptr).GetTracker().GetMillisecondsPerUnit());
}

TEST(BitstreamTagPTSTest, RecordEventTakesTheTimeFromArgumentTimeBaseOrMark) {
  CCountedPtr<CFakeTimeBase> clock(new CFakeTimeBase);
  CCountedPtr<CBitstreamTagPTS> tag = MakeTag(clock.Get());
  // TagCreated came from the time base at construction.
  EXPECT_EQ(1, clock->calls);
  EXPECT_EQ(250.25, tag->GetTracker().GetEventTime(kTagEventTagCreated));

  // 17 - 0.5 = 16.5. The call count must stay at 1, because a given time means the clock is not
  // read.
  const CTimeValue given(int64_t{17}, -0.5);
  tag->RecordEvent(kTagEventEmitted, 0, false, &given);
  EXPECT_EQ(16.5, tag->GetTracker().GetEventTime(kTagEventEmitted));
  EXPECT_EQ(1, clock->calls);

  // Recording Emitted again replaces 16.5 with the new reading.
  clock->current = CTimeValue(int64_t{300});
  tag->RecordEvent(kTagEventEmitted, 0, false, nullptr);
  EXPECT_EQ(300.0, tag->GetTracker().GetEventTime(kTagEventEmitted));

  // With the clock gone the event gets the -12345 mark, and the count stays at 2.
  tag->SetTimeBase(nullptr);
  tag->RecordEvent(kTagEventFilled, 0, false, nullptr);
  EXPECT_EQ(-12345.0, tag->GetTracker().GetEventTime(kTagEventFilled));
  EXPECT_EQ(2, clock->calls);
}

TEST(BitstreamTagPTSTest, RecordEventOrderingFlags) {
  // One RecordEvent call with the event times around it. Events not listed in after are expected
  // to read 0.0.
  struct Case {
    int32_t event;
    uint32_t flags;
    double time;
    // Times of events 0..17 set before the call (index = event).
    std::vector<std::pair<int32_t, double>> before;
    std::vector<std::pair<int32_t, double>> after;  // expected non-zero times
  };
  const Case cases[] = {
      // Not before previous: raised to a later previous time, kept when the
      // previous is earlier or unrecorded.
      {5, kTagEventNotBeforePrevious, 10.0, {{4, 12.0}}, {{4, 12.0}, {5, 12.0}}},
      {5, kTagEventNotBeforePrevious, 10.0, {{4, 8.0}}, {{4, 8.0}, {5, 10.0}}},
      {5, kTagEventNotBeforePrevious, -10.0, {}, {{5, -10.0}}},
      // Event 1 has no previous in the rule; event 17 reads 16 but stores
      // nothing.
      {1, kTagEventNotBeforePrevious, 1.0, {{2, 9.0}}, {{1, 1.0}, {2, 9.0}}},
      {17, kTagEventNotBeforePrevious, 1.0, {{16, 9.0}}, {{16, 9.0}}},
      // Push next: an earlier next time is pushed up to this one, a later
      // one kept.
      {3, kTagEventPushNext, 10.0, {{4, 5.0}}, {{3, 10.0}, {4, 10.0}}},
      {3, kTagEventPushNext, 10.0, {{4, 15.0}}, {{3, 10.0}, {4, 15.0}}},
      {3, kTagEventPushNext, 10.0, {}, {{3, 10.0}}},
      // Event 0 stores nothing itself but may raise event 1; 16 has no next
      // in the rule.
      {0, kTagEventPushNext, 10.0, {{1, 5.0}}, {{1, 10.0}}},
      {16, kTagEventPushNext, 10.0, {{15, 1.0}}, {{15, 1.0}, {16, 10.0}}},
      // Both: raised first, then pushed with the raised time.
      {5, kTagEventNotBeforePrevious | kTagEventPushNext, 10.0, {{4, 20.0}, {6, 15.0}},
       {{4, 20.0}, {5, 20.0}, {6, 20.0}}},
      // Without flags nothing else moves.
      {5, 0, 10.0, {{4, 20.0}, {6, 5.0}}, {{4, 20.0}, {5, 10.0}, {6, 5.0}}},
  };
  for (const Case& c : cases) {
    CTSPlayerComputedPTS tag(0, 1000, nullptr);
    // The constructor has recorded TagCreated as -12345. Clearing it keeps it from acting as a
    // neighbour in the ordering rules and from appearing in the comparison.
    tag.GetTracker().SetEventTime(kTagEventTagCreated, 0.0);
    for (const auto& [e, t] : c.before) tag.GetTracker().SetEventTime(static_cast<CBitstreamTagEvent>(e), t);
    // The whole time sits in the fraction part; RecordEvent adds the two parts, so the case's
    // value arrives unchanged.
    const CTimeValue time(int64_t{0}, c.time);
    tag.RecordEvent(static_cast<CBitstreamTagEvent>(c.event), c.flags, false, &time);
    CLatencyTracker expected;
    // The tag's scale of 1000 gives it 1.0 here, so the expected tracker needs the same value.
    expected.SetMillisecondsPerUnit(1.0);
    for (const auto& [e, t] : c.after) expected.SetEventTime(static_cast<CBitstreamTagEvent>(e), t);
    EXPECT_EQ(expected, tag.GetTracker()) << "event " << c.event << " flags " << c.flags;
  }
}

TEST(BitstreamTagPTSTest, OffsetBy) {
  {
    // A set computed PTS that would go negative refuses, whatever the
    // adjusted PTS, and nothing changes.
    CTSPlayerComputedPTS tag(5, 1000, nullptr);
    // Leaves one set and one unset stamp: with -10 the computed PTS would go from 5 to -5, and
    // that alone must refuse the offset.
    tag.SetAdjustedPTS(-1);
    EXPECT_FALSE(tag.OffsetBy(-10, true));
    EXPECT_EQ(5, tag.GetComputedPTS());
    EXPECT_EQ(-1, tag.GetAdjustedPTS());
    EXPECT_FALSE(tag.IsSynthesized());
    // Zero: true and the flag is left as it was.
    EXPECT_TRUE(tag.OffsetBy(0, true));
    EXPECT_FALSE(tag.IsSynthesized());
    tag.SetSynthesized(true);
    EXPECT_TRUE(tag.OffsetBy(0, true));
    EXPECT_TRUE(tag.IsSynthesized());
    // An unset adjusted PTS stays unset.
    tag.SetSynthesized(false);
    // 5 - 5 = 0 is still a set stamp, so the offset is accepted.
    EXPECT_TRUE(tag.OffsetBy(-5, false));
    EXPECT_EQ(0, tag.GetComputedPTS());
    EXPECT_EQ(-1, tag.GetAdjustedPTS());
    EXPECT_TRUE(tag.IsSynthesized());
    // A sum beyond the 64-bit range is refused rather than wrapped.
    EXPECT_TRUE(tag.OffsetBy(1, false));
    // The stamp was moved from 0 to 1 for this: 0 + INT64_MAX would still fit, 1 + INT64_MAX does
    // not.
    EXPECT_FALSE(tag.OffsetBy(INT64_MAX, false));
    EXPECT_EQ(1, tag.GetComputedPTS());
  }
  {
    CCountedPtr<CBitstreamTagPTS> tag = MakeTag();  // PTS 100, DTS 90, pos 7, QTS 3
    // Gives the tracker a second recorded time, besides TagCreated, so that the shift below can be
    // seen.
    tag->GetTracker().SetEventTime(kTagEventEmitted, 50.0);
    // The DTS would go negative: nothing changes, not even the base part.
    EXPECT_FALSE(tag->OffsetBy(-95, true));
    EXPECT_EQ(100, tag->GetPTS());
    EXPECT_EQ(100, tag->GetComputedPTS());
    EXPECT_FALSE(tag->IsSynthesized());

    EXPECT_TRUE(tag->OffsetBy(-40, true));
    EXPECT_EQ(60, tag->GetPTS());
    EXPECT_EQ(50, tag->GetDTS());
    EXPECT_EQ(60, tag->GetComputedPTS());
    EXPECT_EQ(60, tag->GetAdjustedPTS());
    EXPECT_EQ(7, tag->GetPosition());
    EXPECT_EQ(3, tag->GetQTS());
    EXPECT_EQ(1, tag->GetSeed());
    EXPECT_TRUE(tag->IsSynthesized());
    EXPECT_EQ(10.0, tag->GetTracker().GetEventTime(kTagEventEmitted));
    // The mark for a missing time base counts as a recorded time and moves like the others: -12345
    // - 40.
    EXPECT_EQ(-12385.0, tag->GetTracker().GetEventTime(kTagEventTagCreated));
    // The factor sits in the tracker beside the event times, but a shift must not touch it.
    EXPECT_EQ(1.0, tag->GetTracker().GetMillisecondsPerUnit());
    // An event that was never recorded stays at 0.0 and does not become -40.
    EXPECT_EQ(0.0, tag->GetTracker().GetEventTime(kTagEventSampleTaken));

    // Unset time stamps never block an offset and stay unset.
    tag->SetDTS(-1);
    // Brings the PTS from 60 to exactly 0. The false argument is why Emitted still reads 10.0
    // below.
    EXPECT_TRUE(tag->OffsetBy(-60, false));
    EXPECT_EQ(0, tag->GetPTS());
    EXPECT_EQ(-1, tag->GetDTS());
    EXPECT_EQ(10.0, tag->GetTracker().GetEventTime(kTagEventEmitted));
  }
}

TEST(BitstreamTagPTSTest, CreationTime) {
  CTSPlayerComputedPTS tag(0, 1000, nullptr);
  // A value that no case yields, so a refused call can be seen to leave the output alone.
  int32_t created = 3;
  EXPECT_FALSE(tag.GetCreationTime(created));  // -12345.0
  tag.GetTracker().SetEventTime(kTagEventTagCreated, 0.0);
  // 0.0 is how the tracker shows an event that was not recorded, so it is no creation time.
  EXPECT_FALSE(tag.GetCreationTime(created));
  EXPECT_EQ(3, created);
  tag.GetTracker().SetEventTime(kTagEventTagCreated, 41.9);
  EXPECT_TRUE(tag.GetCreationTime(created));
  // The fraction is cut off, not rounded: 41.9 would round to 42.
  EXPECT_EQ(41, created);
  // The low 32 bits of the truncated time.
  tag.GetTracker().SetEventTime(kTagEventTagCreated, 4294967296.0 + 5.5);
  // 4294967301.5 is cut to 4294967301, and its low 32 bits are 5.
  EXPECT_TRUE(tag.GetCreationTime(created));
  EXPECT_EQ(5, created);
  tag.GetTracker().SetEventTime(kTagEventTagCreated, 1e30);  // no 64-bit value
  EXPECT_FALSE(tag.GetCreationTime(created));
  tag.GetTracker().SetEventTime(kTagEventTagCreated, 41.9);
  // The recorded time is valid at this point, so only the flag can make the next call fail.
  tag.SetCreationTimeWithheld(true);
  EXPECT_TRUE(tag.IsCreationTimeWithheld());
  EXPECT_FALSE(tag.GetCreationTime(created));
  tag.SetCreationTimeWithheld(false);
  EXPECT_TRUE(tag.GetCreationTime(created));
}

TEST(BitstreamTagPTSTest, TimeBaseReferences) {
  CCountedPtr<CFakeTimeBase> first(new CFakeTimeBase);
  CCountedPtr<CFakeTimeBase> second(new CFakeTimeBase);
  CCountedPtr<CBitstreamTagPTS> tag = MakeTag(first.Get());
  // One reference belongs to the test's pointer and one to the tag.
  EXPECT_EQ(2, first->GetReferenceCount());
  // Setting the base the tag already holds must leave the count unchanged once the old reference
  // is dropped.
  tag->SetTimeBase(first.Get());
  EXPECT_EQ(2, first->GetReferenceCount());
  {
    CCountedPtr<CBitstreamTagPTS> copy(new CBitstreamTagPTS(*tag));
    // The copy takes a reference of its own, which goes away with it at the end of the block.
    EXPECT_EQ(3, first->GetReferenceCount());
    EXPECT_EQ(first.Get(), copy->GetTimeBase());
  }
  EXPECT_EQ(2, first->GetReferenceCount());
  tag->SetTimeBase(second.Get());
  EXPECT_EQ(1, first->GetReferenceCount());
  EXPECT_EQ(2, second->GetReferenceCount());
  // Destroys the tag, which then releases the time base it was last given.
  tag = nullptr;
  EXPECT_EQ(1, second->GetReferenceCount());
}

TEST(BitstreamTagPTSTest, CloneIsAnIndependentCopy) {
  CCountedPtr<CFakeTimeBase> clock(new CFakeTimeBase);
  CCountedPtr<CBitstreamTagPTS> source = MakeTag(clock.Get());
  source->SetSequenceNumber(9);
  source->MarkFinal();
  // This flag does not show in the printed text, so comparing texts would miss it; the flags are
  // compared separately below.
  source->SetCreationTimeWithheld(true);
  source->GetTracker().SetEventTime(kTagEventSampleTaken, 200.0);

  CCountedPtr<CBitstreamTagPTS> clone = CBitstreamTagPTS::Clone(*source);
  ASSERT_TRUE(clone);
  EXPECT_NE(source.Get(), clone.Get());
  EXPECT_EQ(1, clone->GetReferenceCount());
  EXPECT_EQ(Text(*source), Text(*clone));
  EXPECT_EQ(source->GetFlags(), clone->GetFlags());
  EXPECT_EQ(source->GetTracker(), clone->GetTracker());
  EXPECT_EQ(clock.Get(), clone->GetTimeBase());
  // The references are held by the test, the source and the clone.
  EXPECT_EQ(3, clock->GetReferenceCount());
  // The copy records nothing at creation (no second TagCreated).
  EXPECT_EQ(1, clock->calls);

  // Retiming the clone leaves the source alone.
  ASSERT_TRUE(clone->OffsetBy(400, true));
  EXPECT_EQ(500, clone->GetPTS());
  EXPECT_EQ(490, clone->GetDTS());
  EXPECT_EQ(500, clone->GetComputedPTS());
  EXPECT_EQ(500, clone->GetAdjustedPTS());
  EXPECT_TRUE(clone->IsSynthesized());
  EXPECT_EQ(600.0, clone->GetTracker().GetEventTime(kTagEventSampleTaken));
  EXPECT_EQ(650.25, clone->GetTracker().GetEventTime(kTagEventTagCreated));
  EXPECT_EQ(100, source->GetPTS());
  EXPECT_EQ(90, source->GetDTS());
  EXPECT_FALSE(source->IsSynthesized());
  EXPECT_EQ(200.0, source->GetTracker().GetEventTime(kTagEventSampleTaken));

  // The filling form replaces (and releases) the previous pointee.
  CCountedPtr<CBitstreamTagPTS> target = MakeTag();
  CBitstreamTagPTS* previous = target.Get();
  // The extra reference keeps the old tag alive after Clone replaces it in target, so its count
  // can still be read.
  previous->AddRef();
  EXPECT_EQ(kResultSuccess, CBitstreamTagPTS::Clone(*clone, target));
  EXPECT_NE(previous, target.Get());
  EXPECT_EQ(500, target->GetPTS());
  // The count was 2; the drop to 1 shows that target released its reference.
  EXPECT_EQ(1, previous->GetReferenceCount());
  // Gives back the reference taken by hand, which destroys the old tag.
  previous->Release();
}

// A PTS tag subclass, as the streaming library's tags are.
class CDerivedPTSTag : public CBitstreamTagPTS {
 public:
  // Six different values, so an argument stored in the wrong field would show up.
  CDerivedPTSTag() : CBitstreamTagPTS(1, 2, 3, 4, 5, 6, nullptr) {}
  int32_t extra = 42;
};

TEST(BitstreamTagPTSTest, CloneOfASubclassIsAPlainPTSTag) {
  CCountedPtr<CDerivedPTSTag> source(new CDerivedPTSTag);
  CCountedPtr<CBitstreamTagPTS> clone = CBitstreamTagPTS::Clone(*source);
  ASSERT_TRUE(clone);
  // The clone is copied as a CBitstreamTagPTS, so extra and the derived type are lost.
  EXPECT_EQ(nullptr, dynamic_cast<CDerivedPTSTag*>(clone.Get()));
  EXPECT_EQ(1, clone->GetPTS());
  EXPECT_EQ(5, clone->GetQTS());
}

TEST(BitstreamTagPTSTest, Narrowing) {
  // Shares only the root class with the time-stamped tags, so neither conversion may accept it.
  class COtherTag : public CBitstreamTag {};
  CCountedPtr<CBitstreamTag> other(new COtherTag);
  CCountedPtr<CBitstreamTag> computed(new CTSPlayerComputedPTS(0, 1000, nullptr));
  // pts takes its own reference before the temporary from MakeTag goes away at the end of the
  // statement, which leaves it the sole holder.
  CCountedPtr<CBitstreamTag> pts(MakeTag().Get());
  CCountedPtr<CBitstreamTag> none;

  CCountedPtr<CTSPlayerComputedPTS> c;
  CCountedPtr<CBitstreamTagPTS> p;
  EXPECT_FALSE(ToComputedPTSTag(other, c));
  EXPECT_FALSE(ToPTSTag(other, p));
  EXPECT_FALSE(ToComputedPTSTag(none, c));
  EXPECT_FALSE(ToPTSTag(computed, p));
  // A failed conversion leaves the output null.
  EXPECT_FALSE(p);
  EXPECT_TRUE(ToComputedPTSTag(computed, c));
  EXPECT_EQ(2, c->GetReferenceCount());
  EXPECT_TRUE(ToComputedPTSTag(pts, c));
  // c now points at the PTS tag, so its reference to the computed tag has been released.
  EXPECT_EQ(1, computed->GetReferenceCount());
  EXPECT_TRUE(ToPTSTag(pts, p));
  // The holders are pts, c and p; each conversion adds a reference of its own.
  EXPECT_EQ(3, pts->GetReferenceCount());
  // Narrowing gives the same object, not a copy; the cast brings both pointers to the base type
  // for the comparison.
  EXPECT_EQ(static_cast<CBitstreamTag*>(p.Get()), pts.Get());
  EXPECT_FALSE(ToPTSTag(none));
}

TEST(BitstreamTagPTSTest, UpdateArrayFeedsWordsInOrder) {
  const uint64_t words[6] = {1, 2, 3, 0xFFFFFFFFFFFFFFFFull, 5, 6};
  CMD5Hash array;
  UpdateArray<6>(words, array);
  CMD5Hash oneByOne;
  // The reference digest is fed one word at a time, so a skipped or reordered word in UpdateArray
  // would change the result.
  for (const uint64_t& w : words) oneByOne.UpdateInt64(&w);
  EXPECT_EQ(0, array.Compare(oneByOne));
  CMD5Hash chained;
  // The chained form must return the very hash it was given. Five words of 8 bytes make the 40
  // bytes checked below.
  EXPECT_EQ(&chained, &UpdateArrayChained<5>(words, chained));
  EXPECT_EQ(40u, chained.GetByteCount());
}

TEST(BitstreamTagPTSTest, BlocksAreSetAsTheyAreRead) {
  CCountedPtr<CBitstreamTagPTS> tag(new CBitstreamTagPTS(1, 2, 3, 4, 5, 90000, nullptr));
  // The first word is -16 as a signed value. The flags word has the three known bits and the top
  // bit set, so the round trip also covers a bit without a named flag.
  const uint64_t computed[5] = {0xFFFFFFFFFFFFFFF0ull, 7, 48000, 0x8000000000000007ull, 0x1122334455667788ull};
  // Word 4 packs two fields: the high half 0xFFFFFFFE is sequence number -2 and the low half is
  // seed 5.
  const uint64_t pts[6] = {10, 0xFFFFFFFFFFFFFFFFull, 30, 40, 0xFFFFFFFE00000005ull, 99};
  tag->SetComputedPTSBlock(computed);
  tag->SetPTSBlock(pts);
  uint64_t back[6] = {};
  tag->GetComputedPTSBlock(back);
  // Only the five words of this block are compared; back has room for six because the PTS block
  // needs them.
  EXPECT_EQ(0, std::memcmp(back, computed, sizeof(computed)));
  tag->GetPTSBlock(back);
  EXPECT_EQ(0, std::memcmp(back, pts, sizeof(pts)));
  EXPECT_EQ(tag->GetComputedPTS(), -16);
  EXPECT_EQ(tag->GetScale(), 48000);
  EXPECT_TRUE(tag->IsFinal());
  EXPECT_EQ(tag->GetPosition(), -1);
  EXPECT_EQ(tag->GetSeed(), 5);
  EXPECT_EQ(tag->GetSequenceNumber(), -2);
}

// Digests against python3's hashlib fed the bytes in UpdateHash's order: the
// computed-PTS block, the latency elements, then the PTS block.
TEST(BitstreamTagPTSTest, DigestMatchesReference) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/bitstream_tag_pts_vectors.txt");
  ASSERT_TRUE(in) << "missing test vectors";
  std::string line;
  int32_t count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long pts, position, dts, qts, scale;
    int32_t seed, sequence, final;
    std::string events, digest;
    // Values are separated by white space, with the seed in second place as in the constructor.
    // The events field therefore cannot contain spaces.
    ASSERT_TRUE(fields >> pts >> seed >> position >> dts >> qts >> scale >> sequence >> final >>
                events >> digest);
    CCountedPtr<CBitstreamTagPTS> tag(
        new CBitstreamTagPTS(pts, seed, position, dts, qts, scale, nullptr));
    tag->SetSequenceNumber(sequence);
    if (final) tag->MarkFinal();
    // A single dash stands for no events beyond the TagCreated mark the constructor records.
    if (events != "-") {
      std::istringstream list(events);
      std::string item;
      // The list holds event:time pairs separated by commas: 3:10.5,4:12 would set event 3 to 10.5
      // and event 4 to 12.
      while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        tag->GetTracker().SetEventTime(
            static_cast<CBitstreamTagEvent>(std::atoi(item.substr(0, colon).c_str())),
            std::strtod(item.c_str() + colon + 1, nullptr));
      }
    }
    CMD5Hash hash;
    tag->UpdateHash(hash);
    // 5 computed-PTS words, 17 tracker doubles and 6 PTS words of 8 bytes each come to 224 bytes.
    EXPECT_EQ(8u * 5 + 8u * 17 + 8u * 6, hash.GetByteCount());
    uint8_t bytes[16];
    hash.Final(bytes);
    // 32 digits and the terminator. Each snprintf writes two digits and a null that the next one
    // overwrites, so the last null ends the string.
    char hex[33];
    for (int32_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    EXPECT_EQ(digest, hex) << line;
    ++count;
  }
  // Without this an empty vector file would pass, since the loop would never run.
  EXPECT_GT(count, 0);
}

}  // namespace
