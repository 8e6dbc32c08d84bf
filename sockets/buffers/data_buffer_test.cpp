/*
 * Checks CDataBuffer by reading and writing it through socket requests and comparing int32 frames
 * whose values tell where a frame came from. The helpers build a buffer with known contents, wrap
 * a vector as a request and read the contents back. Requests work directly on the vector's memory,
 * so a vector has to outlive its request. Sequential requests go on from the cursor left by the
 * request before, so the order of steps inside a test matters.
 */
#include "sockets/buffers/data_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sockets/core/data_pump_socket.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// A buffer of n frames holding first, first + 1, ...
CDataBufferPtr Counting(int64_t n, int32_t flags = 0, int32_t first = 0) {
  // The buffer has to take a copy of the frames, because this vector is gone when the function
  // returns.
  std::vector<int32_t> values(static_cast<size_t>(n));
  std::iota(values.begin(), values.end(), first);
  return CDataBufferPtr(new CDataBuffer(FramesOf(values), n, flags));
}

std::vector<int32_t> Contents(const CDataBuffer& buffer) {
  return ValuesAt(buffer.GetData(), buffer.GetDataLength());
}

// The count is given apart from the vector's size, so a test can ask for 4 frames with a vector of
// 5 and check that the last one stays untouched.
R Request(std::vector<int32_t>& frames, int64_t count, int64_t position,
          CSidebandList* sideband = nullptr) {
  return R(FramesOf(frames), count, position, sideband, CSocketDeadline::Forever(), nullptr, 0);
}

TEST(DataBuffer, ReadsClearFramesBeforeTheStartAndStopAtTheEnd) {
  CDataBufferPtr buffer = Counting(10, 0, 100);
  std::vector<int32_t> out(5, -1);
  // Positions -3, -2 and -1 come out as zeros and count as read, then positions 0 and 1 give 100
  // and 101. The cursor ends at -3 + 5 = 2.
  R before = Request(out, 5, -3);
  EXPECT_EQ(buffer->Read(before), 5);
  EXPECT_EQ(before.result, kResultSuccess);
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0, 100, 101}));
  EXPECT_EQ(buffer->GetCursor(), 2);

  R far = Request(out, 5, -20);  // nothing of the buffer within reach
  EXPECT_EQ(buffer->Read(far), 5);
  EXPECT_EQ(out, (std::vector<int32_t>(5, 0)));
  EXPECT_EQ(buffer->GetCursor(), -15);

  out.assign(5, -1);
  // Only positions 8 and 9 exist, so 2 of 4 frames are delivered. Frames past the end are not
  // cleared, unlike those before the start, so the -1 filler remains.
  R atEnd = Request(out, 4, 8);
  EXPECT_EQ(buffer->Read(atEnd), 2);
  EXPECT_EQ(atEnd.result, kSocketEndOfStream);
  EXPECT_EQ(out, (std::vector<int32_t>{108, 109, -1, -1, -1}));
  R past = Request(out, 4, kSeqPosition);
  EXPECT_EQ(buffer->Read(past), 0);
  EXPECT_EQ(past.result, kSocketEndOfStream);
  EXPECT_EQ(buffer->GetLength(), 10);
}

TEST(DataBuffer, WritesGrowAGrowableBufferAndAreShortOtherwise) {
  std::vector<int32_t> six{1, 2, 3, 4, 5, 6};
  CDataBufferPtr growable = Counting(10, CDataBuffer::kGrowable);
  R grow = Request(six, 6, 8);
  EXPECT_EQ(growable->Write(grow), 6);
  EXPECT_EQ(grow.result, kResultSuccess);
  EXPECT_EQ(growable->GetLength(), 14);
  EXPECT_EQ(Contents(*growable), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6}));

  R beyond = Request(six, 1, 16);  // frames between the old end and the cursor read as cleared
  EXPECT_EQ(growable->Write(beyond), 1);
  EXPECT_EQ(growable->GetDataLength(), 17);
  EXPECT_EQ(Contents(*growable)[14], 0);
  EXPECT_EQ(Contents(*growable)[15], 0);

  CDataBufferPtr fixed = Counting(10);
  R shortWrite = Request(six, 6, 8);
  EXPECT_EQ(fixed->Write(shortWrite), 2);
  EXPECT_EQ(shortWrite.result, kSocketEndOfStream);
  EXPECT_EQ(fixed->GetCursor(), 10);
  R none = Request(six, 6, 10);
  EXPECT_EQ(fixed->Write(none), 0);
  // A negative position is no place to write to, although a read accepts it. The contents checked
  // below show that neither refused write changed a frame.
  R negative = Request(six, 6, -1);
  EXPECT_EQ(fixed->Write(negative), 0);
  EXPECT_EQ(Contents(*fixed), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 1, 2}));
}

