// An x264 stream written into a decoder socket in random chunks, with one
// tag per access unit, comes out of the emitter frame by frame as libavcodec
// decodes it, every frame with the tag of its own access unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "h264/processor/processor.h"
#include "h264/testing/x264_streams.h"
#include "codec/video_decoder_emitter.h"
#include "codec/video_decoder_socket.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/stream_position.h"

namespace {

// Keeps each frame as tight 4:2:0 samples and the access unit its tag names.
class CTightFrameSink : public CVideoPushSocket {
 public:
  CTightFrameSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  std::vector<H2DecodedFrame> frames;
  std::vector<int64_t> units;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    auto* frame = dynamic_cast<CMemoryBufferFrame*>(VideoFrameSlot(r.frames, 0).Get());
    if (frame == nullptr) return r.Complete(kResultFail, 0);
    const CImageBufferSpec& spec = frame->GetBufferSpec();
    H2DecodedFrame out;
    out.width = spec.GetWidth();
    out.height = spec.GetHeight();
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t w = p == 0 ? out.width : out.width / 2, h = p == 0 ? out.height : out.height / 2;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = spec.GetPlane(p) + y * spec.GetPlanePitch(p);
        out.samples.insert(out.samples.end(), row, row + w);
      }
    }
    frames.push_back(std::move(out));
    int64_t unit = -1;
    for (const CSidebandListItem& item : r.GetSideband()) {
      auto* tag = dynamic_cast<CFrameTag*>(item.tag.Get());
      auto* source = tag != nullptr ? dynamic_cast<CTSPlayerComputedPTS*>(tag->GetSourceTag()) : nullptr;
      if (source != nullptr) unit = source->GetComputedPTS();
    }
    units.push_back(unit);
    return r.Complete(kResultSuccess, 1);
  }
};

// Where the access unit delimiters start (x264's aud=1 puts one in front of
// every access unit).
std::vector<int64_t> DelimiterPositions(const std::vector<uint8_t>& s) {
  std::vector<int64_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 31) == 9) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? int64_t(i) - 1 : int64_t(i));
    }
  }
  return starts;
}

// Decodes stream through a decoder socket. Writes alternate between
// sequential and positioned; each is a random number of bytes, or with
// wholeUnits 1 to 3 whole access units, and carries the tags of the access
// units that start in it (tag value: the unit's index).
CCountedPtr<CTightFrameSink> DecodeThroughSocket(const std::vector<uint8_t>& stream, const std::vector<int64_t>& units,
                                                 bool wholeUnits) {
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CTightFrameSink> sink(new CTightFrameSink);
  CRingBufferManagerPtr ring(new CRingBufferManager(nullptr, memory.logger, 1 << 20, 1 << 16, 0.6f));
  CVideoDecoderEmitterPtr emitter(new CVideoDecoderEmitter(memory.hub, sink, nullptr, nullptr, kSeqPosition));
  const CDeinterlaceMode deinterlace(1, 1);
  H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(ring.Get()), emitter, memory.logger, CImageFormat(0),
                                           &deinterlace, nullptr, false, 1, 0, 0, -1, 0, nullptr, nullptr));
  CVideoDecoderSocketPars pars;
  pars.hub = memory.hub;
  pars.manager = ring;
  pars.decoder = processor;
  CVideoDecoderSocketPtr socket(new CVideoDecoderSocket(pars, true));

  std::mt19937 random(45);
  const int64_t size = int64_t(stream.size());
  int64_t at = 0;
  size_t unit = 0;
  while (at < size) {
    int64_t end = std::min<int64_t>(at + 1 + random() % 3000, size);
    if (wholeUnits) {
      unit = std::min(unit + 1 + random() % 3, units.size());
      end = unit < units.size() ? units[unit] : size;
    }
    const int64_t position = random() % 2 == 0 ? kSeqPosition : at;
    // A sequential write's tags are placed relative to its first byte.
    const int64_t base = position == kSeqPosition ? at : 0;
    CSidebandList tags;
    for (size_t u = 0; u < units.size(); ++u) {
      if (units[u] >= at && units[u] < end) {
        tags.Insert(CCountedPtr<CBitstreamTag>(new CTSPlayerComputedPTS(int64_t(u), 90000, nullptr)), units[u] - base);
      }
    }
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(stream.data() + at)),
                               end - at, position, &tags, CSocketDeadline(), nullptr, 0);
    EXPECT_EQ(socket->Write(request), end - at);
    at = end;
  }
  // The end of stream stops the decoder, which emits what it still holds.
  EXPECT_EQ(socket->Flush(true), kResultSuccess);
  return sink;
}

TEST(VideoDecoderSocketFfmpegTest, ChunkedStreamsDecodeAsFfmpegDoesWithEveryUnitsTag) {
  InitFrameLibraryStatics();
  constexpr int32_t kFrames = 20;
  struct Case {
    const char* name;
    const char* params;
  };
  const Case cases[] = {
      {"ip", "aud=1:bframes=0:keyint=12"},
      {"ipb", "aud=1:bframes=2:b-pyramid=normal:keyint=12"},
  };
  CX264StreamFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.Make(c.name, c.params, "176x144", kFrames);
    ASSERT_FALSE(file.empty()) << "ffmpeg made no stream";
    const std::vector<uint8_t> stream = ReadWholeFile(file);
    const std::vector<int64_t> units = DelimiterPositions(stream);
    ASSERT_EQ(units.size(), size_t(kFrames));
    const std::vector<std::string> expected = FfmpegStreamMd5s(file);
    ASSERT_EQ(expected.size(), size_t(kFrames));

    for (const bool wholeUnits : {false, true}) {
      SCOPED_TRACE(wholeUnits ? "whole access units" : "random byte counts");
      CCountedPtr<CTightFrameSink> sink = DecodeThroughSocket(stream, units, wholeUnits);
      EXPECT_EQ(DecodedFrameMd5s(sink->frames, folder.File(std::string(c.name) + ".yuv")), expected);
      if (!wholeUnits) continue;
      // Every unit's tag arrives once; without B-frames in stream order.
      std::vector<int64_t> sorted = sink->units;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int64_t> all(kFrames);
      for (int64_t u = 0; u < kFrames; ++u) all[size_t(u)] = u;
      EXPECT_EQ(sorted, all);
      EXPECT_EQ(sink->units == all, std::string(c.name) == "ip");
    }
  }
}

}  // namespace
