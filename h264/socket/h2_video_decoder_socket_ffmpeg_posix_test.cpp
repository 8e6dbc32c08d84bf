// The H.264 decoder socket end to end, as a stream's consumer drives it:
// streams libx264 makes at test time are written in chunks of random sizes,
// some sequential and some at explicit positions, with one tag at the first
// byte of every access unit; the sink behind the socket must receive every
// picture once, in output order, with the tag of its own access unit, and its
// pixels must hash as ffmpeg's decode of the same stream does (converted to
// NV12 or YUY2 when the sink asks for that, hashed by ffmpeg in that format;
// 4:2:0 to 4:2:2 repeats each chroma row, as ffmpeg's neighbour scaling does).
// A sink that asks for its format at every picture size makes the decoder
// convert on the fly into frames of that format; one that asks only at its
// own size gets the decoder's pictures converted by the frame converter.
// After an end-of-stream flush a second stream written into the same socket
// starts the decoder again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "frames/testing/sideband_source_tag.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/testing/access_units.h"
#include "h264/testing/x264_streams.h"
#include "media/bitstream_tag_pts.h"
#include "media/testing/picture_traits.h"

namespace {

using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;


// The visible picture of a memory frame, plane after plane, rows tight.
std::vector<uint8_t> VisiblePlanes(const CAbstractFramePtr& frame) {
  std::vector<uint8_t> out;
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  if (memory == nullptr) return out;
  const CImageBufferSpec& b = memory->GetBufferSpec();
  const CImageRect visible = b.GetVisibleRect();
  const int64_t left = int64_t(visible.left), top = int64_t(visible.top);
  const int64_t width = int64_t(visible.right - visible.left), height = int64_t(visible.bottom - visible.top);
  for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
    const int64_t rows = b.GetPlaneElementHeight(height, p, true);
    const int64_t rowBytes = b.GetPlaneRowBytes(width, p, true);
    const uint8_t* origin = b.GetPlane(p) + b.GetPlaneElementHeight(top, p, false) * b.GetPlanePitch(p) +
                            b.GetPlaneRowBytes(left, p, false);
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* row = origin + y * b.GetPlanePitch(p);
      out.insert(out.end(), row, row + rowBytes);
    }
  }
  return out;
}

// Keeps the picture of every frame written (copied at once: the frames'
// memory goes back to the decoder's pools) with the id of its source tag (-1
// without one). Pictures of its own size (of any size with anySize) it asks
// for as memory frames of wishFormat (0: nothing), as a device with a fixed
// picture size does; for other sizes it has no wish.
class CTaggedSink : public CVideoPushSocket {
 public:
  CTaggedSink(int32_t format, int32_t width, int32_t height, bool anySize_)
      : CVideoPushSocket(CRelayLoggerPtr()), wishFormat(format), wishWidth(width), wishHeight(height),
        anySize(anySize_) {}

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* asked) override {
    if (wishFormat == 0 || asked == nullptr || !asked->mSpec.HasTraits()) return CAbstractFrameConversionDest();
    CImageTraits traits = asked->mSpec.GetTraits();
    if (!anySize && (traits.GetWidth() != wishWidth || traits.GetHeight() != wishHeight))
      return CAbstractFrameConversionDest();
    traits.mFormat = CImageFormat(wishFormat);
    std::fill(std::begin(traits.mPlaneAllocWidth), std::end(traits.mPlaneAllocWidth), 0);
    std::fill(std::begin(traits.mPlaneAllocHeight), std::end(traits.mPlaneAllocHeight), 0);
    return CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(traits));
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }

  const int32_t wishFormat;
  const int32_t wishWidth;
  const int32_t wishHeight;
  const bool anySize;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int64_t> tagIds;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const auto* source = FirstSidebandSourceTag<CTSPlayerComputedPTS>(r);
    const int64_t id = source != nullptr ? source->GetComputedPTS() : -1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (int64_t i = 0; i < r.requested; ++i) {
        frames.push_back(VisiblePlanes(VideoFrameSlot(r.frames, i)));
        tagIds.push_back(id);
      }
    }
    return r.Complete(kResultSuccess, r.requested);
  }
};

