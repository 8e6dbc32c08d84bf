#include "frames/amf/ati_driver_detection.h"

namespace {

// Linux has no such list for programs; no AMF runtime runs here either.
class CNoDeviceDriverList final : public CDeviceDriverList {
 public:
  bool ListDrivers(uint64_t*, uint32_t, uint32_t*) override { return false; }
  bool ReadDriverBaseName(uint64_t, char*, uint32_t) override { return false; }
};

}  // namespace

CDeviceDriverList& SystemDeviceDriverList() {
  static CNoDeviceDriverList list;
  return list;
}
