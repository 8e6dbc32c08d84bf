// The decoder against stored references: every stream of
// testdata/conformance/ (raw H.264 that x264 made once, one per coding
// feature; make_streams.py there says how), decoded on one worker and on
// several in each threading mode with parse and reconstruction tasks (2
// inline, 3 and 5 on the workers), must give picture by picture the MD5s
// that ffmpeg gave for it when it was made (NAME.framemd5 beside it). Every
// slice goes through the parse and reconstruction kernels there. The
// references do not move with
// the installed x264 or ffmpeg, and the test needs neither, so it also runs
// in the Windows build under Wine. The tests that make their streams at test
// time and ask a live ffmpeg stay beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text/md5_hash.h"
#include "h264/testing/decoded_frames.h"

namespace {

const std::filesystem::path kFolder = std::filesystem::path(TARNIX_SOURCE_DIR) / "h264/testdata/conformance";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hash column of a framemd5 file, picture after picture.
std::vector<std::string> StoredMd5s(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find_last_of(',');
    const size_t start = comma == std::string::npos ? comma : line.find_first_not_of(' ', comma + 1);
    if (start != std::string::npos) md5s.push_back(line.substr(start));
  }
  return md5s;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) {
  CMD5Hash hash;
  hash.UpdateBytes(bytes.data(), bytes.size());
  uint8_t digest[16];
  hash.Final(digest);
  char text[33];
  for (int32_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::vector<std::filesystem::path> StoredStreams() {
  std::vector<std::filesystem::path> streams;
  for (const auto& entry : std::filesystem::directory_iterator(kFolder)) {
    if (entry.path().extension() == ".264") streams.push_back(entry.path());
  }
  std::sort(streams.begin(), streams.end());
  return streams;
}

TEST(H2ConformanceStreams, EveryStoredStreamGivesItsStoredPictures) {
  const std::vector<std::filesystem::path> streams = StoredStreams();
  ASSERT_FALSE(streams.empty()) << "no stream in " << kFolder.string();
  for (const std::filesystem::path& stream : streams) {
    const std::vector<std::string> expected = StoredMd5s(std::filesystem::path(stream).replace_extension(".framemd5"));
    ASSERT_FALSE(expected.empty()) << "no reference beside " << stream.string();
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    struct Run {
      int32_t workers;
      int32_t mode;  // configured threading mode; 0: the decoder's own
    };
    for (const Run r : {Run{1, 0}, Run{3, 0}, Run{1, 2}, Run{3, 2}, Run{4, 5}}) {
      SCOPED_TRACE(stream.filename().string() + " on " + std::to_string(r.workers) + " workers, mode " +
                   std::to_string(r.mode));
      const H2DecodeOptions options = r.mode == 0 ? H2DecodeOptions::ForMode(r.workers, 3)
                                                  : H2DecodeOptions::ForMode(r.workers, r.mode);
      const H2DecodeRun run = DecodeWithSoftwareBlitter(bytes, options);
      ASSERT_EQ(run.frames.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Md5Hex(run.frames[i].samples), expected[i]) << "picture " << i;
      }
      // One worker in the decoder's own mode decodes single-pass; every
      // other run splits the slices of every picture.
      const bool split = run.TookTwoPasses(r.mode == 0 ? 3 : r.mode);
      EXPECT_EQ(run.stats.frontRuns > 0, split);
      if (split) {
        EXPECT_EQ(run.stats.singleRuns, 0);
      }
      EXPECT_EQ(run.stats.backRuns, run.stats.frontRuns);
    }
  }
}

}  // namespace
