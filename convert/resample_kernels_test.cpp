// The plane resizer: every kernel of both builds, and the plain reference,
// against a numpy model of the 16-bit arithmetic (testdata/), byte for byte
// and with nothing written around the output; the entry's plane geometry
// and kernel choice; and whole pictures through the converter, which must
// agree with the double-precision reference resizer on smooth content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "convert/kernels/resample_unit_kernels.h"
#include "convert/md_basic_converter.h"
#include "convert/resample_plane.h"
#include "convert/resampling_coefficients.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CPicture;
using converter_testing::MakeTraits;

// One record of the data file. lh and lv are the phase counts, mh and mv the steps, ws x hs and wd
// x hd the sizes in samples, x and y the source start, and pitch the source pitch in bytes. An
// empty coefficient vector means no filter in that direction.
struct ModelCase {
  std::string name;
  int32_t shape = 0, lh = 1, mh = 1, lv = 1, mv = 1, ws = 0, hs = 0, wd = 0, hd = 0, x = 0, y = 0, pitch = 0;
  std::vector<int16_t> horizontal, vertical;
  std::vector<uint8_t> source, expected;
};

// Two digits make one byte, so "0aff" becomes 10 and 255. A pair that doesn't start with a hex
// digit makes std::stoi throw, which fails the running test.
std::vector<uint8_t> ResampleHexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// A "case" line opens a record and the lines after it fill that record until the next one. If the
// file can't be opened the result is empty, which the caller has to check.
std::vector<ModelCase> ReadModelCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/resample_kernel_vectors.txt");
  std::vector<ModelCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "case") {
      ModelCase c;
      fields >> c.name >> c.shape >> c.lh >> c.mh >> c.lv >> c.mv >> c.ws >> c.hs >> c.wd >> c.hd >> c.x >> c.y >>
          c.pitch;
      // Pushed before its data is known; the following lines fill it in place through
      // cases.back().
      cases.push_back(c);
    } else if (!cases.empty()) {
      // Taken anew for each line, because a push_back may move the records.
      ModelCase& c = cases.back();
      if (tag == "h" || tag == "v") {
        int32_t v;
        while (fields >> v) (tag == "h" ? c.horizontal : c.vertical).push_back(int16_t(v));
      } else {
        std::string hex;
        // Tag s is the source; any other tag that gets here sets the expected output.
        fields >> hex;
        (tag == "s" ? c.source : c.expected) = ResampleHexBytes(hex);
      }
    }
  }
  return cases;
}

// A destination of rows rows of width bytes, gap guard bytes between rows
// and kGuard before and after.
struct CGuardedPlane {
  // Guard bytes before the first row and after the last row's gap. Two rows of 10 bytes with a gap
  // of 3 take 32 + 26 + 32 = 90 bytes, and the second row starts at 45.
  static constexpr int32_t kGuard = 32;
  static constexpr uint8_t kFill = 0xA5;
  CGuardedPlane(int32_t rows, int32_t width, int32_t gap)
      : width(width), pitch(width + gap), rows(rows), memory(size_t(2 * kGuard + rows * (width + gap)), kFill) {}
  uint8_t* First() { return memory.data() + kGuard; }
  // The memory as it should be with payload in the rows.
  std::vector<uint8_t> With(const std::vector<uint8_t>& payload) const {
    // Starting from the fill everywhere lets one comparison with memory check the rows, the gaps
    // and both guards together.
    std::vector<uint8_t> all(memory.size(), kFill);
    for (int32_t r = 0; r < rows; ++r) {
      // The payload is packed without gaps and must hold rows * width bytes; the copy doesn't
      // check this.
      std::memcpy(all.data() + kGuard + size_t(r) * pitch, payload.data() + size_t(r) * width, size_t(width));
    }
    return all;
  }
  // width and pitch count bytes, not samples.
  int32_t width, pitch, rows;
  std::vector<uint8_t> memory;
};

