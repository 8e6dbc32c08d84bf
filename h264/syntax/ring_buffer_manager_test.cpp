#include "codec/ring_buffer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "h264/syntax/nal_source.h"

namespace {

// Byte i of the single-threaded cases' stream.
uint8_t StreamByte(int64_t i) { return static_cast<uint8_t>((i * 7 + 3) % 251); }

std::vector<uint8_t> StreamBytes(int64_t from, int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = StreamByte(from + i);
  return bytes;
}

// A chunk tag: where its chunk starts in the stream and how long it is.
class CChunkTag : public CCountedObject {
 public:
  CChunkTag(int64_t offset, int32_t length) : offset(offset), length(length) {}
  int64_t offset;
  int32_t length;
};

bool HasLine(const CRecordingLogger& logger, LogLevel level, const std::string& text) {
  for (const CRecordedLine& line : logger.Lines()) {
    if (line.level == level && line.text == text) return true;
  }
  return false;
}

// The sizes the decoder's own ring is scaled down to: 1,024 bytes, runs of
// up to 256, writers woken at fullness 0.6.
struct CRingFixture {
  CRingFixture()
      : logger(new CRecordingLogger),
        ring(new CRingBufferManager(nullptr, logger, 1024, 256, 0.6f)) {
    ring->RegisterMainReader();
  }
  ~CRingFixture() {
    // A case that failed half-way may leave a thread blocked in the ring.
    ring->Interrupt();
    for (std::thread& t : threads) t.join();
  }

