#include <windows.h>

#include "platform/device_channel.h"

namespace {

class HandleDeviceChannel : public DeviceChannel {
 public:
  explicit HandleDeviceChannel(HANDLE handle) : mHandle(handle) {}
  ~HandleDeviceChannel() override { CloseHandle(mHandle); }

  bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                 uint32_t* returned, uint32_t* error) override {
    DWORD count = 0;
    const BOOL ok = DeviceIoControl(mHandle, code, const_cast<void*>(input), inputSize, output, outputSize, &count,
                                    nullptr);
    if (returned != nullptr) *returned = count;
    if (!ok) {
      if (error != nullptr) *error = GetLastError();
      return false;
    }
    if (error != nullptr) *error = 0;
    return true;
  }

 private:
  HANDLE mHandle;
};

}  // namespace

std::unique_ptr<DeviceChannel> OpenSystemDeviceChannel(const char* path, uint32_t* error) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<HandleDeviceChannel>(handle);
}