TEST(DataBuffer, AppendedWritesGrowByCapacity) {
  // One frame at a time onto a buffer with tail room, as a bufferizer fills
  // it: each write lands after the last, the tail room reads as cleared,
  // and the storage is not remade on every write.
  CCountedPtr<CDataBuffer> buffer(new CDataBuffer(Int32Traits(), 0, CDataBuffer::kGrowable, nullptr, 1, 2));
  std::vector<int32_t> expected;
  int32_t reallocations = 0;
  for (int32_t i = 0; i < 100; ++i) {
    const uint8_t* before = buffer->GetFrames().data;
    std::vector<int32_t> one{i + 1};
    R write = Request(one, 1, kSeqPosition);
    ASSERT_EQ(buffer->Write(write), 1) << i;
    reallocations += buffer->GetFrames().data != before ? 1 : 0;
    expected.push_back(i + 1);
  }
  EXPECT_EQ(Contents(*buffer), expected);
  EXPECT_EQ(buffer->GetLength(), 100);
  EXPECT_EQ(ValuesAt(buffer->GetFrames(), 1), (std::vector<int32_t>{0}));  // head room
  CFramePointer tail = buffer->GetData();
  EXPECT_EQ(ValuesAt(tail.Advance(100), 2), (std::vector<int32_t>{0, 0}));
  // Doubling from 3 frames passes the needed 103 after six steps (6, 12, 24, 48, 96, 192), so 8
  // leaves some slack, while growth by a few frames at a time would go far over it.
  EXPECT_LE(reallocations, 8);
  // The room held beyond the frames counts as memory in use.
  const CFrameArray& frames = buffer->GetFrames();
  EXPECT_EQ(buffer->GetResourceUsage(kResourceMainMemoryBytes, nullptr),
            static_cast<int64_t>(sizeof(CDataBuffer)) + frames.capacity * 4);
  EXPECT_EQ(buffer->GetResourceUsage(kResourceFrameCount, nullptr), 103);
}

TEST(DataBuffer, SidebandIsAdoptedAndReadAtBufferPositions) {
  CCountedPtr<CDataBuffer> buffer(new CDataBuffer(Int32Traits(), 0, CDataBuffer::kGrowable));
  std::vector<int32_t> frames{1, 2, 3, 4};
  CSidebandList written;
  written.Insert(Tag(1), 0);
  written.Insert(Tag(2), 3);
  written.Insert(Tag(3), 4);  // beyond the written frames: not adopted
  R write = Request(frames, 4, 0, &written);
  EXPECT_EQ(buffer->Write(write), 4);
  EXPECT_EQ(EntriesOf(buffer->GetSideband()), (Entries{{0, 1}, {3, 2}}));

  std::vector<int32_t> out(2);
  CSidebandList read;
  // The read covers positions 2 and 3, so the tag at 0 stays out. The tag at 3 keeps its position
  // in the buffer and is not recounted from the start of the read.
  R r = Request(out, 2, 2, &read);
  EXPECT_EQ(buffer->Read(r), 2);
  EXPECT_EQ(EntriesOf(read), (Entries{{3, 2}}));
  EXPECT_EQ(buffer->GetSideband().GetBasePosition(), 4);
}

TEST(DataBuffer, FromASource) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(2000));
  // The tags at 999 and 1010 lie one position outside the range 1000 to 1009 on either side. The
  // two inside are recounted from the buffer's first frame: 1000 becomes 0 and 1004 becomes 4.
  source->tags = {{999, 1}, {1000, 2}, {1004, 3}, {1010, 4}};
  CCountedPtr<CDataBuffer> buffer(new CDataBuffer(source, 10, 1000));
  EXPECT_EQ(Contents(*buffer), (std::vector<int32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006,
                                                     1007, 1008, 1009}));
  EXPECT_EQ(EntriesOf(buffer->GetSideband()), (Entries{{0, 2}, {4, 3}}));
  EXPECT_EQ(buffer->GetPosition(), kSeqPosition);  // kept for the buffer's users only

  // A short read leaves the length; the missing frames are cleared.
  CCountedPtr<CDataBuffer> shortOne(new CDataBuffer(source, 4, 1998));
  EXPECT_EQ(Contents(*shortOne), (std::vector<int32_t>{1998, 1999, 0, 0}));

  // With kSeqPosition as the length the buffer takes the source's own length, so a source that
  // does not know its length makes the constructor throw.
  CCountedPtr<CDataBuffer> whole(new CDataBuffer(CCountedPtr<CRecordingSource>(new CRecordingSource(3)),
                                                 kSeqPosition, 0));
  EXPECT_EQ(whole->GetLength(), 3);
  CCountedPtr<CRecordingSource> unknown(new CRecordingSource(3, false));
  EXPECT_EQ(CodeThrownBy([&] { CDataBuffer b(unknown, kSeqPosition, 0); }), kSocketParameterError);
  source->script.push_back(Answer{0, kResultFail});
  EXPECT_EQ(CodeThrownBy([&] { CDataBuffer b(source, 3, 0); }), kResultFail);
}

