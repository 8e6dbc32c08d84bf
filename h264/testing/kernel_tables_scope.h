#pragma once
// Puts stand-in slice kernels into the blitter's process-wide kernel tables
// for the length of a scope and restores the tables when it ends.
#include <algorithm>

#include "h264/blitter/d2idurori_kernel_tables.h"

namespace h264_testing {

class CKernelTablesScope {
 public:
  CKernelTablesScope() {
    std::copy(H2FrontKernelTable, H2FrontKernelTable + kD2KernelRecords, savedFront);
    std::copy(H2BackKernelTable, H2BackKernelTable + kD2KernelRecords, savedBack);
    std::copy(H2SingleKernelTable, H2SingleKernelTable + kD2KernelRecords, savedSingle);
    savedDeblock = H2DeblockKernelStandIn;
  }
  // Whole records go back, including build slots SetAll leaves alone. Nested scopes must end in
  // reverse order, or an older snapshot is overwritten by a newer one.
  ~CKernelTablesScope() {
    std::copy(savedFront, savedFront + kD2KernelRecords, H2FrontKernelTable);
    std::copy(savedBack, savedBack + kD2KernelRecords, H2BackKernelTable);
    std::copy(savedSingle, savedSingle + kD2KernelRecords, H2SingleKernelTable);
    H2DeblockKernelStandIn = savedDeblock;
  }
  // A copy would write the same snapshot back a second time, undoing whatever was installed in
  // between.
  CKernelTablesScope(const CKernelTablesScope&) = delete;
  CKernelTablesScope& operator=(const CKernelTablesScope&) = delete;

  // Puts the kernels into build slots 2 and 3 of every record.
  void SetAll(D2IduroriFrontKernel front, D2IduroriBackKernel back, D2IduroriSingleKernel single) {
    for (int32_t record = 0; record < kD2KernelRecords; ++record) {
      H2FrontKernelTable[record].builds[kBuildAvx2] = H2FrontKernelTable[record].builds[kBuildSse] = front;
      H2BackKernelTable[record].builds[kBuildAvx2] = H2BackKernelTable[record].builds[kBuildSse] = back;
      H2SingleKernelTable[record].builds[kBuildAvx2] = H2SingleKernelTable[record].builds[kBuildSse] = single;
    }
  }
  void SetDeblock(D2IduroriDeblockStandIn kernel) { H2DeblockKernelStandIn = kernel; }

 private:
  TKernelBuildRecord<D2IduroriFrontKernel> savedFront[kD2KernelRecords];
  TKernelBuildRecord<D2IduroriBackKernel> savedBack[kD2KernelRecords];
  TKernelBuildRecord<D2IduroriSingleKernel> savedSingle[kD2KernelRecords];
  D2IduroriDeblockStandIn savedDeblock = nullptr;
};

}  // namespace h264_testing
