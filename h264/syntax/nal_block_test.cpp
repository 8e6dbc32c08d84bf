#include "h264/syntax/nal_block.h"
#include "codec/testing/bit_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const CNALUnitRef* unit) {
  if (unit == nullptr || unit->length <= 0) return {};
  return Bytes(unit->data, unit->data + unit->length);
}

CNALBlockPtr Escaped(const Bytes& payload, int32_t headroom = 0) {
  return CNALBlockPtr(new CNALBlock(payload.data(), static_cast<int32_t>(payload.size()), kNALUnit,
                                    headroom));
}

// The decoder's reading of an escaped unit: 00 00 03 loses its 03.
Bytes Unescape(const Bytes& in) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : in) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

TEST(NALBlockTest, EscapedCopies) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"00000000", "000003000003"}, {"65000001", "6500000301"}, {"6500", "65000003"},
      {"000004", "000004"},         {"000003", "00000303"},     {"", ""},
      {"00", "00"},                 {"650000", "65000003"},     {"6500000265", "650000030265"},
  };
  for (const auto& [in, out] : cases) {
    CNALBlockPtr block = Escaped(FromHex(in));
    EXPECT_EQ(Of(block), FromHex(out)) << in;
    for (int32_t i = block->length; i < block->GetCapacity(); ++i) ASSERT_EQ(block->data[i], 0);
  }
}

// Long payloads run the SIMD scanner: escaping then reading back must give the
// payload, and no start-code prefix may remain in the escaped bytes.
TEST(NALBlockTest, EscapingRoundTripsAndLeavesNoStartCode) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    Bytes payload(rng() % 400);
    for (auto& b : payload) b = (rng() % 3 == 0) ? static_cast<uint8_t>(rng() % 5) : 0;
    if (!payload.empty()) payload[0] = 0x65;
    CNALBlockPtr block = Escaped(payload, static_cast<int32_t>(rng() % 3));
    const Bytes escaped = Of(block);
    Bytes back = Unescape(escaped);
    // A trailing 00 03 / 03 added behind a final zero reads back as bytes
    // after the unit's last non-zero byte; the payload ends in what it had.
    if (!payload.empty() && payload.back() == 0) {
      ASSERT_GE(back.size(), payload.size());
      back.resize(payload.size());
    }
    ASSERT_EQ(back, payload) << round;
    for (size_t i = 0; i + 2 < escaped.size(); ++i) {
      ASSERT_FALSE(escaped[i] == 0 && escaped[i + 1] == 0 && escaped[i + 2] < 3) << round << " at " << i;
    }
    if (escaped.size() > 1) {
      ASSERT_NE(escaped.back(), 0);
    }
  }
}

TEST(NALBlockTest, FortyEscapeSitesGrowOnce) {
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload.insert(payload.end(), {0, 0, 1});
  CNALBlockPtr block = Escaped(payload, 0);
  EXPECT_EQ(block->length, 160);
  EXPECT_EQ(block->GetCapacity(), 120 + 64 + 32);
}

