/*
 * Feeds hand-made, random and real H.264 byte streams through CNALSource and compares the payloads
 * and counters it reports with expected values. The stream comparisons go through Split, which
 * puts a CNALSource on an upstream over the bytes and lets ReadUnits drain it into owned copies;
 * running the same bytes inline and in chunks shows that view boundaries leave no trace. Expected
 * units come from hex tables, a vector file or PlainSplit, a slow second implementation.
 * CRingUnitReader covers input that is still arriving, with a reading thread of its own, and the
 * last tests exercise the checkout, copy and reset rules directly.
 */
#include "h264/syntax/nal_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "codec/bit_source_managers.h"
#include "codec/picture_end_marker.h"
#include "codec/ring_buffer_manager.h"
#include "codec/testing/bit_fixtures.h"

namespace {

// 1 MiB in bits, far above any unit built here, so only the test that passes its own limit meets
// the size check.
constexpr int32_t kMaxBits = 8388608;
// 256 bytes in bits. The hex cases are shorter than that, so over an inline reader their payloads
// all lie near the end of the view and take the copy path; only longer streams also get payloads
// in place.
constexpr int32_t kCopyThreshold = 2048;

// An owned copy of one payload plus the counters as they stood while that payload was checked out;
// both would be gone once the reader moves on.
struct Unit {
  std::vector<uint8_t> bytes;
  int32_t startCodeLength, skippedBytes, emptyUnits, removedCount;
};

// Every payload the NAL-unit reader sees, one buffer each; checks the six
// zero bytes behind copies.
std::vector<Unit> ReadUnits(CNALSource& nal, size_t limit = 100000) {
  std::vector<Unit> units;
  bool first = true;
  while (units.size() < limit) {
    // The first step loads a buffer only if none is current, so a reader already standing on a
    // unit starts with that unit instead of skipping it. Later steps must use NextBuffer, because
    // EnsureBits would be content with the unit already there.
    const bool ok = first ? nal.EnsureBits(8) > 0 : nal.NextBuffer();
    first = false;
    if (!ok) break;
    // bitCount covers the whole payload, not what is left behind bitOffset, so a partly read unit
    // is still collected from its first byte.
    const int32_t n = nal.bitCount / 8;
    units.push_back({std::vector<uint8_t>(nal.data, nal.data + n), nal.GetStartCodeLength(),
                     nal.GetSkippedBytes(), nal.GetEmptyUnits(), nal.GetRemovedCount()});
    // A removed byte proves that the payload is a copy. Units handed out in place are followed by
    // stream bytes, so the padding check would fail on them.
    if (nal.GetRemovedCount() > 0) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(nal.data[n + i], 0) << "padding byte " << i;
    }
  }
  return units;
}

// The 64 zero bytes are slack for look-ahead loads past the data. Callers pass the unpadded length
// to the reader, so the slack never counts as stream content.
std::vector<uint8_t> PaddedCopy(std::vector<uint8_t> bytes) {
  bytes.resize(bytes.size() + 64, 0);
  return bytes;
}

// The units of bytes over an inline reader (chunkSeed 0) or a chunked one.
std::vector<Unit> Split(const std::vector<uint8_t>& bytes, uint32_t chunkSeed,
                        int32_t maxBits = kMaxBits, CRelayLogger* logger = nullptr) {
  // Declared ahead of the readers so that it is destroyed after them: the inline upstream reads
  // straight from this storage.
  std::vector<uint8_t> storage = PaddedCopy(bytes);
  std::unique_ptr<CBitSource> upstream;
  if (chunkSeed == 0) {
    upstream = std::make_unique<CBitSource>(storage.data(), static_cast<int32_t>(bytes.size()),
                                            CCountedPtr<CRelayLogger>(logger));
  } else {
    // The seed selects how the chunked manager cuts the bytes into views. The logger is not passed
    // on here, so a test that expects log lines has to use seed 0.
    upstream = std::make_unique<CBitSource>(
        CBitSourceManagerPtr(new CChunkedManager(bytes, chunkSeed)), 0);
  }
  CNALSource nal(upstream.get(), maxBits, kCopyThreshold);
  return ReadUnits(nal);
}

// Lower-case digits, two per byte, because the results are compared as text with the hex literals
// and the vector file.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// One row of the table: hex input, the hex payloads it must yield, and the counters expected at
// the last one. Spaces in a payload are only for legibility and are stripped before comparing.
struct ByteCase {
  const char* name;
  const char* input;
  std::vector<const char*> payloads;
  // Of the last unit: start code length, skipped bytes, empty units, removed.
  int32_t startCodeLength, skippedBytes, emptyUnits, removedCount;
};

