#include "sockets/bits/bit_source_stream_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/testing/pattern_source.h"

namespace {

using namespace socket_test;

CCountedPtr<CPatternSource> Pattern(int64_t delivered, int64_t claimed, int32_t unit = 1) {
  return CCountedPtr<CPatternSource>(new CPatternSource(unit, delivered, claimed));
}

struct ManagerFixture {
  explicit ManagerFixture(const CCountedPtr<CPatternSource>& source, int32_t window = 4096)
      : logger(new CRecordingLogger),
        manager(new CBitSourceStreamManager(source, window, 1, 1, 16, logger)) {
    manager->RegisterMainReader();
  }
  // The stream byte of the reader's position.
  int64_t StreamPosition(int32_t reader) {
    return manager->GetBaseOffset() + manager->GetReaderPosition(reader);
  }
  CCountedPtr<CRecordingLogger> logger;
  CBitSourceStreamManagerPtr manager;
};

// The n bytes at data are the stream's bytes from position.
::testing::AssertionResult HoldsStream(const uint8_t* data, int64_t position, int64_t n) {
  if (n > 0 && data == nullptr) return ::testing::AssertionFailure() << "no data";
  const std::vector<uint8_t> expected = PatternBytes(position, n);
  if (n > 0 && std::memcmp(data, expected.data(), expected.size()) != 0) {
    return ::testing::AssertionFailure() << n << " bytes from " << position << " differ";
  }
  return ::testing::AssertionSuccess();
}

TEST(BitSourceStreamManager, OneReaderDropsWhatItPassed) {
  const int64_t size = 20000;
  ManagerFixture f(Pattern(size, size));
  uint8_t* data = nullptr;
  int32_t n = f.manager->GetBuffer(0, &data);
  EXPECT_GE(n, 4096);
  EXPECT_TRUE(HoldsStream(data, 0, n));
  for (int64_t at = 100; at <= size; at += 100) {
    SCOPED_TRACE(at);
    n = f.manager->Advance(0, 100, 4096, &data);
    EXPECT_EQ(f.manager->GetBaseOffset(), at);
    EXPECT_EQ(f.manager->GetReaderPosition(0), 0);
    EXPECT_EQ(n, std::min<int64_t>(n, size - at));
    EXPECT_GE(n, std::min<int64_t>(4096, size - at));
    EXPECT_TRUE(HoldsStream(data, at, n));
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f.logger->Count(), 0u);
}

TEST(BitSourceStreamManager, SlowestReaderDecidesTheDrop) {
  // Each step advances one reader; the cache front follows the lower one.
  struct Step {
    int32_t reader;
    int32_t advance;
    int64_t base;
    int32_t position0, position1;
  };
  struct Case {
    const char* what;
    int32_t unit;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"bytes",
       1,
       {{1, 500, 0, 0, 500}, {0, 200, 200, 0, 300}, {0, 400, 500, 100, 0}, {1, 50, 550, 50, 0}}},
      // Frames of 4 bytes: only whole frames are dropped.
      {"4-byte frames", 4, {{1, 500, 0, 0, 500}, {0, 203, 200, 3, 300}, {0, 400, 500, 103, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagerFixture f(Pattern(100000 / c.unit, 100000 / c.unit, c.unit), 1024);
    ASSERT_EQ(f.manager->CloneReader(0), 1);
    for (const Step& step : c.steps) {
      uint8_t* data = nullptr;
      const int32_t n = f.manager->Advance(step.reader, step.advance, 1024, &data);
      EXPECT_EQ(f.manager->GetBaseOffset(), step.base);
      EXPECT_EQ(f.manager->GetReaderPosition(0), step.position0);
      EXPECT_EQ(f.manager->GetReaderPosition(1), step.position1);
      // The pointer is at the reader's own byte, also inside a frame.
      EXPECT_GE(n, 1024);
      EXPECT_TRUE(HoldsStream(data, f.StreamPosition(step.reader), n));
      EXPECT_EQ(f.manager->GetDataPointer(step.reader), data);
    }
  }
}

TEST(BitSourceStreamManager, TagLookAhead) {
  struct Case {
    int32_t unit;
    int32_t lookahead;
    int32_t id;      // -1: none
    int32_t offset;  // -1: not within the look-ahead
  };
  // Tags at stream bytes 400, 1000 and 1040; the reader at byte 990.
  const Case cases[] = {
      {1, 20, 2, 10}, {1, 10, 2, 10}, {1, 9, 1, -1}, {1, 0, 1, -1},
      {1, 60, 3, 50}, {4, 20, 2, 10}, {4, 9, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " look-ahead " << c.lookahead);
    auto source = Pattern(10000 / c.unit, 10000 / c.unit, c.unit);
    source->tags = {{400 / c.unit, 1}, {1000 / c.unit, 2}, {1040 / c.unit, 3}};
    ManagerFixture f(source, 1024);
    uint8_t* data = nullptr;
    f.manager->GetBuffer(0, &data);  // the tag at 400 is read too
    f.manager->Advance(0, 990, 256, &data);
    ASSERT_EQ(f.StreamPosition(0), 990);
    CCountedPtr<CBitstreamTag> tag;
    int32_t offset = 77;
    f.manager->GetTag(&tag, 0, c.lookahead, &offset);
    EXPECT_EQ(TagId(tag), c.id);
    EXPECT_EQ(offset, c.offset);
    // The same through the manager interface.
    CCountedPtr<CCountedObject> ref;
    int32_t blockStart = 77;
    f.manager->GetExternalRef(&ref, 0, c.lookahead, &blockStart);
    EXPECT_EQ(ref.Get(), static_cast<CCountedObject*>(tag.Get()));
    EXPECT_EQ(blockStart, c.offset);
  }
}

TEST(BitSourceStreamManager, SourceEndingEarly) {
  // Unknown length: the end found by the cache gives fewer bytes than asked.
  {
    ManagerFixture f(Pattern(5000, kSeqPosition));
    uint8_t* data = nullptr;
    int32_t n = f.manager->GetBuffer(0, &data);
    EXPECT_EQ(n, 4096);
    n = f.manager->Advance(0, 4000, 4096, &data);
    EXPECT_EQ(n, 1000);
    EXPECT_TRUE(HoldsStream(data, 4000, n));
    EXPECT_EQ(f.manager->Advance(0, 1000, 4096, &data), 0);
  }
  // A known length the source does not reach: the cache raises its code.
  {
    ManagerFixture f(Pattern(5000, 8000));
    uint8_t* data = nullptr;
    EXPECT_EQ(f.manager->GetBuffer(0, &data), 4096);
    EXPECT_EQ(CodeThrownBy([&] { f.manager->Advance(0, 4000, 4096, &data); }),
              kCachedStreamEndedEarly);
  }
}

TEST(BitSourceStreamManager, ReaderProtocolBreaches) {
  // Each breach goes to the logger's programming-error hook and is answered
  // empty.
  ManagerFixture f(Pattern(10000, 10000));
  uint8_t* data = reinterpret_cast<uint8_t*>(&f);
  EXPECT_EQ(f.manager->Advance(5, 0, 10, &data), 0);  // a free reader
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(f.manager->Advance(80, 0, 10, &data), 0);  // out of range
  EXPECT_EQ(f.manager->Advance(-1, 0, 10, &data), 0);
  EXPECT_EQ(f.manager->CloneReader(7), -1);
  f.manager->RegisterMainReader();  // reader 0 is registered already
  EXPECT_EQ(f.logger->ProgrammingErrors(), 5);

  // A negative advance is reported and not applied.
  int32_t consumed = -10;
  EXPECT_GT(f.manager->RequestBytes(0, &consumed, 10, &data), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(f.manager->GetReaderPosition(0), 0);
  EXPECT_EQ(f.logger->ProgrammingErrors(), 6);

  // 80 readers at most.
  for (int32_t i = 1; i < CBitSourceManager::kMaxReaders; ++i) {
    ASSERT_EQ(f.manager->CloneReader(0), i);
  }
  EXPECT_EQ(f.manager->GetReaderSlots(), CBitSourceManager::kMaxReaders);
  EXPECT_EQ(f.manager->CloneReader(0), -1);
  EXPECT_EQ(f.logger->ProgrammingErrors(), 7);
  // A released slot is taken again first.
  f.manager->ReleaseReader(42);
  EXPECT_EQ(f.manager->CloneReader(3), 42);
  f.manager->ReleaseReader(42);
  f.manager->ReleaseReader(42);
  EXPECT_EQ(f.logger->ProgrammingErrors(), 8);
  // Releasing reader 0 while clones live is reported, and stands.
  f.manager->ReleaseReader(0);
  EXPECT_EQ(f.logger->ProgrammingErrors(), 9);
  EXPECT_EQ(f.manager->GetReaderPosition(0), -1);
  f.manager->RegisterMainReader();
  EXPECT_EQ(f.logger->ProgrammingErrors(), 9);
  EXPECT_EQ(f.manager->GetReaderPosition(0), 0);
  EXPECT_EQ(f.logger->Count(), 0u);  // reports, not lines

  EXPECT_EQ(f.manager->NextBuffer(0), 0);
  EXPECT_TRUE(f.manager->IsContinuous());
  EXPECT_FALSE(f.manager->AllowsOverread());
  EXPECT_FALSE(f.manager->LimitsLookahead());
  EXPECT_EQ(f.manager->Reset(), -1);
}

TEST(BitSourceStreamManager, ConstructionRefusesUnusableSources) {
  EXPECT_EQ(CodeThrownBy([] { CBitSourceStreamManager m(nullptr, 16, 1, 1, 0, nullptr); }),
            kResultPointer);
  EXPECT_EQ(CodeThrownBy([] { CBitSourceStreamManager m(Pattern(10, 10, 0), 16, 1, 1, 0, nullptr); }),
            kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([] { CBitSourceStreamManager m(Pattern(10, 10), -1, 1, 1, 0, nullptr); }),
            kSocketParameterError);
}

TEST(BitSourceStreamManager, ReadersAdvanceFromSeveralThreads) {
  // Four readers, one per thread, move through the stream in steps of
  // different sizes; the cache is dropped and filled under them. Each reader
  // checks its own stream position through the tags (one every 64 bytes,
  // named after its position) and the bytes it is offered.
  const int64_t size = 1 << 18;
  auto source = Pattern(size, size);
  for (int64_t at = 0; at < size; at += 64) source->tags.emplace_back(at, static_cast<int32_t>(at));
  ManagerFixture f(source, 2048);
  constexpr int32_t kThreads = 4;
  std::vector<int32_t> readers = {0};
  for (int32_t i = 1; i < kThreads; ++i) readers.push_back(f.manager->CloneReader(0));

  CTestLatch start(kThreads);
  std::vector<int32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int32_t reader = readers[static_cast<size_t>(t)];
      const int32_t step = 37 + 113 * t;
      int64_t position = 0;
      start.arrive_and_wait();
      while (position < size) {
        uint8_t* data = nullptr;
        const int32_t advance = static_cast<int32_t>(std::min<int64_t>(step, size - position));
        const int32_t n = f.manager->Advance(reader, advance, 512, &data);
        position += advance;
        if (n < std::min<int64_t>(512, size - position)) ++failures[static_cast<size_t>(t)];
        CCountedPtr<CBitstreamTag> tag;
        int32_t offset = -1;
        f.manager->GetTag(&tag, reader, 0, &offset);
        if (position < size && TagId(tag) != static_cast<int32_t>(position / 64 * 64)) {
          ++failures[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int32_t>(kThreads, 0));
  EXPECT_EQ(f.manager->GetBaseOffset(), size);
  EXPECT_EQ(f.logger->Count(), 0u);
}

}  // namespace