// Runs kernel (null: the reference) on the case into a fresh guarded plane.
std::vector<uint8_t> RunCase(const ModelCase& c, ResampleKernel kernel, int32_t gap, std::vector<uint8_t>* wanted) {
  // The case names its kernel by index; the sample size comes from that shape and turns the width
  // in samples into bytes.
  const ResampleKernelShape& shape = GetResampleKernelShape(c.shape);
  CGuardedPlane out(c.hd, c.wd * shape.bytes, gap);
  // Working memory for the vector kernels, valid for this call only. ResamplePlaneReference uses
  // neither scratch nor columns.
  alignas(32) uint8_t scratch[576];
  const uint8_t* columns[8] = {};
  ResamplePlane p{};
  p.source = c.source.data();
  p.destination = out.First();
  // A direction without a filter gets a null table with one phase and step 1, the same form
  // PlanResampleEntry produces.
  p.horizontalCoefficients = c.horizontal.empty() ? nullptr : c.horizontal.data();
  p.verticalCoefficients = c.vertical.empty() ? nullptr : c.vertical.data();
  p.scratch = scratch;
  p.columns = columns;
  p.horizontalPhases = c.lh;
  p.verticalPhases = c.lv;
  p.horizontalStep = c.mh;
  p.verticalStep = c.mv;
  p.sourceWidth = c.ws;
  p.sourceHeight = c.hs;
  p.destinationWidth = c.wd;
  p.destinationHeight = c.hd;
  p.sourceColumn = c.x;
  p.sourceRow = c.y;
  p.sourcePitch = c.pitch;
  p.destinationPitch = out.pitch;
  p.bitsPerSample = 8 * shape.bytes;
  // Both paths get the same plane description, so a difference in output can come only from the
  // kernel itself.
  if (kernel == nullptr) {
    ResamplePlaneReference(p, shape);
  } else {
    kernel(&p);
  }
  *wanted = out.With(c.expected);
  return out.memory;
}

// Bit b of the mask stands for build b: a mask of binary 1100 gives {2, 3}, and 0100 gives {2}.
// When the list is empty, the loops over it do nothing and only the reference is tested.
std::vector<int32_t> RunnableBuilds() {
  std::vector<int32_t> builds;
  for (int32_t b : {2, 3}) {
    if ((RunnableKernelBuilds() >> b) & 1u) builds.push_back(b);
  }
  return builds;
}

// Index is the position in kResampleShapes, so the kernel tables of both builds must keep that
// order. Any build number other than 2 selects build 3.
ResampleKernel BuildKernel(int32_t build, int32_t index) {
  return build == 2 ? UMDCONVERTERRESAMPLE::build2::kResampleKernels[index]
                    : UMDCONVERTERRESAMPLE::build3::kResampleKernels[index];
}

TEST(ResampleKernels, EveryKernelOfBothBuildsEqualsTheModel) {
  const std::vector<ModelCase> cases = ReadModelCases();
  // Stops here when the file is missing or cut short, before the loop could pass on too few cases.
  ASSERT_GT(cases.size(), 200u);
  std::vector<bool> seen(kResampleKernelCount, false);
  for (const ModelCase& c : cases) {
    const ResampleKernelShape& shape = GetResampleKernelShape(c.shape);
    SCOPED_TRACE(c.name + " " + shape.name);
    // Must hold before RunCase, since With copies exactly this many bytes out of expected.
    ASSERT_EQ(c.expected.size(), size_t(c.wd) * c.hd * shape.bytes);
    seen[size_t(c.shape)] = true;
    // A check of the data rather than of a kernel: in a case of this name the model must give the
    // one value 173 everywhere.
    if (c.name == "flat") {
      for (uint8_t v : c.expected) ASSERT_EQ(v, 173);
    }
    std::vector<uint8_t> wanted;
    // The comparison takes wanted by reference and starts only after RunCase has filled it, so the
    // order in which the arguments are evaluated doesn't matter.
    EXPECT_EQ(RunCase(c, nullptr, 3, &wanted), wanted) << "reference";
    for (int32_t build : RunnableBuilds()) {
      // With no gap the rows touch, and a write past a row's end may be hidden when the next row
      // is written; the gap of 5 keeps such a write visible and also gives a pitch that differs
      // from the row width.
      for (int32_t gap : {0, 5}) {
        EXPECT_EQ(RunCase(c, BuildKernel(build, c.shape), gap, &wanted), wanted) << "build " << build << " gap " << gap;
      }
    }
  }
  // A shape added to the table without a case in the data file fails here.
  for (int32_t i = 0; i < kResampleKernelCount; ++i) EXPECT_TRUE(seen[size_t(i)]) << i;
}