  // Writes the stream's next n bytes; answers what was written.
  int32_t Write(int32_t n, CCountedObject* tag = nullptr) {
    const std::vector<uint8_t> bytes = StreamBytes(written, n);
    const int32_t done = ring->Write(bytes.data(), n, tag);
    written += done;
    return done;
  }
  // Consumes, then asks for n bytes at reader's new position.
  int32_t Request(int32_t reader, int32_t consume, int32_t n, uint8_t** data = nullptr) {
    uint8_t* p = nullptr;
    const int32_t got = ring->RequestBytes(reader, &consume, n, &p);
    if (data != nullptr) *data = p;
    return got;
  }
  void InThread(std::function<void()> body) { threads.emplace_back(std::move(body)); }

  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CRingBufferManager> ring;
  int64_t written = 0;
  std::vector<std::thread> threads;
};

struct CRingCase {
  const char* name;
  std::function<void(CRingFixture&)> body;
};

const CRingCase kRingCases[] = {
    {"WrapHandsOutOneContiguousRunThroughTheMirror",
     [](CRingFixture& f) {
       ASSERT_EQ(f.Write(1000), 1000);
       uint8_t* base = nullptr;
       f.Request(0, 900, 0);
       base = f.ring->GetReaderData(0) - 900;  // storage offset 0
       // 24 bytes fill the ring area, the other 476 start again at offset 0.
       ASSERT_EQ(f.Write(500), 500);
       uint8_t* run = nullptr;
       ASSERT_EQ(f.Request(0, 114, 200, &run), 200);
       // 10 bytes from the end of the ring area, 190 copied behind them.
       EXPECT_EQ(run, base + 1014);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 200), StreamBytes(1014, 200));
       EXPECT_EQ(std::vector<uint8_t>(base, base + 190), StreamBytes(1024, 190));
       EXPECT_EQ(f.ring->GetOrigin(), 1014);
       // Moving on into the newer data reads it in place.
       ASSERT_EQ(f.Request(0, 200, 286, &run), 286);
       EXPECT_EQ(run, base + 190);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 286), StreamBytes(1214, 286));
     }},
    {"BlockedWriterWakesOnlyAtTheLowWaterMark",
     [](CRingFixture& f) {
       std::atomic<int32_t> done{-1};
       const std::vector<uint8_t> bytes = StreamBytes(0, 1124);
       f.InThread([&] { done = f.ring->Write(bytes.data(), 1124); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() == 1; }));
       EXPECT_EQ(f.ring->GetTotalWritten(), 1024);
       // Fullness 0.71: the writer sleeps on.
       f.Request(0, 300, 0);
       EXPECT_NEAR(f.ring->GetFullness(), 724.0 / 1024, 1e-9);
       EXPECT_EQ(f.ring->GetWritersWaiting(), 1);
       EXPECT_EQ(f.ring->GetTotalWritten(), 1024);
       // Fullness 0.5996: woken, it writes the rest.
       f.Request(0, 110, 0);
       ASSERT_TRUE(WaitUntil([&] { return done.load() == 1124; }));
       uint8_t* run = nullptr;
       ASSERT_EQ(f.Request(0, 0, 256, &run), 256);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 256), StreamBytes(410, 256));
     }},
    {"ReaderThatMustWaitWakesABlockedWriter",
     [](CRingFixture& f) {
       std::atomic<int32_t> done{-1};
       const std::vector<uint8_t> bytes = StreamBytes(0, 1124);
       f.InThread([&] { done = f.ring->Write(bytes.data(), 1124); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() == 1; }));
       f.Request(0, 300, 0);  // fullness 0.71, above the mark
       uint8_t* run = nullptr;
       // 724 bytes are there; waiting for 800 wakes the writer.
       ASSERT_EQ(f.Request(0, 0, 800, &run), 800);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 800), StreamBytes(300, 800));
       ASSERT_TRUE(WaitUntil([&] { return done.load() == 1124; }));
     }},
    {"SomeBytesAreWhatHasArrivedAfterAWaitForTheLeastOnly",
     [](CRingFixture& f) {
       ASSERT_EQ(f.Write(100), 100);
       uint8_t* run = nullptr;
       int32_t consumed = 10;
       // Nothing to wait for: the 90 bytes there, of the 200 wanted.
       EXPECT_EQ(f.ring->RequestSomeBytes(0, &consumed, 0, 200, &run), 90);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 90), StreamBytes(10, 90));
       // A wait for 120 ends once they are there, with all that came (150).
       std::atomic<int32_t> got{-1};
       std::vector<uint8_t> seen;
       f.InThread([&] {
         int32_t none = 0;
         uint8_t* p = nullptr;
         const int32_t n = f.ring->RequestSomeBytes(0, &none, 120, 200, &p);
         seen.assign(p, p + n);
         got = n;
       });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetReadersWaiting() == 1; }));
       ASSERT_EQ(f.Write(10), 10);
       EXPECT_EQ(f.ring->GetReadersWaiting(), 1);
       ASSERT_EQ(f.Write(50), 50);
       ASSERT_TRUE(WaitUntil([&] { return got.load() == 150; }));
       f.threads.back().join();
       f.threads.pop_back();
       EXPECT_EQ(seen, StreamBytes(10, 150));
     }},
    {"RequestLargerThanTheRingReturnsWhatIsThere",
     [](CRingFixture& f) {
       ASSERT_EQ(f.Write(100), 100);
       uint8_t* run = nullptr;
       EXPECT_EQ(f.Request(0, 0, 2000, &run), 100);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 100), StreamBytes(0, 100));
       EXPECT_TRUE(HasLine(*f.logger, kLogError,
                           "Read request to the ring buffer (2000) is larger than the buffer "
                           "size itself (1024)! Aborting request."));
     }},
    {"RequestBeyondTheWindowGivesUpAfterThreeWaits",
     [](CRingFixture& f) {
       const int32_t second = f.ring->CloneReader(0);
       ASSERT_GT(second, 0);
       ASSERT_EQ(f.Write(1000), 1000);
       // Reader 0 holds the window at 0; the second reader at 900 wants 200.
       EXPECT_EQ(f.Request(second, 900, 200), 100);
       const std::vector<CRecordedLine> lines = f.logger->Lines();
       ASSERT_EQ(lines.size(), 2u);
       EXPECT_EQ(lines[0].text,
                 "The ring buffer seems to be a bit small for our actual usage patterns. "
                 "Blocking with a timeout to prevent a deadlock.");
       EXPECT_EQ(lines[1].text,
                 "Too many timeouts expired waiting for the ring buffer to unclog. The ring "
                 "buffer is too small. Aborting request to prevent a deadlock.");
       EXPECT_EQ(lines[1].level, kLogError);
     }},
    {"HardEndUnblockReleasesABlockedReadAndABlockedWrite",
     [](CRingFixture& f) {
       const int32_t second = f.ring->CloneReader(0);
       std::atomic<int32_t> read{-1};
       f.InThread([&] {
         int32_t consumed = 0;
         uint8_t* p = nullptr;
         read = f.ring->RequestBytes(0, &consumed, 10, &p);
       });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetReadersWaiting() == 1; }));
       EXPECT_EQ(f.ring->EndUnblock(true), 1);
       ASSERT_TRUE(WaitUntil([&] { return read.load() == 0; }));

       std::atomic<int32_t> done{-1};
       const std::vector<uint8_t> bytes = StreamBytes(0, 1100);
       f.InThread([&] { done = f.ring->Write(bytes.data(), 1100); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() == 1; }));
       f.Request(second, 500, 0);  // the clone moves on; reader 0 holds the window
       EXPECT_EQ(f.ring->EndUnblock(true), 1);
       ASSERT_TRUE(WaitUntil([&] { return done.load() == 1024; }));
       // Empty, every reader back at 0, and open for writing again.
       EXPECT_EQ(f.ring->GetFreeSpace(), 1024);
       EXPECT_EQ(f.ring->GetReaderPosition(0), 0);
       EXPECT_EQ(f.ring->GetReaderPosition(second), 0);
       EXPECT_FALSE(f.ring->IsInterrupted());
       ASSERT_EQ(f.Write(10), 10);
       EXPECT_EQ(f.Request(0, 0, 10), 10);
     }},
    {"SoftUnblockEndsWaitsUntilCleared",
     [](CRingFixture& f) {
       std::atomic<int32_t> read{-1};
       f.InThread([&] { read = f.Request(0, 0, 10); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetReadersWaiting() == 1; }));
       EXPECT_EQ(f.ring->BeginUnblock(false), 0);
       ASSERT_TRUE(WaitUntil([&] { return read.load() == 0; }));
       EXPECT_EQ(f.Write(10), 0);  // interrupted: nothing goes in
       EXPECT_EQ(f.ring->EndUnblock(false), 0);
       EXPECT_EQ(f.Write(10), 10);
     }},
    {"UnblockWritersReturnsAWriteThatBeganBefore",
     [](CRingFixture& f) {
       std::atomic<int32_t> done{-1};
       const std::vector<uint8_t> bytes = StreamBytes(0, 1500);
       f.InThread([&] { done = f.ring->Write(bytes.data(), 1500); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() == 1; }));
       f.ring->UnblockWriters();
       ASSERT_TRUE(WaitUntil([&] { return done.load() == 1024; }));
       EXPECT_FALSE(f.ring->IsInterrupted());
     }},
    {"ResizeRefusalsAndAGrowthThatKeepsTheBytes",
     [](CRingFixture& f) {
       EXPECT_FALSE(f.ring->Resize(255, 0));
       EXPECT_FALSE(f.ring->Resize(512, 513));
       EXPECT_TRUE(f.ring->Resize(1024, 256));
       EXPECT_EQ(f.logger->Count(), 0u);
       // Wrapped data (older at the end of the ring, newer at 0) moves into
       // new storage in stream order.
       ASSERT_EQ(f.Write(1000), 1000);
       f.Request(0, 900, 0);
       ASSERT_EQ(f.Write(500), 500);
       EXPECT_TRUE(f.ring->Resize(4096, 1024));
       EXPECT_TRUE(HasLine(*f.logger, kLogInfo,
                           "Resizing buffer from 1024 to 4096, max request from 256 to 1024."));
       uint8_t* run = nullptr;
       ASSERT_EQ(f.Request(0, 0, 600, &run), 600);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 600), StreamBytes(900, 600));
       ASSERT_EQ(f.Write(3000), 3000);
       ASSERT_EQ(f.Request(0, 600, 1024, &run), 1024);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 1024), StreamBytes(1500, 1024));
     }},
    {"TagsByPositionAndReleasedOncePassed",
     [](CRingFixture& f) {
       CCountedPtr<CChunkTag> a(new CChunkTag(0, 100));
       CCountedPtr<CChunkTag> b(new CChunkTag(100, 100));
       const int32_t second = f.ring->CloneReader(0);
       ASSERT_EQ(f.Write(100, a.Get()), 100);
       ASSERT_EQ(f.Write(100, b.Get()), 100);
       CCountedPtr<CCountedObject> ref;
       int32_t start = 0;
       f.Request(second, 50, 0);
       f.ring->GetExternalRef(&ref, second, 0, &start);
       EXPECT_EQ(ref.Get(), static_cast<CCountedObject*>(a.Get()));
       EXPECT_EQ(start, 0);
       f.ring->GetExternalRef(&ref, second, 60, &start);
       EXPECT_EQ(ref.Get(), static_cast<CCountedObject*>(b.Get()));
       EXPECT_EQ(start, 100);
       ref = nullptr;
       EXPECT_EQ(f.ring->GetFirstRef().Get(), static_cast<CCountedObject*>(a.Get()));
       EXPECT_EQ(f.ring->GetLastRef().Get(), static_cast<CCountedObject*>(b.Get()));
       // Both readers one byte short of B's start: A stays.
       f.Request(second, 49, 0);
       f.Request(0, 99, 0);
       EXPECT_EQ(a->GetReferenceCount(), 2);
       f.Request(0, 1, 0);
       f.Request(second, 1, 0);
       EXPECT_EQ(a->GetReferenceCount(), 1);
       EXPECT_EQ(b->GetReferenceCount(), 2);
       f.ring->GetExternalRef(&ref, 0, 0, &start);
       EXPECT_EQ(ref.Get(), static_cast<CCountedObject*>(b.Get()));
       EXPECT_EQ(start, 0);
     }},
    // A sample written in pieces with its tag on the first: the picture's
    // first slice may lie in a later piece and must still find the tag.
    {"AnUntaggedWriteKeepsTheTagBeforeIt",
     [](CRingFixture& f) {
       CCountedPtr<CChunkTag> a(new CChunkTag(0, 100));
       CCountedPtr<CChunkTag> b(new CChunkTag(100, 60));
       ASSERT_EQ(f.Write(20, a.Get()), 20);
       ASSERT_EQ(f.Write(80), 80);
       ASSERT_EQ(f.Write(50, b.Get()), 50);
       ASSERT_EQ(f.Write(10), 10);
       f.ring->AttachRef(nullptr);  // an explicit end of b's bytes
       ASSERT_EQ(f.Write(10), 10);
       const struct {
         int32_t offset;
         CCountedObject* ref;
         int32_t start;
       } expected[] = {{0, a.Get(), 0},     {19, a.Get(), 0},    {20, a.Get(), 0},
                       {99, a.Get(), 0},    {100, b.Get(), 100}, {159, b.Get(), 100},
                       {160, nullptr, 160}, {169, nullptr, 160}};
       for (const auto& e : expected) {
         CCountedPtr<CCountedObject> ref;
         int32_t start = -2;
         f.ring->GetExternalRef(&ref, 0, e.offset, &start);
         EXPECT_EQ(ref.Get(), e.ref) << e.offset;
         EXPECT_EQ(start, e.start) << e.offset;
       }
       // a goes once every reader has passed into b's bytes, not before.
       f.Request(0, 99, 0);
       EXPECT_EQ(a->GetReferenceCount(), 2);
       f.Request(0, 1, 0);
       EXPECT_EQ(a->GetReferenceCount(), 1);
     }},
    {"GranularityCutsChunksAndAnImpossibleGranuleReturns",
     [](CRingFixture& f) {
       ASSERT_EQ(f.Write(1000), 1000);
       const std::vector<uint8_t> bytes = StreamBytes(1000, 100);
       std::atomic<int32_t> done{-1};
       // 16 of the 24 bytes left fit as whole granules; the rest waits.
       f.InThread([&] { done = f.ring->Write(bytes.data(), 100, nullptr, 16); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() == 1; }));
       EXPECT_EQ(f.ring->GetTotalWritten(), 1016);
       uint8_t* run = nullptr;
       ASSERT_EQ(f.Request(0, 900, 200, &run), 200);  // across the 8-byte gap
       EXPECT_EQ(std::vector<uint8_t>(run, run + 200), StreamBytes(900, 200));
       ASSERT_TRUE(WaitUntil([&] { return done.load() == 100; }));
       // A granule larger than the whole ring can never be placed: the
       // write returns instead of turning empty segments over for ever.
       f.Request(0, 200, 0);
       const std::vector<uint8_t> big = StreamBytes(0, 2000);
       EXPECT_EQ(f.ring->Write(big.data(), 2000, nullptr, 2000), 0);
     }},
    {"FeederIsPolledOncePerRefillAndMayInterrupt",
     [](CRingFixture& f) {
       struct CFeeder : CRingBufferFeeder {
         bool Poll() override {
           ++polls;
           return stop;
         }
         int32_t polls = 0;
         bool stop = false;
       } feeder;
       f.ring->SetFeeder(&feeder);
       ASSERT_EQ(f.Write(1000), 1000);
       EXPECT_EQ(f.Request(0, 0, 10), 10);
       EXPECT_EQ(feeder.polls, 1);
       for (int i = 0; i < 16; ++i) {
         f.Request(0, 1000, 0);
         ASSERT_EQ(f.Write(1000), 1000);
       }
       EXPECT_EQ(feeder.polls, 1);  // 16,000 bytes since the poll
       f.Request(0, 1000, 0);
       ASSERT_EQ(f.Write(1000), 1000);
       feeder.stop = true;
       EXPECT_EQ(f.Request(0, 0, 10), 10);
       EXPECT_EQ(feeder.polls, 2);
       EXPECT_TRUE(f.ring->IsInterrupted());
       f.ring->SetFeeder(nullptr);
     }},
    {"ConsumingPastTheWrittenBytesKeepsTheWindowOnTheStream",
     [](CRingFixture& f) {
       ASSERT_EQ(f.Write(100), 100);
       // A reader that read on past what was there moves only to its end,
       // and waits for the rest of its step and the bytes it wants after it.
       int32_t consumed = 150;
       uint8_t* run = nullptr;
       std::atomic<int32_t> got{-1};
       f.InThread([&] { got = f.ring->RequestBytes(0, &consumed, 10, &run); });
       ASSERT_TRUE(WaitUntil([&] { return f.ring->GetReadersWaiting() == 1; }));
       EXPECT_EQ(f.ring->GetOrigin(), 100);
       ASSERT_EQ(f.Write(100), 100);
       ASSERT_TRUE(WaitUntil([&] { return got.load() >= 0; }));
       EXPECT_EQ(got.load(), 60);
       EXPECT_EQ(consumed, 100);
       EXPECT_EQ(f.ring->GetOrigin(), 100);
       EXPECT_EQ(std::vector<uint8_t>(run + 50, run + 60), StreamBytes(150, 10));
       // Its next step takes the rest.
       consumed = 50;
       ASSERT_EQ(f.ring->RequestBytes(0, &consumed, 10, &run), 10);
       EXPECT_EQ(consumed, 50);
       EXPECT_EQ(f.ring->GetOrigin(), 150);
       EXPECT_EQ(std::vector<uint8_t>(run, run + 10), StreamBytes(150, 10));
     }},
    {"HardUnblockDrainsWhatNoReaderAskedFor",
     [](CRingFixture& f) {
       CCountedPtr<CChunkTag> a(new CChunkTag(0, 100));
       CCountedPtr<CChunkTag> b(new CChunkTag(100, 100));
       ASSERT_EQ(f.Write(100, a.Get()), 100);
       ASSERT_EQ(f.Write(100, b.Get()), 100);
       EXPECT_EQ(f.Request(0, 0, 80), 80);
       EXPECT_EQ(f.ring->BeginUnblock(true), 0);
       // Bytes past the demand mark and the tag starting there are gone.
       EXPECT_EQ(f.ring->GetFreeSpace(), 1024 - 80);
       EXPECT_EQ(b->GetReferenceCount(), 1);
       EXPECT_EQ(f.ring->GetLastRef().Get(), static_cast<CCountedObject*>(a.Get()));
     }},
};

