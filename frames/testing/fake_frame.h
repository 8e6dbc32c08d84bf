#pragma once
// A device and a frame for tests of the frame library: the frame keeps its
// picture in a heap block and counts its maps and unmaps; the device counts
// the barriers and completion checks it is asked for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"

// A small picture that every frame test can use: 64 x 32 YUV 4:2:0.
inline CImageTraits FakePictureTraits(int32_t width = 64, int32_t height = 32,
                                      int32_t format = kFormatYUV420P) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}

inline CAbstractFrameSpec FakeFrameSpec(int32_t width = 64, int32_t height = 32) {
  return CAbstractFrameSpec(kFrameTypeAbstract, nullptr, FakePictureTraits(width, height));
}

class CFakeFrameDevice : public CAbstractFrameDevice {
 public:
  struct Barrier {
    CAbstractFrameDevice* from;
    CAbstractFrameDevice* to;
  };

  CFakeFrameDevice() : CAbstractFrameDevice(CRelayLoggerPtr(), kDefaultMarkerCheckInterval) {}

  UlqResult SynchronizationBarrier(const CAbstractFrameDevicePtr& target,
                                   UlqTimeout<0> deadline) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mBarriers.push_back({this, target.Get()});
    return kResultSuccess;
  }
  void CheckCompletionMarkers(bool force) override {
    mChecks.fetch_add(1);
    CAbstractFrameDevice::CheckCompletionMarkers(force);
  }

  std::vector<Barrier> TakeBarriers() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::move(mBarriers);
  }
  int32_t GetChecks() const { return mChecks.load(); }

 private:
  std::mutex mMutex;
  std::vector<Barrier> mBarriers;
  std::atomic<int32_t> mChecks{0};
};

class CFakeFrame : public CAbstractFrame {
 public:
  CFakeFrame(const CAbstractFrameSpec& spec, const CAbstractFrameDevicePtr& device,
             const CFrameAliasLock& aliased = CFrameAliasLock())
      : CAbstractFrame(spec, device, aliased) {
    Allocate();
  }
  template <class Store>
  explicit CFakeFrame(const CCountedPtr<Store>& store) : CAbstractFrame(store) {
    Allocate();
  }

  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override {
    maps.fetch_add(1);
    lastMapMode = mode;
    if (mapResult < 0) return mapResult;
    return GetPlaneLayout(mapping, mMemory.data(), 0);
  }
  UlqResult DoUnmap(int32_t direction) override {
    unmaps.fetch_add(1);
    lastUnmapDirection = direction;
    return kResultSuccess;
  }
  UlqResult BeginAliasing(const CAbstractAliasingPars& pars) override {
    begins.fetch_add(1);
    if (beginHook)
      if (const UlqResult r = beginHook(); r < 0) return r;
    return CAbstractFrame::BeginAliasing(pars);
  }
  UlqResult EndAliasing() override {
    ends.fetch_add(1);
    return CAbstractFrame::EndAliasing();
  }

  uint8_t* GetMemory() { return mMemory.data(); }

  std::atomic<int32_t> maps{0}, unmaps{0}, begins{0}, ends{0};
  std::atomic<int32_t> lastMapMode{-1}, lastUnmapDirection{0};
  UlqResult mapResult = kResultSuccess;
  // Runs inside BeginAliasing before the base (for tests that hold a begin
  // or make it fail); a negative answer fails the begin.
  std::function<UlqResult()> beginHook;

 private:
  void Allocate() {
    mMemory.resize(GetSpec().GetTraits().GetAdjacentAllocationSize(0, 0, 0) + 16);
  }

  std::vector<uint8_t> mMemory;
};