TEST(ResampleKernels, KeysNameTheKernels) {
  // VU_ResampleV2_32: 4-byte samples, 2 per strip, vertical 2 taps.
  EXPECT_EQ(MakeResampleKey(32, 2, 2, 1), 34079776);
  // The key is 32 + (2 << 9) + (2 << 18) + (1 << 25) = 32 + 1024 + 524288 + 33554432.
  const int32_t index = FindResampleKernel(34079776);
  ASSERT_GE(index, 0);
  EXPECT_STREQ(GetResampleKernelShape(index).name, "VU_ResampleV2_32");
  // Finding each shape under its own index also proves the keys distinct: of two shapes with equal
  // keys, the search would return the lower index for both.
  for (int32_t i = 0; i < kResampleKernelCount; ++i) {
    const ResampleKernelShape& s = GetResampleKernelShape(i);
    EXPECT_EQ(FindResampleKernel(MakeResampleKey(8 * s.bytes, s.stripBytes / s.bytes, s.verticalTaps, s.horizontalTaps)), i);
  }
  // Each entry breaks one rule of the shape table: 3-byte samples, 8-byte samples, 2 taps across,
  // 3 taps down, no filter at all, and a 16-byte strip together with a horizontal filter.
  const struct {
    int32_t bits, samples, tv, th;
  } missing[] = {{24, 2, 4, 4}, {64, 1, 4, 4}, {8, 8, 4, 2}, {8, 8, 3, 4}, {8, 8, 1, 1}, {8, 16, 4, 4}};
  for (const auto& m : missing) EXPECT_EQ(FindResampleKernel(MakeResampleKey(m.bits, m.samples, m.tv, m.th)), -1);
}

// --- The entry ---------------------------------------------------------------

CCountedPtr<MDResamplingTable> Table(int32_t in, int32_t out, int32_t taps) {
  // The ratio is held in lowest terms: 1920 onto 1280 gives 2 phases and a step of 3, as
  // PlaneGeometry checks, and 5 onto 5 becomes 1 onto 1.
  return LookUpResamplingTable(CResamplingFilterSpec(in, out, taps, HannWindow));
}

// A complete kernel call for planning. call points at members of the same object, so a copy would
// still refer to the original; use it where it was constructed.
struct CEntryCall {
  CImageBufferSpec source, destination;
  MDConverterResampling work;
  MDConverterKernelCall call;
  ResampleEntryPlan plan;
  // Only addresses, distinct for each plane and side. Planning stores them without reading through
  // them; a test that runs the plan must set real memory first.
  uint8_t planes[4][16] = {};
  CEntryCall(const CImageTraits& from, const CImageTraits& to) : source(from), destination(to) {
    for (int32_t p = 0; p < 4; ++p) {
      source.SetPlane(p, planes[p]);
      destination.SetPlane(p, planes[p] + 8);
    }
    call.source = &source;
    call.destination = &destination;
    call.work = &work;
  }
  // Returns the member, so a later call overwrites what an earlier reference shows. Set work and
  // flags before calling.
  const ResampleEntryPlan& Plan() {
    PlanResampleEntry(call, &plan);
    return plan;
  }
};

// Traits without alignment rounding: the allocation is the size.
CImageTraits Exact(int32_t format, int32_t width, int32_t height) {
  CImageTraits t = MakeTraits(format, width, height);
  // Zero alignment bits, so 300 pixels stay 300 instead of growing to a rounded size.
  t.SetAlignBits(0, 0);
  return t;
}