class RingBufferCase : public ::testing::TestWithParam<CRingCase> {};

TEST_P(RingBufferCase, Runs) {
  CRingFixture fixture;
  GetParam().body(fixture);
}

INSTANTIATE_TEST_SUITE_P(Ring, RingBufferCase, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<CRingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RingBufferManager, ConstructionRefusesARingSmallerThanItsLargestRun) {
  EXPECT_THROW(CRingBufferManager(nullptr, nullptr, 100, 101, 0.6f), int);
  EXPECT_THROW(CRingBufferManager(nullptr, nullptr, -1, 0, 0.6f), int);
}

TEST(RingBufferManager, HistoryKeepsTheLatestBytesInStreamOrder) {
  CCountedPtr<CRingBufferManager> ring(new CRingBufferManager(nullptr, nullptr, 1024, 256, 0.6f));
  ring->RegisterMainReader();
  ring->SetHistorySize(10);
  const std::vector<uint8_t> bytes = StreamBytes(0, 37);
  ASSERT_EQ(ring->Write(bytes.data(), 7), 7);
  ASSERT_EQ(ring->Write(bytes.data() + 7, 6), 6);  // wraps inside the history
  uint8_t out[16] = {};
  ASSERT_EQ(ring->ReadHistory(out, 16), 10);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), StreamBytes(3, 10));
  ASSERT_EQ(ring->Write(bytes.data() + 13, 24), 24);  // longer than the history
  ASSERT_EQ(ring->ReadHistory(out, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), StreamBytes(33, 4));
}

