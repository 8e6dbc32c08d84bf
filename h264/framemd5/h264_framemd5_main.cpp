// h264_framemd5 FILE [--threads N] [--single|--two-pass] [--no-avx2]
//
// Decodes a raw Annex B H.264 stream with the service's software decoder
// (H2Processor and its software blitter, output pipelined as the service
// runs it) and prints the lines `ffmpeg -i FILE -f framemd5 -` prints for
// the same stream: a header, then per output picture its dts, pts,
// duration, size and the MD5 of its cropped yuv420p planes. Any stream can
// so be held against libavcodec by hand:
//
//   diff <(h264_framemd5 clip.264) <(ffmpeg -i clip.264 -fflags +bitexact -f framemd5 -)
//
// What cannot be taken from the stream follows ffmpeg's rules for raw
// input:
// - No "#software:" line: it names the libavformat version that wrote the
//   file, which no decoder of ours can claim; ffmpeg leaves it out too with
//   -fflags +bitexact.
// - The time base is one frame: 2 num_units_in_tick / time_scale, reduced,
//   when the SPS has timing information, 1/25 (the raw demuxer assumes 25
//   frames a second) when it has none. Timestamps count frames
//   from 0 in output order with a duration of 1, as ffmpeg gives them for
//   a raw stream of frames. ffmpeg's stream analysis may round a rate above
//   30 frames a second to a nearby common one (119 reads as 120); that
//   guess is not repeated here.
// - The sample aspect ratio is the VUI's, reduced; 0/1 when unspecified or
//   when it would scale the picture to nothing (ffmpeg's validity rule).
// - The dimensions are those of the first picture. Later pictures of
//   another size are hashed at their own size, where ffmpeg scales them to
//   the first one.
//
// The decoder's error-level lines go to stderr. Exit status: 0 when
// pictures came out and nothing was refused, 1 when the decoder refused
// something (or nothing came out), 2 for a bad command line.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/system/cpu_features.h"
#include "base/system/kernel_builds.h"
#include "base/text/md5_hash.h"
#include "h264/framemd5/binary_stdout.h"
#include "codec/bit_source_managers.h"
#include "h264/processor/processor.h"
#include "h264/syntax/sequence_par_set.h"

