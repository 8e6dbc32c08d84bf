#include "sockets/buffers/data_tag_bufferizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

CDataTraits TagBufferTraits() { return MakeDataBufferTraits<CDataBuffer>(); }

// What a buffer holds: its frames and its tags {position, id}.
struct Cut {
  std::vector<int32_t> values;
  Entries tags;
  friend bool operator==(const Cut&, const Cut&) = default;
};

Cut CutOf(const CDataBuffer& buffer) {
  return {ValuesAt(buffer.GetData(), buffer.GetDataLength()), EntriesOf(buffer.GetSideband())};
}

std::string Describe(const std::vector<Cut>& cuts) {
  std::string out;
  for (const Cut& cut : cuts) {
    out += "[";
    for (int32_t v : cut.values) out += std::to_string(v) + " ";
    for (const auto& [at, id] : cut.tags) out += "T" + std::to_string(id) + "@" + std::to_string(at) + " ";
    out += "]";
  }
  return out;
}

// Keeps every buffer written to it; can refuse them.
class CCutSink : public CDataPushSocket {
 public:
  CCutSink() : CDataPushSocket(TagBufferTraits()) {}
  std::vector<Cut> cuts;
  std::vector<int64_t> positions;
  UlqResult failure = kResultSuccess;
  int32_t flushes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (failure != kResultSuccess) return r.Complete(failure, 0);
    CDataBuffer* const* slots = reinterpret_cast<CDataBuffer* const*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      cuts.push_back(CutOf(*slots[i]));
      positions.push_back(r.position);
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

// Tags with an even id are boundaries; odd ones ride along.
bool EvenTags(const CSidebandEntry& entry) { return TagId(entry.tag) % 2 == 0; }
bool NoTags(const CSidebandEntry&) { return false; }

// Frames from..from+n-1 with tags {stream position, id}, written as one
// request; sequential writes carry positions relative to the request.
int64_t WriteRange(CDataPushSocket& socket, int32_t from, int32_t n, const Entries& tags,
                   bool sequential, UlqResult* result = nullptr) {
  std::vector<int32_t> values = ValuesFrom(from, n);
  CSidebandList sideband;
  for (const auto& [at, id] : tags) {
    if (at >= from && at < from + n) sideband.Insert(Tag(id), sequential ? at - from : at);
  }
  R r(FramesOf(values), n, sequential ? kSeqPosition : from, &sideband,
      CSocketDeadline::Forever(), nullptr, 0);
  const int64_t count = socket.Write(r);
  if (result != nullptr) *result = r.result;
  return count;
}

Cut Frames(int32_t from, int32_t to, Entries tags = {}) {
  return {ValuesFrom(from, to - from + 1), std::move(tags)};
}

using Push = CDataTagBufferizerPushSocket;

// Boundaries (even ids) at 0, 5 and 12 and a passenger (odd) at 8, fifteen
// frames written in pieces: however the writes split the stream, buffers
// are cut at the boundaries, and the last stays open until a flush.
TEST(DataTagBufferizerPush, CutsAtBoundariesHoweverTheWritesSplitTheStream) {
  const Entries tags = {{0, 2}, {5, 4}, {8, 1}, {12, 6}};
  const std::vector<Cut> expected = {Frames(0, 4, {{0, 2}}), Frames(5, 11, {{0, 4}, {3, 1}}),
                                     Frames(12, 14, {{0, 6}})};
  const std::vector<std::vector<int32_t>> splits = {
      {15}, {5, 7, 3}, {3, 4, 6, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {12, 3}};
  for (const bool sequential : {true, false}) {
    for (const std::vector<int32_t>& split : splits) {
      SCOPED_TRACE(testing::Message() << "sequential " << sequential << " first " << split[0]
                                      << " pieces " << split.size());
      CCountedPtr<CCutSink> sink(new CCutSink());
      CCountedPtr<Push> push(new Push(Int32Traits(), sink, EvenTags, 40, false));
      int32_t at = 0;
      for (int32_t n : split) {
        ASSERT_EQ(WriteRange(*push, at, n, tags, sequential), n);
        at += n;
      }
      EXPECT_EQ(Describe(sink->cuts), Describe({expected[0], expected[1]}));
      EXPECT_EQ(sink->positions, (std::vector<int64_t>{40, 41}));
      ASSERT_NE(push->GetCurrentBuffer(), nullptr);
      EXPECT_EQ(push->GetCurrentBuffer()->GetDataLength(), 3);
      EXPECT_EQ(push->GetPosition(), 15);

      EXPECT_EQ(push->Flush(false), kResultSuccess);
      EXPECT_EQ(Describe(sink->cuts), Describe(expected));
      EXPECT_EQ(sink->positions.back(), 42);
      EXPECT_EQ(push->GetCurrentBuffer(), nullptr);
      EXPECT_EQ(sink->flushes, 1);
    }
  }
}

TEST(DataTagBufferizerPush, WaitForBoundaryDropsTheLeadAndOnlyAForcedFlushWrites) {
  CCountedPtr<CCutSink> sink(new CCutSink());
  CCountedPtr<Push> push(new Push(Int32Traits(), sink, nullptr, kSeqPosition, true));
  // Without a test every tag is a boundary: the first one is at 3.
  EXPECT_EQ(WriteRange(*push, 0, 2, {{3, 9}}, true), 2);
  EXPECT_EQ(WriteRange(*push, 2, 6, {{3, 9}}, true), 6);  // frames 0-2 dropped
  EXPECT_EQ(push->GetPosition(), 8);
  EXPECT_TRUE(sink->cuts.empty());
  EXPECT_EQ(push->Flush(false), kResultSuccess);
  EXPECT_TRUE(sink->cuts.empty());  // a plain flush keeps the open buffer
  EXPECT_EQ(sink->flushes, 1);
  EXPECT_EQ(push->Flush(true), kResultSuccess);
  EXPECT_EQ(Describe(sink->cuts), Describe({Frames(3, 7, {{0, 9}})}));
  EXPECT_EQ(sink->positions, (std::vector<int64_t>{kSeqPosition}));
}

TEST(DataTagBufferizerPush, TestRejectingEveryTagCollectsEverythingInOneBuffer) {
  CCountedPtr<CCutSink> sink(new CCutSink());
  CCountedPtr<Push> push(new Push(Int32Traits(), sink, NoTags, 0, false));
  EXPECT_EQ(WriteRange(*push, 0, 4, {{0, 2}, {2, 4}}, true), 4);
  EXPECT_EQ(WriteRange(*push, 4, 5, {{6, 6}}, true), 5);
  EXPECT_TRUE(sink->cuts.empty());
  push->Flush(false);
  EXPECT_EQ(Describe(sink->cuts), Describe({Frames(0, 8, {{0, 2}, {2, 4}, {6, 6}})}));
}

TEST(DataTagBufferizerPush, EntryBeforeTheFramesDoesNotHideTheBoundaries) {
  CCountedPtr<CCutSink> sink(new CCutSink());
  CCountedPtr<Push> push(new Push(Int32Traits(), sink, EvenTags, 0, false));
  std::vector<int32_t> values = ValuesFrom(0, 10);
  CSidebandList sideband;
  sideband.Insert(Tag(8), -1);  // belongs to no frame of the write
  sideband.Insert(Tag(2), 0);
  sideband.Insert(Tag(4), 6);
  R r(FramesOf(values), 10, kSeqPosition, &sideband, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(push->Write(r), 10);
  ASSERT_EQ(sink->cuts.size(), 1u);
  EXPECT_EQ(sink->cuts[0].values, ValuesFrom(0, 6));
}

TEST(DataTagBufferizerPush, PositionThatDoesNotFollowOnAndTargetFailures) {
  CCountedPtr<CCutSink> sink(new CCutSink());
  CCountedPtr<Push> push(new Push(Int32Traits(), sink, EvenTags, 0, false));
  UlqResult result = 0;
  EXPECT_EQ(WriteRange(*push, 3, 2, {}, false, &result), 0);
  EXPECT_EQ(result, kSocketParameterError);
  EXPECT_EQ(push->GetPosition(), 0);

  // The target refuses the buffer closed by the boundary at 4: the write
  // reports the frames handled before it.
  ASSERT_EQ(WriteRange(*push, 0, 4, {{0, 2}}, false), 4);
  sink->failure = kResultFail;
  EXPECT_EQ(WriteRange(*push, 4, 6, {{4, 2}, {7, 4}}, false, &result), 0);
  EXPECT_EQ(result, kResultFail);
  EXPECT_EQ(push->GetCurrentBuffer(), nullptr);
  // A forced flush with nothing open writes nothing and answers success.
  EXPECT_EQ(push->Flush(true), kResultSuccess);
}

TEST(DataTagBufferizerPush, FlushReportsTheFailedBufferWrite) {
  CCountedPtr<CCutSink> sink(new CCutSink());
  CCountedPtr<Push> push(new Push(Int32Traits(), sink, EvenTags, 0, false));
  ASSERT_EQ(WriteRange(*push, 0, 3, {{0, 2}}, true), 3);
  sink->failure = kSocketStateError;
  EXPECT_EQ(push->Flush(false), kSocketStateError);
  EXPECT_EQ(push->GetCurrentBuffer(), nullptr);
  EXPECT_EQ(sink->flushes, 1);
}

// ---- Pull

using Pull = CDataTagBufferizerPullSocket;

// Reads buffers one request at a time, `perRead` buffers each, until a read
// hands out none; answers the buffers and the last read's result.
std::vector<Cut> ReadAll(Pull& pull, int64_t perRead, UlqResult* last = nullptr) {
  std::vector<Cut> out;
  for (int32_t guard = 0; guard < 100; ++guard) {
    std::vector<CDataBufferPtr> slots(static_cast<size_t>(perRead));
    R r(CFramePointer(TagBufferTraits(), reinterpret_cast<uint8_t*>(slots.data())), perRead,
        kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = pull.Read(r);
    for (int64_t i = 0; i < got; ++i) out.push_back(CutOf(*slots[static_cast<size_t>(i)]));
    if (last != nullptr) *last = r.result;
    if (got < perRead) break;
  }
  return out;
}

TEST(DataTagBufferizerPull, CutsAtBoundariesWhateverTheChunkSize) {
  struct Case {
    bool wait;
    std::vector<Cut> expected;
  };
  const Case cases[] = {
      {false, {Frames(0, 1), Frames(2, 6, {{0, 2}, {2, 1}}), Frames(7, 9, {{0, 4}})}},
      {true, {Frames(2, 6, {{0, 2}, {2, 1}}), Frames(7, 9, {{0, 4}})}},
  };
  for (const Case& c : cases) {
    for (const int64_t chunk : {4, 1, 3, 16}) {
      for (const int64_t perRead : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "wait " << c.wait << " chunk " << chunk << " per read "
                                        << perRead);
        CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
        source->tags = {{2, 2}, {4, 1}, {7, 4}};
        CCountedPtr<Pull> pull(new Pull(source, EvenTags, chunk, 0, c.wait));
        UlqResult last = 0;
        EXPECT_EQ(Describe(ReadAll(*pull, perRead, &last)), Describe(c.expected));
        EXPECT_EQ(last, kSocketEndOfStream);  // asked for more than there is
        EXPECT_EQ(pull->GetBuffersHandedOut(), static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(pull->GetLength(), kSeqPosition);
        // The source was read in chunks at its positions.
        for (const Call& call : source->calls) EXPECT_LE(call.requested, chunk);
      }
    }
  }
}

TEST(DataTagBufferizerPull, FramesAfterTheLastBoundaryOfAnUnknownLengthStay) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10, false));
  source->tags = {{2, 2}, {7, 4}};
  CCountedPtr<Pull> pull(new Pull(source, nullptr, 4, 0, false));
  UlqResult last = 0;
  EXPECT_EQ(Describe(ReadAll(*pull, 1, &last)),
            Describe({Frames(0, 1), Frames(2, 6, {{0, 2}})}));
  EXPECT_EQ(last, kSocketEndOfStream);  // the source ran dry
  EXPECT_EQ(pull->GetPendingCount(), 3);
  EXPECT_EQ(pull->GetBufferStart(), 7);
}

TEST(DataTagBufferizerPull, StartsAtItsSourcePositionAndChecksRequestPositions) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(20));
  source->tags = {{12, 2}, {15, 2}};
  CCountedPtr<Pull> pull(new Pull(source, EvenTags, 4, 10, true));
  EXPECT_EQ(Describe(ReadAll(*pull, 3)),
            Describe({Frames(12, 14, {{0, 2}}), Frames(15, 19, {{0, 2}})}));
  EXPECT_EQ(source->calls.front().position, 10);

  std::vector<CDataBufferPtr> slots(1);
  R r(CFramePointer(TagBufferTraits(), reinterpret_cast<uint8_t*>(slots.data())), 1, 5, nullptr,
      CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pull->Read(r), 0);
  EXPECT_EQ(r.result, kSocketParameterError);

  EXPECT_EQ(CodeThrownBy([&] { Pull bad(source, nullptr, 4, -1, false); }), kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([&] { Pull bad(source, nullptr, 0, 0, false); }), kSocketParameterError);
}

