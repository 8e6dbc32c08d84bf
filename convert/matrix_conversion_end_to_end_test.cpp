// A BT.709 full-range phone stream (NV12) converted for a camera that reads
// 32-bit BGRA, through the converter with its real kernels: the colour
// matrix the converter composes must reach a kernel and give the colours
// of a numpy model of the BT.709 full-range equations
// (testdata/matrix_conversion_vectors.py), with the default approximate
// colours allowed and with them forbidden; and a colour adjustment on a
// default stream must reach the matrix in the same way.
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

struct CModelVectors {
  int32_t w = 0, h = 0;
  double brightness = 0, contrast = 0, saturation = 0;
  std::vector<uint8_t> source, expected, adjustedSource, adjustedExpected;
};

CModelVectors ReadModelVectors() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/matrix_conversion_vectors.txt");
  CModelVectors v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, hex;
    fields >> tag;
    if (tag == "size") fields >> v.w >> v.h;
    if (tag == "adjust") fields >> v.brightness >> v.contrast >> v.saturation;
    if (tag == "source" && fields >> hex) v.source = Hex(hex);
    if (tag == "expect" && fields >> hex) v.expected = Hex(hex);
    if (tag == "adjusted_source" && fields >> hex) v.adjustedSource = Hex(hex);
    if (tag == "adjusted_expect" && fields >> hex) v.adjustedExpected = Hex(hex);
  }
  return v;
}

// Converts the w x h NV12 picture (luma rows, then the interleaved chroma
// rows) with the colour description spec into BGRA through the converter;
// the largest difference of any byte to expected, -1 when it failed.
int32_t ConvertAndCompare(const CModelVectors& v, const std::vector<uint8_t>& source,
                          const std::vector<uint8_t>& expected, CColorSpec spec, const CImageConversionPars& pars) {
  const int32_t w = v.w, h = v.h;
  if (source.size() != size_t(w * h * 3 / 2) || expected.size() != size_t(w * h * 4)) return -1;
  CImageTraits nv12 = MakeTraits(kFormatNV12, w, h);
  nv12.mColorSpec = spec;
  CPicture src(nv12);
  const MDKernelPicture layout = MakeKernelSource(src.spec);
  for (int32_t r = 0; r < h; ++r) std::memcpy(layout.planes[0] + r * layout.rowBytes[0], &source[size_t(r * w)], size_t(w));
  for (int32_t r = 0; r < h / 2; ++r) {
    std::memcpy(layout.planes[1] + r * layout.rowBytes[1], &source[size_t(w * h + r * w)], size_t(w));
  }
  CPicture dst(MakeTraits(kFormatBGRA, w, h), 0);
  MDBasicConverter converter{CRelayLoggerPtr()};
  if (converter.Convert(src.spec, dst.spec, pars) == 0.0) return -1;
  const MDKernelPicture out = MakeKernelDestination(dst.spec);
  int32_t worst = 0;
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < 4 * w; ++x) {
      const int32_t d = std::abs(int32_t(out.planes[0][r * out.rowBytes[0] + x]) - int32_t(expected[size_t(r * 4 * w + x)]));
      worst = d > worst ? d : worst;
    }
  }
  return worst;
}

TEST(MatrixConversionEndToEnd, Bt709FullRangeIntoBgraMatchesTheModel) {
  const CModelVectors v = ReadModelVectors();
  ASSERT_GT(v.w, 0) << "the model's vectors are missing";
  for (const bool approximate : {true, false}) {
    SCOPED_TRACE(approximate ? "approximate colours allowed" : "exact colours");
    CImageConversionPars pars;
    pars.SetApproxColorsOK(approximate);
    // BT.709 primaries, transfer and matrix; full range.
    const int32_t worst = ConvertAndCompare(v, v.source, v.expected, CColorSpec(5, 1, 1, 1, true), pars);
    EXPECT_GE(worst, 0) << "the conversion failed";
    EXPECT_LE(worst, 1);
  }
}

// The brightness, contrast and saturation the reframer sets on its
// conversion reach the matrix: a stream with the default description, which
// alone needs no matrix, gets the adjusted colours.
TEST(MatrixConversionEndToEnd, ColourAdjustmentReachesTheMatrix) {
  const CModelVectors v = ReadModelVectors();
  ASSERT_GT(v.w, 0) << "the model's vectors are missing";
  for (const bool approximate : {true, false}) {
    SCOPED_TRACE(approximate ? "approximate colours allowed" : "exact colours");
    CImageConversionPars pars;
    pars.SetApproxColorsOK(approximate);
    pars.SetColorAdjustment(CColorAdjustment(v.brightness, v.contrast, v.saturation));
    const int32_t worst =
        ConvertAndCompare(v, v.adjustedSource, v.adjustedExpected, CColorSpec(kDefaultColorSpec), pars);
    EXPECT_GE(worst, 0) << "the conversion failed";
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
