// The converter search: which table row, function and capabilities serve a
// request, how the destination is cropped, and what is logged when a request
// is refused. Every table function is given a stand-in kernel, so the rows
// are found as they will be once the kernels are installed.
#include "convert/converter_search.h"
#include "convert/md_basic_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CKernelScope;
using converter_testing::CPicture;
using converter_testing::MakeTraits;

constexpr int32_t kNotFound = -1;
constexpr int32_t kIdentityCopyRow = 1000 + kIdentityCopy;
constexpr int32_t kIdentityRotateRow = 1000 + kIdentityRotate;
constexpr int32_t kIdentityResampleRow = 1000 + kIdentityResample;

struct SearchCase {
  const char* name;
  int32_t sourceFormat, destinationFormat;
  int32_t destinationWidth, destinationHeight;  // 0: the source's 64 x 32
  int32_t scaling;                              // kScalingAuto unless set
  double brightness;
  int32_t rotation;
  bool slowSource, slowDestination;
  uint32_t sourceAlpha;  // 0xFFFF opaque
  bool mayDropMatrix;
  CImageRect destRect;
  // Expected: table row (1000 + n for identity entry n), slot, capabilities,
  // request, the crop's left edge.
  int32_t row, slot, capabilities, request;
  double coveredLeft;
};

SearchCase Case(const char* name, int32_t from, int32_t to) {
  SearchCase c{};
  c.name = name;
  c.sourceFormat = from;
  c.destinationFormat = to;
  c.scaling = kScalingAuto;
  c.sourceAlpha = 0xFFFF;
  c.mayDropMatrix = true;
  c.slot = kSlotPlain;
  return c;
}

template <class F>
SearchCase With(SearchCase c, F change) {
  change(c);
  return c;
}