// A NAL source over the live ring while the writer delivers in small pieces,
// so that its views often end at the last byte written (where the writer
// copies the next bytes in): it cuts the units that were written, short
// ones byte-wise and long ones through the SIMD scan.
std::vector<std::vector<uint8_t>> RandomUnits(uint32_t seed, int32_t count) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> units;
  for (int32_t i = 0; i < count; ++i) {
    // No zero bytes, so no unit holds a start code or an escape.
    const int32_t length = 1 + static_cast<int32_t>(rng() % (i % 3 == 0 ? 400 : 40));
    std::vector<uint8_t> unit(static_cast<size_t>(length));
    for (uint8_t& byte : unit) byte = static_cast<uint8_t>(1 + rng() % 255);
    units.push_back(std::move(unit));
  }
  return units;
}

TEST(RingBufferManager, ANALSourceCutsTheUnitsOfALiveRing) {
  const std::vector<std::vector<uint8_t>> units = RandomUnits(5, 300);
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i % 2 == 0) stream.push_back(0);  // a 4-byte start code
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), units[i].begin(), units[i].end());
  }
  CCountedPtr<CRingBufferManager> ring(new CRingBufferManager(nullptr, nullptr, 65536, 4096, 0.6f));
  std::thread writer([&] {
    std::mt19937 rng(11);
    size_t at = 0;
    while (at < stream.size()) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(1 + rng() % 16, stream.size() - at));
      if (ring->Write(stream.data() + at, n) != n) break;
      at += static_cast<size_t>(n);
    }
    // The last request returns what is there.
    ring->Interrupt();
  });
  std::vector<std::vector<uint8_t>> read;
  {
    CBitSource upstream(CBitSourceManagerPtr(ring.Get()), 0);
    CNALSource nal(&upstream, 8388608, 2048);
    for (bool more = nal.EnsureBits(8) > 0; more; more = nal.NextBuffer()) {
      read.emplace_back(nal.data, nal.data + nal.bitCount / 8);
    }
  }
  writer.join();
  EXPECT_EQ(read, units);
}