// Writes stream into socket in chunks of random sizes (every other one
// positioned), access unit k tagged with id firstId + k at its first byte.
// Cuts fall anywhere: every unit is cut once at a random place after its
// first byte and before its first slice's payload (inside what comes before
// the slice or inside the slice's start code), so that the slice arrives in
// a piece without a tag, which keeps the unit's tag.
void WriteInRandomChunks(CDataPushSocket& socket, const std::vector<uint8_t>& stream,
                         const std::vector<CAccessUnit>& units, int64_t firstId, int64_t& streamPosition,
                         std::mt19937& random) {
  std::uniform_int_distribution<int32_t> size(1, 6000);
  size_t nextTag = 0;
  size_t nextCut = 0;
  int64_t done = 0;
  bool positioned = false;
  while (done < int64_t(stream.size())) {
    int64_t end = std::min<int64_t>(done + size(random), int64_t(stream.size()));
    // A start code is at least 3 bytes: the payload begins 3 bytes or more
    // after the first slice's start.
    while (nextCut < units.size() && units[nextCut].firstSlice + 3 <= done) ++nextCut;
    if (nextCut < units.size() && units[nextCut].start < end) {
      const CAccessUnit& unit = units[nextCut++];
      const int64_t from = std::max(unit.start, done) + 1;
      end = std::uniform_int_distribution<int64_t>(from, std::min(unit.firstSlice + 3, end))(random);
    }
    const int64_t count = end - done;
    const int64_t base = positioned ? streamPosition : 0;
    CSidebandList sideband;
    while (nextTag < units.size() && units[nextTag].start < done + count) {
      sideband.Insert(CCountedPtr<CBitstreamTag>(new CTSPlayerComputedPTS(firstId + int64_t(nextTag), 90000, nullptr)),
                      base + units[nextTag].start - done);
      ++nextTag;
    }
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(stream.data()) + done), count,
                               positioned ? streamPosition : kSeqPosition, &sideband, CSocketDeadline(), nullptr, 0);
    ASSERT_EQ(socket.Write(request), count);
    ASSERT_EQ(request.result, kResultSuccess);
    done += count;
    streamPosition += count;
    positioned = !positioned;
  }
}

// ffmpeg's MD5s of our frames' pictures, written out raw in pixFmt.
std::vector<std::string> OurMd5s(const std::vector<std::vector<uint8_t>>& frames, const std::string& pixFmt,
                                 const std::string& size, const std::string& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary);
    for (const std::vector<uint8_t>& picture : frames) {
      out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    }
  }
  return FfmpegFrameMd5s("-f rawvideo -pix_fmt " + pixFmt + " -s " + size + " -i " + scratch);
}

struct CEndToEndCase {
  const char* name;
  const char* params;
  int32_t width;
  int32_t height;
  int32_t frames;
  int32_t wishFormat;  // 0: the decoder's own frames
  const char* pixFmt;  // ffmpeg's name of the format the sink receives
  bool decodingOrder;  // output in decoding order (as the consumer asks), else display order
  bool anySize;        // the sink wishes for its format at every size: on-the-fly conversion
};

// The access unit (decoding number) of every frame ffprobe outputs, in its
// output order; empty when ffprobe failed.
std::vector<int64_t> ProbeDecodingNumbers(const std::string& file) {
  const CCommandOutput output = RunCommandOutput(
      "ffprobe -hide_banner -loglevel error -show_entries frame=coded_picture_number -of csv=p=0 " + file);
  std::vector<int64_t> numbers;
  if (!output.Succeeded()) return numbers;
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) numbers.push_back(std::stoll(line.substr(0, line.find(','))));
  }
  return numbers;
}

class H2DecoderSocketEndToEnd : public testing::TestWithParam<CEndToEndCase> {};

