#include "codec/bit_source_search.h"
#include "codec/testing/bit_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Padded {
  explicit Padded(Bytes b) : bytes(std::move(b)), length(static_cast<int32_t>(bytes.size())) {
    bytes.resize(bytes.size() + 64, 0);
  }
  Bytes bytes;
  int32_t length;
};

TEST(BitSourceSearchTest, SeekSyncCases) {
  struct Case {
    const char* input;
    int32_t startBit;
    uint32_t mask, value, word;
    int32_t at;  // byte of the match; -1: none
  };
  const std::vector<Case> cases = {
      {"000001", 0, 0xFFFFFF00, 0x100, 0x00000100, 0},      // a 3-byte tail is still scanned
      {"1200000165", 0, 0xFFFFFF00, 0x100, 0x00000165, 1},
      {"0000000165", 0, 0xFFFFFF00, 0x100, 0x00000165, 1},
      {"00000165", 1, 0xFFFFFF00, 0x100, 0, -1},            // rounded up to byte 1: 00 01 65
      {"0000016500000109", 0, 0xFFFFFFFF, 0x109, 0x109, 4},
      {"000001b3000001b7", 0, 0xFFFFFF00, 0x1B700, 0x1B700, 5},  // the code 00 01 b7
      {"ff0b77", 0, 0xFFFF0000, 0x0B770000, 0x0B770000, 1},
      {"123456", 0, 0xFFFFFF00, 0x100, 0, -1},
      {"", 0, 0xFFFFFF00, 0x100, 0, -1},
  };
  for (const Case& c : cases) {
    Padded in(FromHex(c.input));
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    reader.EnsureBits(8);
    reader.bitOffset = c.startBit;
    EXPECT_EQ(UBitSource::SeekSync(reader, c.mask, c.value), c.word) << c.input;
    if (c.at >= 0) {
      EXPECT_EQ(reader.GetBitPosition(), c.at * 8) << c.input;
    }
  }
}

// Start codes anywhere in long views (the SIMD path), against std::search;
// over one padded buffer and over views that end where the bytes end (as a
// live ring's do), which the search must not read past.
TEST(BitSourceSearchTest, SeekSyncFindsEveryStartCodeOfLongViews) {
  std::mt19937 rng(5);
  const uint8_t code[3] = {0, 0, 1};
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(1 + rng() % 700);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    for (int k = rng() % 4; k > 0; --k) {
      const size_t at = rng() % bytes.size();
      for (int i = 0; i < 3 && at + i < bytes.size(); ++i) bytes[at + i] = code[i];
    }
    std::vector<int64_t> want;
    for (auto it = bytes.begin();;) {
      it = std::search(it, bytes.end(), code, code + 3);
      if (it == bytes.end()) break;
      want.push_back(it - bytes.begin());
      ++it;
    }
    Padded in(bytes);
    for (const bool chunked : {false, true}) {
      std::unique_ptr<CBitSource> reader =
          chunked ? std::make_unique<CBitSource>(
                        CBitSourceManagerPtr(new CChunkedManager(bytes, 7u + round)), 0)
                  : std::make_unique<CBitSource>(in.bytes.data(), in.length, nullptr);
      std::vector<int64_t> got;
      while (UBitSource::SeekSync(*reader, 0xFFFFFF00, 0x100) != 0) {
        got.push_back(reader->GetBitPosition() / 8);
        reader->bitOffset += 8;
      }
      ASSERT_EQ(got, want) << round << (chunked ? " chunked" : "");
    }
  }
}

TEST(BitSourceSearchTest, NextStartCode) {
  Padded in(FromHex("ff000001b3aa000001b7000001b5" "35" "00000100ee"));
  for (bool stop : {true, false}) {
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    EXPECT_EQ(UBitSource::NextStartCode(reader, stop), 0x1B3u);
    if (stop) {
      EXPECT_EQ(UBitSource::NextStartCode(reader, stop), 0u);
      continue;
    }
    EXPECT_EQ(UBitSource::NextStartCode(reader, stop), 0x203u);  // extension id 3
    EXPECT_EQ(UBitSource::NextStartCode(reader, stop), 0x100u);
    EXPECT_EQ(UBitSource::NextStartCode(reader, stop), 0u);
  }
}

}  // namespace