CImageTraits ResampleOverscanned(int32_t format, int32_t width, int32_t height, CImageRect overscan) {
  CImageTraits t = MakeTraits(format, width, height);
  // Four bits round sizes to multiples of 16, which is why the first geometry case expects 1088
  // rows from 1080.
  t.SetAlignBits(4, 4);
  t.SetDecoderOverscan(true);
  t.SetOverscan(overscan);
  return t;
}

// Checks the numbers in the plan, not pixels: no kernel runs here, so the dummy plane addresses
// are enough.
TEST(ResampleEntry, PlaneGeometry) {
  const CCountedPtr<MDResamplingTable> across = Table(1920, 1280, 4), down = Table(1080, 720, 4);
  struct Expected {
    const char* kernel;
    int32_t ws, hs, wd, hd, x, y, sourcePitch, destinationPitch;
  };
  struct GeometryCase {
    const char* name;
    CImageTraits from, to;
    // Planes left out of a list have a null kernel name, which ends the check for that case.
    Expected planes[3];
  };
  CImageTraits argb = Exact(6, 300, 200);
  // Affects the pitch alone: 300 pixels round up to 320, so 1280 bytes are expected while the
  // width stays 300. The overscan below loses its fractions and starts at column 7, row 3.
  argb.SetAlignTo64(true);
  argb.SetOverscan(CImageRect(7.9, 3.2, 0, 0));
  CImageTraits wideArgb = Exact(6, 200, 100);
  // The forced width shows only in the destination pitch, 700 * 4 = 2800; the plane is still 200
  // samples wide.
  wideArgb.SetForcedAllocSize(700, 0);
  CImageTraits halved = ResampleOverscanned(1, 1000, 700, CImageRect(40.5, 19.7, 12, 3));
  // The expected start is half the overscan, cut to whole pixels: 40.5 gives 20 and 19.7 gives 9.
  halved.SetGeometry(5);
  CImageTraits uyvy = Exact(4, 320, 240);
  // The kernel sees 4-byte groups of two pixels: 320 pixels are 160 samples, and a plane width of
  // 352 gives a pitch of 176 * 4 = 704.
  uyvy.SetPlaneAllocSize(0, 352, 0);
  const GeometryCase cases[] = {
      {"NV12 1080 to 720",
       ResampleOverscanned(12, 1920, 1080, CImageRect(0, 0, 0, 8)),
       MakeTraits(12, 1280, 720),
       {{"VU_ResampleH4V4_8", 1920, 1088, 1280, 720, 0, 0, 1920, 1280},
        {"VU_ResampleH4V4_16", 960, 544, 640, 360, 0, 0, 1920, 1280}}},
      {"I420 1000 x 700 with decoder overscan",
       ResampleOverscanned(1, 1000, 700, CImageRect(20.5, 9.7, 12, 3)),
       MakeTraits(1, 640, 480),
       {{"VU_ResampleH4V4_8", 976, 704, 640, 480, 4, 9, 976, 640},
        {"VU_ResampleH4V4_8", 488, 352, 320, 240, 2, 4, 488, 320},
        {"VU_ResampleH4V4_8", 488, 352, 320, 240, 2, 4, 488, 320}}},
      {"geometry 5", halved, MakeTraits(1, 640, 480),
       {{"VU_ResampleH4V4_8", 504, 352, 640, 480, 20, 9, 504, 640}}},
      {"ARGB aligned to 64", argb, wideArgb, {{"VU_ResampleH4V4_32", 300, 200, 200, 100, 7, 3, 1280, 2800}}},
      {"UYVY with a plane allocation width", uyvy, Exact(4, 160, 120),
       {{"VU_ResampleH4V4_32", 160, 240, 80, 120, 0, 0, 704, 320}}},
  };
  for (const GeometryCase& g : cases) {
    SCOPED_TRACE(g.name);
    CEntryCall e(g.from, g.to);
    e.work.horizontal = across.Get();
    e.work.vertical = down.Get();
    const ResampleEntryPlan& plan = e.Plan();
    EXPECT_EQ(plan.result, 0);
    for (int32_t i = 0; i < 3 && g.planes[i].kernel != nullptr; ++i) {
      SCOPED_TRACE(i);
      // Planes beyond count were never accepted, so this has to pass before they are read.
      ASSERT_LT(i, plan.count);
      const Expected& x = g.planes[i];
      const ResamplePlane& p = plan.planes[i];
      EXPECT_STREQ(GetResampleKernelShape(plan.kernels[i]).name, x.kernel);
      EXPECT_EQ(p.sourceWidth, x.ws);
      EXPECT_EQ(p.sourceHeight, x.hs);
      EXPECT_EQ(p.destinationWidth, x.wd);
      EXPECT_EQ(p.destinationHeight, x.hd);
      EXPECT_EQ(p.sourceColumn, x.x);
      EXPECT_EQ(p.sourceRow, x.y);
      EXPECT_EQ(p.sourcePitch, x.sourcePitch);
      EXPECT_EQ(p.destinationPitch, x.destinationPitch);
      EXPECT_EQ(p.horizontalPhases, 2);
      EXPECT_EQ(p.horizontalStep, 3);
      // The address is the plane's own start. Overscan is carried by sourceColumn and sourceRow,
      // never added to the pointer.
      EXPECT_EQ(p.source, e.source.GetPlane(i));
      EXPECT_EQ(p.destination, e.destination.GetPlane(i));
    }
  }
}

