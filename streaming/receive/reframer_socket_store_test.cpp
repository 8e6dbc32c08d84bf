// The pool of reframer sockets: one socket per run in flight and none made
// later, no carrier when no socket can be made, and four reframing workers
// sharing one set of specs while the callbacks change it.
#include "streaming/receive/reframer_socket_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "streaming/receive/testing/reframer_rig.h"
#include "video/video_splitter.h"

namespace {

using reframer_test::CReframerRig;
using reframer_test::MemoryTarget;

CVideoPushSocket* CarriedSocket(const CRecycledCountedObjectPtr& taken) {
  auto* carrier = dynamic_cast<CVideoPipelineCarrier*>(taken.Get());
  return carrier != nullptr ? carrier->GetCarried()->Get() : nullptr;
}

TEST(ReframerSocketStore, OneSocketPerRunInFlightAndNoneLater) {
  CReframerRig rig;
  ZPReframerSocketStorePtr store(new ZPReframerSocketStore(
      rig.sink, rig.cache, ZPReframerLiveOptions::MakeDefault(), ZPReframerSpecsPtr(new ZPReframerSpecs)));
  std::set<CVideoPushSocket*> first;
  {
    std::vector<CRecycledCountedObjectPtr> held(3);
    for (auto& h : held) {
      store->Take(h, true);
      ASSERT_NE(dynamic_cast<ZPReframerPushSocket*>(CarriedSocket(h)), nullptr);
      first.insert(CarriedSocket(h));
    }
    EXPECT_EQ(first.size(), 3u);
  }
  EXPECT_EQ(store->GetPooledCount(), 3);
  std::set<CVideoPushSocket*> again;
  {
    std::vector<CRecycledCountedObjectPtr> held(3);
    for (auto& h : held) {
      store->Take(h, true);
      again.insert(CarriedSocket(h));
    }
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(store->GetOutstandingCount(), 3);

  // The pooled sockets go with the store: the target, which each socket
  // and the store held, is the rig's alone again.
  EXPECT_EQ(rig.sink->GetReferenceCount(), 5);
  store.Clear();
  EXPECT_EQ(rig.sink->GetReferenceCount(), 1);
}

TEST(ReframerSocketStore, NoSocketNoCarrier) {
  CReframerRig rig;
  const ZPReframerSocketStorePtr store(new ZPReframerSocketStore(
      rig.sink, nullptr, ZPReframerLiveOptions::MakeDefault(), ZPReframerSpecsPtr(new ZPReframerSpecs)));
  CRecycledCountedObjectPtr taken;
  store->Take(taken, true);
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(store->GetOutstandingCount(), 0);

  ZPReframerPushSocketPtr socket;
  EXPECT_EQ(ZPSafeNewReframerPushSocket(&socket, rig.sink, nullptr, ZPReframerLiveOptions::MakeDefault(),
                                        ZPReframerSpecsPtr(new ZPReframerSpecs)),
            kResultPointer);
  EXPECT_EQ(socket, nullptr);
}

// Four workers reframe through pooled sockets into an ordered joiner while
// another thread keeps switching the shared target between landscape and
// portrait: every frame comes out whole, in order, in one of the two shapes.
TEST(ReframerSocketStore, FourWorkersWhileTheSpecsChange) {
  CReframerRig rig;
  const ZPReframerSpecsPtr specs(new ZPReframerSpecs(MemoryTarget(64, 32), {}, false));
  CJoinerSpec order;
  order.EmitPoint = CJoinerSpec::kEmitOnEnd;
  order.OrderMode = CJoinerSpec::kOrdered;
  const CVideoJoinerPushSocketPtr joiner = MakeVideoJoiner(rig.sink, order);
  ASSERT_NE(joiner, nullptr);
  const ZPReframerSocketStorePtr store(
      new ZPReframerSocketStore(joiner, rig.cache, ZPReframerLiveOptions::MakeDefault(), specs));
  CParallelTaskSpec tasks;
  tasks.mWorkerCount = 4;
  const auto splitter = MakeRecyclingVideoSplitter(nullptr, store, joiner, tasks);
  ASSERT_NE(splitter, nullptr);

  std::atomic<bool> done{false};
  std::thread changer([&] {
    bool portrait = false;
    while (!done.load()) {
      portrait = !portrait;
      specs->SetSpecs(portrait ? MemoryTarget(32, 64) : MemoryTarget(64, 32), {}, false);
      std::this_thread::yield();
    }
  });
  constexpr int32_t kFrames = 48;
  for (int32_t i = 0; i < kFrames; ++i) {
    CAbstractFramePtr frame = rig.Frame(64, 32);
    CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                         CSocketDeadline::Forever(), nullptr, 0);
    static_cast<CVideoPushSocket&>(*splitter).Write(r);
    EXPECT_EQ(r.result, kResultSuccess);
  }
  EXPECT_EQ(static_cast<CVideoPushSocket&>(*splitter).Flush(true), kResultSuccess);
  const int32_t made = store->GetOutstandingCount();
  done.store(true);
  changer.join();

  const auto taken = rig.sink->Taken();
  ASSERT_EQ(taken.size(), size_t(kFrames));
  for (size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    const CImageTraits& t = taken[i].frame->GetSpec().GetTraits();
    const std::string shape = std::to_string(t.GetWidth()) + "x" + std::to_string(t.GetHeight());
    EXPECT_TRUE(shape == "64x32" || shape == "32x64") << shape;
    if (i > 0) {
      EXPECT_GT(taken[i].position, taken[i - 1].position);
    }
  }
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 4);
}

}  // namespace
