/*
 * Checks the start-code searches against offsets taken from Python, against expectations written
 * into tables and against the byte-wise twins of the wrappers. Several tests go through the
 * Searches list, so that one loop body can drive five searches of different signatures, and put
 * their input into CPaddedBytes to control its alignment and the bytes after it. The feature word
 * and the unit's preferred build are shared state that steers the dispatch; tests change them
 * through Force or Preference, and the fixture puts them back after each test. Results are
 * compared as offsets from the start of the range, with -1 for no match.
 */
#include "codec/fast_sync_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace UFASTSYNCSEARCH {
namespace {

// A buffer whose data starts `offset` bytes past a 64-byte boundary, with the
// 16 readable bytes after the range that the kernels may read.
class CPaddedBytes {
 public:
  // The storage has room for up to 63 bytes of alignment, an offset of up to 64 and the 16 bytes
  // after the range. data_ points into storage_, so an object must not be copied: the copy would
  // still point at the first one's bytes.
  CPaddedBytes(const std::vector<uint8_t>& data, int32_t offset, uint8_t padding = 0xEE)
      : storage_(data.size() + 64 + 64 + 16, padding) {
    uint8_t* base = storage_.data();
    // Moves up to the next 64-byte boundary. An address 16 past a boundary gains 48; one already
    // on a boundary gains 0 because of the outer remainder.
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    data_ = base + offset;
    // An empty vector may hand out a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (!data.empty()) std::memcpy(data_, data.data(), data.size());
    length_ = static_cast<int64_t>(data.size());
  }
  uint8_t* data() { return data_; }
  int64_t length() const { return length_; }
  // Offset of a result, -1 for null.
  int64_t At(const uint8_t* found) const { return found == nullptr ? -1 : found - data_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  int64_t length_ = 0;
};

// The five searches under one shape, with their byte-wise twins.
struct CSearch {
  const char* name;
  std::function<const uint8_t*(const uint8_t*, int64_t)> wrapper;
  std::function<const uint8_t*(const uint8_t*, int64_t)> bytewise;
};

// The order is part of the contract: tests pick entries by index and keep their own pattern tables
// in the same order. The lambdas capture the codes by value, so the list stays usable after this
// call returns.
std::vector<CSearch> Searches(uint32_t code3, uint32_t code4) {
  return {
      {"FindStartCode", FindStartCode, FindStartCodeBytewise},
      {"FindStartOrEscape", FindStartOrEscape, FindStartOrEscapeBytewise},
      {"FindEscapeSite", FindEscapeSite, FindEscapeSiteBytewise},
      {"Find3ByteCode", [=](const uint8_t* p, int64_t n) { return Find3ByteCode(p, n, code3); },
       [=](const uint8_t* p, int64_t n) { return Find3ByteCodeBytewise(p, n, code3); }},
      {"Find4ByteCode", [=](const uint8_t* p, int64_t n) { return Find4ByteCode(p, n, code4); },
       [=](const uint8_t* p, int64_t n) { return Find4ByteCodeBytewise(p, n, code4); }},
  };
}

// The ways the wrappers can run: each build (when this processor has it,
// chosen through the feature word) and none at all (byte-wise fallback).
struct CBuildMode {
  const char* name;
  int32_t build;  // -1: no runnable build
};
// The entry without a build stays last, since the unit check test takes it as kModes[2].
constexpr CBuildMode kModes[] = {{"build 2", 2}, {"build 3", 3}, {"no build", -1}};

class FastSyncSearchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this reset a forced feature word would carry over into the next test and change
    // which build it runs.
    CCPUFeatureWord::ResetForTesting();
    Preference().preferred = savedPreferred_;
  }

