// The checksum and histogram kernels of the base unit: each build and the
// converter's own operations against a python3 model of both scans
// (testdata/plane_scan_vectors.py), and the worked examples.
#include "convert/plane_scan_kernels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/md_basic_converter.h"
#include "media/image_buffer_spec.h"

namespace {

// One build's pair of kernels; the name goes into the failure trace to tell the builds apart.
struct CScanImpl {
  const char* name;
  MDPictureScanKernel checksum;
  MDPictureScanKernel histogram;
};

// Lists only the builds that RunnableKernelBuilds reports by bit number, because running
// instructions the processor lacks would end the whole test program. The list can be empty, so the
// model test asserts that it is not.
std::vector<CScanImpl> ScanBuilds() {
  std::vector<CScanImpl> builds;
  const uint32_t runnable = RunnableKernelBuilds();
  if (runnable & (1u << 2)) {
    builds.push_back({"build 2", UMDCONVERTERBASE::build2::VU_PictureChecksum,
                      UMDCONVERTERBASE::build2::Scalar_PictureHistogram});
  }
  if (runnable & (1u << 3)) {
    builds.push_back({"build 3", UMDCONVERTERBASE::build3::VU_PictureChecksum,
                      UMDCONVERTERBASE::build3::Scalar_PictureHistogram});
  }
  return builds;
}

// A picture over planes of its own, 16 x 16 aligned, no decoder overscan.
struct CScanPicture {
  CScanPicture(int32_t format, int32_t width, int32_t height) {
    spec.SetFormat(CImageFormat(format));
    spec.SetSize(width, height);
    spec.mFlags = 0xFFFF00;
  }
  // Planes are numbered in the order they are added. The spec keeps a raw pointer into the stored
  // bytes; moving a vector keeps its buffer, so the pointer survives growth of the outer list. A
  // copied CScanPicture would still point at the planes of the original.
  void AddPlane(std::vector<uint8_t> bytes) {
    planes.push_back(std::move(bytes));
    spec.SetPlane(int32_t(planes.size()) - 1, planes.back().data());
  }
  CImageBufferSpec spec;
  std::vector<std::vector<uint8_t>> planes;
};

// Two digits make one byte, so "0aff" becomes 10 and 255; an odd last digit is dropped.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// Each line gives a picture (format, size, overscan, trims and its planes in hex) followed by the
// checksum and the non-zero histogram counters. Every runnable build is checked first, then the
// converter's own operations on the same picture.
TEST(PlaneScanKernels, ChecksumsAndHistogramsEqualTheModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/plane_scan_vectors.txt");
  ASSERT_TRUE(in.good());
  const std::vector<CScanImpl> builds = ScanBuilds();
  ASSERT_FALSE(builds.empty());
  std::string line;
  int32_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int32_t format, width, height, trimW, trimH;
    double left, top, right, bottom;
    fields >> format >> width >> height >> left >> top >> right >> bottom >> trimW >> trimH;
    CScanPicture picture(format, width, height);
    picture.spec.SetOverscan(CImageRect(left, top, right, bottom));
    picture.planes.reserve(4);
    // The format decides how many hex fields follow, so it has to be set before the planes are
    // read.
    for (int32_t p = 0; p < picture.spec.GetPlaneCount(); ++p) {
      std::string hex;
      fields >> hex;
      picture.AddPlane(HexBytes(hex));
    }
    uint32_t checksum;
    fields >> checksum;
    std::vector<uint64_t> expected(1024, 0);
    // Counters are listed sparsely as index:count, the index being component * 256 + value:
    // "511:3" means value 255 of component 1 occurred three times. Those not listed stay 0, and
    // at() throws on an index past 1023.
    for (std::string count; fields >> count;) {
      const size_t colon = count.find(':');
      expected.at(std::stoul(count.substr(0, colon))) = std::stoull(count.substr(colon + 1));
    }
    SCOPED_TRACE(line.substr(0, 40));
    for (const CScanImpl& build : builds) {
      SCOPED_TRACE(build.name);
      MDPictureScanJob job;
      job.source = &picture.spec;
      job.trimWidth = trimW;
      job.trimHeight = trimH;
      build.checksum(&job);
      EXPECT_EQ(uint32_t(job.result), checksum);
      std::vector<uint64_t> counters(1024, 0);
      job.counters = counters.data();
      // The histogram kernel has to set the result to 0 itself; the -1 also clears away the
      // checksum left from the call before.
      job.result = -1;
      build.histogram(&job);
      EXPECT_EQ(job.result, 0);
      EXPECT_EQ(counters, expected);
    }
    // The converter's operations run the same kernels through their build records.
    MDBasicConverter converter{nullptr};
    EXPECT_EQ(converter.Checksum(picture.spec, trimW, trimH), checksum);
    std::vector<uint64_t> counters(1024, 0);
    EXPECT_TRUE(converter.Histogram(counters.data(), picture.spec, trimW, trimH));
    EXPECT_EQ(counters, expected);
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

// One plane of rows of the given bytes, as format 19 (one 8-bit plane).
uint32_t ChecksumOfRows(const CScanImpl& build, const std::vector<std::vector<uint8_t>>& rows) {
  const int32_t width = int32_t(rows[0].size());
  // Rounds the row length up to a multiple of 16: 3 and 16 give 16, 17 gives 32.
  const int32_t pitch = (width + 15) & ~15;
  CScanPicture picture(19, width, int32_t(rows.size()));
  // The padding after each row and the two extra rows hold 0xEE, so a kernel that counted bytes
  // outside the picture would return a different checksum.
  std::vector<uint8_t> plane(size_t(pitch) * (rows.size() + 2), 0xEE);
  for (size_t r = 0; r < rows.size(); ++r) std::copy(rows[r].begin(), rows[r].end(), plane.begin() + long(r * pitch));
  picture.AddPlane(plane);
  MDPictureScanJob job;
  job.source = &picture.spec;
  build.checksum(&job);
  return uint32_t(job.result);
}

TEST(PlaneScanKernels, WorkedExamples) {
  for (const CScanImpl& build : ScanBuilds()) {
    SCOPED_TRACE(build.name);
    const std::vector<uint8_t> small = {1, 2, 3};
    // The bytes add up to 6, and the shift by 2 after the step makes 24.
    EXPECT_EQ(ChecksumOfRows(build, {small}), 24u);
    // The second row continues from the first: (24 + 6) << 2 = 120.
    EXPECT_EQ(ChecksumOfRows(build, {small, small}), 120u);
    // One step per started 16 bytes: 17 bytes take two, 32 bytes two, 16 bytes one.
    EXPECT_EQ(ChecksumOfRows(build, {std::vector<uint8_t>(17, 1)}), ((16u << 2) + 1) << 2);
    EXPECT_EQ(ChecksumOfRows(build, {std::vector<uint8_t>(32, 1)}), ((16u << 2) + 16) << 2);
    EXPECT_EQ(ChecksumOfRows(build, {std::vector<uint8_t>(16, 1)}), 16u << 2);
    // Zero pixels give 1 rather than 0, which is what the converter's Checksum answers for an
    // empty build record.
    EXPECT_EQ(ChecksumOfRows(build, {std::vector<uint8_t>(40, 0)}), 1u);

    // RGB565 pure green, and counts that add up over calls.
    CScanPicture green(9, 1, 1);
    green.AddPlane(std::vector<uint8_t>(64, 0));
    // The bytes form 0x07E0, low byte first. All six green bits are set, and the expected counter
    // shows 63 widened by a shift to 63 << 2 = 252, not stretched to 255.
    green.planes[0][0] = 0xE0, green.planes[0][1] = 0x07;
    std::vector<uint64_t> counters(1024, 0);
    MDPictureScanJob job;
    job.source = &green.spec;
    job.counters = counters.data();
    // The counters are not cleared between the calls, so each expected count equals the call
    // number.
    for (int32_t call = 1; call <= 2; ++call) {
      build.histogram(&job);
      EXPECT_EQ(counters[0], uint64_t(call));
      EXPECT_EQ(counters[256 + 252], uint64_t(call));
      EXPECT_EQ(counters[512], uint64_t(call));
    }
    // NV21: the first byte of a chroma pair is V (table 2), the second U (table 1).
    CScanPicture nv21(13, 2, 2);
    // The padding holds 7 as well, so the expected count of 4 also shows that only the 2 x 2
    // visible pixels are counted.
    nv21.AddPlane(std::vector<uint8_t>(16 * 18, 7));
    std::vector<uint8_t> chroma(16 * 9, 0);
    // A 2 x 2 picture has a single chroma pair, so each chroma table gains one count against four
    // for luma.
    chroma[0] = 200, chroma[1] = 100;
    nv21.AddPlane(chroma);
    // The kernel adds to what is there, so the counts of the green picture must go first; the job
    // still points at this vector.
    std::fill(counters.begin(), counters.end(), 0);
    job.source = &nv21.spec;
    build.histogram(&job);
    EXPECT_EQ(counters[7], 4u);
    EXPECT_EQ(counters[512 + 200], 1u);
    EXPECT_EQ(counters[256 + 100], 1u);
  }
}

}  // namespace