// The start code length depends on the zeros in front of it. After 09 10, the bytes 00 00 00 01
// have one extra zero and count as a 4-byte code with nothing skipped; 00 00 00 00 01 has two,
// which gives a 3-byte code and two skipped bytes. In the all-zero case six zeros precede the 01,
// two belong to the code and four are skipped.
TEST(NALSourceTest, ByteCasesOverInlineAndChunkedInput) {
  const std::vector<ByteCase> cases = {
      {"zero byte before 00 00 01 opens a 4-byte start code", "000001091000000001674200",
       {"0910", "6742"}, 4, 0, 0, 0},
      {"two zero bytes before 00 00 01 are skipped", "00000109100000000001674201",
       {"0910", "674201"}, 3, 2, 0, 0},
      {"start code right after a start code is an empty unit", "00000100000165888401",
       {"65888401"}, 3, 0, 1, 0},
      {"emulation prevention removed", "000001658800000301840a", {"6588000001840a"}, 3, 0, 0, 1},
      {"only the first 03 of 00 00 03 03 goes", "00000165000003030177", {"650000030177"}, 3, 0, 0, 1},
      {"00 00 03 00 00 03: both escapes go", "0000016500000300000301", {"6500000000 01"}, 3, 0, 0, 2},
      {"junk before the first start code", "1234000001650101", {"650101"}, 3, 2, 0, 0},
      // The zeros of the empty unit lie between its start code and the next.
      {"all-zero payload shrinks to an empty unit", "000001000000000000016501", {"6501"}, 3, 4, 1, 0},
      {"last unit runs to the end minus trailing zeros", "000001650102000000", {"650102"}, 3, 0, 0, 0},
      {"a one-byte last unit", "000001091000000165", {"0910", "65"}, 3, 0, 0, 0},
      {"no start code", "123456789a", {}, 0, 0, 0, 0},
      {"nothing at all", "", {}, 0, 0, 0, 0},
      {"start code at the very end", "6501000001", {}, 0, 0, 0, 0},
      {"three bytes after a start code are a start code", "000001000001", {}, 0, 0, 0, 0},
      {"...also behind a unit", "00000165010000010000010000016502", {"6501", "6502"}, 3, 0, 2, 0},
  };
  for (const ByteCase& c : cases) {
    // Seed 0 is the inline reader, the others are chunked. The counters must agree as well, so a
    // start code or escape split between two views may not change them.
    for (uint32_t seed : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const std::vector<Unit> units = Split(FromHex(c.input), seed);
      std::vector<std::string> got, want;
      for (const Unit& u : units) got.push_back(Hex(u.bytes));
      for (const char* p : c.payloads) {
        std::string s(p);
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        want.push_back(s);
      }
      EXPECT_EQ(got, want);
      // Rows without payloads have no last unit, so their counter columns are placeholders that
      // nothing compares.
      if (!units.empty()) {
        EXPECT_EQ(units.back().startCodeLength, c.startCodeLength);
        EXPECT_EQ(units.back().skippedBytes, c.skippedBytes);
        EXPECT_EQ(units.back().emptyUnits, c.emptyUnits);
        EXPECT_EQ(units.back().removedCount, c.removedCount);
      }
    }
  }
}

// Units of real x264 streams, against the independent python splitter.
TEST(NALSourceTest, MatchesThePythonSplitterOnX264Streams) {
  // Each line holds a kind and up to two fields: "stream" has the file path in its second field,
  // "unit" has the payload hex in its first and belongs to the latest stream. Fields are split at
  // white space, so a path must not contain any.
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/nal_split_vectors.txt");
  ASSERT_TRUE(in.good()) << "vectors missing";
  std::string line;
  std::vector<std::pair<std::string, std::vector<std::string>>> streams;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, a, b;
    fields >> kind >> a >> b;
    if (kind == "stream") streams.push_back({b, {}});
    else if (kind == "unit" && !streams.empty()) streams.back().second.push_back(a);
  }
  // A file without streams skips the test, whereas a missing file has already failed it above.
  if (streams.empty()) GTEST_SKIP() << "ffmpeg was not available to make the streams";
  for (const auto& [path, expected] : streams) {
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Keeps a truncated vector file from passing with next to nothing compared.
    ASSERT_GT(expected.size(), 5u) << path;
    for (uint32_t seed : {0u, 11u, 12u}) {
      SCOPED_TRACE(path + " seed " + std::to_string(seed));
      std::vector<std::string> got;
      for (const Unit& u : Split(bytes, seed)) got.push_back(Hex(u.bytes));
      EXPECT_EQ(got, expected);
    }
  }
}

