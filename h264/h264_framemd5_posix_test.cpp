// The h264_framemd5 program against ffmpeg itself: for streams libx264
// makes at test time (CAVLC, CABAC with B pictures at 29.97 frames a second,
// a cropped size with a sample aspect ratio, several slices a picture) and
// one of our own without VUI, its output must be the very text of
// `ffmpeg -i FILE -fflags +bitexact -f framemd5 -`, header included, on one
// decoder thread and on several, with the service's choice of kernels, the
// single-pass ones only and the parse and reconstruction ones. A stream the
// decoder refuses ends with a reason and a failing status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/testing/x264_streams.h"

namespace {

// The program's standard output, its status and what it wrote to stderr.
struct ToolRun {
  CCommandOutput output;
  std::string errors;
};

ToolRun RunTool(const CX264StreamFolder& folder, const std::string& arguments) {
  const std::string errors = folder.File("tool_errors.txt");
  ToolRun run;
  run.output = RunCommandOutput(std::string(TARNIX_H264_FRAMEMD5_PROGRAM) + " " + arguments + " 2>" + errors);
  const std::vector<uint8_t> bytes = ReadWholeFile(errors);
  run.errors.assign(bytes.begin(), bytes.end());
  return run;
}

struct ToolStream {
  const char* name;
  const char* params;  // x264 parameters
  const char* size;
  int32_t frames;
  const char* filters;
  const char* options;
};

TEST(H2FrameMd5ToolTest, PrintsFfmpegsFrameMd5LinesOnOneThreadAndOnSeveral) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const ToolStream streams[] = {
      {"cavlc", "cabac=0:bframes=0:keyint=4", "176x144", 6, "", ""},
      // Timing information of 30000/1001: the time base follows the SPS.
      {"cabac_b", "bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 9, "", "-r 30000/1001"},
      // Cropped right and bottom, samples 64:45 (an extended ratio).
      {"cropped_sar", "bframes=2:b-adapt=0", "98x62", 5, ",setsar=64/45", ""},
      {"slices", "bframes=2:b-adapt=0:slices=4:8x8dct=1", "320x240", 6, "", ""},
  };
  std::vector<std::string> files;
  for (const ToolStream& s : streams) {
    files.push_back(folder.Make(s.name, s.params, s.size, s.frames, s.filters, s.options));
    ASSERT_FALSE(files.back().empty()) << "ffmpeg could not make " << s.name;
  }
  // No VUI at all: 25 frames a second and an unspecified aspect ratio, as
  // ffmpeg assumes for raw input.
  const std::string own = folder.File("pcm.264");
  ASSERT_TRUE(RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR + "/h264/testdata/ipcm_stream.py " + own +
                               " 3 5 4 41 motion=40")
                  .Succeeded());
  files.push_back(own);

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string expected = FfmpegFrameMd5Text(file);
    ASSERT_FALSE(expected.empty()) << "ffmpeg could not decode the stream";
    for (const char* threads : {"1", "3"}) {
      for (const char* kernels : {"", " --single", " --two-pass"}) {
        SCOPED_TRACE(std::string("threads ") + threads + kernels);
        const ToolRun run = RunTool(folder, file + " --threads " + threads + kernels);
        EXPECT_EQ(run.output.status, 0) << run.errors;
        EXPECT_EQ(run.output.text, expected);
        EXPECT_EQ(run.errors, "");
      }
    }
  }
  // The header's fields came from the streams, not from defaults that
  // happen to agree.
  EXPECT_NE(FfmpegFrameMd5Text(files[1]).find("#tb 0: 1001/30000\n"), std::string::npos);
  EXPECT_NE(FfmpegFrameMd5Text(files[2]).find("#dimensions 0: 98x62\n#sar 0: 64/45\n"), std::string::npos);
  EXPECT_NE(FfmpegFrameMd5Text(own).find("#tb 0: 1/25\n"), std::string::npos);
  EXPECT_NE(FfmpegFrameMd5Text(own).find("#sar 0: 0/1\n"), std::string::npos);
}

TEST(H2FrameMd5ToolTest, RefusalsFailWithAReason) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string refused = folder.Make("chroma422", "cabac=0:bframes=0", "64x48", 2, "", "-pix_fmt yuv422p");
  const std::string fine = folder.Make("fine", "bframes=0", "64x48", 2);
  ASSERT_FALSE(refused.empty());
  ASSERT_FALSE(fine.empty());
  struct Case {
    std::string arguments;
    int status;
    const char* reason;  // part of stderr
  };
  const Case cases[] = {
      {refused, 1, "no picture decoded"},
      {folder.File("absent.264"), 1, "cannot open"},
      {fine + " --threads 0", 2, "--threads"},
      {"", 2, "no stream given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = RunTool(folder, c.arguments);
    EXPECT_EQ(run.output.status, c.status);
    EXPECT_EQ(run.output.text, "");
    EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
  }
  // The decoder's own reason comes before the summary.
  const ToolRun run = RunTool(folder, refused);
  EXPECT_NE(run.errors.find("SPS"), std::string::npos) << run.errors;
}

}  // namespace
