/*
 * Walks the list of loaded device drivers and answers whether a base name begins with "ati". The
 * walk goes on after a match, so each matching driver gets its own log line; with no match there
 * is one warning. The one-argument form only picks the list and hands it to the two-argument form.
 */
#include "frames/amf/ati_driver_detection.h"

#include <atomic>
#include <cctype>
#include <vector>

namespace {

// 4,096 addresses: a longer list is not walked at all.
constexpr uint32_t kMaxDriverAddresses = 4096;
constexpr uint32_t kDriverListBytes = kMaxDriverAddresses * 8;
constexpr uint32_t kDriverNameBytes = 1024;

std::atomic<CDeviceDriverList*> sReplacingList{nullptr};

bool BeginsWithATI(const char* name) {
  // The && chain stops at the first mismatch, so a short name is not read past its terminator:
  // "at" fails on its '\0'.
  return std::tolower(static_cast<unsigned char>(name[0])) == 'a' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 't' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'i';
}

}  // namespace

void ReplaceDeviceDriverList(CDeviceDriverList* list) { sReplacingList.store(list, std::memory_order_release); }

bool IsATIPresent(const CRelayLoggerPtr& logger) {
  CDeviceDriverList* list = sReplacingList.load(std::memory_order_acquire);
  return IsATIPresent(logger, list != nullptr ? *list : SystemDeviceDriverList());
}

bool IsATIPresent(const CRelayLoggerPtr& logger, CDeviceDriverList& drivers) {
  std::vector<uint64_t> addresses(kMaxDriverAddresses, 0);
  uint32_t needed = 0;
  bool found = false;
  // needed covers the whole list, even beyond the buffer: 4,097 drivers report 32,776 bytes, over
  // the 32,768 held, and are refused.
  if (drivers.ListDrivers(addresses.data(), kDriverListBytes, &needed) && needed <= kDriverListBytes &&
      needed >= 8) {
    for (uint32_t i = 0; i < needed / 8; ++i) {
      char name[kDriverNameBytes];
      name[0] = '\0';
      if (!drivers.ReadDriverBaseName(addresses[i], name, kDriverNameBytes)) continue;
      name[kDriverNameBytes - 1] = '\0';  // whatever the system wrote
      if (name[0] == '\0') continue;
      if (BeginsWithATI(name)) {
        LogPrintf(logger, "IsATIPresent", kLogInfo, "AMD graphics driver detected (%s).", name);
        found = true;
      }
    }
  }
  if (!found) {
    LogPrintf(logger, "IsATIPresent", kLogWarning,
              "AMD graphics ATI drivers not detected (likely another make of GPU.)");
  }
  return found;
}