// The units of an Annex-B stream by the byte rules alone, one position at a
// time: a unit runs from behind 00 00 01 to the next 00 00 01, less the zero
// bytes before that; a 03 after 00 00 goes unless one of those zeros
// follows a removed 03.
std::vector<Unit> PlainSplit(const std::vector<uint8_t>& s) {
  // Only bytes and removedCount are worked out; the other counters stay 0 and must not be compared
  // with a CNALSource result.
  std::vector<Unit> units;
  std::vector<size_t> codes;
  // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.push_back(i);
  }
  // Trailing zeros are cut before escapes are removed, and the order matters: 65 00 00 03 ends in
  // 03, so nothing is trimmed and the payload is 65 00 00. Trimming afterwards would lose those
  // two zeros.
  for (size_t c = 0; c < codes.size(); ++c) {
    const size_t from = codes[c] + 3;
    size_t to = c + 1 < codes.size() ? codes[c + 1] : s.size();
    while (to > from && s[to - 1] == 0) --to;
    if (to == from) continue;
    Unit u{{}, 0, 0, 0, 0};
    int32_t zeros = 0;
    for (size_t i = from; i < to; ++i) {
      // Clearing the count makes the next escape need two fresh zeros. In 00 00 03 03 the second
      // 03 therefore stays, in 00 00 03 00 00 03 both go, and in 00 00 00 03 the count is 3 and
      // the 03 goes too.
      if (zeros >= 2 && s[i] == 3) {
        ++u.removedCount;
        zeros = 0;
        continue;
      }
      u.bytes.push_back(s[i]);
      zeros = s[i] == 0 ? zeros + 1 : 0;
    }
    units.push_back(std::move(u));
  }
  return units;
}

// Long and short units, noise with planted 00 00 0x sites (some escaped the
// way an encoder does, some in runs such as 00 00 03 03 and 00 00 00 03),
// sometimes extra zero bytes before a start code: units found in one round
// over a whole view, copies near the end of the view and escapes at a unit's
// first and last bytes all come out as the plain splitter's.
TEST(NALSourceTest, RandomStreamsMatchThePlainSplitter) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same streams
  // on every platform, so a failing stream number can be reproduced.
  std::mt19937 rng(7321);
  for (int32_t stream = 0; stream < 12; ++stream) {
    std::vector<uint8_t> bytes;
    const int32_t units = 3 + static_cast<int32_t>(rng() % 12);
    for (int32_t u = 0; u < units; ++u) {
      for (uint32_t z = rng() % 3; z > 0; --z) bytes.push_back(0);
      for (uint8_t v : {0, 0, 1}) bytes.push_back(v);
      const int32_t size = rng() % 4 == 0 ? 20000 + static_cast<int32_t>(rng() % 40000)
                                          : 1 + static_cast<int32_t>(rng() % 700);
      const uint32_t sites = rng() % 3 == 0 ? 0 : 1 + rng() % 200;  // per 4,096 bytes
      for (int32_t i = 0; i < size; ++i) {
        // Noise bytes run from 1 to 255, so zeros inside a unit come only from the planted runs.
        // Each pair of zeros there leads to a 03 and a run ends in at most one zero, so no start
        // code arises by accident within a unit.
        if (rng() % 4096 < sites) {
          static const std::vector<std::vector<uint8_t>> kRuns = {
              {0, 0, 3, 0}, {0, 0, 3, 1}, {0, 0, 3, 3}, {0, 0, 3, 2}, {0, 0, 0, 3, 1}, {0, 0, 3, 0, 0, 3, 1}, {0, 0, 3}};
          const auto& run = kRuns[rng() % kRuns.size()];
          bytes.insert(bytes.end(), run.begin(), run.end());
        } else {
          bytes.push_back(static_cast<uint8_t>(1 + rng() % 255));
        }
      }
    }
    const std::vector<Unit> want = PlainSplit(bytes);
    for (uint32_t seed : {0u, 5u}) {
      SCOPED_TRACE("stream " + std::to_string(stream) + " seed " + std::to_string(seed));
      const std::vector<Unit> got = Split(bytes, seed);
      // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].bytes, want[i].bytes) << "unit " << i;
        ASSERT_EQ(got[i].removedCount, want[i].removedCount) << "unit " << i;
      }
    }
  }
}