TEST_P(H2DecoderSocketEndToEnd, EveryPictureArrivesInOrderWithItsTagAndFfmpegsPixels) {
  const CEndToEndCase& c = GetParam();
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const std::string file = folder.Make(c.name, c.params, size, c.frames);
  ASSERT_FALSE(file.empty()) << "ffmpeg made no stream";
  const std::vector<uint8_t> stream = ReadWholeFile(file);
  const std::vector<CAccessUnit> units = FindAccessUnits(stream);
  ASSERT_EQ(units.size(), size_t(c.frames));
  const std::vector<std::string> expected =
      FfmpegFrameMd5s("-i " + file + " -sws_flags neighbor -pix_fmt " + std::string(c.pixFmt));
  ASSERT_EQ(expected.size(), size_t(c.frames));

  InitFrameLibraryStatics();
  CMemoryHub hub;
  CCountedPtr<CTaggedSink> sink(new CTaggedSink(c.wishFormat, c.width, c.height, c.anySize));
  H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
      hub.hub, CVideoPushSocketPtr(sink.Get()), CCancelableOperationAgentPtr(new CCancelableOperationAgent()),
      kHardwareDecodingNone, nullptr, false, "Test H.264 Processor", "Test H.264 Worker", true, c.decodingOrder,
      CHardwareDecodingDisablingAgentPtr(), kSeqPosition, CAbstractFrameDevicePtr()));
  std::mt19937 random(uint32_t(c.frames) * 7919u);
  int64_t position = 0;
  // Twice: the end-of-stream flush stops the decoder, the next write starts it.
  for (int32_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    WriteInRandomChunks(*socket, stream, units, pass * 1000, position, random);
    // The end of stream stops the decoder, which emits what it still holds.
    EXPECT_EQ(socket->Flush(true), 0);
    EXPECT_FALSE(socket->IsDecoderRunning());
    ASSERT_EQ(sink->Count(), size_t(c.frames) * size_t(pass + 1)) << hub.logger->Joined();
  }
  socket.Clear();

  ASSERT_EQ(sink->frames.size(), size_t(2 * c.frames));
  // In decoding order the frames follow their access units; in display
  // order, ffprobe's order of decoding numbers.
  std::vector<int64_t> order(size_t(c.frames));
  for (int32_t i = 0; i < c.frames; ++i) order[size_t(i)] = i;
  if (!c.decodingOrder) order = ProbeDecodingNumbers(file);
  ASSERT_EQ(order.size(), size_t(c.frames));
  std::vector<int64_t> expectedIds;
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int64_t unit : order) expectedIds.push_back(pass * 1000 + unit);
  }
  EXPECT_EQ(sink->tagIds, expectedIds);
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(OurMd5s(sink->frames, c.pixFmt, size, folder.File("ours.raw")), twice);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, H2DecoderSocketEndToEnd,
    testing::Values(CEndToEndCase{"cabac_i_p", "bframes=0:keyint=5", 176, 144, 12, 0, "yuv420p", true, false},
                    CEndToEndCase{"cavlc_cropped", "cabac=0:bframes=0:keyint=4", 98, 62, 8, 0, "yuv420p", true, false},
                    CEndToEndCase{"b_pyramid_display_order", "bframes=3:b-pyramid=normal:keyint=12", 176, 144, 16,
                                  0, "yuv420p", false, false},
                    CEndToEndCase{"nv12_wish", "bframes=0:keyint=6", 176, 144, 8, kFormatNV12, "nv12", true, false},
                    CEndToEndCase{"yuy2_wish", "bframes=0:keyint=6", 176, 144, 8, kFormatYUYV, "yuyv422", true, false},
                    CEndToEndCase{"nv12_on_the_fly", "bframes=0:keyint=6", 176, 144, 8, kFormatNV12, "nv12", true,
                                  true},
                    CEndToEndCase{"yuy2_on_the_fly_display_order", "bframes=2:keyint=6", 176, 144, 8,
                                  kFormatYUYV, "yuyv422", false, true},
                    CEndToEndCase{"nv12_on_the_fly_cropped", "cabac=0:bframes=0:keyint=4", 98, 62, 8, kFormatNV12,
                                  "nv12", true, true},
                    CEndToEndCase{"yuy2_on_the_fly_cropped", "cabac=0:bframes=0:keyint=4", 98, 62, 8, kFormatYUYV,
                                  "yuyv422", true, true}),
    [](const testing::TestParamInfo<CEndToEndCase>& info) { return std::string(info.param.name); });

}  // namespace
