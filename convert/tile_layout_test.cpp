// The tiled picture kernels against python models of the 64x32 Z-flipped
// and 64x16 raster tile orders (testdata/tile_layout_vectors.py): every
// destination byte, the ones the kernels leave alone included, in both
// builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/testing/kernel_pictures.h"
#include "media/image_buffer_spec.h"

namespace {

struct CTileCase {
  std::string kernel;
  int32_t sourceFormat = 0, destinationFormat = 0, width = 0, height = 0;
  int32_t sourcePitch = 0, sourceHeight = 0, destinationPitch = 0, destinationHeight = 0;
  std::vector<std::vector<uint8_t>> source, expected;
};

std::vector<uint8_t> TileHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

std::vector<CTileCase> LoadTileCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/tile_layout_vectors.txt");
  std::vector<CTileCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, hex;
    fields >> tag;
    if (tag == "case") {
      CTileCase c;
      fields >> c.kernel >> c.sourceFormat >> c.destinationFormat >> c.width >> c.height >> c.sourcePitch >>
          c.sourceHeight >> c.destinationPitch >> c.destinationHeight;
      cases.push_back(c);
    } else if (!cases.empty() && fields >> hex) {
      (tag[0] == 's' ? cases.back().source : cases.back().expected).push_back(TileHex(hex));
    }
  }
  return cases;
}

// A picture over planes the test owns, with the allocation the case gives.
CImageBufferSpec TileSpec(int32_t format, int32_t width, int32_t height, int32_t pitch, int32_t allocHeight,
                          std::vector<std::vector<uint8_t>>* planes) {
  CImageBufferSpec spec;
  spec.SetFormat(CImageFormat(format));
  spec.SetSize(width, height);
  for (size_t p = 0; p < planes->size(); ++p) {
    spec.mPlaneAllocWidth[p] = pitch;
    spec.mPlaneAllocHeight[p] = allocHeight;
    spec.SetPlane(int32_t(p), (*planes)[p].data());
  }
  return spec;
}

TEST(TileLayouts, KernelsFollowTheZFlippedAndRasterOrders) {
  const std::vector<CTileCase> cases = LoadTileCases();
  ASSERT_FALSE(cases.empty()) << "the model's vectors are missing";
  for (const CTileCase& c : cases) {
    for (int32_t build : converter_testing::RunnableConversionBuilds()) {
      SCOPED_TRACE(c.kernel + " build " + std::to_string(build));
      std::vector<std::vector<uint8_t>> source = c.source, destination;
      for (const auto& plane : c.expected) destination.emplace_back(plane.size(), uint8_t(0x5A));
      const CImageBufferSpec in = TileSpec(c.sourceFormat, c.width, c.height, c.sourcePitch, c.sourceHeight, &source);
      CImageBufferSpec out =
          TileSpec(c.destinationFormat, c.width, c.height, c.destinationPitch, c.destinationHeight, &destination);
      ASSERT_EQ(converter_testing::RunTableKernel(c.kernel.c_str(), build, in, &out), 0);
      for (size_t p = 0; p < destination.size(); ++p) {
        size_t first = 0;
        while (first < destination[p].size() && destination[p][first] == c.expected[p][first]) ++first;
        EXPECT_EQ(first, destination[p].size()) << "plane " << p << ": first differing byte";
      }
    }
  }
}

// The layout rules the pitch and allocation height must meet.
TEST(TileLayouts, PicturesThatBreakTheLayoutAreRefused) {
  const struct {
    const char* kernel;
    int32_t source, destination, sourcePitch, sourceHeight, destinationPitch, destinationHeight, result;
  } cases[] = {
      {"VU_420SemiPlanarUVTiled64x32Swizzled_420Planar", 14, 1, 96, 64, 128, 64, -1},  // pitch no multiple of 64
      {"VU_420SemiPlanarUVTiled64x32Swizzled_420Planar", 14, 1, 128, 40, 128, 64, -1},  // height no multiple of 32
      {"VU_Planar_Tiled64x16", 12, 15, 128, 0, 96, 48, -1},
      {"VU_Planar_Tiled64x16", 12, 15, 128, 0, 128, 40, -1},
      {"VU_ARGB_420SemiPlanarUVTiled64x16", 6, 15, 128, 0, 96, 40, 0},  // the RGB writers check nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    std::vector<std::vector<uint8_t>> source(2, std::vector<uint8_t>(size_t(c.sourcePitch) * 4 * 64, 1));
    std::vector<std::vector<uint8_t>> destination(3, std::vector<uint8_t>(size_t(c.destinationPitch) * 64, 0x5A));
    if (c.source == 6) source.resize(1);
    if (c.destination == 15) destination.resize(2);
    const CImageBufferSpec in = TileSpec(c.source, 64, 32, c.sourcePitch, c.sourceHeight, &source);
    CImageBufferSpec out = TileSpec(c.destination, 64, 32, c.destinationPitch, c.destinationHeight, &destination);
    const std::vector<std::vector<uint8_t>> before = destination;
    ASSERT_EQ(converter_testing::RunTableKernel(c.kernel, -1, in, &out), c.result);
    if (c.result < 0) {
      EXPECT_EQ(destination, before);
    }
  }
}

}  // namespace
