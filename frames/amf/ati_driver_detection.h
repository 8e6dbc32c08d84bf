#pragma once
// Whether an AMD graphics driver is loaded, from the kernel's list of device
// drivers: AMF is only offered on such machines. A driver counts when its
// base file name begins with "ati" in any case (the names AMD's kernel
// drivers have carried); "amd..." names do not count.
#include <cstdint>

#include "base/logging/relay_logger.h"

// The kernel's driver list, behind a seam so the walk can be tested with any
// list.
class CDeviceDriverList {
 public:
  virtual ~CDeviceDriverList() = default;
  // Fills up to bytes / 8 load addresses and reports in needed the bytes the
  // whole list takes; false when the list cannot be had.
  virtual bool ListDrivers(uint64_t* addresses, uint32_t bytes, uint32_t* needed) = 0;
  // The base file name of the driver at address into name (size bytes);
  // false when it cannot be read.
  virtual bool ReadDriverBaseName(uint64_t address, char* name, uint32_t size) = 0;
};

// The system's list (none on Linux: the answer is then false).
CDeviceDriverList& SystemDeviceDriverList();

// Makes the one-argument IsATIPresent walk list instead of the system's
// (null gives the system's back), so that what depends on the answer can be
// driven on any machine. The list must outlive its use.
void ReplaceDeviceDriverList(CDeviceDriverList* list);

// Walks the replacing list when one is set, else the system's.
bool IsATIPresent(const CRelayLoggerPtr& logger);
bool IsATIPresent(const CRelayLoggerPtr& logger, CDeviceDriverList& drivers);