// Clones made on one thread while the main reader, the window's lowest,
// moves it on from another, so that every step shifts the positions of the
// readers: a clone must start where its original stands, on the stream.
TEST(RingBufferManager, ACloneMadeWhileTheWindowMovesStandsWhereItsOriginalStands) {
  constexpr int32_t kLead = 60000;
  constexpr int32_t kTotal = 120000;
  // Neighbouring bytes differ, so a clone one step off reads other bytes.
  const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> bytes(kTotal);
    for (int32_t i = 0; i < kTotal; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + i / 256);
    return bytes;
  }();
  CCountedPtr<CRingBufferManager> ring(new CRingBufferManager(nullptr, nullptr, 262144, 4096, 0.6f));
  ASSERT_EQ(ring->Write(stream.data(), kTotal), kTotal);
  CBitSource main(CBitSourceManagerPtr(ring.Get()), 0);
  CBitSource original(main);
  ASSERT_EQ(original.EnsureBits(kLead * 8 + 8), kLead * 8 + 8);
  original.bitOffset = kLead * 8;
  original.CommitWholeBytes();  // stands at kLead, far ahead of main

  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int32_t i = 0; i < kLead - 1 && !done.load(std::memory_order_relaxed); ++i) {
      if (main.EnsureBits(16) < 16) break;
      main.bitOffset += 8;
      main.CommitWholeBytes();  // one byte on, and the window with it
    }
    done.store(true);
  });
  int32_t clones = 0;
  int32_t wrong = 0;
  // At least one clone: on a single core the mover can run to its end
  // before this thread is scheduled at all.
  do {
    CBitSource clone(original);
    // More than the copied view holds: the clone asks the ring from its own
    // position.
    const int32_t want = clone.bitCount - clone.bitOffset + 64;
    if (clone.EnsureBits(want) < want) {
      ++wrong;
      break;
    }
    const uint8_t* p = clone.data + clone.bitOffset / 8;
    if (std::memcmp(p, stream.data() + kLead, static_cast<size_t>(want / 8)) != 0) ++wrong;
    ++clones;
  } while (!done.load());
  done.store(true);
  mover.join();
  EXPECT_EQ(wrong, 0) << "of " << clones << " clones";
  EXPECT_GT(clones, 0);
}