  // Forces the feature word so that the dispatch takes mode's build; false
  // when the processor cannot run it.
  bool Force(const CBuildMode& mode) {
    // Starts from the live word rather than the last override, so calls for several modes in a row
    // do not add up.
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    if (mode.build < 0) {
      word.word = 0;
    } else {
      // Every required bit must be present, hence the comparison with needs instead of a test for
      // non-zero.
      const uint32_t needs = KernelBuildFeatures(mode.build);
      if ((word.word & needs) != needs) return false;
      // The preferred build would win where both can run, so build 2 is made unrunnable. This
      // relies on build 3 needing none of the bits cleared here. For build 2 nothing is cleared,
      // and the preference has to be 2 already.
      if (mode.build == 3) word.word &= ~KernelBuildFeatures(2);
    }
    CCPUFeatureWord::OverrideForTesting(word);
    // Confirms that the forced word had the intended effect; otherwise a test could pass while
    // running another build than the one it names.
    EXPECT_EQ(ChosenBuild(-1), mode.build) << mode.name;
    return true;
  }

 private:
  // Initialised when the fixture is built, before the test body runs, so it holds the value from
  // before any change the test makes.
  int32_t savedPreferred_ = Preference().preferred;
};

// Two digits make one byte: "0047" gives 00 47. A lone last digit is dropped, and an empty string
// gives an empty vector; writing i + 1 on the left avoids the wrap-around of size() - 1 at size 0.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Buffers and first offsets from python's bytes.find, at every alignment.
TEST_F(FastSyncSearchTest, AgreesWithPythonsFind) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/fast_sync_search_vectors.txt");
  ASSERT_TRUE(in) << "run the build to generate the vectors";
  struct CVector {
    std::string kind;
    uint32_t code;
    std::vector<uint8_t> data;
    int64_t expected;
  };
  std::vector<CVector> vectors;
  std::string line;
  // Each line holds kind:code:data:expected, with code and data in hexadecimal and the expected
  // offset in decimal, -1 when the pattern does not occur.
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string kind, code, data, expected;
    std::getline(fields, kind, ':');
    std::getline(fields, code, ':');
    std::getline(fields, data, ':');
    std::getline(fields, expected, ':');
    vectors.push_back({kind, static_cast<uint32_t>(std::stoul(code, nullptr, 16)), FromHex(data),
                       std::stoll(expected)});
  }
  // A short or empty file would otherwise let the loops below pass with little or nothing
  // compared.
  ASSERT_EQ(vectors.size(), 1500u);

  for (const CBuildMode& mode : kModes) {
    if (!Force(mode)) continue;
    for (const CVector& v : vectors) {
      // A vector uses one code at most, so the same value can fill both code parameters. Any kind
      // not named here is taken as the 4-byte code.
      const CSearch search = [&] {
        const std::vector<CSearch> all = Searches(v.code, v.code);
        if (v.kind == "start") return all[0];
        if (v.kind == "start_or_escape") return all[1];
        if (v.kind == "escape") return all[2];
        return v.kind == "code3" ? all[3] : all[4];
      }();
      // Offset 0 leaves no unaligned head; 1, 7 and 15 leave heads of 15, 9 and 1 bytes before the
      // first 16-byte boundary.
      for (int32_t offset : {0, 1, 7, 15}) {
        CPaddedBytes bytes(v.data, offset);
        ASSERT_EQ(bytes.At(search.wrapper(bytes.data(), bytes.length())), v.expected)
            << mode.name << " " << search.name << " offset " << offset << " length "
            << v.data.size();
        ASSERT_EQ(bytes.At(search.bytewise(bytes.data(), bytes.length())), v.expected)
            << search.name << " byte-wise, length " << v.data.size();
      }
    }
  }
}

