// The decoder as the service runs it, at a phone's pace: the decoder socket
// (32-worker limit, so one worker per processor the process may use, and the
// parse and reconstruction tasks of threading mode 5) takes one access unit
// at a time with the end-of-picture marker behind it, as a phone sends them;
// the next unit comes after the picture is out and the pace's interval has
// passed, so the workers go idle between pictures as they do in the service.
// The stream is the end-to-end benchmark's clip (testsrc2 30 fps, libx264
// High without B pictures), 150 pictures, 720p and 1080p; the sink asks for
// the decoder's own format, so every picture is also copied on the fly into
// a frame of its own, as in the service.
//
//   BM_PacedServiceDecode/height:<720, 1080>/interval_ms:<ms>
//
// Interval 0 writes each unit as soon as the picture before is out: the
// same path without the idle time between pictures, which costs the
// decoder its caches (and the idle processor its wake-up) every picture.
//
//   BM_PacedDecodeWorkers/height:<720, 1080>/workers:<2, 3>
//
// The same at 10 ms with the worker count held below the service's (one per
// processor the process may use; the task limit stays the service's): what
// spreading a picture's work over more workers, and so over more processors'
// caches, costs. Compare with the first rows on the same processors.
//
//   BM_PacedSplitInlineDecode/height:<720, 1080>/interval_ms:<10, 0>
//
// One worker forced into the two-pass mode run inline (parse, then the
// reconstruction and loop filter of the picture, all on the one thread):
// the two-pass work without a second core. Against the service's rows on
// two or four processors, what running the same passes on several cores
// (lines crossing between them, tasks set up and resumed) costs.
//
// That cost is not work: callgrind counts the four workers' pictures within
// 0.5 % of the inline pass's instructions, and four workers (the worker
// count set as BM_PacedDecodeWorkers sets it) held to one processor with
// taskset cost what the inline pass costs, while two processors already
// show most of the gap. It is the reconstruction and the loop filter, on a
// core other than the parse's (and each continuation of the
// reconstruction on yet another worker), that run slower: about a third,
// against a few percent for the parse, in cpu-clock samples of the same
// symbols.
//
// Counters: "decoder_cpu_ms_per_frame" (the process's CPU time while the
// stream is written, without the writing thread's own), libavcodec's one
// thread on the same stream ("libavcodec_cpu_ms_per_frame", its decode
// alone, flat out), "ratio" = ours / libavcodec's, libavcodec's one thread
// handed the same access units at the same pace and interval
// ("libavcodec_paced_cpu_ms_per_frame": it pays the same return to cold
// caches after each idle gap), "paced_ratio" = ours / that, the median and
// 95th percentile
// of a picture's time from its write to its frame ("latency_p50_ms",
// "latency_p95_ms"), and the decoder's worker count ("workers").
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/h264/decoder_bench_streams.h"
#include "frames/frame_library_statics.h"
#include "frames/testing/memory_hub.h"
#include "h264/processor/processor.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/testing/access_units.h"

namespace {

constexpr int32_t kPacedFrames = 150;

int64_t CpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

const std::vector<uint8_t>& PacedStream(int32_t height) {
  static const std::vector<uint8_t> streams[2] = {
      [] {
        CX264StreamFolder folder;
        const std::string file = folder.Make("paced_720p", "bframes=0", "1280x720", kPacedFrames, "",
                                             "-profile:v high");
        return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
      }(),
      [] {
        CX264StreamFolder folder;
        const std::string file = folder.Make("paced_1080p", "bframes=0", "1920x1080", kPacedFrames, "",
                                             "-profile:v high");
        return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
      }()};
  return streams[height == 1080 ? 1 : 0];
}

// Counts the frames written and wakes the writer; it asks, at any size, for
// the memory format the decoder offers, as the service's pipeline does.
class CCountingSink : public CVideoPushSocket {
 public:
  CCountingSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* asked) override {
    if (asked == nullptr || !asked->mSpec.HasTraits()) return CAbstractFrameConversionDest();
    CImageTraits traits = asked->mSpec.GetTraits();
    std::fill(std::begin(traits.mPlaneAllocWidth), std::end(traits.mPlaneAllocWidth), 0);
    std::fill(std::begin(traits.mPlaneAllocHeight), std::end(traits.mPlaneAllocHeight), 0);
    return CAbstractFrameConversionDest(kOpKindAssignOrConstruct, memory_hub_test::MemorySpec(traits));
  }

