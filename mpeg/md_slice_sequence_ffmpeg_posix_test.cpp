// ffmpeg-made MPEG-2 streams decoded picture by picture through the slice
// sequence with one and with four workers: the planes equal those of the
// driver's own slice-by-slice decode (which the ffmpeg comparison tests
// hold against ffmpeg's decoder), and the units of every picture retire in
// stream order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/md_ffmpeg_fixture.h"
#include "mpeg/testing/md_intra_stream.h"

namespace {

class MDSliceSequenceFfmpegTest : public MDFfmpegTest {};

TEST_F(MDSliceSequenceFfmpegTest, OneAndFourWorkersDecodeLikeTheSliceBySliceDriver) {
  struct Case {
    const char* what;
    const char* size;
    const char* pixelFormat;
    const char* options;
  };
  const Case cases[] = {
      // -ps cuts slices by size, so most rows hold several.
      {"I, P and B pictures, several slices per row", "720x576", "yuv420p", "-qscale:v 3 -g 12 -bf 2 -ps 600"},
      {"field prediction and field DCT", "720x576", "yuv420p", "-qscale:v 4 -g 12 -bf 2 -flags +ildct+ilme"},
      {"4:2:2 with B pictures", "352x288", "yuv422p", "-qscale:v 3 -g 6 -bf 1 -ps 300"},
      {"1080 lines", "1920x1080", "yuv420p", "-qscale:v 5 -g 4 -bf 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m2v";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=") +
                               c.size + ":rate=25 -frames:v 9 -pix_fmt " + c.pixelFormat + " -c:v mpeg2video " +
                               c.options + " -f mpeg2video " + stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::vector<uint8_t> bytes = MDReadFileBytes(stream);

    CIntraDecoder reference;
    ASSERT_TRUE(reference.Decode(bytes, kBuildSse)) << reference.failure;
    ASSERT_EQ(reference.pictures.size(), 9u);
    for (const int32_t workers : {1, 4}) {
      SCOPED_TRACE(workers);
      CIntraDecoder pooled;
      pooled.workers = workers;
      ASSERT_TRUE(pooled.Decode(bytes, kBuildSse)) << pooled.failure;
      ASSERT_EQ(pooled.pictures.size(), reference.pictures.size());
      for (size_t n = 0; n < reference.pictures.size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) {
          EXPECT_TRUE(pooled.pictures[n].planes[p] == reference.pictures[n].planes[p]) << "picture " << n << " plane " << p;
        }
      }
      if (workers > 1) {
        // Each picture's units retire with rising first macroblocks.
        ASSERT_FALSE(pooled.retired.empty());
        for (size_t k = 1; k < pooled.retired.size(); ++k) {
          if (pooled.retired[k].first == pooled.retired[k - 1].first) {
            EXPECT_GT(pooled.retired[k].second, pooled.retired[k - 1].second) << "unit " << k;
          }
        }
      }
    }
  }
}

}  // namespace
