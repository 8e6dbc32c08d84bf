#pragma once
// The controls of a stand-in CUDA driver (frames/cuda/testdata/fake_cuda.cpp), reached
// through a load of its own: the library's load shares the module, so both
// see one state. Making one resets the driver to no devices, contexts that
// work and contexts of API version 4000.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/system/library_loader.h"

class CFakeCudaDriver {
 public:
  explicit CFakeCudaDriver(const char* path) : mPath(path) {
    std::string error;
    mModule = MxLoadLibraryAtPath(path, &error);
    EXPECT_NE(mModule, nullptr) << error;
    Configure(0, 0, 4000);
    SetDevices(0, 0);
    SetContextResults(0, 0, 4000);
    UseHostMemory(false, 512);
    SetModuleResults(0, 0, 0, 0);
    ConfigureInterop(nullptr, 0);
    ClearEvents();
  }
  ~CFakeCudaDriver() { MxFreeLibrary(mModule); }
  CFakeCudaDriver(const CFakeCudaDriver&) = delete;
  CFakeCudaDriver& operator=(const CFakeCudaDriver&) = delete;

  void Configure(int32_t initResult, int32_t versionResult, int32_t driverVersion) {
    Entry<void (*)(int32_t, int32_t, int32_t)>("FakeCudaConfigure")(initResult, versionResult,
                                                                    driverVersion);
  }
  void SetDevices(int32_t count, int32_t countResult) {
    Entry<void (*)(int32_t, int32_t)>("FakeCudaSetDevices")(count, countResult);
  }
  void SetCapability(int32_t ordinal, int32_t major, int32_t minor, int32_t result) {
    Entry<void (*)(int32_t, int32_t, int32_t, int32_t)>("FakeCudaSetCapability")(ordinal, major,
                                                                                minor, result);
  }
  // count devices, all of compute capability 3.0.
  void SetCapableDevices(int32_t count) {
    SetDevices(count, 0);
    for (int32_t i = 0; i < count; ++i) SetCapability(i, 3, 0, 0);
  }
  // What cuCtxCreate and cuCtxPushCurrent answer, and new contexts' API version.
  void SetContextResults(int32_t createResult, int32_t pushResult, uint32_t apiVersion) {
    Entry<void (*)(int32_t, int32_t, uint32_t)>("FakeCudaSetContextResults")(
        createResult, pushResult, apiVersion);
  }
  uint32_t LastInitFlags() { return Entry<uint32_t (*)()>("FakeCudaLastInitFlags")(); }
  uint32_t LastCreateFlags() { return Entry<uint32_t (*)()>("FakeCudaLastCreateFlags")(); }
  int32_t LiveContexts() { return Entry<int32_t (*)()>("FakeCudaLiveContexts")(); }
  // The calling thread's context stack.
  int32_t StackDepth() { return Entry<int32_t (*)()>("FakeCudaStackDepth")(); }
  void* CurrentContext() { return Entry<void* (*)()>("FakeCudaCurrentContext")(); }
  // The last memory call as text, "cuMemAlloc_v2 bytes=2560".
  std::string LastCall() { return Entry<const char* (*)()>("FakeCudaLastCall")(); }
  // Device memory in host memory: pitched allocations of the current API are
  // real blocks with pitches that are multiples of pitchAlign, 2D copies of
  // the current API move bytes, host registrations give device pointers.
  void UseHostMemory(bool on, int32_t pitchAlign) {
    Entry<void (*)(int32_t, int32_t)>("FakeCudaUseHostMemory")(on ? 1 : 0, pitchAlign);
  }
  // The index-th next allocation, host registration or device-pointer query
  // fails (-1: none).
  void FailAt(int32_t allocation, int32_t registration, int32_t devicePointer) {
    Entry<void (*)(int32_t, int32_t, int32_t)>("FakeCudaFailAt")(allocation, registration,
                                                                 devicePointer);
  }
  int32_t LiveAllocations() { return Entry<int32_t (*)()>("FakeCudaLiveAllocations")(); }
  int32_t RegisteredBlocks() { return Entry<int32_t (*)()>("FakeCudaRegisteredBlocks")(); }
  int32_t RegisterCalls() { return Entry<int32_t (*)()>("FakeCudaRegisterCalls")(); }
  uint64_t RegisteredBytes(const void* host) {
    return Entry<uint64_t (*)(const void*)>("FakeCudaRegisteredBytes")(host);
  }
  // What loading, launching and the stream queries after a launch answer.
  void SetModuleResults(int32_t loadResult, int32_t launchResult, int32_t notReadyQueries,
                        int32_t queryResult) {
    Entry<void (*)(int32_t, int32_t, int32_t, int32_t)>("FakeCudaSetModuleResults")(
        loadResult, launchResult, notReadyQueries, queryResult);
  }
  // Module loads, launches (kernel, grid, block and each declared parameter)
  // and texture-reference calls, one per line.
  std::string Events() { return Entry<const char* (*)()>("FakeCudaEvents")(); }
  // Graphics interop: the entry that fails with result (null: none), the
  // device a legacy create reports (-1: the asked one), the legacy pitch.
  void ConfigureInterop(const char* failing, int32_t result, int32_t reportedDevice = -1,
                        uint64_t pitch = 256) {
    Entry<void (*)(const char*, int32_t, int32_t, uint64_t)>("FakeCudaInteropConfigure")(failing, result,
                                                                                     reportedDevice, pitch);
  }
  int32_t InteropRegistered() { return Entry<int32_t (*)()>("FakeCudaInteropRegistered")(); }
  int32_t InteropMapped() { return Entry<int32_t (*)()>("FakeCudaInteropMapped")(); }
  void* InteropNative() { return Entry<void* (*)()>("FakeCudaInteropNative")(); }
  void ClearEvents() { Entry<void (*)()>("FakeCudaClearEvents")(); }
  int32_t LiveModules() { return Entry<int32_t (*)()>("FakeCudaLiveModules")(); }
  int32_t UnloadsOutsideContext() {
    return Entry<int32_t (*)()>("FakeCudaUnloadsOutsideContext")();
  }
  uint32_t LastMaxRegisters() { return Entry<uint32_t (*)()>("FakeCudaLastMaxRegisters")(); }
  // An exported function's address, for comparing with the entries.
  void* Export(const char* name) const { return MxFindLibraryEntry(mModule, name); }
  const char* Path() const { return mPath; }

 private:
  template <class Fn>
  Fn Entry(const char* name) {
    void* entry = MxFindLibraryEntry(mModule, name);
    EXPECT_NE(entry, nullptr) << name;
    return reinterpret_cast<Fn>(entry);
  }

  const char* mPath;
  MxLibraryHandle mModule = nullptr;
};