TEST(DataBuffer, CopyAndAssignment) {
  CSidebandList sideband;
  sideband.Insert(Tag(1), 0);
  std::vector<int32_t> values{5, 6, 7};
  CCountedPtr<CDataBuffer> original(
      new CDataBuffer(FramesOf(values), 3, CDataBuffer::kGrowable, &sideband, 1, 2));
  original->SetPosition(77);
  original->SetCursor(2);
  CCountedPtr<CDataBuffer> copy(new CDataBuffer(*original));
  EXPECT_EQ(Contents(*copy), values);
  // Head and tail room are part of the copy: 1 + 3 + 2 = 6 frames. The copy starts with no tags
  // and a cursor of 0, but keeps position 77.
  EXPECT_EQ(ValuesAt(copy->GetFrames(), 6), (std::vector<int32_t>{0, 5, 6, 7, 0, 0}));
  EXPECT_TRUE(copy->GetSideband().IsEmpty());
  EXPECT_EQ(EntriesOf(original->GetSideband()), (Entries{{0, 1}}));
  EXPECT_EQ(copy->GetCursor(), 0);
  EXPECT_EQ(copy->GetPosition(), 77);
  EXPECT_EQ(copy->GetHeadRoom(), 1);
  EXPECT_EQ(copy->GetTailRoom(), 2);
  EXPECT_EQ(copy->GetFlags(), CDataBuffer::kGrowable);

  CCountedPtr<CDataBuffer> assigned = Counting(8);
  assigned->SetSideband(sideband);
  assigned->SetCursor(4);
  *assigned = *original;
  // Assignment takes the contents and the room around them and resets the cursor from 4 to 0, yet
  // leaves the position alone, unlike the copy constructor.
  EXPECT_EQ(Contents(*assigned), values);
  EXPECT_EQ(assigned->GetHeadRoom(), 1);
  EXPECT_EQ(assigned->GetCursor(), 0);
  EXPECT_EQ(assigned->GetPosition(), kSeqPosition);  // not taken over
  EXPECT_EQ(EntriesOf(assigned->GetSideband()), (Entries{{0, 1}}));

  CCountedPtr<CDataBuffer> bytes(new CDataBuffer(CDataTraits::Raw(1), 3));
  EXPECT_EQ(CodeThrownBy([&] { *bytes = *original; }), kSocketParameterError);
}

