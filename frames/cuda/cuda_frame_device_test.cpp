/*
 * Checks the CUDA frame device and the spawning device set against a fake driver whose device
 * count, capability, API version and call results the tests choose. Set-up loads the fake as a
 * library and makes an adapter on it; a test then makes a device or asks the set for one and
 * compares result codes, the driver's text of its last call and the lines caught by a recording
 * logger. Settings that concern the context must be in place before the device is made, because it
 * reads the API version then. After each test the driver has to count no live context and an empty
 * context stack, so a test must let go of whatever it created.
 */
#include "frames/cuda/cuda_frame_device.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_spec.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "sockets/core/socket_result.h"

namespace {

// Driver errors sit in the low bits above 0x8BF40000: 0x65 is 101, the missing device, and 0xD7 is
// 215, the unsupported limit.
constexpr UlqResult kInvalidDevice = static_cast<UlqResult>(0x8BF40065u);
constexpr UlqResult kUnsupportedLimit = static_cast<UlqResult>(0x8BF400D7u);

// Each test runs on a fresh fixture with its own library object, so an entry emptied in one test
// is back in the next.
class CudaFrameDeviceTest : public testing::Test {
 protected:
  // The driver file is chosen at construction because SetUp already loads the library from its
  // path.
  explicit CudaFrameDeviceTest(const char* driverPath = TARNIX_FAKE_CUDA_FULL)
      : driver_(driverPath) {}

