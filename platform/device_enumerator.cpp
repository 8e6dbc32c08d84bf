#include "platform/device_enumerator.h"

#include <cstring>
#include <mutex>

namespace {

struct EnumeratorStandIn {
  std::mutex mutex;
  std::optional<std::vector<VideoInputDevice>> devices;
  int32_t result = 0;
};

EnumeratorStandIn& StandIn() {
  static EnumeratorStandIn* standIn = new EnumeratorStandIn();
  return *standIn;
}

}  // namespace

void SetVideoInputDeviceStandIn(std::optional<std::vector<VideoInputDevice>> devices, int32_t result) {
  EnumeratorStandIn& s = StandIn();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.devices = std::move(devices);
  s.result = result;
}

int32_t EnumerateVideoInputDevices(std::vector<VideoInputDevice>* devices) {
  devices->clear();
  {
    EnumeratorStandIn& s = StandIn();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.devices) {
      if (s.result == 0) *devices = *s.devices;
      return s.result;
    }
  }
  return EnumerateSystemVideoInputDevices(devices);
}

int32_t FindVideoInputDevicePath(const std::function<bool(const std::string&)>& match, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  std::vector<VideoInputDevice> devices;
  const int32_t result = EnumerateVideoInputDevices(&devices);
  if (result != 0) return result;
  for (const VideoInputDevice& device : devices) {
    if (!match(device.friendlyName)) continue;
    const size_t length = device.devicePath.size() < size - 1 ? device.devicePath.size() : size - 1;
    std::memcpy(buffer, device.devicePath.data(), length);
    buffer[length] = '\0';
    break;
  }
  return 0;
}
