#include "media/bitstream_tag.h"
#include "media/heavy_payload_tag.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/text/string_builder.h"
#include "base/time/time_value.h"

// A tag class that keeps every operation of the base (global scope, so its
// type name is plain).
class CPlainTestTag : public CBitstreamTag {};

namespace {

std::string TrackerText(const CLatencyTracker& tracker) {
  CStringBuilder text;
  text << tracker;
  return text.GetText();
}

TEST(TagEventNamesTest, NamesOfEveryKindAndFallbacks) {
  const char* const expected[] = {
      "None",           "SampleTaken",     "TagCreated",         "EncodingQueued",
      "EncodingComplete", "Serialized",    "Deserialized",       "Deencapsulated",
      "Prepared",       "DisplayOrderSet", "FrameDataCreated",   "ShouldDrop",
      "DecodingComplete", "ConversionComplete", "Emitted",       "Filled",
      "LiveReturned",   "ForwarderQueued", "ForwarderDelivered", "ForwarderAccepted"};
  for (int32_t i = 0; i < kTagEventKindCount; ++i) {
    const auto event = static_cast<CBitstreamTagEvent>(i);
    EXPECT_STREQ(expected[i], GetTagEventName(event)) << i;
    EXPECT_STREQ(i <= 16 ? expected[i] : "N/A", GetTrackedEventName(event)) << i;
  }
  for (int32_t i : {-1, 20, INT32_MIN, INT32_MAX}) {
    EXPECT_STREQ("<Unknown>", GetTagEventName(static_cast<CBitstreamTagEvent>(i))) << i;
    EXPECT_STREQ("N/A", GetTrackedEventName(static_cast<CBitstreamTagEvent>(i))) << i;
  }
}

TEST(LatencyTrackerTest, StartsZeroAndKeepsOnlyTrackedEvents) {
  CLatencyTracker tracker;
  for (int32_t i = 0; i < CLatencyTracker::kElementCount; ++i) EXPECT_EQ(0.0, tracker.GetElement(i));
  const CLatencyTracker empty;
  for (int32_t e : {0, 17, 18, 19, 20, -1}) {
    tracker.SetEventTime(static_cast<CBitstreamTagEvent>(e), 5.0);
    tracker.SetEventTime(static_cast<CBitstreamTagEvent>(e), CTimeValue(int64_t{7}, 0.25));
    EXPECT_EQ(0.0, tracker.GetEventTime(static_cast<CBitstreamTagEvent>(e))) << e;
  }
  EXPECT_EQ(empty, tracker);
  // Whole part plus fraction; a second recording overwrites the first.
  tracker.SetEventTime(kTagEventEmitted, CTimeValue(int64_t{7}, 0.25));
  EXPECT_EQ(7.25, tracker.GetEventTime(kTagEventEmitted));
  tracker.SetEventTime(kTagEventEmitted, CTimeValue(int64_t{-3}, -0.25));
  EXPECT_EQ(-3.25, tracker.GetEventTime(kTagEventEmitted));
  EXPECT_EQ(-3.25, tracker.GetElement(kTagEventEmitted));
  EXPECT_EQ(0.0, tracker.GetElement(17));
  EXPECT_EQ(0.0, tracker.GetElement(-1));
  tracker.SetElement(17, 1.0);  // outside the table: ignored
  tracker.SetElement(-1, 1.0);
  EXPECT_EQ(0.0, tracker.GetElement(17));
}

TEST(LatencyTrackerTest, ShiftMovesRecordedTimesOnly) {
  CLatencyTracker tracker;
  tracker.SetMillisecondsPerUnit(2.0);
  tracker.SetEventTime(kTagEventSampleTaken, 10.0);
  tracker.SetEventTime(kTagEventLiveReturned, -4.0);
  CLatencyTracker unchanged = tracker;
  tracker.Shift(0.0);
  EXPECT_EQ(unchanged, tracker);
  tracker.Shift(1.5);
  EXPECT_EQ(2.0, tracker.GetMillisecondsPerUnit());
  EXPECT_EQ(11.5, tracker.GetEventTime(kTagEventSampleTaken));
  EXPECT_EQ(-2.5, tracker.GetEventTime(kTagEventLiveReturned));
  for (int32_t e = 2; e < 16; ++e) {
    EXPECT_EQ(0.0, tracker.GetEventTime(static_cast<CBitstreamTagEvent>(e))) << e;
  }
}

TEST(LatencyTrackerTest, LatencyText) {
  struct Case {
    double msPerUnit;
    std::vector<std::pair<CBitstreamTagEvent, double>> events;
    const char* text;
  };
  const Case cases[] = {
      {1.0,
       {{kTagEventSampleTaken, 100.0}, {kTagEventTagCreated, 100.5}, {kTagEventEmitted, 130.0}},
       "(100.000) SampleTaken --[0.500ms]--> TagCreated --[29.500ms]--> Emitted (130.000) = "
       "30.000ms Total"},
      {1.0, {}, " = 0.000ms Total"},
      {1.0, {{kTagEventFilled, 42.125}}, " (42.125) = 0.000ms Total"},
      // Out of time order: negative steps are printed and summed as they are.
      {2.0,
       {{kTagEventSerialized, 50.0}, {kTagEventDeserialized, 40.0}, {kTagEventLiveReturned, 45.5}},
       "(50.000) Serialized --[-20.000ms]--> Deserialized --[11.000ms]--> LiveReturned (45.500) = "
       "-9.000ms Total"},
      // Recording order does not matter: events are walked in ascending order.
      {1000.0 / 90000.0,
       {{kTagEventEmitted, 9000.0}, {kTagEventTagCreated, 0.5}},
       "(0.500) TagCreated --[99.994ms]--> Emitted (9000.000) = 99.994ms Total"},
  };
  for (const Case& c : cases) {
    CLatencyTracker tracker;
    tracker.SetMillisecondsPerUnit(c.msPerUnit);
    for (const auto& [event, time] : c.events) tracker.SetEventTime(event, time);
    EXPECT_EQ(c.text, TrackerText(tracker));
    // Print and the stream form append to what is there.
    CStringBuilder text("x");
    tracker.Print(text);
    EXPECT_EQ(std::string("x") + c.text, text.GetText());
  }
}

TEST(LatencyTrackerTest, FormatMilliseconds) {
  EXPECT_STREQ("7.500ms", FormatMilliseconds(2.5, 3.0).GetText());
  EXPECT_STREQ("-0.011ms", FormatMilliseconds(-1.0, 1000.0 / 90000.0).GetText());
}

TEST(BitstreamTagTest, BaseOperations) {
  CCountedPtr<CBitstreamTag> tag(new CPlainTestTag);
  CStringBuilder text;
  tag->Print(text);
  char expected[64];
  std::snprintf(expected, sizeof expected, "[Tag:CPlainTestTag@0x%016" PRIX64 "]",
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tag.Get())));
  EXPECT_STREQ(expected, text.GetText());
  EXPECT_EQ(0, tag->Reserved1());
  int32_t created = 77;
  EXPECT_FALSE(tag->GetCreationTime(created));
  EXPECT_EQ(77, created);
  tag->SetSequenceNumber(5);
  EXPECT_EQ(-1, tag->GetSequenceNumber());
}

}  // namespace

TEST(HeavyPayloadTag, IsAPlainCountedBitstreamTag) {
  CHeavyPayloadTagPtr tag(new CHeavyPayloadTag);
  EXPECT_EQ(tag->GetReferenceCount(), 1);
  CCountedPtr<CBitstreamTag> base = tag;
  EXPECT_EQ(tag->GetReferenceCount(), 2);
  EXPECT_STREQ(base->GetClassName(), "CCountedObject");
}