// What the marker check takes and what it leaves.
TEST(NALSourceTest, PictureEndMarkerIsWholeOnlyAsAPhoneWritesIt) {
  // Twenty bytes: the unit header 06, payload type 05, size 10 (16 in hex), sixteen UUID bytes and
  // the trailing-bits byte 80. The cases below alter one of these parts at a time; 38 hex digits,
  // for example, are the first 19 bytes and lack the 80.
  const std::string marker = "060510a1f62082bb2c4d89bada38f95b2a455680";
  const struct {
    const char* what;
    std::string bytes;
    int32_t length;
  } cases[] = {
      {"the marker", marker, 20},
      {"zero bytes behind it", marker + "0000", 20},
      {"a nal_ref_idc", "66" + marker.substr(2), 20},
      {"more of the unit behind it", marker + "05", 0},
      {"zeros, then more", marker + "0001", 0},
      {"cut short", marker.substr(0, 38), 0},
      {"another UUID", marker.substr(0, 36) + "5780", 0},
      {"another payload type", "0604" + marker.substr(4), 0},
      {"no trailing bits", marker.substr(0, 38) + "00", 0},
      {"not an SEI", "01" + marker.substr(2), 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = FromHex(c.bytes.c_str());
    EXPECT_EQ(CompletePictureEndMarkerLength(bytes.data(), static_cast<int32_t>(bytes.size())), c.length) << c.what;
  }
}

// Over the decoder's ring the units are cut on a thread of their own while
// the test writes: a unit whose end has arrived is handed out at once, and an
// end-of-picture marker as soon as it is whole; anything else waits for the
// next start code.
class CRingUnitReader {
 public:
  // The thread starts while the members are being initialised, so mThread has to stay the last
  // member: all that the lambda touches is then already constructed.
  CRingUnitReader()
      : mRing(new CRingBufferManager(nullptr, nullptr, 1 << 16, 1 << 14, 0.6f)),
        mUpstream(CBitSourceManagerPtr(mRing.Get()), 0),
        mNal(&mUpstream, kMaxBits, kCopyThreshold),
        mThread([this] {
          for (bool first = true;; first = false) {
            if (!(first ? mNal.EnsureBits(8) > 0 : mNal.NextBuffer())) return;
            // Taken only after the fetch has returned. A fetch can block until more data is
            // written, and holding the mutex meanwhile would lock out Units.
            std::lock_guard<std::mutex> lock(mMutex);
            mUnits.push_back(Hex(std::vector<uint8_t>(mNal.data, mNal.data + mNal.bitCount / 8)));
          }
        }) {}
  // Interrupt makes a blocked fetch fail, which ends the thread's loop. Joining here, before any
  // member is destroyed, keeps the thread from using a dead reader.
  ~CRingUnitReader() {
    mRing->Interrupt();
    mThread.join();
  }
  // A failed assertion leaves only this method, not the calling test, which then fails on the
  // missing units.
  void Write(const std::string& hex) {
    const std::vector<uint8_t> bytes = FromHex(hex.c_str());
    ASSERT_EQ(mRing->Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  }
  // Waits (generously) for count units; what was handed out by then.
  std::vector<std::string> Units(size_t count) {
    WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mMutex);
      return mUnits.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mMutex);
    return mUnits;
  }

 private:
  CCountedPtr<CRingBufferManager> mRing;
  CBitSource mUpstream;
  CNALSource mNal;
  std::mutex mMutex;
  std::vector<std::string> mUnits;
  std::thread mThread;
};

// The slice is 201 bytes and ends where the marker's start code begins. Nothing follows the
// marker, so it can only come out by being recognised as whole; the second round adds two zero
// bytes, which must not hold it back.
TEST(NALSourceTest, OverTheRingAUnitIsCutOnceItsEndHasArrived) {
  const std::string marker = "060510a1f62082bb2c4d89bada38f95b2a455680";
  const std::string slice = "65" + std::string(400, '8');
  {
    SCOPED_TRACE("a picture and its marker, nothing after them");
    CRingUnitReader reader;
    reader.Write("00000001" + slice + "00000001" + marker);
    EXPECT_EQ(reader.Units(2), (std::vector<std::string>{slice, marker}));
    // The next picture's units follow as they come.
    reader.Write("00000001" + slice + "00000001" + marker + "0000");
    EXPECT_EQ(reader.Units(4), (std::vector<std::string>{slice, marker, slice, marker}));
  }
  {
    SCOPED_TRACE("a marker with more behind it waits for the start code");
    CRingUnitReader reader;
    reader.Write("00000001" + marker + "05");
    // The start code completes the unit in front of it. The 09 f0 behind it has no end yet, so
    // exactly one unit is expected.
    reader.Write("00000109f0");
    EXPECT_EQ(reader.Units(1), (std::vector<std::string>{marker + "05"}));
  }
}

