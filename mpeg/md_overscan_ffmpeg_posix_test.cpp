// Black bars of ffmpeg-padded MPEG-2 streams found from the content map
// that the slot-0 kernels write for I pictures: pillarbox bars of 4:3
// content in a 1080-line frame, letterbox bars, none in an unpadded
// picture, alike on one and four workers; and the controller crops a
// pillarboxed NTSC-rate stream to the content's 4:3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/md_overscan.h"
#include "mpeg/testing/md_ffmpeg_fixture.h"
#include "mpeg/testing/md_intra_stream.h"

namespace {

class MDOverscanFfmpegTest : public MDFfmpegTest {};

// A client over one decoded stream's content map.
class CMapClient : public MDOverscanClient {
 public:
  void MeasureBorders(MDContentBorders* b) override {
    MDGetContentBorders(map.data(), int32_t(map.size()), info.width, info.height, b);
  }
  bool GetPictureInfo(MDOverscanPictureInfo* out) override {
    *out = info;
    return true;
  }
  void GetOutputImagingTraits(CPreImageTraits* out) override { *out = traits; }
  void SetOutputImagingTraits(const CPreImageTraits& in) override { traits = in; }
  MDOverscanPictureInfo info;
  CPreImageTraits traits;
  std::vector<uint8_t> map;
};

TEST_F(MDOverscanFfmpegTest, BarsOfPaddedStreamsAreFound) {
  struct Case {
    const char* what;
    const char* content;  // testsrc2 size
    const char* filter;   // the padding
    int32_t width, height;
    MDContentBorders expected;
  };
  const Case cases[] = {
      {"4:3 in 1080 lines", "1440x1080", "pad=1920:1080:240:0:black", 1920, 1080, {15, 0, 15, 0}},
      {"letterboxed 576 lines", "720x448", "pad=720:576:0:64:black", 720, 576, {0, 4, 0, 4}},
      {"bars of other widths", "576x416", "pad=720:576:32:96:black", 720, 576, {2, 6, 7, 4}},
      {"no bars", "720x576", "null", 720, 576, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m2v";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=") +
                               c.content + ":rate=30000/1001 -frames:v 2 -vf " + c.filter +
                               " -c:v mpeg2video -g 1 -bf 0 -qscale:v 3 -f mpeg2video " + stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    CIntraDecoder decoder;
    decoder.withContentMap = true;
    ASSERT_TRUE(decoder.Decode(MDReadFileBytes(stream), kBuildSse)) << decoder.failure;
    ASSERT_FALSE(decoder.lastContentMap.empty());
    // Four workers mark the same map: neighbouring slices share its bytes.
    CIntraDecoder pooled;
    pooled.withContentMap = true;
    pooled.workers = 4;
    ASSERT_TRUE(pooled.Decode(MDReadFileBytes(stream), kBuildSse)) << pooled.failure;
    EXPECT_TRUE(pooled.lastContentMap == decoder.lastContentMap);
    MDContentBorders b;
    MDGetContentBorders(decoder.lastContentMap.data(), int32_t(decoder.lastContentMap.size()), c.width, c.height,
                        &b);
    EXPECT_EQ(b.left, c.expected.left);
    EXPECT_EQ(b.top, c.expected.top);
    EXPECT_EQ(b.right, c.expected.right);
    EXPECT_EQ(b.bottom, c.expected.bottom);

    if (c.width == 1920) {
      // An NTSC-rate stream with these bars is cropped to 4:3 content.
      CMapClient client;
      client.info.frameRateCode = 4;
      client.info.width = c.width;
      client.info.height = c.height;
      client.info.pictureRatio = 0.5625;
      client.map = decoder.lastContentMap;
      MDOverscanOptions options;
      options.enabled = 1;
      options.aspectMode = kMDAspectAutomatic;
      MDOverscanController controller(&client, 0, options, 1, CCountedPtr<CRelayLogger>());
      controller.TestContentMap();
      controller.OnReferencePicture();
      EXPECT_DOUBLE_EQ(client.traits.mOverscan.left, 256.0);
      EXPECT_DOUBLE_EQ(client.traits.mOverscan.top, 12.0);
    }
  }
}

}  // namespace
