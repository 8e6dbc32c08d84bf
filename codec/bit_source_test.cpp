/*
 * Exercises a bit reader over three kinds of manager: one fed buffer by buffer from a source, one
 * continuous, and one over a single inline array. BufferFixture joins a source, a recording logger
 * and a reader; the tests drive that reader and its clones, then compare the bits read, the
 * buffers handed back and the errors logged with what they expect. Tests that step through buffers
 * ask for bits first, so that the first buffer is loaded before NextBuffer moves on.
 */
#include "codec/bit_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "codec/bit_source_managers.h"
#include "codec/testing/bit_fixtures.h"

namespace {

// Buffers handed out one by one, each with the readable padding readers
// need; records every buffer that comes back.
class CListSource : public CBitBufferSource {
 public:
  // Each buffer grows by 64 zero bytes, but mLengths keeps the length without them: 8 bytes are
  // stored as 72 and announced as 8.
  explicit CListSource(std::vector<std::vector<uint8_t>> buffers) {
    for (auto& b : buffers) {
      b.resize(b.size() + 64, 0);
      mStore.push_back(std::move(b));
    }
    for (const auto& b : mStore) mLengths.push_back(static_cast<int32_t>(b.size()) - 64);
  }
  // When the buffers run out this answers null and leaves length untouched.
  uint8_t* GetBuffer(int32_t* length) override {
    if (mNext >= mStore.size()) return nullptr;
    *length = mLengths[mNext];
    return mStore[mNext++].data();
  }
  // Finds the buffer by its address and records its index. A buffer handed back twice would be
  // listed twice, so comparing the whole list also checks that each came back once.
  void ReturnBuffer(uint8_t* data, int32_t) override {
    for (size_t i = 0; i < mStore.size(); ++i) {
      if (mStore[i].data() == data) returned.push_back(static_cast<int32_t>(i));
    }
  }
  size_t Fetched() const { return mNext; }
  std::vector<int32_t> returned;

 private:
  std::vector<std::vector<uint8_t>> mStore;
  std::vector<int32_t> mLengths;
  size_t mNext = 0;
};

// Buffer i is filled with the value i, so data[0] tells a test which buffer a reader stands on.
std::vector<std::vector<uint8_t>> NumberedBuffers(int count, int size) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(static_cast<size_t>(size), static_cast<uint8_t>(i));
  return out;
}

size_t ProgrammingErrors(const CRecordingLogger& logger) { return size_t(logger.ProgrammingErrors()); }

// The reader is a raw pointer so that a test can delete it early and set it to null; the
// destructor's delete then does nothing. The destructor body runs before the members go, so source
// and logger outlive the reader.
struct BufferFixture {
  explicit BufferFixture(std::vector<std::vector<uint8_t>> buffers)
      : logger(new CRecordingLogger), source(std::move(buffers)),
        reader(new CBitSource(&source, logger)) {}
  ~BufferFixture() { delete reader; }
  CCountedPtr<CRecordingLogger> logger;
  CListSource source;
  CBitSource* reader;
};

TEST(BitSourceTest, CloneAfterTenBuffersStartsOnTheSameBufferAndBit) {
  BufferFixture f(NumberedBuffers(12, 8));
  ASSERT_TRUE(f.reader->HasBits(8));
  // HasBits loaded buffer 0, so ten steps lead to buffer 10, the value the clone must see in
  // data[0].
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.reader->NextBuffer());
  f.reader->EnsureBits(16);
  f.reader->ReadBits(3);
  {
    CBitSource clone(*f.reader);
    EXPECT_EQ(clone.bitOffset, 3);
    EXPECT_EQ(clone.PeekBits(8), f.reader->PeekBits(8));
    EXPECT_EQ(clone.data[0], 10);
    ASSERT_TRUE(clone.NextBuffer());
    EXPECT_EQ(clone.data[0], 11);
  }  // clone released first, then reader 0: no error
  delete f.reader;
  f.reader = nullptr;
  EXPECT_EQ(ProgrammingErrors(*f.logger), 0u);

  BufferFixture g(NumberedBuffers(2, 8));
  // On the heap, so that the clone can outlive the reader it was copied from.
  CBitSource* clone = new CBitSource(*g.reader);
  delete g.reader;  // reader 0 while a clone lives
  g.reader = nullptr;
  EXPECT_EQ(ProgrammingErrors(*g.logger), 1u);
  delete clone;
}

TEST(BitSourceTest, EightyReadersAtMost) {
  std::vector<uint8_t> bytes(64 + 16, 0x5A);
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CBitSource main(bytes.data(), 64, logger);
  std::vector<std::unique_ptr<CBitSource>> clones;
  // Counts from 1 because main already takes one of the kMaxReaders slots.
  for (int i = 1; i < CBitSourceManager::kMaxReaders; ++i) {
    clones.push_back(std::make_unique<CBitSource>(main));
    ASSERT_GE(clones.back()->reader, 0) << i;
  }
  // One reader too many is refused with -1 and one reported programming error, not with an
  // exception.
  EXPECT_EQ(main.GetManager()->CloneReader(0), -1);
  EXPECT_EQ(ProgrammingErrors(*logger), 1u);
  clones.pop_back();  // a slot frees and is given again
  CBitSource again(main);
  EXPECT_GE(again.reader, 0);
}

