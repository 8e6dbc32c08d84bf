#include "frames/abstract_frame_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "frames/abstract_frame_spec.h"
#include "frames/frame_counters.h"
#include "frames/testing/fake_adapter_id.h"
#include "sockets/core/socket_result.h"

namespace {

std::atomic<int32_t> sModulesAlive{0};

class CTestModule : public CAbstractFrameDeviceModule {
 public:
  CTestModule(CAbstractFrameDevice* device, const CAbstractFrameDeviceModuleParsPtr& pars)
      : CAbstractFrameDeviceModule(device, pars) {
    ++sModulesAlive;
  }
  ~CTestModule() override { --sModulesAlive; }
};

class CTestDevice : public CAbstractFrameDevice {
 public:
  explicit CTestDevice(CAbstractFrameType type = kFrameTypeAbstract,
                       CAbstractAdapterIDPtr adapter = nullptr, const void* api = nullptr,
                       const CRelayLoggerPtr& logger = nullptr)
      : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval),
        mType(type),
        mAdapter(adapter),
        mAPI(api) {}

  CAbstractFrameType GetFrameType() const override { return mType; }
  CAbstractAdapterIDPtr GetAdapterID() const override { return mAdapter; }
  const void* GetAPISpecificID() const override { return mAPI; }
  CAbstractFrameDeviceModulePtr AttemptToMakeNewModule(const CAbstractFrameDeviceModuleParsPtr& pars,
                                                       uint32_t flags) override {
    ++made;
    if (refuseModules) return nullptr;
    return CAbstractFrameDeviceModulePtr(new CTestModule(this, pars));
  }

  std::atomic<int32_t> made{0};
  bool refuseModules = false;

 private:
  CAbstractFrameType mType;
  CAbstractAdapterIDPtr mAdapter;
  const void* mAPI;
};

CAbstractAdapterIDPtr Adapter(CAbstractGPUManufacturer maker, const char* name, int32_t serial,
                              bool cpu = false) {
  return CAbstractAdapterIDPtr(new CFakeAdapterID(maker, name, serial, cpu));
}

TEST(AbstractFrameDeviceTest, CanServeSpecByTypeSubtypeAndAdapter) {
  const CAbstractAdapterIDPtr cpu1 = Adapter(kGPUManufacturerCPU, "CPU", 1, true);
  const CAbstractAdapterIDPtr cpu2 = Adapter(kGPUManufacturerCPU, "Another CPU", 2, true);
  const CAbstractAdapterIDPtr gpu1 = Adapter(kGPUManufacturerNVIDIA, "GPU", 3);
  const CAbstractAdapterIDPtr gpu2 = Adapter(kGPUManufacturerNVIDIA, "GPU", 4);
  auto base = CCountedPtr<CTestDevice>(new CTestDevice);
  auto cuda = CCountedPtr<CTestDevice>(new CTestDevice(kFrameTypeCuda, gpu1));
  auto memory = CCountedPtr<CTestDevice>(new CTestDevice(kFrameTypeMemoryBuffer, cpu1));
  const struct {
    const char* name;
    CTestDevice* device;
    CAbstractFrameSpec spec;
    bool served;
  } kCases[] = {
      {"anything, base", base, CAbstractFrameSpec(), true},
      {"anything, cuda", cuda, CAbstractFrameSpec(), true},
      {"subtype Default", base, CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault), true},
      {"subtype 3", base, CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, CAbstractFrameSubtype(3)), false},
      {"subtype -1", base, CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, CAbstractFrameSubtype(-1)), false},
      {"own type", cuda, CAbstractFrameSpec(kFrameTypeCuda), true},
      {"other type", cuda, CAbstractFrameSpec(kFrameTypeDirect3D11), false},
      {"same adapter object", cuda, CAbstractFrameSpec(kFrameTypeAny, gpu1), true},
      {"other adapter", cuda, CAbstractFrameSpec(kFrameTypeAny, gpu2), false},
      {"adapter, device without one", base, CAbstractFrameSpec(kFrameTypeAny, gpu1), false},
      {"any CPU adapter is the CPU", memory, CAbstractFrameSpec(kFrameTypeMemoryBuffer, cpu2), true},
      {"a GPU is not the CPU", memory, CAbstractFrameSpec(kFrameTypeMemoryBuffer, gpu1), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.device->CanServeSpec(c.spec), c.served) << c.name;
}

TEST(AbstractFrameDeviceTest, PrintShowsTypePointerAndAdapter) {
  auto base = CCountedPtr<CTestDevice>(new CTestDevice);
  CStringBuilder text;
  base->Print(text);
  EXPECT_STREQ(text.GetText(), "[Type:Abstract AdapterID:<missing>]");

  static const int kNative = 0;
  const CAbstractAdapterIDPtr gpu = Adapter(kGPUManufacturerNVIDIA, "GPU", 3);
  auto cuda = CCountedPtr<CTestDevice>(new CTestDevice(kFrameTypeCuda, gpu, &kNative));
  text.Truncate(0);
  cuda->Print(text);
  CStringBuilder expected;
  expected << "[Type:Cuda APISpecificID:(void const";
  expected.AppendFormat(32, " *) %p", static_cast<const void*>(&kNative));
  expected << " AdapterID:";
  gpu->Print(expected);
  expected << "]";
  EXPECT_STREQ(text.GetText(), expected.GetText());
}

