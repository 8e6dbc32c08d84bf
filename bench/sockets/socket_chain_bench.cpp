// Frames per second through the socket chain every pipeline is built of:
//
//   source (pull) -> forward pull -> pump -> forward push -> sink (push)
//
// Frames are counted pointers to a frame object, as video frames are; with
// tags on, every frame carries one tag in its sideband, which the sink
// adopts and consumes. The pump moves 1 frame per read and write (as the
// streaming pumps do) or 16.
//
// The reference is the same chain written by hand: the same five stages
// behind virtual calls, the same frame object stored into (and released
// from) the pump's buffer with its count taken, the same tags carried with
// their counts in pre-sized arrays and adopted by the sink. Each iteration
// moves the same frames through both; "ratio" is ours / reference.
//
// Sockets sit on every frame's path, so a transfer must not allocate once
// the chain runs: the binary counts every operator new, and a run that
// allocates in its timed loop reports it ("allocs_per_frame") and fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "bench/sockets/allocation_count.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

namespace {

constexpr int64_t kFramesPerRun = 1024;

class CBenchFrame : public virtual CCountedObject {};
using CFrameOpsOfBench = CCountedPtrFrameOps<CBenchFrame>;

class CBenchTag : public CBitstreamTag {};

// An endless source: every frame is the same frame object, handed out as a
// source with frames of its own does, through the frame table's copy; with a
// tag, each frame carries it at its stream position.
class CFrameSource : public CDataPullSocket {
 public:
  explicit CFrameSource(bool tagged)
      : CDataPullSocket(CFrameOpsOfBench::GetTraits()),
        mFrame(CFrameOpsOfBench::GetTraits()),
        mTag(tagged ? new CBenchTag : nullptr) {
    CFrameArray::Allocate(mFrame, CFramePointer(CFrameOpsOfBench::GetTraits(), nullptr), 1, true);
    mFrame.traits.GetOps().SetObject(mFrame, CCountedObjectPtr(new CBenchFrame));
  }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t at = r.position == kSeqPosition ? mCursor : r.position;
    CFramePointer frame = r.frames;
    for (int64_t i = 0; i < r.requested; ++i) frame = frame.Copy(mFrame, 1);
    if (mTag != nullptr) {
      for (int64_t i = 0; i < r.requested; ++i) r.GetSideband().Insert(mTag, at + i);
    }
    mCursor = at + r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  CFrameArray mFrame;  // one frame: the frame object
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

// ---- The reference: the chain written by hand

struct CPlainTagEntry {
  CCountedPtr<CBitstreamTag> tag;
  int64_t position = 0;
};

// A fixed-capacity list of tags (sized before the timed loop).
class CPlainTags {
 public:
  explicit CPlainTags(size_t capacity) { mEntries.resize(capacity); }
  void Add(CBitstreamTag* tag, int64_t position) {
    CPlainTagEntry& entry = mEntries[mCount++];
    entry.tag = tag;
    entry.position = position;
  }
  void Clear() {
    for (size_t i = 0; i < mCount; ++i) mEntries[i].tag.Clear();
    mCount = 0;
  }
  size_t GetCount() const { return mCount; }
  const CPlainTagEntry& operator[](size_t i) const { return mEntries[i]; }

 private:
  std::vector<CPlainTagEntry> mEntries;
  size_t mCount = 0;
};

struct CPlainChunk {
  CBenchFrame** frames;
  int64_t count;
  int64_t position;
  CPlainTags* tags;
};

class CPlainPull {
 public:
  virtual ~CPlainPull() = default;
  virtual int64_t Read(CPlainChunk& chunk) = 0;
};

class CPlainPush {
 public:
  virtual ~CPlainPush() = default;
  virtual int64_t Write(CPlainChunk& chunk) = 0;
};

// Stores a counted reference to a frame into a slot (as the frame table's
// assignment does).
void AssignFrame(CBenchFrame*& slot, CBenchFrame* frame) {
  if (slot == frame) return;
  if (frame != nullptr) static_cast<CCountedObject*>(frame)->AddRef();
  CBenchFrame* old = slot;
  slot = frame;
  if (old != nullptr) static_cast<CCountedObject*>(old)->Release();
}

class CPlainSource : public CPlainPull {
 public:
  explicit CPlainSource(bool tagged)
      : mFrame(new CBenchFrame), mTag(tagged ? new CBenchTag : nullptr) {}
  int64_t Read(CPlainChunk& chunk) override {
    for (int64_t i = 0; i < chunk.count; ++i) AssignFrame(chunk.frames[i], mFrame.Get());
    if (mTag != nullptr) {
      for (int64_t i = 0; i < chunk.count; ++i) chunk.tags->Add(mTag, chunk.position + i);
    }
    return chunk.count;
  }

