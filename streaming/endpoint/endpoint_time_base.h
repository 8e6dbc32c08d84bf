#pragma once
// The time base of an endpoint, and of a stream's translation: maps the
// program clock (UTimeBase::Now, ns) onto the endpoint's media time. Clock
// synchronisation steers it by installing new time bases while other threads
// keep converting with it, so it keeps a ring of four entries: a writer fills
// the next entry under the lock and then publishes its index; readers take no
// lock.
//
// A reader copies the current entry and then checks that no writer can have
// started to refill that entry meanwhile (the ring has gone round less than
// three steps since the copy began); otherwise it copies again. An entry's
// fields are atomics, so a reader that races a writer never reads a torn
// value: it only notices and retries. The order rests on release stores and
// acquire loads alone (no fences), which ThreadSanitizer follows: what a
// writer did before SetTimeBase happens before the use of the entry by a
// reader that got it.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_value.h"
#include "media/bitstream_tag_pts.h"

class CMD5Hash;
class CStringBuilder;

class ZPEndpointTimeBase : public CBitstreamTimeBase {
 public:
  // All four entries start as the identity (era 0, unit 1 ns), then entry 0
  // takes initial; index 0.
  ZPEndpointTimeBase(const CTimeBase& initial, bool wallClock);
  ZPEndpointTimeBase(const ZPEndpointTimeBase&) = delete;
  ZPEndpointTimeBase& operator=(const ZPEndpointTimeBase&) = delete;

  // The current entry, as one consistent copy; takes no lock.
  CTimeBase GetTimeBase() const override;
  // With WallClock: the program clock's instant in the current entry's units;
  // otherwise the invalid time value (whole part -1, fraction 0).
  CTimeValue& GetCurrentTime(CTimeValue& now) override;
  // The current entry's era whole part, era fraction, unit whole part and unit
  // fraction (8 bytes each), then WallClock as one byte.
  virtual void UpdateHash(CMD5Hash& hash) const;
  // "[ZPEndpointTimeBase [TimeBase Era:.. Unit:..] WallClock:true Index:0]".
  virtual void Print(CStringBuilder& text) const;
  // Fills the entry after the current one and publishes it; serialised with
  // other writers by the lock.
  virtual void SetTimeBase(const CTimeBase& timeBase);

  bool IsWallClock() const { return mWallClock; }
  // The index of the current entry, 0 to 3.
  int32_t GetIndex() const {
    return static_cast<int32_t>(mSequence.load(std::memory_order_acquire) & (kEntryCount - 1));
  }
  // Entry i (0 to 3) as it stands; for inspection, not for converting.
  CTimeBase GetEntry(int32_t i) const;

  static constexpr int32_t kEntryCount = 4;

 protected:
  ~ZPEndpointTimeBase() override;

 private:
  struct Entry {
    std::atomic<int64_t> eraWhole{0};
    std::atomic<double> eraFraction{0.0};
    std::atomic<int64_t> unitWhole{1};
    std::atomic<double> unitFraction{0.0};

    CTimeBase Load() const;
    void Store(const CTimeBase& timeBase);
  };
  static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
                "the ring's readers must never block");

  MxCriticalSection mLock;
  Entry mEntries[kEntryCount];
  // Number of SetTimeBase calls so far (modulo 2^32); the current index is its
  // low two bits.
  std::atomic<uint32_t> mSequence{0};
  const bool mWallClock;
  // The count lies in the counted base, laid out right after these members,
  // and moves on every thread with every copy and end of a tag that carries
  // this time base; the fields above are read on every conversion, by every
  // thread. A cache line between them keeps the readers' line from being
  // taken away by each count step.
  char mApartFromCount[64] = {};
};
using ZPEndpointTimeBasePtr = CCountedPtr<ZPEndpointTimeBase>;

// The length of one tick of rate ticks per second, in ns: 1,000,000,000 / rate
// with the remainder in the fraction (11,111 + 1/9 for 90,000 Hz). A rate of 0
// or below has no tick length: the answer is the unset time value (whole part
// -1), which callers check with IsSet.
CTimeValue MakeTimeScaleUnit(int32_t rate);

// A count of minutes in ns: minutes x 60,000,000,000. Counts beyond what 64
// bits of ns hold (about 292 years) saturate to the largest or smallest
// value instead of wrapping.
int64_t MinutesToNanoseconds(int32_t minutes);