// A buffer the caller cannot take (frames of another kind) stays pending,
// with every entry of its run in its place.
TEST(DataTagBufferizerPull, BufferThatCannotBeStoredIsNotLost) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(6));
  source->tags = {{0, 2}, {1, 3}, {1, 5}, {4, 2}};
  CCountedPtr<Pull> pull(new Pull(source, EvenTags, 8, 0, false));
  std::vector<int32_t> wrong(2);
  R r(FramesOf(wrong), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pull->Read(r), 0);
  EXPECT_EQ(r.result, kSocketStateError);
  EXPECT_EQ(Describe(ReadAll(*pull, 1)),
            Describe({Frames(0, 3, {{0, 2}, {1, 3}, {1, 5}}), Frames(4, 5, {{0, 2}})}));
}

// Hands out counted elements (one-frame buffers) with a boundary tag on
// every third, so the pending frames are moved about as references.
class CElementSource : public CDataPullSocket {
 public:
  explicit CElementSource(std::vector<CDataBufferPtr> list)
      : CDataPullSocket(TagBufferTraits()), list(std::move(list)) {}
  std::vector<CDataBufferPtr> list;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t at = r.position;
    int64_t n = 0;
    for (; n < r.requested && at + n < static_cast<int64_t>(list.size()); ++n) {
      CFramePointer slot = r.frames;
      r.frames.traits.GetOps().SetObject(slot.Advance(n),
                                         CCountedObjectPtr(list[static_cast<size_t>(at + n)].Get()));
      if ((at + n) % 3 == 0) r.GetSideband().Insert(Tag(2), at + n);
    }
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override { return static_cast<int64_t>(list.size()); }
};

