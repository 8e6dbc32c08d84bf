// Tests of the input caching socket and of the input sequentializer that
// stands under it in the audio filler's read-back chain.
#include "sockets/filters/input_caching_socket.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sockets/filters/input_sequentializer_socket.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using Sequentializer = TInputSequentializerSocket<CDataForwardPullSocket>;
using Caching = TInputCachingSocket<CDataForwardPullSocket>;

struct Got {
  std::vector<int32_t> frames;
  Entries tags;
  UlqResult result;
};

Got ReadAt(CDataPullSocket& socket, int64_t position, int64_t count,
           CSocketDeadline deadline = CSocketDeadline::Forever()) {
  std::vector<int32_t> frames(static_cast<size_t>(count), -7);
  CSidebandList tags;
  CDataSocketRequest r(FramesOf(frames), count, position, &tags, deadline, nullptr, 0);
  const int64_t n = socket.Read(r);
  frames.resize(static_cast<size_t>(n));
  return {frames, EntriesOf(tags), r.result};
}

std::vector<std::pair<int64_t, int64_t>> CallsOf(const CRecordingSource& source) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Call& c : source.calls) out.emplace_back(c.position, c.requested);
  return out;
}

using Calls = std::vector<std::pair<int64_t, int64_t>>;

// A sequential source (like a debufferizer) whose frames hold their stream
// positions and whose tags come at positions counted from each read's start.
class CSequentialSource : public CDataPullSocket {
 public:
  CSequentialSource() : CDataPullSocket(Int32Traits()) {}
  Entries tags;  // {stream position, id}
  int64_t cursor = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    auto* values = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) values[i] = static_cast<int32_t>(cursor + i);
    for (const auto& [position, id] : tags) {
      if (position >= cursor && position < cursor + r.requested) {
        r.GetSideband().Insert(Tag(id), position - cursor);
      }
    }
    cursor += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
};

// ---- Sequentializer

TEST(InputSequentializer, SkipsForwardAndRefusesBackwards) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  source->tags = {{120, 1}, {155, 2}};
  CCountedPtr<Sequentializer> s(new Sequentializer(source, 100, true));

  Got got = ReadAt(*s, 150, 20);  // 50 frames read and dropped, in chunks of 20
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.frames, ValuesBetween(150, 170));
  EXPECT_EQ(got.tags, (Entries{{155, 2}}));
  EXPECT_EQ(CallsOf(*source), (Calls{{100, 20}, {120, 20}, {140, 10}, {150, 20}}));
  EXPECT_EQ(s->GetSkipped(), 50);
  EXPECT_EQ(s->GetDelivered(), 20);

  got = ReadAt(*s, 170, 5);  // at the source position: read as it is
  EXPECT_EQ(got.frames, ValuesBetween(170, 175));
  got = ReadAt(*s, kSeqPosition, 5);
  EXPECT_EQ(got.frames, ValuesBetween(175, 180));
  EXPECT_EQ(s->GetSourcePosition(), 180);

  const size_t calls = source->calls.size();
  got = ReadAt(*s, 90, 10);
  EXPECT_EQ(got.result, kSocketIOError);
  EXPECT_TRUE(got.frames.empty());
  EXPECT_EQ(source->calls.size(), calls);

  got = ReadAt(*s, 200, 0);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(source->calls.size(), calls);
}

TEST(InputSequentializer, SequentialSourceTagsMoveToStreamPositions) {
  // The source counts from 0 on its own; the stream starts at 1000.
  CCountedPtr<CSequentialSource> source(new CSequentialSource());
  source->tags = {{3, 1}, {12, 2}};
  CCountedPtr<Sequentializer> s(new Sequentializer(source, 1000, false));
  Got got = ReadAt(*s, 1000, 10);
  EXPECT_EQ(got.tags, (Entries{{1003, 1}}));
  got = ReadAt(*s, 1012, 3);  // skips 2 frames, sequentially
  EXPECT_EQ(got.frames, ValuesBetween(12, 15));
  EXPECT_EQ(got.tags, (Entries{{1012, 2}}));
}

// A source that answers without delivering anything and without failing.
class CSilentSource : public CDataPullSocket {
 public:
  CSilentSource() : CDataPullSocket(Int32Traits()) {}
  int32_t reads = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    ++reads;
    r.SetResult(kResultSuccess, 0);
    return 0;
  }
};

TEST(InputSequentializer, SkipFailures) {
  CCountedPtr<CSilentSource> silent(new CSilentSource());
  CCountedPtr<Sequentializer> s(new Sequentializer(silent, 0, true));
  Got got = ReadAt(*s, 50, 10);
  EXPECT_EQ(got.result, kSocketIOError);
  EXPECT_EQ(silent->reads, 1);

  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  source->script = {Answer{}, Answer{0, kSocketStateError}};
  CCountedPtr<Sequentializer> failing(new Sequentializer(source, 0, true));
  got = ReadAt(*failing, 50, 20);
  EXPECT_EQ(got.result, kSocketStateError);
  EXPECT_TRUE(got.frames.empty());
  EXPECT_EQ(failing->GetSourcePosition(), 20);
}

// ---- Caching socket

