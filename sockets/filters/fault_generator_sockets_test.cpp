#include "sockets/filters/fault_generator_sockets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/durations.h"
#include "base/testing/test_sync.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// A deadline that exists but never comes within a test.
constexpr int64_t kHour = 3600LL * 1000 * kMs;

using COutage = TOutageGeneratorSocket<CDataForwardPullSocket>;
using CPartialRead = TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>;
using CPartialWrite = TPartialWriteTimeoutsGeneratorSocket<CDataForwardPushSocket>;

struct Outcome {
  int64_t count;
  UlqResult result;
  int64_t elapsed;  // ns the call took
  std::vector<int32_t> values;
};

Outcome ReadOnce(CDataPullSocket& socket, int64_t n, int64_t deadline) {
  std::vector<int32_t> frames(static_cast<size_t>(n > 0 ? n : 1), -1);
  R r(FramesOf(frames), n, kSeqPosition, nullptr, CSocketDeadline(deadline), nullptr, 0);
  const int64_t before = UTimeBase::Now();
  const int64_t count = socket.Read(r);
  const int64_t elapsed = UTimeBase::Now() - before;
  return {count, r.result, elapsed, ValuesAt(r.frames, count)};
}

Outcome WriteOnce(CDataPushSocket& socket, int64_t n, int64_t deadline, int32_t first = 0) {
  std::vector<int32_t> frames = ValuesFrom(first, n > 0 ? n : 1);
  R r(FramesOf(frames), n, kSeqPosition, nullptr, CSocketDeadline(deadline), nullptr, 0);
  const int64_t before = UTimeBase::Now();
  const int64_t count = socket.Write(r);
  return {count, r.result, UTimeBase::Now() - before, {}};
}

// ---- Outage generator

TEST(OutageGeneratorSocket, ReadsPassUntilTheFirstOutage) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  // The first outage lies far ahead: every read passes at once.
  CCountedPtr<COutage> outage(new COutage(source, 0.05, 0.02, 3600.0));
  for (int32_t i = 0; i < 3; ++i) {
    const Outcome got = ReadOnce(*outage, 4, UTimeBase::Now() + kHour);
    EXPECT_EQ(got.count, 4);
    EXPECT_EQ(got.result, kResultSuccess);
    EXPECT_EQ(got.values, ValuesFrom(4 * i, 4));
    EXPECT_LT(got.elapsed, 3000 * kMs);
  }
  EXPECT_FALSE(outage->IsInOutage());
}

// Up 100 ms, outage 40 ms, first delay 20 ms: a cycle of seconds scaled
// down to milliseconds. A read in an outage blocks to its end and then reads; the
// next read ends the outage and starts an up period from its own time.
TEST(OutageGeneratorSocket, ReadInAnOutageBlocksUntilTheSwitchThenReads) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  const int64_t built = UTimeBase::Now();
  CCountedPtr<COutage> outage(new COutage(source, 0.1, 0.04, 0.02));
  EXPECT_GE(outage->GetNextSwitch(), built + 20 * kMs);

  // Wait (on the clock, not a sleep) until the first switch has passed.
  const int64_t firstSwitch = outage->GetNextSwitch();
  ASSERT_TRUE(WaitUntil([&] { return UTimeBase::Now() >= firstSwitch; }));
  const int64_t before = UTimeBase::Now();
  Outcome got = ReadOnce(*outage, 3, before + 20000 * kMs);
  // The outage started at the read and lasted at least 40 ms.
  EXPECT_EQ(got.count, 3);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.values, ValuesFrom(0, 3));
  EXPECT_GE(got.elapsed, 40 * kMs);
  EXPECT_TRUE(outage->IsInOutage());  // only the next call ends it
  const int64_t outageEnd = outage->GetNextSwitch();
  EXPECT_GE(outageEnd, before + 40 * kMs);

  // The next read passes and starts an up period of 100 ms from its time.
  const int64_t second = UTimeBase::Now();
  got = ReadOnce(*outage, 2, UTimeBase::Now() + kHour);
  EXPECT_EQ(got.count, 2);
  EXPECT_EQ(got.values, ValuesFrom(3, 2));
  EXPECT_FALSE(outage->IsInOutage());
  EXPECT_GE(outage->GetNextSwitch(), second + 100 * kMs);
  EXPECT_LE(outage->GetNextSwitch(), UTimeBase::Now() + 100 * kMs);

  // Once that period is over, the following read starts the next outage.
  const int64_t upEnd = outage->GetNextSwitch();
  ASSERT_TRUE(WaitUntil([&] { return UTimeBase::Now() >= upEnd; }));
  got = ReadOnce(*outage, 1, UTimeBase::Now() + kHour);
  EXPECT_EQ(got.count, 1);
  EXPECT_GE(got.elapsed, 40 * kMs);
  EXPECT_TRUE(outage->IsInOutage());
}

