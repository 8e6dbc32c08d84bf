#pragma once
// The two base-unit kernels that read a picture without converting it: the
// checksum and the per-component histograms. Their builds come from the
// base unit's kernel sources (convert/kernels/); an empty record makes the
// converter's Checksum and Histogram answer 0 and false.
#include <cstdint>

#include "base/system/cpu_features.h"

class CImageBufferSpec;

// The call record of both kernels: laid out as MDConverterKernelCall with
// two trims after it.
struct MDPictureScanJob {
  const CImageBufferSpec* source = nullptr;
  void* destination = nullptr;  // not read
  const int16_t* matrix = nullptr;  // not read
  uint64_t* counters = nullptr;  // histogram: 4 x 256 counters, added to
  uint32_t flags = 0;  // not read
  int32_t result = 0;
  int32_t trimWidth = 0;   // columns left out at the right
  int32_t trimHeight = 0;  // rows left out at the bottom
};

using MDPictureScanKernel = void (*)(MDPictureScanJob* job);

// The build records, holding the base unit's builds 2 and 3.
TKernelBuildRecord<MDPictureScanKernel>& PlaneChecksumKernel();
TKernelBuildRecord<MDPictureScanKernel>& PlaneHistogramKernel();

// The entry to call for a record: from the base unit's preferred build
// (capped at 3) down to 0, then upward to 3, the first non-null entry; null
// when there is none.
MDPictureScanKernel PickPlaneScanBuild(const TKernelBuildRecord<MDPictureScanKernel>& record);
