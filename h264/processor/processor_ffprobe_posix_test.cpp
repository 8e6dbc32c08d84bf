// The processor end to end with the stream-info tracker as its primary
// blitter (no reconstruction): on streams libx264 makes at test time, the
// frames come out in the order Debian's ffprobe reports them, each with the
// decoding number and picture type ffprobe gives it; with decoding-order
// output on, in decoding order. Two streams of different sizes one after the
// other (an SPS change mid-stream) flush the first before the second starts.
// The profile and level names, the CPB delay and the colour description
// (range, primaries, transfer, matrix) agree with ffmpeg's reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codec/bit_source_managers.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor.h"
#include "base/testing/command_output.h"
#include "h264/syntax/slice_header.h"
#include "h264/syntax/stream_info_tracker.h"
#include "h264/testing/fake_frame_store_host.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/x264_streams.h"

namespace {

// Decoding number and picture type ('I', 'P', 'B') of one frame.
using FrameId = std::pair<int32_t, char>;

// The command's output, empty when it failed.
std::string RunCommand(const std::string& command) {
  CCommandOutput output = RunCommandOutput(command);
  return output.Succeeded() ? std::move(output.text) : std::string();
}

// ffprobe's frames in output order.
std::vector<FrameId> ProbeFrames(const std::string& file) {
  const std::string text =
      RunCommand("ffprobe -hide_banner -loglevel error -show_entries frame=coded_picture_number,pict_type "
                 "-of csv=p=0 " + file);
  std::vector<FrameId> frames;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "<pict_type>,<coded_picture_number>" (side data may follow).
    std::istringstream fields(line);
    std::string type, number;
    if (!std::getline(fields, type, ',') || !std::getline(fields, number, ',')) continue;
    if (type.size() != 1) continue;
    frames.emplace_back(std::stoi(number), type[0]);
  }
  return frames;
}

// A tracker that numbers the frames it begins, by the memory block of their
// planes, as they start; the emitter looks the block up when it emits.
class NumberingTracker : public H2StreamInfoTracker {
 public:
  NumberingTracker() : H2StreamInfoTracker(CRelayLoggerPtr()) {}

  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t mode, int32_t threads, int32_t deblocking,
                       H2RefPicLists& lists) override {
    const int32_t result =
        H2StreamInfoTracker::BeginPicture(picture, slice, mode, threads, deblocking, lists);
    if (result != 0 || !picture || !picture->frameBuffer || !slice) return result;
    const H2PlanarBufferPtr& planar = picture->frameBuffer->planar;
    // The second field of a pair continues its frame's entry.
    if (picture->IsField() && planar->GetHeldFields() == 3) return result;
    static constexpr char kTypes[] = "PBIPI";
    const char type = slice->sliceType >= 0 && slice->sliceType < 5 ? kTypes[slice->sliceType] : '?';
    numbers[planar->mAllocation.Get()] = FrameId(nextNumber++, type);
    return result;
  }

  std::map<const void*, FrameId> numbers;
  int32_t nextNumber = 0;
};

class NumberingEmitter : public CFakePlaneEmitter {
 public:
  void EmitPicture(XDPictureRecord* record, const CImageRect& rect, const XDOTFBufferPtr& buffer,
                   const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                   const CCountedPtr<CCountedObject>& block) override {
    CFakePlaneEmitter::EmitPicture(record, rect, buffer, frame, tag, force, block);
    auto found = tracker->numbers.find(block.Get());
    emitted.push_back(found != tracker->numbers.end() ? found->second : FrameId(-1, '?'));
  }
  NumberingTracker* tracker = nullptr;
  std::vector<FrameId> emitted;
};

D2IduroriBasePtr gPrimary;
D2IduroriBasePtr TakePrimary(H2Processor*) {
  D2IduroriBasePtr blitter = gPrimary;
  gPrimary.Clear();
  return blitter;
}

