// The decoder's choice of the direct output variant, end to end through its
// decoder interface on an interlaced MPEG-2 stream ffmpeg makes: the
// deinterlacing variants (which read the macroblock row above) run only on
// one slice worker taking the slices in stream order, never on several;
// the decoder allowed four workers then writes exactly the output frames of
// a decoder allowed one, and without deinterlacing it spreads the slices
// over its workers. The output frames the decoder is handed have guard
// bytes around every plane. The machine is taken to have four processors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/md_performance_controller.h"
#include "mpeg/testing/md_ffmpeg_fixture.h"
#include "mpeg/testing/md_processor_run.h"

namespace {

class MDProcessorDirectOutputTest : public MDFfmpegTest {
 protected:
  void SetUp() override {
    MDFfmpegTest::SetUp();
    SetProcessors(4);
  }
  void TearDown() override {
    CCPUFeatureWord::ResetForTesting();
    MDPerformanceController::ResetProcessorInfoForTesting();
    MDFfmpegTest::TearDown();
  }
  static void SetProcessors(int32_t count) {
    CCPUFeatureWord machine = CCPUFeatureWord::ReadLive();
    machine.processorCount = count;
    CCPUFeatureWord::OverrideForTesting(machine);
  }
  // The MPEG-2 stream ffmpeg makes from a lavfi source and encoder options.
  std::vector<uint8_t> Encode(const std::string& source, const std::string& options) {
    const std::string stream = mDir + "/in.m2v";
    const std::string command = "ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i \"" + source + "\" " + options +
                                " -c:v mpeg2video -qscale:v 4 -f mpeg2video " + stream;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return MDReadFileBytes(stream);
  }
};

int32_t VariantOf(int32_t record) { return record % 40 / 4; }

TEST_F(MDProcessorDirectOutputTest, DeinterlacingVariantsRunOnOneWorkerInStreamOrder) {
  const std::vector<uint8_t> bytes = Encode("testsrc2=size=720x576:rate=50,tinterlace=interleave_top",
                                            "-frames:v 6 -pix_fmt yuv420p -flags +ildct+ilme -g 6 -bf 2");

  struct Case {
    const char* what;
    int32_t format, mode;
    int32_t variant;  // of every picture with four workers allowed
    int32_t workers;
  };
  const Case cases[] = {
      {"UYVY, adaptive", 4, kDeinterlaceAdaptive, 5, 1},
      {"UYVY, everywhere", 4, kDeinterlaceEverywhere, 5, 1},
      {"planar, adaptive", 1, kDeinterlaceAdaptive, 2, 1},
      {"UYVY, nowhere", 4, kDeinterlaceNowhere, 4, 4},
      {"planar, weave: no blend, and still the slices in order", 1, kDeinterlaceWeave, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMDRunOptions options;
    options.otfFormat = c.format;
    options.deinterlace[0] = options.deinterlace[1] = c.mode;
    options.recordChoices = true;
    options.maxThreads = 1;
    const CMDProcessorRun single = RunMDProcessor(bytes, options);
    options.maxThreads = 4;
    const CMDProcessorRun pooled = RunMDProcessor(bytes, options);
    ASSERT_EQ(pooled.choices.size(), 6u);
    for (const CMDPictureChoice& choice : pooled.choices) {
      EXPECT_EQ(VariantOf(choice.record), c.variant);
      EXPECT_EQ(choice.workers, c.workers);
      if (choice.workers > 1) {
        EXPECT_NE(VariantOf(choice.record) % 3, 2) << "a blending variant on several workers";
      }
    }
    ASSERT_EQ(pooled.pictures.size(), 6u);
    ASSERT_EQ(single.pictures.size(), 6u);
    for (size_t n = 0; n < pooled.pictures.size(); ++n) {
      const CMDEmittedPicture& mine = pooled.pictures[n];
      EXPECT_TRUE(mine.outputGuardsIntact) << "picture " << n;
      for (int32_t p = 0; p < (c.format == 1 ? 3 : 1); ++p) {
        ASSERT_FALSE(mine.output[p].empty()) << "picture " << n << " plane " << p;
        EXPECT_TRUE(mine.output[p] == single.pictures[n].output[p]) << "picture " << n << " plane " << p;
        // Written: mostly not the fill the frame came with.
        int64_t unwritten = 0;
        for (const uint8_t v : mine.output[p]) unwritten += v == CMDGuardedOutputBuffer::kFill ? 1 : 0;
        EXPECT_LT(unwritten, int64_t(mine.output[p].size() / 2)) << "picture " << n << " plane " << p;
      }
    }
  }
}

TEST_F(MDProcessorDirectOutputTest, CopiedOutputHoldsTheDecodedPictures) {
  // Without deinterlacing, on four workers: the planar output frame holds
  // the pictures the decoder gives without an output format, the UYVY one
  // their packing (Cb, Y0, Cr, Y1, each chroma row on two rows), in display
  // order, B pictures included.
  const std::vector<uint8_t> bytes = Encode("testsrc2=size=352x288:rate=25", "-frames:v 6 -pix_fmt yuv420p -g 6 -bf 2");
  const CMDProcessorRun plain = RunMDProcessor(bytes);
  ASSERT_EQ(plain.pictures.size(), 6u);
  for (const int32_t format : {1, 4}) {
    SCOPED_TRACE(format);
    CMDRunOptions options;
    options.otfFormat = format;
    options.maxThreads = 4;
    options.recordChoices = true;
    const CMDProcessorRun direct = RunMDProcessor(bytes, options);
    ASSERT_EQ(direct.pictures.size(), 6u);
    for (const CMDPictureChoice& choice : direct.choices) EXPECT_EQ(VariantOf(choice.record), format == 1 ? 1 : 4);
    for (size_t n = 0; n < 6; ++n) {
      const CMDEmittedPicture& in = plain.pictures[n];
      const CMDEmittedPicture& out = direct.pictures[n];
      ASSERT_TRUE(out.outputGuardsIntact);
      const size_t lumaPitch = size_t(out.outputPitch[0]);
      for (int32_t y = 0; y < 288; ++y) {
        for (int32_t x = 0; x < 352; ++x) {
          const uint8_t luma = in.planes[0][size_t(y) * 352 + x];
          const uint8_t cb = in.planes[1][size_t(y / 2) * 176 + x / 2];
          const uint8_t cr = in.planes[2][size_t(y / 2) * 176 + x / 2];
          if (format == 1) {
            const size_t chromaPitch = size_t(out.outputPitch[1]);
            ASSERT_EQ(out.output[0][y * lumaPitch + x], luma) << n << ": " << x << "," << y;
            ASSERT_EQ(out.output[1][(y / 2) * chromaPitch + x / 2], cb) << n << ": " << x << "," << y;
            ASSERT_EQ(out.output[2][(y / 2) * chromaPitch + x / 2], cr) << n << ": " << x << "," << y;
          } else {
            const uint8_t* pair = out.output[0].data() + y * lumaPitch + 4 * (x / 2);
            ASSERT_EQ(pair[1 + 2 * (x & 1)], luma) << n << ": " << x << "," << y;
            ASSERT_EQ(pair[0], cb) << n << ": " << x << "," << y;
            ASSERT_EQ(pair[2], cr) << n << ": " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(MDProcessorDirectOutputTest, AnOutputFrameSmallerThanTheWindowIsConvertedInto) {
  // An allocation forced to the display size of a picture whose coded size
  // is larger: the kernels, which write whole macroblocks, would write past
  // the frame, so the picture is decoded plainly and converted.
  const std::vector<uint8_t> bytes = Encode("testsrc2=size=344x280:rate=25", "-frames:v 3 -pix_fmt yuv420p -g 3 -bf 1");
  for (const int32_t format : {1, 4}) {
    SCOPED_TRACE(format);
    CMDRunOptions options;
    options.otfFormat = format;
    options.otfForcedWidth = 344;
    options.otfForcedHeight = 280;
    options.recordChoices = true;
    const CMDProcessorRun run = RunMDProcessor(bytes, options);
    ASSERT_EQ(run.pictures.size(), 3u);
    for (const CMDPictureChoice& choice : run.choices) EXPECT_EQ(VariantOf(choice.record), 0);
    for (const CMDEmittedPicture& picture : run.pictures) {
      EXPECT_TRUE(picture.outputGuardsIntact);
      EXPECT_FALSE(picture.output[0].empty());
    }
  }
}

TEST_F(MDProcessorDirectOutputTest, PerformanceControllerDecisionsReachTheKernelChoice) {
  // The controller writes its decisions into the decoder before each I or
  // P picture; the decoder picks its kernels from them: weaving inhibited
  // on one processor makes "weave" blend (variant 5, one worker), not on
  // four; one-fourth output (any target 0 x 0 fits four times) takes the
  // one-fourth writers on the workers.
  const std::vector<uint8_t> bytes = Encode("testsrc2=size=720x576:rate=50,tinterlace=interleave_top",
                                            "-frames:v 3 -pix_fmt yuv420p -flags +ildct+ilme -g 3 -bf 1 -r 50");
  struct Case {
    const char* what;
    int32_t processors, targetWidth, targetHeight;
    int32_t variant, workers;
    int32_t outputRows;
  };
  const Case cases[] = {
      {"weaving inhibited on one processor", 1, -1, -1, 5, 1, 578},
      {"weaving on four processors", 4, -1, -1, 4, 1, 578},
      {"one-fourth size on four processors", 4, 0, 0, 6, 4, 290},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetProcessors(c.processors);
    MDPerformanceController::ResetProcessorInfoForTesting();
    MDPerformanceController::InitializeProcessorInfo(false);
    CMDRunOptions options;
    options.otfFormat = 4;
    options.maxThreads = 4;
    options.deinterlace[0] = options.deinterlace[1] = kDeinterlaceWeave;
    options.recordChoices = true;
    options.controllerTarget[0] = c.targetWidth;
    options.controllerTarget[1] = c.targetHeight;
    const CMDProcessorRun run = RunMDProcessor(bytes, options);
    ASSERT_EQ(run.choices.size(), 3u);
    for (const CMDPictureChoice& choice : run.choices) {
      EXPECT_EQ(VariantOf(choice.record), c.variant);
      EXPECT_EQ(choice.workers, c.workers);
    }
    ASSERT_EQ(run.pictures.size(), 3u);
    for (const CMDEmittedPicture& picture : run.pictures) {
      EXPECT_TRUE(picture.outputGuardsIntact);
      ASSERT_GT(picture.outputPitch[0], 0);
      EXPECT_EQ(int64_t(picture.output[0].size()) / picture.outputPitch[0], c.outputRows);
    }
  }
}

}  // namespace