const SearchCase kCases[] = {
    With(Case("NV12 to ARGB", 12, 6), [](SearchCase& c) { c.row = 55; }),
    With(Case("NV12 to ARGB with a colour change", 12, 6),
         [](SearchCase& c) { c.brightness = 0.1, c.row = 85, c.capabilities = 3, c.request = 1; }),
    With(Case("NV12 to ARGB deinterlaced with a colour change", 12, 6),
         [](SearchCase& c) {
           c.brightness = 0.1, c.scaling = kScalingDeinterlace;
           c.row = 91, c.slot = kSlotDeint, c.capabilities = 1, c.request = 1;
         }),
    With(Case("YUV 4:2:0 to RGBA passes over the NEON row", 1, 8), [](SearchCase& c) { c.row = 4; }),
    With(Case("NV12 slow source to BGRA", 12, 7),
         [](SearchCase& c) { c.slowSource = true, c.row = 56, c.capabilities = 2, c.request = 2; }),
    With(Case("NV12 slow source to BGRA with a matrix", 12, 7),
         [](SearchCase& c) {
           c.slowSource = true, c.brightness = 0.1, c.row = 86, c.capabilities = 3, c.request = 3;
         }),
    With(Case("NV12 slow source to UYVY deinterlaced", 12, 4),
         [](SearchCase& c) {
           c.slowSource = true, c.scaling = kScalingDeinterlace;
           c.row = 53, c.slot = kSlotDeint, c.capabilities = 0, c.request = 2;
         }),
    With(Case("same format copies", 8, 8),
         [](SearchCase& c) { c.row = kIdentityCopyRow, c.capabilities = 2; }),
    With(Case("same format P010 copies", 17, 17),
         [](SearchCase& c) { c.row = kIdentityCopyRow, c.capabilities = 2; }),
    With(Case("RGBA rotated 90CW", 8, 8),
         [](SearchCase& c) {
           c.destinationWidth = 32, c.destinationHeight = 64, c.rotation = kRotation90CW;
           c.row = kIdentityRotateRow, c.capabilities = 8, c.request = 8;
         }),
    With(Case("RGBA rotated and deinterlaced takes the rotation alone", 8, 8),
         [](SearchCase& c) {
           c.destinationWidth = 32, c.destinationHeight = 64, c.rotation = kRotation90CW;
           c.scaling = kScalingDeinterlace, c.slot = kSlotDeint;
           c.row = kIdentityRotateRow, c.capabilities = 8, c.request = 8;
         }),
    With(Case("YUYV rotated", 16, 16),
         [](SearchCase& c) { c.rotation = kRotation180, c.row = kNotFound, c.request = 8; }),
    With(Case("NV12 to ARGB rotated", 12, 6),
         [](SearchCase& c) { c.rotation = kRotation180, c.row = kNotFound, c.request = 8; }),
    With(Case("NV12 resampled", 12, 12),
         [](SearchCase& c) {
           c.destinationWidth = 32, c.destinationHeight = 16, c.scaling = kScalingResampleHigh;
           c.row = kIdentityResampleRow, c.slot = kSlotOther;
         }),
    With(Case("P010 resampled", 17, 17),
         [](SearchCase& c) {
           c.destinationWidth = 32, c.destinationHeight = 16, c.scaling = kScalingResampleHigh;
           c.row = kNotFound, c.slot = kSlotOther;
         }),
    With(Case("ARGB with half alpha, matrix may go", 6, 12),
         [](SearchCase& c) { c.sourceAlpha = 0x8000, c.brightness = 0.1, c.row = 70; }),
    With(Case("ARGB with half alpha, matrix must stay", 6, 12),
         [](SearchCase& c) {
           c.sourceAlpha = 0x8000, c.brightness = 0.1, c.mayDropMatrix = false, c.row = kNotFound;
         }),
    With(Case("slow destination drops the matrix at once", 1, 6),
         [](SearchCase& c) {
           c.slowDestination = true, c.brightness = 0.1, c.mayDropMatrix = false;
           c.row = 2, c.capabilities = 0, c.request = 5;
         }),
    With(Case("left edge 37, table kernel", 12, 6),
         [](SearchCase& c) {
           c.destinationWidth = 128, c.scaling = kScalingNone, c.destRect = CImageRect(37, 0, 101, 32);
           c.row = 55, c.coveredLeft = 32;
         }),
    With(Case("left edge 37, plain copy", 8, 8),
         [](SearchCase& c) {
           c.destinationWidth = 128, c.scaling = kScalingNone, c.destRect = CImageRect(37, 0, 101, 32);
           c.row = kIdentityCopyRow, c.capabilities = 2, c.coveredLeft = 37;
         }),
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

const MDConverterFunction* Expected(const SearchCase& c) {
  if (c.row == kNotFound) return nullptr;
  if (c.row >= 1000) return &GetConverterIdentityTable()[c.row - 1000];
  return &GetConverterTable()[c.row].functions[c.slot];
}

class ConverterSearchTest : public ::testing::TestWithParam<SearchCase> {};

// The search for one case, over stand-in kernels or over the real ones;
// with the real ones the conversion then runs end to end.
void CheckSearch(const SearchCase& c, bool standIns) {
  std::unique_ptr<CKernelScope> kernels(standIns ? new CKernelScope() : nullptr);
  CPicture source(MakeTraits(c.sourceFormat, 64, 32));
  CImageTraits destinationTraits =
      MakeTraits(c.destinationFormat, c.destinationWidth ? c.destinationWidth : 64,
                 c.destinationHeight ? c.destinationHeight : 32);
  CPicture destination(destinationTraits);
  // Room for a real kernel's staging of a whole row group.
  std::vector<uint8_t> staging(64 * 1024 + 64);
  uint8_t* stagingAt = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(staging.data()) + 63) & ~uintptr_t(63));
  if (c.slowSource) {
    source.spec.SetSlowMemory(true);
    source.spec.SetPlane(3, stagingAt);
  }
  if (c.slowDestination) {
    destination.spec.SetSlowMemory(true);
    destination.spec.SetPlane(3, stagingAt);
  }
  source.spec.SetAlpha(c.sourceAlpha);
  CImageConversionPars pars;
  pars.SetScaling(c.scaling);
  pars.SetColorAdjustment(CColorAdjustment(c.brightness, 0, 0));
  pars.SetRotation(c.rotation);
  pars.SetApproxColorsOK(c.mayDropMatrix);
  pars.SetDestRect(c.destRect);

  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CImageRect covered;
  const MDBasicConverterSearch search(source.spec, destination.spec, pars, CRelayLoggerPtr(logger.Get()),
                                      true, &covered);
  const MDConverterFunction* expected = Expected(c);
  ASSERT_EQ(search.found, expected != nullptr);
  EXPECT_EQ(search.request, c.request);
  if (expected != nullptr) {
    EXPECT_STREQ(search.function.name, expected->name);
    EXPECT_EQ(search.capabilities, c.capabilities);
  }
  EXPECT_EQ(covered.left, c.coveredLeft);
  if (!c.destRect.IsZero()) {
    EXPECT_EQ(covered.Width(), c.destRect.Width());
    // The kernel's destination starts at the crop's origin.
    EXPECT_EQ(search.Destination().GetPlane(0),
              destination.spec.GetPlane(0) + int64_t(c.coveredLeft) * destination.spec.GetBytesPerElement(0));
  }
  // Refusals for want of a row are silent.
  EXPECT_EQ(logger->Count(), 0u) << logger->Joined();
  if (standIns || expected == nullptr) return;
  MDBasicConverter converter{CRelayLoggerPtr()};
  EXPECT_NE(converter.Convert(source.spec, destination.spec, pars), 0.0);
  EXPECT_TRUE(destination.GuardsIntact());
}