TEST(NALBlockTest, FramingsOfAnArray) {
  CNALBlockArray array;
  const Bytes sps = FromHex("6742"), pps = FromHex("68ce"), slice = FromHex("6588"),
              record = FromHex("01ff");
  ASSERT_EQ(array.Append(Escaped(sps)), kResultSuccess);
  ASSERT_EQ(array.Append(Escaped(pps)), kResultSuccess);
  ASSERT_EQ(array.Append(Escaped(slice)), kResultSuccess);
  CNALBlockPtr side(new CNALBlock(2, kNALSideData));
  side->data[0] = 0x01;
  side->data[1] = 0xff;
  ASSERT_EQ(array.Append(side), kResultSuccess);
  const std::vector<std::pair<int32_t, const char*>> cases = {
      {0, "6742" "68ce" "6588" "01ff"},
      {1, "00026742" "000268ce" "00026588" "000201ff"},
      {2, "000000026742" "0000000268ce" "0000000265 88" "0000000201ff"},
      {3, "000000016742" "0000000168ce" "0000016588" "01ff"},
      {4, "000000016742" "0000000168ce" "000000016588" "01ff"},
      {5, "0000016742" "00000168ce" "0000016588" "01ff"},
  };
  for (const auto& [framing, hex] : cases) {
    std::string h(hex);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    int32_t offsets[4] = {};
    CNALBlock block(array, framing, offsets);
    EXPECT_EQ(Of(&block), FromHex(h)) << framing;
    EXPECT_EQ(array.SerializedSize(framing, nullptr), block.length);
    EXPECT_EQ(block.kind, kNALFramed);
    EXPECT_EQ(offsets[3], block.length - 2) << framing;
    // Into a caller buffer: it needs 64 spare bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(block.length) + 64, 0xEE);
    CNALBlock fits(buffer.data(), static_cast<int32_t>(buffer.size()), array, framing, nullptr);
    EXPECT_EQ(Of(&fits), Of(&block));
    EXPECT_FALSE(fits.OwnsData());
    CNALBlock small(buffer.data(), static_cast<int32_t>(buffer.size()) - 1, array, framing, nullptr);
    EXPECT_EQ(small.length, 0);
  }
  EXPECT_EQ(array.SerializedSize(6, nullptr), 0);
}

TEST(NALBlockTest, ArrayInsertAndGrowth) {
  CNALBlockArray array;
  CNALBlockPtr a = Escaped({0x65, 1}), b = Escaped({0x65, 2}), c = Escaped({0x65, 3});
  EXPECT_EQ(array.InsertAt(a, 1), kResultFail);
  EXPECT_EQ(array.InsertAt(a, 0), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 16);
  EXPECT_EQ(array.InsertAt(c, 1), kResultSuccess);  // index count appends
  EXPECT_EQ(array.InsertAt(b, 1), kResultSuccess);
  EXPECT_EQ(array.InsertAt(b, 4), kResultFail);
  EXPECT_EQ(array.InsertAt(b, -1), kResultFail);
  ASSERT_EQ(array.GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array.GetAt(i)->data[1], i + 1);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(array.Append(a), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 32);
  EXPECT_EQ(array.Reserve(-1), kResultSuccess);
  EXPECT_EQ(array.GetCapacity(), 64);
}

TEST(NALBlockTest, AppendFromFramedBuffers) {
  CNALBlockArray lengths;
  const Bytes twoByte = FromHex("0003650000" "000268ce" "0005ff");
  EXPECT_EQ(lengths.AppendFromBuffer(twoByte.data(), static_cast<int32_t>(twoByte.size()), 1, false), 3);
  ASSERT_EQ(lengths.GetCount(), 2);
  EXPECT_EQ(Of(lengths.GetAt(0)), FromHex("65000003"));  // escaped copy
  CNALBlockArray verbatim;
  verbatim.AppendFromBuffer(twoByte.data(), static_cast<int32_t>(twoByte.size()), 1, true);
  EXPECT_EQ(Of(verbatim.GetAt(0)), FromHex("650000"));

  CNALBlockArray annexB;
  const Bytes stream = FromHex("000000016742" "00000168ce" "000001658800000301");
  annexB.AppendFromBuffer(stream.data(), static_cast<int32_t>(stream.size()), 3, false);
  ASSERT_EQ(annexB.GetCount(), 3);
  EXPECT_EQ(Of(annexB.GetAt(2)), FromHex("658800000301"));
  CNALBlock again(annexB, 4, nullptr);
  EXPECT_EQ(Of(&again), FromHex("000000016742" "0000000168ce" "00000001658800000301"));
}