TEST(DataBuffer, SetLengthClearsWhatItGrowsOver) {
  std::vector<int32_t> values{1, 2, 3, 4, 5, 6};
  CCountedPtr<CDataBuffer> buffer(new CDataBuffer(FramesOf(values), 6, CDataBuffer::kGrowable,
                                                  nullptr, 0, 2));
  EXPECT_EQ(buffer->SetLength(4), kResultSuccess);
  EXPECT_EQ(Contents(*buffer), (std::vector<int32_t>{1, 2, 3, 4}));
  // The old values 5 and 6 must not reappear when the length goes back to 6. The storage then
  // counts 6 frames plus 2 of tail room.
  EXPECT_EQ(buffer->SetLength(6), kResultSuccess);
  EXPECT_EQ(Contents(*buffer), (std::vector<int32_t>{1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(buffer->GetFrames().count, 8);

  // The same when a write grows the buffer over its tail room.
  buffer->SetLength(4);
  std::vector<int32_t> one{9};
  // The length is 4 and the write lands on 6, so positions 4 and 5 are cleared although they lay
  // in the tail room, and two frames of tail room are kept behind the new end at 7.
  R write = Request(one, 1, 6);
  EXPECT_EQ(buffer->Write(write), 1);
  EXPECT_EQ(Contents(*buffer), (std::vector<int32_t>{1, 2, 3, 4, 0, 0, 9}));
  EXPECT_EQ(buffer->GetTailRoom(), 2);
  EXPECT_EQ(buffer->SetLength(-1), kSocketParameterError);
}

TEST(DataBuffer, RefusesWhatWouldOverrunMemory) {
  CDataBufferPtr buffer = Counting(4, CDataBuffer::kGrowable);
  // Frames of another element kind.
  std::vector<uint8_t> bytes(4, 0xEE);
  // Four int32 frames need 16 bytes and this storage has 4, so a copy would run past it. The
  // request is refused for its element kind, and the 0xEE pattern shows that nothing was written.
  R read(CFramePointer(CDataTraits::Raw(1), bytes.data()), 4, 0, nullptr,
         CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(buffer->Read(read), 0);
  EXPECT_EQ(read.result, kSocketParameterError);
  EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0xEE));
  R write(CFramePointer(CDataTraits::Raw(1), bytes.data()), 4, 0, nullptr,
          CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(buffer->Write(write), 0);
  EXPECT_EQ(write.result, kSocketParameterError);

  // No storage, or a size past any limit.
  R noStorage(CFramePointer(Int32Traits(), nullptr), 2, 0, nullptr, CSocketDeadline::Forever(),
              nullptr, 0);
  EXPECT_EQ(buffer->Read(noStorage), 0);
  EXPECT_EQ(noStorage.result, kSocketParameterError);
  std::vector<int32_t> frames(2);
  // INT64_MAX - 1 plus 2 frames does not fit an int64, so the end position cannot be formed and
  // the request is a parameter error.
  R huge = Request(frames, 2, INT64_MAX - 1);
  EXPECT_EQ(buffer->Write(huge), 0);
  EXPECT_EQ(huge.result, kSocketParameterError);
  // This end position can be formed, but at 4 bytes a frame it asks for about 4 TiB, so the answer
  // is lack of memory and the length stays 4.
  R tooLarge = Request(frames, 2, int64_t{1} << 40);
  EXPECT_EQ(buffer->Write(tooLarge), 0);
  EXPECT_EQ(tooLarge.result, kResultOutOfMemory);
  EXPECT_EQ(buffer->GetLength(), 4);

  EXPECT_EQ(CodeThrownBy([] { CDataBuffer b(Int32Traits(), -1); }), kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([] { CDataBuffer b(Int32Traits(), 1, 0, nullptr, INT64_MAX, 1); }),
            kSocketParameterError);
}

TEST(DataBuffer, ResourceUsageAndCountedElements) {
  CCountedPtr<CDataBuffer> raw(new CDataBuffer(Int32Traits(), 10, 0, nullptr, 2, 2));
  EXPECT_EQ(raw->GetResourceUsage(kResourceMainMemoryBytes, nullptr),
            static_cast<int64_t>(sizeof(CDataBuffer)) + 14 * 4);
  EXPECT_EQ(raw->GetResourceUsage(kResourceFrameCount, nullptr), 14);

  // A buffer of buffers holds references to its elements.
  using Ops = CCountedPtrFrameOps<CDataBuffer>;
  CCountedPtr<CDataBuffer> element = Counting(1);
  CCountedPtr<CDataBuffer> holder(new CDataBuffer(Ops::GetTraits(), 2));
  // The holder now has one reference beside the test's own. Copying adds a reference per stored
  // element, which makes 3 inside the block, and destroying copy and holder brings the count back
  // to 1.
  Ops::GetSingleton().SetObject(holder->GetData(), CCountedObjectPtr(element.Get()));
  {
    CDataBuffer copy(*holder);
    EXPECT_EQ(element->GetReferenceCount(), 3);
  }
  holder = nullptr;
  EXPECT_EQ(element->GetReferenceCount(), 1);
}

TEST(DataBuffer, PumpedFromBufferToBuffer) {
  CSidebandList sideband;
  sideband.Insert(Tag(1), 2);
  sideband.Insert(Tag(2), 9);
  std::vector<int32_t> values(12);
  std::iota(values.begin(), values.end(), 0);
  CCountedPtr<CDataBuffer> source(new CDataBuffer(FramesOf(values), 12, 0, &sideband));
  CCountedPtr<CDataBuffer> target(new CDataBuffer(Int32Traits(), 0, CDataBuffer::kGrowable));
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 5, nullptr, false, nullptr));
  R r(CFramePointer(), -1, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pump->Pump(r, 100), 12);
  EXPECT_EQ(r.result, kResultSuccess);
  // Writing starts at 100 in an empty target, so 100 cleared frames come before the 12 pumped
  // ones, and the tags at 2 and 9 move to 102 and 109.
  EXPECT_EQ(target->GetDataLength(), 112);
  EXPECT_EQ(ValuesAt(target->GetData().Advance(100), 12), values);
  EXPECT_EQ(EntriesOf(target->GetSideband()), (Entries{{102, 1}, {109, 2}}));
}

}  // namespace
