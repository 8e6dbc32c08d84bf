// The neighbour rules of macroblock pairs in the single-pass kernels: the
// remap of the left caches when a frame pair follows a field pair or the
// other way round, and which state word of the neighbouring pairs each
// macroblock of a pair takes as its left, above, above-right and above-left
// neighbour. Both kernel builds, where they run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/kernels/single/single_state.h"

namespace {

using H2SINGLE::PairNeighbourWords;
using RemapFn = void (*)(uint8_t*, bool);
using SelectFn = PairNeighbourWords (*)(int32_t, int32_t, const uint16_t*, const uint16_t*, const uint16_t*,
                                        const uint16_t*);
using IntraFn = uint32_t (*)(const PairNeighbourWords&, int32_t, bool);

struct PairBuild {
  const char* name;
  RemapFn remap;
  SelectFn select;
  IntraFn intra;
};

std::vector<PairBuild> RunnablePairBuilds() {
  std::vector<PairBuild> out;
  if ((RunnableKernelBuilds() >> 2) & 1) {
    out.push_back({"build2", H2SINGLE::build2::RemapPairLeftCaches, H2SINGLE::build2::SelectPairNeighbours,
                   H2SINGLE::build2::PairIntraAvailability});
  }
  if ((RunnableKernelBuilds() >> 3) & 1) {
    out.push_back({"build3", H2SINGLE::build3::RemapPairLeftCaches, H2SINGLE::build3::SelectPairNeighbours,
                   H2SINGLE::build3::PairIntraAvailability});
  }
  return out;
}

// The 32 left bytes: luma counts 8, Cb 4, Cr 4, intra modes 8, each the top
// macroblock's half first.
struct LeftCaches {
  uint8_t luma[8];
  uint8_t cb[4];
  uint8_t cr[4];
  uint8_t modes[8];
  uint8_t unused[8];
};
static_assert(sizeof(LeftCaches) == 32);

LeftCaches NumberedCaches() {
  LeftCaches c;
  for (int32_t i = 0; i < 8; ++i) {
    c.luma[i] = uint8_t(i);
    c.modes[i] = uint8_t(10 + i);
  }
  for (int32_t i = 0; i < 4; ++i) {
    c.cb[i] = uint8_t(20 + i);
    c.cr[i] = uint8_t(30 + i);
  }
  std::memset(c.unused, 0x77, sizeof(c.unused));
  return c;
}

TEST(SinglePairTest, LeftCachesRemapToTheNeighbourRowsOfTheOtherPairKind) {
  struct Case {
    const char* name;
    bool currentField;
    uint8_t lumaRows[8];  // left rows each 4x4 row of the pair reads (8 rows of the left pair)
    uint8_t chromaRows[4];
  };
  const Case cases[] = {
      // Frame pair beside a field pair: the top frame macroblock takes rows
      // 0, 0, 1, 1 of the left top field macroblock, the bottom one rows 2,
      // 2, 3, 3; chroma rows 0, 0 and 1, 1.
      {"frame beside field", false, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1}},
      // Field pair beside a frame pair: both field macroblocks take rows 0
      // and 2 of the left top frame macroblock, then rows 0 and 2 of the left
      // bottom frame macroblock; chroma row 0 of each.
      {"field beside frame", true, {0, 2, 4, 6, 0, 2, 4, 6}, {0, 2, 0, 2}},
  };
  for (const PairBuild& build : RunnablePairBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(build.name) + ": " + c.name);
      LeftCaches caches = NumberedCaches();
      build.remap(reinterpret_cast<uint8_t*>(&caches), c.currentField);
      for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(caches.luma[i], c.lumaRows[i]) << "luma " << i;
        EXPECT_EQ(caches.modes[i], 10 + c.lumaRows[i]) << "mode " << i;
      }
      for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(caches.cb[i], 20 + c.chromaRows[i]) << "Cb " << i;
        EXPECT_EQ(caches.cr[i], 30 + c.chromaRows[i]) << "Cr " << i;
      }
      for (uint8_t byte : caches.unused) EXPECT_EQ(byte, 0x77);
    }
  }
}

// State words with a macroblock's own number in the high byte: bit 0 field,
// bit 1 intra, 4 alone no macroblock.
constexpr uint16_t kField = 1, kIntra = 2, kNone = 4;
constexpr uint16_t Word(int32_t id, uint16_t bits) { return uint16_t(id << 8 | bits); }

