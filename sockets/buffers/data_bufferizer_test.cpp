/*
 * Checks the bufferizers and debufferizers on their own and chained together, against a sink that
 * keeps the buffers it gets and a source that hands out a prepared list. Two kinds of position run
 * side by side: those on a plain stream count frames, those on a stream of buffers count buffers.
 * Tags are recounted on the way, from the first frame inside a buffer and from the start of the
 * stream in positioned requests outside it.
 */
#include "sockets/buffers/data_bufferizer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

#include "sockets/buffers/data_debufferizer.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

CDataTraits BufferTraits() { return MakeDataBufferTraits<CDataBuffer>(); }

// Keeps every buffer written to it with the position it was written at.
class CBufferSink : public CDataPushSocket {
 public:
  CBufferSink() : CDataPushSocket(BufferTraits()) {}
  std::vector<std::pair<int64_t, CDataBufferPtr>> buffers;
  UlqResult failure = kResultSuccess;  // refuses every write with it when set
  int32_t flushes = 0;

 protected:
  // The request's frames are an array of plain pointers in memory, and wrapping one in
  // CDataBufferPtr takes a reference, so a buffer lives on after the writer has let it go. A set
  // failure refuses the whole request and keeps nothing.
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (failure != kResultSuccess) return r.Complete(failure, 0);
    for (int64_t i = 0; i < r.requested; ++i) {
      CDataBuffer* const* slots = reinterpret_cast<CDataBuffer* const*>(r.frames.data);
      buffers.emplace_back(r.position, CDataBufferPtr(slots[i]));
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

// Hands out the given buffers one read at a time.
class CBufferSource : public CDataPullSocket {
 public:
  explicit CBufferSource(std::vector<CDataBufferPtr> list, CDataTraits traits = BufferTraits())
      : CDataPullSocket(traits), list(std::move(list)) {}
  std::vector<CDataBufferPtr> list;
  size_t next = 0;

 protected:
  // SetObject stores the pointer with a reference of its own, so the list still holds the buffer
  // too. When the list is used up the read is short, which a debufferizer on top reports as end of
  // stream.
  int64_t DoRead(CDataSocketRequest& r) override {
    int64_t n = 0;
    for (; n < r.requested && next < list.size(); ++n) {
      CFramePointer at = r.frames;
      r.frames.traits.GetOps().SetObject(at.Advance(n), CCountedObjectPtr(list[next++].Get()));
    }
    return r.Complete(kResultSuccess, n);
  }
};

// A buffer of the given int32 values with tags {position, id}.
CDataBufferPtr BufferOf(std::vector<int32_t> values, const Entries& tags = {},
                        int64_t position = kSeqPosition) {
  // Tag positions count from the buffer's first frame, whatever stream position is stamped on it;
  // kSeqPosition stands for no stamp.
  CSidebandList sideband;
  for (const auto& [at, id] : tags) sideband.Insert(Tag(id), at);
  CDataBufferPtr buffer(new CDataBuffer(FramesOf(values), static_cast<int64_t>(values.size()), 0,
                                        &sideband));
  buffer->SetPosition(position);
  return buffer;
}

std::vector<int32_t> BufferContents(const CDataBuffer& buffer) {
  return ValuesAt(buffer.GetData(), buffer.GetDataLength());
}

R WriteRequest(std::vector<int32_t>& frames, int64_t position, CSidebandList* sideband = nullptr) {
  return R(FramesOf(frames), static_cast<int64_t>(frames.size()), position, sideband,
           CSocketDeadline::Forever(), nullptr, 0);
}

TEST(DataBufferTraits, NameTheBufferClass) {
  const CDataTraits traits = MakeDataBufferTraits<CDataBuffer>();
  EXPECT_EQ(traits.unitSize, 8);
  EXPECT_EQ(traits.raw, 0);
  EXPECT_EQ(traits.ops, &CCountedPtrFrameOps<CDataBuffer>::GetSingleton());
  // The element class is part of the comparison: both kinds are counted pointers of the same size,
  // and still a stream of one does not match a stream of the other.
  EXPECT_FALSE(traits == MakeDataBufferTraits<CCountedObject>());
}

TEST(DataBufferizerPush, EachWriteBecomesOneBufferWithItsTagsRebased) {
  CCountedPtr<CBufferSink> sink(new CBufferSink);
  CCountedPtr<CDataBufferizerPushSocket> bufferizer(
      new CDataBufferizerPushSocket(Int32Traits(), sink, 0, false));
  std::vector<int32_t> three = ValuesFrom(0, 3);
  std::vector<int32_t> five = ValuesFrom(3, 5);
  CSidebandList first;
  first.Insert(Tag(1), 1);
  R a = WriteRequest(three, kSeqPosition, &first);
  EXPECT_EQ(bufferizer->Write(a), 3);
  EXPECT_EQ(a.result, kResultSuccess);
  CSidebandList second;
  second.Insert(Tag(2), 2);
  // A sequential write gives its tags relative to the frames it brings, so this tag stays at 2
  // although the frames start at stream position 3.
  R b = WriteRequest(five, kSeqPosition, &second);
  EXPECT_EQ(bufferizer->Write(b), 5);
  EXPECT_EQ(bufferizer->GetPosition(), 8);
  EXPECT_EQ(bufferizer->GetTargetPosition(), 2);

  ASSERT_EQ(sink->buffers.size(), 2u);
  EXPECT_EQ(sink->buffers[0].first, 0);
  EXPECT_EQ(sink->buffers[1].first, 1);
  EXPECT_EQ(BufferContents(*sink->buffers[0].second), three);
  EXPECT_EQ(BufferContents(*sink->buffers[1].second), five);
  EXPECT_EQ(EntriesOf(sink->buffers[0].second->GetSideband()), (Entries{{1, 1}}));
  EXPECT_EQ(EntriesOf(sink->buffers[1].second->GetSideband()), (Entries{{2, 2}}));
  EXPECT_EQ(sink->buffers[1].second->GetPosition(), kSeqPosition);  // not stamped

  // A positioned write counts its tags from its own position.
  CSidebandList third;
  third.Insert(Tag(3), 9);
  std::vector<int32_t> two = ValuesFrom(8, 2);
  // Position 8 is the one the socket is at, so it is accepted without stamping. The tag at 9
  // belongs to the second of the two frames, hence 9 - 8 = 1.
  R c = WriteRequest(two, 8, &third);
  EXPECT_EQ(bufferizer->Write(c), 2);
  EXPECT_EQ(EntriesOf(sink->buffers[2].second->GetSideband()), (Entries{{1, 3}}));
}

TEST(DataBufferizerPush, JumpsOnlyWithStamping) {
  for (const bool stamp : {false, true}) {
    SCOPED_TRACE(stamp);
    CCountedPtr<CBufferSink> sink(new CBufferSink);
    CCountedPtr<CDataBufferizerPushSocket> bufferizer(
        new CDataBufferizerPushSocket(Int32Traits(), sink, kSeqPosition, stamp));
    std::vector<int32_t> eight = ValuesFrom(0, 8);
    R a = WriteRequest(eight, 0);
    EXPECT_EQ(bufferizer->Write(a), 8);
    std::vector<int32_t> two = ValuesFrom(100, 2);
    // The socket stands at 8 after the first write. With stamping the jump to 100 is taken and the
    // position ends at 102; without it the target sees no second buffer and the position stays at
    // 8.
    R jump = WriteRequest(two, 100);
    if (stamp) {
      EXPECT_EQ(bufferizer->Write(jump), 2);
      ASSERT_EQ(sink->buffers.size(), 2u);
      EXPECT_EQ(sink->buffers[0].second->GetPosition(), 0);
      EXPECT_EQ(sink->buffers[1].second->GetPosition(), 100);
      EXPECT_EQ(sink->buffers[1].first, kSeqPosition);
      EXPECT_EQ(bufferizer->GetPosition(), 102);
    } else {
      EXPECT_EQ(bufferizer->Write(jump), 0);
      EXPECT_EQ(jump.result, kSocketParameterError);
      EXPECT_EQ(sink->buffers.size(), 1u);
      EXPECT_EQ(bufferizer->GetPosition(), 8);
    }
  }
}

TEST(DataBufferizerPush, FailuresOfTheTargetAndAMissingTarget) {
  CCountedPtr<CDataBufferizerPushSocket> orphan(
      new CDataBufferizerPushSocket(Int32Traits(), nullptr, 0, false));
  std::vector<int32_t> frames = ValuesFrom(0, 4);
  R lost = WriteRequest(frames, kSeqPosition);
  EXPECT_EQ(orphan->Write(lost), 0);
  EXPECT_EQ(lost.result, kSocketStateError);
  EXPECT_EQ(orphan->GetPosition(), 0);
  // With no target there is nothing to flush, and this is no error. That is why the sink counts
  // one flush at the end, not two.
  EXPECT_EQ(orphan->Flush(true), kResultSuccess);

  // A target that refuses the buffer: nothing counts as written.
  CCountedPtr<CBufferSink> sink(new CBufferSink);
  sink->failure = kResultFail;
  orphan->SetTarget(sink);
  R refused = WriteRequest(frames, kSeqPosition);
  EXPECT_EQ(orphan->Write(refused), 0);
  EXPECT_EQ(refused.result, kResultFail);
  // Neither position has moved, so the same four frames can be written again at the same place.
  EXPECT_EQ(orphan->GetTargetPosition(), 0);
  EXPECT_EQ(orphan->GetPosition(), 0);
  EXPECT_EQ(orphan->Flush(false), kResultSuccess);
  EXPECT_EQ(sink->flushes, 1);
}

TEST(DataBufferizerPull, HandsOutWholeBuffersOnly) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  source->tags = {{1, 1}, {5, 2}, {9, 3}};
  CCountedPtr<CDataBufferizerPullSocket> bufferizer(new CDataBufferizerPullSocket(source, 4, 0));
  EXPECT_EQ(bufferizer->GetLength(), 3);

  std::vector<CDataBufferPtr> out(3);
  // The vector's counted pointers lie side by side, so a view of the first with a count of 3
  // covers them all.
  R r(ViewOfPointer(out[0], BufferTraits()), 3, kSeqPosition, nullptr, CSocketDeadline::Forever(),
      nullptr, 0);
  EXPECT_EQ(bufferizer->Read(r), 2);
  EXPECT_EQ(r.result, kSocketEndOfStream);
  EXPECT_EQ(BufferContents(*out[0]), ValuesFrom(0, 4));
  EXPECT_EQ(BufferContents(*out[1]), ValuesFrom(4, 4));
  EXPECT_EQ(out[2], nullptr);
  EXPECT_EQ(EntriesOf(out[0]->GetSideband()), (Entries{{1, 1}}));
  EXPECT_EQ(EntriesOf(out[1]->GetSideband()), (Entries{{1, 2}}));
  EXPECT_EQ(bufferizer->GetBuffersHandedOut(), 2);
  // Frames 8 and 9 were read and dropped with their partial buffer, and the tag at 9 went with
  // them, so the source position is 10 and not 8.
  EXPECT_EQ(bufferizer->GetSourcePosition(), 10);

  R misplaced(ViewOfPointer(out[0], BufferTraits()), 1, 5, nullptr, CSocketDeadline::Forever(),
              nullptr, 0);
  EXPECT_EQ(bufferizer->Read(misplaced), 0);
  EXPECT_EQ(misplaced.result, kSocketParameterError);

  // Frames that are not buffers cannot take one.
  CCountedPtr<CDataBufferizerPullSocket> second(
      new CDataBufferizerPullSocket(CCountedPtr<CRecordingSource>(new CRecordingSource(8)), 4, 0));
  std::vector<int32_t> plain(4);
  // The refusal comes from StoreBuffer, after four source frames were read into a buffer, so it is
  // a state error and not a parameter error.
  R wrong(FramesOf(plain), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(second->Read(wrong), 0);
  EXPECT_EQ(wrong.result, kSocketStateError);

  EXPECT_EQ(CodeThrownBy([&] { CDataBufferizerPullSocket s(source, 0, 0); }),
            kSocketParameterError);
  CCountedPtr<CDataBufferizerPullSocket> unknown(
      new CDataBufferizerPullSocket(CCountedPtr<CRecordingSource>(new CRecordingSource(8, false)), 4, 0));
  EXPECT_EQ(unknown->GetLength(), kSeqPosition);
}

TEST(DataDebufferizerPull, CopiesAcrossBufferBoundsWithTheirTags) {
  CCountedPtr<CBufferSource> source(new CBufferSource(
      {BufferOf(ValuesFrom(0, 4), {{0, 1}, {3, 2}}), BufferOf(ValuesFrom(4, 4), {{1, 3}, {3, 4}})}));
  CCountedPtr<CDataDebufferizerPullSocket> debufferizer(
      new CDataDebufferizerPullSocket(Int32Traits(), source, 0, 8));
  EXPECT_EQ(debufferizer->GetLength(), 8);

  std::vector<int32_t> out(6, -1);
  // Four frames come from the first buffer and two from the second. The tag at 1 in the second
  // buffer lands at 4 + 1 = 5, and the one at 3 is left for the next read.
  R first(FramesOf(out), 6, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Read(first), 6);
  EXPECT_EQ(first.result, kResultSuccess);
  EXPECT_EQ(out, ValuesFrom(0, 6));
  EXPECT_EQ(EntriesOf(first.GetSideband()), (Entries{{0, 1}, {3, 2}, {5, 3}}));

  // A positioned read: tags at stream positions; the source then runs dry.
  out.assign(6, -1);
  // The read resumes inside the second buffer at its frame 2, where only two frames are left. Its
  // tag at 3 becomes 4 + 3 = 7, and the tag already given at 5 does not come again.
  R second(FramesOf(out), 6, 6, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Read(second), 2);
  EXPECT_EQ(second.result, kSocketEndOfStream);
  EXPECT_EQ((std::vector<int32_t>(out.begin(), out.begin() + 2)), ValuesFrom(6, 2));
  EXPECT_EQ(EntriesOf(second.GetSideband()), (Entries{{7, 4}}));
  EXPECT_EQ(debufferizer->GetFramesHandedOut(), 8);
  EXPECT_EQ(debufferizer->GetSourcePosition(), 2);
}

TEST(DataDebufferizerPull, RefusesFramesOfAnotherKind) {
  std::vector<uint8_t> bytes(16);
  CDataBufferPtr byteBuffer(new CDataBuffer(CFramePointer(CDataTraits::Raw(1), bytes.data()), 16));
  CCountedPtr<CBufferSource> source(new CBufferSource({BufferOf(ValuesFrom(0, 4)), byteBuffer}));
  CCountedPtr<CDataDebufferizerPullSocket> debufferizer(
      new CDataDebufferizerPullSocket(Int32Traits(), source, kSeqPosition, kSeqPosition));

  // The caller's frames must be the socket's kind.
  R bytesAsked(CFramePointer(CDataTraits::Raw(1), bytes.data()), 4, kSeqPosition, nullptr,
               CSocketDeadline::Forever(), nullptr, 0);
  // Refused before a buffer is used up: the read further down still gets the first buffer's four
  // frames.
  EXPECT_EQ(debufferizer->Read(bytesAsked), 0);
  EXPECT_EQ(bytesAsked.result, kSocketParameterError);

  // A buffer of 1-byte frames is dropped, never copied into 4-byte frames.
  std::vector<int32_t> out(8, -1);
  R r(FramesOf(out), 8, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The four frames of the first buffer are delivered along with the error code, and out[4] keeps
  // its filler, so nothing of the byte buffer was copied.
  EXPECT_EQ(debufferizer->Read(r), 4);
  EXPECT_EQ(r.result, kSocketParameterError);
  EXPECT_EQ(out[4], -1);

  // A source of plain frames delivers no buffers.
  CCountedPtr<CDataDebufferizerPullSocket> overPlain(new CDataDebufferizerPullSocket(
      Int32Traits(), CCountedPtr<CRecordingSource>(new CRecordingSource(8)), 0, 8));
  R plain(FramesOf(out), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(overPlain->Read(plain), 0);
  EXPECT_EQ(plain.result, kSocketParameterError);
}

TEST(DataDebufferizerPush, StampedBuffersLandAtTheirPositions) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CCountedPtr<CDataDebufferizerPushSocket> debufferizer(
      new CDataDebufferizerPushSocket(target, 0, true));
  // Stamps 0 and 1000 decide where the frames land; the null element in between has none to write.
  std::vector<CDataBufferPtr> buffers{BufferOf(ValuesFrom(0, 3), {{2, 1}}, 0), nullptr,
                                      BufferOf(ValuesFrom(50, 2), {{0, 2}}, 1000)};
  R r(ViewOfPointer(buffers[0], BufferTraits()), 3, kSeqPosition, nullptr,
      CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Write(r), 3);  // the empty element is counted
  EXPECT_EQ(r.result, kResultSuccess);
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].position, 0);
  EXPECT_EQ(target->calls[1].position, 1000);
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2, 50, 51}));
  // The tag at 0 of the buffer stamped 1000 becomes 1000, and the target position ends behind the
  // last frame at 1000 + 2. The empty element counts as a buffer but causes no call.
  EXPECT_EQ(target->sideband, (Entries{{2, 1}, {1000, 2}}));
  EXPECT_EQ(debufferizer->GetTargetPosition(), 1002);
  EXPECT_EQ(debufferizer->GetBufferCount(), 3);
  EXPECT_EQ(debufferizer->Flush(true), kResultSuccess);
  EXPECT_EQ(target->flushes, 1);
}

