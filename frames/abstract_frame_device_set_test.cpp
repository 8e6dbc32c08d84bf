#include "frames/abstract_frame_device_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_buffer_library.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/fake_frame.h"

namespace {

CAbstractFrameSpec DeviceSetMemorySpec(CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  traits.SetSize(32, 32);
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, traits, kMapModeAny, subtype);
}

template <class Printable>
std::string Printed(const Printable& object) {
  CStringBuilder text;
  object.Print(text);
  return text.GetText();
}

// A device of a test back-end: its own frame type, a native device pointer,
// and frames made for stores.
class CTypedFakeDevice : public CAbstractFrameDevice {
 public:
  CTypedFakeDevice(CAbstractFrameType type, const void* native)
      : CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval), mType(type), mNative(native) {}
  CAbstractFrameType GetFrameType() const override { return mType; }
  const void* GetAPISpecificID() const override { return mNative; }
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override {
    ++storeFrames;
    return new CFakeFrame(store);
  }
  std::atomic<int32_t> storeFrames{0};

 private:
  CAbstractFrameType mType;
  const void* mNative;
};

struct SpawningFixture {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CAbstractSupportFactoryPtr factory{new CAbstractSupportFactory(logger)};
  CAbstractLibraryLoaderSetPtr loaders{new CAbstractLibraryLoaderSet(logger)};

  CAbstractSpawningDeviceSetPtr MakeSet(const CAbstractFrameDeviceSetPtr& parent = nullptr,
                                        bool fromParent = false) {
    return new CAbstractSpawningDeviceSet(factory, loaders, parent, fromParent);
  }
};

TEST(AbstractSpawningDeviceSet, MakesAndKeepsAMemoryDevice) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr set = f.MakeSet();
  EXPECT_EQ(set->GetLogger().Get(), f.logger.Get());
  const CCountedPtr<CAbstractFrame> frame = set->MakeFrame(DeviceSetMemorySpec());
  ASSERT_NE(frame.DynamicCast<CMemoryBufferFrame>(), nullptr);
  ASSERT_EQ(set->GetDeviceCount(), 1);
  const CAbstractFrameDevicePtr device = set->GetDevice(0);
  EXPECT_EQ(frame->GetDevice(), device);
  EXPECT_EQ(device->GetAdapterID().Get(), GetMemoryBufferAdapterID().Get());
  EXPECT_EQ(device.DynamicCast<CMemoryBufferDevice>()->GetLogger().Get(), f.logger.Get());
  // Found again for the next such spec, also through the memory-device call.
  EXPECT_EQ(set->FindDeviceForSpec(DeviceSetMemorySpec(), false), device);
  EXPECT_EQ(set->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(kFrameSubtypeAny), true, true), device);
  EXPECT_EQ(CAbstractFrameDevicePtr(set->GetMemoryBufferDevice()), device);
  EXPECT_EQ(set->GetDeviceCount(), 1);
  EXPECT_EQ(f.logger->Count(), 0u);
}

TEST(AbstractSpawningDeviceSet, MakesNothingForOtherKinds) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr set = f.MakeSet();
  const CAbstractFrameSpec d3d(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault);
  EXPECT_EQ(set->MakeFrame(d3d), nullptr);
  // A memory spec of a GPU adapter and slow memory beyond subtype 2.
  const CAbstractAdapterIDPtr gpu(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 3));
  EXPECT_EQ(set->FindOrMakeDeviceForSpec(CAbstractFrameSpec(kFrameTypeMemoryBuffer, gpu.Get()), true, true),
            nullptr);
  EXPECT_EQ(set->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(CAbstractFrameSubtype(3)), true, true), nullptr);
  EXPECT_EQ(set->GetDeviceCount(), 0);
  const auto lines = f.logger->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text, "Cannot spawn new frame device for spec: " + Printed(d3d));
  // Slow memory (subtype 2) is spawned, but a memory device serves only
  // subtypes 0 and 1, so it is not found again later.
  const CAbstractFrameDevicePtr slow = set->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(CAbstractFrameSubtype(2)), true, false);
  EXPECT_NE(slow.DynamicCast<CMemoryBufferDevice>(), nullptr);
  EXPECT_EQ(set->GetDeviceCount(), 0);  // not kept
}