TEST(ResampleEntry, KernelChoiceAndRefusals) {
  // 30 onto 20 is a real filter of ratio 3 to 2; identity has 8 taps, yet its 1 onto 1 ratio must
  // make the plan ignore them.
  const CCountedPtr<MDResamplingTable> h8 = Table(30, 20, 8), v2 = Table(30, 20, 2), identity = Table(5, 5, 8);
  struct ChoiceCase {
    const char* name;
    int32_t format;
    MDResamplingTable *horizontal, *vertical;
    bool workless;
    uint32_t flags;
    int32_t width;  // of the source
    // count is the number of planes accepted before a refusal. In the last case luma is 14 wide
    // and fits 8 taps, but chroma is 7 wide, so the result is -2 with a count of 1.
    int32_t result, count;
    const char* first;
  };
  const ChoiceCase cases[] = {
      {"format 0", 0, h8.Get(), v2.Get(), false, 0, 64, 0, 0, nullptr},
      {"RGB24", 5, h8.Get(), v2.Get(), false, 0, 64, -2, 0, nullptr},
      {"4:4:4 interleaved", 10, h8.Get(), v2.Get(), false, 0, 64, -2, 0, nullptr},
      {"RGBA 16-bit", 18, h8.Get(), v2.Get(), false, 0, 64, -2, 0, nullptr},
      {"no work", 19, h8.Get(), v2.Get(), true, 0, 64, -2, 0, nullptr},
      {"1 onto 1 counts as no filter", 19, identity.Get(), v2.Get(), false, 0, 64, 0, 1, "VU_ResampleV2_8"},
      {"no filter either way", 19, identity.Get(), nullptr, false, 0, 64, -2, 0, nullptr},
      {"wide vertical", 12, nullptr, v2.Get(), false, 1, 64, 0, 2, "VU_ResampleWideV2_8"},
      {"wide with a horizontal filter", 19, h8.Get(), v2.Get(), false, 1, 64, -2, 0, nullptr},
      {"I420 chroma narrower than the taps", 1, h8.Get(), v2.Get(), false, 0, 14, -2, 1, "VU_ResampleH8V2_8"},
  };
  for (const ChoiceCase& k : cases) {
    SCOPED_TRACE(k.name);
    CEntryCall e(Exact(k.format, k.width, 32), Exact(k.format, 32, 16));
    e.work.horizontal = k.horizontal;
    e.work.vertical = k.vertical;
    // The constructor has set call.work already, so the case without work has to clear it
    // afterwards.
    if (k.workless) e.call.work = nullptr;
    e.call.flags = k.flags;
    const ResampleEntryPlan& plan = e.Plan();
    EXPECT_EQ(plan.result, k.result);
    ASSERT_EQ(plan.count, k.count);
    // Cases that accept no plane have no first kernel to name.
    if (k.first != nullptr) {
      EXPECT_STREQ(GetResampleKernelShape(plan.kernels[0]).name, k.first);
    }
  }
}

