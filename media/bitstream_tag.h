#pragma once
// Bitstream tags: small counted objects that travel beside one sample (a video
// frame, an audio buffer, an encoded access unit) through the pipeline, and
// the latency events whose times a tag keeps in its latency tracker.
#include <cstdint>

#include "base/objects/counted_object.h"

class CStringBuilder;
class CTimeValue;

// The points in a sample's life at which a time is taken.
enum CBitstreamTagEvent : int32_t {
  kTagEventNone = 0,
  kTagEventSampleTaken = 1,
  kTagEventTagCreated = 2,
  kTagEventEncodingQueued = 3,
  kTagEventEncodingComplete = 4,
  kTagEventSerialized = 5,
  kTagEventDeserialized = 6,
  kTagEventDeencapsulated = 7,
  kTagEventPrepared = 8,
  kTagEventDisplayOrderSet = 9,
  kTagEventFrameDataCreated = 10,
  kTagEventShouldDrop = 11,
  kTagEventDecodingComplete = 12,
  kTagEventConversionComplete = 13,
  kTagEventEmitted = 14,
  kTagEventFilled = 15,
  kTagEventLiveReturned = 16,
  // The forwarder events are counted by the delay governor's statistics only;
  // a tag's tracker has no element for them.
  kTagEventForwarderQueued = 17,
  kTagEventForwarderDelivered = 18,
  kTagEventForwarderAccepted = 19,
};

// Number of event kinds (0 to 19).
inline constexpr int32_t kTagEventKindCount = 20;
// The last event a tracker keeps a time for.
inline constexpr int32_t kLastTrackedTagEvent = kTagEventLiveReturned;

// Ordering flags of RecordEvent (see CTSPlayerComputedPTS::RecordEvent).
// Never earlier than the time of the event before it.
inline constexpr uint32_t kTagEventNotBeforePrevious = 0x10;
// Pushes an already recorded earlier time of the next event up to this time.
inline constexpr uint32_t kTagEventPushNext = 0x20;

// The event's name; "<Unknown>" outside 0..19. Never null.
const char* GetTagEventName(CBitstreamTagEvent event);
// GetTagEventName for 0..16 (read as unsigned), "N/A" otherwise.
const char* GetTrackedEventName(CBitstreamTagEvent event);

// The per-tag table of event times: element 0 is the milliseconds per time
// unit of the owning tag, elements 1 to 16 the times of events 1 to 16 in the
// units of the tag's time base (0.0 = not recorded). Recording an event again
// overwrites its time.
class CLatencyTracker {
 public:
  static constexpr int32_t kElementCount = 17;

  CLatencyTracker() noexcept = default;

  double GetMillisecondsPerUnit() const noexcept { return mElements[0]; }
  void SetMillisecondsPerUnit(double value) noexcept { mElements[0] = value; }

  // Stores whole + fraction for events 1..16; other events are ignored.
  void SetEventTime(CBitstreamTagEvent event, const CTimeValue& time) noexcept;
  void SetEventTime(CBitstreamTagEvent event, double time) noexcept;
  // The time of events 1..16; 0.0 for any other event.
  double GetEventTime(CBitstreamTagEvent event) const noexcept;

  // Element index (0..16) read and written as it is; 0.0 and nothing outside.
  double GetElement(int32_t index) const noexcept;
  void SetElement(int32_t index, double value) noexcept;

  // Adds delta to every recorded (non-zero) time; element 0 never moves.
  void Shift(double delta) noexcept;

  // Appends the latency text: "(first) Name --[d ms]--> Name ... (last) = T ms
  // Total".
  void Print(CStringBuilder& out) const;

  friend bool operator==(const CLatencyTracker&, const CLatencyTracker&) = default;

 private:
  double mElements[kElementCount] = {};
};

CStringBuilder& operator<<(CStringBuilder& out, const CLatencyTracker& tracker);

// A builder holding difference x millisecondsPerUnit as "%.3fms".
CStringBuilder FormatMilliseconds(double difference, double millisecondsPerUnit);

// Common base of every tag class. Tags are always held through counted
// pointers; a copy of a tag is a new object.
class CBitstreamTag : public virtual CCountedObject {
 public:
  CBitstreamTag() = default;
  CBitstreamTag(const CBitstreamTag&) = default;
  CBitstreamTag& operator=(const CBitstreamTag&) = delete;

  // Appends "[Tag:<class>@0x<address>]".
  virtual void Print(CStringBuilder& out) const;
  // 0 for every tag class.
  virtual int32_t Reserved1() const;
  // The tag's creation time in its time base's units; false when it has none.
  virtual bool GetCreationTime(int32_t& creationTime) const;
  virtual void SetSequenceNumber(int32_t sequenceNumber);
  // -1 for tags without a sequence number.
  virtual int32_t GetSequenceNumber() const;

  ~CBitstreamTag() override = default;
};

// The class name of an object's most-derived class as the platform's type
// information spells it, with the length prefix of mangled names dropped
// ("CFrameTag").
const char* GetTagClassName(const CBitstreamTag& tag);
