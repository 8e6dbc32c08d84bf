#include "platform/device_channel.h"

#include <map>
#include <mutex>

namespace {

struct DeviceTable {
  std::mutex mutex;
  std::map<std::string, DeviceChannelMaker> makers;
};

DeviceTable& Devices() {
  // Never destroyed: a device may be opened while the process ends.
  static DeviceTable* table = new DeviceTable();
  return *table;
}

}  // namespace

void RegisterDeviceChannel(const std::string& path, DeviceChannelMaker maker) {
  DeviceTable& table = Devices();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.makers[path] = std::move(maker);
}

void UnregisterDeviceChannel(const std::string& path) {
  DeviceTable& table = Devices();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.makers.erase(path);
}

std::unique_ptr<DeviceChannel> OpenDeviceChannel(const char* path, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (path == nullptr || path[0] == '\0') {
    *error = kDeviceErrorFileNotFound;
    return nullptr;
  }
  DeviceChannelMaker maker;
  {
    DeviceTable& table = Devices();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.makers.find(path);
    if (found != table.makers.end()) maker = found->second;
  }
  if (maker) {
    std::unique_ptr<DeviceChannel> channel = maker();
    if (!channel) *error = kDeviceErrorFileNotFound;
    return channel;
  }
  return OpenSystemDeviceChannel(path, error);
}