TEST(DataDebufferizerPush, RefusalsAndFailures) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CCountedPtr<CDataDebufferizerPushSocket> debufferizer(
      new CDataDebufferizerPushSocket(target, kSeqPosition, false));
  // Frames that are not buffers are refused, not counted as written.
  std::vector<int32_t> plain = ValuesFrom(0, 2);
  R notBuffers(FramesOf(plain), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Write(notBuffers), 0);
  EXPECT_EQ(notBuffers.result, kSocketParameterError);
  EXPECT_EQ(debufferizer->GetBufferCount(), 0);

  // A target that fails on the second buffer ends the write there.
  target->script = {{}, {1, kResultFail}};
  std::vector<CDataBufferPtr> buffers{BufferOf(ValuesFrom(0, 2)), BufferOf(ValuesFrom(2, 2)),
                                      BufferOf(ValuesFrom(4, 2))};
  R r(ViewOfPointer(buffers[0], BufferTraits()), 3, kSeqPosition, nullptr,
      CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Write(r), 1);
  EXPECT_EQ(r.result, kResultFail);
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(target->calls[0].position, kSeqPosition);

  R misplaced(ViewOfPointer(buffers[0], BufferTraits()), 1, 7, nullptr, CSocketDeadline::Forever(),
              nullptr, 0);
  EXPECT_EQ(debufferizer->Write(misplaced), 0);
  EXPECT_EQ(misplaced.result, kSocketParameterError);

  // Without a target the buffer would go nowhere, so the write fails instead of reporting it as
  // taken.
  debufferizer->SetTarget(nullptr);
  R lost(ViewOfPointer(buffers[0], BufferTraits()), 1, kSeqPosition, nullptr,
         CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(debufferizer->Write(lost), 0);
  EXPECT_EQ(lost.result, kSocketStateError);
}

