#pragma once
// Test helpers of the picture converter: pictures over their own memory
// with guard bytes, and stand-in kernels installed into the conversion
// tables by name for the length of a scope (the tables are put back and the
// first-use list forgotten when it ends).
#include <cstdint>
#include <string>
#include <vector>

#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "media/image_buffer_spec.h"

namespace converter_testing {

// A picture of the traits over zeroed memory laid out adjacently, with
// kGuard guard bytes (kGuardByte) before and after it.
struct CPicture {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit CPicture(const CImageTraits& traits, uint8_t fill = 0);
  bool GuardsIntact() const;
  uint8_t* Data() { return memory.data() + kGuard; }
  size_t Size() const { return memory.size() - 2 * kGuard; }

  std::vector<uint8_t> memory;
  CImageBufferSpec spec;
};

CImageTraits MakeTraits(int32_t format, int32_t width, int32_t height);

// What the last stand-in kernel call saw.
struct CKernelRecord {
  int32_t calls = 0;
  int32_t build = -1;
  MDConverterKernelCall call;  // as it arrived (result -1 expected)
  CImageBufferSpec source, destination;
  bool hadMatrix = false;
  int16_t matrix[16] = {};
  bool hadResampling = false;
  MDConverterResampling resampling;
};

class CKernelScope {
 public:
  // Installs the stand-in kernels (builds 2 and 3) into every function of
  // both tables, or only into those named.
  explicit CKernelScope(const std::vector<std::string>& names = {});
  ~CKernelScope();
  CKernelScope(const CKernelScope&) = delete;
  CKernelScope& operator=(const CKernelScope&) = delete;

  // The result the stand-ins write (0 by default).
  static void SetResult(int32_t result);
  static const CKernelRecord& Last();
  static MDConverterKernel Build2();
  static MDConverterKernel Build3();
};

// Both tables without any kernel builds for the length of a scope (the
// installed kernels are put back when it ends).
class CEmptyTablesScope {
 public:
  CEmptyTablesScope();
  ~CEmptyTablesScope();
  CEmptyTablesScope(const CEmptyTablesScope&) = delete;
  CEmptyTablesScope& operator=(const CEmptyTablesScope&) = delete;
};

}  // namespace converter_testing