 private:
  CCountedPtr<CBenchFrame> mFrame;
  CCountedPtr<CBitstreamTag> mTag;
};

class CPlainForwardPull : public CPlainPull {
 public:
  explicit CPlainForwardPull(CPlainPull* target) : mTarget(target) {}
  int64_t Read(CPlainChunk& chunk) override { return mTarget->Read(chunk); }

 private:
  CPlainPull* mTarget;
};

class CPlainForwardPush : public CPlainPush {
 public:
  explicit CPlainForwardPush(CPlainPush* target) : mTarget(target) {}
  int64_t Write(CPlainChunk& chunk) override { return mTarget->Write(chunk); }

 private:
  CPlainPush* mTarget;
};

class CPlainSink : public CPlainPush {
 public:
  explicit CPlainSink(int64_t chunk) : mTags(static_cast<size_t>(chunk)) {}
  int64_t frames = 0;
  int64_t tags = 0;
  int64_t Write(CPlainChunk& chunk) override {
    const int64_t end = chunk.position + chunk.count;
    for (size_t i = 0; i < chunk.tags->GetCount(); ++i) {
      const CPlainTagEntry& entry = (*chunk.tags)[i];
      if (entry.position >= chunk.position && entry.position < end) {
        mTags.Add(entry.tag, entry.position);
      }
    }
    tags += static_cast<int64_t>(mTags.GetCount());
    mTags.Clear();
    frames += chunk.count;
    return chunk.count;
  }

 private:
  CPlainTags mTags;
};

class CPlainPump {
 public:
  CPlainPump(CPlainPull* source, CPlainPush* target, int64_t chunk)
      : mSource(source), mTarget(target), mChunk(chunk), mFrames(chunk, nullptr), mTags(chunk) {}
  ~CPlainPump() {
    for (CBenchFrame*& slot : mFrames) AssignFrame(slot, nullptr);
  }
  int64_t Pump(int64_t count, int64_t position) {
    int64_t total = 0;
    while (total < count) {
      CPlainChunk chunk{mFrames.data(), std::min(mChunk, count - total), position + total, &mTags};
      const int64_t got = mSource->Read(chunk);
      chunk.count = got;
      const int64_t written = mTarget->Write(chunk);
      for (int64_t i = 0; i < written; ++i) AssignFrame(mFrames[i], nullptr);  // clear after write
      mTags.Clear();
      total += written;
      if (written < 1) break;
    }
    return total;
  }

 private:
  CPlainPull* mSource;
  CPlainPush* mTarget;
  int64_t mChunk;
  std::vector<CBenchFrame*> mFrames;
  CPlainTags mTags;
};

// ---- The benchmark

using Clock = std::chrono::steady_clock;

void BM_SocketChain(benchmark::State& state) {
  const bool tagged = state.range(0) != 0;
  const int64_t chunk = state.range(1);
  CCountedPtr<CFrameSource> source(new CFrameSource(tagged));
  CCountedPtr<CFrameSink> sink(new CFrameSink);
  CDataPullSocketPtr pull(new CDataForwardPullSocket(source));
  CDataPushSocketPtr push(new CDataForwardPushSocket(sink));
  CDataPumpSocketPtr pump(new CDataPumpSocket(pull, push, chunk, nullptr, true, "bench"));

  CPlainSource plainSource(tagged);
  CPlainSink plainSink(chunk);
  CPlainForwardPull plainPull(&plainSource);
  CPlainForwardPush plainPush(&plainSink);
  CPlainPump plainPump(&plainPull, &plainPush, chunk);

  // Source and target positions are given, so the tags keep their frames.
  int64_t position = 0;
  auto run = [&] {
    CDataSocketRequest r(CFramePointer(), kFramesPerRun, position, nullptr,
                         CSocketDeadline::Forever(), nullptr, CDataSocketRequest::kRaiseUsual);
    const int64_t moved = pump->Pump(r, position);
    position += moved;
    return moved;
  };
  int64_t plainPosition = 0;
  auto runPlain = [&] {
    const int64_t moved = plainPump.Pump(kFramesPerRun, plainPosition);
    plainPosition += moved;
    return moved;
  };
  run();  // the pump's buffer and the sideband item cache are made here
  runPlain();

  const int64_t before = BenchAllocationCount();
  int64_t frames = 0;
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frames += run();
    const auto t1 = Clock::now();
    runPlain();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    plain += t2 - t1;
  }
  const int64_t allocations = BenchAllocationCount() - before;

  state.SetItemsProcessed(frames);
  state.counters["ratio"] =
      plain.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(plain.count()) : 0.0;
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(frames) / std::chrono::duration<double>(ours).count());
  state.counters["allocs_per_frame"] =
      frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
  if (sink->frames != frames + kFramesPerRun || (tagged && sink->tags != sink->frames) ||
      plainSink.frames != sink->frames || plainSink.tags != sink->tags) {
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