// The count is what remains after the head, divided by 32, or 0 below three blocks. At offset 1
// the head is 15 bytes: length 110 leaves 95 and gives 0, length 111 leaves 96 and gives 3. Offset
// 16 has no head at all, because 16-byte alignment is enough.
TEST_F(FastSyncSearchTest, SplitHandsAlignedBlocksOfNinetySixBytesOrMoreToTheKernels) {
  // The alignment makes each case's offset equal to its distance from a 64-byte boundary; without
  // it the expected block counts would depend on where the buffer lands.
  alignas(64) static uint8_t buffer[512];
  const struct {
    int32_t offset;
    int64_t length;
    int64_t blocks;
  } cases[] = {
      {0, 95, 0},   {0, 96, 3},   {0, 127, 3},  {0, 128, 4},  {0, 0, 0},   {0, -5, 0},
      {1, 110, 0},  {1, 111, 3},  {15, 96, 0},  {15, 97, 3},  {16, 96, 3}, {8, 200, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KernelBlocks(buffer + c.offset, c.length), c.blocks)
        << "offset " << c.offset << " length " << c.length;
  }
  EXPECT_EQ(KernelBlocks(nullptr, 500), 0);
}

// Patterns placed on every seam the split creates (inside the unaligned head,
// across the head/blocks seam, across block seams, across the blocks/rest
// seam, at the last position and one past it), for every length class and
// alignment, in every build.
TEST_F(FastSyncSearchTest, PatternsOnSeamsAndRangeEnds) {
  const uint32_t kCode3 = 0x4711AB;
  const uint32_t kCode4 = 0x000001B3;
  // Entry s belongs to entry s of Searches, and the last two patterns spell out kCode3 and kCode4
  // in big-endian order. All of these must change together.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } patterns[] = {
      {"FindStartCode", {0, 0, 1}},
      {"FindStartOrEscape", {0, 0, 3}},
      {"FindEscapeSite", {0, 0, 2}},
      {"Find3ByteCode", {0x47, 0x11, 0xAB}},
      {"Find4ByteCode", {0, 0, 1, 0xB3}},
  };
  const std::vector<CSearch> searches = Searches(kCode3, kCode4);
  for (const CBuildMode& mode : kModes) {
    if (!Force(mode)) continue;
    for (size_t s = 0; s < searches.size(); ++s) {
      const std::vector<uint8_t>& pattern = patterns[s].bytes;
      const int64_t size = static_cast<int64_t>(pattern.size());
      for (int32_t offset : {0, 1, 3, 13, 15}) {
        for (int64_t length : {95, 96, 97, 127, 128, 130, 131, 200, 287}) {
          // The bytes before the first 16-byte boundary: 13 for offset 3, and 0 rather than 16 for
          // offset 0.
          const int64_t head = (16 - offset) % 16;
          std::vector<int64_t> places = {0, 1, head - 2, head - 1, head, head + 30, head + 31,
                                         head + 32, length - size - 1, length - size,
                                         length - size + 1, length - 1};
          // Starts one, two and three bytes before the end of each block, so that the pattern
          // crosses into what follows. For the last b that is the rest, which is scanned byte by
          // byte.
          for (int64_t b = 1; head + 32 * b <= length; ++b) {
            places.push_back(head + 32 * b - 1);
            places.push_back(head + 32 * b - 2);
            places.push_back(head + 32 * b - 3);
          }
          for (int64_t at : places) {
            // Some places fall outside the range, such as head - 2 when there is no head. Below
            // length, the copy always fits, as data is longer than the range by one whole pattern.
            if (at < 0 || at >= length) continue;
            // Noise without zeros; the pattern may be cut by the range's end
            // and continue in the bytes after it.
            std::vector<uint8_t> data(static_cast<size_t>(length + size), 0x5A);
            std::memcpy(data.data() + at, pattern.data(), pattern.size());
            CPaddedBytes bytes(data, offset);
            // With length 95 and a 3-byte pattern, 92 is the last place that counts; at 93 the
            // third byte lies beyond the range and the answer is -1.
            const int64_t expected = at + size <= length ? at : -1;
            // Passes length and not bytes.length(), which also counts the extra bytes that hold
            // the tail of a cut pattern.
            EXPECT_EQ(bytes.At(searches[s].wrapper(bytes.data(), length)), expected)
                << mode.name << " " << searches[s].name << " offset " << offset << " length "
                << length << " at " << at;
            EXPECT_EQ(bytes.At(searches[s].bytewise(bytes.data(), length)), expected);
          }
        }
      }
    }
  }
}