TEST(NALParSetsTest, StoreRules) {
  CNALParSets sets;
  const CNALBlockPtr sps = Escaped(FromHex("6764001eacd940a0"));
  EXPECT_EQ(sets.SetSPSExtension(Escaped({0x6d, 0x80})), 0);  // no SPS yet
  sets.SetSPS(sps);
  EXPECT_EQ(sets.SetPPS(3, Escaped({0x68, 0xce})), 1);
  EXPECT_EQ(sets.SetPPS(256, Escaped({0x68, 0xce})), 0);
  EXPECT_EQ(sets.GetPPSCount(), 4);
  EXPECT_EQ(sets.SetSPSExtension(Escaped({0x6d, 0x80})), 1);
  EXPECT_EQ(sets.SetSPSExtension(Escaped({0x6d, 0x80})), 0);
  sets.SetSPS(sps);  // the same block still empties the rest
  EXPECT_EQ(sets.GetPPSCount(), 0);
  EXPECT_EQ(sets.GetPPS(3), nullptr);
  EXPECT_EQ(sets.GetSPSExtension(), nullptr);

  EXPECT_TRUE(sets.AddParameterSet(Escaped(FromHex("685be3"))));  // id 1
  EXPECT_TRUE(sets.AddParameterSet(Escaped(FromHex("6833a0"))));  // id 5
  EXPECT_FALSE(sets.AddParameterSet(Escaped(FromHex("6588"))));
  EXPECT_NE(sets.GetPPS(1), nullptr);
  EXPECT_NE(sets.GetPPS(5), nullptr);
  CNALBlockArray array;
  array.Append(Escaped({0x65, 0x88}));
  ASSERT_TRUE(sets.AppendTo(array, 0));
  ASSERT_EQ(array.GetCount(), 4);
  EXPECT_EQ(array.GetAt(0)->GetNALType(), 7);
  EXPECT_EQ(array.GetAt(1)->data[1], 0x5b);
  EXPECT_EQ(array.GetAt(2)->data[1], 0x33);
  EXPECT_EQ(array.GetAt(3)->GetNALType(), 5);
}

TEST(NALParSetsTest, ReadUEStaysInsideTheUnit) {
  const std::vector<std::tuple<const char*, int32_t, uint32_t, int32_t>> cases = {
      {"80", 0, 0, 1},          {"40", 0, 1, 3},        {"6833a0", 8, 5, 13},
      {"0001", 0, 0xFFFFFFFF, 0},  // the code would end past the unit
      {"00000000", 0, 0xFFFFFFFF, 0}, {"0000008000", 0, 0xFFFFFFFF, 0},  // 24+ zeros
      {"00000100", 0, 0xFFFFFFFF, 0},  // 23 zeros: the code needs 47 bits
      {"000001000000", 0, (1u << 23) - 1, 47},
  };
  for (const auto& [hex, from, value, end] : cases) {
    const Bytes bytes = FromHex(hex);
    Bytes exact(bytes);  // no bytes behind: a load past the unit is caught
    int32_t bit = from;
    EXPECT_EQ(CNALParSets::ReadUE(exact.data(), static_cast<int32_t>(exact.size()), &bit), value) << hex;
    EXPECT_EQ(bit, value == 0xFFFFFFFF ? from : end) << hex;
  }
}

TEST(NALParSetsTest, ConfigRecordWritesAndReadsBack) {
  CNALParSets sets;
  // An SPS that carries an emulation-prevention byte: it must come back as it was.
  const Bytes sps = FromHex("6764001eacd940a02fe5c0440000030004000003ca3c58b658");
  CNALBlockPtr spsBlock(new CNALBlock(static_cast<int32_t>(sps.size()), kNALUnit));
  std::copy(sps.begin(), sps.end(), spsBlock->data);
  sets.SetSPS(spsBlock);
  sets.AddParameterSet(Escaped(FromHex("68ebe3cb22c0")));
  sets.AddParameterSet(Escaped(FromHex("6833a0")));
  for (int mode = 0; mode < 8; ++mode) {
    const bool four = mode & 1, box = mode & 2, startCodes = mode & 4;
    ASSERT_TRUE(sets.MakeConfigRecord(four, box, startCodes));
    const CNALBlockPtr& record = sets.GetConfigRecord();
    EXPECT_EQ(record->kind, kNALSideData);
    const Bytes bytes = Of(record);
    const size_t header = box ? 8 : 0;
    EXPECT_EQ(bytes[header + 4], four ? 0xFF : 0xFD);
    EXPECT_EQ(bytes[header + 5], 0xE1);
    if (box) {
      EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "avcC");
    }
    CNALParSets back(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(Of(back.GetSPS()), sps) << mode;
    EXPECT_EQ(Of(back.GetPPS(0)), FromHex("68ebe3cb22c0")) << mode;
    EXPECT_EQ(Of(back.GetPPS(5)), FromHex("6833a0")) << mode;
    EXPECT_EQ(back.GetPPSCount(), 6);
  }
}