TEST(AbstractFrameDeviceTest, DevicesAreCountedWhileTheyLive) {
  const int32_t before = GetFrameCount(kFrameCounterDevices);
  auto a = CCountedPtr<CTestDevice>(new CTestDevice);
  auto b = CCountedPtr<CTestDevice>(new CTestDevice);
  EXPECT_EQ(GetFrameCount(kFrameCounterDevices), before + 2);
  EXPECT_EQ(a->GetFrameDevice().Get(), a.Get());
  a.Clear();
  EXPECT_EQ(GetFrameCount(kFrameCounterDevices), before + 1);
  b.Clear();
  EXPECT_EQ(GetFrameCount(kFrameCounterDevices), before);
}

TEST(AbstractFrameDeviceTest, TryLockContextIsRefusedWhileAnyThreadHoldsIt) {
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  ASSERT_EQ(device->DoLockContext(false), kResultSuccess);
  // The holder may enter again (recursive), but a try by the holder fails.
  EXPECT_EQ(device->DoLockContext(false), kResultSuccess);
  EXPECT_EQ(device->DoLockContext(true), kSocketTimedOut);
  UlqResult other = kResultSuccess;
  std::thread([&] { other = device->DoLockContext(true); }).join();
  EXPECT_EQ(other, kSocketTimedOut);
  EXPECT_EQ(device->DoUnlockContext(), kResultSuccess);
  EXPECT_EQ(device->DoUnlockContext(), kResultSuccess);

  std::thread([&] {
    other = device->DoLockContext(true);
    if (other == kResultSuccess) device->DoUnlockContext();
  }).join();
  EXPECT_EQ(other, kResultSuccess);
}

TEST(AbstractFrameDeviceTest, ContextGuardSerialisesThreadsAndUnlocksOnScopeExit) {
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  CTestGate held, tried, released;
  std::atomic<bool> releasing{false};
  std::atomic<bool> sawRelease{false};
  std::atomic<bool> tryRefused{false};
  std::thread holder([&] {
    CDeviceContextGuard guard(device);
    EXPECT_TRUE(guard.IsLocked());
    held.Open();
    tried.Wait();
    releasing = true;
  });
  std::thread waiter([&] {
    held.Wait();
    CDeviceContextGuard guard(device, false);
    tryRefused = !guard.TryLock();
    tried.Open();
    EXPECT_EQ(guard.Lock(), kResultSuccess);  // blocks until the holder's scope ends
    sawRelease = releasing.load();
    released.Open();
  });
  holder.join();
  waiter.join();
  EXPECT_TRUE(tryRefused);
  EXPECT_TRUE(sawRelease);
  // Both guards have unlocked.
  CDeviceContextGuard guard(device, false);
  EXPECT_TRUE(guard.TryLock());
  EXPECT_EQ(guard.Unlock(), kResultSuccess);
  EXPECT_FALSE(guard.IsLocked());
}

TEST(AbstractFrameDeviceTest, ContextGuardKeepsManyThreadsApart) {
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  int32_t plainCounter = 0;  // guarded only by the context lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CDeviceContextGuard guard(device);
        ++plainCounter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(plainCounter, 8000);
}

CAbstractFrameDeviceModuleParsPtr Pars(const char* name, uint64_t key) {
  return CAbstractFrameDeviceModuleParsPtr(new CAbstractFrameDeviceModulePars(name, key));
}

TEST(AbstractFrameDeviceTest, ModuleParametersCompareByKeyAndName) {
  const auto pars = Pars("transform", 7);
  EXPECT_TRUE(pars->IsSame(Pars("transform", 7)));
  EXPECT_FALSE(pars->IsSame(Pars("transform", 8)));
  EXPECT_FALSE(pars->IsSame(Pars("Transform", 7)));
  EXPECT_FALSE(pars->IsSame(nullptr));
  EXPECT_TRUE(Pars(nullptr, 1)->IsSame(Pars("", 1)));
}

TEST(AbstractFrameDeviceTest, DeviceWideCacheMakesEachModuleOnce) {
  const int32_t alive = sModulesAlive.load();
  auto logger = CCountedPtr<CRecordingLogger>(new CRecordingLogger);
  auto device = CCountedPtr<CTestDevice>(new CTestDevice(kFrameTypeAbstract, nullptr, nullptr, logger));
  CAbstractFrameDeviceModulePtr a = device->GetDeviceModule(Pars("query", 1), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetDevice().Get(), device.Get());
  EXPECT_EQ(a->GetLogger().Get(), static_cast<CRelayLogger*>(logger.Get()));
  EXPECT_EQ(device->GetDeviceModule(Pars("query", 1), 0).Get(), a.Get());
  CAbstractFrameDeviceModulePtr b = device->GetDeviceModule(Pars("query", 2), 0);
  EXPECT_NE(b.Get(), a.Get());
  EXPECT_EQ(device->GetDeviceModule(Pars("query", 1), 0).Get(), a.Get());
  EXPECT_EQ(device->made.load(), 2);

  // A module that cannot be made is passed on as empty and not cached.
  device->refuseModules = true;
  EXPECT_EQ(device->GetDeviceModule(Pars("shader", 1), 0), nullptr);
  EXPECT_EQ(device->GetDeviceModule(Pars("shader", 1), 0), nullptr);
  EXPECT_EQ(device->made.load(), 4);

  // The device's destruction empties its cache.
  a.Clear();
  b.Clear();
  EXPECT_EQ(sModulesAlive.load(), alive + 2);
  device.Clear();
  EXPECT_EQ(sModulesAlive.load(), alive);
}

