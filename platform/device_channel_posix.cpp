#include "platform/device_channel.h"

// There are no device drivers of the product here: only the process's own
// table holds devices.
std::unique_ptr<DeviceChannel> OpenSystemDeviceChannel(const char* path, uint32_t* error) {
  if (error != nullptr) *error = kDeviceErrorFileNotFound;
  return nullptr;
}