TEST(NALParSetsTest, RecordCarriesAtMost255PPSAndNoUnitOver65535Bytes) {
  CNALParSets sets;
  sets.SetSPS(Escaped(FromHex("6764001eacd940a0")));
  for (int id = 0; id < 256; ++id) sets.SetPPS(id, Escaped({0x68, static_cast<uint8_t>(id), 0x80}));
  ASSERT_TRUE(sets.MakeConfigRecord(true, false, false));
  const Bytes record = Of(sets.GetConfigRecord());
  const size_t countAt = 6 + 2 + 8;
  EXPECT_EQ(record[countAt], 255);
  EXPECT_EQ(record.size(), countAt + 1 + 255 * 5);
  EXPECT_EQ(record[record.size() - 2], 254);  // the last PPS written is id 254

  // A unit the 16-bit length cannot hold: the record is refused.
  Bytes big(65536, 0x11);
  big[0] = 0x68;
  sets.SetPPS(3, CNALBlockPtr(new CNALBlock(static_cast<int32_t>(big.size()), kNALUnit)));
  std::copy(big.begin(), big.end(), sets.GetPPS(3)->data);
  EXPECT_FALSE(sets.MakeConfigRecord(true, false, false));
  Bytes fits(65535 - 4, 0x11);
  fits[0] = 0x68;
  sets.SetPPS(3, CNALBlockPtr(new CNALBlock(static_cast<int32_t>(fits.size()), kNALUnit)));
  std::copy(fits.begin(), fits.end(), sets.GetPPS(3)->data);
  EXPECT_TRUE(sets.MakeConfigRecord(true, false, true));
  Bytes over(65535 - 3, 0x11);
  over[0] = 0x68;
  sets.SetPPS(3, CNALBlockPtr(new CNALBlock(static_cast<int32_t>(over.size()), kNALUnit)));
  std::copy(over.begin(), over.end(), sets.GetPPS(3)->data);
  EXPECT_TRUE(sets.MakeConfigRecord(true, false, false));
  EXPECT_FALSE(sets.MakeConfigRecord(true, false, true));  // + 4 bytes of start code
}

// Records built by python's struct: what the reader keeps of each.
TEST(NALParSetsTest, ReadsPythonBuiltRecords) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/avcc_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, record, sps, ppsList;
    fields >> name >> record >> sps >> ppsList;
    SCOPED_TRACE(name);
    const Bytes bytes = FromHex(record);  // exact size: no slack behind it
    CNALParSets sets(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(Of(sets.GetSPS()), sps == "-" ? Bytes() : FromHex(sps));
    std::vector<std::pair<int, std::string>> want;
    if (ppsList != "-") {
      std::istringstream items(ppsList);
      std::string item;
      while (std::getline(items, item, ',')) {
        const size_t colon = item.find(':');
        want.push_back({std::stoi(item.substr(0, colon)), item.substr(colon + 1)});
      }
    }
    int stored = 0;
    for (int id = 0; id < 256; ++id) stored += sets.GetPPS(id) != nullptr;
    EXPECT_EQ(stored, static_cast<int>(want.size()));
    for (const auto& [id, hex] : want) EXPECT_EQ(Of(sets.GetPPS(id)), FromHex(hex)) << id;
    ++cases;
  }
  EXPECT_GE(cases, 10);
}

}  // namespace