namespace {

TEST(BitSourceSearchTest, UnitLengths) {
  // Delimiters (00 00 01 09) at bytes 1 and 12, a start code at 6 between.
  Padded in(FromHex("ff000001091000000165888800000109f0ee"));
  {
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    EXPECT_EQ(UBitSource::AccessUnitLength(reader), 88);
    EXPECT_EQ(reader.GetBitPosition(), 8);  // stays on the first delimiter
    EXPECT_EQ(UBitSource::UnitLength(reader), 40);
  }
  {
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    reader.EnsureBits(8);
    reader.bitOffset = 10 * 8;
    EXPECT_EQ(UBitSource::AccessUnitLength(reader), 6 * 8);  // none after it: the rest
    EXPECT_EQ(reader.GetBitPosition(), 12 * 8);
  }
  Padded none(FromHex("1234"));
  CBitSource empty(none.bytes.data(), none.length, nullptr);
  EXPECT_EQ(UBitSource::AccessUnitLength(empty), 0);
}

TEST(BitSourceSearchTest, AudioSyncWords) {
  struct Case {
    const char* input;
    int32_t kind;       // 0: AC-3; else the AAC kind
    uint32_t expected;  // AC-3: sample-rate code << 8 | frame-size code, or 0xFFFF none
    int32_t at;         // AAC: byte the reader stops on
  };
  const std::vector<Case> cases = {
      {"0b770000140000", 0, 0x0014, 0},
      {"aa0b770000d30000", 0, 0xFFFF, 0},       // sample-rate code 3
      {"770b0000002600", 0, 0xFFFF, 0},          // byte-swapped: code in byte 5, 38 too big
      {"770b0000002500", 0, 0x0025, 0},
      {"0b7700000000", 0, 0x0000, 0},            // a short tail is scanned too
      {"12fff15080", 1, 0xFFF1, 1},
      {"12fff95080", 1, 0xFFF9, 1},
      {"12fff75080", 1, 0, -1},                  // layer bits set: not ADTS
      {"1256e0fff1", 2, 0x56E0, 1},
      {"1256e0fff1", 3, 0x56E0, 1},
      {"12fff156e0", 2, 0x56E0, 3},
  };
  for (const Case& c : cases) {
    Padded in(FromHex(c.input));
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    if (c.kind == 0) {
      int32_t rate = -1, size = -1;
      const bool found = UBitSource::FindAC3Sync(reader, &rate, &size);
      const bool want = c.expected != 0xFFFF;
      EXPECT_EQ(found, want) << c.input;
      if (want) {
        EXPECT_EQ(static_cast<uint32_t>(rate << 8 | size), c.expected) << c.input;
      }
    } else {
      EXPECT_EQ(UBitSource::FindAACSync(reader, c.kind), c.expected) << c.input;
      if (c.at >= 0) {
        EXPECT_EQ(reader.GetBitPosition(), c.at * 8) << c.input;
      }
    }
  }
}

TEST(BitSourceSearchTest, AACFrameLengths) {
  // One byte before the first header; headers of 4 bytes in a filler that
  // holds no sync byte.
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<std::pair<int32_t, uint16_t>> words;  // byte offset, 16-bit word
    int32_t size;                                      // bytes in all
    int32_t expected;                                  // bits
  };
  const std::vector<Case> cases = {
      {"ADTS, the next header's protection bit differs", 1, {{1, 0xFFF1}, {201, 0xFFF0}}, 400, 200 * 8},
      {"ADTS of another layer is no header", 1, {{1, 0xFFF1}, {51, 0xFFF3}, {301, 0xFFF9}}, 400, 300 * 8},
      {"a header cut by the end of a round", 1, {{1, 0xFFF1}, {132, 0xFFF1}}, 400, 131 * 8},
      {"LOAS, the length bits of the next differ", 2, {{1, 0x56E0}, {91, 0x56E7}}, 200, 90 * 8},
      {"either kind takes the first header's mask", 0, {{1, 0x56E0}, {41, 0xFFF1}, {61, 0x56E1}}, 200, 60 * 8},
      {"no second header: the rest of the view", 1, {{1, 0xFFF1}}, 120, 119 * 8},
      {"no header at all", 1, {}, 120, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes(c.size, 0x11);
    for (const auto& [at, word] : c.words) {
      bytes[at] = static_cast<uint8_t>(word >> 8);
      bytes[at + 1] = static_cast<uint8_t>(word);
    }
    Padded in(bytes);
    CBitSource reader(in.bytes.data(), in.length, nullptr);
    EXPECT_EQ(UBitSource::AACFrameLength(reader, c.kind), c.expected) << c.name;
    if (!c.words.empty()) {
      EXPECT_EQ(reader.GetBitPosition(), c.words[0].first * 8) << c.name;
    }
  }
}

}  // namespace
