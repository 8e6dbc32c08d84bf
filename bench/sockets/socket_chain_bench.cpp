// Frames per second through the socket chain every pipeline is built of:
//
//   source (pull) -> forward pull -> pump -> forward push -> sink (push)
//
// Frames are counted pointers to a frame object, as video frames are; with
// tags on, every frame carries one tag in its sideband, which the sink
// adopts and consumes. The pump moves 1 frame per read and write (as the
// streaming pumps do) or 16.
//
// Sockets sit on every frame's path, so a transfer must not allocate once
// the chain runs: the binary counts every operator new, and a run that
// allocates in its timed loop reports it ("allocs_per_frame") and fails.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

// ---- Counting allocator (the whole binary)

// The replacements below pair operator new with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<int64_t> gAllocations{0};

void* CountedAlloc(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int64_t kFramesPerRun = 1024;

class CBenchFrame : public virtual CCountedObject {};
using CFrameOpsOfBench = CCountedPtrFrameOps<CBenchFrame>;

class CBenchTag : public CBitstreamTag {};

// An endless source: every frame is the same frame object; with a tag, each
// frame carries it at its stream position.
class CFrameSource : public CDataPullSocket {
 public:
  explicit CFrameSource(bool tagged)
      : CDataPullSocket(CFrameOpsOfBench::GetTraits()),
        mFrame(new CBenchFrame),
        mTag(tagged ? new CBenchTag : nullptr) {}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t at = r.position == kSeqPosition ? mCursor : r.position;
    CFrameOps& ops = r.frames.traits.GetOps();
    CFramePointer frame = r.frames;
    const CCountedObjectPtr object(mFrame.Get());
    for (int64_t i = 0; i < r.requested; ++i, frame.Advance(1)) ops.SetObject(frame, object);
    if (mTag != nullptr) {
      for (int64_t i = 0; i < r.requested; ++i) r.GetSideband().Insert(mTag, at + i);
    }
    mCursor = at + r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  CCountedPtr<CBenchFrame> mFrame;
  CCountedPtr<CBitstreamTag> mTag;
  int64_t mCursor = 0;
};

// Takes every frame; adopts its sideband and consumes it.
class CFrameSink : public CDataPushSocket {
 public:
  CFrameSink() : CDataPushSocket(CFrameOpsOfBench::GetTraits()) {}
  int64_t frames = 0;
  int64_t tags = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    mSideband.InsertAdvance(r.GetSideband(), r.requested, r.position);
    tags += mSideband.GetCount();
    mSideband.Clear();
    frames += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  CSidebandList mSideband;
};

void BM_SocketChain(benchmark::State& state) {
  const bool tagged = state.range(0) != 0;
  const int64_t chunk = state.range(1);
  CCountedPtr<CFrameSource> source(new CFrameSource(tagged));
  CCountedPtr<CFrameSink> sink(new CFrameSink);
  CDataPullSocketPtr pull(new CDataForwardPullSocket(source));
  CDataPushSocketPtr push(new CDataForwardPushSocket(sink));
  CDataPumpSocketPtr pump(new CDataPumpSocket(pull, push, chunk, nullptr, true, "bench"));

  // Source and target positions are given, so the tags keep their frames.
  int64_t position = 0;
  auto run = [&] {
    CDataSocketRequest r(CFramePointer(), kFramesPerRun, position, nullptr,
                         CSocketDeadline::Forever(), nullptr, CDataSocketRequest::kRaiseUsual);
    const int64_t moved = pump->Pump(r, position);
    position += moved;
    return moved;
  };
  run();  // the pump's buffer and the sideband item cache are made here

  const int64_t before = gAllocations.load(std::memory_order_relaxed);
  int64_t frames = 0;
  for (auto _ : state) frames += run();
  const int64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;

  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
  if (sink->frames != frames + kFramesPerRun || (tagged && sink->tags != sink->frames)) {
    state.SkipWithError("frames or tags lost in the chain");
  } else if (allocations != 0) {
    state.SkipWithError("the chain allocated in steady state");
  }
}
BENCHMARK(BM_SocketChain)
    ->ArgNames({"tags", "chunk"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 16})
    ->Args({1, 16});

}  // namespace
