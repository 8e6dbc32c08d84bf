// One video frame's road through the service, from the socket to the
// virtual camera, on a real connection over loopback.
//
// The phones are the peer library of the end-to-end runs in child processes
// (so this process's CPU time is the service's alone), each streaming in
// real time an H.264 clip made at start with ffmpeg (testsrc2 30 fps,
// libx264 High, no B-frames, 10 s), one phone per picture size and per
// marker setting: with the end-of-picture marker a phone sends after every
// access unit, or without it. The receiving side is set up as the program
// sets it up: the streaming client with the product's sample sink over the
// fake camera driver (the camera object, the connection manager and an
// engine stand-in that asks for the clip's size), the phone added as a
// direct service at 127.0.0.1.
//
//   BM_FrameRoad/format:<0 BGRA, 1 NV12, 2 YUY2>/height:<720, 1080>/marker:<1 sent, 0 left out>
//
// Per committed frame the sink reads the tag's event times and adds its own
// two: the hand-off (the forwarder calls the sink, after its wait) and the
// commit into the fake driver. The forwarder's own events (queued,
// delivered, accepted) reach only the governor's disposition statistics,
// never the tag. Three more points come from the latency probe
// (media/latency_probe.h): the regulator's input, and the decoder's start
// and end of the picture. Stages (counters "<stage>_p50_ms" and
// "<stage>_p95_ms"):
//   deencap     Deserialized -> Deencapsulated, made of
//     consumer    Deserialized -> regulator's input (the consumer's pipe and
//                 its pump's wake)
//     regulator   regulator's input -> Deencapsulated (held while the live
//                 playback's queue is full)
//   decode      Deencapsulated -> DecodingComplete, made of
//     ring        Deencapsulated -> the picture made from its first slice
//                 (the decoder socket, the decoder's input ring, the cutting
//                 of the units before the slice)
//     decoding    picture made -> picture ended (its slices; ended by the
//                 marker, else by the next picture's first slice once that
//                 is cut)
//     completion  picture ended -> DecodingComplete (the slices' last tasks
//                 and the frame store's output)
//   convert     DecodingComplete -> ConversionComplete
//   emit        ConversionComplete -> Emitted
//   held        Emitted -> LiveReturned (released by the live playback)
//   wait        LiveReturned -> hand-off (the forwarder sleeps until the
//               frame's delivery time)
//   sink        hand-off -> committed
//   late        hand-off - the delivery time the forwarder was given
//   work        Deserialized -> Emitted plus sink: the processing, without
//               the intended wait
//   total       Deserialized -> committed
// held and wait are where the governor's intended delay is spent; its
// presentation delay, sampled while the phone streams, is reported apart
// ("governor_delay_ms"). Fill-ins (pictures the live playback repeats with a
// moved copy of an earlier tag) are counted ("fill_ins"), not measured.
// Event times are in the endpoint's time base, which the clock sync may
// move by a few ms between two events of a frame.
//
// The connection's start: "catch_ups" and "pauses" count the segments of the
// governor's timeline played at twice the rate and held (each logged line
// of the timeline counted once), "skipped_pictures" the pictures the
// catch-ups skip, "missing_pictures" the clip's pictures that never reached
// the camera (the last few, still held when the phone leaves, among them).
//
// CPU: the process's CPU time from the first commit until the phone leaves,
// divided by the frames committed ("service_cpu_ms_per_frame"), against
// libavcodec's H.264 decoder on one thread plus libswscale converting to the
// camera's format, on the same clip ("ffmpeg_cpu_ms_per_frame");
// "cpu_ratio" = ours / ffmpeg. The same with each packet handed over at the
// clip's pace, as ours gets its pictures ("ffmpeg_paced_cpu_ms_per_frame",
// "cpu_ratio_paced"): a processor that idles between pictures comes back
// to cold caches, and the paced figure charges that to both. Ours includes everything the service does
// meanwhile (network, audio, live playback, fill-ins). The same span is
// split by the threads' names into the decoder's workers and its processor
// thread, the sink's thread ("Video": conversion and commit), the video
// consumer, the video live playback, the sound's consumer, live playback,
// pump and sink, the connection's thread (network and de-encapsulation) and
// the rest, each per frame ("cpu_<group>_ms_per_frame").
//
// TARNIX_E2E_BENCH_LOG=FILE keeps the service's log of each run;
// TARNIX_E2E_BENCH_FRAMES=1 prints each commit's times.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_device_client.h"
#include "app/camera_object.h"
#include "app/connection_manager.h"
#include "app/module_init.h"
#include "app/tarn_callbacks.h"
#include "app/tarn_client.h"
#include "app/testing/camera_fixtures.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "frames/abstract_hub.h"
#include "media/bitstream_tag_pts.h"
#include "media/frame_tag.h"
#include "media/latency_probe.h"
#include "media/testing/picture_traits.h"
#include "streaming/client/channel_client.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/discovery/service_record.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/messages/stream_tag.h"
#include "tests/peer/phone_peer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