namespace {

constexpr const char* kUsage =
    "usage: h264_framemd5 FILE [--threads N] [--single|--two-pass] [--no-avx2]\n"
    "  Prints the framemd5 lines of ffmpeg for a raw H.264 (Annex B) stream.\n"
    "  --threads N  decoder threads (default 1: everything on one thread)\n"
    "  --single     single-pass slice kernels only\n"
    "  --two-pass   separate parse and reconstruction kernels, also on one thread, for\n"
    "               I, P and B slices (CAVLC or CABAC, weighted or not, in frames,\n"
    "               fields and macroblock pairs)\n"
    "  Without either the decoder runs as the service runs it: single-pass on one\n"
    "  thread, parse and reconstruction tasks on several.\n"
    "  --no-avx2    the kernels a processor without AVX and AVX2 runs (the SSE build)\n";

// Input sizes the bit source can address, with the zero bytes it may read
// behind the end.
constexpr int64_t kMaxFileBytes = INT32_MAX - 64;
constexpr int32_t kMaxThreads = 256;

struct CRational {
  int64_t num;
  int64_t den;
};

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// num / den reduced with neither term above max: libavutil's av_reduce
// (continued fractions, the closest convergent or semi-convergent), which
// the h264 decoder uses for the frame rate. Terms are non-negative here.
CRational ReduceWithin(int64_t num, int64_t den, int64_t max) {
  CRational a0{0, 1}, a1{1, 0};
  const int64_t gcd = Gcd(num, den);
  if (gcd != 0) {
    num /= gcd;
    den /= gcd;
  }
  // Terms past 2^31 (tick counts near the top of their 32 bits) are scaled
  // down first, so that no product below leaves 64 bits; libavutil's own
  // arithmetic overflows there.
  while (num > (int64_t(1) << 31) || den > (int64_t(1) << 31)) {
    num >>= 1;
    den >>= 1;
  }
  if (den == 0) return {0, 1};
  if (num <= max && den <= max) {
    a1 = {num, den};
    den = 0;
  }
  while (den != 0) {
    int64_t x = num / den;
    const int64_t nextDen = num - den * x;
    const int64_t a2n = x * a1.num + a0.num;
    const int64_t a2d = x * a1.den + a0.den;
    if (a2n > max || a2d > max) {
      if (a1.num != 0) x = (max - a0.num) / a1.num;
      if (a1.den != 0) x = std::min(x, (max - a0.den) / a1.den);
      if (den * (2 * x * a1.den + a0.den) > num * a1.den) a1 = {x * a1.num + a0.num, x * a1.den + a0.den};
      break;
    }
    a0 = a1;
    a1 = {a2n, a2d};
    num = den;
    den = nextDen;
  }
  return a1;
}

// What the header takes from the first picture's sequence.
struct CStreamHeader {
  CRational frameRate{25, 1};
  CRational sar{0, 1};
  int32_t width = 0;
  int32_t height = 0;
};

void TakeSequence(const H2SequenceParSet& sps, int32_t width, int32_t height, CStreamHeader* header) {
  // num_units_in_tick and time_scale are u(32) in the syntax.
  const int64_t units = int64_t(uint32_t(sps.num_units_in_tick));
  const int64_t scale = int64_t(uint32_t(sps.time_scale));
  if (sps.timing_info_present_flag && units > 0 && scale > 0) {
    const CRational rate = ReduceWithin(scale, 2 * units, int64_t(1) << 30);
    if (rate.num > 0 && rate.den > 0) header->frameRate = rate;
  }
  int32_t sarWidth = 0, sarHeight = 0;
  if (sps.GetSampleAspectRatio(&sarWidth, &sarHeight)) {
    // A ratio that would scale either side of the picture to nothing is
    // refused (0/1), as libavcodec refuses it.
    const int64_t scaled = sarWidth < sarHeight ? int64_t(width) * sarWidth / sarHeight
                                                : int64_t(height) * sarHeight / sarWidth;
    if (sarWidth == sarHeight || scaled > 0) {
      const int64_t gcd = Gcd(sarWidth, sarHeight);
      header->sar = {sarWidth / gcd, sarHeight / gcd};
    }
  }
  header->width = width;
  header->height = height;
}

// Picture memory: one heap block per picture, laid out by the base.
class CHeapBlock : public virtual CCountedObject {
 public:
  explicit CHeapBlock(size_t bytes) : memory(bytes, 0) {}
  std::vector<uint8_t> memory;
};

// Hashes every emitted picture, cropped as the processor's active SPS says
// at emission, and prints its line (the header before the first).
class CFrameMd5Emitter : public XDVideoEmitter {
 public:
  void AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t, int32_t, int32_t,
                     int32_t bytes) override {
    if (block != nullptr) *block = nullptr;
    if (data != nullptr) *data = nullptr;
    if (bytes <= 0 || block == nullptr || data == nullptr) return;
    CCountedPtr<CHeapBlock> made(new CHeapBlock(size_t(bytes)));
    *data = made->memory.data();
    *block = made;
  }

  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* picture, int32_t* flags) override {
    XDVideoEmitter::AllocatePicture(block, picture, flags);
    // Pictures are allocated while the processor decodes: the sequence of
    // the first one stands for the stream, and the cropping seen last for
    // pictures a closing processor flushes.
    std::lock_guard<std::mutex> lock(mutex);
    if (processor == nullptr) return;
    processor->GetCropping(&crop[0], &crop[1], &crop[2], &crop[3]);
    if (!sequence) sequence = processor->GetActiveSps();
  }

  void EmitPicture(XDPictureRecord* record, const CImageRect&, const XDOTFBufferPtr&, const CFrameTraits&,
                   const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    if (record == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (processor != nullptr) processor->GetCropping(&crop[0], &crop[1], &crop[2], &crop[3]);
    const int32_t left = crop[0], right = crop[1], top = crop[2], bottom = crop[3];
    const int32_t width = record->GetWidth() - left - right;
    const int32_t height = record->GetHeight() - top - bottom;
    if (width <= 0 || height <= 0 || left < 0 || top < 0) {
      ++unusable;
      return;
    }
    CMD5Hash hash;
    int64_t size = 0;
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t shift = p == 0 ? 0 : 1;
      const uint8_t* plane = record->GetPlane(p);
      const int64_t pitch = record->GetPlanePitch(p);
      const int32_t w = (width + shift) >> shift, h = (height + shift) >> shift;
      if (plane == nullptr || pitch < (left >> shift) + w || record->GetPlaneRows(p) < (top >> shift) + h) {
        ++unusable;
        return;
      }
      for (int32_t y = 0; y < h; ++y) {
        hash.UpdateBytes(plane + ((top >> shift) + y) * pitch + (left >> shift), size_t(w));
      }
      size += int64_t(w) * h;
    }
    uint8_t digest[16];
    hash.Final(digest);
    if (count == 0) PrintHeader(width, height);
    char hex[33];
    for (int32_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // One frame per tick of the one-frame time base.
    std::printf("0, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8" PRId64 ", %s\n", count, count, int64_t(1), size,
                hex);
    ++count;
  }

  void SetProcessor(H2Processor* running) {
    std::lock_guard<std::mutex> lock(mutex);
    processor = running;
  }

  int64_t count = 0;
  int64_t unusable = 0;

 private:
  void PrintHeader(int32_t width, int32_t height) {
    CStreamHeader header;
    if (sequence) {
      TakeSequence(*sequence, width, height, &header);
    } else {
      header.width = width;
      header.height = height;
    }
    std::printf("#format: frame checksums\n#version: 2\n#hash: MD5\n");
    std::printf("#tb 0: %" PRId64 "/%" PRId64 "\n", header.frameRate.den, header.frameRate.num);
    std::printf("#media_type 0: video\n#codec_id 0: rawvideo\n");
    std::printf("#dimensions 0: %dx%d\n", header.width, header.height);
    std::printf("#sar 0: %" PRId64 "/%" PRId64 "\n", header.sar.num, header.sar.den);
    std::printf("#stream#, dts,        pts, duration,     size, hash\n");
  }

  std::mutex mutex;
  H2Processor* processor = nullptr;  // while it runs; not counted
  int32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  CCountedPtr<H2SequenceParSet> sequence;
};

