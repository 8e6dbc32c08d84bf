// The picture converter's conversion path with stand-in kernels: the call
// record, the aspect ratio it returns, the resampling filters and colour
// matrix it prepares, and the fill outside the target; field doubling, the
// plane scans, the reference resizers and the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/recording_logger.h"
#include "convert/converter_kernel_call.h"
#include "convert/md_basic_converter.h"
#include "convert/plane_scan_kernels.h"
#include "convert/resampling_coefficients.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CKernelScope;
using converter_testing::CPicture;
using converter_testing::MakeTraits;

struct Conversion {
  Conversion(int32_t from, int32_t to, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
      : source(MakeTraits(from, sw, sh), 0x10), destination(MakeTraits(to, dw, dh), 0xAB) {
    source.spec.SetPixelAspectRatio(1.5);
  }
  double Run(const CImageConversionPars& pars) {
    MDBasicConverter converter{CRelayLoggerPtr(logger.Get())};
    return converter.Convert(source.spec, destination.spec, pars);
  }
  CPicture source, destination;
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
};

CImageConversionPars Scaling(int32_t scaling) {
  CImageConversionPars pars;
  pars.SetScaling(scaling);
  return pars;
}

TEST(MDBasicConverterConvert, CallsTheKernelWithTheSearchsCopies) {
  CKernelScope kernels;
  Conversion c(12, 6, 64, 32, 64, 32);
  CImageConversionPars pars;
  EXPECT_EQ(c.Run(pars), 1.5);
  const auto& last = CKernelScope::Last();
  ASSERT_EQ(last.calls, 1);
  EXPECT_FALSE(last.hadMatrix);
  EXPECT_EQ(last.call.result, -1);
  EXPECT_EQ(last.call.flags, HasFeature(kFeatureSSSE3) ? kKernelCallSSSE3 : 0u);
  EXPECT_EQ(last.source.GetPlane(0), c.source.spec.GetPlane(0));
  EXPECT_EQ(last.destination.GetPlane(0), c.destination.spec.GetPlane(0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(last.call.work) % 32, 0u);

  // A colour change brings the matrix row and its factors.
  pars.SetColorAdjustment(CColorAdjustment(0.1, 0, 0));
  EXPECT_EQ(c.Run(pars), 1.5);
  EXPECT_TRUE(CKernelScope::Last().hadMatrix);
  const int16_t* factors = CKernelScope::Last().matrix;
  EXPECT_TRUE(std::any_of(factors, factors + 16, [](int16_t f) { return f != 0; }));
}

TEST(MDBasicConverterConvert, TheKernelsResultScalesTheAspectRatio) {
  const struct {
    int32_t result;
    double expected;
  } cases[] = {{0, 1.5}, {1, 3.0}, {2, 0.75}, {-1, 0.0}, {-2, 0.0}, {3, 0.0}};
  for (const auto& k : cases) {
    CKernelScope kernels;
    CKernelScope::SetResult(k.result);
    Conversion c(1, 6, 64, 32, 32, 32);
    EXPECT_EQ(c.Run(Scaling(kScalingHalfWidth)), k.expected) << k.result;
    EXPECT_STREQ(CKernelScope::Last().call.destination ? "called" : "", "called");
  }
}

TEST(MDBasicConverterConvert, FailsWithoutAUsableKernel) {
  const converter_testing::CEmptyTablesScope empty;
  Conversion c(12, 6, 64, 32, 64, 32);
  EXPECT_EQ(c.Run(CImageConversionPars()), 0.0);
  EXPECT_EQ(c.logger->Count(), 0u);
  EXPECT_TRUE(c.destination.GuardsIntact());
}

TEST(MDBasicConverterConvert, ResamplingBuildsCachedFilters) {
  CKernelScope kernels;
  const struct {
    int32_t scaling, hTaps, vTaps;
  } cases[] = {{kScalingResampleHigh, 8, 8}, {kScalingResampleLow, 4, 2}, {kScalingResampleMedium, 4, 4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scaling);
    Conversion c(12, 12, 1920, 1080, 1280, 720);
    ASSERT_EQ(c.Run(Scaling(k.scaling)), 1.5);
    const auto first = CKernelScope::Last();
    ASSERT_TRUE(first.hadResampling);
    MDResamplingTable* h = first.resampling.horizontal;
    MDResamplingTable* v = first.resampling.vertical;
    ASSERT_NE(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(h->outputCount, 2);
    EXPECT_EQ(h->inputCount, 3);
    EXPECT_EQ(h->taps, k.hTaps);
    EXPECT_EQ(v->outputCount, 2);
    EXPECT_EQ(v->inputCount, 3);
    EXPECT_EQ(v->taps, k.vTaps);
    EXPECT_NE(first.resampling.scratch, nullptr);
    // The kernel writes from the target's own left edge.
    EXPECT_EQ(first.destination.GetAllocationWidth(), 1280);
    // A second conversion takes the same tables from the cache.
    const int32_t tables = GetResamplingTableCount();
    ASSERT_EQ(c.Run(Scaling(k.scaling)), 1.5);
    EXPECT_EQ(CKernelScope::Last().resampling.horizontal, h);
    EXPECT_EQ(CKernelScope::Last().resampling.vertical, v);
    EXPECT_EQ(GetResamplingTableCount(), tables);
  }
  // A horizontal-only resize has no vertical filter.
  Conversion c(12, 12, 64, 32, 48, 32);
  ASSERT_EQ(c.Run(Scaling(kScalingResampleHigh)), 1.5);
  EXPECT_NE(CKernelScope::Last().resampling.horizontal, nullptr);
  EXPECT_EQ(CKernelScope::Last().resampling.vertical, nullptr);
}

TEST(MDBasicConverterConvert, FillsOutsideTheTargetInTheDestinationFormat) {
  const struct {
    uint32_t mode;
    bool filled;
    uint8_t rgba[4];
  } cases[] = {{0, false, {}}, {1, true, {0, 0, 0, 0xFF}}, {2, true, {0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    CKernelScope kernels;
    Conversion c(8, 8, 32, 16, 64, 16);  // RGBA copied into the middle of a wider RGBA
    CImageConversionPars pars = Scaling(kScalingNone);
    pars.SetDestRect(CImageRect(16, 0, 48, 16));
    pars.mReserved = k.mode;
    ASSERT_EQ(c.Run(pars), 1.5);
    const uint8_t* row = c.destination.spec.GetPlane(0);
    for (int32_t x : {0, 15, 48, 63}) {
      for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(row[4 * x + b], k.filled ? k.rgba[b] : 0xAB) << x;
    }
    for (int32_t x : {16, 47}) EXPECT_EQ(row[4 * x], 0xAB) << x;
    EXPECT_TRUE(c.destination.GuardsIntact());
  }
}

TEST(MDBasicConverterConvert, CanConvertIsSilent) {
  CKernelScope kernels;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  const MDBasicConverter converter{CRelayLoggerPtr(logger.Get())};
  CImageConversionPars tooWide;
  tooWide.SetScaling(kScalingNone);
  tooWide.SetDestRect(CImageRect(40, 0, 104, 32));
  EXPECT_FALSE(converter.CanConvert(MakeTraits(12, 64, 32), MakeTraits(6, 64, 32), tooWide));
  EXPECT_TRUE(converter.CanConvert(MakeTraits(12, 64, 32), MakeTraits(6, 64, 32), CImageConversionPars()));
  EXPECT_EQ(logger->Count(), 0u);
}

TEST(MDBasicConverter, DoubleFieldLinesCopiesOneFieldOverTheOther) {
  for (const int32_t field : {0, 1}) {
    SCOPED_TRACE(field);
    CPicture picture(MakeTraits(1, 32, 7));  // 7 luma rows, 3 chroma rows
    for (int32_t p = 0; p < 3; ++p) {
      const int64_t rows = picture.spec.GetPlaneRows(p), pitch = picture.spec.GetPlanePitch(p);
      for (int64_t r = 0; r < rows; ++r)
        std::memset(picture.spec.GetPlane(p) + r * pitch, int(r + 1), size_t(pitch));
    }
    MDBasicConverter converter{nullptr};
    EXPECT_TRUE(converter.DoubleFieldLines(picture.spec, field));
    for (int32_t p = 0; p < 3; ++p) {
      const int64_t pitch = picture.spec.GetPlanePitch(p);
      const int64_t visible = p == 0 ? 7 : 3, width = p == 0 ? 32 : 16;
      for (int64_t r = 0; r < visible; ++r) {
        const uint8_t* row = picture.spec.GetPlane(p) + r * pitch;
        // Pairs (2k, 2k + 1) take the kept field's line; an unpaired last row stays.
        const int64_t kept = r == visible - 1 && visible % 2 == 1 ? r : (r & ~1) + field;
        EXPECT_EQ(row[0], kept + 1) << p << " " << r;
        EXPECT_EQ(row[width - 1], kept + 1) << p << " " << r;
      }
    }
    EXPECT_TRUE(picture.GuardsIntact());
  }
}

// Stand-in scan kernels: the checksum reports the trims it was given.
MDPictureScanJob gSeenJob;
void FakeChecksum(MDPictureScanJob* job) {
  gSeenJob = *job;
  job->result = 1000 + job->trimWidth * 10 + job->trimHeight;
}
void FakeHistogram(MDPictureScanJob* job) {
  gSeenJob = *job;
  job->counters[3 * 256 + 7] += 1;
  job->result = job->trimWidth == 0 ? 0 : -1;
}

TEST(MDBasicConverter, ChecksumAndHistogramRunTheScanKernels) {
  MDBasicConverter converter{nullptr};
  CPicture picture(MakeTraits(12, 32, 16));
  uint64_t histograms[4 * 256] = {};
  // Without kernels both fail.
  const TKernelBuildRecord<MDPictureScanKernel> checksumBuilds = PlaneChecksumKernel();
  const TKernelBuildRecord<MDPictureScanKernel> histogramBuilds = PlaneHistogramKernel();
  PlaneChecksumKernel() = {};
  PlaneHistogramKernel() = {};
  EXPECT_EQ(converter.Checksum(picture.spec, 0, 0), 0u);
  EXPECT_FALSE(converter.Histogram(histograms, picture.spec, 0, 0));

  PlaneChecksumKernel().builds[3] = FakeChecksum;
  PlaneHistogramKernel().builds[3] = FakeHistogram;
  EXPECT_EQ(converter.Checksum(picture.spec, 2, 3), 1023u);
  EXPECT_EQ(gSeenJob.source, &picture.spec);
  EXPECT_EQ(gSeenJob.counters, nullptr);
  EXPECT_TRUE(converter.Histogram(histograms, picture.spec, 0, 0));
  EXPECT_EQ(gSeenJob.counters, histograms);
  EXPECT_EQ(histograms[3 * 256 + 7], 1u);
  EXPECT_FALSE(converter.Histogram(histograms, picture.spec, 1, 0));
  // A negative trim would scan past the region: refused before the kernel.
  const int32_t badTrims[][2] = {{-1, 0}, {0, -1}, {INT32_MIN, 0}};
  for (const auto& trim : badTrims) {
    gSeenJob = MDPictureScanJob();
    EXPECT_EQ(converter.Checksum(picture.spec, trim[0], trim[1]), 0u) << trim[0] << "," << trim[1];
    EXPECT_FALSE(converter.Histogram(histograms, picture.spec, trim[0], trim[1])) << trim[0] << "," << trim[1];
    EXPECT_EQ(gSeenJob.source, nullptr) << trim[0] << "," << trim[1];
  }
  // A missing plane: no checksum, and the kernel is not called.
  gSeenJob = MDPictureScanJob();
  picture.spec.SetPlane(1, nullptr);
  EXPECT_EQ(converter.Checksum(picture.spec, 0, 0), 0u);
  EXPECT_EQ(gSeenJob.source, nullptr);
  PlaneChecksumKernel() = checksumBuilds;
  PlaneHistogramKernel() = histogramBuilds;
}

void FillRandom(CPicture& picture, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < picture.Size(); ++i) picture.Data()[i] = uint8_t(rng());
}

TEST(MDBasicConverter, ReferenceResizersKeepASameSizePicture) {
  // Sizes on the 16-pixel alignment, so that allocation and picture agree.
  CPicture source(MakeTraits(8, 16, 16));
  FillRandom(source, 7);
  MDBasicConverter converter{nullptr};
  for (const bool bilinear : {false, true}) {
    CPicture destination(MakeTraits(8, 16, 16));
    if (bilinear) {
      converter.ResampleBilinearReference(source.spec, destination.spec);
    } else {
      converter.ResampleReference(source.spec, destination.spec, 3, 3, 1.0, nullptr);
    }
    for (int32_t y = 0; y < 16; ++y) {
      EXPECT_EQ(std::memcmp(source.spec.GetPlane(0) + y * source.spec.GetPlanePitch(0),
                            destination.spec.GetPlane(0) + y * destination.spec.GetPlanePitch(0), 16 * 4),
                0)
          << bilinear << " row " << y;
    }
    EXPECT_TRUE(destination.GuardsIntact());
  }
}

TEST(MDBasicConverter, ReferenceResizersKeepAFlatPictureFlat) {
  CPicture source(MakeTraits(8, 32, 16), 0x60);
  MDBasicConverter converter{nullptr};
  CPicture sinc(MakeTraits(8, 12, 6)), bilinear(MakeTraits(8, 12, 6));
  for (CPicture* p : {&sinc, &bilinear}) p->spec.SetAlignBits(0, 0);
  converter.ResampleReference(source.spec, sinc.spec, 4, 4, 1.0, HannWindow);
  converter.ResampleBilinearReference(source.spec, bilinear.spec);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 12 * 4; ++x) {
      EXPECT_EQ(sinc.spec.GetPlane(0)[y * sinc.spec.GetPlanePitch(0) + x], 0x60);
      EXPECT_EQ(bilinear.spec.GetPlane(0)[y * bilinear.spec.GetPlanePitch(0) + x], 0x60);
    }
  }
  // Different formats: nothing written.
  CPicture other(MakeTraits(6, 12, 6), 0x11);
  converter.ResampleBilinearReference(source.spec, other.spec);
  EXPECT_EQ(other.spec.GetPlane(0)[0], 0x11);
}

// A flipped conversion into another format turns the source first (the
// turn of a tall picture in two row bands), or, into 32-bit RGB, writes the
// conversion's rows bottom up. Either way the picture is the unflipped
// conversion with its rows in reverse order (even heights: the kernels
// leave an odd last row alone), for band splits of every shape, pictures
// turned in one piece and the kernels' remainder columns.
TEST(MDBasicConverter, AFlippedConversionIsTheConversionBottomUp) {
  const struct {
    int32_t from, to, width, height;
  } cases[] = {{1, 7, 66, 200}, {1, 7, 48, 1080}, {1, 7, 64, 128}, {1, 7, 34, 130}, {12, 7, 50, 322},
               {1, 7, 40, 126}, {12, 7, 48, 72},  {2, 6, 40, 96},  {13, 8, 36, 66},  {1, 16, 64, 130},
               {1, 9, 48, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    CPicture source(MakeTraits(c.from, c.width, c.height));
    FillRandom(source, uint32_t(c.height));
    source.spec.SetPixelAspectRatio(1.0);
    // One fill for both: the columns right of the kernels' last whole block
    // stay as they were in either.
    CPicture straight(MakeTraits(c.to, c.width, c.height), 0x33), flipped(MakeTraits(c.to, c.width, c.height), 0x33);
    MDBasicConverter converter{nullptr};
    CImageConversionPars plain;
    plain.SetScaling(kScalingNone);
    CImageConversionPars flip = plain;
    flip.SetRotation(kRotationVertical);
    ASSERT_EQ(converter.Convert(source.spec, straight.spec, plain), 1.0);
    ASSERT_EQ(converter.Convert(source.spec, flipped.spec, flip), 1.0);
    const int64_t pitch = straight.spec.GetPlanePitch(0), row = straight.spec.GetPlaneRowBytes(c.width, 0, true);
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* want = straight.spec.GetPlane(0) + int64_t(c.height - 1 - y) * pitch;
      const uint8_t* got = flipped.spec.GetPlane(0) + int64_t(y) * pitch;
      ASSERT_EQ(std::memcmp(want, got, size_t(row)), 0) << "row " << y;
    }
    EXPECT_TRUE(flipped.GuardsIntact());
    EXPECT_TRUE(source.GuardsIntact());
  }
}

// A thread keeps the answers of its last requests (the search's, the turn's
// steps). Requests that differ from the one before in one part (the
// record, the source's traits, the destination's traits), each made twice
// over pictures of their own, give what the same request gives in a
// thread of its own, which has kept nothing.
TEST(MDBasicConverter, RequestsOneAfterTheOtherConvertAsEachAlone) {
  struct Request {
    const char* name;
    int32_t width, height, destinationWidth;
    int32_t rotation, dropField;
    uint32_t alpha;
    bool rectangle;  // placed 16 columns in, unscaled
  };
  const Request requests[] = {
      {"flip", 64, 32, 64, kRotationVertical, kDropFieldNone, 0xFFFF, false},
      {"flip, a narrower source", 48, 32, 64, kRotationVertical, kDropFieldNone, 0xFFFF, false},
      {"flip, another size", 64, 34, 64, kRotationVertical, kDropFieldNone, 0xFFFF, false},
      {"turn", 64, 32, 64, kRotation180, kDropFieldNone, 0xFFFF, false},
      {"flip, a field dropped", 64, 32, 64, kRotationVertical, kDropFieldEven, 0xFFFF, false},
      {"flip, another alpha", 64, 32, 64, kRotationVertical, kDropFieldNone, 0x8000, false},
      {"flip, a wider destination", 64, 32, 96, kRotationVertical, kDropFieldNone, 0xFFFF, false},
      {"flip again", 64, 32, 64, kRotationVertical, kDropFieldNone, 0xFFFF, false},
      {"plain", 64, 32, 96, kRotationUnchanged, kDropFieldNone, 0xFFFF, false},
      {"plain, into a rectangle", 64, 32, 96, kRotationUnchanged, kDropFieldNone, 0xFFFF, true},
      {"flip, into a rectangle", 64, 32, 96, kRotationVertical, kDropFieldNone, 0xFFFF, true},
  };
  // Each request converts a source of its own, filled alike.
  const auto convert = [](const Request& r, std::vector<uint8_t>* out) {
    CPicture source(MakeTraits(1, r.width, r.height));
    FillRandom(source, 11);
    source.spec.SetAlpha(r.alpha);
    CPicture destination(MakeTraits(7, r.destinationWidth, r.height), 0x33);
    CImageConversionPars pars;
    pars.SetRotation(r.rotation);
    pars.SetDropField(r.dropField);
    if (r.rectangle) {
      pars.SetScaling(kScalingNone);
      pars.SetDestRect(CImageRect(16, 0, 16 + r.width, r.height));
    }
    MDBasicConverter converter{nullptr};
    const double ratio = converter.Convert(source.spec, destination.spec, pars);
    out->assign(destination.memory.begin(), destination.memory.end());
    out->push_back(uint8_t(ratio * 16));
  };
  // Each twice in a row (the second finds what the first kept, for other
  // pictures), after the one before it.
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> first, second, alone;
    convert(r, &first);
    convert(r, &second);
    std::thread([&] { convert(r, &alone); }).join();
    EXPECT_NE(alone.back(), 0);
    EXPECT_TRUE(first == alone);
    EXPECT_TRUE(second == alone);
  }
}

TEST(MDBasicConverter, CompareMeasuresTheDifference) {
  CPicture a(MakeTraits(8, 16, 8)), b(MakeTraits(8, 16, 8)), c(MakeTraits(8, 16, 8));
  FillRandom(a, 1);
  std::memcpy(b.Data(), a.Data(), a.Size());
  FillRandom(c, 2);
  MDBasicConverter converter{nullptr};
  float spread[4], correlation[4];
  EXPECT_EQ(converter.Compare(spread, a.spec, {}, b.spec, {}, 1.0, correlation), spread);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(spread[i], 0.0f) << i;
    EXPECT_NEAR(correlation[i], 1.0f, 1e-5) << i;
  }
  converter.Compare(spread, a.spec, {}, c.spec, {}, 2.0, correlation);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_GT(spread[i], 0.1f) << i;
    EXPECT_LT(correlation[i], 0.5f) << i;
  }
  // No samples: both zero.
  converter.Compare(spread, a.spec, {}, b.spec, {}, 0.0, correlation);
  EXPECT_EQ(spread[0], 0.0f);
  EXPECT_EQ(correlation[0], 0.0f);
}

}  // namespace