TEST(AbstractFrameDeviceTest, UnsharedModulesAreNotHandedToASecondUser) {
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  const auto pars = Pars("query", 9);
  CAbstractFrameDeviceModulePtr first = device->GetDeviceModule(pars, kDeviceModuleUnshared);
  CAbstractFrameDeviceModulePtr second = device->GetDeviceModule(pars, kDeviceModuleUnshared);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.Get(), second.Get());
  // Shared use takes the newest.
  EXPECT_EQ(device->GetDeviceModule(pars, 0).Get(), second.Get());
  CAbstractFrameDeviceModule* firstModule = first.Get();
  first.Clear();
  EXPECT_EQ(device->GetDeviceModule(pars, kDeviceModuleUnshared).Get(), firstModule);
  EXPECT_EQ(device->made.load(), 2);
}

// An Mx thread (whose thread-local destructors run when it ends) that runs a
// body and tells when it has been taken down.
class CModuleThread : public MxThreadRunner {
 public:
  CModuleThread(std::function<void()> body, std::promise<void>* ended)
      : mBody(std::move(body)), mEnded(ended) {}
  ~CModuleThread() override { mEnded->set_value(); }
  void Run() override { mBody(); }

 private:
  std::function<void()> mBody;
  std::promise<void>* mEnded;
};

bool RunOnMxThread(std::function<void()> body) {
  std::promise<void> ended;
  std::future<void> future = ended.get_future();
  (new CModuleThread(std::move(body), &ended))->Start();
  return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(AbstractFrameDeviceTest, PerThreadCachesGiveEachThreadItsOwnModule) {
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  const auto pars = Pars("query", 3);
  const int32_t alive = sModulesAlive.load();
  CAbstractFrameDeviceModule* seen[2] = {nullptr, nullptr};
  bool reused[2] = {false, false};
  std::promise<void> firstHolds;
  CTestGate secondDone;
  // The first thread keeps its module while the second asks.
  std::promise<void> firstEnded;
  std::future<void> firstFuture = firstEnded.get_future();
  (new CModuleThread(
       [&] {
         CAbstractFrameDeviceModulePtr module = device->GetDeviceModule(pars, kDeviceModulePerThread);
         seen[0] = module.Get();
         reused[0] = device->GetDeviceModule(pars, kDeviceModulePerThread).Get() == seen[0];
         firstHolds.set_value();
         secondDone.Wait();
       },
       &firstEnded))
      ->Start();
  ASSERT_EQ(firstHolds.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(RunOnMxThread([&] {
    CAbstractFrameDeviceModulePtr module = device->GetDeviceModule(pars, kDeviceModulePerThread);
    seen[1] = module.Get();
    reused[1] = device->GetDeviceModule(pars, kDeviceModulePerThread).Get() == seen[1];
  }));
  secondDone.Open();
  ASSERT_EQ(firstFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  ASSERT_NE(seen[0], nullptr);
  ASSERT_NE(seen[1], nullptr);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_TRUE(reused[0]);
  EXPECT_TRUE(reused[1]);
  EXPECT_EQ(device->made.load(), 2);
  // Each thread's list was released when the thread ended; the device-wide
  // cache never saw these modules.
  EXPECT_EQ(sModulesAlive.load(), alive);
  EXPECT_EQ(device->GetDeviceModule(pars, 0), device->GetDeviceModule(pars, 0));
  EXPECT_EQ(device->made.load(), 3);
}

TEST(AbstractFrameDeviceTest, ThreadContextCellsAreMadeOnceAndFreedByTheirDestructor) {
  const uint32_t index = MxTlsAlloc(&DestroyThreadContextCell);
  ASSERT_NE(index, kMxTlsInvalidIndex);
  const int32_t alive = sModulesAlive.load();
  auto device = CCountedPtr<CTestDevice>(new CTestDevice);
  ASSERT_TRUE(RunOnMxThread([&] {
    CAbstractFrameDeviceModulePtr* cell = GetThreadContextCell(index);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, nullptr);
    EXPECT_EQ(GetThreadContextCell(index), cell);
    *cell = new CTestModule(device, Pars("x", 1));
  }));
  EXPECT_EQ(sModulesAlive.load(), alive);
  DestroyThreadContextCell(nullptr);  // ignored
  MxTlsFree(index);
}

}  // namespace