TEST_F(FastSyncSearchTest, FirstPositionAndEscapeSiteCases) {
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    int32_t search;  // index into Searches()
    int64_t expected;
  } cases[] = {
      {"00 00 00 01 67 at the pointer", {0, 0, 0, 1, 0x67}, 0, 1},
      {"00 00 01 at the pointer", {0, 0, 1, 0x65}, 0, 0},
      {"00 00 00 00 01", {0, 0, 0, 0, 1}, 0, 2},
      {"00 00 01 exactly", {0, 0, 1}, 0, 0},
      {"00 00 00 01 cut to 3 bytes", {0, 0, 0}, 0, -1},
      {"00 00 03 at the pointer", {0, 0, 3, 1}, 1, 0},
      {"00 00 00 01 for start or escape", {0, 0, 0, 1}, 1, 1},
      {"00 00 02 is no start code", {0, 0, 2, 0, 0, 1}, 1, 3},
      {"escape site 00 00 04", {0, 0, 4}, 2, -1},
      {"escape site 00 00 02", {0, 0, 2}, 2, 0},
      {"escape site 00 00 00", {9, 0, 0, 0}, 2, 1},
      {"escape site after 00 00 04", {0, 0, 4, 0, 0, 3}, 2, 3},
      {"3-byte code at the pointer", {0x47, 0x11, 0xAB}, 3, 0},
      {"4-byte code at the pointer", {0, 0, 1, 0xB3}, 4, 0},
      {"4-byte code cut", {0, 0, 1}, 4, -1},
  };
  const std::vector<CSearch> searches = Searches(0x4711AB, 0x000001B3);
  // These ranges are far below 96 bytes, so the wrappers scan them byte by byte whatever build is
  // chosen.
  for (const auto& c : cases) {
    CPaddedBytes bytes(c.data, 0, 0x00);  // the bytes after the range are zeros
    EXPECT_EQ(bytes.At(searches[c.search].wrapper(bytes.data(), bytes.length())), c.expected)
        << c.name;
    EXPECT_EQ(bytes.At(searches[c.search].bytewise(bytes.data(), bytes.length())), c.expected)
        << c.name << " byte-wise";
  }
  // Nothing to search and no range at all.
  uint8_t zeros[32] = {};
  // The zero buffer itself holds an escape site at offset 0, so a search that ignored a length of
  // 0 or -7 would return a pointer here.
  for (const CSearch& s : searches) {
    EXPECT_EQ(s.wrapper(zeros, 0), nullptr) << s.name;
    EXPECT_EQ(s.wrapper(zeros, -7), nullptr) << s.name;
    EXPECT_EQ(s.wrapper(nullptr, 100), nullptr) << s.name;
    EXPECT_EQ(s.bytewise(nullptr, 100), nullptr) << s.name;
    EXPECT_EQ(s.bytewise(zeros, -7), nullptr) << s.name;
  }
  // Bits above the 3-byte code do not matter.
  const uint8_t code[] = {0x47, 0x11, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The array has 19 bytes: the 3 that are searched and the 16 readable ones that must follow a
  // range.
  EXPECT_EQ(Find3ByteCode(code, 3, 0xFF4711AB), code);
}

