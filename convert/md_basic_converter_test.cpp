// The plain picture converter: which conversions it takes, and copies that
// honour each side's pitch and write nothing outside the picture.
#include "convert/md_basic_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "convert/testing/converter_seam.h"

namespace {

// An allocWidth of 0 leaves the allocation to the traits' own rules; any other value forces the
// width alone and passes 0 for the height.
CImageTraits Picture(int32_t width, int32_t height, int32_t format, int32_t allocWidth = 0) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  if (allocWidth != 0) traits.SetForcedAllocSize(allocWidth, 0);
  return traits;
}

CImageTraits Overscanned(CImageTraits traits) {
  traits.SetOverscan(CImageRect(8, 0, 0, 0));
  return traits;
}

// A picture over its own zeroed memory with guard bytes after it.
struct Buffer {
  // The fill covers picture and guard alike, so comparing the whole vector also shows writes past
  // the picture. Planes are assigned after memory.assign because assigning may move the storage;
  // for the same reason memory must not be resized later, nor a Buffer copied, since the copy's
  // spec would still point into the first one's bytes.
  explicit Buffer(const CImageTraits& traits, uint8_t fill) : spec(traits) {
    memory.assign(size_t(traits.GetAdjacentAllocationSize(0, 0, 0)) + kGuard, fill);
    spec.AssignAdjacentPlanes(memory.data(), 0, 0, 0);
  }
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> memory;
  CImageBufferSpec spec;
};

// One row of the table: a request that differs from the plain 64x32 NV12 copy in one respect, and
// whether CanConvert takes it.
struct CanCase {
  const char* name;
  CImageTraits source, destination;
  int32_t rotation, blend;
  bool expected;
};

}  // namespace

TEST(MDBasicConverter, TakesOnlyCopiesAndCrops) {
  const CanCase cases[] = {
      {"same", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatNV12), 0, 0, true},
      {"crop", Picture(64, 32, kFormatNV12), Picture(30, 10, kFormatNV12), 0, 0, true},
      {"other pitch", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatNV12, 128), 0, 0, true},
      {"opaque blend", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatNV12), 0, kBlendOpaque, true},
      {"larger", Picture(64, 32, kFormatNV12), Picture(66, 32, kFormatNV12), 0, 0, false},
      {"format", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatYUV420P), 0, 0, false},
      {"no size", Picture(64, 32, kFormatNV12), Picture(0, 0, kFormatNV12), 0, 0, false},
      {"overscan", Picture(64, 32, kFormatNV12), Overscanned(Picture(64, 32, kFormatNV12)), 0, 0, false},
      {"rotation", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatNV12), 1, 0, false},
      {"alpha blend", Picture(64, 32, kFormatNV12), Picture(64, 32, kFormatNV12), 0, kBlendAlphaFirst, false},
  };
  // Without kernels in the tables only the plain copy and crop remain.
  const converter_testing::CEmptyTablesScope empty;
  MDBasicConverter converter{CRelayLoggerPtr()};
  for (const CanCase& c : cases) {
    CImageConversionPars pars;
    pars.SetRotation(c.rotation);
    pars.SetBlend(c.blend);
    EXPECT_EQ(converter.CanConvert(c.source, c.destination, pars), c.expected) << c.name;
  }
}

// A crop into a wider destination: every row both allocations hold lands at
// the destination's pitch, as wide as the narrower pitch, and nothing else
// changes.
TEST(MDBasicConverter, CropHonoursBothPitches) {
  // The two formats lay out chroma differently, interleaved in one plane or split into two, so the
  // per-plane loop runs with different plane counts.
  for (const int32_t format : {int32_t(kFormatNV12), int32_t(kFormatYUV420P)}) {
    SCOPED_TRACE(format);
    Buffer source(Picture(64, 32, format), 0);
    // Bytes run 3, 10, 17 and so on; as 7 is odd the pattern repeats only after 256 bytes, so a
    // copy displaced by less than that mismatches at each byte.
    for (size_t i = 0; i < source.memory.size(); ++i) source.memory[i] = uint8_t(i * 7 + 3);
    Buffer destination(Picture(30, 10, format, 96), 0xEE);
    MDBasicConverter converter{CRelayLoggerPtr()};
    ASSERT_GT(converter.ConvertWithPars(source.spec, destination.spec, CImageConversionPars()), 0.0);
    // Starting from the destination's own fill means that padding, rows beyond the copy and guard
    // bytes are all expected to keep 0xEE.
    std::vector<uint8_t> expected(destination.memory.size(), 0xEE);
    const int32_t planes = destination.spec.GetPlaneCount();
    for (int32_t p = 0; p < planes; ++p) {
      const int64_t rows = std::min(source.spec.GetPlaneRows(p), destination.spec.GetPlaneRows(p));
      const int64_t bytes = std::min(source.spec.GetPlanePitch(p), destination.spec.GetPlanePitch(p));
      // The copied width must at least hold the 30 visible columns, or the expectation built below
      // would accept a truncated picture.
      ASSERT_GE(bytes, destination.spec.GetPlaneRowBytes(30, p, true));
      // Planes are addressed as offsets into memory, so one vector comparison covers them together
      // with the gaps between them.
      const int64_t offset = destination.spec.GetPlane(p) - destination.memory.data();
      for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < bytes; ++x) {
          expected[size_t(offset + y * destination.spec.GetPlanePitch(p) + x)] =
              source.spec.GetPlane(p)[y * source.spec.GetPlanePitch(p) + x];
        }
      }
    }
    EXPECT_EQ(destination.memory, expected);
  }
}

// A conversion it cannot do, or a missing plane, converts nothing.
TEST(MDBasicConverter, RefusedPicturesStayUntouched) {
  MDBasicConverter converter{CRelayLoggerPtr()};
  Buffer source(Picture(64, 32, kFormatNV12), 1);
  Buffer other(Picture(64, 32, kFormatYUV420P), 0xEE);
  EXPECT_EQ(converter.ConvertWithPars(source.spec, other.spec, CImageConversionPars()), 0.0);
  Buffer destination(Picture(64, 32, kFormatNV12), 0xEE);
  // Plane 0 stays valid here, so the count below also proves that luma was not copied before the
  // missing chroma plane was noticed.
  destination.spec.SetPlane(1, nullptr);
  EXPECT_EQ(converter.ConvertWithPars(source.spec, destination.spec, CImageConversionPars()), 0.0);
  EXPECT_EQ(std::count(destination.memory.begin(), destination.memory.end(), 0xEE),
            std::ptrdiff_t(destination.memory.size()));
}