TEST(InputCaching, ReadsOnlyWhatTheWindowLacks) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  source->tags = {{7, 1}, {25, 2}};
  CCountedPtr<Caching> c(new Caching(source, 100));
  EXPECT_EQ(ReadAt(*c, 0, 10).frames, ValuesBetween(0, 10));
  EXPECT_EQ(ReadAt(*c, 10, 10).frames, ValuesBetween(10, 20));
  Got got = ReadAt(*c, 20, 10);
  EXPECT_EQ(got.frames, ValuesBetween(20, 30));
  EXPECT_EQ(got.tags, (Entries{{25, 2}}));
  EXPECT_EQ(CallsOf(*source), (Calls{{0, 10}, {10, 10}, {20, 10}}));

  got = ReadAt(*c, 5, 10);  // inside the window: no source read
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.frames, ValuesBetween(5, 15));
  EXPECT_EQ(got.tags, (Entries{{7, 1}}));
  EXPECT_EQ(source->calls.size(), 3u);
  got = ReadAt(*c, kSeqPosition, 20);  // goes on from 15
  EXPECT_EQ(got.frames, ValuesBetween(15, 35));
  EXPECT_EQ(CallsOf(*source).back(), (std::pair<int64_t, int64_t>{30, 5}));
}

TEST(InputCaching, LargeReadsBypassTheWindow) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  CCountedPtr<Caching> c(new Caching(source, 100));
  Got got = ReadAt(*c, 0, 250);
  EXPECT_EQ(got.frames, ValuesBetween(0, 250));
  EXPECT_EQ(CallsOf(*source), (Calls{{0, 150}, {150, 100}}));
  EXPECT_EQ(c->GetWindowStart(), 150);
  EXPECT_EQ(c->GetWindowEnd(), 250);
  // The window slides: it keeps the last 100 frames read.
  got = ReadAt(*c, 240, 30);
  EXPECT_EQ(got.frames, ValuesBetween(240, 270));
  EXPECT_EQ(c->GetWindowStart(), 170);
  EXPECT_EQ(c->GetWindowEnd(), 270);
  // Behind the window the source would have to go back: refused.
  got = ReadAt(*c, 100, 10);
  EXPECT_EQ(got.result, kSocketStateError);
  EXPECT_TRUE(got.frames.empty());
  EXPECT_EQ(c->GetWindowStart(), 170);
  EXPECT_EQ(ReadAt(*c, 170, 10).frames, ValuesBetween(170, 180));
}

TEST(InputCaching, ASourceThatRunsDry) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(30));
  CCountedPtr<Caching> c(new Caching(source, 100));
  Got got = ReadAt(*c, 0, 50);
  EXPECT_EQ(got.frames, ValuesBetween(0, 30));
  EXPECT_EQ(got.result, kSocketIOError);
  EXPECT_EQ(c->GetWindowEnd(), 30);

  CCountedPtr<CRecordingSource> slow(new CRecordingSource(1000, false));
  slow->script = {Answer{30, kSocketTimedOut}};
  CCountedPtr<Caching> late(new Caching(slow, 100));
  got = ReadAt(*late, 0, 50, CSocketDeadline::Expired());
  EXPECT_EQ(got.frames, ValuesBetween(0, 30));
  EXPECT_EQ(got.result, kSocketTimedOut);
  got = ReadAt(*late, 10, 30);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.frames, ValuesBetween(10, 40));

  // A failing source: its code, and what was cached is still delivered.
  CCountedPtr<CRecordingSource> failing(new CRecordingSource(1000));
  failing->script = {Answer{}, Answer{0, kSocketStateError}};
  CCountedPtr<Caching> broken(new Caching(failing, 100));
  ASSERT_EQ(ReadAt(*broken, 0, 10).result, kResultSuccess);
  got = ReadAt(*broken, 5, 10);
  EXPECT_EQ(got.result, kSocketStateError);
  EXPECT_EQ(got.frames, ValuesBetween(5, 10));
}

TEST(InputCaching, OverASequentializedForwardOnlySource) {
  // The audio filler's read-back chain: a sequential source, the
  // sequentializer, then the cache; reads jump back within the window.
  CCountedPtr<CSequentialSource> source(new CSequentialSource());
  source->tags = {{0, 1}, {500, 2}};
  CCountedPtr<Sequentializer> s(new Sequentializer(source, 0, false));
  CCountedPtr<Caching> c(new Caching(s, 128));
  int64_t position = 0;
  for (int32_t k = 0; k < 40; ++k) {
    const Got ahead = ReadAt(*c, position, 96);
    ASSERT_EQ(ahead.result, kResultSuccess);
    EXPECT_EQ(ahead.frames, ValuesBetween(static_cast<int32_t>(position), static_cast<int32_t>(position + 96)));
    const Got again = ReadAt(*c, position + 40, 56);  // again, from the window
    EXPECT_EQ(again.frames, ValuesBetween(static_cast<int32_t>(position + 40), static_cast<int32_t>(position + 96)));
    if (position <= 500 && 500 < position + 96) {
      EXPECT_EQ(ahead.tags, (Entries{{500, 2}}));
    }
    position += 60;
  }
  EXPECT_EQ(s->GetSkipped(), 0);
  EXPECT_EQ(s->GetDelivered(), position - 60 + 96);
}

TEST(InputCaching, NullTarget) {
  EXPECT_EQ(CodeThrownBy([] { Caching c(nullptr, 10); }), kResultPointer);
  EXPECT_EQ(CodeThrownBy([] { Sequentializer s(nullptr, 0, false); }), kResultPointer);
}

}  // namespace
