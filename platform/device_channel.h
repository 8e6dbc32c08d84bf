#pragma once
// A channel to a device driver: opened by path, spoken to through
// synchronous I/O controls. On Windows a device handle (CreateFileA and
// DeviceIoControl); in both builds the process's own device table comes
// first, where stand-in drivers (FakeDeviceDriver) are installed by path.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Error codes as the platform numbers them.
inline constexpr uint32_t kDeviceErrorFileNotFound = 2;
inline constexpr uint32_t kDeviceErrorInvalidParameter = 87;

class DeviceChannel {
 public:
  virtual ~DeviceChannel() = default;
  // One synchronous I/O control. On failure answers false with *error set
  // (the platform's last-error value); returned gets the output byte count.
  virtual bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                         uint32_t* returned, uint32_t* error) = 0;
};

// A channel whose I/O controls go to a stand-in driver of the process
// (anything with the same IoControl), kept alive while the channel is open.
template <class Driver>
class TDriverDeviceChannel : public DeviceChannel {
 public:
  explicit TDriverDeviceChannel(std::shared_ptr<Driver> driver) : mDriver(std::move(driver)) {}
  bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                 uint32_t* returned, uint32_t* error) override {
    return mDriver->IoControl(code, input, inputSize, output, outputSize, returned, error);
  }

 private:
  std::shared_ptr<Driver> mDriver;
};

// Opens the device for reading and writing, sharing both, as an existing
// file. Null with *error set on failure (an empty path is not found).
std::unique_ptr<DeviceChannel> OpenDeviceChannel(const char* path, uint32_t* error);

// The process's own device table: a path and the maker of its channels.
// Registering a path again replaces its maker.
using DeviceChannelMaker = std::function<std::unique_ptr<DeviceChannel>()>;
void RegisterDeviceChannel(const std::string& path, DeviceChannelMaker maker);
void UnregisterDeviceChannel(const std::string& path);

// The system's device by path (device_channel_win32.cpp / _posix.cpp).
std::unique_ptr<DeviceChannel> OpenSystemDeviceChannel(const char* path, uint32_t* error);