// A writer, and one or two readers through CBitSource, over a small ring with
// random write and request sizes; every byte read is compared with the
// stream python wrote, and every chunk's tag with the byte it covers.
class RingBufferStress : public ::testing::TestWithParam<int> {};

std::vector<uint8_t> LoadPythonStream() {
  std::ifstream list(std::string(TARNIX_TEST_DATA_DIR) + "/ring_stream_vectors.txt");
  std::string word, name;
  size_t length = 0;
  list >> word >> name >> length;
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (word != "stream" || bytes.size() != length) bytes.clear();
  return bytes;
}

TEST_P(RingBufferStress, EveryByteArrivesInOrderWithItsTag) {
  const std::vector<uint8_t> stream = LoadPythonStream();
  ASSERT_GT(stream.size(), 0u) << "ring_stream_vectors.txt missing";
  const int64_t total = static_cast<int64_t>(stream.size());
  const int readers = GetParam();
  constexpr int32_t kMaxRequest = 1024;
  // One reader wraps a small ring often; two get room to drift apart.
  const int32_t size = readers == 1 ? 16384 : 65536;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CRingBufferManager> ring(
      new CRingBufferManager(nullptr, logger, size, kMaxRequest, 0.6f));

  std::vector<std::unique_ptr<CBitSource>> sources;
  sources.push_back(std::make_unique<CBitSource>(CBitSourceManagerPtr(ring.Get()), 0));
  for (int i = 1; i < readers; ++i) sources.push_back(std::make_unique<CBitSource>(*sources[0]));

  // A failing side interrupts the ring, so the other side cannot hang.
  std::atomic<bool> failed{false};
  auto fail = [&] {
    failed = true;
    ring->Interrupt();
  };
  auto read = [&](CBitSource& src, uint32_t seed) {
    std::mt19937 rng(seed);
    int64_t pos = 0;
    while (pos < total && !failed) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(1 + rng() % kMaxRequest, total - pos));
      // Readers further apart than the window may get a short run (or none)
      // and ask again.
      const int32_t got = src.EnsureBits(n * 8) / 8;
      if (got < 0 || got > n || (readers == 1 && got != n)) {
        ADD_FAILURE() << "short read at " << pos << ": " << got << " of " << n;
        return fail();
      }
      if (got == 0) continue;
      const uint8_t* p = src.data + src.bitOffset / 8;
      if (std::memcmp(p, stream.data() + pos, static_cast<size_t>(got)) != 0) {
        ADD_FAILURE() << "bytes differ in [" << pos << ", " << pos + got << ")";
        return fail();
      }
      const int32_t probe = static_cast<int32_t>(rng() % static_cast<uint32_t>(got));
      CCountedPtr<CCountedObject> ref = src.GetExternalRefAt(probe * 8);
      const CChunkTag* tag = dynamic_cast<const CChunkTag*>(ref.Get());
      if (tag == nullptr || pos + probe < tag->offset || pos + probe >= tag->offset + tag->length) {
        ADD_FAILURE() << "wrong tag for byte " << pos + probe;
        return fail();
      }
      src.bitOffset += got * 8;
      pos += got;
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::mt19937 rng(66);
    int64_t pos = 0;
    while (pos < total && !failed) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(1 + rng() % 6000, total - pos));
      CCountedPtr<CChunkTag> tag(new CChunkTag(pos, n));
      if (ring->Write(stream.data() + pos, n, tag.Get()) != n) {
        if (!failed) ADD_FAILURE() << "short write at " << pos;
        return fail();
      }
      pos += n;
    }
  });
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&, i] { read(*sources[static_cast<size_t>(i)], 100u + i); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(ring->GetTotalWritten(), total);
  // Clones go before the main reader.
  while (!sources.empty()) sources.pop_back();
}

INSTANTIATE_TEST_SUITE_P(Readers, RingBufferStress, ::testing::Values(1, 2));

}  // namespace