  // Waits until count frames have come (false after 10 s without).
  bool WaitFor(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frames >= count; });
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      frames += r.requested;
    }
    arrived.notify_all();
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  int64_t frames = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

#if TARNIX_BENCH_HAVE_LIBAVCODEC
// libavcodec on one thread, handed the access units one at a time as ours
// is, each after the picture before came out and interval passed; its CPU
// time a picture after the first warmUp.
double PacedLibavcodecCpuMs(const std::vector<std::vector<uint8_t>>& units, std::chrono::milliseconds interval,
                            int32_t warmUp) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = 1;
  int32_t frames = 0;
  int64_t from = 0;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    // Padded before the clock starts: our side's copy of a unit is the
    // writing thread's, which its figure leaves out.
    std::vector<std::vector<uint8_t>> padded;
    for (const std::vector<uint8_t>& unit : units) {
      padded.push_back(unit);
      padded.back().resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    auto next = std::chrono::steady_clock::now();
    for (size_t k = 0; k < units.size(); ++k) {
      if (k == size_t(warmUp)) from = CpuNs(CLOCK_THREAD_CPUTIME_ID);
      std::this_thread::sleep_until(next);
      next = std::chrono::steady_clock::now() + interval;
      packet->data = padded[k].data();
      packet->size = int(units[k].size());
      if (avcodec_send_packet(context, packet) != 0) break;
      while (avcodec_receive_frame(context, frame) == 0) {
        if (k >= size_t(warmUp)) ++frames;
      }
    }
  }
  const int64_t cpu = CpuNs(CLOCK_THREAD_CPUTIME_ID) - from;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return frames > 0 ? double(cpu) / double(frames) * 1e-6 : 0.0;
}
#endif

