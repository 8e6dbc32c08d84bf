#include "sockets/buffers/data_caching_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;

// The cached frames' values (stream positions with the recording source).
std::vector<int32_t> Cached(const CDataCachingBuffer& cache) {
  return ValuesAt(cache.GetFrameView(0), cache.GetCachedCount());
}

CCountedPtr<CRecordingSource> Source(int64_t size, bool knownLength = true) {
  return CCountedPtr<CRecordingSource>(new CRecordingSource(size, knownLength));
}

struct ReadCase {
  const char* what;
  int64_t capacity;
  int64_t granularity;
  int32_t minimumBlocks;
  int64_t from;  // the position the cache is moved to first
  int64_t want;
  bool exact;
  bool deadline;  // a deadline other than "never"
  int64_t sourceSize;
  int64_t read;    // frames the source was asked for
  int64_t answer;  // what Fill answered
};

TEST(DataCachingBuffer, ReadSizes) {
  const ReadCase cases[] = {
      {"ends on a granule boundary", 1000, 188, 1, 100, 50, false, false, 10000, 88, 50},
      {"within the window's room", 60, 188, 1, 100, 50, false, false, 10000, 60, 50},
      {"touches the minimum of granules", 1000, 188, 3, 100, 50, false, false, 10000, 464, 50},
      {"read-ahead stops at the room", 400, 188, 3, 100, 50, false, false, 10000, 276, 50},
      {"exact reads what is missing", 1000, 188, 3, 100, 50, true, false, 10000, 50, 50},
      {"a deadline reads what is missing", 1000, 188, 3, 100, 50, false, true, 10000, 50, 50},
      {"the stream's end limits the read", 1000, 188, 1, 100, 50, false, false, 120, 20, 20},
      {"granularity 0 counts as 1", 1000, 0, 1, 7, 50, false, false, 10000, 50, 50},
      {"window smaller than asked", 30, 1, 1, 0, 50, false, false, 10000, 30, 30},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<CRecordingSource> source = Source(c.sourceSize);
    CDataCachingBuffer cache(source, c.capacity, c.granularity, c.minimumBlocks, 0, 0);
    EXPECT_EQ(cache.Seek(c.from), c.from);
    const CSocketDeadline deadline =
        c.deadline ? CSocketDeadline::FromNowMilliseconds(60000) : CSocketDeadline::Forever();
    EXPECT_EQ(cache.Fill(c.want, deadline, nullptr, false, c.exact), c.answer);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].position, c.from);
    EXPECT_EQ(source->calls[0].requested, c.read);
    EXPECT_EQ(Cached(cache), ValuesBetween(static_cast<int32_t>(c.from),
                                   static_cast<int32_t>(c.from + c.read)));
    EXPECT_EQ(cache.GetPosition(), c.from);
  }
}

TEST(DataCachingBuffer, UnreadFramesMoveToTheFrontOnlyWhenMostIsConsumed) {
  CCountedPtr<CRecordingSource> source = Source(1000);
  CDataCachingBuffer cache(source, 100, 1, 1, 0, 0);
  ASSERT_EQ(cache.Fill(45, false, true), 45);
  const uint8_t* front = cache.GetFramePointer(0);

  // start 25, 20 cached: 25% consumed and 20% cached, so they move.
  cache.Consume(25);
  EXPECT_EQ(cache.Fill(30, false, false), 30);
  EXPECT_EQ(cache.GetFramePointer(0), front);
  EXPECT_EQ(Cached(cache), ValuesBetween(25, 55));
  EXPECT_EQ(source->calls.back().position, 45);
  EXPECT_EQ(source->calls.back().requested, 10);

  // start 10, 50 cached: only 10% consumed, the frames stay where they are.
  CDataCachingBuffer other(Source(1000), 100, 1, 1, 0, 0);
  ASSERT_EQ(other.Fill(60, false, true), 60);
  const uint8_t* tenth = other.GetFramePointer(10);
  other.Consume(10);
  EXPECT_EQ(other.Fill(60, false, false), 60);
  EXPECT_EQ(other.GetFramePointer(0), tenth);
  EXPECT_EQ(Cached(other), ValuesBetween(10, 70));

  // Not enough room behind the frames: they move whatever the percentages.
  CDataCachingBuffer third(Source(1000), 100, 1, 1, 0, 0);
  ASSERT_EQ(third.Fill(100, false, true), 100);
  third.Consume(10);
  EXPECT_EQ(third.Fill(95, false, false), 95);
  EXPECT_EQ(Cached(third), ValuesBetween(10, 105));
}