namespace {

TEST(NALBlockTest, FallibleCreation) {
  const Bytes zeros = {0, 0, 0, 0};
  CNALBlockPtr block;
  ASSERT_EQ(CNALBlock::Create(block, zeros.data(), 4, kNALUnit, 0), kResultSuccess);
  EXPECT_EQ(Of(block.Get()), FromHex("000003000003"));
  EXPECT_TRUE(block->OwnsData());

  ASSERT_EQ(CNALBlock::Create(block, 10, kNALSideData), kResultSuccess);
  EXPECT_EQ(block->length, 10);
  EXPECT_EQ(block->GetCapacity(), 10 + CNALBlock::kSlack);
  EXPECT_EQ(block->kind, kNALSideData);

  CNALUnitRef sps{const_cast<uint8_t*>(zeros.data()), 4, kNALUnit};
  ASSERT_EQ(CNALBlock::Create(block, sps), kResultSuccess);
  EXPECT_EQ(block->data, zeros.data());
  EXPECT_FALSE(block->OwnsData());

  CNALBlockArray array;
  ASSERT_EQ(array.Append(Escaped({0x67, 1})), kResultSuccess);
  ASSERT_EQ(array.Append(Escaped({0x65, 2})), kResultSuccess);
  int32_t offsets[2] = {};
  ASSERT_EQ(CNALBlock::Create(block, array, 1, offsets), kResultSuccess);
  EXPECT_EQ(Of(block.Get()), FromHex("0002670100026502"));
  EXPECT_EQ(offsets[1], 6);
  uint8_t buffer[8 + CNALBlock::kSlack];
  ASSERT_EQ(CNALBlock::Create(block, buffer, sizeof(buffer), array, 1, nullptr), kResultSuccess);
  EXPECT_EQ(block->data, buffer);
  EXPECT_EQ(Of(block.Get()), FromHex("0002670100026502"));
  // A caller buffer one byte short gives an empty block, as the constructor does.
  ASSERT_EQ(CNALBlock::Create(block, buffer, sizeof(buffer) - 1, array, 1, nullptr), kResultSuccess);
  EXPECT_EQ(block->length, 0);
  const CNALUnitRef* const* units = array.GetUnits();
  ASSERT_EQ(CNALBlock::Create(block, units, 2, 4, nullptr), kResultSuccess);
  EXPECT_EQ(Of(block.Get()), FromHex("00000001670100000001" "6502"));
  ASSERT_EQ(CNALBlock::Create(block, buffer, sizeof(buffer), units, 1, 5, nullptr), kResultSuccess);
  EXPECT_EQ(Of(block.Get()), FromHex("0000016701"));
}

TEST(NALBlockTest, FallibleCreationReportsBytesItCannotHave) {
  // Sizes past int32 cannot be allocated; the constructors leave such blocks
  // empty, the creation forms say so and leave out alone.
  const Bytes payload = {0x65, 0x88};
  CNALBlockPtr kept = Escaped(payload);
  CNALBlockPtr out = kept;
  EXPECT_EQ(CNALBlock::Create(out, payload.data(), INT32_MAX - 8, kNALUnit, 100), kResultOutOfMemory);
  EXPECT_EQ(CNALBlock::Create(out, INT32_MAX, kNALUnit), kResultOutOfMemory);
  // Two units of nearly 2 GiB each (never read: the size is refused first).
  CNALUnitRef huge{const_cast<uint8_t*>(payload.data()), INT32_MAX - 16, kNALUnit};
  const CNALUnitRef* const units[2] = {&huge, &huge};
  EXPECT_EQ(CNALBlock::Create(out, units, 2, 2, nullptr), kResultOutOfMemory);
  EXPECT_EQ(out.Get(), kept.Get());
  // A caller buffer that is too small is not a failure of creation.
  uint8_t buffer[CNALBlock::kSlack];
  EXPECT_EQ(CNALBlock::Create(out, buffer, sizeof(buffer), units, 2, 2, nullptr), kResultSuccess);
  EXPECT_EQ(out->length, 0);
}

}  // namespace