TEST(OutageGeneratorSocket, OutageBeyondTheDeadlineTimesOutAtTheDeadline) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  // An outage of an hour starts at the first read.
  CCountedPtr<COutage> outage(new COutage(source, 0.05, 3600.0, 0.0));
  for (int32_t i = 0; i < 2; ++i) {  // entering the outage, then inside it
    const int64_t deadline = UTimeBase::Now() + 30 * kMs;
    const Outcome got = ReadOnce(*outage, 5, deadline);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.result, kSocketTimedOut);
    EXPECT_GE(UTimeBase::Now(), deadline);
    EXPECT_LT(got.elapsed, 600000 * kMs);  // not the outage's hour
  }
  EXPECT_TRUE(source->calls.empty());
  EXPECT_TRUE(outage->IsInOutage());
}

TEST(OutageGeneratorSocket, RefusesSpansThatAreNoDurations) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  const double bad[] = {-1.0, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 9.3e9, 1e300};
  for (double span : bad) {
    SCOPED_TRACE(span);
    EXPECT_EQ(CodeThrownBy([&] { COutage probe(source, span, 1.0, 1.0); }),
              kSocketParameterError);
    EXPECT_EQ(CodeThrownBy([&] { COutage probe(source, 1.0, span, 1.0); }),
              kSocketParameterError);
    EXPECT_EQ(CodeThrownBy([&] { COutage probe(source, 1.0, 1.0, span); }),
              kSocketParameterError);
  }
  // 0 and the largest spans the clock holds are accepted.
  EXPECT_EQ(CodeThrownBy([&] { COutage probe(source, 0.0, 9.2e9, 0.0); }), 0);
  EXPECT_EQ(FaultSpanNanoseconds(1.5), 1500000000);
  EXPECT_EQ(FaultSpanNanoseconds(2.9999999999), 2999999999);  // truncated
}

// ---- Partial time-out generators

// The decisions of a python model with the same draws.
struct VectorStep {
  int64_t requested;
  bool hasDeadline;
  bool shortened;
  int64_t moved;
};
struct VectorCase {
  uint32_t seed;
  double probability;
  double centre;
  std::vector<VectorStep> steps;
};

std::vector<VectorCase> LoadVectors() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/partial_timeouts_vectors.txt");
  std::vector<VectorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "case") {
      VectorCase c;
      std::string probability, centre;
      size_t steps = 0;
      fields >> c.seed >> probability >> centre >> steps;
      c.probability = std::strtod(probability.c_str(), nullptr);
      c.centre = std::strtod(centre.c_str(), nullptr);
      cases.push_back(c);
    } else if (kind == "step" && !cases.empty()) {
      VectorStep s;
      int32_t deadline = 0, shortened = 0;
      fields >> s.requested >> deadline >> shortened >> s.moved;
      s.hasDeadline = deadline != 0;
      s.shortened = shortened != 0;
      cases.back().steps.push_back(s);
    }
  }
  return cases;
}

TEST(PartialTimeoutsGenerator, ReadsAndWritesFollowTheModelsDraws) {
  const std::vector<VectorCase> cases = LoadVectors();
  ASSERT_GE(cases.size(), 5u);
  for (const bool write : {false, true}) {
    for (const VectorCase& c : cases) {
      SCOPED_TRACE(testing::Message() << (write ? "write" : "read") << " seed " << c.seed);
      CCountedPtr<CRecordingSource> source(new CRecordingSource(INT32_MAX));
      CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
      CCountedPtr<CPartialRead> reader(new CPartialRead(source, c.probability, c.centre, false));
      CCountedPtr<CPartialWrite> writer(new CPartialWrite(target, c.probability, c.centre, false));
      CPartialTimeoutsGenerator& generator =
          write ? static_cast<CPartialTimeoutsGenerator&>(*writer) : *reader;
      CPartialTimeoutsGenerator::SeedRandom(c.seed);
      int64_t position = 0;
      int32_t events = 0;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const VectorStep& s = c.steps[i];
        SCOPED_TRACE(i);
        const int64_t deadline = s.hasDeadline ? UTimeBase::Now() + kHour : kClockForever;
        const Outcome got = write ? WriteOnce(*writer, s.requested, deadline,
                                              static_cast<int32_t>(position))
                                  : ReadOnce(*reader, s.requested, deadline);
        ASSERT_EQ(got.count, s.moved);
        ASSERT_EQ(got.result, s.shortened ? kSocketTimedOut : kResultSuccess);
        if (!write) {
          ASSERT_EQ(got.values, ValuesFrom(static_cast<int32_t>(position), s.moved));
        }
        position += s.moved;
        events += s.shortened ? 1 : 0;
        // The rule itself, apart from the model: never without a deadline
        // or with probability 0; with probability 1 and a kept fraction
        // below 1 (centre 0), every transfer with a deadline.
        if (!s.hasDeadline || c.probability == 0) {
          ASSERT_FALSE(s.shortened);
        }
        if (c.probability == 1 && c.centre == 0 && s.hasDeadline && s.requested > 0) {
          ASSERT_TRUE(s.shortened);
        }
      }
      EXPECT_EQ(generator.GetEventCount(), events);
      if (write) {
        EXPECT_EQ(target->written, ValuesFrom(0, position));
      }
    }
  }
}

