#include "frames/dxva/dxva_device_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames/abstract_frame.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/testing/dxva_fixture.h"

namespace {

constexpr char kStoreTag[] = "CDXVABackBuffersFrameStore::CDXVABackBuffersFrameStore";

using DXVADeviceManagerTest = DXVATest;

TEST_F(DXVADeviceManagerTest, SpawningSetMakesTheDirect3D9DeviceFirstThenTheManager) {
  REQUIRE_MANAGER(manager);
  // The manager wraps the Direct3D 9 device that the set made and keeps.
  const CDirect3D9DevicePtr d3d9 = manager->GetReferenceDevice();
  ASSERT_NE(d3d9, nullptr);
  EXPECT_TRUE(set_->ContainsDevice(CAbstractFrameDevicePtr(d3d9.Get()), false));
  EXPECT_TRUE(set_->ContainsDevice(CAbstractFrameDevicePtr(manager.Get()), false));
  EXPECT_EQ(manager->GetFrameDevice(), CAbstractFrameDevicePtr(d3d9.Get()));
  EXPECT_TRUE(manager->GetAdapterID()->IsSameAdapter(adapterID_.Get()));
  EXPECT_NE(manager->GetDeviceManager(), nullptr);
  // The other DXVA kinds are served by the same manager.
  for (CAbstractFrameSubtype subtype : {kFrameSubtypeD3D9VideoDecoder, kFrameSubtypeD3D9Software}) {
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(subtype), true, true),
              CAbstractFrameDevicePtr(manager.Get()));
  }
  // The casts tell the classes apart.
  const CAbstractFrameDevicePtr asDevice(manager.Get());
  EXPECT_EQ(SignatureDynamicCast<CDXVALibrary>(asDevice), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CDXVADeviceManager>(asDevice), manager);
}

TEST_F(DXVADeviceManagerTest, ServesTheDXVAKindsOnItsAdapter) {
  REQUIRE_MANAGER(manager);
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    bool served;
  };
  const Case cases[] = {
      {kFrameTypeDirect3D9, kFrameSubtypeAny, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9Software, true},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, false},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9UnsharedTexture, false},
      {kFrameTypeDirect3D11, kFrameSubtypeD3D9VideoProcessor, false},
      {kFrameTypeAny, kFrameSubtypeD3D9VideoProcessor, false},
  };
  for (const Case& c : cases) {
    const CAbstractFrameSpec spec(c.type, nullptr, Traits(kFormatBGRA), kMapModeAny, c.subtype);
    EXPECT_EQ(manager->CanServeSpec(spec), c.served) << c.type << "/" << c.subtype;
  }
  // Another adapter is not served.
  DXGI_ADAPTER_DESC gone{};
  gone.AdapterLuid.LowPart = 0x7EADBEEF;
  const CDirectXAdapterIDPtr other(new CDirectXAdapterID(kGPUManufacturerUnknown, "Gone", gone, logger_));
  EXPECT_FALSE(manager->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D9, other.Get(),
                                                        Traits(kFormatBGRA), kMapModeAny,
                                                        kFrameSubtypeD3D9VideoProcessor)));
}

TEST_F(DXVADeviceManagerTest, MakesRenderTargetsOnlyForKindsWithAService) {
  REQUIRE_MANAGER(manager);
  for (CAbstractFrameSubtype subtype : {kFrameSubtypeAny, kFrameSubtypeD3D9VideoProcessor}) {
    const CCountedPtr<CAbstractFrame> made = manager->MakeFrame(Spec(subtype));
    const CDirect3D9FramePtr frame = SignatureDynamicCast<CDirect3D9Frame>(made);
    ASSERT_NE(frame, nullptr) << subtype << " " << recorder_->Joined();
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(frame->GetSurface()->GetDesc(&desc), S_OK);
    // The DXVA surface size: 64 wide, 32 rows plus two.
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 34u);
    EXPECT_EQ(frame->GetDevice(), CAbstractFrameDevicePtr(manager->GetReferenceDevice().Get()));
  }
  // No render-target type, no service, or no surface format: no frame and no
  // message.
  recorder_->Clear();
  EXPECT_EQ(manager->MakeFrame(Spec(kFrameSubtypeDefault)), nullptr);
  EXPECT_EQ(manager->MakeFrame(Spec(kFrameSubtypeD3D9Software)), nullptr);
  EXPECT_EQ(manager->MakeFrame(Spec(kFrameSubtypeD3D9VideoProcessor, kFormatAny)), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

// A processor-surface store: Wine's DXVA2 has no decoder service, and the
// store works alike for both kinds.
class DXVABackBuffersTest : public DXVATest {
 protected:
  CDXVABackBuffersFrameStorePtr MakeStore(const CDXVADeviceManagerPtr& manager, int count,
                                          CAbstractFrameSubtype subtype, UlqResult& code) {
    CDXVABackBuffersFrameStorePtr store;
    code = CDXVABackBuffersFrameStoreCreator::New(store, manager, Spec(subtype), count, logger_,
                                                  D3DPOOL_DEFAULT);
    return store;
  }
};

TEST_F(DXVABackBuffersTest, HandsOutEachSurfaceOnceLowestIndexFirst) {
  REQUIRE_MANAGER(manager);
  UlqResult code = kResultFail;
  const CDXVABackBuffersFrameStorePtr store =
      MakeStore(manager, 3, kFrameSubtypeD3D9VideoProcessor, code);
  ASSERT_EQ(code, kResultSuccess) << recorder_->Joined();
  ASSERT_EQ(store->GetSurfaceCount(), 3);
  EXPECT_EQ(store->GetSurfaces()[3], nullptr);

  std::vector<CCountedPtr<CAbstractFrame>> taken;
  for (int32_t i = 0; i < 3; ++i) {
    taken.push_back(store->TakeFrame(true));
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(taken.back().Get())), i);
  }
  // All out: the store makes no more.
  EXPECT_EQ(store->TakeFrame(true), nullptr);
  // The one given back is the next one handed out.
  CAbstractFrame* middle = taken[1].Get();
  taken[1].Clear();
  const CCountedPtr<CAbstractFrame> again = store->TakeFrame(true);
  EXPECT_EQ(again.Get(), middle);
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(again.Get())), 1);
}

