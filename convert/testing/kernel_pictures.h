#pragma once
// Test helpers of the base unit's conversion kernels: pictures whose planes
// each lie in a vector of exactly their size (so that AddressSanitizer
// catches a read or write past a plane's end), with their bytes in the
// tight layout raw video files use, and calls of a table kernel's builds.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/converter_kernel_call.h"
#include "media/image_buffer_spec.h"

namespace converter_testing {

class CKernelPicture {
 public:
  // width x height pixels of format, rows pitchPixels pixels apart (0: the
  // width rounded up to even), every byte fill.
  CKernelPicture(int32_t format, int32_t width, int32_t height, int32_t pitchPixels = 0, uint8_t fill = 0);
  // Moves keep the planes (and so the buffer description's plane pointers into them); copies
  // would not.
  CKernelPicture(CKernelPicture&&) = default;
  CKernelPicture& operator=(CKernelPicture&&) = default;
  CKernelPicture(const CKernelPicture&) = delete;
  CKernelPicture& operator=(const CKernelPicture&) = delete;

  int32_t Planes() const { return planeCount_; }
  int32_t Rows(int32_t plane) const;      // rows the plane stores
  int32_t RowBytes(int32_t plane) const;  // bytes of a row's pixels
  int32_t Pitch(int32_t plane) const;     // bytes from row to row
  uint8_t* Row(int32_t plane, int32_t row) { return planes_[size_t(plane)].data() + int64_t(row) * Pitch(plane); }
  const uint8_t* Row(int32_t plane, int32_t row) const {
    return planes_[size_t(plane)].data() + int64_t(row) * Pitch(plane);
  }
  uint8_t& At(int32_t plane, int32_t row, int32_t byte) { return Row(plane, row)[byte]; }

  // Every pixel byte from a seeded generator.
  void FillRandom(uint32_t seed);
  // The pixel bytes of every row of every plane, in order (no pitch).
  std::vector<uint8_t> Tight() const;
  void SetTight(const std::vector<uint8_t>& bytes);

  CImageBufferSpec spec;

 private:
  int32_t format_, width_, height_, pitchPixels_, planeCount_;
  std::vector<std::vector<uint8_t>> planes_;
};

// Calls build (2 or 3; -1 for the build the converter would pick) of the
// base unit's table kernel name; the kernel's result, or -100 when the
// table has no such kernel or this processor cannot run the build.
// matrix: the factor block of the colour-matrix kernels (else null).
int32_t RunTableKernel(const char* name, int32_t build, const CImageBufferSpec& source, CImageBufferSpec* destination,
                       const int16_t* matrix = nullptr);

// The builds this processor runs (2 and/or 3).
std::vector<int32_t> RunnableConversionBuilds();

}  // namespace converter_testing