TEST(AbstractFrameDeviceSet, ChildLeavesNewDevicesToItsParent) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr parent = f.MakeSet();
  const CAbstractFrameDeviceSetPtr child = parent->MakeChildSet(true);
  ASSERT_NE(child.DynamicCast<CAbstractSpawningDeviceSet>(), nullptr);
  EXPECT_EQ(child->GetParentSet().Get(), static_cast<CAbstractFrameDeviceSet*>(parent.Get()));
  const CAbstractFrameDevicePtr device = child->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), true, true);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(child->GetDeviceCount(), 0);
  EXPECT_EQ(parent->GetDeviceCount(), 1);
  EXPECT_TRUE(child->ContainsDevice(device, true));
  EXPECT_FALSE(child->ContainsDevice(device, false));
  EXPECT_EQ(child->FindDeviceForSpec(DeviceSetMemorySpec(), true), device);
  EXPECT_EQ(child->FindDeviceForSpec(DeviceSetMemorySpec(), false), nullptr);

  // Without the flag a spawning child makes and keeps its own device; the
  // parent's is found first when parents may be used.
  const CAbstractFrameDeviceSetPtr own = parent->MakeChildSet(false);
  EXPECT_EQ(own->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), true, true), device);
  const CAbstractFrameDevicePtr mine = own->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), false, true);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine, device);
  EXPECT_EQ(own->GetDeviceCount(), 1);

  // A plain child set without the flag makes nothing itself: the parent
  // makes (and keeps) the device last.
  const CAbstractSpawningDeviceSetPtr emptyParent = f.MakeSet();
  const CAbstractFrameDeviceSetPtr plain(new CAbstractFrameDeviceSet(emptyParent, false, nullptr));
  EXPECT_EQ(plain->GetLogger().Get(), f.logger.Get());  // the parent's
  const CAbstractFrameDevicePtr made = plain->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), true, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(plain->GetDeviceCount(), 0);
  EXPECT_EQ(emptyParent->GetDevice(0), made);
  EXPECT_EQ(plain->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), false, true), nullptr);
}

TEST(AbstractFrameDeviceSet, ListOperations) {
  const CAbstractFrameDeviceSetPtr set(new CAbstractFrameDeviceSet(nullptr, false, nullptr));
  EXPECT_EQ(set->GetFrameType(), kFrameTypeAbstract);
  EXPECT_EQ(set->GetAdapterID(), nullptr);
  EXPECT_TRUE(set->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D9)));
  int native[3];
  const CAbstractFrameDevicePtr a(new CTypedFakeDevice(kFrameTypeDirect3D11, &native[0]));
  const CAbstractFrameDevicePtr b(new CTypedFakeDevice(kFrameTypeDirect3D11, &native[1]));
  const CAbstractFrameDevicePtr c(new CTypedFakeDevice(kFrameTypeCuda, &native[2]));
  EXPECT_FALSE(set->AddDevice(nullptr));
  EXPECT_TRUE(set->AddDevice(a));
  EXPECT_TRUE(set->AddDevice(b));
  EXPECT_TRUE(set->AddDevice(c));
  EXPECT_TRUE(set->AddDevice(b));  // already listed: not twice
  EXPECT_EQ(set->GetDeviceCount(), 3);
  EXPECT_EQ(set->GetDevice(-1), nullptr);
  EXPECT_EQ(set->GetDevice(3), nullptr);
  EXPECT_EQ(set->IndexOfDevice(c), 2);

  EXPECT_EQ(set->FindDeviceOfType(kFrameTypeDirect3D11, &native[1], false), b);
  EXPECT_EQ(set->FindDeviceOfType(kFrameTypeCuda, &native[1], false), nullptr);
  EXPECT_EQ(set->FindDeviceOfType(kFrameTypeDirect3D11, nullptr, false), nullptr);

  EXPECT_TRUE(set->RemoveDevice(a));
  EXPECT_FALSE(set->RemoveDevice(a));
  EXPECT_EQ(set->GetDevice(0), b);
  EXPECT_EQ(set->GetDevice(1), c);
  EXPECT_EQ(set->IndexOfDevice(a), -1);
  EXPECT_EQ(a->GetFrameType(), kFrameTypeDirect3D11);  // still alive for its holder

  // A child finds its parent's devices by type when asked.
  const CAbstractFrameDeviceSetPtr child = set->MakeChildSet(false);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child.DynamicCast<CAbstractSpawningDeviceSet>(), nullptr);
  EXPECT_EQ(child->FindDeviceOfType(kFrameTypeCuda, &native[2], true), c);
  EXPECT_EQ(child->FindDeviceOfType(kFrameTypeCuda, &native[2], false), nullptr);

  // A set that neither has nor makes a memory device answers none.
  EXPECT_EQ(set->GetMemoryBufferDevice(), nullptr);
  EXPECT_EQ(set->MakeFrame(DeviceSetMemorySpec()), nullptr);
}

TEST(AbstractFrameDeviceSet, ManyDevicesGrowTheList) {
  const CAbstractFrameDeviceSetPtr set(new CAbstractFrameDeviceSet(nullptr, false, nullptr));
  std::vector<CAbstractFrameDevicePtr> devices;
  for (int32_t i = 0; i < 40; ++i) {
    devices.emplace_back(new CTypedFakeDevice(kFrameTypeCuda, nullptr));
    ASSERT_TRUE(set->AddDevice(devices.back()));
  }
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(set->GetDevice(i), devices[i]);
}

