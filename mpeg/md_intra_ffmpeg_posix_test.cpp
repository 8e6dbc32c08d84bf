// Intra-coded MPEG-2 streams made by ffmpeg's encoder, one per coding
// feature, decoded by our headers and slice kernels and by ffmpeg's decoder
// (-threads 1). Our transform is a fixed-point one of its own, so the
// pictures agree within a stated tolerance rather than bit for bit: the
// largest sample difference and the PSNR of every plane of every picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CDecodedPicture {
  std::vector<uint8_t> planes[3];
};

// Our decode of an intra-only elementary stream: every picture's planes
// cropped to the display size, or a failure message.
struct CIntraDecoder {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  std::vector<CDecodedPicture> pictures;
  std::string failure;
  int32_t chromaWidth = 0, chromaHeight = 0;

  bool Decode(const std::vector<uint8_t>& stream, int32_t build) {
    Reader reader(stream);
    CBitSource& r = *reader.source;
    r.EnsureBits(int32_t(stream.size()) * 8);
    MDSliceContext context{CCountedPtr<CRelayLogger>()};
    MDPreference preference(build);
    group.sequence = &sequence;
    picture.group = &group;
    CDecodedPicture current;
    bool open = false;
    bool prepared = false;
    int32_t pitch = 0, chromaPitch = 0, codedHeight = 0, chromaCodedHeight = 0;
    const auto finish = [&] {
      if (!open) return;
      CDecodedPicture out;
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t w = p == 0 ? sequence.width : chromaWidth;
        const int32_t h = p == 0 ? sequence.height : chromaHeight;
        const int32_t stride = p == 0 ? pitch : chromaPitch;
        for (int32_t y = 0; y < h; ++y) {
          out.planes[p].insert(out.planes[p].end(), current.planes[p].begin() + y * stride,
                               current.planes[p].begin() + y * stride + w);
        }
      }
      pictures.push_back(out);
      open = false;
    };
    size_t i = 0;
    while (i + 4 <= stream.size()) {
      if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
        ++i;
        continue;
      }
      const uint32_t code = stream[i + 3];
      // The reader's view may have moved on while headers made bits
      // readable: positions are taken from its data pointer.
      r.bitOffset = int32_t(reader.storage.data() + i + 4 - r.data) * 8;
      if (code == 0xB3) {
        if (!ParseSequenceHeader(&sequence, &r, 0)) return Fail("sequence header");
        if (!MDSequenceFitsKernels(sequence)) return Fail("sequence too large");
      } else if (code == 0xB5) {
        const uint32_t id = r.ReadBits(4);
        bool ok = true;
        if (id == 1) ok = ParseSequenceExtension(&sequence, &r);
        if (id == 2) ok = ParseSequenceDisplayExtension(&sequence, &r, 0);
        if (id == 3) ok = ParseQuantMatrixExtension(&sequence, &r);
        if (id == 8) ok = ParsePictureCodingExtension(&picture, &r, 0);
        if (!ok) return Fail("extension " + std::to_string(id));
      } else if (code == 0xB8) {
        if (!ParseGroupOfPictures(&group, &r)) return Fail("group");
      } else if (code == 0x00) {
        finish();
        if (!ParsePictureHeader(&picture, &r, -1)) return Fail("picture header");
        open = true;
        prepared = false;
        const int32_t cw = sequence.chromaFormat == 3 ? 1 : 2;
        const int32_t ch = sequence.chromaFormat == 1 ? 2 : 1;
        pitch = sequence.GetCodedWidth();
        chromaPitch = pitch / cw;
        codedHeight = sequence.GetCodedHeight();
        chromaCodedHeight = codedHeight / ch;
        chromaWidth = (sequence.width + cw - 1) / cw;
        chromaHeight = (sequence.height + ch - 1) / ch;
        current.planes[0].assign(size_t(pitch) * codedHeight, 0);
        current.planes[1].assign(size_t(chromaPitch) * chromaCodedHeight, 0);
        current.planes[2].assign(size_t(chromaPitch) * chromaCodedHeight, 0);
      } else if (code >= 0x01 && code <= 0xAF && open) {
        if (!prepared) {
          MDSliceTargets t{};
          for (int32_t p = 0; p < 3; ++p) t.mDestPlanes[p] = current.planes[p].data();
          t.mDestLumaPitch = pitch;
          t.mDestChromaPitch = chromaPitch;
          const int32_t modes[2] = {1, 1};
          if (!context.PreparePicture(picture, t, modes, false)) return Fail("prepare");
          prepared = true;
        }
        MDSliceHeader slice;
        slice.picture = &picture;
        if (!ParseSliceHeader(&slice, &r, 0x100 | code, 0)) return Fail("slice header");
        MDSliceBlitterUnit job;
        job.Init(&context);
        job.SetSlice(slice.verticalPosition, slice.quantiserScale, nullptr);
        if (!job.PrepareBits(&r, 0)) return Fail("slice bits");
        job.Decode();
        // ffmpeg's encoder may write a slice below the picture; it decodes
        // nothing and is passed over, as ffmpeg's decoder passes it over.
        if (job.mErrorAddress >= context.mMBCount) {
          i += 4;
          continue;
        }
        if ((uint32_t(job.mResult) & kMDSliceAtStartCode) == 0) {
          return Fail("slice " + std::to_string(code) + " stopped at " + std::to_string(job.mErrorAddress) + " result " + std::to_string(uint32_t(job.mResult)) + " first " + std::to_string(job.mFirstAddress) + " bits " + std::to_string(job.mBitsConsumed) + " q " + std::to_string(slice.quantiserScale));
        }
      }
      i += 4;
    }
    finish();
    return true;
  }
  bool Fail(const std::string& what) {
    failure = what;
    return false;
  }

  // Sets one unit's preferred build for the decode and restores it.
  struct MDPreference {
    explicit MDPreference(int32_t build) : saved(MDMPEG2Preference().preferred) {
      MDMPEG2Preference().preferred = build;
    }
    ~MDPreference() { MDMPEG2Preference().preferred = saved; }
    int32_t saved;
  };
};

class MDIntraFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char dir[] = "/tmp/md_intra_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }
  std::string mDir;
};

TEST_F(MDIntraFfmpegTest, IntraStreamsAgreeWithFfmpegWithinTolerance) {
  struct Case {
    const char* what;
    const char* size;
    const char* pixelFormat;
    const char* options;
  };
  const Case cases[] = {
      {"plain", "176x144", "yuv420p", "-qscale:v 3"},
      {"intra VLC table", "176x144", "yuv420p", "-qscale:v 2 -intra_vlc 1"},
      {"alternate scan", "176x144", "yuv420p", "-qscale:v 3 -alternate_scan 1"},
      {"non-linear quantiser", "176x144", "yuv420p", "-qscale:v 5 -qmax 28 -non_linear_quant 1"},
      {"field DCT", "176x144", "yuv420p", "-qscale:v 3 -flags +ildct"},
      {"4:2:2", "176x144", "yuv422p", "-qscale:v 3"},
      {"DC precision 10", "176x144", "yuv420p", "-qscale:v 2 -dc 10"},
      {"custom intra matrix", "176x144", "yuv420p",
       "-qscale:v 3 -intra_matrix "
       "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,"
       "40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71"},
      {"fine quantiser, 1080 lines in 68 rows", "1920x1080", "yuv420p", "-qscale:v 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m2v";
    const std::string raw = mDir + "/out.yuv";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + c.size +
                               ":rate=25 -frames:v 3 -pix_fmt " + c.pixelFormat +
                               " -c:v mpeg2video -g 1 -bf 0 " + c.options + " -f mpeg2video " + stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::string decode = "ffmpeg -nostdin -v error -y -threads 1 -i " + stream + " -f rawvideo -pix_fmt " +
                               c.pixelFormat + " " + raw;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    const std::vector<uint8_t> theirs = ReadBytes(raw);

    std::vector<std::vector<CDecodedPicture>> byBuild;
    for (const int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      CIntraDecoder ours;
      ASSERT_TRUE(ours.Decode(bytes, build)) << ours.failure;
      ASSERT_EQ(ours.pictures.size(), 3u);
      size_t offset = 0;
      for (size_t n = 0; n < ours.pictures.size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) {
          const std::vector<uint8_t>& mine = ours.pictures[n].planes[p];
          ASSERT_LE(offset + mine.size(), theirs.size());
          int32_t worst = 0;
          double squared = 0;
          for (size_t s = 0; s < mine.size(); ++s) {
            const int32_t d = std::abs(int32_t(mine[s]) - int32_t(theirs[offset + s]));
            worst = std::max(worst, d);
            squared += double(d) * d;
          }
          offset += mine.size();
          const double mse = squared / double(mine.size());
          const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
          EXPECT_LE(worst, 2) << "picture " << n << " plane " << p;
          EXPECT_GE(psnr, 50.0) << "picture " << n << " plane " << p;
        }
      }
      EXPECT_EQ(offset, theirs.size());
      byBuild.push_back(ours.pictures);
    }
    // Both builds give the same pictures.
    for (size_t b = 1; b < byBuild.size(); ++b) {
      for (size_t n = 0; n < byBuild[0].size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(byBuild[b][n].planes[p], byBuild[0][n].planes[p]);
      }
    }
  }
}

}  // namespace
