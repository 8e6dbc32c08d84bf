#include "streaming/endpoint/endpoint_time_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "base/system/module_origin.h"
#include "streaming/endpoint/stream_info.h"

namespace {

ZPEndpointTimeBasePtr MakeTimeBase(const CTimeBase& initial, bool wallClock) {
  return ZPEndpointTimeBasePtr(new ZPEndpointTimeBase(initial, wallClock));
}

CTimeBase Base(int64_t era, double eraFraction, int64_t unit, double unitFraction) {
  CTimeBase tb;
  tb.era = CTimeValue(era, eraFraction);
  tb.unit = CTimeValue(unit, unitFraction);
  return tb;
}

std::string PrintOf(const ZPEndpointTimeBase& tb) {
  CStringBuilder text;
  tb.Print(text);
  return text.GetText();
}

TEST(EndpointTimeBaseTest, RingOfFourEntriesPublishesTheNewestIndex) {
  const CTimeBase a = Base(10, 0.0, 1, 0.0), b = Base(20, 0.25, 2, 0.0),
                  c = Base(30, 0.0, 3, -0.25), d = Base(40, 0.125, 4, 0.0), e = Base(50, 0.0, 5, 0.0);
  ZPEndpointTimeBasePtr tb = MakeTimeBase(CTimeBase(), true);
  for (int32_t i = 0; i < ZPEndpointTimeBase::kEntryCount; ++i) EXPECT_EQ(tb->GetEntry(i), CTimeBase());
  for (const CTimeBase& next : {a, b, c, d, e}) tb->SetTimeBase(next);
  EXPECT_EQ(tb->GetIndex(), 1);
  EXPECT_EQ(tb->GetEntry(0), d);
  EXPECT_EQ(tb->GetEntry(1), e);
  EXPECT_EQ(tb->GetEntry(2), b);
  EXPECT_EQ(tb->GetEntry(3), c);
  EXPECT_EQ(tb->GetTimeBase(), e);
  EXPECT_EQ(PrintOf(*tb), "[ZPEndpointTimeBase [TimeBase Era:50 Unit:5] WallClock:true Index:1]");

  // The initial time base goes into entry 0, the other entries stay identity.
  ZPEndpointTimeBasePtr started = MakeTimeBase(c, false);
  EXPECT_EQ(started->GetIndex(), 0);
  EXPECT_EQ(started->GetTimeBase(), c);
  EXPECT_EQ(started->GetEntry(1), CTimeBase());
  EXPECT_FALSE(started->IsWallClock());
}

TEST(EndpointTimeBaseTest, PrintOfAFreshTimeBase) {
  EXPECT_EQ(PrintOf(*MakeTimeBase(CTimeBase(), true)),
            "[ZPEndpointTimeBase [TimeBase Era:0 Unit:1] WallClock:true Index:0]");
  EXPECT_EQ(PrintOf(*MakeTimeBase(Base(7, 0.5, 3, 0.0), false)),
            "[ZPEndpointTimeBase [TimeBase Era:7.500 Unit:3] WallClock:false Index:0]");
}

TEST(EndpointTimeBaseTest, CurrentTimeReadsTheProgramClockOnlyWithWallClock) {
  ZPEndpointTimeBasePtr identity = MakeTimeBase(CTimeBase(), true);
  CTimeValue now;
  const int64_t before = UTimeBase::Now();
  identity->GetCurrentTime(now);
  const int64_t after = UTimeBase::Now();
  EXPECT_GE(now.whole, before);
  EXPECT_LE(now.whole, after);
  EXPECT_EQ(now.fraction, 0.0);

  // Era one clock second ahead of now, 1 ms units: about -1000 units, the
  // integral unit dividing exactly.
  ZPEndpointTimeBasePtr scaled = MakeTimeBase(CTimeBase(), true);
  const int64_t era = UTimeBase::Now() + 1000000000;
  scaled->SetTimeBase(CTimeBase(era, 1000000));
  scaled->GetCurrentTime(now);
  EXPECT_GE(now.ToDouble(), -1000.0);
  EXPECT_LT(now.ToDouble(), 0.0);

  // Without the wall clock the entries do not matter.
  ZPEndpointTimeBasePtr noClock = MakeTimeBase(Base(123, 0.25, 9, 0.0), false);
  noClock->SetTimeBase(CTimeBase(5, 7));
  CTimeValue invalid(int64_t{42});
  noClock->GetCurrentTime(invalid);
  EXPECT_EQ(invalid.whole, -1);
  EXPECT_EQ(invalid.fraction, 0.0);
}

// The digest takes era whole, era fraction, unit whole, unit fraction (8
// bytes each, little-endian) and the wall-clock byte, of the current entry.
TEST(EndpointTimeBaseTest, HashFeedsTheCurrentEntryAndTheWallClockByte) {
  ZPEndpointTimeBasePtr tb = MakeTimeBase(CTimeBase(), false);
  const CTimeBase current = Base(-3, 0.25, 11111, 0.125);
  tb->SetTimeBase(current);

  uint8_t bytes[33];
  std::memcpy(bytes, &current.era.whole, 8);
  std::memcpy(bytes + 8, &current.era.fraction, 8);
  std::memcpy(bytes + 16, &current.unit.whole, 8);
  std::memcpy(bytes + 24, &current.unit.fraction, 8);
  bytes[32] = 0;
  CMD5Hash expected, actual;
  expected.UpdateBytes(bytes, sizeof bytes);
  tb->UpdateHash(actual);
  uint8_t want[16], got[16];
  expected.Final(want);
  actual.Final(got);
  EXPECT_EQ(std::memcmp(want, got, 16), 0);
}

TEST(EndpointTimeBaseTest, TimeScaleUnitIsOneTickInNanoseconds) {
  struct Case {
    int32_t rate;
    int64_t whole;
    double fraction;
  };
  // 1e9 / rate (Fraction(10**9, rate)), the fraction held in [-0.5, 0.5).
  const Case cases[] = {
      {1000, 1000000, 0.0},
      {90000, 11111, 1.0 / 9.0},
      {48000, 20833, 1.0 / 3.0},
      {7, 142857143, -1.0 / 7.0},
      {1000000000, 1, 0.0},
  };
  for (const Case& c : cases) {
    const CTimeValue unit = MakeTimeScaleUnit(c.rate);
    EXPECT_EQ(unit.whole, c.whole) << c.rate;
    EXPECT_NEAR(unit.fraction, c.fraction, 1e-12) << c.rate;
  }
  EXPECT_EQ(MakeTimeScaleUnit(1000).fraction, 0.0);
  // No tick length for a rate that is not positive.
  EXPECT_FALSE(MakeTimeScaleUnit(0).IsSet());
  EXPECT_FALSE(MakeTimeScaleUnit(-90000).IsSet());
}

TEST(EndpointTimeBaseTest, MinutesInNanosecondsSaturateBeyondSixtyFourBits) {
  struct Case {
    int32_t minutes;
    int64_t ns;
  };
  // 153,722,867 minutes is the most that fits: 9,223,372,020,000,000,000 ns.
  const Case cases[] = {
      {1, 60000000000},
      {-2, -120000000000},
      {0, 0},
      {153722867, 9223372020000000000},
      {-153722867, -9223372020000000000},
      {153722868, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
      {-153722868, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(MinutesToNanoseconds(c.minutes), c.ns) << c.minutes;
}

// One writer steps the ring as fast as it can while four readers convert with
// it. Every time base written is self-consistent (unit = 2 x era + 1, the
// fractions each other's negation), so a reader that saw a half-written entry
// would notice; a reader's successive reads never go back in time. Before
// each step the writer also fills a plain (not atomic) note for it, which a
// reader that got that step reads: under ThreadSanitizer a publication that
// does not order the writer's work before the reader's use is a race.
TEST(EndpointTimeBaseTest, ReadersSeeWholeEntriesWhileAWriterSteersIt) {
  ZPEndpointTimeBasePtr tb = MakeTimeBase(Base(0, 0.25, 1, -0.25), false);
  constexpr int64_t kWrites = 20000;
  std::vector<int64_t> notes(kWrites + 1, 0);
  notes[0] = 1;
  std::atomic<int32_t> unnoted{0};
  std::atomic<bool> done{false};
  std::atomic<int32_t> torn{0}, backwards{0};
  std::atomic<int64_t> reads{0};

  std::vector<std::thread> readers;
  for (int32_t r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      int64_t last = 0;
      int64_t count = 0;
      // At least a few reads after the writer ends, so each reader runs
      // whatever the scheduler does.
      for (int32_t after = 0; after < 100; after += done.load(std::memory_order_acquire) ? 1 : 0) {
        const CTimeBase seen = tb->GetTimeBase();
        const int64_t k = seen.era.whole;
        if (seen.unit.whole != 2 * k + 1 || seen.era.fraction != -seen.unit.fraction ||
            seen.era.fraction != ((k & 1) ? -0.125 : 0.25)) {
          torn.fetch_add(1);
        }
        if (k < last) backwards.fetch_add(1);
        if (k >= 0 && k <= kWrites && notes[static_cast<size_t>(k)] != 3 * k + 1) unnoted.fetch_add(1);
        last = k;
        if ((count & 63) == 0) {
          CStringBuilder text;
          tb->Print(text);
        }
        ++count;
      }
      reads.fetch_add(count);
    });
  }
  for (int64_t k = 1; k <= kWrites; ++k) {
    const double f = (k & 1) ? -0.125 : 0.25;
    notes[static_cast<size_t>(k)] = 3 * k + 1;
    tb->SetTimeBase(Base(k, f, 2 * k + 1, -f));
  }
  done.store(true, std::memory_order_release);
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(unnoted.load(), 0);
  EXPECT_GE(reads.load(), 400);
  EXPECT_EQ(tb->GetTimeBase(), Base(kWrites, 0.25, 2 * kWrites + 1, -0.25));
  EXPECT_EQ(tb->GetIndex(), static_cast<int32_t>(kWrites % 4));
}

// A description made without a translation time base makes one on first use;
// threads that ask at the same moment all get that one object.
TEST(EndpointTimeBaseTest, ThreadsAskingForATranslationTimeBaseShareOne) {
  constexpr int32_t kThreads = 4;
  for (int32_t round = 0; round < 50; ++round) {
    ZPStreamInfoPtr d(new ZPStreamInfoLog(0, 1000, 1, kZPMakeMuxChannelID, CAtomUUID{}, 1,
                                          GetLocalModuleOrigin(), 1));
    d->SetTranslationTB(nullptr);
    ASSERT_EQ(d->GetTranslationTB().Get(), nullptr);
    std::atomic<int32_t> ready{0};
    ZPEndpointTimeBase* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        seen[i] = d->GetTranslationTimeBase().Get();
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (ZPEndpointTimeBase* tb : seen) EXPECT_EQ(tb, seen[0]);
    EXPECT_EQ(d->GetTranslationTB().Get(), seen[0]);
    EXPECT_FALSE(seen[0]->IsWallClock());
  }
}

}  // namespace