TEST(DataCachingBuffer, GrowsOnRequest) {
  CCountedPtr<CRecordingSource> source = Source(5000);
  CDataCachingBuffer empty(source, 0, 1, 1, 0, 0);
  EXPECT_EQ(empty.Fill(700, true, false), 700);
  EXPECT_EQ(empty.GetCapacity(), 1024);  // 512 doubled once
  EXPECT_EQ(Cached(empty).front(), 0);
  EXPECT_EQ(empty.GetCachedCount(), 700);

  // Growth keeps what is cached, moved to the front.
  CDataCachingBuffer cache(Source(5000), 100, 1, 1, 0, 0);
  ASSERT_EQ(cache.Fill(100, false, true), 100);
  cache.Consume(40);
  EXPECT_EQ(cache.Fill(150, false, false), 100);  // no growth asked: the window's size
  EXPECT_EQ(cache.GetCapacity(), 100);
  EXPECT_EQ(cache.Fill(250, true, true), 250);
  EXPECT_EQ(cache.GetCapacity(), 400);
  EXPECT_EQ(Cached(cache), ValuesBetween(40, 290));
}

TEST(DataCachingBuffer, TheEndOfTheStream) {
  // Unknown length: a short read without deadline or agent finds the end.
  CCountedPtr<CRecordingSource> source = Source(30, false);
  CDataCachingBuffer cache(source, 100, 1, 1, 4, 0);
  EXPECT_EQ(cache.GetRemaining(), 0x7FFFFFFF);
  EXPECT_EQ(cache.Fill(50, false, true), 30);
  EXPECT_EQ(cache.GetLength(), 30);
  EXPECT_EQ(cache.GetRemaining(), 30);
  cache.Consume(12);
  EXPECT_EQ(cache.GetRemaining(), 18);
  EXPECT_EQ(cache.Fill(40, false, false), 18);
  EXPECT_EQ(source->calls.size(), 1u);  // nothing more to read
  cache.Consume(18);
  EXPECT_EQ(cache.GetRemaining(), 0);

  // A short read with a deadline is not the end.
  CCountedPtr<CRecordingSource> slow = Source(1000, false);
  slow->script.push_back(Answer{10, kSocketTimedOut});
  CDataCachingBuffer waiting(slow, 100, 1, 1, 0, 0);
  EXPECT_EQ(waiting.Fill(50, CSocketDeadline::FromNowMilliseconds(60000), nullptr, false, false),
            10);
  EXPECT_EQ(waiting.GetLength(), kSeqPosition);
  EXPECT_EQ(waiting.Fill(50, false, true), 50);

  // Known length, but the source stops early: the frames that came are kept
  // and the early end is raised.
  CCountedPtr<CRecordingSource> broken = Source(1000);
  broken->script.push_back(Answer{20});
  CDataCachingBuffer cut(broken, 100, 1, 1, 0, 0);
  EXPECT_EQ(CodeThrownBy([&] { cut.Fill(50, false, true); }), kCachedStreamEndedEarly);
  EXPECT_EQ(Cached(cut), ValuesBetween(0, 20));
  EXPECT_EQ(cut.Fill(30, false, true), 30);
  EXPECT_EQ(Cached(cut), ValuesBetween(0, 30));

  // Source failures other than time-out and end of stream are raised.
  CCountedPtr<CRecordingSource> failing = Source(1000);
  failing->script.push_back(Answer{0, kSocketStateError});
  CDataCachingBuffer fails(failing, 100, 1, 1, 0, 0);
  EXPECT_EQ(CodeThrownBy([&] { fails.Fill(10, false, true); }), kSocketStateError);
}

