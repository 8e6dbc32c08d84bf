// Sound cut into counted buffers the way the service cuts it: 16-bit stereo
// at 48 kHz with a tag every 160 frames, each buffer let go of by its reader
// before the next is made. The pull case is the playbacks' tag bufferizer
// (read in chunks of 160 frames, cut at every tag); the push case is the
// mixer's output bufferizer (one buffer per write of 160 frames).
//
// "kept": the bufferizers as they run, handing a buffer out again once its
// reader has let go of it; "made": the same bufferizers making a new buffer
// for every chunk, the anchor. Frames cut per second are the items counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sockets/sound_bufferizers.h"
#include "media/bitstream_tag_pts.h"

namespace {

const CSoundTraits kCutTraits(2, 2, 48000);
constexpr int64_t kCutFrames = 160;
constexpr int64_t kCutChunks = 3000;  // ten seconds

// kCutChunks x kCutFrames frames of a ramp with a tag at every kCutFrames'th frame.
// The tags are made once: a live stream's tags arrive made.
class CTaggedRamp : public CSoundPullSocket {
 public:
  CTaggedRamp() : CSoundPullSocket(kCutTraits) {
    for (int64_t c = 0; c < kCutChunks; ++c) {
      mTags.emplace_back(new CBitstreamTagPTS(c * kCutFrames, 0, 0, -1, -1, 1000, nullptr));
    }
  }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t total = kCutChunks * kCutFrames;
    const int64_t at = r.position < 0 ? mCursor : r.position;
    const int64_t n = std::max<int64_t>(0, std::min(r.requested, total - at));
    auto* out = reinterpret_cast<int16_t*>(r.frames.data);
    for (int64_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>((2 * at + i) * 37);
    for (int64_t f = (at + kCutFrames - 1) / kCutFrames * kCutFrames; f < at + n; f += kCutFrames) {
      r.GetSideband().Insert(mTags[static_cast<size_t>(f / kCutFrames)], f);
    }
    mCursor = at + n;
    return r.Complete(n < r.requested ? kSocketEndOfStream : kResultSuccess, n);
  }
  int64_t DoGetLength() override { return kCutChunks * kCutFrames; }

 private:
  std::vector<CCountedPtr<CBitstreamTag>> mTags;
  int64_t mCursor = 0;
};

// The anchor of the pull case: a new buffer for every chunk.
class CMakingTagBufferizer : public CSoundTagBufferizerPullSocket {
 public:
  using CSoundTagBufferizerPullSocket::CSoundTagBufferizerPullSocket;

 protected:
  UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count, const CFramePointer& descriptor,
                       const CSidebandList& sideband) override {
    CSoundBufferPtr made;
    const UlqResult code =
        CSoundBuffer::Create(made, kCutTraits, count, descriptor, CDataBuffer::kGrowable, &sideband);
    if (code == kResultSuccess) buffer = made.Get();
    return code;
  }
};

void BM_SoundTagBufferizerPull(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const CCountedPtr<CTaggedRamp> source(new CTaggedRamp);
    CDataPullSocketPtr cut;
    if (kept) {
      cut = new CSoundTagBufferizerPullSocket(source, nullptr, kCutFrames, 0, false);
    } else {
      cut = new CMakingTagBufferizer(source, nullptr, kCutFrames, 0, false);
    }
    state.ResumeTiming();
    for (;;) {
      CSoundBufferPtr buffer;
      CDataSocketRequest r(ViewOfPointer(buffer, CSoundBuffer::GetDataTraits()), 1, kSeqPosition, nullptr,
                           CSocketDeadline::Forever(), nullptr, 0);
      if (cut->Read(r) != 1 || buffer == nullptr) break;
      frames += buffer->GetDataLength();
      benchmark::DoNotOptimize(buffer->GetData().data);
    }
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SoundTagBufferizerPull)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Takes each buffer and lets go of it, as a consumer that has played it.
class CDroppingSink : public CDataPushSocket {
 public:
  CDroppingSink() : CDataPushSocket(CSoundBuffer::GetDataTraits()) {}
  int64_t frames = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    auto* const* slots = reinterpret_cast<CSoundBuffer* const*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      if (slots[i] != nullptr) frames += slots[i]->GetDataLength();
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// The anchor of the push case: a new buffer for every write.
class CMakingPushBufferizer : public CSoundBufferizerPushSocket {
 public:
  using CSoundBufferizerPushSocket::CSoundBufferizerPushSocket;

 protected:
  int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request) override {
    CSoundBufferPtr made;
    const UlqResult code = CSoundBuffer::Create(made, kCutTraits, request.requested, request.frames,
                                                CDataBuffer::kGrowable, &request.GetSideband());
    buffer = made.Get();
    return request.Complete(code, code == kResultSuccess ? request.requested : 0);
  }
};

void BM_SoundBufferizerPush(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  std::vector<int16_t> samples(static_cast<size_t>(2 * kCutFrames));
  const CCountedPtr<CBitstreamTag> tag(new CBitstreamTagPTS(0, 0, 0, -1, -1, 1000, nullptr));
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const CCountedPtr<CDroppingSink> sink(new CDroppingSink);
    CSoundPushSocketPtr cut;
    if (kept) {
      cut = new CSoundBufferizerPushSocket(kCutTraits, sink, kSeqPosition, false);
    } else {
      cut = new CMakingPushBufferizer(kCutTraits, sink, kSeqPosition, false);
    }
    state.ResumeTiming();
    for (int64_t c = 0; c < kCutChunks; ++c) {
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((c * 2 * kCutFrames + i) * 37);
      CSidebandList tags;
      tags.Insert(tag, 0);
      CDataSocketRequest w(CFramePointer(SoundDataTraits(kCutTraits), reinterpret_cast<uint8_t*>(samples.data())),
                           kCutFrames, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
      if (cut->Write(w) != kCutFrames) {
        state.SkipWithError("short write");
        return;
      }
    }
    frames += sink->frames;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SoundBufferizerPush)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