  void SetUp() override {
    // Two devices with the adapter on ordinal 1: a result of 0 for a device handle then shows that
    // the handle did not come from the adapter.
    driver_.SetCapableDevices(2);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(adapterID_, kGPUManufacturerNVIDIA, "GPU", library_, int32_t{1}, logger_),
              kResultSuccess);
    // Drops anything logged while loading, so that tests can demand an empty log or an exact
    // number of lines.
    recorder_->Clear();
  }
  // Runs after the test body's locals are gone but before the fixture's members are, so a device
  // held by a member has to be released in the test itself.
  void TearDown() override {
    // Every device destroyed its context and left no context current.
    EXPECT_EQ(driver_.LiveContexts(), 0);
    EXPECT_EQ(driver_.StackDepth(), 0);
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void; a failed creation
  // therefore comes back as a null pointer.
  CCudaFrameDevicePtr MakeDevice() {
    CCudaFrameDevicePtr device;
    EXPECT_EQ(SafeNew(device, adapterID_), kResultSuccess);
    return device;
  }
  // A context made through the driver itself, current on no thread.
  CUcontext MakeForeignContext(CUdevice device) {
    CUcontext context = nullptr;
    EXPECT_EQ(Driver<PFN_cuCtxCreate>("cuCtxCreate")(&context, 0, device), 0);
    // cuCtxCreate leaves the new context on the calling thread's stack, so it is popped here. The
    // caller then owns the context and must destroy it or hand it to a device.
    CUcontext popped = nullptr;
    Driver<PFN_cuCtxPopCurrent>("cuCtxPopCurrent")(&popped);
    return context;
  }
  template <class Fn>
  Fn Driver(const char* name) {
    // The export is a bare address. The caller names the function type, which must match the
    // entry's real signature.
    return reinterpret_cast<Fn>(driver_.Export(name));
  }

  CFakeCudaDriver driver_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  // Initialised from recorder_, which therefore has to be declared before it.
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
  CCudaAdapterIDPtr adapterID_;
};

TEST_F(CudaFrameDeviceTest, MakesItsOwnContextAndLeavesItCurrentNowhere) {
  CCudaFrameDevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(driver_.LiveContexts(), 1);
  // The flag value is the driver's record of what the constructor passed to cuCtxCreate.
  EXPECT_EQ(driver_.LastCreateFlags(), 8u);  // CU_CTX_MAP_HOST, automatic scheduling
  EXPECT_EQ(driver_.StackDepth(), 0);
  EXPECT_NE(device->GetContext(), nullptr);
  EXPECT_EQ(device->GetAPISpecificID(), static_cast<const void*>(device->GetContext()));
  EXPECT_EQ(device->GetDeviceHandle(), 1);
  EXPECT_EQ(device->GetApiVersion(), 4000u);
  EXPECT_STREQ(device->GetDeviceName(), "Fake CUDA Device 1");
  EXPECT_EQ(device->GetFrameType(), kFrameTypeCuda);
  EXPECT_EQ(device->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  EXPECT_EQ(device->GetLogger(), logger_);

  // The base class's part of the text is taken from PrintFields, so this check pins the brackets
  // and the CUDA suffix and not the fields in front of them.
  CStringBuilder fields;
  device->PrintFields(fields);
  CStringBuilder text;
  device->Print(text);
  EXPECT_EQ(std::string(text.GetText()),
            "[" + std::string(fields.GetText()) + " CudaDevice:1 APIVersion:4000]");
  device.Clear();
  EXPECT_EQ(driver_.LiveContexts(), 0);
}

// The adapter was made while the driver still showed two capable devices. Each case changes the
// driver afterwards, so the refusal has to come from the device's constructor.
TEST_F(CudaFrameDeviceTest, RefusesDevicesThatChangedUnderTheAdapter) {
  struct Case {
    const char* what;
    int32_t count;
    int32_t major;
    int32_t createResult;
    UlqResult expected;
  };
  // With a count of 1 the adapter's ordinal 1 is no longer below the count, which gives 101. Major
  // version 2 gives 215, and a creation result of 2 is passed on as 0x8BF40002.
  const Case cases[] = {
      {"device gone", 1, 3, 0, kInvalidDevice},
      {"compute capability 2.x", 2, 2, 0, kUnsupportedLimit},
      {"context creation fails", 2, 3, 2, static_cast<UlqResult>(0x8BF40002u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver_.SetDevices(c.count, 0);
    driver_.SetCapability(1, c.major, 0, 0);
    // The arguments are the results of creating and of pushing a context, then the API version the
    // driver reports.
    driver_.SetContextResults(c.createResult, 0, 4000);
    CCudaFrameDevicePtr device;
    EXPECT_EQ(SafeNew(device, adapterID_), c.expected);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(recorder_->Joined(), "");  // the maker's SafeNew logs
    EXPECT_EQ(driver_.LiveContexts(), 0);
    EXPECT_EQ(driver_.StackDepth(), 0);
  }
}

TEST_F(CudaFrameDeviceTest, AdoptsAContextAndTakesItsDevice) {
  // Made on device 0 while the adapter names device 1, so the two possible sources of the device
  // handle can be told apart.
  const CUcontext context = MakeForeignContext(0);
  CCudaFrameDevicePtr device;
  ASSERT_EQ(SafeNew(device, adapterID_, context), kResultSuccess);
  EXPECT_EQ(device->GetContext(), context);
  EXPECT_EQ(device->GetDeviceHandle(), 0);  // the context's, not the adapter's ordinal
  EXPECT_EQ(device->GetApiVersion(), 4000u);
  EXPECT_EQ(driver_.StackDepth(), 0);
  device.Clear();
  EXPECT_EQ(driver_.LiveContexts(), 0);  // destroyed with the device

  // A context on a device too old is refused and stays its maker's.
  driver_.SetCapability(0, 2, 0, 0);
  const CUcontext old = MakeForeignContext(0);
  // The constructor throws after looking at the context's device, and a throwing constructor runs
  // no destructor, so the context stays alive and the count below is still 1.
  EXPECT_EQ(SafeNew(device, adapterID_, old), kUnsupportedLimit);
  EXPECT_EQ(driver_.StackDepth(), 0);
  EXPECT_EQ(driver_.LiveContexts(), 1);
  // Nobody else owns the refused context; without this call TearDown would count it as live.
  Driver<PFN_cuCtxDestroy>("cuCtxDestroy")(old);
}

TEST_F(CudaFrameDeviceTest, ContextLockPushesAndPopsOnce) {
  CCudaFrameDevicePtr device = MakeDevice();
  // Unlocking before any lock is refused, and no pop reaches the driver's stack.
  EXPECT_EQ(device->DoUnlockContext(), kResultUnexpected);

  ASSERT_EQ(device->DoLockContext(false), kResultSuccess);
  EXPECT_TRUE(device->IsContextPushed());
  EXPECT_EQ(driver_.CurrentContext(), static_cast<void*>(device->GetContext()));
  // A second lock by the holder is refused and leaves the first intact.
  EXPECT_EQ(device->DoLockContext(false), kResultUnexpected);
  // Still one entry: the refused lock pushed nothing, so a single unlock empties the stack.
  EXPECT_EQ(driver_.StackDepth(), 1);
  EXPECT_EQ(device->DoUnlockContext(), kResultSuccess);
  EXPECT_FALSE(device->IsContextPushed());
  EXPECT_EQ(driver_.StackDepth(), 0);
  EXPECT_EQ(device->DoUnlockContext(), kResultUnexpected);

  // The guard takes the same path; the lock is free again afterwards.
  {
    // Destroyed at the end of the block, which unlocks the device; the stack is checked again
    // after that.
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
    EXPECT_TRUE(guard.IsLocked());
    EXPECT_EQ(driver_.StackDepth(), 1);
  }
  EXPECT_EQ(driver_.StackDepth(), 0);
  // Refused locks and unlocks are reported by result code only and leave no log line.
  EXPECT_EQ(recorder_->Joined(), "");
}

TEST_F(CudaFrameDeviceTest, AnotherThreadWaitsForTheLock) {
  CCudaFrameDevicePtr device = MakeDevice();
  ASSERT_EQ(device->DoLockContext(false), kResultSuccess);
  UlqResult tried = kResultSuccess;
  // The try form is needed here. A waiting lock would block the thread while this one holds the
  // device, and join would never return.
  std::thread([&] { tried = device->DoLockContext(true); }).join();
  EXPECT_EQ(tried, kSocketTimedOut);
  EXPECT_EQ(device->DoUnlockContext(), kResultSuccess);

  // Once released, another thread gets the context current on itself.
  void* current = nullptr;
  // Starts at -1, so a thread that fails to lock and returns early is not mistaken for one that
  // left an empty stack. The depth is read on that thread because CUDA keeps a context stack per
  // thread.
  int32_t depthAfter = -1;
  std::thread([&] {
    if (device->DoLockContext(false) != kResultSuccess) return;
    current = driver_.CurrentContext();
    device->DoUnlockContext();
    depthAfter = driver_.StackDepth();
  }).join();
  EXPECT_EQ(current, static_cast<void*>(device->GetContext()));
  EXPECT_EQ(depthAfter, 0);
}

TEST_F(CudaFrameDeviceTest, PushAndPopFailuresAreLoggedAndTheLockReleased) {
  CCudaFrameDevicePtr device = MakeDevice();
  // Creation still works while each push now fails with 201, which is 0xC9 in the code expected
  // from the lock.
  driver_.SetContextResults(0, 201, 4000);
  EXPECT_EQ(device->DoLockContext(false), static_cast<UlqResult>(0x8BF400C9u));
  ASSERT_EQ(recorder_->Lines().size(), 1u);
  EXPECT_EQ(recorder_->Lines()[0].function, "CCudaFrameDevice::DoLockContext");
  EXPECT_EQ(recorder_->Lines()[0].level, kLogError);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(recorder_->Lines()[0].text.rfind("Cuda error 201 pushing context ", 0), 0u);
  EXPECT_FALSE(device->IsContextPushed());
  // Pushes must work again, or the thread below would fail for the driver's reason and not because
  // of the lock.
  driver_.SetContextResults(0, 0, 4000);
  // Released: another thread can take it.
  bool taken = false;
  // Asked from another thread with the try form, so a lock left behind by the failed push shows up
  // as a refusal and not as a hang.
  std::thread([&] {
    taken = device->DoLockContext(true) == kResultSuccess;
    if (taken) device->DoUnlockContext();
  }).join();
  EXPECT_TRUE(taken);

  // A context pushed on top inside the lock is what the unlock pops: logged,
  // and the lock is released all the same.
  const CUcontext foreign = MakeForeignContext(0);
  ASSERT_EQ(device->DoLockContext(false), kResultSuccess);
  // The stack now holds the device's context with the foreign one on top, and the unlock takes off
  // the foreign one.
  Driver<PFN_cuCtxPushCurrent>("cuCtxPushCurrent")(foreign);
  recorder_->Clear();
  EXPECT_EQ(device->DoUnlockContext(), kResultSuccess);
  ASSERT_EQ(recorder_->Lines().size(), 1u);
  EXPECT_EQ(recorder_->Lines()[0].function, "CCudaFrameDevice::DoUnlockContext");
  EXPECT_EQ(recorder_->Lines()[0].text.rfind("Cuda context stack error! Popped context ", 0), 0u);
  EXPECT_FALSE(device->IsContextPushed());
  // The device's own context is still on the stack after the mismatched pop. It is taken off by
  // hand so that TearDown finds the stack empty.
  CUcontext popped = nullptr;
  Driver<PFN_cuCtxPopCurrent>("cuCtxPopCurrent")(&popped);
  EXPECT_EQ(popped, device->GetContext());
  Driver<PFN_cuCtxDestroy>("cuCtxDestroy")(foreign);
}

TEST_F(CudaFrameDeviceTest, PitchedAllocationNeedsTheContextAndASize) {
  CCudaFrameDevicePtr device = MakeDevice();
  // Both outputs start at 1, so the zeros expected after the refusal prove that they were written.
  CUdeviceptr address = 1;
  size_t pitch = 1;
  EXPECT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 215);  // not locked
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(pitch, 0u);
  EXPECT_EQ(device->MemFree(0x7F0000), 215);

  // Declared after the device, the guard goes first and pops the context before the device pointer
  // is released. From here on a 215 can only come from the arguments.
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
  EXPECT_EQ(device->MemAllocPitch(&address, &pitch, 0, 1000), 215);
  EXPECT_EQ(device->MemAllocPitch(&address, &pitch, 10, 0), 215);
  EXPECT_EQ(device->MemFree(0), 215);

  ASSERT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemAllocPitch_v2 width=1000 height=10 element=16");
  EXPECT_EQ(address, 0x7F0000u);
  EXPECT_EQ(pitch, 1024u);  // the driver's choice
  EXPECT_EQ(device->MemFree(address), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemFree_v2 address=7F0000");

  // Without the pitched entry: rows padded to 256 bytes.
  library_->cuMemAllocPitch = {};
  // The device shares library_ and sees the emptied entry on its next call. 1000 bytes are padded
  // to 1024, and 10 rows of that make 10240.
  ASSERT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemAlloc_v2 bytes=10240");
  EXPECT_EQ(pitch, 1024u);
  library_->cuMemAlloc = {};
  EXPECT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 999);
  library_->cuMemFree = {};
  EXPECT_EQ(device->MemFree(0x7F0000), 999);
}

TEST_F(CudaFrameDeviceTest, ContextsBeforeApiThreeTwoUseTheLegacyForms) {
  // Has to come before MakeDevice, since the device keeps the version it read when it was made.
  // 3010 lies below 3020, the first version served by the current forms.
  driver_.SetContextResults(0, 0, 3010);
  CCudaFrameDevicePtr device = MakeDevice();
  EXPECT_EQ(device->GetApiVersion(), 3010u);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
  CUdeviceptr address = 0;
  size_t pitch = 0;
  ASSERT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemAllocPitch width=1000 height=10 element=16");
  EXPECT_EQ(address, 0x7F0000u);
  EXPECT_EQ(pitch, 1024u);
  EXPECT_EQ(device->MemFree(address), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemFree address=7F0000");
  library_->cuMemAllocPitch = {};
  ASSERT_EQ(device->MemAllocPitch(&address, &pitch, 10, 1000), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemAlloc bytes=10240");

  CUDA_ARRAY3D_DESCRIPTOR descriptor = {};
  // Non-zero seeds: the legacy record has neither field, so the zeros checked later must be set by
  // the device.
  descriptor.Depth = 7;
  descriptor.Flags = 7;
  // No real array is behind this handle; the descriptor's address merely supplies a non-null
  // value.
  CUarray array = reinterpret_cast<CUarray>(&descriptor);
  ASSERT_EQ(device->ArrayGetDescriptor(&descriptor, array), 0);
  EXPECT_EQ(driver_.LastCall(), "cuArrayGetDescriptor");
  // The fake answers 640 x 360 from the plain entry and 1920 x 1080 from the _v2 one, so the size
  // also tells which record was read.
  EXPECT_EQ(descriptor.Width, 640u);
  EXPECT_EQ(descriptor.Height, 360u);
  EXPECT_EQ(descriptor.Format, 1);
  EXPECT_EQ(descriptor.NumChannels, 4u);
  EXPECT_EQ(descriptor.Depth, 0u);
  EXPECT_EQ(descriptor.Flags, 0u);

  ASSERT_EQ(device->TexRefSetAddress2D(nullptr, 320, 240, 1, 4, 0x7F0000, 1280), 0);
  EXPECT_EQ(driver_.LastCall(),
            "cuTexRefSetAddress2D 320x240 format=1 channels=4 address=7F0000 pitch=1280");
}

TEST_F(CudaFrameDeviceTest, ArrayDescriptorAndTextureAddressInTheCurrentForms) {
  CCudaFrameDevicePtr device = MakeDevice();
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
  CUDA_ARRAY3D_DESCRIPTOR descriptor = {};
  descriptor.Depth = 7;
  CUarray array = reinterpret_cast<CUarray>(&descriptor);
  ASSERT_EQ(device->ArrayGetDescriptor(&descriptor, array), 0);
  EXPECT_EQ(driver_.LastCall(), "cuArrayGetDescriptor_v2");
  EXPECT_EQ(descriptor.Width, 1920u);
  EXPECT_EQ(descriptor.Height, 1080u);
  EXPECT_EQ(descriptor.Format, 2);
  EXPECT_EQ(descriptor.NumChannels, 1u);
  EXPECT_EQ(descriptor.Depth, 0u);

  // A failed query leaves the descriptor as it was.
  CUDA_ARRAY3D_DESCRIPTOR untouched = {};
  untouched.Width = 5;
  // The null array makes the driver's query fail, and its result 1 is returned as it is.
  EXPECT_EQ(device->ArrayGetDescriptor(&untouched, nullptr), 1);
  EXPECT_EQ(untouched.Width, 5u);

  ASSERT_EQ(device->TexRefSetAddress2D(nullptr, 320, 240, 2, 1, 0x7F0000, 512), 0);
  EXPECT_EQ(driver_.LastCall(),
            "cuTexRefSetAddress2D_v2 320x240 format=2 channels=1 address=7F0000 pitch=512");

  // Emptied after the successful calls, so the 999 that follows is due to the missing entries
  // alone.
  library_->cuArrayGetDescriptor = {};
  library_->cuTexRefSetAddress2D = {};
  EXPECT_EQ(device->ArrayGetDescriptor(&descriptor, array), 999);
  EXPECT_EQ(device->TexRefSetAddress2D(nullptr, 320, 240, 2, 1, 0x7F0000, 512), 999);
}

// A driver without cuCtxGetApiVersion: API version 0, plain entries only.
class LegacyCudaFrameDeviceTest : public CudaFrameDeviceTest {
 protected:
  LegacyCudaFrameDeviceTest() : CudaFrameDeviceTest(TARNIX_FAKE_CUDA_LEGACY) {}
};

TEST_F(LegacyCudaFrameDeviceTest, ApiVersionZeroCallsThePlainEntries) {
  CCudaFrameDevicePtr device = MakeDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetApiVersion(), 0u);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
  CUdeviceptr address = 0;
  size_t pitch = 0;
  ASSERT_EQ(device->MemAllocPitch(&address, &pitch, 4, 100), 0);
  EXPECT_EQ(driver_.LastCall(), "cuMemAllocPitch width=100 height=4 element=16");
  // 512 is the pitch the driver chose; the device's own padding to 256 would have given 256 for a
  // row of 100 bytes.
  EXPECT_EQ(pitch, 512u);
}

// ---- Spawning set

class CudaSpawningDeviceSetTest : public CudaFrameDeviceTest {
 protected:
  // A spec without image traits, which is enough for choosing a device. A null adapter is allowed
  // and is one of the refused cases.
  CAbstractFrameSpec Spec(CAbstractFrameSubtype subtype, CAbstractAdapterID* adapter) {
    return CAbstractFrameSpec(kFrameTypeCuda, adapter, kMapModeAny, subtype);
  }

  // The factory carries the recording logger, so the set's warnings end up in recorder_.
  CCudaSpawningDeviceSetPtr set_{new CCudaSpawningDeviceSet(
      CAbstractSupportFactoryPtr(new CAbstractSupportFactory(logger_)), nullptr, nullptr, false)};
};

TEST_F(CudaSpawningDeviceSetTest, MakesDevicesOnCudaAdapters) {
  for (const CAbstractFrameSubtype subtype :
       {kFrameSubtypeAny, kFrameSubtypeDefault, kFrameSubtypeCudaHostMapAliased}) {
    SCOPED_TRACE(subtype);
    // The returned pointer goes at the end of each round, but the set keeps its device, which is
    // how the second round can find the first one's.
    const CAbstractFrameDevicePtr device =
        set_->FindOrMakeDeviceForSpec(Spec(subtype, adapterID_.Get()), true, true);
    ASSERT_NE(device, nullptr) << recorder_->Joined();
    EXPECT_NE(device.DynamicCast<CCudaFrameDevice>(), nullptr);
    EXPECT_EQ(device->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  }
  // A device serves specs of subtype Any and Default only, so the host-mapped
  // kind got a device of its own.
  EXPECT_EQ(set_->GetDeviceCount(), 2);
  EXPECT_EQ(driver_.LiveContexts(), 2);
  // The set is a fixture member and would outlive TearDown's count of live contexts together with
  // its two devices.
  set_.Clear();
}

TEST_F(CudaSpawningDeviceSetTest, OtherKindsAndAdaptersGoToTheBase) {
  const CAbstractAdapterIDPtr dummy(
      new CAbstractDummyAdapterID(logger_, kGPUManufacturerNVIDIA, "GPU", 0));
  // Each spec misses one condition: a subtype the set makes no device for, an NVIDIA adapter that
  // is not a CUDA one, and no adapter at all.
  const CAbstractFrameSpec specs[] = {
      Spec(kFrameSubtypeCudaD3D11Aliased, adapterID_.Get()),
      Spec(kFrameSubtypeDefault, dummy.Get()),
      Spec(kFrameSubtypeDefault, nullptr),
  };
  for (const CAbstractFrameSpec& spec : specs) {
    recorder_->Clear();
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(spec, true, true), nullptr);
    EXPECT_EQ(recorder_->Joined().rfind("Cannot spawn new frame device for spec: ", 0), 0u)
        << recorder_->Joined();
  }
  EXPECT_EQ(driver_.LiveContexts(), 0);
}

TEST_F(CudaSpawningDeviceSetTest, AFailedDeviceIsLoggedAsItsCreation) {
  driver_.SetContextResults(2, 0, 4000);
  EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameSubtypeDefault, adapterID_.Get()), true, true),
            nullptr);
  // One line only: the device's constructor logs nothing and leaves the report to the set.
  ASSERT_EQ(recorder_->Lines().size(), 1u);
  const CRecordedLine line = recorder_->Lines()[0];
  EXPECT_EQ(line.function, "CCudaSpawningDeviceSet::AttemptToMakeNewDeviceLocked");
  EXPECT_EQ(line.level, kLogWarning);
  // The message prints the code as a signed decimal: 0x8BF40002 is -1946943486.
  EXPECT_EQ(line.text, "Error -1946943486 (" + std::string(ResultName(0x8BF40002u)) +
                           ") evaluating SafeNew(CCudaFrameDevicePtr, adapterID) at line 1925.");
}

TEST_F(CudaSpawningDeviceSetTest, ChildSetsAreCudaSetsBelowThisOne) {
  const CAbstractFrameDeviceSetPtr child = set_->MakeChildSet(true);
  ASSERT_NE(child, nullptr);
  EXPECT_NE(child.DynamicCast<CCudaSpawningDeviceSet>(), nullptr);
  EXPECT_EQ(child->GetParentSet().Get(), static_cast<CAbstractFrameDeviceSet*>(set_.Get()));
  EXPECT_TRUE(child->GetNewDevicesFromParentSet());
  // The child leaves making the device to its parent, which keeps it.
  EXPECT_NE(child->FindOrMakeDeviceForSpec(Spec(kFrameSubtypeDefault, adapterID_.Get()), true, true),
            nullptr);
  EXPECT_EQ(set_->GetDeviceCount(), 1);
  // The new device is kept by the parent. The child pointer goes at the end of the body, so
  // nothing holds the context when TearDown counts.
  set_.Clear();
}

}  // namespace