TEST_P(ConverterSearchTest, FindsTheRowOfTheRequest) { CheckSearch(GetParam(), true); }

// No stand-ins: the table's own kernels serve every row the search finds.
TEST_P(ConverterSearchTest, TheRealKernelsServeTheRowAndConvert) { CheckSearch(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Requests, ConverterSearchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The search walks only the rows of its pair: every row of the table, each
// in its pair's walk once and in table order, and formats outside the
// table's walk none.
TEST(ConverterSearch, EachPairWalksAllItsRowsInTableOrder) {
  const MDConverterTableRecord* table = GetConverterTable();
  for (int32_t r = 0; r < kConverterTableRows; ++r) {
    std::vector<int32_t> want;
    for (int32_t q = 0; q < kConverterTableRows; ++q) {
      if (table[q].sourceFormat == table[r].sourceFormat && table[q].destinationFormat == table[r].destinationFormat)
        want.push_back(q);
    }
    std::vector<int32_t> got;
    for (int32_t q = FirstConverterTableRow(table[r].sourceFormat, table[r].destinationFormat);
         q >= 0 && got.size() <= want.size(); q = NextConverterTableRow(q))
      got.push_back(q);
    EXPECT_EQ(got, want) << "row " << r;
  }
  for (const auto& pair : {std::pair{-1, 7}, std::pair{1, 20}, std::pair{1000, 1}, std::pair{7, 7}})
    EXPECT_EQ(FirstConverterTableRow(pair.first, pair.second), -1) << pair.first << " " << pair.second;
}

TEST(ConverterSearch, NothingIsFoundBeforeKernelsAreInstalled) {
  const converter_testing::CEmptyTablesScope empty;
  CPicture source(MakeTraits(12, 64, 32)), destination(MakeTraits(6, 64, 32));
  const MDBasicConverterSearch search(source.spec, destination.spec, CImageConversionPars(), nullptr, true,
                                      nullptr);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(search.function.name, nullptr);
}

TEST(ConverterSearch, ARowWhoseBuildsTheProcessorCannotRunIsPassedOver) {
  // Row 55's vector kernel without a runnable build: NV12 to ARGB has no
  // other row, so nothing serves it.
  CKernelScope kernels;
  SetConverterBuildStatusForTesting(kConverterUnitBase, 2, 0);
  SetConverterBuildStatusForTesting(kConverterUnitBase, 3, 0);
  CPicture source(MakeTraits(12, 64, 32)), destination(MakeTraits(6, 64, 32));
  const MDBasicConverterSearch search(source.spec, destination.spec, CImageConversionPars(), nullptr, true,
                                      nullptr);
  SetConverterBuildStatusForTesting(kConverterUnitBase, 2, -1);
  SetConverterBuildStatusForTesting(kConverterUnitBase, 3, -1);
  EXPECT_FALSE(search.found);
}

struct RefusalCase {
  const char* name;
  int32_t missingSourcePlane, missingDestinationPlane;
  int32_t sourceWidth;
  CImageRect destRect;
  int32_t scaling;
  const char* text;
};

TEST(ConverterSearch, RefusalsAreLoggedOnlyForRealConversions) {
  const RefusalCase cases[] = {
      {"source plane", 1, -1, 64, {}, kScalingAuto, "Source has a null buffer pointer for plane 1!"},
      {"destination plane",
       -1,
       0,
       64,
       {},
       kScalingAuto,
       "Destination has a null buffer pointer for plane 0!"},
      {"empty", -1, -1, 0, {}, kScalingNone, "Target dest rect is empty."},
      {"too large", -1, -1, 64, CImageRect(40, 0, 104, 32), kScalingNone,
       "Converter can't fit 64x32 into a 64x32 buffer as per the given scaling options."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKernelScope kernels;
    CPicture source(MakeTraits(12, 64, 32)), destination(MakeTraits(6, 64, 32));
    if (c.sourceWidth == 0) source.spec.SetSize(0, 0);
    if (c.missingSourcePlane >= 0) source.spec.SetPlane(c.missingSourcePlane, nullptr);
    if (c.missingDestinationPlane >= 0) destination.spec.SetPlane(c.missingDestinationPlane, nullptr);
    CImageConversionPars pars;
    pars.SetDestRect(c.destRect);
    pars.SetScaling(c.scaling);
    for (const bool report : {true, false}) {
      CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
      const MDBasicConverterSearch search(source.spec, destination.spec, pars, CRelayLoggerPtr(logger.Get()),
                                          report, nullptr);
      if (report) {
        EXPECT_FALSE(search.found);
      }
      if (!report) {
        EXPECT_EQ(logger->Count(), 0u);
        continue;
      }
      const auto lines = logger->Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, c.text);
      EXPECT_EQ(lines[0].level, kLogError);
      EXPECT_EQ(lines[0].function, "MDBasicConverterSearch::MDBasicConverterSearch");
    }
  }
}

// A thread keeps its last answers. A kept answer serves pictures of the
// same traits wherever they lie, its pictures (and the kernel's pictures of
// them) as a new search makes them:
// both changed (a dropped field moves the source a row and halves it, a
// target rectangle crops the destination), one of them, or neither; a
// reporting search is not answered by a silent one (which does not look at
// the planes); and a table change makes the search run again.
TEST(ConverterSearch, AKeptAnswerServesOtherPicturesOfTheSameTraits) {
  CKernelScope kernels;
  const CImageTraits wider = MakeTraits(7, 96, 20);
  const auto planesOf = [](const MDBasicConverterSearch& search, const CPicture& from, const CPicture& into) {
    std::vector<int64_t> moves;
    for (int32_t p = 0; p < 4; ++p) {
      moves.push_back(search.Source().GetPlane(p) ? search.Source().GetPlane(p) - from.spec.GetPlane(p) : -1);
      moves.push_back(search.Destination().GetPlane(p) ? search.Destination().GetPlane(p) - into.spec.GetPlane(p) : -1);
    }
    return moves;
  };
  const auto sameTraits = [](const CImageTraits& a, const CImageTraits& b) {
    return std::memcmp(&a, &b, kConverterTraitsKeyBytes) == 0;
  };
  // The kernel pictures a search hands the kernel call are those the
  // kernels would make of the pictures it found.
  const auto fieldsOf = [](const MDKernelPicture& picture) {
    const MDKernelRegion& r = picture.region;
    std::vector<int64_t> fields = {r.alignedWidth, r.alignedHeight, r.halfWidth, r.halfHeight, r.padH, r.padV,
                                   r.left,         r.top,           r.allocWidth, r.allocHeight, r.width, r.height};
    for (int32_t p = 0; p < 3; ++p) {
      fields.push_back(int64_t(reinterpret_cast<intptr_t>(picture.planes[p])));
      fields.push_back(picture.rowBytes[p]);
    }
    return fields;
  };
  const auto expectKernelPictures = [&](const MDBasicConverterSearch& search) {
    EXPECT_EQ(fieldsOf(search.kernelPictures[0]), fieldsOf(MakeKernelSource(search.Source())));
    EXPECT_EQ(fieldsOf(search.kernelPictures[1]), fieldsOf(MakeKernelDestination(search.Destination())));
  };
  struct KeptCase {
    const char* name;
    bool dropField, destRect, overscan;
  };
  const KeptCase cases[] = {
      {"both pictures changed", true, true, false},
      {"the source changed", true, false, false},
      {"the destination changed", false, true, false},
      {"the source cropped where its planes start", false, false, true},
      {"neither changed", false, false, false},
  };
  CImageConversionPars pars;
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // As tall as the target rectangle once a field is dropped.
    CImageTraits picture = MakeTraits(12, 64, c.dropField ? 32 : 16);
    // The kernel's source region then starts inside the planes.
    if (c.overscan) picture.SetOverscan(CImageRect(16, 2, 0, 0));
    pars = CImageConversionPars();
    pars.SetScaling(kScalingNone);
    if (c.dropField) pars.SetDropField(kDropFieldEven);
    if (c.destRect) pars.SetDestRect(CImageRect(16, 2, 80, 18));
    CPicture firstSource(picture), firstDestination(wider);
    CImageRect firstCovered;
    const MDBasicConverterSearch first(firstSource.spec, firstDestination.spec, pars, nullptr, true, &firstCovered);
    ASSERT_TRUE(first.found);
    // Other memory, the same traits: the kept answer, then (after a change
    // of the tables that changes nothing) a search of its own.
    CPicture source(picture), destination(wider);
    CImageRect keptCovered, freshCovered;
    const MDBasicConverterSearch kept(source.spec, destination.spec, pars, nullptr, true, &keptCovered);
    SetConverterBuildStatusForTesting(kConverterUnitBase, 2, -1);
    const MDBasicConverterSearch fresh(source.spec, destination.spec, pars, nullptr, true, &freshCovered);
    ASSERT_TRUE(kept.found);
    ASSERT_TRUE(fresh.found);
    EXPECT_EQ(fresh.Source().GetPlane(0) != source.spec.GetPlane(0), c.dropField);
    EXPECT_EQ(fresh.Destination().GetPlane(0) != destination.spec.GetPlane(0), c.destRect);
    EXPECT_EQ(planesOf(kept, source, destination), planesOf(fresh, source, destination));
    EXPECT_EQ(planesOf(first, firstSource, firstDestination), planesOf(fresh, source, destination));
    EXPECT_TRUE(sameTraits(kept.Source(), fresh.Source()));
    EXPECT_TRUE(sameTraits(kept.Destination(), fresh.Destination()));
    EXPECT_EQ(sameTraits(fresh.Source(), source.spec), !c.dropField);
    EXPECT_STREQ(kept.function.name, fresh.function.name);
    EXPECT_EQ(kept.operation, fresh.operation);
    EXPECT_EQ(kept.tableSlot, fresh.tableSlot);
    EXPECT_EQ(kept.capabilities, fresh.capabilities);
    EXPECT_EQ(kept.request, fresh.request);
    EXPECT_EQ(kept.usableBuilds, fresh.usableBuilds);
    EXPECT_EQ(keptCovered, freshCovered);
    expectKernelPictures(kept);
    expectKernelPictures(fresh);
  }

  // The last case's request from here on.
  const CImageTraits picture = MakeTraits(12, 64, 16);
  CPicture source(picture), destination(wider);
  // A plane missing: the silent search finds the row, the reporting one
  // after it refuses and logs, and so does the next reporting one.
  source.spec.SetPlane(1, nullptr);
  EXPECT_TRUE(MDBasicConverterSearch(source.spec, destination.spec, pars, nullptr, false, nullptr).found);
  for (int32_t i = 0; i < 2; ++i) {
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    EXPECT_FALSE(
        MDBasicConverterSearch(source.spec, destination.spec, pars, CRelayLoggerPtr(logger.Get()), true, nullptr)
            .found);
    EXPECT_EQ(logger->Count(), 1u) << i;
  }

  // Every build taken out (the kernel scope puts the tables back): the
  // same request finds nothing.
  CPicture third(picture);
  ClearConverterBuildsForTesting();
  EXPECT_FALSE(MDBasicConverterSearch(third.spec, destination.spec, pars, nullptr, false, nullptr).found);
}

TEST(ConverterSearch, PathNames) {
  EXPECT_STREQ(GetPathFlagsName(0), "(normal->normal)");
  EXPECT_STREQ(GetPathFlagsName(3), "(matrix,slow->normal)");
  EXPECT_STREQ(GetPathFlagsName(13), "(rotation,matrix,normal->slow)");
  EXPECT_STREQ(GetPathFlagsName(16), "(<unknown>)");
  EXPECT_STREQ(GetPathFlagsName(-1), "(<unknown>)");
}

TEST(ConverterSpecCheck, ReportsAWriteJustPastAPlane) {
  CPicture picture(MakeTraits(1, 32, 16));
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  const uint8_t* past = nullptr;
  uint8_t was = 0;
  {
    MDConverterSpecCheck check(picture.spec, CRelayLoggerPtr(logger.Get()), false, "picture");
    EXPECT_EQ(check.alignmentClass, 0);
    ASSERT_GT(check.spyCount, 0);
    // The last spy byte follows the last plane's last visible byte.
    past = check.spies[check.spyCount - 1].address;
    was = *past;
    *const_cast<uint8_t*>(past) ^= 0xFF;
  }
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogWarning);
  char pointer[32];
  std::snprintf(pointer, sizeof(pointer), "%p", static_cast<const void*>(past));
  EXPECT_EQ(lines[0].text, std::string("Spy check failed for picture: [") + pointer +
                               "] == " + std::to_string(was ^ 0xFF) + " != " + std::to_string(was) + "!");
  EXPECT_STREQ(GetAlignmentClassName(3), "fully-misaligned");
  EXPECT_STREQ(GetAlignmentClassName(4), "<unknown>");
}

}  // namespace