// --- Through the converter ---------------------------------------------------

// A smooth picture: slow waves in every plane.
void FillSmooth(CPicture& picture) {
  const CImageBufferSpec& spec = picture.spec;
  for (int32_t p = 0; p < spec.GetPlaneCount(); ++p) {
    // Rows are filled over the whole pitch, so padding holds the same wave as the picture.
    const int64_t rows = spec.GetPlaneRows(p), bytes = spec.GetPlanePitch(p);
    for (int64_t y = 0; y < rows; ++y) {
      for (int64_t x = 0; x < bytes; ++x) {
        // Values stay between 38 and 218, so the conversion to a byte never wraps. x counts bytes,
        // not samples, so interleaved channels lie on the same wave, one byte apart.
        spec.GetPlane(p)[y * bytes + x] =
            uint8_t(128 + 90 * std::sin(0.005 * double(x) + 0.4 * p) * std::cos(0.007 * double(y)));
      }
    }
  }
}

// Converts with scaling kind scaling through the resample unit's build
// preferredBuild.
double ConvertWithBuild(const CImageBufferSpec& source, const CImageBufferSpec& destination, int32_t scaling,
                        int32_t preferredBuild) {
  CKernelUnitPreference& unit = ConverterUnitPreference(kConverterUnitResample);
  // unit is a reference to state that outlives this call; without putting the old value back,
  // later tests would run with this build preferred.
  const int32_t saved = unit.preferred;
  unit.preferred = preferredBuild;
  CImageConversionPars pars;
  pars.SetScaling(scaling);
  MDBasicConverter converter{CRelayLoggerPtr()};
  const double ratio = converter.Convert(source, destination, pars);
  unit.preferred = saved;
  return ratio;
}

struct CResize {
  CPicture source, destination;
  CResize(int32_t format, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
      : source(MakeTraits(format, sw, sh)), destination(MakeTraits(format, dw, dh)) {
    source.spec.SetPixelAspectRatio(1.0);
    FillSmooth(source);
  }
  double Run(int32_t scaling, int32_t preferredBuild) {
    return ConvertWithBuild(source.spec, destination.spec, scaling, preferredBuild);
  }
};

TEST(ResampleThroughConvert, NV12From1080To720) {
  for (int32_t scaling : {kScalingResampleHigh, kScalingResampleLow}) {
    SCOPED_TRACE(scaling);
    CResize r(12, 1920, 1080, 1280, 720);
    std::vector<std::vector<uint8_t>> outputs;
    for (int32_t build : RunnableBuilds()) {
      // The destination is reused for each build; clearing it keeps one build's output from
      // standing in for pixels the next one fails to write.
      std::memset(r.destination.Data(), 0, r.destination.Size());
      ASSERT_EQ(r.Run(scaling, build), 1.0) << build;
      ASSERT_TRUE(r.destination.GuardsIntact());
      outputs.emplace_back(r.destination.Data(), r.destination.Data() + r.destination.Size());
    }
    // With a single runnable build there is nothing to compare, and the test covers just the
    // return value and the guards.
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == outputs[0]) << "builds differ";
  }
}