TEST(SinglePairTest, EachMacroblockOfAPairTakesTheNeighboursOfItsKindAndPlace) {
  enum : int32_t { kLeftTop = 1, kLeftBottom, kAboveTop, kAboveBottom, kRightTop, kRightBottom, kCornerTop, kCornerBottom };
  struct Case {
    const char* name;
    int32_t b, f;
    bool aboveField;  // the pairs above, above right and above left are field pairs
    int32_t left, top, topRight, topLeft;  // expected ids (0: no macroblock)
  };
  const Case cases[] = {
      // Frame macroblocks: above, the above pair's bottom macroblock (or the
      // pair's own top one); above left of the bottom one, the left pair's
      // top macroblock; nothing above right of the bottom one.
      {"top frame under frame pairs", 0, 0, false, kLeftTop, kAboveBottom, kRightBottom, kCornerBottom},
      {"top frame under field pairs", 0, 0, true, kLeftTop, kAboveBottom, kRightBottom, kCornerBottom},
      {"bottom frame", 1, 0, false, kLeftBottom, kAboveTop, 0, kLeftTop},
      // Field macroblocks: the top one takes the above pairs' top field
      // macroblock when they are field pairs, their bottom frame macroblock
      // otherwise; the bottom one always their bottom macroblock.
      {"top field under frame pairs", 0, 1, false, kLeftTop, kAboveBottom, kRightBottom, kCornerBottom},
      {"top field under field pairs", 0, 1, true, kLeftTop, kAboveTop, kRightTop, kCornerTop},
      {"bottom field under frame pairs", 1, 1, false, kLeftBottom, kAboveBottom, kRightBottom, kCornerBottom},
      {"bottom field under field pairs", 1, 1, true, kLeftBottom, kAboveBottom, kRightBottom, kCornerBottom},
  };
  for (const PairBuild& build : RunnablePairBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(build.name) + ": " + c.name);
      const uint16_t aboveBits = uint16_t(kIntra | (c.aboveField ? kField : 0));
      const uint16_t ownBits = uint16_t(kIntra | (c.f != 0 ? kField : 0));
      const uint16_t left[2] = {Word(kLeftTop, ownBits), Word(kLeftBottom, ownBits)};
      uint16_t above[2] = {Word(kAboveTop, aboveBits), Word(kAboveBottom, aboveBits)};
      // A bottom macroblock finds its own pair's top macroblock in row 0.
      if (c.b == 1) above[0] = Word(kAboveTop, ownBits);
      const uint16_t right[2] = {Word(kRightTop, aboveBits), Word(kRightBottom, aboveBits)};
      const uint16_t corner[2] = {Word(kCornerTop, aboveBits), Word(kCornerBottom, aboveBits)};
      const PairNeighbourWords words = build.select(c.b, c.f, left, above, right, corner);
      const auto id = [](uint32_t word) { return word == kNone ? 0 : int32_t(word >> 8); };
      EXPECT_EQ(id(words.left), c.left);
      EXPECT_EQ(id(words.top), c.top);
      EXPECT_EQ(id(words.topRight), c.topRight);
      EXPECT_EQ(id(words.topLeft), c.topLeft);
    }
  }
}

// Under constrained intra prediction the left column serves intra
// prediction row by row as its macroblock is intra: a frame macroblock
// beside a field pair alternates between the two field macroblocks, so it
// needs both; a field macroblock beside a frame pair has its upper half from
// the top macroblock and its lower half from the bottom one. Beside a pair
// of its own kind only the macroblock at its place counts.
TEST(SinglePairTest, LeftColumnServesIntraPredictionRowsOfIntraMacroblocksOnly) {
  using H2SINGLE::kNeighbourA;
  using H2SINGLE::kNeighbourALowerOnly;
  using H2SINGLE::kNeighbourAUpperOnly;
  constexpr uint32_t kLeftBits = kNeighbourA | kNeighbourAUpperOnly | kNeighbourALowerOnly;
  struct Case {
    const char* name;
    int32_t f;
    bool leftField;
    bool topIntra, bottomIntra;  // the left pair's macroblocks
    uint32_t expected[2];        // left bits of the top and the bottom macroblock
  };
  const Case cases[] = {
      {"frame beside field, both intra", 0, true, true, true, {kNeighbourA, kNeighbourA}},
      {"frame beside field, bottom inter", 0, true, true, false, {0, 0}},
      {"frame beside field, top inter", 0, true, false, true, {0, 0}},
      {"field beside frame, both intra", 1, false, true, true, {kNeighbourA, kNeighbourA}},
      {"field beside frame, bottom inter", 1, false, true, false, {kNeighbourAUpperOnly, kNeighbourAUpperOnly}},
      {"field beside frame, top inter", 1, false, false, true, {kNeighbourALowerOnly, kNeighbourALowerOnly}},
      {"field beside frame, both inter", 1, false, false, false, {0, 0}},
      {"frame beside frame, bottom inter", 0, false, true, false, {kNeighbourA, 0}},
      {"field beside field, top inter", 1, true, false, true, {0, kNeighbourA}},
  };
  const uint16_t none[2] = {kNone, kNone};
  for (const PairBuild& build : RunnablePairBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(build.name) + ": " + c.name);
      const uint16_t kind = c.leftField ? kField : 0;
      const uint16_t left[2] = {Word(1, uint16_t(kind | (c.topIntra ? kIntra : 0))),
                                Word(2, uint16_t(kind | (c.bottomIntra ? kIntra : 0)))};
      for (int32_t b = 0; b < 2; ++b) {
        const PairNeighbourWords words = build.select(b, c.f, left, none, none, none);
        // The macroblock syntax sees the left macroblock itself, intra or not.
        EXPECT_EQ(words.left, c.leftField != (c.f != 0) ? left[0] : left[b]) << b;
        EXPECT_EQ(build.intra(words, c.f, false) & kLeftBits, c.expected[b]) << b;
        // Without constrained intra prediction every present macroblock serves.
        EXPECT_EQ(build.intra(words, c.f, true) & kLeftBits, kNeighbourA) << b;
      }
    }
    // Above left of a bottom frame macroblock lies the frame line above it,
    // in the left pair's top macroblock when that is a frame pair and in its
    // bottom (field) macroblock when it is a field pair.
    for (const bool leftField : {false, true}) {
      const uint16_t kind = leftField ? kField : 0;
      const uint16_t left[2] = {Word(1, uint16_t(kind | kIntra)), Word(2, kind)};
      const PairNeighbourWords words = build.select(1, 0, left, none, none, none);
      EXPECT_EQ(words.topLeft, left[leftField ? 1 : 0]) << leftField;
      EXPECT_EQ(build.intra(words, 0, false) & H2SINGLE::kNeighbourD, leftField ? 0u : H2SINGLE::kNeighbourD);
    }
    // No left pair: no left bits, whatever the kind.
    const PairNeighbourWords alone = build.select(0, 1, none, none, none, none);
    EXPECT_EQ(build.intra(alone, 1, true), 0u);
  }
}

}  // namespace