// Runs the processor over the whole stream; the frames as emitted. inspect,
// when given, sees the processor after the run.
std::vector<FrameId> Decode(const std::vector<uint8_t>& stream, bool decodingOrder,
                            const std::function<void(H2Processor&)>& inspect = nullptr) {
  std::vector<uint8_t> bytes(stream);
  bytes.resize(stream.size() + 16, 0);  // word loads behind the end
  CCountedPtr<NumberingTracker> tracker(new NumberingTracker());
  CCountedPtr<NumberingEmitter> emitter(new NumberingEmitter());
  emitter->tracker = tracker.Get();
  CCountedPtr<CDumpChannelLogger> logger(new CDumpChannelLogger());
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(bytes.data(), int32_t(stream.size()), CRelayLoggerPtr()));
  gPrimary = tracker.Get();
  const CDeinterlaceMode deinterlace(1, 1);
  const CTaskSpec here(false, umWait);
  H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()),
                                           XDVideoEmitterPtr(emitter.Get()), CRelayLoggerPtr(logger.Get()),
                                           CImageFormat(0), &deinterlace, nullptr, false, 1, 0, 0, -1, 0,
                                           nullptr, nullptr, TakePrimary));
  if (decodingOrder) {
    EXPECT_EQ(processor->SetOutputInDecodingOrder(true, mdSkipNone, here), 0);
  }
  processor->Start(false, here);
  EXPECT_FALSE(processor->IsRunning());
  if (inspect) inspect(*processor);
  processor.Clear();
  return emitter->emitted;
}

struct OrderCase {
  const char* name;
  const char* params;
  const char* size;
  int32_t frames;
};

const OrderCase kOrderCases[] = {
    {"cavlc_p", "cabac=0:bframes=0:keyint=10", "176x144", 24},
    {"b_pyramid", "bframes=3:b-pyramid=normal:keyint=12", "176x144", 30},
    {"b_strict", "bframes=2:b-pyramid=strict:ref=4", "176x144", 20},
    {"open_gop", "bframes=3:keyint=8:open-gop=1", "176x144", 30},
    {"mbaff", "interlaced=1:bframes=2", "176x144", 16},
    {"slices", "slices=4:bframes=2:cabac=0", "176x144", 16},
    {"low_delay", "bframes=0:ref=3:keyint=5:scenecut=0", "128x96", 16},
};

TEST(H2ProcessorOutputOrderTest, FramesComeOutInTheOrderFfprobeGives) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Make(c.name, c.params, c.size, c.frames);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    const std::vector<FrameId> expected = ProbeFrames(file);
    ASSERT_EQ(expected.size(), size_t(c.frames));
    const std::vector<uint8_t> stream = ReadWholeFile(file);
    EXPECT_EQ(Decode(stream, false), expected);

    // In decoding order: ffprobe's frames sorted by their decoding number.
    std::vector<FrameId> byNumber(expected);
    std::sort(byNumber.begin(), byNumber.end());
    EXPECT_EQ(Decode(stream, true), byNumber);
  }
}

TEST(H2ProcessorOutputOrderTest, SequenceChangeFlushesTheFirstStream) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string first = dir.Make("first", "bframes=3:b-pyramid=normal", "176x144", 13);
  const std::string second = dir.Make("second", "bframes=2", "128x96", 9);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::vector<uint8_t> stream = ReadWholeFile(first);
  const std::vector<uint8_t> tail = ReadWholeFile(second);
  stream.insert(stream.end(), tail.begin(), tail.end());
  const std::string joined = dir.path + "/joined.264";
  std::ofstream(joined, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                std::streamsize(stream.size()));
  const std::vector<FrameId> expected = ProbeFrames(joined);
  ASSERT_EQ(expected.size(), 22u);
  const std::vector<FrameId> emitted = Decode(stream, false);
  EXPECT_EQ(emitted, expected);
  // Every frame of the first stream leaves before any of the second.
  for (size_t i = 0; i < emitted.size(); ++i) {
    EXPECT_EQ(emitted[i].first < 13, i < 13) << i;
  }
}

// The first value ffmpeg's trace_headers prints for a syntax element.
int64_t TracedValue(const std::string& trace, const std::string& element) {
  const size_t at = trace.find(" " + element + " ");
  if (at == std::string::npos) return -1;
  const size_t equals = trace.find(" = ", at);
  return equals == std::string::npos ? -1 : std::stoll(trace.substr(equals + 3));
}