// workers: 0 for the service's count. splitInline: the one worker runs the
// two passes inline (workers must be 1).
void PacedDecode(benchmark::State& state, int32_t height, std::chrono::milliseconds interval, int32_t workers,
                 bool splitInline = false) {
  const std::vector<uint8_t>& stream = PacedStream(height);
  const std::vector<std::vector<uint8_t>> bareUnits = AccessUnitBytes(stream);
  if (stream.empty() || bareUnits.size() != size_t(kPacedFrames)) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  InitFrameLibraryStatics();
  const std::vector<uint8_t> marker = PictureEndMarker();
  std::vector<std::vector<uint8_t>> pieces = bareUnits;
  for (std::vector<uint8_t>& piece : pieces) piece.insert(piece.end(), marker.begin(), marker.end());
  // The first pictures (the decoder's start, its first allocations) are
  // not measured.
  constexpr int32_t kWarmUp = 10;
  double oursNs = 0;
  int64_t frames = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    memory_hub_test::CMemoryHub hub;
    CCountedPtr<CCountingSink> sink(new CCountingSink());
    H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
        hub.hub, CVideoPushSocketPtr(sink.Get()), CCancelableOperationAgentPtr(new CCancelableOperationAgent()),
        kHardwareDecodingNone, nullptr, false, "ZP H.264 Processor", "ZP H.264 Worker", true, true,
        CHardwareDecodingDisablingAgentPtr(), kSeqPosition, CAbstractFrameDevicePtr()));
    auto* processor = dynamic_cast<H2Processor*>(socket->GetDecoder().Get());
    if (processor == nullptr) {
      state.SkipWithError("the socket has no H.264 processor");
      return;
    }
    processor->SetNudgeOnMarker(true);
    if (workers > 0 && processor->SetMaxThreads(workers, CTaskSpec(false, umSoftUnblock)) != 0) {
      state.SkipWithError("the worker count could not be set");
      return;
    }
    if (splitInline) processor->SetThreadModeSetting(kD2ThreadSplitInline);
    state.counters["workers"] = processor->GetWorkerCount();
    int64_t cpuFrom = 0, ownFrom = 0;
    auto next = std::chrono::steady_clock::now();
    bool ok = true;
    for (int32_t k = 0; k < kPacedFrames && ok; ++k) {
      if (k == kWarmUp) {
        cpuFrom = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        ownFrom = CpuNs(CLOCK_THREAD_CPUTIME_ID);
      }
      std::this_thread::sleep_until(next);
      next = std::chrono::steady_clock::now() + interval;
      const auto written = std::chrono::steady_clock::now();
      std::vector<uint8_t>& piece = pieces[size_t(k)];
      CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), piece.data()), int64_t(piece.size()),
                                 kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
      ok = socket->Write(request) == int64_t(piece.size()) && sink->WaitFor(k + 1);
      if (k >= kWarmUp) {
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written)
                                .count());
      }
    }
    const int64_t cpu =
        (CpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuFrom) - (CpuNs(CLOCK_THREAD_CPUTIME_ID) - ownFrom);
    // A forced mode that the processor did not take would time the
    // single pass under this row's name.
    const bool modeTaken = !splitInline || processor->GetSliceMode() == kD2ThreadSplitInline;
    socket->Flush(true);
    socket.Clear();
    if (!modeTaken) {
      state.SkipWithError("the processor did not run the two passes inline");
      return;
    }
    if (!ok) {
      state.SkipWithError("a picture did not come out");
      return;
    }
    oursNs += double(cpu);
    frames += kPacedFrames - kWarmUp;
  }
  const double ours = oursNs / double(frames) * 1e-6;
  state.counters["decoder_cpu_ms_per_frame"] = ours;
  state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
  state.counters["latency_p95_ms"] = Percentile(latencies, 0.95);
#if TARNIX_BENCH_HAVE_LIBAVCODEC
  const int64_t from = CpuNs(CLOCK_THREAD_CPUTIME_ID);
  const int32_t decoded = DecodeWithLibavcodec(stream, 1);
  const double theirs = double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - from) / double(std::max(decoded, 1)) * 1e-6;
  state.counters["libavcodec_cpu_ms_per_frame"] = theirs;
  if (theirs > 0) state.counters["ratio"] = ours / theirs;
  const double theirsPaced = PacedLibavcodecCpuMs(bareUnits, interval, kWarmUp);
  state.counters["libavcodec_paced_cpu_ms_per_frame"] = theirsPaced;
  if (theirsPaced > 0) state.counters["paced_ratio"] = ours / theirsPaced;
#endif
}

void BM_PacedServiceDecode(benchmark::State& state) {
  PacedDecode(state, int32_t(state.range(0)), std::chrono::milliseconds(state.range(1)), 0);
}

void BM_PacedDecodeWorkers(benchmark::State& state) {
  PacedDecode(state, int32_t(state.range(0)), std::chrono::milliseconds(10), int32_t(state.range(1)));
}

void BM_PacedSplitInlineDecode(benchmark::State& state) {
  PacedDecode(state, int32_t(state.range(0)), std::chrono::milliseconds(state.range(1)), 1, true);
}

BENCHMARK(BM_PacedServiceDecode)
    ->ArgNames({"height", "interval_ms"})
    ->Args({720, 10})
    ->Args({1080, 10})
    ->Args({720, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PacedSplitInlineDecode)
    ->ArgNames({"height", "interval_ms"})
    ->ArgsProduct({{720, 1080}, {10, 0}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PacedDecodeWorkers)
    ->ArgNames({"height", "workers"})
    ->ArgsProduct({{720, 1080}, {2, 3}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