// The mask decides how much room a position needs. 0xFF000000 selects one byte, so even the last
// position, 9, can match AA; 0x00FF0000 selects the second, so B7 at index 8 is answered as 7. A
// value with bits outside the mask can match nothing.
TEST_F(FastSyncSearchTest, MaskedCode) {
  const std::vector<uint8_t> data = {0x12, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB7, 0xAA};
  const struct {
    const char* name;
    int64_t length;
    uint32_t value;
    uint32_t mask;
    int64_t expected;
  } cases[] = {
      {"start code prefix", 10, 0x00000100, 0xFFFFFF00, 1},
      {"exact word", 10, 0x000001B7, 0xFFFFFFFF, 5},
      {"masked last byte", 10, 0x000001B0, 0xFFFFFFF0, 1},
      {"word cut by the end", 8, 0x000001B7, 0xFFFFFFFF, -1},
      {"leading byte only, last position", 10, 0xAA000000, 0xFF000000, 9},
      {"second byte only", 10, 0x00B70000, 0x00FF0000, 7},
      {"value outside the mask", 10, 0x00000101, 0xFFFFFF00, -1},
      {"zero mask and value", 10, 0, 0, 0},
      {"zero mask, other value", 10, 0x100, 0, -1},
      {"zero mask, empty range", 0, 0, 0, -1},
      {"negative length", -1, 0x100, 0xFFFFFF00, -1},
  };
  CPaddedBytes bytes(data, 0, 0xB7);
  // The length comes from the case, not from the buffer: at length 8 the word at 5 is complete in
  // memory, but its B7 lies just past the range.
  for (const auto& c : cases) {
    EXPECT_EQ(bytes.At(FindMaskedCode(bytes.data(), c.length, c.value, c.mask)), c.expected)
        << c.name;
  }
  EXPECT_EQ(FindMaskedCode(nullptr, 10, 0, 0), nullptr);
}

TEST_F(FastSyncSearchTest, PreferredBuildAndDispatch) {
  // Build 2 needs AVX2; this processor's word decides what it can run.
  const uint32_t live = CCPUFeatureWord::ReadLive().word;
  const bool has2 = (live & KernelBuildFeatures(2)) == KernelBuildFeatures(2);
  const bool has3 = (live & KernelBuildFeatures(3)) == KernelBuildFeatures(3);
  // The expectations below fall back to build 3 wherever build 2 is not available, so they need a
  // processor that runs it.
  if (!has3) GTEST_SKIP() << "this processor lacks SSE4.2";

  // There is no build 5; such a preference must act like 3 and not leave the unit without a
  // kernel.
  for (int32_t preferred : {3, 5}) {
    Preference().preferred = preferred;
    EXPECT_EQ(ChosenBuild(-1), 3) << preferred;
    EXPECT_EQ(GetKernel(kRecordStartCode, -1), &build3::ScanStartCode) << preferred;
    EXPECT_EQ(GetKernel(kRecord4ByteCode, -1), &build3::Scan4ByteCode) << preferred;
  }
  Preference().preferred = 2;
  EXPECT_EQ(ChosenBuild(-1), has2 ? 2 : 3);
  EXPECT_EQ(GetKernel(kRecordEscapeSite, -1),
            has2 ? &build2::ScanEscapeSite : &build3::ScanEscapeSite);
  // An explicit level overrides the preference: 9 is capped to 3 although 2 is preferred. Level 1
  // lies below both builds and takes the lowest one that can run.
  EXPECT_EQ(GetKernel(kRecordStartOrEscape, 9), &build3::ScanStartOrEscape);
  EXPECT_EQ(GetKernel(kRecord3ByteCode, 1), has2 ? &build2::Scan3ByteCode : &build3::Scan3ByteCode);
  // The unit check has a record in the table but is no scan kernel, so GetKernel answers null for
  // it as for indices outside the table.
  EXPECT_EQ(GetKernel(kRecordUnitCheck, -1), nullptr);
  EXPECT_EQ(GetKernel(-1, -1), nullptr);
  EXPECT_EQ(GetKernel(kRecordCount, -1), nullptr);

  // The engine's policy moves the unit with the rest.
  ApplyKernelBuildPolicy(false);
  EXPECT_EQ(Preference().preferred, 3);
  ApplyKernelBuildPolicy(true);
  EXPECT_EQ(Preference().preferred, 2);

  // Both preferences give the byte-wise answers on random input.
  std::mt19937 rng(614);
  for (int32_t preferred : {3, 5, 2}) {
    Preference().preferred = preferred;
    for (int32_t round = 0; round < 200; ++round) {
      // Lengths from 0 to 399 cover empty ranges, ranges scanned byte by byte and ranges handed to
      // the kernels.
      std::vector<uint8_t> data(static_cast<size_t>(rng() % 400));
      // About one byte in five is 0 to 3 and the others have the top bit set, so zeros and small
      // values meet often enough to form patterns and near misses.
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 5 == 0 ? rng() % 4 : 0x80 | rng());
      CPaddedBytes bytes(data, static_cast<int32_t>(rng() % 16));
      for (const CSearch& s : Searches(0x000001, 0x00000109)) {
        ASSERT_EQ(s.wrapper(bytes.data(), bytes.length()), s.bytewise(bytes.data(), bytes.length()))
            << s.name << " preferred " << preferred << " round " << round;
      }
    }
  }
}