extern char** environ;

namespace e2e_bench {

namespace fs = std::filesystem;

constexpr int32_t kRoadSeconds = 10;
constexpr int32_t kRoadRate = 30;
// The clip's pictures, all of which the phone sends once.
constexpr int64_t kRoadPictures = int64_t{kRoadSeconds} * kRoadRate;
constexpr const char* kRoadKey = "bench-k3y1";
constexpr auto kRoadDeadline = std::chrono::seconds(90);

// ---- Child programs

// Runs argv to its end; true when it exited 0.
bool RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Drops every line (the phone's own log is not measured).
class CRoadQuietLogger : public CRelayLogger {
 public:
  int32_t Log(const char*, LogLevel, const char*, int32_t length) override { return length; }
};

// The phone: the peer library in a child process of its own (forked before
// the service starts any thread), so this process's CPU time is the
// service's alone. It serves one PC after the other, the clip once each,
// until the process ends.
[[noreturn]] void RunRoadPhone(const std::string& clip, int32_t width, int32_t height, bool markers, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  InitializeModules();
  CPhonePeerOptions options;
  options.port = 0;
  options.loopbackOnly = true;
  options.h264Path = clip;
  options.key = kRoadKey;
  options.width = width;
  options.height = height;
  options.pictureEndMarkers = markers;
  CPhonePeer peer(options, CRelayLoggerPtr(new CRoadQuietLogger));
  if (peer.Start() != 0) _exit(1);
  dprintf(out, "port %u\n", unsigned(peer.GetPort()));
  close(out);
  for (;;) pause();
}

class CRoadPhone {
 public:
  CRoadPhone(const std::string& clip, int32_t width, int32_t height, bool markers) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::fflush(nullptr);
    mPid = fork();
    if (mPid == 0) {
      close(fds[0]);
      RunRoadPhone(clip, width, height, markers, fds[1]);
    }
    close(fds[1]);
    if (mPid < 0) {
      mPid = 0;
      close(fds[0]);
      return;
    }
    if (std::FILE* in = fdopen(fds[0], "r")) {
      char line[64];
      unsigned port = 0;
      if (std::fgets(line, sizeof(line), in) != nullptr && std::sscanf(line, "port %u", &port) == 1)
        mPort = uint16_t(port);
      std::fclose(in);
    } else {
      close(fds[0]);
    }
  }
  ~CRoadPhone() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      int status = 0;
      waitpid(mPid, &status, 0);
    }
  }
  uint16_t Port() const { return mPort; }

 private:
  pid_t mPid = 0;
  uint16_t mPort = 0;
};

