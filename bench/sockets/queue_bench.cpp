// The data queue and pipe between two threads, against a plain mutex +
// condition-variable queue (and oneTBB's concurrent_bounded_queue when it is
// available), all moving the same counted buffers:
//
//   BM_QueuePingPong    one buffer bounced between two threads through two
//                       queues: the latency of a hand-off (half a round trip)
//   BM_QueueThroughput  10,000 buffers from a producer to a consumer
//   BM_PipeThroughput   10,000 one-frame writes through a pipe's sockets,
//                       read 64 frames at a time (how the logger and the
//                       sample pipes use it), against a plain queue of
//                       one-frame heap blocks; the pipe lives across runs
//                       and "allocs_per_write" counts the heap allocations
//                       of its runs (threads included)
//   BM_PipeOneThread    the same writes and reads on one thread: the cost of
//                       the pipe's own work without any hand-off
//   BM_PipeVaryingWrites  writes of about 12 KiB whose length changes every
//                       time (a bitstream), each read back on one thread,
//                       against a plain copy into a vector of that length
//
// Each benchmark times ours and the references in the same loop and reports
// ours / reference as the counters "ratio_plain" and "ratio_tbb" (below 1
// means ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/sockets/allocation_count.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/queues/data_queue.h"

#if defined(TARNIX_BENCH_HAVE_TBB)
#include <tbb/concurrent_queue.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kItemsPerRun = 10000;

CDataTraits BenchTraits() { return CDataTraits::Raw(4); }

CDataBufferPtr NewBuffer() { return CDataBufferPtr(new CDataBuffer(BenchTraits(), 1)); }

// ---- The queues under test, behind one face: Put, Get (null at the end) and
// End (wakes the taker with the end).

class OurQueue {
 public:
  OurQueue() : mQueue(BenchTraits(), 8, false, nullptr, nullptr, "bench") {}
  void Put(const CDataBufferPtr& item) { mQueue.Put(item, false); }
  CDataBufferPtr Get() {
    CDataBufferPtr item;
    CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), nullptr, 0);
    mQueue.Get(item, request);
    return item;
  }
  void End() { mQueue.MarkEndOfStream(); }

 private:
  CDataQueue mQueue;
};

class PlainQueue {
 public:
  void Put(const CDataBufferPtr& item) {
    {
      std::lock_guard<std::mutex> guard(mLock);
      mItems.push_back(item);
    }
    mNonEmpty.notify_one();
  }
  CDataBufferPtr Get() {
    std::unique_lock<std::mutex> guard(mLock);
    mNonEmpty.wait(guard, [this] { return mEnded || !mItems.empty(); });
    if (mItems.empty()) return nullptr;
    CDataBufferPtr item = std::move(mItems.front());
    mItems.pop_front();
    return item;
  }
  void End() {
    {
      std::lock_guard<std::mutex> guard(mLock);
      mEnded = true;
    }
    mNonEmpty.notify_all();
  }

 private:
  std::mutex mLock;
  std::condition_variable mNonEmpty;
  std::deque<CDataBufferPtr> mItems;
  bool mEnded = false;
};

#if defined(TARNIX_BENCH_HAVE_TBB)
class TbbQueue {
 public:
  void Put(const CDataBufferPtr& item) { mQueue.push(item); }
  CDataBufferPtr Get() {
    CDataBufferPtr item;
    mQueue.pop(item);
    return item;
  }
  void End() { mQueue.push(nullptr); }

 private:
  tbb::concurrent_bounded_queue<CDataBufferPtr> mQueue;
};
#endif

// ---- Ping-pong: an echo thread sends every buffer back.

template <class Queue>
class Echo {
 public:
  Echo() : mThread([this] { Loop(); }) {}
  ~Echo() {
    mThere.End();
    mThread.join();
  }
  // One round trip.
  void Bounce(const CDataBufferPtr& item) {
    mThere.Put(item);
    benchmark::DoNotOptimize(mBack.Get());
  }

 private:
  void Loop() {
    for (;;) {
      CDataBufferPtr item = mThere.Get();
      if (item == nullptr) return;
      mBack.Put(item);
    }
  }

  Queue mThere;
  Queue mBack;
  std::thread mThread;
};