TEST_F(DXVABackBuffersTest, IndexOfSurfaceIsMinusOneForForeignFrames) {
  REQUIRE_MANAGER(manager);
  UlqResult code = kResultFail;
  const CDXVABackBuffersFrameStorePtr store =
      MakeStore(manager, 2, kFrameSubtypeD3D9VideoProcessor, code);
  const CDXVABackBuffersFrameStorePtr other =
      MakeStore(manager, 2, kFrameSubtypeD3D9VideoProcessor, code);
  ASSERT_NE(store, nullptr);
  ASSERT_NE(other, nullptr);
  const CCountedPtr<CAbstractFrame> foreign = other->TakeFrame(false);
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(foreign.Get())), -1);
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>()), -1);
  const CCountedPtr<CAbstractFrame> plain = manager->MakeFrame(Spec(kFrameSubtypeD3D9VideoProcessor));
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(plain.Get())), -1);
}

TEST_F(DXVABackBuffersTest, RefusesKindsAndCountsItCannotMake) {
  REQUIRE_MANAGER(manager);
  struct Case {
    CAbstractFrameSubtype subtype;
    int count;
  };
  // No service for software surfaces; no type for Default; counts outside
  // 1..128 (the surface index travels in 7 bits).
  const Case cases[] = {{kFrameSubtypeD3D9Software, 2},
                        {kFrameSubtypeDefault, 2},
                        {kFrameSubtypeD3D9VideoProcessor, 0},
                        {kFrameSubtypeD3D9VideoProcessor, 129}};
  for (const Case& c : cases) {
    recorder_->Clear();
    UlqResult code = kResultSuccess;
    EXPECT_EQ(MakeStore(manager, c.count, c.subtype, code), nullptr);
    EXPECT_EQ(code, kResultFail) << c.subtype << " x" << c.count;
    const std::vector<CRecordedLine> lines = LinesOf(kStoreTag);
    ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].text, "videoDecoderService->CreateSurface() FAILED with hr = 0x80004005");
  }
}

TEST_F(DXVABackBuffersTest, TwoThreadsNeverTakeTheSameFrame) {
  REQUIRE_MANAGER(manager);
  UlqResult code = kResultFail;
  const CDXVABackBuffersFrameStorePtr store =
      MakeStore(manager, 8, kFrameSubtypeD3D9VideoProcessor, code);
  ASSERT_EQ(code, kResultSuccess) << recorder_->Joined();
  std::vector<CCountedPtr<CAbstractFrame>> first, second;
  const auto takeAll = [&store](std::vector<CCountedPtr<CAbstractFrame>>& into) {
    for (CCountedPtr<CAbstractFrame> frame = store->TakeFrame(false); frame != nullptr;
         frame = store->TakeFrame(false)) {
      into.push_back(frame);
    }
  };
  std::thread a(takeAll, std::ref(first));
  std::thread b(takeAll, std::ref(second));
  a.join();
  b.join();
  std::set<CAbstractFrame*> distinct;
  for (const auto& frame : first) distinct.insert(frame.Get());
  for (const auto& frame : second) distinct.insert(frame.Get());
  EXPECT_EQ(first.size() + second.size(), 8u);
  EXPECT_EQ(distinct.size(), 8u);
}

}  // namespace
