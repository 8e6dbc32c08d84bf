#include "sockets/filters/endian_swapper_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sockets/buffers/data_buffer.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using Bytes = std::vector<uint8_t>;

TEST(SwapElementBytes, KnownValues) {
  const uint16_t two = 0x1234;
  uint16_t twoOut = 0;
  SwapElementBytes(reinterpret_cast<uint8_t*>(&twoOut), reinterpret_cast<const uint8_t*>(&two), 1,
                   2);
  EXPECT_EQ(twoOut, 0x3412);
  const uint32_t four = 0x11223344;
  uint32_t fourOut = 0;
  SwapElementBytes(reinterpret_cast<uint8_t*>(&fourOut), reinterpret_cast<const uint8_t*>(&four), 1,
                   4);
  EXPECT_EQ(fourOut, 0x44332211u);
  uint64_t eight = 0x0102030405060708ull;
  SwapElementBytes(reinterpret_cast<uint8_t*>(&eight), reinterpret_cast<const uint8_t*>(&eight), 1,
                   8);
  EXPECT_EQ(eight, 0x0807060504030201ull);
  Bytes three{1, 2, 3, 4, 5, 6};
  SwapElementBytes(three.data(), three.data(), 2, 3);
  EXPECT_EQ(three, (Bytes{3, 2, 1, 6, 5, 4}));
}

// Every element size: written through a push swapper (in pieces of a small
// scratch array) each element arrives reversed, and read back through a
// pull swapper it is the original again; the caller's frames stay intact.
TEST(EndianSwapper, RoundTripsForEveryElementSize) {
  for (int32_t size : {1, 2, 3, 4, 5, 8, 16}) {
    for (int64_t scratch : {1, 3, 64}) {
      const int64_t count = 10;
      Bytes in(static_cast<size_t>(count * size));
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(7 * i + 3);
      const Bytes original = in;
      CDataBufferPtr store(new CDataBuffer(CDataTraits::Raw(size), 0, CDataBuffer::kGrowable));
      CCountedPtr<CEndianSwapperPushSocket> writer(new CEndianSwapperPushSocket(store, scratch));
      CSidebandList sideband;
      sideband.Insert(Tag(1), 0);
      sideband.Insert(Tag(2), 4);
      sideband.Insert(Tag(3), 9);
      EXPECT_EQ(writer->Write(CFramePointer(CDataTraits::Raw(size), in.data()), count, kSeqPosition,
                              &sideband, CSocketDeadline::Forever(), nullptr),
                count);
      EXPECT_EQ(in, original);
      EXPECT_EQ(writer->GetPosition(), count);

      Bytes reversed = original;
      for (int64_t e = 0; e < count; ++e)
        std::reverse(reversed.begin() + e * size, reversed.begin() + (e + 1) * size);
      const Bytes stored(store->GetData().data, store->GetData().data + count * size);
      EXPECT_EQ(stored, reversed) << "size " << size;
      EXPECT_EQ(EntriesOf(store->GetSideband()), (Entries{{0, 1}, {4, 2}, {9, 3}}))
          << "size " << size;

      CCountedPtr<CEndianSwapperPullSocket> reader(new CEndianSwapperPullSocket(store));
      Bytes out(in.size());
      CSidebandList back;
      EXPECT_EQ(reader->Read(CFramePointer(CDataTraits::Raw(size), out.data()), count, 0, &back,
                             CSocketDeadline::Forever(), nullptr),
                count);
      EXPECT_EQ(out, original) << "size " << size;
      EXPECT_EQ(EntriesOf(back), (Entries{{0, 1}, {4, 2}, {9, 3}}));
    }
  }
}

TEST(EndianSwapperPushSocket, PiecesAtExplicitPositionsUntilOneIsShort) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  target->script = {Answer{}, Answer{2}};
  CCountedPtr<CEndianSwapperPushSocket> writer(new CEndianSwapperPushSocket(target, 3));
  std::vector<int32_t> values = ValuesFrom(1, 10);
  R request(FramesOf(values), 10, 20, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(writer->Write(request), 5);
  EXPECT_EQ(request.result, kSocketIOError);
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].position, 20);
  EXPECT_EQ(target->calls[1].position, 23);
  EXPECT_EQ(target->calls[1].requested, 3);
  EXPECT_EQ(target->written[0], static_cast<int32_t>(0x01000000));
  EXPECT_EQ(writer->GetPosition(), 25);
}

TEST(EndianSwapperPushSocket, ObjectsAndBytesPassUnchanged) {
  // Counted pointers are never reversed.
  const CDataTraits objects = CCountedPtrFrameOps<CBitstreamTag>::GetTraits();
  CDataBufferPtr store(new CDataBuffer(objects, 0, CDataBuffer::kGrowable));
  CCountedPtr<CEndianSwapperPushSocket> writer(new CEndianSwapperPushSocket(store, 2));
  CCountedPtr<CBitstreamTag> tags[3] = {Tag(1), Tag(2), Tag(3)};
  CFrameArray frames(objects);
  CFrameArray::Allocate(frames, CFramePointer(objects, nullptr), 3, true);
  for (int i = 0; i < 3; ++i) {
    objects.GetOps().SetObject(CFramePointer(objects, frames.GetElement(i)),
                               CCountedObjectPtr(tags[i].Get()));
  }
  EXPECT_EQ(writer->Write(frames, 3, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr),
            3);
  CCountedObjectPtr first;
  objects.GetOps().GetObject(first, store->GetData());
  EXPECT_EQ(first.Get(), static_cast<CCountedObject*>(tags[0].Get()));
}

}  // namespace
