/*
 * Holds the event names, the table of event times with its text form, and the default answers of
 * the tag base class. Element 0 of the table is the scale to milliseconds and not a time, so the
 * event accessors refuse event 0 while the index accessors reach it. A time of 0.0 means not
 * recorded, and both Shift and Print skip such elements.
 */
#include "media/bitstream_tag.h"

#include <cstdint>
#include <typeinfo>

#include "base/text/string_builder.h"
#include "base/time/time_value.h"

namespace {

// Indexed by the event's value, so the order must follow the enumeration.
const char* const kTagEventNames[kTagEventKindCount] = {
    "None",           "SampleTaken",      "TagCreated",       "EncodingQueued",
    "EncodingComplete", "Serialized",     "Deserialized",     "Deencapsulated",
    "Prepared",       "DisplayOrderSet",  "FrameDataCreated", "ShouldDrop",
    "DecodingComplete", "ConversionComplete", "Emitted",      "Filled",
    "LiveReturned",   "ForwarderQueued",  "ForwarderDelivered", "ForwarderAccepted",
};

bool IsTrackedEvent(CBitstreamTagEvent event) {
  return event >= kTagEventSampleTaken && event <= kLastTrackedTagEvent;
}

}  // namespace

const char* GetTagEventName(CBitstreamTagEvent event) {
  const int32_t value = event;
  if (value < 0 || value >= kTagEventKindCount) return "<Unknown>";
  return kTagEventNames[value];
}

const char* GetTrackedEventName(CBitstreamTagEvent event) {
  // As unsigned, a negative value becomes very large (-1 is 4294967295), so one comparison refuses
  // both ends.
  if (static_cast<uint32_t>(event) > static_cast<uint32_t>(kLastTrackedTagEvent)) return "N/A";
  return GetTagEventName(event);
}

void CLatencyTracker::SetEventTime(CBitstreamTagEvent event, const CTimeValue& time) noexcept {
  SetEventTime(event, static_cast<double>(time.whole) + time.fraction);
}

void CLatencyTracker::SetEventTime(CBitstreamTagEvent event, double time) noexcept {
  if (IsTrackedEvent(event)) mElements[event] = time;
}

double CLatencyTracker::GetEventTime(CBitstreamTagEvent event) const noexcept {
  return IsTrackedEvent(event) ? mElements[event] : 0.0;
}

double CLatencyTracker::GetElement(int32_t index) const noexcept {
  return index >= 0 && index < kElementCount ? mElements[index] : 0.0;
}

void CLatencyTracker::SetElement(int32_t index, double value) noexcept {
  if (index >= 0 && index < kElementCount) mElements[index] = value;
}

void CLatencyTracker::Shift(double delta) noexcept {
  if (delta == 0.0) return;
  // Starts at 1 to leave the scale alone. Unrecorded times are skipped, since adding delta would
  // make them look recorded.
  for (int32_t i = 1; i < kElementCount; ++i) {
    if (mElements[i] != 0.0) mElements[i] += delta;
  }
}

void CLatencyTracker::Print(CStringBuilder& out) const {
  const double msPerUnit = mElements[0];
  int32_t first = 0;
  int32_t previous = 0;
  double total = 0.0;
  for (int32_t event = 1; event < kElementCount; ++event) {
    const double time = mElements[event];
    if (time == 0.0) continue;
    if (first == 0) {
      first = event;
      previous = event;
      continue;
    }
    if (previous == first) {
      // The first event is written only once a second one shows a step.
      out.AppendFormat(63, "(%.3f) ", mElements[first]);
      out << GetTrackedEventName(static_cast<CBitstreamTagEvent>(first));
    }
    // Steps follow event numbers, not times, so an event recorded earlier than its predecessor
    // gives a negative step. The sum still comes to last minus first.
    const double difference = time - mElements[previous];
    total += difference;
    out << " --[" << FormatMilliseconds(difference, msPerUnit) << "]--> "
        << GetTrackedEventName(static_cast<CBitstreamTagEvent>(event));
    previous = event;
  }
  // A single recorded event gets its time here but no name; with none, only the zero total is
  // written.
  if (first != 0) out.AppendFormat(63, " (%.3f)", mElements[previous]);
  out << " = " << FormatMilliseconds(total, msPerUnit) << " Total";
}

CStringBuilder& operator<<(CStringBuilder& out, const CLatencyTracker& tracker) {
  tracker.Print(out);
  return out;
}

CStringBuilder FormatMilliseconds(double difference, double millisecondsPerUnit) {
  CStringBuilder text;
  text.AppendFormat(63, "%.3fms", difference * millisecondsPerUnit);
  return text;
}

void CBitstreamTag::Print(CStringBuilder& out) const {
  // The address as 16 hexadecimal digits on every platform.
  const uint64_t address = reinterpret_cast<uintptr_t>(static_cast<const void*>(this));
  // The cast makes the argument match %llX whatever type uint64_t is on the platform.
  out.AppendFormat(95, "[Tag:%s@0x%016llX]", GetTagClassName(*this),
                   static_cast<unsigned long long>(address));
}

int32_t CBitstreamTag::Reserved1() const { return 0; }

// The caller's variable is left untouched.
bool CBitstreamTag::GetCreationTime(int32_t& /*creationTime*/) const { return false; }

void CBitstreamTag::SetSequenceNumber(int32_t /*sequenceNumber*/) {}

int32_t CBitstreamTag::GetSequenceNumber() const { return -1; }

const char* GetTagClassName(const CBitstreamTag& tag) {
  // Applied to a reference to a polymorphic object, typeid gives the most-derived class, so
  // "9CFrameTag" becomes "CFrameTag". The result points into the type information and must not be
  // freed.
  const char* name = typeid(tag).name();
  // Itanium names of global classes are "<length><name>"; others are kept.
  const char* p = name;
  while (*p >= '0' && *p <= '9') ++p;
  return *p != '\0' ? p : name;
}
