// The slice kernels' direct output (output variants 1 to 6, all four
// slots, both units) on streams ffmpeg makes while the test runs: every
// picture's output frame, guard bytes and the gaps between rows included,
// byte for byte against a python3 model written from the output rules
// (testdata/md_direct_output_model.py) applied to the planes variant 0
// decodes from the same slices, for windows cut by margins, stored
// top-down and bottom-up. The decoded planes themselves stay what variant 0
// makes (I and P) or untouched (B, which go through the scratch
// macroblock), and both vector builds write the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/md_ffmpeg_fixture.h"
#include "mpeg/testing/md_intra_stream.h"
#include "mpeg/testing/md_mpeg1_stream.h"

namespace {

struct COutputCase {
  int32_t variant;
  int32_t marginX, marginY;
  bool flipped;
  // Variant 5: the thresholds, and whether the model takes every macroblock
  // as blended or reads the decisions back from the output.
  int32_t motionThreshold = 0;
  float blendWeight = 0;
  bool allBlended = false;
};

// The windows every variant is run with: the whole picture, whole
// macroblock margins, an odd margin (a half macroblock more, which only the
// MPEG-1 UYVY output at full size cuts) on a frame stored bottom-up, one
// macroblock column and one macroblock row.
std::vector<COutputCase> Cases(int32_t mbWidth, int32_t mbHeight) {
  const int32_t oneColumn = (mbWidth - 1) / 2 * 16, oneRow = (mbHeight - 1) / 2 * 16;
  std::vector<COutputCase> cases;
  for (int32_t variant = 1; variant <= 6; ++variant) {
    const COutputCase windows[] = {
        {variant, 0, 0, false}, {variant, 16, 32, false}, {variant, 24, 16, true},
        {variant, oneColumn + 8, 0, false}, {variant, 0, oneRow, true},
    };
    for (COutputCase c : windows) {
      if (variant != 5) {
        cases.push_back(c);
        continue;
      }
      // Every macroblock blended (any activity beats a negative threshold),
      // and the decoder's own thresholds.
      c.motionThreshold = -1;
      c.blendWeight = 0.265f;
      c.allBlended = true;
      cases.push_back(c);
      c.motionThreshold = 327;
      c.allBlended = false;
      cases.push_back(c);
    }
  }
  return cases;
}

std::string Describe(const COutputCase& c) {
  std::ostringstream s;
  s << "variant " << c.variant << " margins " << c.marginX << "/" << c.marginY << (c.flipped ? " bottom-up" : "")
    << " threshold " << c.motionThreshold;
  return s.str();
}

struct CUnitRun {
  bool ok = false;
  std::string failure;
  std::vector<CMDCodedPicture> pictures;
  bool damaged = false;
};

// One unit's driver (CMPEG1Decoder or CIntraDecoder) over the stream.
template <typename Driver>
CUnitRun DecodeWith(const std::vector<uint8_t>& stream, int32_t build, const CMDOutputConfig& output) {
  Driver d;
  d.keepDecodingOrder = true;
  d.output = output;
  CUnitRun run;
  run.ok = d.Decode(stream, build);
  run.failure = d.failure;
  run.pictures = std::move(d.coded);
  run.damaged = d.outputDamaged;
  return run;
}

CUnitRun Decode(int32_t unit, const std::vector<uint8_t>& stream, int32_t build, const CMDOutputConfig& output) {
  return unit == 1 ? DecodeWith<CMPEG1Decoder>(stream, build, output) : DecodeWith<CIntraDecoder>(stream, build, output);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> OutputBytes(const std::vector<CMDCodedPicture>& pictures) {
  std::vector<uint8_t> bytes;
  for (const CMDCodedPicture& p : pictures) {
    for (const auto& plane : p.output.planes) bytes.insert(bytes.end(), plane.begin(), plane.end());
  }
  return bytes;
}

// Where the first differing byte of two output files lies.
std::string Locate(const std::vector<CMDCodedPicture>& pictures, size_t at) {
  for (size_t n = 0; n < pictures.size(); ++n) {
    for (int32_t p = 0; p < 3; ++p) {
      const CMDOutputFrame& f = pictures[n].output;
      if (at < f.planes[p].size()) {
        const int64_t offset = int64_t(at) - CMDOutputFrame::kGuard;
        std::ostringstream s;
        s << "picture " << n << " (type " << pictures[n].type << ") plane " << p;
        if (offset < 0 || offset >= int64_t(f.rows[p]) * f.pitch[p]) {
          s << " guard byte " << offset;
        } else {
          s << " memory row " << offset / f.pitch[p] << " byte " << offset % f.pitch[p];
        }
        return s.str();
      }
      at -= f.planes[p].size();
    }
  }
  return "past the end";
}

class MDDirectOutputFfmpegTest : public MDFfmpegTest {
 protected:
  // Runs every output case on the stream ffmpeg makes from the options.
  void Check(int32_t unit, const std::string& encode, int32_t chroma, int32_t minimumBlendedAndPlain) {
    const std::string stream = mDir + "/in.mpv";
    const std::string command = "ffmpeg -nostdin -v error -y -threads 1 " + encode + " " + stream;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = MDReadFileBytes(stream);

    const CUnitRun plain = Decode(unit, bytes, kBuildSse, CMDOutputConfig());
    ASSERT_TRUE(plain.ok) << plain.failure;
    ASSERT_GE(plain.pictures.size(), 4u);
    const CMDCodedPicture& first = plain.pictures[0];
    const int32_t mbWidth = first.pitch[0] / 16, mbHeight = first.lines[0] / 16;
    std::vector<uint8_t> pictureFile;
    for (const CMDCodedPicture& p : plain.pictures) {
      const int32_t type = p.type;
      pictureFile.insert(pictureFile.end(), reinterpret_cast<const uint8_t*>(&type),
                         reinterpret_cast<const uint8_t*>(&type) + 4);
      for (const auto& plane : p.planes) pictureFile.insert(pictureFile.end(), plane.begin(), plane.end());
    }
    WriteFile(mDir + "/pictures.bin", pictureFile);
    std::ostringstream coded;
    for (int32_t p = 0; p < 3; ++p) coded << (p ? ";" : "") << first.pitch[p] << "," << first.lines[p];

    std::vector<int32_t> builds;
    for (const int32_t b : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << b)) != 0) builds.push_back(b);
    }
    const std::vector<COutputCase> cases = Cases(mbWidth, mbHeight);
    std::vector<std::vector<CMDCodedPicture>> outputs(cases.size());
    std::ofstream jobs(mDir + "/jobs.txt");
    for (size_t i = 0; i < cases.size(); ++i) {
      const COutputCase& c = cases[i];
      SCOPED_TRACE(Describe(c));
      CMDOutputConfig config;
      config.variant = c.variant;
      config.marginX = c.marginX;
      config.marginY = c.marginY;
      config.flipped = c.flipped;
      config.setThresholds = c.variant == 5;
      config.motionThreshold = c.motionThreshold;
      config.blendWeight = c.blendWeight;
      for (size_t b = 0; b < builds.size(); ++b) {
        CUnitRun run = Decode(unit, bytes, builds[b], config);
        ASSERT_TRUE(run.ok) << run.failure;
        ASSERT_EQ(run.pictures.size(), plain.pictures.size());
        EXPECT_FALSE(run.damaged) << "a byte outside the window's rows changed";
        for (size_t n = 0; n < run.pictures.size(); ++n) {
          const CMDCodedPicture& mine = run.pictures[n];
          for (int32_t p = 0; p < 3; ++p) {
            if (mine.type == kMDPictureB) {
              // B pictures go from the scratch macroblock to the output only.
              EXPECT_EQ(mine.planes[p], std::vector<uint8_t>(mine.planes[p].size(), 0)) << "picture " << n;
            } else {
              EXPECT_EQ(mine.planes[p], plain.pictures[n].planes[p]) << "picture " << n << " plane " << p;
            }
          }
        }
        if (b == 0) {
          outputs[i] = std::move(run.pictures);
        } else {
          EXPECT_TRUE(OutputBytes(run.pictures) == OutputBytes(outputs[i])) << "the builds differ";
        }
      }
      const std::string actual = mDir + "/actual" + std::to_string(i) + ".bin";
      WriteFile(actual, OutputBytes(outputs[i]));
      const CMDOutputFrame& frame = outputs[i][0].output;
      std::ostringstream layout;
      for (int32_t p = 0; p < (c.variant <= 3 ? 3 : 1); ++p) {
        layout << (p ? ";" : "") << frame.rows[p] << "," << frame.rowBytes[p] << "," << frame.pitch[p];
      }
      jobs << "--pictures " << mDir << "/pictures.bin --actual " << actual << " --expected " << mDir << "/expected"
           << i << ".bin --unit " << unit << " --variant " << c.variant << " --mb " << mbWidth << " " << mbHeight
           << " --chroma " << chroma << " --margin " << c.marginX << " " << c.marginY << " --flip "
           << (c.flipped ? 1 : 0) << " --fill " << int32_t(config.fill) << " --guard " << CMDOutputFrame::kGuard
           << " --coded '" << coded.str() << "' --layout '" << layout.str() << "' --decisions "
           << (c.allBlended ? "all" : "infer") << "\n";
    }
    jobs.close();