TEST(DataCachingBuffer, TailRoomReadsAsZerosAfterTheLastFrame) {
  CCountedPtr<CRecordingSource> source = Source(150);
  CDataCachingBuffer cache(source, 100, 1, 1, 4, 0);
  ASSERT_EQ(cache.Fill(100, false, false), 100);
  cache.Consume(100);
  // The last 50 frames land at the window's front, before 50 stale ones;
  // the frames after the last one are cleared.
  ASSERT_EQ(cache.Fill(100, false, false), 50);
  const auto* p = reinterpret_cast<const int32_t*>(cache.GetFramePointer(49));
  EXPECT_EQ(p[0], 149);
  EXPECT_EQ(std::vector<int32_t>(p + 1, p + 5), std::vector<int32_t>(4, 0));
  EXPECT_EQ(p[5], 54);  // beyond the tail room the window is not touched
}

TEST(DataCachingBuffer, SeekConsumeAndSideband) {
  CCountedPtr<CRecordingSource> source = Source(1000);
  source->tags = {{5, 1}, {12, 2}, {20, 3}, {45, 4}};
  CDataCachingBuffer cache(source, 100, 1, 1, 0, 0);
  ASSERT_EQ(cache.Fill(40, false, true), 40);
  EXPECT_EQ(EntriesOf(cache.GetSideband()), (Entries{{5, 1}, {12, 2}, {20, 3}}));

  // Inside the cached frames only the position moves.
  EXPECT_EQ(cache.Seek(15), 15);
  EXPECT_EQ(cache.GetCachedCount(), 25);
  EXPECT_EQ(Cached(cache).front(), 15);
  EXPECT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(cache.FindSidebandAtOrBefore(15).position, 12);
  CSidebandList copied;
  EXPECT_EQ(cache.CopySideband(copied, 10, 15), 10);
  EXPECT_EQ(EntriesOf(copied), (Entries{{20, 3}}));

  // Consume within and beyond the cached frames.
  EXPECT_EQ(cache.Consume(0), 15);
  EXPECT_EQ(cache.Consume(5), 20);
  EXPECT_EQ(cache.Consume(30), 50);
  EXPECT_EQ(cache.GetCachedCount(), 0);
  EXPECT_TRUE(cache.GetSideband().IsEmpty());

  // Back behind the cached frames: the cache is dropped and read again.
  ASSERT_EQ(cache.Fill(10, false, true), 10);
  EXPECT_EQ(cache.Seek(3), 3);
  EXPECT_EQ(cache.GetCachedCount(), 0);
  ASSERT_EQ(cache.Fill(5, false, true), 5);
  EXPECT_EQ(Cached(cache), ValuesBetween(3, 8));
  EXPECT_EQ(EntriesOf(cache.GetSideband()), (Entries{{5, 1}}));

  // Targets are held within [0, length].
  EXPECT_EQ(cache.Seek(-4), 0);
  EXPECT_EQ(cache.Seek(5000), 1000);
  EXPECT_EQ(cache.GetRemaining(), 0);
}

TEST(DataCachingBuffer, ConsumingWithoutSeekingKeepsTheSidebandBounded) {
  CCountedPtr<CRecordingSource> source = Source(100000);
  for (int32_t i = 0; i < 1000; ++i) source->tags.push_back({i * 100, i});
  CDataCachingBuffer cache(source, 1000, 1, 1, 0, 0);
  int64_t position = 0;
  while (position < 99000) {
    ASSERT_EQ(cache.Fill(300, false, false), 300);
    position = cache.Consume(250);
    // The tag that governs the position is still found.
    EXPECT_EQ(cache.FindSidebandAtOrBefore(position).position, position / 100 * 100);
  }
  EXPECT_LE(cache.GetSideband().GetCount(), 12);
}

