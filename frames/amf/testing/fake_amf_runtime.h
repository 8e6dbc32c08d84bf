#pragma once
// The stand-in AMF runtime's controls, through a load of its own (the
// runtime the library under test loads is the same module, so both see one
// state).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frames/amf/amf_interface.h"
#include "base/system/library_loader.h"
#include "base/time/time_base.h"
#include "frames/testing/fake_frame.h"

namespace amf_test {

// The stand-in runtime's controls, through a load of its own.
class CFakeAMFRuntime {
 public:
  CFakeAMFRuntime() {
    std::string error;
    mModule = MxLoadLibraryAtPath(TARNIX_FAKE_AMF_RUNTIME, &error);
    EXPECT_NE(mModule, nullptr) << error;
    Configure(0, 0, MakeAMFVersion(1, 4, 9, 0), false);
  }
  ~CFakeAMFRuntime() { MxFreeLibrary(mModule); }

  void Configure(int32_t queryResult, int32_t initResult, uint64_t installed, bool nullFactory) {
    reinterpret_cast<void (*)(int32_t, int32_t, uint64_t, bool)>(
        MxFindLibraryEntry(mModule, "FakeAMFConfigure"))(queryResult, initResult, installed,
                                                         nullFactory);
  }
  uint64_t InitVersion() {
    return reinterpret_cast<uint64_t (*)()>(MxFindLibraryEntry(mModule, "FakeAMFInitVersion"))();
  }
  std::string Calls() { return Entry<const char* (*)()>("FakeAMFCalls")(); }
  void Reset() { Entry<void (*)()>("FakeAMFReset")(); }
  void Fail(const char* operation, int32_t result) {
    Entry<void (*)(const char*, int32_t)>("FakeAMFFail")(operation, result);
  }
  void InputFull(int32_t answers) { Entry<void (*)(int32_t)>("FakeAMFInputFull")(answers); }
  // Converters hand back their input surface instead of a new one.
  void ConverterEchoes(bool echoes) { Entry<void (*)(bool)>("FakeAMFConverterEchoes")(echoes); }
  int32_t LiveObjects() { return Entry<int32_t (*)()>("FakeAMFLiveObjects")(); }
  void* LastNative() { return Entry<void* (*)()>("FakeAMFLastNative")(); }
  std::wstring LastComponentId() {
    return reinterpret_cast<const wchar_t* (*)()>(
        MxFindLibraryEntry(mModule, "FakeAMFLastComponentId"))();
  }

 private:
  template <class F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(MxFindLibraryEntry(mModule, name));
  }
  MxLibraryHandle mModule = nullptr;
};

inline constexpr UlqTimeout<0> kForever = UlqTimeout<0>::Forever();

// A Direct3D device stand-in on a given adapter, for AMF contexts.
class CSpawningDevice final : public CFakeFrameDevice {
 public:
  explicit CSpawningDevice(CAbstractAdapterIDPtr adapter) : mAdapter(std::move(adapter)) {}
  CAbstractAdapterIDPtr GetAdapterID() const override { return mAdapter; }

 private:
  CAbstractAdapterIDPtr mAdapter;
};

}  // namespace amf_test
