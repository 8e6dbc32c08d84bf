#pragma once
// The video input device category as a list of (friendly name, device path)
// pairs. On Windows DirectShow's system device enumerator; off Windows the
// category is empty. A stand-in list, set by tests, replaces the system's in
// both builds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VideoInputDevice {
  std::string friendlyName;  // 8-bit text, at most 256 characters
  std::string devicePath;    // converted with the ANSI code page
};

// 0 with the devices (maybe none); otherwise the failure result of creating
// the enumerator (an HRESULT) and no devices.
int32_t EnumerateVideoInputDevices(std::vector<VideoInputDevice>* devices);

// The path of the first device whose friendly name passes match, into
// buffer (cut to size - 1 characters; empty when none): 0, or the
// enumerator's failure.
int32_t FindVideoInputDevicePath(const std::function<bool(const std::string&)>& match, char* buffer, uint32_t size);

// While set, EnumerateVideoInputDevices answers result and these devices
// instead of asking the system; nullopt goes back to the system's.
void SetVideoInputDeviceStandIn(std::optional<std::vector<VideoInputDevice>> devices, int32_t result = 0);

// The system's category (device_enumerator_win32.cpp / _posix.cpp).
int32_t EnumerateSystemVideoInputDevices(std::vector<VideoInputDevice>* devices);