// Passes the decoder's error-level lines to stderr and counts them.
class CErrorLineLogger : public CRelayLogger {
 public:
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    if (level < kLogError || text == nullptr || length < 0) return length;
    std::lock_guard<std::mutex> lock(mutex);
    ++errors;
    std::fprintf(stderr, "h264_framemd5: %.*s\n", int(length), text);
    return length;
  }
  int64_t Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }

 private:
  std::mutex mutex;
  int64_t errors = 0;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "h264_framemd5: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int32_t threads = 1;
  // The configured threading mode: 0 as the service runs, 1 single-pass
  // tasks only (inline on one thread, queued on several), 2 or 5 parse and
  // reconstruction tasks (inline on one thread, queued on several).
  int32_t threadMode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads") {
      if (i + 1 >= argc) return UsageError("--threads needs a count");
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 1 || value > kMaxThreads) {
        return UsageError("--threads takes a count from 1 to " + std::to_string(kMaxThreads));
      }
      threads = int32_t(value);
    } else if (arg == "--single") {
      threadMode = 1;
    } else if (arg == "--two-pass") {
      threadMode = 2;
    } else if (arg == "--no-avx2") {
      // Every kernel dispatch then sees a processor without AVX and AVX2.
      CCPUFeatureWord forced = CCPUFeatureWord::ReadLive();
      forced.word &= ~KernelBuildFeatures(kBuildAvx2);
      CCPUFeatureWord::OverrideForTesting(forced);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return UsageError("unknown option " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return UsageError("one stream at a time");
    }
  }
  if (file.empty()) return UsageError("no stream given");
  SetBinaryStandardOutput();

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "h264_framemd5: cannot open %s\n", file.c_str());
    return 1;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || length > kMaxFileBytes) {
    std::fprintf(stderr, "h264_framemd5: %s: not a readable file of at most %" PRId64 " bytes\n", file.c_str(),
                 kMaxFileBytes);
    return 1;
  }
  std::vector<uint8_t> bytes(size_t(length) + 64, 0);  // the word loads may read behind the end
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    std::fprintf(stderr, "h264_framemd5: cannot read %s\n", file.c_str());
    return 1;
  }

  CCountedPtr<CFrameMd5Emitter> emitter(new CFrameMd5Emitter());
  CCountedPtr<CErrorLineLogger> logger(new CErrorLineLogger());
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(bytes.data(), int32_t(length), CRelayLoggerPtr()));
  // As the service's decoder socket sets it up: pipelined output, no
  // forced size or overscan, default colour and geometry.
  const CDeinterlaceMode deinterlace(1, 1);
  const CPreImageTraits traits;
  int32_t started = 0;
  {
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(0), &deinterlace, &traits,
                                             true, threads, 0, 0, -1, 0, nullptr, nullptr));
    if (threadMode == 1) processor->SetThreadModeSetting(1);
    if (threadMode == 2) processor->SetThreadModeSetting(threads > 1 ? 5 : 2);
    emitter->SetProcessor(processor.Get());
    started = processor->Start(false, CTaskSpec(false, umWait));
    // The pictures still stored come out as the processor closes.
    emitter->SetProcessor(nullptr);
    processor.Clear();
  }
  std::fflush(stdout);
  if (started < 0) std::fprintf(stderr, "h264_framemd5: the decoder's run failed (%d)\n", started);
  if (emitter->unusable > 0) {
    std::fprintf(stderr, "h264_framemd5: %" PRId64 " pictures had no visible samples\n", emitter->unusable);
  }
  if (emitter->count == 0) {
    std::fprintf(stderr, "h264_framemd5: %s: no picture decoded\n", file.c_str());
    return 1;
  }
  return started < 0 || logger->Errors() > 0 || emitter->unusable > 0 ? 1 : 0;
}