// Frames and tags pass a bufferizer and a debufferizer unchanged, whatever
// the cut into buffers.
TEST(DataBufferizerRoundTrip, PushAndPullKeepFramesAndSideband) {
  // Two tags share position 3 and must both come through in order. The tags at 0 and 19 sit on the
  // first and the last frame.
  const Entries tags{{0, 1}, {3, 2}, {3, 3}, {7, 4}, {12, 5}, {19, 6}};
  // Chunks of 1 and 20 are the extremes and 4 divides 20, while 3 and 7 leave a shorter last
  // write: with 7 the writes are 7, 7 and 6 frames.
  for (const int64_t chunk : {1, 3, 4, 7, 20}) {
    SCOPED_TRACE(chunk);
    // Push: writes of chunk frames at stream positions.
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    CCountedPtr<CDataDebufferizerPushSocket> debufferizer(
        new CDataDebufferizerPushSocket(target, kSeqPosition, true));
    CCountedPtr<CDataBufferizerPushSocket> bufferizer(
        new CDataBufferizerPushSocket(Int32Traits(), debufferizer, kSeqPosition, true));
    Entries seen;
    for (int64_t at = 0; at < 20; at += chunk) {
      std::vector<int32_t> frames = ValuesFrom(static_cast<int32_t>(at),
                                             static_cast<int32_t>(std::min<int64_t>(chunk, 20 - at)));
      CSidebandList sideband;
      for (const auto& [position, id] : tags) {
        // These writes are positioned, so the tags keep stream positions. The bufferizer shifts
        // them to the buffer's first frame, and the debufferizer uses the stamp to shift them
        // back.
        if (position >= at && position < at + chunk) sideband.Insert(Tag(id), position);
      }
      R r = WriteRequest(frames, at, &sideband);
      EXPECT_EQ(bufferizer->Write(r), static_cast<int64_t>(frames.size()));
      EXPECT_EQ(r.result, kResultSuccess);
    }
    EXPECT_EQ(target->written, ValuesFrom(0, 20));
    EXPECT_EQ(target->sideband, tags);

    // Pull: buffers of chunk frames, read back in reads of 5.
    CCountedPtr<CRecordingSource> source(new CRecordingSource(20));
    source->tags = tags;
    CCountedPtr<CDataBufferizerPullSocket> pullBufferizer(
        new CDataBufferizerPullSocket(source, chunk, 0));
    CCountedPtr<CDataDebufferizerPullSocket> pullDebufferizer(
        new CDataDebufferizerPullSocket(Int32Traits(), pullBufferizer, 0, kSeqPosition));
    std::vector<int32_t> all;
    Entries allTags;
    // The loop ends at the first short read. With chunks of 3 the reads give 5, 5, 5 and 3 frames;
    // with chunks of 4 a fifth read at 20 gives 0.
    for (int64_t at = 0;; at += 5) {
      std::vector<int32_t> out(5, -1);
      R r(FramesOf(out), 5, at, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      const int64_t got = pullDebufferizer->Read(r);
      all.insert(all.end(), out.begin(), out.begin() + got);
      for (const auto& entry : EntriesOf(r.GetSideband())) allTags.push_back(entry);
      if (got < 5) break;
    }
    // Only whole buffers come out of the pull bufferizer.
    const int32_t whole = static_cast<int32_t>(20 / chunk * chunk);
    EXPECT_EQ(all, ValuesFrom(0, whole));
    Entries expected;
    for (const auto& entry : tags) {
      if (entry.first < whole) expected.push_back(entry);
    }
    EXPECT_EQ(allTags, expected);
  }
}

}  // namespace
