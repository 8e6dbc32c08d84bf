#include "sockets/filters/frame_size_changer_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/buffers/data_buffer.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using Bytes = std::vector<uint8_t>;

// A buffer of frames of `unit` bytes whose bytes count up from 0.
CDataBufferPtr CountingBytes(int32_t unit, int64_t bytes) {
  Bytes values(static_cast<size_t>(bytes));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i);
  return CDataBufferPtr(
      new CDataBuffer(CFramePointer(CDataTraits::Raw(unit), values.data()), bytes / unit));
}

TEST(FrameSizeChangerPullSocket, ReadsConvertToWholeSourceFrames) {
  struct Case {
    int32_t own, source;
    int64_t position, count;
    UlqResult result;
    int64_t delivered;
  };
  const Case cases[] = {
      {4, 1, 2, 3, kResultSuccess, 3},         // 12 bytes at byte 8
      {3, 4, 0, 3, kSocketParameterError, 0},  // 9 bytes are no whole 4-byte frames
      {4, 1, 7, 3, kSocketParameterError, 0},  // 2 bytes left: half a frame
      {4, 1, 6, 3, kSocketParameterError, 1},  // 6 bytes left: one frame and a half
      {4, 2, 6, 3, kSocketParameterError, 1},
      {2, 1, 14, 3, kSocketEndOfStream, 1},
      {1, 4, 4, 8, kResultSuccess, 8},
      {1, 4, 2, 4, kSocketParameterError, 0},  // byte 2 is inside a source frame
      {2, 4, 2, 4, kResultSuccess, 4},
      {2, 4, INT64_MAX / 2, 4, kSocketParameterError, 0},
  };
  for (const Case& c : cases) {
    CDataBufferPtr source = CountingBytes(c.source, 30);
    source->GetSideband().Insert(Tag(1), 8 / c.source);
    source->GetSideband().Insert(Tag(2), 12 / c.source);
    CCountedPtr<CFrameSizeChangerPullSocket> changer(
        new CFrameSizeChangerPullSocket(CDataTraits::Raw(c.own), source));
    Bytes out(static_cast<size_t>(c.count * c.own), 0xEE);
    CSidebandList sideband;
    R request(CFramePointer(CDataTraits::Raw(c.own), out.data()), c.count, c.position, &sideband,
              CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(changer->Read(request), c.delivered)
        << c.own << "/" << c.source << " at " << c.position;
    EXPECT_EQ(request.result, c.result) << c.own << "/" << c.source << " at " << c.position;
    for (int64_t i = 0; i < c.delivered * c.own; ++i) {
      EXPECT_EQ(out[i], c.position * c.own + i);
    }
  }
}

TEST(FrameSizeChangerPullSocket, SidebandAndLengthInOwnFrames) {
  CDataBufferPtr source = CountingBytes(1, 30);
  source->GetSideband().Insert(Tag(1), 8);
  source->GetSideband().Insert(Tag(2), 12);
  CCountedPtr<CFrameSizeChangerPullSocket> changer(
      new CFrameSizeChangerPullSocket(CDataTraits::Raw(4), source));
  CSidebandList sideband;
  Bytes out(12);
  changer->Read(CFramePointer(CDataTraits::Raw(4), out.data()), 3, 2, &sideband,
                CSocketDeadline::Forever(), nullptr);
  EXPECT_EQ(EntriesOf(sideband), (Entries{{2, 1}, {3, 2}}));
  EXPECT_EQ(changer->GetLength(), 0);  // 30 bytes are no whole 4-byte frames
  CCountedPtr<CFrameSizeChangerPullSocket> halves(
      new CFrameSizeChangerPullSocket(CDataTraits::Raw(2), source));
  EXPECT_EQ(halves->GetLength(), 15);
  CCountedPtr<CFrameSizeChangerPullSocket> unknown(new CFrameSizeChangerPullSocket(
      CDataTraits::Raw(2), new CDataPullSocket(CDataTraits::Raw(1))));
  EXPECT_EQ(unknown->GetLength(), kSeqPosition);
  EXPECT_EQ(CodeThrownBy([&] { CFrameSizeChangerPullSocket bad(CDataTraits::Raw(0), source); }),
            kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([&] { CFrameSizeChangerPullSocket bad(CDataTraits::Raw(2), nullptr); }),
            kResultPointer);
}

// Frames written through a push changer into a buffer of the other size
// and read back through a pull changer: the same bytes and sideband.
TEST(FrameSizeChanger, RoundTripsThroughTheOtherSize) {
  const int32_t pairs[][2] = {{4, 1}, {1, 4}, {8, 2}, {2, 8}, {6, 3}, {12, 8}};
  for (const auto& [own, other] : pairs) {
    CDataBufferPtr store(new CDataBuffer(CDataTraits::Raw(other), 0, CDataBuffer::kGrowable));
    CCountedPtr<CFrameSizeChangerPushSocket> writer(
        new CFrameSizeChangerPushSocket(CDataTraits::Raw(own), store));
    Bytes in(static_cast<size_t>(8 * own));
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(3 * i + 1);
    CSidebandList sideband;
    sideband.Insert(Tag(1), 4);
    sideband.Insert(Tag(2), 8);
    EXPECT_EQ(writer->Write(CFramePointer(CDataTraits::Raw(own), in.data()), 8, 4, &sideband,
                            CSocketDeadline::Forever(), nullptr),
              8)
        << own << "/" << other;

    CCountedPtr<CFrameSizeChangerPullSocket> reader(
        new CFrameSizeChangerPullSocket(CDataTraits::Raw(own), store));
    Bytes out(in.size());
    CSidebandList back;
    EXPECT_EQ(reader->Read(CFramePointer(CDataTraits::Raw(own), out.data()), 8, 4, &back,
                           CSocketDeadline::Forever(), nullptr),
              8)
        << own << "/" << other;
    EXPECT_EQ(out, in) << own << "/" << other;
    EXPECT_EQ(EntriesOf(back), (Entries{{4, 1}, {8, 2}})) << own << "/" << other;

    // A count that is no whole number of the other frames writes nothing.
    R odd(CFramePointer(CDataTraits::Raw(own), in.data()), 8 * other / own + (own < other ? 1 : 0),
          0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    if (odd.requested * own % other != 0) {
      EXPECT_EQ(writer->Write(odd), 0);
      EXPECT_EQ(odd.result, kSocketParameterError);
    }
  }
}

TEST(FrameSizeChangerPushSocket, ShortTargetAndFlush) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  target->script.push_back(Answer{3});
  CCountedPtr<CFrameSizeChangerPushSocket> writer(
      new CFrameSizeChangerPushSocket(CDataTraits::Raw(8), target));
  std::vector<int32_t> values = ValuesFrom(0, 8);
  R request(CFramePointer(CDataTraits::Raw(8), reinterpret_cast<uint8_t*>(values.data())), 4,
            kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(request), 1);  // 3 of the 8 target frames: one whole own frame
  EXPECT_EQ(request.result, kSocketIOError);
  EXPECT_NE(target->calls[0].flags & R::kSubRequest, 0u);
  EXPECT_EQ(target->calls[0].position, kSeqPosition);
  EXPECT_EQ(writer->Flush(true), kResultSuccess);
  EXPECT_EQ(target->flushes, 1);
}

}  // namespace