TEST_F(FastSyncSearchTest, UnitCheckAndDescriptions) {
  // The third element is a guard: the check may write the first two only.
  int32_t values[3] = {7, 7, 7};
  EXPECT_EQ(RunUnitCheck(values), 0);
  EXPECT_EQ(values[0], -123);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 7);
  EXPECT_EQ(RunUnitCheck(nullptr), -1);
  // A processor that runs neither build.
  ASSERT_TRUE(Force(kModes[2]));
  int32_t untouched[2] = {5, 5};
  EXPECT_EQ(RunUnitCheck(untouched), -1);
  EXPECT_EQ(untouched[0], 5);

  const std::string two = BuildDescription(2);
  const std::string three = BuildDescription(3);
  for (const char* word : {"Tag_2", "UFASTSYNCSEARCH", "AVX2", "x86-64"}) {
    EXPECT_NE(two.find(word), std::string::npos) << two;
  }
  for (const char* word : {"Tag_3", "UFASTSYNCSEARCH", "SSE4.2"}) {
    EXPECT_NE(three.find(word), std::string::npos) << three;
  }
  EXPECT_EQ(three.find("AVX"), std::string::npos) << three;
  EXPECT_EQ(BuildDescription(0), nullptr);
  EXPECT_EQ(BuildDescription(4), nullptr);
}

TEST_F(FastSyncSearchTest, SelfTests) {
  // The generator's first draws (computed with python: s * 1664525 + 984121 mod 2^32).
  SetSelfTestSeed(90237123u);
  EXPECT_EQ(DrawSelfTestRandom(), 2646837280u);
  EXPECT_EQ(DrawSelfTestRandom(), 911846873u);
  EXPECT_EQ(DrawSelfTestRandom(), 2014465598u);

  for (const CBuildMode& mode : kModes) {
    if (!Force(mode)) continue;
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(mode.name) + (bytewise ? " byte-wise" : " wrapper"));
      // Enough rounds that every start offset (and the escape site's shifted
      // last position) comes up.
      for (int32_t round = 0; round < 4; ++round) {
        EXPECT_TRUE(TestFindStartCode(bytewise));
        EXPECT_TRUE(TestFindStartOrEscape(bytewise));
        EXPECT_TRUE(TestFindEscapeSite(bytewise));
        EXPECT_TRUE(TestFind3ByteCode(bytewise, 0x000001));
        // In the counting sequence FF is followed by 00, never by D8, so this code occurs only
        // where it is planted.
        EXPECT_TRUE(TestFind3ByteCode(bytewise, 0xFFD8FF));
        EXPECT_TRUE(TestFind4ByteCode(bytewise, 0x000001B3));
        EXPECT_TRUE(TestFind4ByteCode(bytewise, 0x00000109));
      }
      // A code the counting buffer holds by itself is found too early.
      EXPECT_FALSE(TestFind3ByteCode(bytewise, 0x010203));
      EXPECT_FALSE(TestFind4ByteCode(bytewise, 0xFCFDFEFF));
    }
  }
}

}  // namespace
}  // namespace UFASTSYNCSEARCH