    const std::string model = std::string(TARNIX_PYTHON) + " " + TARNIX_SOURCE_DIR +
                              "/mpeg/testdata/md_direct_output_model.py --jobs " + mDir + "/jobs.txt > " + mDir +
                              "/model.txt";
    ASSERT_EQ(std::system(model.c_str()), 0) << model;
    std::ifstream summary(mDir + "/model.txt");
    for (size_t i = 0; i < cases.size(); ++i) {
      const COutputCase& c = cases[i];
      SCOPED_TRACE(Describe(c));
      std::string word;
      int32_t pictures = 0, blended = 0, plainCount = 0;
      summary >> word >> pictures >> word >> blended >> word >> plainCount;
      EXPECT_EQ(pictures, int32_t(outputs[i].size()));
      if (c.variant == 5 && !c.allBlended && c.marginX == 0 && c.marginY == 0) {
        // The decoder's thresholds find both forms in these streams.
        EXPECT_GE(blended, minimumBlendedAndPlain);
        EXPECT_GE(plainCount, minimumBlendedAndPlain);
      }
      const std::vector<uint8_t> expected = MDReadFileBytes(mDir + "/expected" + std::to_string(i) + ".bin");
      const std::vector<uint8_t> actual = OutputBytes(outputs[i]);
      ASSERT_EQ(expected.size(), actual.size());
      size_t at = 0;
      while (at < actual.size() && actual[at] == expected[at]) ++at;
      EXPECT_EQ(at, actual.size()) << "first difference: " << Locate(outputs[i], at) << ", ours "
                                   << int32_t(actual[at]) << ", the model's " << int32_t(expected[at]);
    }
  }
};