TEST(BitSourceTest, BitsReadAcrossBufferSeamsMatchTheBytes) {
  // The fixed seed makes every run use the same buffers and widths, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> all;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      // Sizes run from 1 to 40 bytes, so some buffers hold fewer bits than the widest request of
      // 25.
      std::vector<uint8_t> b(1 + rng() % 40);
      for (auto& v : b) v = static_cast<uint8_t>(rng());
      all.insert(all.end(), b.begin(), b.end());
      buffers.push_back(b);
    }
    BufferFixture f(buffers);
    // Bit by bit through the bytes: within a buffer with ReadBits of random
    // widths, at its end with NextBuffer.
    std::string expected, got;
    for (uint8_t v : all)
      for (int b = 7; b >= 0; --b) expected += ((v >> b) & 1) ? '1' : '0';
    for (;;) {
      const int32_t want = 1 + static_cast<int32_t>(rng() % 25);
      // EnsureBits may answer less than was wanted near a buffer's end, so the read takes have
      // bits, not want. An answer of 0 means this buffer is used up.
      const int32_t have = f.reader->EnsureBits(want);
      if (have == 0) {
        if (!f.reader->NextBuffer()) break;
        continue;
      }
      const uint32_t v = f.reader->ReadBits(have);
      for (int b = have - 1; b >= 0; --b) got += ((v >> b) & 1) ? '1' : '0';
    }
    EXPECT_EQ(got, expected) << "round " << round;
    // The position counts through all buffers and does not start again at a seam.
    EXPECT_EQ(f.reader->GetBitPosition(), static_cast<int64_t>(all.size()) * 8);
  }
}

// A continuous manager whose views end where the bytes revealed so far end,
// as a live ring's do: the reads load nothing past a view.
TEST(BitSourceTest, BitsReadFromViewsThatEndWhereTheBytesEndStayInsideThem) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> bytes(1 + rng() % 600);
    for (auto& v : bytes) v = static_cast<uint8_t>(rng());
    CBitSource reader(CBitSourceManagerPtr(new CChunkedManager(bytes, 30u + round)), 0);
    std::string expected, got;
    for (uint8_t v : bytes)
      for (int b = 7; b >= 0; --b) expected += ((v >> b) & 1) ? '1' : '0';
    for (;;) {
      const int32_t want = 1 + static_cast<int32_t>(rng() % 25);
      const int32_t have = reader.EnsureBits(want);
      // No NextBuffer here: with a continuous manager, 0 bits means the end of the data.
      if (have == 0) break;
      const uint32_t v = reader.ReadBits(have);
      for (int b = have - 1; b >= 0; --b) got += ((v >> b) & 1) ? '1' : '0';
      // Dropping consumed bytes at random moments must not disturb the bits that follow.
      if (rng() % 8 == 0) reader.CommitWholeBytes();
    }
    EXPECT_EQ(got, expected) << "round " << round;
  }
}

