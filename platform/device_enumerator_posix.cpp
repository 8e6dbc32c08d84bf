#include "platform/device_enumerator.h"

// No DirectShow here: the category is empty.
int32_t EnumerateSystemVideoInputDevices(std::vector<VideoInputDevice>* devices) {
  devices->clear();
  return 0;
}
