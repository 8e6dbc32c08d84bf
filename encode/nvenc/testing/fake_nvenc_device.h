#pragma once
// The controls of the stand-in NVENC runtime (testdata/fake_nvenc.cpp),
// reached through a load of its own: the library under test loads the same
// module, so both see one device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/system/library_loader.h"
#include "encode/nvenc/nvenc_session_api.h"

namespace nvenc_test {

class CFakeNVENCDevice {
 public:
  CFakeNVENCDevice() {
    std::string error;
    mModule = MxLoadLibraryAtPath(TARNIX_FAKE_NVENC_RUNTIME, &error);
    EXPECT_NE(mModule, nullptr) << error;
    Entry<void (*)()>("FakeNVENCReset")();
  }
  ~CFakeNVENCDevice() {
    Entry<void (*)()>("FakeNVENCReset")();
    MxFreeLibrary(mModule);
  }
  CFakeNVENCDevice(const CFakeNVENCDevice&) = delete;
  CFakeNVENCDevice& operator=(const CFakeNVENCDevice&) = delete;

  void Configure(NVENCSTATUS open, int32_t codecs, uint32_t presets, NVENCSTATUS widthQuery) {
    Entry<void (*)(NVENCSTATUS, int32_t, uint32_t, NVENCSTATUS)>("FakeNVENCConfigureDevice")(open, codecs, presets,
                                                                                          widthQuery);
  }
  // See FakeNVENCSet: "cap", "init", "presetConfig", "lockBitstream",
  // "busy", "late".
  void Set(const char* what, int64_t value, int64_t index = 0) {
    Entry<void (*)(const char*, int64_t, int64_t)>("FakeNVENCSet")(what, index, value);
  }
  void SetCap(uint32_t capability, int32_t value) { Set("cap", value, capability); }
  void SetFormats(std::vector<NVENCBufferFormat> formats) {
    Entry<void (*)(const NVENCBufferFormat*, uint32_t)>("FakeNVENCSetFormats")(
        formats.data(), static_cast<uint32_t>(formats.size()));
  }
  int32_t ReleaseLate(int32_t count) { return Entry<int32_t (*)(int32_t)>("FakeNVENCReleaseLate")(count); }
  int32_t Live(const char* what) { return Entry<int32_t (*)(const char*)>("FakeNVENCLive")(what); }
  int32_t LiveEncoders() { return Entry<int32_t (*)()>("FakeNVENCLiveEncoders")(); }
  std::string Calls() { return Entry<const char* (*)()>("FakeNVENCCalls")(); }
  uint32_t LastConfiguration(NV_ENC_INITIALIZE_PARAMS* init, NV_ENC_CONFIG* config,
                             NV_ENC_RECONFIGURE_PARAMS* reconfigure = nullptr) {
    return Entry<uint32_t (*)(NV_ENC_INITIALIZE_PARAMS*, NV_ENC_CONFIG*, NV_ENC_RECONFIGURE_PARAMS*)>(
        "FakeNVENCLastConfiguration")(init, config, reconfigure);
  }

 private:
  template <typename Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(MxFindLibraryEntry(mModule, name));
  }
  MxLibraryHandle mModule = nullptr;
};

}  // namespace nvenc_test
