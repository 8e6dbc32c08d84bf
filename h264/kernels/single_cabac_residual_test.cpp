// The CABAC residual parse of the single-pass kernels, each build against
// macroblocks that h264/testdata/cabac_residual_vectors.py wrote with the
// model's arithmetic coder: levels in the coefficient layout, coded mask and
// the coded_block_flag caches after the macroblock, for Intra 16x16, 4x4
// and 8x8 luma, chroma, frame and field contexts, neighbours missing,
// I_PCM, coded or not; and the escape suffix that is too long.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/single_cabac_reference.h"

namespace {

using H2SINGLE::SingleMacroblock;
using H2SINGLE::SingleSlice;

// The two entry points of one build work on the same slice: start sets up the arithmetic decoder
// from the slice's bit position, and parse goes on from that state. Calling parse without a start
// that returned true would decode from a cleared engine.
struct CabacResidualBuild {
  const char* name;
  bool (*start)(SingleSlice&);
  bool (*parse)(SingleSlice&, SingleMacroblock&);
};

// The AVX2 check guards the calls themselves, since running build2 on a CPU without those
// instructions would end the test with an illegal instruction. build3 is added on every machine,
// so the loops over the builds run at least once.
std::vector<CabacResidualBuild> CabacResidualBuilds() {
  std::vector<CabacResidualBuild> builds;
  if (HasFeature(kFeatureAVX2)) {
    builds.push_back({"build2", H2SINGLE::build2::CabacStart, H2SINGLE::build2::ParseCabacResidual});
  }
  builds.push_back({"build3", H2SINGLE::build3::CabacStart, H2SINGLE::build3::ParseCabacResidual});
  return builds;
}

// Two digits make one byte, so "0aff" gives 10 and 255. The bound is written as i + 1 < size
// because size - 1 would wrap for an empty string. A single "-" gives no bytes.
std::vector<uint8_t> ResidualHexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One line of the vector file: the macroblock's shape, the state before the parse, the slice data,
// and what must be there afterwards.
struct CabacResidualCase {
  int32_t kind = 0;  // 0 Intra 16x16, 1 other
  int32_t cbp = 0;
  int32_t transform8x8 = 0;
  int32_t intra = 0;
  int32_t field = 0;
  // Sixteen packed bytes: 8 of the row above (4 luma, 2 for each chroma plane), then 8 of the left
  // column in the same order. cachesOut uses the same packing.
  std::vector<uint8_t> cachesIn;
  std::vector<uint8_t> contexts;
  std::vector<uint8_t> data;
  // With 0 the parse has to fail, and the mask, caches and levels of the case are not compared.
  int32_t ok = 0;
  uint32_t codedMask = 0;
  std::vector<uint8_t> cachesOut;
  // The size is 256 + 64 + 64 + 16 + 8, the order FlatLevels produces. The parentheses matter:
  // braces would make a vector of the two elements 408 and 0.
  std::vector<int16_t> levels = std::vector<int16_t>(408, 0);
};

// Fields are separated by blanks, so a field without a value needs a placeholder or the later ones
// would move up. A file that cannot be opened gives an empty list, which the size checks of the
// tests turn into a failure.
std::vector<CabacResidualCase> ReadCabacResidualCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/cabac_residual_vectors.txt");
  std::vector<CabacResidualCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CabacResidualCase c;
    std::string cachesIn, contexts, data, cachesOut, levels;
    fields >> c.kind >> c.cbp >> c.transform8x8 >> c.intra >> c.field >> cachesIn >> contexts >> data >>
        c.ok >> c.codedMask >> cachesOut >> levels;
    c.cachesIn = ResidualHexBytes(cachesIn);
    c.contexts = ResidualHexBytes(contexts);
    c.data = ResidualHexBytes(data);
    c.cachesOut = ResidualHexBytes(cachesOut);
    // The levels are a sparse list of index:value pairs, and entries not listed stay 0. For
    // example "17:-3,256:5" sets luma entry 17 to -3 and the first entry of chromaAc[0] to 5.
    std::istringstream list(levels == "-" ? std::string() : levels);
    std::string entry;
    while (std::getline(list, entry, ',')) {
      const size_t colon = entry.find(':');
      c.levels[size_t(std::stoi(entry.substr(0, colon)))] = int16_t(std::stoi(entry.substr(colon + 1)));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// The coefficient record as the 408 entries the vectors list.
std::vector<int16_t> FlatLevels(const D2IduroriResiduals& r) {
  // The order fixes the indices in the vector file: coeffs at 0, chromaAc[0] at 256, chromaAc[1]
  // at 320, lumaDc at 384 and chromaDc at 400. Changing it here means changing the generator too.
  std::vector<int16_t> flat;
  flat.insert(flat.end(), r.coeffs, r.coeffs + 256);
  flat.insert(flat.end(), r.chromaAc[0], r.chromaAc[0] + 64);
  flat.insert(flat.end(), r.chromaAc[1], r.chromaAc[1] + 64);
  flat.insert(flat.end(), r.lumaDc, r.lumaDc + 16);
  flat.insert(flat.end(), r.chromaDc, r.chromaDc + 8);
  return flat;
}

TEST(SingleCabacResidual, MacroblocksMatchTheWrittenLevelsAndCaches) {
  const std::vector<CabacResidualCase> cases = ReadCabacResidualCases();
  ASSERT_GT(cases.size(), 100u) << "run the build to generate the vectors";
  // One unit serves all builds and cases, so whatever a parse changes in it has to be set again
  // for each case, above all the context states.
  D2IduroriSingleUnit unit{nullptr};
  for (const CabacResidualBuild& build : CabacResidualBuilds()) {
    for (size_t n = 0; n < cases.size(); ++n) {
      const CabacResidualCase& c = cases[n];
      SCOPED_TRACE(std::string(build.name) + " case " + std::to_string(n));
      // The copy length comes from the destination, so each case must list a state for the whole
      // array.
      std::memcpy(unit.front.cabacStates, c.contexts.data(), sizeof(unit.front.cabacStates));
      SingleSlice s;
      std::memset(static_cast<void*>(&s), 0, sizeof(s));
      s.front = &unit.front;
      s.back = &unit.back;
      s.constants = &D2IduroriSharedConstants();
      s.sliceMode = c.field != 0 ? H2SINGLE::kModeFieldPic : 0;
      s.fieldScan = c.field;
      // The case's vector grew by push_back and may have spare capacity. A fresh copy is in
      // practice allocated at its exact size, so a sanitizer sees a load past the last byte.
      const std::vector<uint8_t> data(c.data);
      s.bits.data = data.data();
      s.bits.pos = 0;
      // end counts bits and endByte counts bytes of the same data. Both are needed, and they have
      // to agree.
      s.bits.end = int32_t(data.size() * 8);
      s.bits.endByte = int32_t(data.size());
      // The left cache has gaps the vectors leave out: luma at 0 to 3, the chroma planes at 8 and
      // 12. Packed bytes 12 and 13 go to left[8] and left[9], bytes 14 and 15 to left[12] and
      // left[13].
      uint8_t top[8], left[16] = {};
      std::memcpy(top, c.cachesIn.data(), 8);
      std::memcpy(left, c.cachesIn.data() + 8, 4);
      std::memcpy(left + 8, c.cachesIn.data() + 12, 2);
      std::memcpy(left + 12, c.cachesIn.data() + 14, 2);
      s.topNnz = top;
      s.leftNnz = left;
      s.leftNnzCb = left + 8;
      s.leftNnzCr = left + 12;
      SingleMacroblock mb;
      std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
      // Old contents a residual parse must not leave behind.
      std::memset(static_cast<void*>(&mb.residuals), 0x5A, sizeof(mb.residuals));
      // kind only tells Intra 16x16 from the rest, so the intra flag picks between the other two
      // kinds. It also has to go into mb.state below, or kind and state would contradict each
      // other.
      mb.kind = c.kind == 0 ? H2SINGLE::kMbI16x16 : (c.intra != 0 ? H2SINGLE::kMbINxN : H2SINGLE::kMbP16x16);
      mb.cbp = c.cbp;
      mb.transform8x8 = c.transform8x8;
      mb.state = c.intra != 0 ? H2SINGLE::kStateIntra : 0;
      // Even the cases whose parse must fail begin with a valid start, so a failure here is not
      // the expected one.
      ASSERT_TRUE(build.start(s));
      const bool ok = build.parse(s, mb);
      ASSERT_EQ(ok, c.ok != 0);
      if (!ok) continue;
      // All 408 entries are compared, so an uncoded block has to read as zeros and not as the 0x5A
      // fill.
      EXPECT_EQ(FlatLevels(mb.residuals), c.levels);
      EXPECT_EQ(mb.codedMask, c.codedMask);
      // Packs the two caches back into the 16 bytes of the vector file, leaving out the gaps of
      // the left one.
      std::vector<uint8_t> caches(top, top + 8);
      caches.insert(caches.end(), left, left + 4);
      caches.insert(caches.end(), left + 8, left + 10);
      caches.insert(caches.end(), left + 12, left + 14);
      EXPECT_EQ(caches, c.cachesOut);
    }
  }
}

// A cache nibble as the neighbour state the reference takes.
int32_t ReferenceNeighbour(uint32_t nibble) {
  // The order of the tests is a priority: missing wins over I_PCM, and I_PCM over coded. A nibble
  // of 3 therefore gives the I_PCM state and 6 gives missing.
  if ((nibble & 4) != 0) return kH2CabacNeighbourMissing;
  if ((nibble & 2) != 0) return kH2CabacNeighbourPcm;
  return (nibble & 1) != 0 ? kH2CabacNeighbourCoded : kH2CabacNeighbourNotCoded;
}

// The plain reference the kernel checker holds the builds against reads
// the same macroblocks the same way.
TEST(SingleCabacResidual, PlainReferenceMatchesTheWrittenLevels) {
  const std::vector<CabacResidualCase> cases = ReadCabacResidualCases();
  ASSERT_GT(cases.size(), 100u) << "run the build to generate the vectors";
  for (size_t n = 0; n < cases.size(); ++n) {
    const CabacResidualCase& c = cases[n];
    SCOPED_TRACE("case " + std::to_string(n));
    H2ReferenceCabacInput input;
    input.cbp = c.cbp;
    input.intra = c.intra != 0;
    input.intra16x16 = c.kind == 0;
    input.transform8x8 = c.transform8x8 != 0;
    input.field = c.field != 0;
    // Both halves of the packed caches have the same layout, so the same indices serve above and
    // left.
    const uint8_t* above = c.cachesIn.data();
    const uint8_t* left = above + 8;
    for (int32_t i = 0; i < 4; ++i) {
      // The high nibble of a cache byte holds the state of the 4x4 or AC block, the low nibble
      // that of the DC block.
      input.aboveLuma[i] = ReferenceNeighbour(above[i] >> 4);
      input.leftLuma[i] = ReferenceNeighbour(left[i] >> 4);
    }
    input.aboveLumaDc = ReferenceNeighbour(above[0] & 15);
    input.leftLumaDc = ReferenceNeighbour(left[0] & 15);
    for (int32_t k = 0; k < 2; ++k) {
      // The DC state is taken from the first byte of a plane. For k = 1 that is the low nibble of
      // byte 6, while the AC states are the high nibbles of bytes 6 and 7.
      input.aboveChromaDc[k] = ReferenceNeighbour(above[4 + 2 * k] & 15);
      input.leftChromaDc[k] = ReferenceNeighbour(left[4 + 2 * k] & 15);
      for (int32_t i = 0; i < 2; ++i) {
        input.aboveChromaAc[k][i] = ReferenceNeighbour(above[4 + 2 * k + i] >> 4);
        input.leftChromaAc[k][i] = ReferenceNeighbour(left[4 + 2 * k + i] >> 4);
      }
    }
    // CABAC adapts the states while it decodes, so the decoder works on a copy and the case stays
    // as it was read.
    std::vector<uint8_t> contexts(c.contexts);
    H2PlainBits bits(c.data.data(), int64_t(c.data.size()));
    H2PlainCabac cabac(bits, contexts.data());
    H2ReferenceCabacOutput output;
    const bool ok = H2ReferenceCabacResidual(cabac, input, &output);
    ASSERT_EQ(ok, c.ok != 0);
    if (!ok) continue;
    EXPECT_EQ(FlatLevels(output.residuals), c.levels);
    EXPECT_EQ(output.codedMask, c.codedMask);
  }
}

// Random bytes, cut anywhere, as the residual of every macroblock shape:
// the parse reads nothing outside the slice data (the sanitizer watches
// the exactly sized buffer), writes nothing outside the record and the
// caches, and fetches at most a bounded distance past the end.
TEST(SingleCabacResidual, RandomDataStaysInsideItsBuffers) {
  // The fixed seed makes a failing round repeatable. The generator is not reset between builds, so
  // each build gets different data.
  std::mt19937 rng(4711);
  D2IduroriSingleUnit unit{nullptr};
  for (const CabacResidualBuild& build : CabacResidualBuilds()) {
    for (int32_t round = 0; round < 400; ++round) {
      SCOPED_TRACE(std::string(build.name) + " round " + std::to_string(round));
      for (uint8_t& state : unit.front.cabacStates) state = uint8_t(rng() % 126);
      // 1 to 300 bytes; there is at least one because data[0] is changed below.
      std::vector<uint8_t> data(1 + rng() % 300);
      for (uint8_t& byte : data) byte = uint8_t(rng());
      // The start reads nine bits as the offset, and the standard forbids 510 and 511. With the
      // top bit clear the offset is at most 255.
      data[0] &= 0x7F;  // a valid first offset
      SingleSlice s;
      std::memset(static_cast<void*>(&s), 0, sizeof(s));
      s.front = &unit.front;
      s.back = &unit.back;
      s.constants = &D2IduroriSharedConstants();
      s.fieldScan = int32_t(rng() % 2);
      s.sliceMode = s.fieldScan != 0 ? H2SINGLE::kModeFieldPic : 0;
      s.bits.data = data.data();
      s.bits.end = int32_t(data.size() * 8);
      s.bits.endByte = int32_t(data.size());
      uint8_t top[8], left[16];
      // A nibble of 4 marks a missing neighbour, so 0x44 makes both the DC and the AC neighbours
      // missing.
      std::memset(top, 0x44, sizeof(top));
      std::memset(left, 0x44, sizeof(left));
      s.topNnz = top;
      s.leftNnz = left;
      s.leftNnzCb = left + 8;
      s.leftNnzCr = left + 12;
      SingleMacroblock mb;
      std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
      // The four shapes are Intra 16x16, intra with 4x4 blocks, the same without the intra state,
      // and intra with the 8x8 transform.
      const int32_t shape = round % 4;
      mb.kind = shape == 0 ? H2SINGLE::kMbI16x16 : H2SINGLE::kMbINxN;
      // 0x2F codes all luma and chroma blocks. The other shapes draw 1 to 47, so there is always
      // something to parse.
      mb.cbp = shape == 0 ? 0x2F : int32_t(1 + rng() % 47);
      mb.transform8x8 = shape == 3 ? 1 : 0;
      mb.state = shape == 2 ? 0 : H2SINGLE::kStateIntra;
      ASSERT_TRUE(build.start(s));
      // The result is ignored because random data may parse or fail. Only the memory accesses and
      // the fetch distance matter here.
      build.parse(s, mb);
      // 27 blocks of at most 64 significance pairs, 64 level prefixes and
      // suffixes: a few thousand bins, each taking at most 7 bits.
      EXPECT_LT(s.cabac.readByte, int32_t(data.size()) + 8 * 1024);
    }
  }
}

}  // namespace
