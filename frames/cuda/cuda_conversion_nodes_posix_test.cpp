// The kernel blits' pixels against pictures worked out by a python model of
// the colour standards (frames/cuda/testdata/yuv_model.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "frames/cuda/testing/cuda_blit_fixture.h"

namespace {

using namespace cuda_blit_test;

struct CModelSample {
  int value;
  bool near;  // the exact value lies near an integer: one off is allowed
};

// Runs the model over bytes and returns its samples.
std::vector<CModelSample> Model(const std::string& arguments, const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/cuda-yuv-model-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const CCommandOutput output = RunCommandOutput(std::string(TARNIX_PYTHON) + " " + TARNIX_SOURCE_DIR +
                                                 "/frames/cuda/testdata/yuv_model.py " + arguments + " " + path);
  std::remove(path);
  EXPECT_TRUE(output.Succeeded()) << output.text;
  std::vector<CModelSample> samples;
  std::istringstream in(output.text);
  for (std::string token; in >> token;)
    samples.push_back({std::atoi(token.c_str()), token.back() == '~'});
  return samples;
}

// Every sample equal to the model's, or one off where the model says so.
void ExpectModel(const std::vector<uint8_t>& got, const std::vector<CModelSample>& model, const char* what) {
  ASSERT_EQ(got.size(), model.size()) << what;
  int mismatches = 0;
  for (size_t i = 0; i < got.size() && mismatches < 10; ++i) {
    const int difference = int(got[i]) - model[i].value;
    if (difference == 0 || (model[i].near && (difference == 1 || difference == -1))) continue;
    ADD_FAILURE() << what << ": sample " << i << " is " << int(got[i]) << ", the model says " << model[i].value
                  << (model[i].near ? "~" : "");
    ++mismatches;
  }
}

// A BGRA picture of noise with the primaries, black, white and grey in its
// first 2 x 2 blocks. Alpha is noise unless opaque: the fixed kernels ignore
// it, the matrix kernels take it as the homogeneous component of the colour
// (255 standing for 1).
std::vector<uint8_t> Bgra(int32_t width, int32_t height, bool opaque) {
  std::vector<uint8_t> out(size_t(4 * width * height));
  uint32_t seed = 12345;
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (int32_t i = 0; i < 6 && 2 * i + 1 < width; ++i)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 2 * i; x < 2 * i + 2; ++x)
        for (int32_t k = 0; k < 3; ++k) out[size_t(4 * (y * width + x) + k)] = colours[i][k];
  if (opaque)
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CudaBlitPixelTest : public CudaBlitTest {
 protected:
  // BGRA of width x height through the step into a fresh NV12 frame of the
  // colour spec; the padding bytes right of each row must stay as they were.
  std::vector<uint8_t> ToNv12(int32_t width, int32_t height, uint32_t spec, CAbstractFrameSubtype sourceSubtype,
                              std::string* kernels) {
    const CImageTraits bgra = Picture(kFormatBGRA, width, height), nv12 = Picture(kFormatNV12, width, height, spec);
    const CCudaFramePtr source = Frame(CudaSpec(bgra)), dest = Frame(CudaSpec(nv12));
    if (!source || !dest) return {};
    WritePlane(*source, 0, 4 * width, Bgra(width, height, spec != kDefaultColorSpec));
    const int64_t pitch = CudaPlaneRowBytes(dest->GetOnDeviceSpec()->GetTraits(), 0);
    WritePlane(*dest, 0, pitch, std::vector<uint8_t>(size_t(pitch * height), 0xEE));
    WritePlane(*dest, 1, pitch, std::vector<uint8_t>(size_t(pitch * height / 2), 0xEE));
    driver_.ClearEvents();
    EXPECT_EQ(Run(Step(CudaSpec(bgra, sourceSubtype), CudaSpec(nv12)), source.Get(), dest.Get()), kResultSuccess);
    for (const std::string& line : Launches()) *kernels += line.substr(7, line.find(' ', 7) - 7) + " ";
    const std::vector<uint8_t> rows = ReadPlane(*dest, 0, pitch, height);
    for (int32_t y = 0; y < height; ++y)
      for (int64_t x = width; x < pitch; ++x)
        if (rows[size_t(y * pitch + x)] != 0xEE) ADD_FAILURE() << "byte " << x << " of row " << y << " written";
    return Concat(ReadPlane(*dest, 0, width, height), ReadPlane(*dest, 1, width, height / 2));
  }
};

// 50 x 30 leaves idle threads in the last block of each row and column.
TEST_F(CudaBlitPixelTest, BgraToNv12MatchesTheStandardsModel) {
  const struct {
    const char* what;
    uint32_t spec;
    const char* model;
    const char* kernels;
  } cases[] = {
      {"fixed BT.601 kernels", kDefaultColorSpec, "nv12fixed 601 50 30", "BGRAToNV12Luma BGRAToNV12Chroma "},
      {"matrix kernels, BT.601", 0x06060605u, "nv12 601 50 30", "Interleaved32To8 Interleaved32ToInterleaved16SubsampleXY "},
      {"matrix kernels, BT.709", 0x01010105u, "nv12 709 50 30", "Interleaved32To8 Interleaved32ToInterleaved16SubsampleXY "},
  };
  for (const auto& c : cases) {
    std::string kernels;
    const std::vector<uint8_t> got = ToNv12(50, 30, c.spec, kFrameSubtypeCudaD3D9Aliased, &kernels);
    EXPECT_EQ(kernels, c.kernels) << c.what;
    ExpectModel(got, Model(c.model, Bgra(50, 30, c.spec != kDefaultColorSpec)), c.what);
  }
}

TEST_F(CudaBlitPixelTest, Nv12ToBgraMatchesTheStandardsModel) {
  constexpr int32_t kWidth = 34, kHeight = 18;
  const CImageTraits nv12 = Picture(kFormatNV12, kWidth, kHeight), bgra = Picture(kFormatBGRA, kWidth, kHeight);
  // Luma and chroma inside their nominal ranges, so that the model's colours
  // lie near the RGB cube.
  std::vector<uint8_t> luma(size_t(kWidth * kHeight)), chroma(size_t(kWidth * kHeight / 2));
  uint32_t seed = 99;
  for (uint8_t& b : luma) b = static_cast<uint8_t>(16 + (seed = seed * 1103515245u + 12345u) % 220);
  for (uint8_t& b : chroma) b = static_cast<uint8_t>(64 + (seed = seed * 1103515245u + 12345u) % 129);
  const CCudaFramePtr source = Frame(CudaSpec(nv12)), dest = Frame(CudaSpec(bgra));
  ASSERT_TRUE(source && dest);
  WritePlane(*source, 0, kWidth, luma);
  WritePlane(*source, 1, kWidth, chroma);
  driver_.ClearEvents();
  std::string name;
  ASSERT_EQ(Run(Step(CudaSpec(nv12), CudaSpec(bgra)), source.Get(), dest.Get(), &name), kResultSuccess);
  EXPECT_EQ(name, "CudaNV12ToCudaBGRABlit");
  ASSERT_EQ(Launches().size(), 1u);
  EXPECT_EQ(Launches()[0].rfind("launch SemiPlanar420ToInterleaved32 grid=3x2x1 block=16x16x1 ", 0), 0u);
  ExpectModel(ReadPlane(*dest, 0, 4 * kWidth, kHeight),
              Model("bgra 601 " + std::to_string(kWidth) + " " + std::to_string(kHeight), Concat(luma, chroma)),
              "NV12 to BGRA");
}

}  // namespace
