#include "sockets/sources/data_memory_store_socket.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

TEST(DataMemoryStoreSocket, WriteAcrossAPageBoundaryReadsBack) {
  CCountedPtr<CDataMemoryStoreSocket> store(new CDataMemoryStoreSocket(Int32Traits(), 8));
  std::vector<int32_t> values = ValuesFrom(100, 10);
  CSidebandList sideband;
  sideband.Insert(Tag(1), 4);
  sideband.Insert(Tag(2), 7);
  sideband.Insert(Tag(3), 8);
  sideband.Insert(Tag(4), 13);
  sideband.Insert(Tag(5), 14);  // past the frames written: not kept
  EXPECT_EQ(static_cast<CDataPushSocket&>(*store).Write(FramesOf(values), 10, 4, &sideband,
                                                        CSocketDeadline::Forever(), nullptr),
            10);
  EXPECT_EQ(store->GetPageCount(), 2);
  EXPECT_EQ(static_cast<CDataPullSocket&>(*store).GetLength(), 16);
  EXPECT_EQ(store->GetPosition(), 14);

  std::vector<int32_t> back(12, -1);
  CSidebandList got;
  EXPECT_EQ(static_cast<CDataPullSocket&>(*store).Read(FramesOf(back), 12, 2, &got,
                                                       CSocketDeadline::Forever(), nullptr),
            12);
  std::vector<int32_t> expected{0, 0};
  for (int32_t v : values) expected.push_back(v);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(EntriesOf(got), (Entries{{4, 1}, {7, 2}, {8, 3}, {13, 4}}));
}

// Random writes and reads against a plain array: frames, sideband and the
// store's length (whole pages covering every transfer).
TEST(DataMemoryStoreSocket, RandomTransfersMatchAPlainArray) {
  for (int64_t pageSize : {1, 3, 8, 64}) {
    CCountedPtr<CDataMemoryStoreSocket> store(new CDataMemoryStoreSocket(Int32Traits(), pageSize));
    std::vector<int32_t> model;
    std::vector<int32_t> modelTags;  // tag id at a position, 0 none
    std::mt19937 random(static_cast<uint32_t>(pageSize));
    int32_t next = 1;
    for (int step = 0; step < 300; ++step) {
      const int64_t at = random() % 200;
      const int64_t n = 1 + random() % 40;
      if (static_cast<int64_t>(model.size()) < at + n) {
        model.resize(static_cast<size_t>(at + n), 0);
        modelTags.resize(model.size(), 0);
      }
      if (random() % 2 == 0) {
        std::vector<int32_t> values(static_cast<size_t>(n));
        CSidebandList sideband;
        for (int64_t i = 0; i < n; ++i) {
          values[i] = next++;
          model[at + i] = values[i];
          if (random() % 4 == 0 && modelTags[at + i] == 0) {
            modelTags[at + i] = values[i];
            sideband.Insert(Tag(values[i]), at + i);
          }
        }
        ASSERT_EQ(static_cast<CDataPushSocket&>(*store).Write(FramesOf(values), n, at, &sideband,
                                                              CSocketDeadline::Forever(), nullptr),
                  n);
      } else {
        std::vector<int32_t> values(static_cast<size_t>(n), -1);
        CSidebandList sideband;
        ASSERT_EQ(static_cast<CDataPullSocket&>(*store).Read(FramesOf(values), n, at, &sideband,
                                                             CSocketDeadline::Forever(), nullptr),
                  n);
        EXPECT_EQ(values, std::vector<int32_t>(model.begin() + at, model.begin() + at + n));
        Entries tags;
        for (int64_t i = at; i < at + n; ++i) {
          if (modelTags[i] != 0) tags.emplace_back(i, modelTags[i]);
        }
        EXPECT_EQ(EntriesOf(sideband), tags) << "page size " << pageSize << " at " << at;
      }
      const int64_t covered =
          (static_cast<int64_t>(model.size()) + pageSize - 1) / pageSize * pageSize;
      ASSERT_EQ(static_cast<CDataPullSocket&>(*store).GetLength(), covered);
    }
  }
}

TEST(DataMemoryStoreSocket, PositionsItCannotHold) {
  EXPECT_EQ(CodeThrownBy([] { CDataMemoryStoreSocket store(Int32Traits(), 0); }),
            kSocketParameterError);
  CCountedPtr<CDataMemoryStoreSocket> store(new CDataMemoryStoreSocket(Int32Traits(), 4));
  std::vector<int32_t> values(4);
  for (int64_t position : {int64_t{-1}, int64_t{4} * INT32_MAX, INT64_MAX - 2}) {
    R read(FramesOf(values), 4, position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(static_cast<CDataPullSocket&>(*store).Read(read), 0);
    EXPECT_EQ(read.result, kSocketParameterError);
  }
  EXPECT_EQ(store->GetPageCount(), 0);
  // Sequential transfers share the position.
  std::vector<int32_t> one{7};
  static_cast<CDataPushSocket&>(*store).Write(FramesOf(one), 1, 5, nullptr,
                                              CSocketDeadline::Forever(), nullptr);
  static_cast<CDataPushSocket&>(*store).Write(FramesOf(one), 1, kSeqPosition, nullptr,
                                              CSocketDeadline::Forever(), nullptr);
  EXPECT_EQ(static_cast<CDataPullSocket&>(*store).Read(FramesOf(values), 2, kSeqPosition, nullptr,
                                                       CSocketDeadline::Forever(), nullptr),
            2);
  EXPECT_EQ(ValuesAt(FramesOf(values), 2), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(store->GetPosition(), 9);
}

}  // namespace