// A clip, made once per process in a temporary folder.
struct CRoadClip {
  fs::path folder;
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  bool ok = false;
  CRoadClip(int32_t clipWidth, int32_t clipHeight) : width(clipWidth), height(clipHeight) {
    std::string pattern = (fs::temp_directory_path() / "tarnix_e2e_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    path = (folder / "clip.264").string();
    const std::string source = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                               ":rate=" + std::to_string(kRoadRate) + ":duration=" + std::to_string(kRoadSeconds);
    ok = RunProgram({"ffmpeg",  "-nostdin",   "-v",   "error", "-y", "-f",       "lavfi",   "-i", source, "-c:v",
                     "libx264", "-profile:v", "high", "-bf",   "0",  "-pix_fmt", "yuv420p", "-f", "h264", path});
  }
  ~CRoadClip() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

// The clips (720p, 1080p) and a phone for each clip with and without the
// markers, all made on first use, before any thread of the service starts
// (the phones are forked).
struct CRoadPhones {
  CRoadClip clips[2] = {CRoadClip(1280, 720), CRoadClip(1920, 1080)};
  std::unique_ptr<CRoadPhone> phones[2][2];  // [clip][markers]
  CRoadPhones() {
    for (int32_t c = 0; c < 2; ++c) {
      if (!clips[c].ok) continue;
      for (int32_t m = 0; m < 2; ++m)
        phones[c][m] = std::make_unique<CRoadPhone>(clips[c].path, clips[c].width, clips[c].height, m != 0);
    }
  }
};

CRoadPhones& RoadPhones() {
  static CRoadPhones phones;
  return phones;
}

// ---- The latency probe's points, by the picture's PTS

constexpr int32_t kProbePoints = 3;

std::mutex gProbeLock;
std::map<int64_t, std::array<int64_t, kProbePoints>> gProbeTimes;

// The PTS of the phone's tag of a sample: the tag itself, the tag a stream
// tag wraps, or the tag a frame tag was made from.
int64_t PhonePTS(const CBitstreamTag* tag) {
  if (const auto* wrapper = dynamic_cast<const ZPTag*>(tag)) tag = wrapper->GetOrigTag().Get();
  if (const auto* frameTag = dynamic_cast<const CFrameTag*>(tag)) tag = frameTag->GetSourceTag();
  const auto* pts = dynamic_cast<const CBitstreamTagPTS*>(tag);
  return pts != nullptr ? pts->GetPTS() : -1;
}

void RecordProbe(CLatencyProbePoint point, const CBitstreamTag* tag, int64_t now) {
  const int32_t index = int32_t(point);
  if (index < 0 || index >= kProbePoints) return;
  const int64_t pts = PhonePTS(tag);
  if (pts < 0) return;
  std::lock_guard<std::mutex> hold(gProbeLock);
  auto& times = gProbeTimes[pts];
  // The first report counts (a picture is ended once; a sample may be
  // written in several pieces).
  if (times[size_t(index)] == 0) times[size_t(index)] = now;
}

std::array<int64_t, kProbePoints> ProbeTimes(int64_t pts) {
  std::lock_guard<std::mutex> hold(gProbeLock);
  const auto found = gProbeTimes.find(pts);
  return found != gProbeTimes.end() ? found->second : std::array<int64_t, kProbePoints>{};
}

// ---- The service side

// One committed frame's times, program clock ns (0: not recorded).
struct CRoadFrame {
  int64_t deserialized = 0, deencapsulated = 0, decoded = 0, converted = 0, emitted = 0, released = 0;
  int64_t when = 0, forwarded = 0, committed = 0;
  int64_t pts = -1;
  int64_t regulated = 0, started = 0, ended = 0;  // the probe's points
  bool synthesized = false;  // a fill-in: a copy of an earlier picture's tag moved to a new time
};

int64_t EventNs(const CTSPlayerComputedPTS* tag, CBitstreamTagEvent event) {
  if (tag == nullptr || tag->GetTimeBase() == nullptr) return 0;
  const double units = tag->GetTracker().GetEventTime(event);
  if (!(units > 0.0)) return 0;
  return tag->GetTimeBase()->GetTimeBase().UnitsToTicks(CTimeValue(units));
}

// The event's time on the frame's tag, else on the tag it was made from.
int64_t RoadEventNs(const CBitstreamTag* tag, CBitstreamTagEvent event) {
  const auto* computed = dynamic_cast<const CTSPlayerComputedPTS*>(tag);
  int64_t ns = EventNs(computed, event);
  if (ns == 0) {
    if (const auto* frameTag = dynamic_cast<const CFrameTag*>(tag)) {
      ns = EventNs(dynamic_cast<const CTSPlayerComputedPTS*>(frameTag->GetSourceTag()), event);
    }
  }
  return ns;
}

// The product's sink with two stamps added: the forwarder's hand-off and the
// commit into the driver. Nothing else changes.
class CRoadCallbacks : public ZPTarnCallbacks {
 public:
  using ZPTarnCallbacks::ZPTarnCallbacks;

  bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override {
    const int64_t entered = UTimeBase::Now();
    mCommitted.store(0);
    const bool result = ZPTarnCallbacks::ForwardVideoSample(frame, when, timestamp, duration, offset, tag);
    const int64_t committed = mCommitted.load();
    if (committed != 0) ++sinkCommits;
    const auto* computed = dynamic_cast<const CTSPlayerComputedPTS*>(tag.Get());
    const bool synthesized = computed != nullptr && computed->IsSynthesized();
    if (committed != 0 && !synthesized) {
      std::lock_guard<std::mutex> hold(mFramesLock);
      mCommittedPictures.insert(PhonePTS(tag.Get()));
    }
    if (committed != 0 && recording.load()) {
      CRoadFrame f;
      f.deserialized = RoadEventNs(tag.Get(), kTagEventDeserialized);
      f.deencapsulated = RoadEventNs(tag.Get(), kTagEventDeencapsulated);
      f.decoded = RoadEventNs(tag.Get(), kTagEventDecodingComplete);
      f.converted = RoadEventNs(tag.Get(), kTagEventConversionComplete);
      f.emitted = RoadEventNs(tag.Get(), kTagEventEmitted);
      f.released = RoadEventNs(tag.Get(), kTagEventLiveReturned);
      f.synthesized = synthesized;
      f.pts = PhonePTS(tag.Get());
      const std::array<int64_t, kProbePoints> probed = ProbeTimes(f.pts);
      f.regulated = probed[size_t(CLatencyProbePoint::kRegulatorEntered)];
      f.started = probed[size_t(CLatencyProbePoint::kPictureStarted)];
      f.ended = probed[size_t(CLatencyProbePoint::kPictureEnded)];
      f.when = when != nullptr ? *when : 0;
      f.forwarded = entered;
      f.committed = committed;
      std::lock_guard<std::mutex> hold(mFramesLock);
      mFrames.push_back(f);
    }
    return result;
  }

  std::vector<CRoadFrame> Frames() {
    std::lock_guard<std::mutex> hold(mFramesLock);
    return mFrames;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> hold(mFramesLock);
    return mFrames.size();
  }
  // The phone's pictures that reached the driver, over the whole connection.
  int64_t CommittedPictures() {
    std::lock_guard<std::mutex> hold(mFramesLock);
    return int64_t(mCommittedPictures.size());
  }
  std::atomic<bool> recording{false};
  std::atomic<int64_t> sinkCommits{0};  // the phone's pictures (the camera object's idle frames are not)

 protected:
  ~CRoadCallbacks() override = default;
  void CommitDriverBuffer(CameraDeviceClient* client, uint8_t* buffer, uint32_t size) override {
    ZPTarnCallbacks::CommitDriverBuffer(client, buffer, size);
    mCommitted.store(UTimeBase::Now());
  }

 private:
  std::atomic<int64_t> mCommitted{0};
  std::mutex mFramesLock;
  std::vector<CRoadFrame> mFrames;
  std::set<int64_t> mCommittedPictures;
};

// The engine's part: asks for the full picture once a phone completes.
class CRoadEngine : public ConnectionManagerObserver, public ZPTarnVideoTracker {
 public:
  void ConnectionEstablished(int32_t, int32_t, const VideoFormat*, uint32_t) override {
    if (callbacks != nullptr)
      callbacks->StartStreaming(VideoFormat{uint32_t(width), uint32_t(height), uint32_t(kRoadRate), 1}, true);
  }
  void ConnectionNotice() override {}
  void ConnectionDisconnected() override {}
  void VideoResolutionChanged(uint32_t, uint32_t) override {}
  ZPTarnCallbacks* callbacks = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

int64_t ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// ---- The service's CPU time by thread

// Each thread's time on a processor (ns, from the scheduler's accounting)
// by thread id, with its name.
struct CThreadCpu {
  std::string name;
  int64_t ns = 0;
};

// The first line of a small file, without its line end ("" when unreadable).
std::string ReadLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char text[128];
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  std::string line(text, size_t(n > 0 ? n : 0));
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return line;
}

std::map<int64_t, CThreadCpu> ThreadCpuTimes() {
  std::map<int64_t, CThreadCpu> threads;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task", error)) {
    const std::string id = entry.path().filename().string();
    char* end = nullptr;
    const long long tid = std::strtoll(id.c_str(), &end, 10);
    if (end == id.c_str() || *end != '\0') continue;
    const std::string folder = "/proc/self/task/" + id;
    const std::string times = ReadLine(folder + "/schedstat");
    if (times.empty()) continue;
    threads[tid] = CThreadCpu{ReadLine(folder + "/comm"), std::strtoll(times.c_str(), nullptr, 10)};
  }
  return threads;
}

// The service's threads by their part of the work; the first pattern that
// a thread's name begins with names its group.
constexpr std::pair<const char*, const char*> kCpuGroups[] = {
    {"ZP H.264 Worker", "decoder_workers"}, {"ZP H.264 Proces", "decoder_processor"},
    {"Video", "video_sink"},                {"ZPVideoConsumer", "video_consumer"},
    {"ZPLiveVideoPlay", "video_live"},      {"ZPLiveAudioPlay", "audio_live"},
    {"ZP Audio Pump", "audio_pump"},        {"ZPAudioConsumer", "audio_consumer"},
    {"Audio", "audio_sink"},                {"ZPOutgoingConne", "network"},
};
constexpr const char* kOtherGroup = "other";

// Per group, the CPU time the threads spent between the two readings (a
// thread started meanwhile counts from 0; one that ended is not there and
// its time is left to "unattributed").
std::map<std::string, int64_t> CpuByGroup(const std::map<int64_t, CThreadCpu>& before,
                                          const std::map<int64_t, CThreadCpu>& after) {
  std::map<std::string, int64_t> groups;
  for (const auto& [tid, thread] : after) {
    const auto was = before.find(tid);
    const int64_t spent = thread.ns - (was != before.end() && was->second.name == thread.name ? was->second.ns : 0);
    if (spent <= 0) continue;
    const char* group = kOtherGroup;
    for (const auto& [prefix, name] : kCpuGroups) {
      if (thread.name.rfind(prefix, 0) == 0) {
        group = name;
        break;
      }
    }
    groups[group] += spent;
  }
  return groups;
}

// ---- The reference: libavcodec on one thread, libswscale to the format

// CPU ns per frame and the frames decoded; 0 frames on failure.
// interval: the time from one packet's handing over to the next's, 0 for
// flat out.
std::pair<double, int64_t> FfmpegDecodeConvert(const std::string& path, int32_t cameraFormat, int32_t width,
                                               int32_t height, std::chrono::microseconds interval) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {0.0, 0};
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  int64_t frames = 0;
  int64_t cpu = 0;
  if (parser != nullptr && context != nullptr && packet != nullptr && picture != nullptr) {
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) == 0) {
      const AVPixelFormat target = cameraFormat == kCameraNV12   ? AV_PIX_FMT_NV12
                                   : cameraFormat == kCameraYUY2 ? AV_PIX_FMT_YUYV422
                                                                 : AV_PIX_FMT_BGRA;
      SwsContext* scaler = nullptr;
      uint8_t* outPlanes[4] = {};
      int outPitches[4] = {};
      av_image_alloc(outPlanes, outPitches, width, height, target, 32);
      // Parsing the byte stream into packets is not the decoder's work.
      std::vector<std::vector<uint8_t>> packets;
      const uint8_t* at = bytes.data();
      size_t left = bytes.size();
      for (bool flushed = false; !flushed;) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used =
            av_parser_parse2(parser, context, &data, &size, at, int(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        at += used;
        left -= size_t(used);
        if (size > 0) packets.emplace_back(data, data + size);
        if (left == 0 && size == 0) flushed = true;
      }
      const int64_t start = ThreadCpuNs();
      auto drain = [&] {
        while (avcodec_receive_frame(context, picture) == 0) {
          scaler = sws_getCachedContext(scaler, picture->width, picture->height, AVPixelFormat(picture->format),
                                        width, height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
          if (scaler != nullptr) {
            sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, outPlanes, outPitches);
            benchmark::DoNotOptimize(outPlanes[0][0]);
          }
          ++frames;
        }
      };
      auto next = std::chrono::steady_clock::now();
      for (std::vector<uint8_t>& p : packets) {
        if (interval.count() > 0) {
          std::this_thread::sleep_until(next);
          next = std::chrono::steady_clock::now() + interval;
        }
        packet->data = p.data();
        packet->size = int(p.size());
        if (avcodec_send_packet(context, packet) < 0) break;
        drain();
      }
      avcodec_send_packet(context, nullptr);
      drain();
      cpu = ThreadCpuNs() - start;
      sws_freeContext(scaler);
      av_freep(&outPlanes[0]);
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  if (parser != nullptr) av_parser_close(parser);
  return {frames > 0 ? double(cpu) / double(frames) : 0.0, frames};
}

// ---- Statistics

struct CRoadStage {
  const char* name;
  std::vector<double> ms;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[index];
}

void AddSpan(CRoadStage& stage, int64_t from, int64_t to) {
  if (from != 0 && to != 0) stage.ms.push_back(double(to - from) * 1e-6);
}

const char* RoadFormatName(int32_t format) {
  return format == kCameraNV12 ? "NV12" : format == kCameraYUY2 ? "YUY2" : "BGRA";
}

// The governor timeline's catch-ups (segments at twice the rate: their
// sample intervals, in governor ticks) and pauses (held segments), each
// once however often the timeline was logged.
struct CRoadTimeline {
  std::set<std::pair<int64_t, int64_t>> catchUps;
  std::set<int64_t> pauses;
};

CRoadTimeline ReadTimeline(const std::vector<CRecordedLine>& lines) {
  static const std::regex catchUp(R"(\[Sample:(\d+(?:\.\d+)?)\.\.(\d+(?:\.\d+)?) Presentation:[^\]]* Speed:2\.000\])");
  static const std::regex pause(R"(\[Sample:(\d+(?:\.\d+)?) Presentation:[^\]]* Speed:0\.000\])");
  CRoadTimeline timeline;
  for (const CRecordedLine& line : lines) {
    if (line.text.rfind("Governor timeline: ", 0) != 0) continue;
    for (std::sregex_iterator m(line.text.begin(), line.text.end(), catchUp), end; m != end; ++m)
      timeline.catchUps.insert({std::llround(std::stod((*m)[1])), std::llround(std::stod((*m)[2]))});
    for (std::sregex_iterator m(line.text.begin(), line.text.end(), pause), end; m != end; ++m)
      timeline.pauses.insert(std::llround(std::stod((*m)[1])));
  }
  return timeline;
}

void BM_FrameRoad(benchmark::State& state) {
  const int32_t format = int32_t(state.range(0));
  const int32_t clipIndex = state.range(1) == 1080 ? 1 : 0;
  const bool markers = state.range(2) != 0;
  // Every phone is started before the service's first thread.
  CRoadPhones& phones = RoadPhones();
  const CRoadClip& clip = phones.clips[clipIndex];
  if (!clip.ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const CRoadPhone* phone = phones.phones[clipIndex][markers ? 1 : 0].get();
  if (phone == nullptr || phone->Port() == 0) {
    state.SkipWithError("the phone did not start");
    return;
  }
  static const bool sModules = [] {
    InitializeModules();
    SetLatencyProbe(&RecordProbe);
    return true;
  }();
  (void)sModules;
  const int32_t width = clip.width, height = clip.height;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(gProbeLock);
      gProbeTimes.clear();
    }
    FakeAppDevices devices;
    devices.camera->SetFrameInfo(MakeCameraRecord(width, height, format));
    // Nothing here reads the frames back: a copy of each would be the fake
    // driver's work on the sink's thread, not the service's.
    devices.camera->SetInputKept(kIoctlWriteBuffered, false);
    // Nor the sound: a kept copy of every block grows the heap of the
    // thread that writes it for the whole run.
    devices.audio->SetInputKept(kIoctlWriteBuffered, false);
    const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
    ZPSetHandshakeKey(CAtomHandshakeKey(kRoadKey));
    CRoadEngine engine;
    engine.width = width;
    engine.height = height;
    ConnectionManager manager(&engine);
    AudioDeviceClient audio;
    CCountedPtr<CRoadCallbacks> callbacks(
        new CRoadCallbacks(CCountedPtr<CRelayLogger>(logger.Get()), CCountedPtr<CRelayLogger>(logger.Get())));
    engine.callbacks = callbacks.Get();
    auto camera =
        std::make_unique<CameraObject>(MakeCameraClientSink(ZPTarnCallbacksPtr(callbacks.Get())), &engine, &audio);
    callbacks->SetVideoProcessor(camera.get());
    CCountedPtr<ZPChannelClient> client;
    {
      ZPDestinationDescription destination;
      BuildDestinationDescription(destination, nullptr);
      client = CCountedPtr<ZPChannelClient>(new ZPChannelClient(CCountedPtr<ZPChannelClientCallbacks>(callbacks.Get()),
                                                                destination, MakeTarnClientParameters()));
    }
    callbacks->SetConnectionLink(&manager);
    client->StartDiscovery();
    ZPDirectServiceSpec spec;
    spec.mRequestedRegistration = MakeServiceRegistration(nullptr, false);
    const std::string address = "127.0.0.1:" + std::to_string(phone->Port());
    spec.mTentativeAddresses.push_back(CNetworkAddress(address.c_str()));
    spec.mRetryInterval = 100'000'000;
    spec.mProtocolVersions.version = 0x10000;
    spec.mProtocolVersions.minimum = 0x10000;
    spec.mProtocolVersions.maximum = 0x1FFFF;
    const bool added = client->AddDirectServiceSpec(spec);

    // The first frames go through the format change and the first upkeep:
    // the measured part starts with the first committed frame and lasts
    // until the clip has been sent (the phone closes) or the frames stop.
    const auto deadline = std::chrono::steady_clock::now() + kRoadDeadline;
    while (added && callbacks->sinkCommits.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int64_t cpuStart = ProcessCpuNs();
    // The threads are read every half second, the last time while the phone
    // still streams: its threads end with the connection. The readings are
    // the bench's work, not the service's: their time leaves the process's.
    int64_t readingNs = 0;
    auto readThreads = [&readingNs] {
      const int64_t from = ThreadCpuNs();
      std::map<int64_t, CThreadCpu> threads = ThreadCpuTimes();
      readingNs += ThreadCpuNs() - from;
      return threads;
    };
    const std::map<int64_t, CThreadCpu> threadsStart = readThreads();
    std::map<int64_t, CThreadCpu> threadsLast;
    int64_t threadsLastCpu = 0;
    int64_t threadsLastReading = 0;
    size_t threadsLastFrames = 0;
    int32_t polls = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    callbacks->recording.store(true);
    size_t seen = 0;
    std::vector<double> governorDelays;
    auto lastChange = std::chrono::steady_clock::now();
    // Until the phone leaves (it sends the clip once per connection).
    while (added && std::chrono::steady_clock::now() < deadline && callbacks->GetLinkLevel() == llEstabilished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      devices.camera->ClearCalls();  // the drivers keep a record of every call
      devices.audio->ClearCalls();
      if (const ZPDelayGovernorPtr governor = client->GetDelayGovernor())
        governorDelays.push_back(double(governor->GetPresentationDelay()) * 1e-6);
      const size_t now = callbacks->FrameCount();
      if (++polls % 10 == 0 && callbacks->GetLinkLevel() == llEstabilished) {
        threadsLast = readThreads();
        threadsLastCpu = ProcessCpuNs() - cpuStart;
        threadsLastReading = readingNs;
        threadsLastFrames = callbacks->FrameCount();
      }
      if (now != seen) {
        seen = now;
        lastChange = std::chrono::steady_clock::now();
      } else if (seen > 0 && std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(1500)) {
        break;
      } else if (seen == 0 && std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(20)) {
        break;
      }
    }
    callbacks->recording.store(false);
    const int64_t cpu = ProcessCpuNs() - cpuStart - readingNs;
    const double wall = std::chrono::duration<double>(lastChange - wallStart).count();

    DetachConnectionLink(client.Get());
    callbacks->LinkTransition(llNone, nullptr);
    camera->Stop();
    callbacks->SetVideoProcessor(nullptr);
    client.Clear();
    engine.callbacks = nullptr;
    ZPSetHandshakeKey(CAtomHandshakeKey());

    if (const char* dump = std::getenv("TARNIX_E2E_BENCH_LOG")) {
      if (std::FILE* out = std::fopen(dump, "w")) {
        for (const CRecordedLine& line : logger->Lines())
          std::fprintf(out, "%s: %s\n", line.function.c_str(), line.text.c_str());
        std::fclose(out);
      }
    }
    const std::vector<CRoadFrame> frames = callbacks->Frames();
    if (frames.empty()) {
      std::fprintf(stderr, "no frame reached the camera; the service's last lines:\n");
      const auto lines = logger->Lines();
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  %s: %s\n", lines[i].function.c_str(), lines[i].text.c_str());
      state.SkipWithError("no frame reached the camera");
      return;
    }
    state.SetIterationTime(wall);

    CRoadStage deencap{"deencap", {}}, consumer{"consumer", {}}, regulator{"regulator", {}}, decode{"decode", {}},
        ring{"ring", {}}, decoding{"decoding", {}}, completion{"completion", {}}, convert{"convert", {}},
        emit{"emit", {}}, held{"held", {}}, wait{"wait", {}}, sink{"sink", {}}, late{"late", {}}, work{"work", {}},
        total{"total", {}};
    if (std::getenv("TARNIX_E2E_BENCH_FRAMES") != nullptr) {
      for (const CRoadFrame& f : frames) {
        std::printf("frame %d", int(f.synthesized));
        for (int64_t t : {f.deserialized, f.deencapsulated, f.decoded, f.converted, f.emitted, f.released, f.when,
                          f.forwarded, f.committed, f.regulated, f.started, f.ended})
          std::printf(" %lld", static_cast<long long>(t));
        std::printf("\n");
      }
    }
    // A fill-in (the live playback repeats a picture while the next one is
    // late) carries a copy of the earlier tag with its times moved: it is
    // counted, not measured; so is a picture committed twice.
    std::vector<int64_t> seenPictures;
    int64_t repeats = 0;
    for (const CRoadFrame& f : frames) {
      if (f.synthesized) {
        ++repeats;
        continue;
      }
      if (f.deserialized != 0) {
        if (std::find(seenPictures.begin(), seenPictures.end(), f.deserialized) != seenPictures.end()) {
          ++repeats;
          continue;
        }
        seenPictures.push_back(f.deserialized);
      }
      AddSpan(deencap, f.deserialized, f.deencapsulated);
      AddSpan(consumer, f.deserialized, f.regulated);
      AddSpan(regulator, f.regulated, f.deencapsulated);
      AddSpan(decode, f.deencapsulated, f.decoded);
      AddSpan(ring, f.deencapsulated, f.started);
      AddSpan(decoding, f.started, f.ended);
      AddSpan(completion, f.ended, f.decoded);
      AddSpan(convert, f.decoded, f.converted);
      AddSpan(emit, f.converted, f.emitted);
      AddSpan(held, f.emitted, f.released);
      AddSpan(wait, f.released, f.forwarded);
      AddSpan(sink, f.forwarded, f.committed);
      AddSpan(late, f.when, f.forwarded);
      AddSpan(total, f.deserialized, f.committed);
      if (f.deserialized != 0 && f.emitted != 0)
        work.ms.push_back(double(f.emitted - f.deserialized + f.committed - f.forwarded) * 1e-6);
    }
    std::printf("\n%s %dx%d, %s, %zu frames committed over %.1f s, %lld of them fill-ins\n",
                RoadFormatName(format), width, height, markers ? "end-of-picture markers" : "no markers",
                frames.size(), wall, static_cast<long long>(repeats));
    std::printf("  %-12s %9s %9s %7s\n", "stage", "p50 ms", "p95 ms", "frames");
    const std::vector<std::pair<CRoadStage*, int>> shown = {
        {&deencap, 0},  {&consumer, 1}, {&regulator, 1}, {&decode, 0}, {&ring, 1}, {&decoding, 1},
        {&completion, 1}, {&convert, 0}, {&emit, 0},     {&work, 0},   {&held, 0}, {&wait, 0},
        {&late, 0},     {&sink, 0},     {&total, 0}};
    for (const auto& [stage, depth] : shown) {
      const double p50 = Percentile(stage->ms, 0.5), p95 = Percentile(stage->ms, 0.95);
      std::printf("  %*s%-*s %9.3f %9.3f %7zu\n", 2 * depth, "", 12 - 2 * depth, stage->name, p50, p95,
                  stage->ms.size());
      state.counters[std::string(stage->name) + "_p50_ms"] = p50;
      state.counters[std::string(stage->name) + "_p95_ms"] = p95;
    }
    // The connection's start: the governor's catch-ups and pauses, the
    // pictures they skip and those that never came.
    const CRoadTimeline timeline = ReadTimeline(logger->Lines());
    int64_t skipped = 0;
    for (const auto& [from, to] : timeline.catchUps) skipped += (to - from + 2 * 3000 - 1) / (2 * 3000);
    const int64_t missing = std::max<int64_t>(0, kRoadPictures - callbacks->CommittedPictures());
    state.counters["catch_ups"] = double(timeline.catchUps.size());
    state.counters["pauses"] = double(timeline.pauses.size());
    state.counters["skipped_pictures"] = double(skipped);
    state.counters["missing_pictures"] = double(missing);
    std::printf("  governor: %zu catch-ups (%lld pictures skipped), %zu pauses; %lld of the clip's %lld pictures "
                "never reached the camera\n",
                timeline.catchUps.size(), static_cast<long long>(skipped), timeline.pauses.size(),
                static_cast<long long>(missing), static_cast<long long>(kRoadPictures));
    // Sampled while the phone streamed; held + wait is where the frames
    // spend it.
    const double delayP50 = Percentile(governorDelays, 0.5);
    state.counters["governor_delay_ms"] = delayP50;
    if (!governorDelays.empty()) {
      std::printf("  governor presentation delay: median %.1f ms, %.1f .. %.1f ms\n", delayP50,
                  *std::min_element(governorDelays.begin(), governorDelays.end()),
                  *std::max_element(governorDelays.begin(), governorDelays.end()));
    }

    const double ours = double(cpu) / double(frames.size());
    const auto [theirs, decoded] = FfmpegDecodeConvert(clip.path, format, width, height, {});
    const auto [theirsPaced, decodedPaced] =
        FfmpegDecodeConvert(clip.path, format, width, height, std::chrono::microseconds(1'000'000 / kRoadRate));
    state.counters["frames"] = double(frames.size());
    state.counters["fill_ins"] = double(repeats);
    state.counters["service_cpu_ms_per_frame"] = ours * 1e-6;
    if (decoded > 0 && theirs > 0.0) {
      state.counters["ffmpeg_cpu_ms_per_frame"] = theirs * 1e-6;
      state.counters["cpu_ratio"] = ours / theirs;
      std::printf("  CPU per frame: service %.3f ms, ffmpeg (1 thread, decode + swscale) %.3f ms, ratio %.2f\n",
                  ours * 1e-6, theirs * 1e-6, ours / theirs);
    }
    if (decodedPaced > 0 && theirsPaced > 0.0) {
      state.counters["ffmpeg_paced_cpu_ms_per_frame"] = theirsPaced * 1e-6;
      state.counters["cpu_ratio_paced"] = ours / theirsPaced;
      std::printf("  CPU per frame, ffmpeg paced as the clip: %.3f ms, ratio %.2f\n", theirsPaced * 1e-6,
                  ours / theirsPaced);
    }
    // The service's CPU per frame by its threads' part of the work, up to
    // their last reading (counters "cpu_<group>_ms_per_frame");
    // "unattributed" is what the process spent beyond them (threads that
    // ended before the reading).
    if (threadsLastFrames > 0) {
      int64_t attributed = 0;
      std::printf("  CPU per frame by threads:");
      std::map<std::string, int64_t> groups = CpuByGroup(threadsStart, threadsLast);
      // The main thread (among the rest) made the readings.
      groups[kOtherGroup] -= threadsLastReading;
      threadsLastCpu -= threadsLastReading;
      for (const auto& [group, ns] : groups) {
        const double ms = double(ns) * 1e-6 / double(threadsLastFrames);
        attributed += ns;
        state.counters["cpu_" + group + "_ms_per_frame"] = ms;
        std::printf(" %s %.3f", group.c_str(), ms);
      }
      const double unattributed = double(threadsLastCpu - attributed) * 1e-6 / double(threadsLastFrames);
      state.counters["cpu_unattributed_ms_per_frame"] = unattributed;
      std::printf(", unattributed %.3f ms (the readings' %.1f ms left out)\n", unattributed, double(readingNs) * 1e-6);
    }
    std::fflush(stdout);
  }
}

BENCHMARK(BM_FrameRoad)
    ->ArgNames({"format", "height", "marker"})
    ->Args({kCameraARGB32, 720, 1})
    ->Args({kCameraARGB32, 720, 0})
    ->Args({kCameraARGB32, 1080, 1})
    ->Args({kCameraARGB32, 1080, 0})
    ->Args({kCameraNV12, 720, 1})
    ->Args({kCameraYUY2, 720, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace e2e_bench
