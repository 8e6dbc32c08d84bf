// Every rotation code through the reframer against Debian's ffmpeg: one
// testsrc2 frame turned by the reframer (the phone's tag announcing the
// rotation) and by ffmpeg's hflip, vflip and transpose filters. The target
// has the turned picture's size, so nothing scales and the two must agree
// byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "streaming/receive/reframer_push_socket.h"
#include "streaming/receive/testing/reframer_rig.h"

namespace {

using reframer_test::CReframerRig;
using reframer_test::MemoryTarget;
using reframer_test::PhoneTag;

// The shell's exit status is 0 only when ffmpeg starts and succeeds; a missing program gives a
// nonzero status, and the test is skipped.
bool HaveFfmpegForReframer() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// Binary mode keeps the raw samples unchanged. A file that cannot be opened reads as an empty
// string, which the size check on the source picture catches.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ReframerRotationFfmpeg, EveryRotationMatchesFfmpegsFilters) {
  if (!HaveFfmpegForReframer()) GTEST_SKIP() << "ffmpeg is not installed";
  const char* dirRoot = std::getenv("TARNIX_BINARY_DIR");
  // The process id gives each concurrent run a directory of its own.
  const std::string dir =
      std::string(dirRoot != nullptr ? dirRoot : "/tmp") + "/reframer-rotation-data/" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  constexpr int32_t kWidth = 64, kHeight = 48;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string source = dir + "/source.nv12";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=1 -frames:v 1 -pix_fmt nv12 -f rawvideo '" + source + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::string picture = ReadFileText(source);
  // NV12 holds a full luma plane and a half-size interleaved chroma plane: 64 * 48 * 3 / 2 = 4608
  // bytes.
  ASSERT_EQ(picture.size(), size_t(kWidth * kHeight * 3 / 2));

  // Indexed by rotation code, so the order matters: 6 is 90CW (clock) and 7 is 90CCW (cclock).
  // Slot 0 only keeps the indices aligned, as the loop starts at 1.
  const char* const filters[8] = {"null",
                                  "hflip",
                                  "vflip",
                                  "hflip,vflip",
                                  "transpose=cclock_flip",
                                  "transpose=clock_flip",
                                  "transpose=clock",
                                  "transpose=cclock"};
  for (int32_t code = 1; code < 8; ++code) {
    SCOPED_TRACE(filters[code]);
    CReframerRig rig(false);
    // Codes 4 to 7 swap the axes, so the 64x48 picture needs a 48x64 target; otherwise it would be
    // scaled or padded and could not match.
    const bool turns = code >= 4;
    const ZPReframerSpecsPtr specs(
        new ZPReframerSpecs(MemoryTarget(turns ? kHeight : kWidth, turns ? kWidth : kHeight), {}, false));
    // Starts with rotation mode 0, so the turn comes from the tag alone.
    const ZPReframerPushSocketPtr socket(
        new ZPReframerPushSocket(rig.sink, rig.cache, ZPReframerLiveOptions::MakeDefault(), specs, 0, false));
    CSidebandList tags;
    // Position 0 is relative to the sequential write, hence its first frame.
    tags.Insert(PhoneTag(code), 0);
    UlqResult result = 1;
    ASSERT_EQ(CReframerRig::Write(*socket, {rig.Frame(kWidth, kHeight, picture)}, kSeqPosition, tags, &result), 1);
    ASSERT_EQ(result, 0);

    const std::string out = dir + "/turned-" + std::to_string(code) + ".nv12";
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt nv12 -s " + size + " -i '" +
                                source + "' -vf " + filters[code] + " -f rawvideo '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto taken = rig.sink->Taken();
    ASSERT_EQ(taken.size(), 1u);
    // Comparing inside EXPECT_TRUE avoids dumping both pictures on a mismatch, and the remaining
    // codes still run.
    EXPECT_TRUE(ReadFileText(out) == reframer_test::PackedPlanesOf(taken[0].frame));
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