TEST(DataCachingBuffer, TrimEndAndSetCapacity) {
  CDataCachingBuffer unknown(Source(100, false), 100, 1, 1, 0, 0);
  EXPECT_EQ(CodeThrownBy([&] { unknown.TrimEnd(5); }), kSocketEndOfStream);

  CCountedPtr<CRecordingSource> source = Source(100);
  source->tags = {{30, 1}, {45, 2}};
  CDataCachingBuffer cache(source, 100, 1, 1, 0, 0);
  ASSERT_EQ(cache.Fill(50, false, true), 50);
  cache.Consume(20);
  cache.TrimEnd(60);  // the stream now ends at 40
  EXPECT_EQ(cache.GetLength(), 40);
  EXPECT_EQ(Cached(cache), ValuesBetween(20, 40));
  EXPECT_EQ(cache.GetRemaining(), 20);
  EXPECT_EQ(EntriesOf(cache.GetSideband()), (Entries{{30, 1}}));
  cache.TrimEnd(25);  // ends at 15, before the position: nothing is left
  EXPECT_EQ(cache.GetCachedCount(), 0);
  EXPECT_EQ(cache.GetLength(), 15);

  CCountedPtr<CRecordingSource> other = Source(1000);
  CDataCachingBuffer shrinking(other, 100, 1, 1, 0, 0);
  ASSERT_EQ(shrinking.Fill(80, false, true), 80);
  shrinking.Consume(10);
  EXPECT_EQ(shrinking.SetCapacity(200), 100);  // only shrinks
  EXPECT_EQ(shrinking.SetCapacity(0), 100);
  EXPECT_EQ(shrinking.SetCapacity(50), 50);  // keeps the oldest 50 of 70
  EXPECT_EQ(Cached(shrinking), ValuesBetween(10, 60));
  EXPECT_EQ(shrinking.GetPosition(), 10);
  EXPECT_EQ(shrinking.Fill(50, false, true), 50);
  EXPECT_EQ(other->calls.size(), 1u);
  shrinking.Consume(50);
  EXPECT_EQ(shrinking.Fill(5, false, true), 5);
  EXPECT_EQ(other->calls.back().position, 60);
}

// Object frames: counted tags that count how many are alive.
class CLiveTag : public CBitstreamTag {
 public:
  explicit CLiveTag(int32_t v) : value(v) { ++live; }
  ~CLiveTag() override { --live; }
  const int32_t value;
  static inline int32_t live = 0;
};

class CObjectSource : public CDataPullSocket {
 public:
  CObjectSource() : CDataPullSocket(CCountedPtrFrameOps<CBitstreamTag>::GetTraits()) {}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    auto** slots = reinterpret_cast<CBitstreamTag**>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      CBitstreamTag* made = new CLiveTag(static_cast<int32_t>(r.position + i));
      made->AddRef();
      slots[i] = made;
    }
    return r.Complete(kResultSuccess, r.requested);
  }
};

int32_t ObjectAt(const CDataCachingBuffer& cache, int64_t i) {
  auto** slot = reinterpret_cast<CBitstreamTag**>(cache.GetFrameView(i).data);
  return slot != nullptr ? static_cast<CLiveTag*>(*slot)->value : -1;
}

TEST(DataCachingBuffer, ObjectFramesLeaveNoReferencesBehind) {
  ASSERT_EQ(CLiveTag::live, 0);
  {
    CDataCachingBuffer cache(CDataPullSocketPtr(new CObjectSource()), 100, 1, 1, 8, 0);
    EXPECT_EQ(cache.GetFramePointer(0), nullptr);
    ASSERT_EQ(cache.Fill(45, false, true), 45);
    EXPECT_EQ(cache.GetFramePointer(0), nullptr);  // object frames have no raw pointer
    EXPECT_EQ(CLiveTag::live, 45);
    cache.Consume(25);
    EXPECT_EQ(CLiveTag::live, 20);
    ASSERT_EQ(cache.Fill(30, false, false), 30);  // moves 20 to the front
    EXPECT_EQ(CLiveTag::live, 30);
    EXPECT_EQ(ObjectAt(cache, 0), 25);
    EXPECT_EQ(ObjectAt(cache, 29), 54);
    cache.Seek(30);
    EXPECT_EQ(CLiveTag::live, 25);
    ASSERT_EQ(cache.Fill(150, true, true), 150);  // grows
    EXPECT_EQ(CLiveTag::live, 150);
  }
  EXPECT_EQ(CLiveTag::live, 0);
}

TEST(DataCachingBuffer, ObjectFramesAfterTrimAndShrink) {
  {
    CCountedPtr<CObjectSource> source(new CObjectSource());
    CDataCachingBuffer cache(source, 100, 1, 1, 0, 0);
    ASSERT_EQ(cache.Fill(80, false, true), 80);
    EXPECT_EQ(cache.SetCapacity(50), 50);
    EXPECT_EQ(CLiveTag::live, 50);
    EXPECT_EQ(ObjectAt(cache, 49), 49);
  }
  EXPECT_EQ(CLiveTag::live, 0);
}

}  // namespace