template <class Queue>
void BM_PingPong(benchmark::State& state) {
  Echo<Queue> echo;
  const CDataBufferPtr item = NewBuffer();
  for (auto _ : state) echo.Bounce(item);
  state.SetItemsProcessed(state.iterations() * 2);  // hand-offs
}
BENCHMARK(BM_PingPong<OurQueue>)->Name("BM_QueuePingPong/ours")->UseRealTime();
BENCHMARK(BM_PingPong<PlainQueue>)->Name("BM_QueuePingPong/plain")->UseRealTime();
#if defined(TARNIX_BENCH_HAVE_TBB)
BENCHMARK(BM_PingPong<TbbQueue>)->Name("BM_QueuePingPong/tbb")->UseRealTime();
#endif

// ---- Throughput: a producer puts kItemsPerRun buffers, a consumer takes them.

template <class Queue>
Clock::duration Stream(const std::vector<CDataBufferPtr>& items) {
  Queue queue;
  const auto start = Clock::now();
  std::thread consumer([&] {
    int32_t taken = 0;
    while (taken < kItemsPerRun) {
      if (queue.Get() != nullptr) ++taken;
    }
  });
  for (const CDataBufferPtr& item : items) queue.Put(item);
  consumer.join();
  return Clock::now() - start;
}

// ---- Pipe: one-frame writes, 64-frame reads.

// The pipe lives across runs, as a pipeline's pipes do.
Clock::duration PipeStream(const CDataPipePtr& pipe) {
  const auto start = Clock::now();
  std::thread consumer([&] {
    std::vector<int32_t> frames(64);
    CDataPullSocket& in = *pipe;
    const CDataTraits traits = BenchTraits();
    for (int64_t read = 0; read < kItemsPerRun;) {
      CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(frames.data())),
                                 std::min<int64_t>(64, kItemsPerRun - read), kSeqPosition, nullptr,
                                 CSocketDeadline::Forever(), nullptr, 0);
      read += in.Read(request);
    }
  });
  CDataPushSocket& out = *pipe;
  const CDataTraits traits = BenchTraits();
  for (int32_t i = 0; i < kItemsPerRun; ++i) {
    CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(&i)), 1,
                               kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    out.Write(request);
  }
  consumer.join();
  return Clock::now() - start;
}

// The same frames as heap blocks through the plain queue's mechanism.
Clock::duration PlainFrameStream() {
  std::mutex lock;
  std::condition_variable nonEmpty;
  std::deque<std::unique_ptr<int32_t[]>> blocks;
  const auto start = Clock::now();
  std::thread consumer([&] {
    std::vector<int32_t> frames(64);
    for (int32_t read = 0; read < kItemsPerRun;) {
      std::unique_lock<std::mutex> guard(lock);
      nonEmpty.wait(guard, [&] { return !blocks.empty(); });
      for (int32_t n = 0; n < 64 && !blocks.empty(); ++n, ++read) {
        frames[n] = blocks.front()[0];
        blocks.pop_front();
      }
    }
  });
  for (int32_t i = 0; i < kItemsPerRun; ++i) {
    auto block = std::make_unique<int32_t[]>(1);
    block[0] = i;
    {
      std::lock_guard<std::mutex> guard(lock);
      blocks.push_back(std::move(block));
    }
    nonEmpty.notify_one();
  }
  consumer.join();
  return Clock::now() - start;
}

void SetRatios(benchmark::State& state, Clock::duration ours, Clock::duration plain,
               Clock::duration tbb) {
  const auto ratio = [](Clock::duration a, Clock::duration b) {
    return b.count() > 0 ? static_cast<double>(a.count()) / static_cast<double>(b.count()) : 0.0;
  };
  state.counters["ratio_plain"] = ratio(ours, plain);
  if (tbb.count() > 0) state.counters["ratio_tbb"] = ratio(ours, tbb);
  state.counters["items/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kItemsPerRun) /
      std::chrono::duration<double>(ours).count());
}