TEST(ResampleThroughConvert, NearTheDoublePrecisionReferenceOnSmoothContent) {
  // The same ratio at a quarter of the size, with content slow enough that
  // the two filters' different shapes, and the reference's chroma (written
  // from one of the pixels each sample covers, half a sample off the centre
  // the kernels filter on), stay within a level.
  for (int32_t scaling : {kScalingResampleHigh, kScalingResampleLow}) {
    SCOPED_TRACE(scaling);
    CResize r(12, 480, 270, 320, 180);
    ASSERT_EQ(r.Run(scaling, 2), 1.0);
    CPicture reference(MakeTraits(12, 320, 180));
    MDBasicConverter converter{CRelayLoggerPtr()};
    // Taps per side: 8 and 4 across, 8 and 2 down.
    const int32_t tapsX = scaling == kScalingResampleHigh ? 4 : 2, tapsY = scaling == kScalingResampleHigh ? 4 : 1;
    converter.ResampleReference(r.source.spec, reference.spec, tapsX, tapsY, 1.0, HannWindow);
    const size_t luma = size_t(reference.spec.GetPlanePitch(0) * reference.spec.GetPlaneRows(0));
    // Luma and chroma are kept apart so that a failure shows which of them drifted.
    int32_t worst[2] = {};
    for (size_t i = 0; i < reference.Size(); ++i) {
      const int32_t d = std::abs(int32_t(reference.Data()[i]) - int32_t(r.destination.Data()[i]));
      int32_t& w = worst[i < luma ? 0 : 1];
      w = std::max(w, d);
    }
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 1);
  }
}

TEST(ResampleThroughConvert, EqualsThePlainReferenceWithOverscan) {
  // RGBA with overscan and ragged sizes; kind 11: 8 taps across, 4 down.
  CImageTraits traits = Exact(8, 83, 41);
  // Leaves 83 - 3 - 4 = 76 columns and 41 - 2 - 1 = 38 rows, the input sizes of the two tables
  // below. 76 onto 57 reduces to 4 onto 3, while 38 onto 29 doesn't reduce, so each of the 29
  // output rows has its own phase.
  traits.SetOverscan(CImageRect(3, 2, 4, 1));
  CPicture source(traits);
  source.spec.SetPixelAspectRatio(1.0);
  // Scattered bytes: a tap off by one column or row changes the result, which a smooth picture
  // would hide.
  for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t((i * 2654435761u) >> 13);
  const CCountedPtr<MDResamplingTable> across = Table(76, 57, 8), down = Table(38, 29, 4);
  CPicture expected(Exact(8, 57, 29));
  CEntryCall e(source.spec, expected.spec);
  // Replaces the dummy addresses with real pictures. This must come before Plan, which copies the
  // plane pointers.
  e.source.AssignAdjacentPlanes(source.Data(), 0, 0, 0);
  e.destination.AssignAdjacentPlanes(expected.Data(), 0, 0, 0);
  e.work.horizontal = across.Get();
  e.work.vertical = down.Get();
  const ResampleEntryPlan& plan = e.Plan();
  ASSERT_EQ(plan.count, 1);
  EXPECT_EQ(plan.planes[0].sourceColumn, 3);
  // The expected picture comes from the plan and the plain loops alone, so the conversions below
  // also test the table and geometry choices of the converter.
  ResamplePlaneReference(plan.planes[0], GetResampleKernelShape(plan.kernels[0]));
  for (int32_t build : RunnableBuilds()) {
    CPicture destination(Exact(8, 57, 29));
    ASSERT_EQ(ConvertWithBuild(source.spec, destination.spec, 11, build), 1.0);
    EXPECT_TRUE(std::memcmp(expected.Data(), destination.Data(), expected.Size()) == 0) << build;
    EXPECT_TRUE(destination.GuardsIntact());
  }
}

TEST(ResampleThroughConvert, RGB24IsRefusedAndLeftAlone) {
  CResize r(5, 64, 32, 48, 24);
  // A known pattern beforehand, so that a refusal that still wrote something is noticed.
  std::memset(r.destination.Data(), 0x3C, r.destination.Size());
  EXPECT_EQ(r.Run(kScalingResampleMedium, 2), 0.0);
  for (size_t i = 0; i < r.destination.Size(); ++i) ASSERT_EQ(r.destination.Data()[i], 0x3C);
}

}  // namespace