TEST(DataTagBufferizerPull, CountedElementsKeepTheirReferences) {
  std::vector<CDataBufferPtr> elements;
  for (int32_t i = 0; i < 11; ++i) {
    std::vector<int32_t> value = {i};
    elements.emplace_back(new CDataBuffer(FramesOf(value), 1));
  }
  {
    CCountedPtr<CElementSource> source(new CElementSource(elements));
    CCountedPtr<Pull> pull(new Pull(source, nullptr, 2, 0, false));
    std::vector<CDataBufferPtr> runs(8);
    R r(CFramePointer(TagBufferTraits(), reinterpret_cast<uint8_t*>(runs.data())), 8, kSeqPosition,
        nullptr, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(pull->Read(r), 4);  // 0-2, 3-5, 6-8, 9-10
    for (int32_t k = 0; k < 4; ++k) {
      const CDataBuffer& run = *runs[static_cast<size_t>(k)];
      ASSERT_EQ(run.GetDataLength(), k < 3 ? 3 : 2);
      auto* const* items = reinterpret_cast<CDataBuffer* const*>(run.GetData().data);
      for (int64_t j = 0; j < run.GetDataLength(); ++j) {
        EXPECT_EQ(items[j], elements[static_cast<size_t>(3 * k + j)].Get());
      }
    }
  }
  // Every reference the runs and the pending frames took was given back.
  for (const CDataBufferPtr& element : elements) EXPECT_EQ(element->GetReferenceCount(), 1);
}

// A source that times out hands its frames over first; the next read goes
// on from the pending frames.
TEST(DataTagBufferizerPull, SourceTimeOutEndsTheReadAndKeepsThePendingFrames) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(12));
  source->tags = {{0, 2}, {3, 2}, {9, 2}};
  source->script = {Answer{4}, Answer{2, kSocketTimedOut}};
  CCountedPtr<Pull> pull(new Pull(source, EvenTags, 4, 0, false));
  UlqResult last = 0;
  std::vector<Cut> first = ReadAll(*pull, 5, &last);
  EXPECT_EQ(Describe(first), Describe({Frames(0, 2, {{0, 2}})}));
  EXPECT_EQ(last, kSocketTimedOut);
  EXPECT_EQ(Describe(ReadAll(*pull, 5)),
            Describe({Frames(3, 8, {{0, 2}}), Frames(9, 11, {{0, 2}})}));
}

// A source that would never send a boundary: with the wait option the lead
// frames are dropped as they come instead of piling up.
TEST(DataTagBufferizerPull, WaitingForABoundaryHoldsNoFrames) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000, false));
  CCountedPtr<Pull> pull(new Pull(source, nullptr, 8, 0, true));
  EXPECT_TRUE(ReadAll(*pull, 1).empty());
  EXPECT_EQ(pull->GetPendingCount(), 0);
  EXPECT_EQ(pull->GetSourcePosition(), 1000);
}

}  // namespace