void BM_QueueThroughput(benchmark::State& state) {
  std::vector<CDataBufferPtr> items;
  for (int32_t i = 0; i < kItemsPerRun; ++i) items.push_back(NewBuffer());
  Clock::duration ours{}, plain{}, tbb{};
  for (auto _ : state) {
    ours += Stream<OurQueue>(items);
    plain += Stream<PlainQueue>(items);
#if defined(TARNIX_BENCH_HAVE_TBB)
    tbb += Stream<TbbQueue>(items);
#endif
  }
  SetRatios(state, ours, plain, tbb);
}
BENCHMARK(BM_QueueThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueuePingPongRatio(benchmark::State& state) {
  Echo<OurQueue> ours;
  Echo<PlainQueue> plain;
#if defined(TARNIX_BENCH_HAVE_TBB)
  Echo<TbbQueue> tbb;
#endif
  const CDataBufferPtr item = NewBuffer();
  Clock::duration oursTime{}, plainTime{}, tbbTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours.Bounce(item);
    const auto t1 = Clock::now();
    plain.Bounce(item);
    const auto t2 = Clock::now();
#if defined(TARNIX_BENCH_HAVE_TBB)
    tbb.Bounce(item);
#endif
    const auto t3 = Clock::now();
    oursTime += t1 - t0;
    plainTime += t2 - t1;
    tbbTime += t3 - t2;
  }
  const auto ratio = [](Clock::duration a, Clock::duration b) {
    return b.count() > 0 ? static_cast<double>(a.count()) / static_cast<double>(b.count()) : 0.0;
  };
  state.counters["ratio_plain"] = ratio(oursTime, plainTime);
#if defined(TARNIX_BENCH_HAVE_TBB)
  state.counters["ratio_tbb"] = ratio(oursTime, tbbTime);
#endif
  state.counters["ours_ns"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(oursTime).count()) /
      static_cast<double>(state.iterations() > 0 ? 2 * state.iterations() : 1);
}
BENCHMARK(BM_QueuePingPongRatio)->UseRealTime();

// ---- One thread: the per-frame cost of a pipe without any hand-off between
// threads. Each round writes 64 one-frame writes and reads them back in one
// 64-frame read; the plain queue puts 64 heap blocks and drains them under
// one lock.

constexpr int32_t kFramesPerRound = 64;

Clock::duration PipeRounds(CDataPipe& pipe, std::vector<int32_t>& frames, int32_t rounds) {
  CDataPushSocket& out = pipe;
  CDataPullSocket& in = pipe;
  // The traits a writer keeps, as the frames' kind does not change.
  const CDataTraits traits = BenchTraits();
  const auto start = Clock::now();
  for (int32_t r = 0; r < rounds; ++r) {
    for (int32_t i = 0; i < kFramesPerRound; ++i) {
      CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(&i)), 1,
                                 kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      out.Write(request);
    }
    CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(frames.data())),
                               kFramesPerRound, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                               nullptr, 0);
    benchmark::DoNotOptimize(in.Read(request));
  }
  return Clock::now() - start;
}

Clock::duration PlainRounds(std::vector<int32_t>& frames, int32_t rounds) {
  std::mutex lock;
  std::condition_variable nonEmpty;
  std::deque<std::unique_ptr<int32_t[]>> blocks;
  const auto start = Clock::now();
  for (int32_t r = 0; r < rounds; ++r) {
    for (int32_t i = 0; i < kFramesPerRound; ++i) {
      auto block = std::make_unique<int32_t[]>(1);
      block[0] = i;
      {
        std::lock_guard<std::mutex> guard(lock);
        blocks.push_back(std::move(block));
      }
      nonEmpty.notify_one();
    }
    std::unique_lock<std::mutex> guard(lock);
    nonEmpty.wait(guard, [&] { return !blocks.empty(); });
    for (int32_t n = 0; n < kFramesPerRound && !blocks.empty(); ++n) {
      frames[n] = blocks.front()[0];
      blocks.pop_front();
    }
    benchmark::DoNotOptimize(frames.data());
  }
  return Clock::now() - start;
}

