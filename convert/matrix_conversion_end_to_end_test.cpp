// A BT.709 full-range phone stream (NV12) converted for a camera that reads
// 32-bit BGRA, through the converter with its real kernels: the colour
// matrix the converter composes must reach a kernel and give the colours
// of a numpy model of the BT.709 full-range equations
// (testdata/matrix_conversion_vectors.py), with the default approximate
// colours allowed and with them forbidden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/kernel_frame.h"
#include "convert/md_basic_converter.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CPicture;
using converter_testing::MakeTraits;

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

TEST(MatrixConversionEndToEnd, Bt709FullRangeIntoBgraMatchesTheModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/matrix_conversion_vectors.txt");
  int32_t w = 0, h = 0;
  std::vector<uint8_t> source, expected;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, hex;
    fields >> tag;
    if (tag == "size") fields >> w >> h;
    if (tag == "source" && fields >> hex) source = Hex(hex);
    if (tag == "expect" && fields >> hex) expected = Hex(hex);
  }
  ASSERT_GT(w, 0) << "the model's vectors are missing";
  ASSERT_EQ(source.size(), size_t(w * h * 3 / 2));
  ASSERT_EQ(expected.size(), size_t(w * h * 4));

  for (const bool approximate : {true, false}) {
    SCOPED_TRACE(approximate ? "approximate colours allowed" : "exact colours");
    CImageTraits nv12 = MakeTraits(kFormatNV12, w, h);
    nv12.mColorSpec = CColorSpec(5, 1, 1, 1, true);  // BT.709 primaries, transfer and matrix; full range
    CPicture src(nv12);
    const MDKernelPicture layout = MakeKernelSource(src.spec);
    for (int32_t r = 0; r < h; ++r) std::memcpy(layout.planes[0] + r * layout.rowBytes[0], &source[size_t(r * w)], size_t(w));
    for (int32_t r = 0; r < h / 2; ++r) {
      std::memcpy(layout.planes[1] + r * layout.rowBytes[1], &source[size_t(w * h + r * w)], size_t(w));
    }
    CPicture dst(MakeTraits(kFormatBGRA, w, h), 0);
    CImageConversionPars pars;
    pars.SetApproxColorsOK(approximate);
    MDBasicConverter converter{CRelayLoggerPtr()};
    ASSERT_NE(converter.Convert(src.spec, dst.spec, pars), 0.0);
    const MDKernelPicture out = MakeKernelDestination(dst.spec);
    int32_t worst = 0;
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t x = 0; x < 4 * w; ++x) {
        const int32_t d = std::abs(int32_t(out.planes[0][r * out.rowBytes[0] + x]) - int32_t(expected[size_t(r * 4 * w + x)]));
        worst = d > worst ? d : worst;
      }
    }
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