TEST_F(MDDirectOutputFfmpegTest, MPEG1IPBWithSkippedMacroblocks) {
  Check(1,
        "-f lavfi -i \"smptebars=size=176x144:rate=25,drawbox=x=20+100*t:y=40:w=24:h=24:color=white:t=fill,"
        "noise=alls=20:allf=t\" -frames:v 9 -pix_fmt yuv420p -c:v mpeg1video -g 6 -bf 2 -qscale:v 4 -f mpeg1video",
        1, 10);
}

TEST_F(MDDirectOutputFfmpegTest, MPEG1SeveralSlicesPerRowOddSize) {
  Check(1,
        "-f lavfi -i testsrc2=size=178x100:rate=25 -frames:v 7 -pix_fmt yuv420p -c:v mpeg1video -g 6 -bf 2 "
        "-qscale:v 5 -ps 100 -f mpeg1video",
        1, 10);
}

TEST_F(MDDirectOutputFfmpegTest, MPEG2Progressive) {
  Check(2,
        "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 7 -pix_fmt yuv420p -c:v mpeg2video -g 6 -bf 2 "
        "-qscale:v 4 -f mpeg2video",
        1, 10);
}

TEST_F(MDDirectOutputFfmpegTest, MPEG2InterlacedFieldDCT420) {
  Check(2,
        "-f lavfi -i \"testsrc2=size=352x288:rate=50,tinterlace=interleave_top\" -frames:v 7 -pix_fmt yuv420p "
        "-c:v mpeg2video -flags +ildct+ilme -g 6 -bf 2 -qscale:v 4 -f mpeg2video",
        1, 10);
}

TEST_F(MDDirectOutputFfmpegTest, MPEG2InterlacedFieldDCT422) {
  Check(2,
        "-f lavfi -i \"testsrc2=size=352x288:rate=50,tinterlace=interleave_top\" -frames:v 7 -pix_fmt yuv422p "
        "-c:v mpeg2video -flags +ildct+ilme -g 6 -bf 2 -qscale:v 4 -f mpeg2video",
        2, 10);
}

}  // namespace