TEST(PartialTimeoutsGenerator, ShortSubWriteKeepsItsShortTransferCode) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  for (int32_t i = 0; i < 64; ++i) target->script.push_back(Answer{1});  // takes one frame
  CCountedPtr<CPartialWrite> writer(new CPartialWrite(target, 1.0, 0.75, false));
  CPartialTimeoutsGenerator::SeedRandom(11);
  int32_t shortened = 0;
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t before = writer->GetEventCount();
    const Outcome got = WriteOnce(*writer, 100, UTimeBase::Now() + kHour);
    EXPECT_EQ(got.count, 1);
    // Shortened or not, the target's short write stands: it is no time-out.
    EXPECT_EQ(got.result, kSocketIOError);
    shortened += writer->GetEventCount() - before;
  }
  EXPECT_GT(shortened, 0);
  EXPECT_LT(shortened, 32);
}

TEST(PartialTimeoutsGenerator, NothingKeptFailsAtOnceOrAfterTheDeadlineWithWait) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  CPartialTimeoutsGenerator::SeedRandom(3);
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    // Centre -1: the kept fraction is always 0.
    CCountedPtr<CPartialRead> reader(new CPartialRead(source, 1.0, -1.0, wait));
    const int64_t deadline = UTimeBase::Now() + (wait ? 30 * kMs : kHour);
    const Outcome got = ReadOnce(*reader, 10, deadline);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.result, kSocketTimedOut);
    EXPECT_EQ(reader->GetEventCount(), 1);
    if (wait) {
      EXPECT_GE(UTimeBase::Now(), deadline);
    }
  }
  EXPECT_TRUE(source->calls.empty());  // nothing was read
}

TEST(PartialTimeoutsGenerator, WaitBlocksAShortenedTransferUntilItsDeadline) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  CCountedPtr<CPartialRead> reader(new CPartialRead(source, 1.0, 0.0, true));
  CPartialTimeoutsGenerator::SeedRandom(5);
  const int64_t deadline = UTimeBase::Now() + 40 * kMs;
  const Outcome got = ReadOnce(*reader, 100, deadline);
  EXPECT_EQ(reader->GetEventCount(), 1);
  EXPECT_LT(got.count, 100);
  EXPECT_EQ(got.values, ValuesFrom(0, got.count));
  EXPECT_EQ(got.result, kSocketTimedOut);
  EXPECT_GE(UTimeBase::Now(), deadline);
}

// Threads share the generator and the event counter (the socket's target
// here is stateless): every shortened read is counted once.
TEST(PartialTimeoutsGenerator, ThreadsShareTheGeneratorAndTheEventCount) {
  CCountedPtr<CDataZeroPullSocket> zeros(new CDataZeroPullSocket(Int32Traits(), INT64_MAX));
  CCountedPtr<CPartialRead> reader(new CPartialRead(zeros, 0.5, 0.5, false));
  constexpr int32_t kThreads = 4;
  constexpr int32_t kReads = 400;
  std::vector<int32_t> timedOut(kThreads, 0);
  CTestLatch start(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int32_t i = 0; i < kReads; ++i) {
        const Outcome got = ReadOnce(*reader, 50, UTimeBase::Now() + kHour);
        if (got.result == kSocketTimedOut) ++timedOut[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int32_t total = 0;
  for (int32_t n : timedOut) total += n;
  EXPECT_EQ(reader->GetEventCount(), total);
  EXPECT_GT(total, 0);
}

}  // namespace