TEST(NALSourceTest, OversizedUnitIsSkippedWithALogLine) {
  // The first unit is 201 bytes, 1608 bits, against a limit of 1024; its bytes are all nonzero, so
  // it holds neither a start code nor an escape. The second, at 24 bits, must still be found.
  std::vector<uint8_t> bytes = {0, 0, 1, 0x65};
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<uint8_t>(0x80 | i));
  for (uint8_t v : {0, 0, 1, 0x67, 0x42, 0x11}) bytes.push_back(v);
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  const std::vector<Unit> units = Split(bytes, 0, 1024, logger.Get());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(Hex(units[0].bytes), "674211");
  ASSERT_GE(logger->Count(), 1u);
  EXPECT_EQ(logger->Lines()[0].text,
            "Cannot find a NAL unit smaller than the allowed maximum of 1024 bits, seeking again.");
  EXPECT_EQ(logger->Lines()[0].level, kLogError);
}

TEST(NALSourceTest, CopyRedeliversTheCheckedOutUnitThenReadsOn) {
  std::vector<uint8_t> bytes;
  for (int u = 0; u < 6; ++u) {
    for (uint8_t v : {0, 0, 1}) bytes.push_back(v);
    // Every unit has its own length, 20 + u, and starting value, so a repeated or skipped unit
    // cannot go unnoticed.
    for (int i = 0; i < 20 + u; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + u * 7 + i));
  }
  std::vector<uint8_t> storage = PaddedCopy(bytes);
  CBitSource upstream(storage.data(), static_cast<int32_t>(bytes.size()), nullptr);
  CNALSource nal(&upstream, kMaxBits, kCopyThreshold);
  ASSERT_TRUE(nal.HasBits(8));
  ASSERT_TRUE(nal.NextBuffer());  // on unit 1
  nal.ReadBits(13);
  std::vector<Unit> fromCopy;
  {
    CNALSource copy(nal);
    EXPECT_EQ(copy.bitOffset, 13);
    EXPECT_EQ(copy.PeekBits(20), nal.PeekBits(20));
    EXPECT_EQ(copy.bitCount, nal.bitCount);
    copy.bitOffset = 0;
    // Draining the copy must leave nal on unit 1. Both readers therefore deliver units 1 to 5,
    // beginning with the 21-byte one.
    fromCopy = ReadUnits(copy);
  }
  nal.bitOffset = 0;
  const std::vector<Unit> fromSource = ReadUnits(nal);
  ASSERT_EQ(fromCopy.size(), 5u);
  ASSERT_EQ(fromSource.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(fromCopy[i].bytes, fromSource[i].bytes) << i;
  EXPECT_EQ(fromSource[0].bytes.size(), 21u);
}

TEST(NALSourceTest, SecondFetchWithoutReturnIsRefused) {
  std::vector<uint8_t> storage = PaddedCopy(FromHex("00000165010000016702"));
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CBitSource upstream(storage.data(), 10, logger);
  CNALSource nal(&upstream, kMaxBits, kCopyThreshold);
  int32_t length = 0;
  CCountedPtr<CCountedObject> ref;
  ASSERT_NE(nal.GetBufferWithExternalRef(&length, &ref), nullptr);
  EXPECT_EQ(length, 2);
  // One payload may be out at a time; asking again before ReturnBuffer yields null and a log line,
  // and the first payload stays checked out.
  EXPECT_EQ(nal.GetBufferWithExternalRef(&length, &ref), nullptr);
  ASSERT_GE(logger->Count(), 1u);
  EXPECT_EQ(logger->Lines()[0].text, "PROGRAMMING ERROR: checked out request.");
  uint8_t* p = nal.GetCurrentPayload(&length);
  nal.ReturnBuffer(p, length);
  ASSERT_NE(nal.GetBufferWithExternalRef(&length, &ref), nullptr);
  EXPECT_EQ(nal.GetHeaderByte(), 0x67);
  nal.ReturnBuffer(nullptr, 0);
}

TEST(NALSourceTest, ResetManagerHandsThePayloadBack) {
  std::vector<uint8_t> storage = PaddedCopy(FromHex("000001650100000167020000016803"));
  CBitSource upstream(storage.data(), 15, nullptr);
  CNALSource nal(&upstream, kMaxBits, kCopyThreshold);
  ASSERT_TRUE(nal.HasBits(8));
  EXPECT_EQ(nal.data[0], 0x65);
  EXPECT_EQ(nal.ResetManager(), 0);
  // The reset gave up the first unit and invalidated the view, so this call has to fetch, and it
  // continues with the next unit instead of delivering 65 again.
  ASSERT_TRUE(nal.HasBits(8));
  EXPECT_EQ(nal.data[0], 0x67);
}

}  // namespace
