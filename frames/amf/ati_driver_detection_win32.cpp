#include <windows.h>
// psapi.h after windows.h: it needs its types.
#include <psapi.h>


#include "frames/amf/ati_driver_detection.h"

namespace {

// The seam's operations are not named after the system calls: psapi.h
// defines those names as macros.
class CWindowsDeviceDriverList final : public CDeviceDriverList {
 public:
  bool ListDrivers(uint64_t* addresses, uint32_t bytes, uint32_t* needed) override {
    // Load addresses are pointers here; this build is 64-bit only.
    static_assert(sizeof(LPVOID) == sizeof(uint64_t));
    DWORD neededBytes = 0;
    if (!K32EnumDeviceDrivers(reinterpret_cast<LPVOID*>(addresses), bytes, &neededBytes)) return false;
    *needed = neededBytes;
    return true;
  }
  bool ReadDriverBaseName(uint64_t address, char* name, uint32_t size) override {
    return K32GetDeviceDriverBaseNameA(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(address)), name, size) != 0;
  }
};

}  // namespace

CDeviceDriverList& SystemDeviceDriverList() {
  static CWindowsDeviceDriverList list;
  return list;
}