TEST(AbstractFrameDeviceSet, MakesFramesForStores) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr set = f.MakeSet();
  const CCountedPtr<CTypedFakeDevice> fake(new CTypedFakeDevice(kFrameTypeCuda, nullptr));
  set->AddDevice(CAbstractFrameDevicePtr(fake.Get()));
  const CAbstractFrameSpec cuda(kFrameTypeCuda, nullptr, FakePictureTraits());
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(fake, cuda, "Cuda"));
  EXPECT_NE(set->MakeFrameForStore(store), nullptr);
  EXPECT_EQ(fake->storeFrames.load(), 1);

  // No listed device serves memory: the set spawns one, keeps it and asks it.
  const CMemoryBufferDevicePtr memory(new CMemoryBufferDevice(nullptr, nullptr));
  const CAbstractFrameStorePtr memoryStore(new CAbstractFrameStore(memory, DeviceSetMemorySpec(), "Memory"));
  const CCountedPtr<CAbstractFrame> frame = set->MakeFrameForStore(memoryStore);
  ASSERT_NE(frame.DynamicCast<CMemoryBufferFrame>(), nullptr);
  EXPECT_EQ(set->GetDeviceCount(), 2);
  EXPECT_NE(set->GetDevice(1).DynamicCast<CMemoryBufferDevice>(), nullptr);

  // The store form over a set binds the store to the set's memory device.
  const CAbstractFrameStorePtr fromSet(new CAbstractFrameStore(DeviceSetMemorySpec(), CAbstractFrameDeviceSetPtr(set.Get()), "From set"));
  EXPECT_EQ(fromSet->GetDevice(), set->GetDevice(1));
  EXPECT_NE(fromSet->TakeFrame(true).DynamicCast<CMemoryBufferFrame>(), nullptr);
}

TEST(AbstractFrameDeviceSet, ThreadsMakeAMissingDeviceOnce) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr set = f.MakeSet();
  std::vector<std::thread> threads;
  std::vector<CAbstractFrameDevicePtr> found(8);
  for (int32_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { found[i] = set->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), true, true); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(set->GetDeviceCount(), 1);
  for (const auto& device : found) EXPECT_EQ(device, set->GetDevice(0));
}

TEST(AbstractFrameDeviceSet, PrintForms) {
  SpawningFixture f;
  const CAbstractSpawningDeviceSetPtr parent = f.MakeSet();
  const CAbstractFrameDevicePtr device = parent->FindOrMakeDeviceForSpec(DeviceSetMemorySpec(), true, true);
  const std::string devicePrinted = Printed(*device);
  EXPECT_EQ(Printed(*parent), "[[0:" + devicePrinted + "] LibrarySet:[] SupportFactory:[CAbstractSupportFactory]]");

  const CAbstractFrameDeviceSetPtr child(new CAbstractFrameDeviceSet(parent, true, nullptr));
  EXPECT_EQ(Printed(*child), "[NewDevicesFromParentSet ParentSet:" + Printed(*parent) + "]");
  const CAbstractFrameDevicePtr extra(new CTypedFakeDevice(kFrameTypeCuda, nullptr));
  child->AddDevice(device);
  child->AddDevice(extra);
  const CAbstractFrameDeviceSetPtr plainChild(new CAbstractFrameDeviceSet(child, false, nullptr));
  EXPECT_EQ(Printed(*child), "[0:" + devicePrinted + " 1:" + Printed(*extra) +
                                 " NewDevicesFromParentSet ParentSet:" + Printed(*parent) + "]");
  EXPECT_EQ(Printed(*plainChild), "[ParentSet:" + Printed(*child) + "]");

  const CAbstractSpawningDeviceSetPtr bare(new CAbstractSpawningDeviceSet(nullptr, nullptr, nullptr, false));
  EXPECT_EQ(Printed(*bare), "[[] LibrarySet:(null) SupportFactory:(null)]");
}

TEST(AbstractLibraryLoaderSet, LoadsTheMemoryLibraryOnly) {
  const CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  const CAbstractLibraryLoaderSetPtr set(new CAbstractLibraryLoaderSet(logger));
  EXPECT_EQ(set->FindLibrary(kFrameTypeMemoryBuffer, kFrameSubtypeDefault), nullptr);
  const CAbstractFrameLibraryPtr library = set->FindOrLoadLibrary(kFrameTypeMemoryBuffer, kFrameSubtypeDefault);
  ASSERT_NE(library.DynamicCast<CMemoryBufferLibrary>(), nullptr);
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeMemoryBuffer, CAbstractFrameSubtype(2)), library);
  EXPECT_EQ(set->GetCount(), 1);
  CStringBuilder printed;
  set->Print(printed);
  EXPECT_EQ(std::string(printed.GetText()).rfind("[0:[Library:", 0), 0u) << printed.GetText();

  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->GetCount(), 1);
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, "Cannot load new frame library of type Direct3D11 / Default (5 / 1).");
}

}  // namespace