TEST(BitSourceTest, ReadBytesCrossesIntoTheNextBuffer) {
  BufferFixture f({{1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint8_t>(20, 9)});
  f.reader->EnsureBits(8);
  f.reader->bitOffset = 32;  // 4 bytes left in the current buffer
  uint8_t out[16] = {};
  // Four bytes come from the first buffer and six from the second. Of the 24 that were left, 14
  // remain for the next call.
  EXPECT_EQ(f.reader->ReadBytes(out, 10), 10);
  const uint8_t expected[10] = {5, 6, 7, 8, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(std::memcmp(out, expected, 10), 0);
  EXPECT_EQ(f.reader->ReadBytes(out, 16), 14);  // only 14 remain
}

TEST(BitSourceTest, EmptySourceEndsQuietly) {
  // No buffers at all, so the source answers null from the first call. Running out of data is no
  // logged error: EnsureBits answers 0, and only RequireBits throws.
  BufferFixture f({});
  EXPECT_EQ(f.reader->EnsureBits(8), 0);
  EXPECT_FALSE(f.reader->NextBuffer());
  EXPECT_THROW(f.reader->RequireBits(1), int);
  EXPECT_EQ(f.logger->Count(), 0u);
}

TEST(BitSourceTest, SlowReaderHoldsBuffersUntilTheQueueIsFull) {
  // Forty buffers are more than the queue takes, so the refusal below comes from the queue's limit
  // and not from an exhausted source.
  BufferFixture f(NumberedBuffers(40, 4));
  CBitSource slow(*f.reader);
  ASSERT_TRUE(f.reader->HasBits(8));
  // With buffer 0 from HasBits, these 31 steps bring the buffers held to 32.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(f.reader->NextBuffer()) << i;
  EXPECT_TRUE(f.source.returned.empty());  // the slow reader stands on buffer 0
  EXPECT_FALSE(f.reader->NextBuffer());    // a 33rd at once: out of buffers
  ASSERT_EQ(f.logger->Count(), 1u);
  EXPECT_EQ(f.logger->Lines()[0].text, "CBitSourceBufferManager out of buffers.");
  EXPECT_EQ(f.logger->Lines()[0].level, kLogError);
  // The slow reader moving on lets buffer 0 go back, exactly once.
  ASSERT_TRUE(slow.HasBits(8));
  ASSERT_TRUE(slow.NextBuffer());
  EXPECT_EQ(slow.data[0], 1);
  EXPECT_EQ(f.source.returned, std::vector<int32_t>({0}));
}

TEST(BitSourceTest, ResetHandsBackTheLoadedBuffersAndRewindsReaders) {
  BufferFixture f(NumberedBuffers(5, 4));
  CBitSource other(*f.reader);
  ASSERT_TRUE(f.reader->HasBits(8));
  ASSERT_TRUE(f.reader->NextBuffer());
  ASSERT_TRUE(f.reader->NextBuffer());
  EXPECT_EQ(f.source.Fetched(), 3u);
  EXPECT_EQ(f.reader->ResetManager(), 0);
  // The other reader never moved on, yet reset hands back all three fetched buffers, in the order
  // they were loaded.
  EXPECT_EQ(f.source.returned, std::vector<int32_t>({0, 1, 2}));
  EXPECT_EQ(f.reader->GetManager()->GetReaderPosition(0), 0);
  EXPECT_EQ(f.reader->GetManager()->GetReaderPosition(other.reader), 0);
  EXPECT_EQ(f.reader->loaded, 0u);
  ASSERT_TRUE(f.reader->HasBits(8));
  EXPECT_EQ(f.reader->data[0], 3);  // the next buffer the source gives
}

TEST(BitSourceTest, InlineManagerRequests) {
  std::vector<uint8_t> bytes(100 + 16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  CCountedPtr<CRelayLogger> logger(new CRecordingLogger);
  CCountedPtr<CBitSourceInlineManager> m(new CBitSourceInlineManager(bytes.data(), 100, logger));
  m->RegisterMainReader();
  uint8_t* p = nullptr;
  int32_t consumed = 40;
  // The 40 consumed bytes move the reader on, leaving 60 of 100. The later request consumes
  // another 60, counted from there, and so reaches the end: 0 bytes and a null pointer.
  EXPECT_EQ(m->RequestBytes(0, &consumed, 10, &p), 60);
  EXPECT_EQ(p, bytes.data() + 40);
  // A clone made here sees the rest of the buffer, not its whole length.
  const int32_t clone = m->CloneReader(0);
  EXPECT_EQ(m->GetCurrentBuffer(clone, &p), 60);
  EXPECT_EQ(p, bytes.data() + 40);
  m->ReleaseReader(clone);
  consumed = 60;
  EXPECT_EQ(m->RequestBytes(0, &consumed, 10, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(m->IsContinuous());
  EXPECT_FALSE(m->AllowsOverread());
  EXPECT_TRUE(m->LimitsLookahead());
  m->ReleaseReader(0);
}

TEST(BitSourceTest, InlineReaderConsumesAndSwapsTheLastWord) {
  std::vector<uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78};
  bytes.resize(bytes.size() + 16);
  CBitSource r(bytes.data(), 8, nullptr);
  r.RequireBits(40);
  EXPECT_EQ(r.ReadBits(16), 0xDEADu);
  // Committing moves the base, not the position: bitOffset falls from 16 to 0 while GetBitPosition
  // stays at 16.
  r.CommitWholeBytes();  // the two bytes before the read position are dropped
  EXPECT_EQ(r.bitOffset, 0);
  EXPECT_EQ(r.GetBitPosition(), 16);
  EXPECT_EQ(r.PeekBits(16), 0xBEEFu);
  // The last four bytes are read as one big-endian word, and the new word is written into the
  // caller's array in the same order, so its low byte 04 lands in bytes[7].
  EXPECT_EQ(r.SwapLastWord(0x01020304u), 0x12345678u);
  EXPECT_EQ(bytes[7], 0x04);
  r.ReadBits(24);
  // 16 + 24 bits are read of 64, so 24 remain. EnsureBits answers that smaller number, while
  // RequireBits throws for a single bit more.
  EXPECT_EQ(r.EnsureBits(64), 24);
  EXPECT_THROW(r.RequireBits(25), int);
  // 0xDE is 11011110, and its first six bits are 110111.
  EXPECT_STREQ(CBitSource::DumpBits(8, bytes.data(), 0, 6), "<<110111>>");
}

}  // namespace