void BM_PipeOneThread(benchmark::State& state) {
  CDataPipePtr pipe(new CDataPipe(BenchTraits()));
  std::vector<int32_t> frames(kFramesPerRound);
  PipeRounds(*pipe, frames, 4);  // the pipe's ring and buffer pool settle here
  PlainRounds(frames, 4);
  Clock::duration ours{}, plain{};
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = BenchAllocationCount();
    ours += PipeRounds(*pipe, frames, 16);
    allocations += BenchAllocationCount() - before;
    BenchCountAllocations(false);
    plain += PlainRounds(frames, 16);
    BenchCountAllocations(true);
  }
  state.counters["ratio_plain"] = plain.count() > 0 ? static_cast<double>(ours.count()) /
                                                          static_cast<double>(plain.count())
                                                    : 0.0;
  const double writes = static_cast<double>(state.iterations()) * 16 * kFramesPerRound;
  state.counters["ns_per_write"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(ours).count()) / writes;
  state.counters["allocs_per_write"] = static_cast<double>(allocations) / writes;
}
BENCHMARK(BM_PipeOneThread);

// ---- One thread, writes of bytes whose count changes from write to write,
// as a sample pipe carries a bitstream: each write is read back whole before
// the next, so one pooled buffer goes round and takes every new length.
// Against a plain copy of the same bytes into a vector of that length.

constexpr int32_t kVaryingWrites = 256;

int64_t VaryingLength(int32_t i) { return 12000 + (int64_t{i} * 379) % 1500; }

Clock::duration PipeVaryingRounds(CDataPipe& pipe, const std::vector<uint8_t>& source,
                                  std::vector<uint8_t>& sink) {
  CDataPushSocket& out = pipe;
  CDataPullSocket& in = pipe;
  const CDataTraits traits = CDataTraits::Raw(1);
  const auto start = Clock::now();
  for (int32_t i = 0; i < kVaryingWrites; ++i) {
    const int64_t length = VaryingLength(i);
    CDataSocketRequest write(CFramePointer(traits, const_cast<uint8_t*>(source.data())), length, kSeqPosition,
                             nullptr, CSocketDeadline::Forever(), nullptr, 0);
    out.Write(write);
    CDataSocketRequest read(CFramePointer(traits, sink.data()), length, kSeqPosition, nullptr,
                            CSocketDeadline::Forever(), nullptr, 0);
    benchmark::DoNotOptimize(in.Read(read));
  }
  return Clock::now() - start;
}

Clock::duration PlainVaryingRounds(const std::vector<uint8_t>& source, std::vector<uint8_t>& sink) {
  const auto start = Clock::now();
  for (int32_t i = 0; i < kVaryingWrites; ++i) {
    const int64_t length = VaryingLength(i);
    std::vector<uint8_t> block(source.begin(), source.begin() + length);
    std::copy(block.begin(), block.end(), sink.begin());
    benchmark::DoNotOptimize(sink.data());
  }
  return Clock::now() - start;
}

void BM_PipeVaryingWrites(benchmark::State& state) {
  CDataPipePtr pipe(new CDataPipe(CDataTraits::Raw(1)));
  std::vector<uint8_t> source(16384), sink(16384);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
  PipeVaryingRounds(*pipe, source, sink);  // the buffer pool settles here
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    ours += PipeVaryingRounds(*pipe, source, sink);
    plain += PlainVaryingRounds(source, sink);
  }
  state.counters["ratio_plain"] = plain.count() > 0 ? static_cast<double>(ours.count()) /
                                                          static_cast<double>(plain.count())
                                                    : 0.0;
  state.counters["ns_per_write"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(ours).count()) /
      (static_cast<double>(state.iterations()) * kVaryingWrites);
}
BENCHMARK(BM_PipeVaryingWrites);

void BM_PipeThroughput(benchmark::State& state) {
  CDataPipePtr pipe(new CDataPipe(BenchTraits()));
  PipeStream(pipe);  // the ring and the buffer pool settle here
  int64_t allocations = 0;
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    const int64_t before = BenchAllocationCount();
    ours += PipeStream(pipe);
    allocations += BenchAllocationCount() - before;
    BenchCountAllocations(false);
    plain += PlainFrameStream();
    BenchCountAllocations(true);
  }
  SetRatios(state, ours, plain, Clock::duration{});
  state.counters["allocs_per_write"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kItemsPerRun);
}
BENCHMARK(BM_PipeThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