TEST(H2ProcessorStreamInfoTest, ProfileLevelAndCpbDelayAgreeWithFfmpeg) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  struct Case {
    const char* profile;
    const char* level;
  } cases[] = {{"baseline", "1.3"}, {"main", "3"}, {"high", "4.1"}, {"high", "2.2"}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.profile) + "_" + c.level;
    SCOPED_TRACE(name);
    const std::string file = dir.path + "/" + name + ".264";
    ASSERT_FALSE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "testsrc2=size=176x144:rate=25 -frames:v 3 -pix_fmt yuv420p -c:v libx264 "
                            "-profile:v " + std::string(c.profile) + " -level " + c.level + " -f h264 " +
                            file + " && echo ok")
                     .empty());
    // ffprobe: "<profile>,<level_idc>".
    std::string probed = RunCommand("ffprobe -v error -show_entries stream=profile,level -of csv=p=0 " + file);
    const size_t comma = probed.find(',');
    ASSERT_NE(comma, std::string::npos) << probed;
    std::string profile = probed.substr(0, comma);
    if (profile == "Constrained Baseline") profile = "Baseline";  // same profile_idc
    const int32_t levelIdc = std::stoi(probed.substr(comma + 1));
    const std::string level = std::to_string(levelIdc / 10) +
                              (levelIdc % 10 != 0 ? "." + std::to_string(levelIdc % 10) : "");
    Decode(ReadWholeFile(file), false, [&](H2Processor& processor) {
      const char* ourProfile = nullptr;
      const char* ourLevel = nullptr;
      const char* codec = processor.GetFormatDescription(&ourProfile, &ourLevel);
      ASSERT_NE(codec, nullptr);
      EXPECT_STREQ(codec, "H.264");
      EXPECT_EQ(std::string(ourProfile), profile);
      EXPECT_EQ(std::string(ourLevel), level);
    });
  }

  // One buffering period (a single key frame): the delay it gives, in
  // seconds, while it lies within what the CPB holds at the HRD's rate.
  const std::string hrd =
      dir.Make("hrd", "nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800:keyint=250", "176x144", 5);
  ASSERT_FALSE(hrd.empty());
  const std::string trace =
      RunCommand("ffmpeg -nostdin -hide_banner -loglevel debug -i " + hrd +
                 " -c copy -bsf:v trace_headers -f null - 2>&1");
  const int64_t rate = (TracedValue(trace, "bit_rate_value_minus1[0]") + 1)
                       << (6 + TracedValue(trace, "bit_rate_scale"));
  const int64_t size = (TracedValue(trace, "cpb_size_value_minus1[0]") + 1)
                       << (4 + TracedValue(trace, "cpb_size_scale"));
  const int64_t delay = TracedValue(trace, "initial_cpb_removal_delay[0]");
  ASSERT_GT(rate, 0);
  ASSERT_GT(delay, 0);
  ASSERT_LE(delay, size * 90000 / rate);
  Decode(ReadWholeFile(hrd), false, [&](H2Processor& processor) {
    EXPECT_DOUBLE_EQ(processor.GetInitialDelay(0.0), double(delay) / 90000.0);
    EXPECT_DOUBLE_EQ(processor.GetInitialDelay(0.5), double(delay) / 90000.0);
    EXPECT_DOUBLE_EQ(processor.GetBitRate(), double(rate));
    EXPECT_EQ(processor.GetBufferSize(), int32_t(size / 8));
  });
}

// The colour description the stream's VUI gives, full-range bit included,
// as ffprobe reads it: the converter picks its colour matrix by it.
TEST(H2ProcessorStreamInfoTest, ColourDescriptionAgreesWithFfprobe) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  struct Case {
    const char* name;
    const char* params;
    const char* probed;  // ffprobe's range, matrix, transfer and primaries (its order)
    uint32_t spec;       // video format 5 (unspecified) | full range, then the H.273 codes
  } cases[] = {
      {"bt709_full", "colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on", "pc,bt709,bt709,bt709",
       0x01010185},
      {"smpte170m_tv", "colorprim=smpte170m:transfer=smpte170m:colormatrix=smpte170m:fullrange=off",
       "tv,smpte170m,smpte170m,smpte170m", 0x06060605},
      {"full_only", "fullrange=on", "pc,unknown,unknown,unknown", 0x02020285},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Make(c.name, c.params, "176x144", 2);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    std::string probed = RunCommand("ffprobe -v error -show_entries "
                                    "stream=color_range,color_primaries,color_transfer,color_space -of csv=p=0 " +
                                    file);
    while (!probed.empty() && (probed.back() == '\n' || probed.back() == '\r')) probed.pop_back();
    ASSERT_EQ(probed, c.probed);
    Decode(ReadWholeFile(file), false, [&](H2Processor& processor) {
      EXPECT_EQ(processor.GetColorSpec().mSpec, c.spec) << std::hex << processor.GetColorSpec().mSpec;
    });
  }
}

}  // namespace
