/*
 * Provides pictures with a separate buffer for each plane and a way to run one conversion kernel
 * by name. A test fills a source, passes both specs to RunTableKernel and compares the results
 * through Tight, which leaves out row padding. The size helpers all derive from the format's plane
 * layout, so allocation, filling and comparison agree on it.
 */
#include "convert/testing/kernel_pictures.h"

#include <cstring>
#include <random>

#include "base/system/cpu_features.h"
#include "convert/converter_function_set.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"

namespace converter_testing {

// The default pitch rounds the width up to even so that a half-width plane has room for its
// rounded-up row: width 5 gives pitch 6 and 3 elements, where 5 >> 1 would leave 2. Each buffer
// gets its size before the spec takes its address.
CKernelPicture::CKernelPicture(int32_t format, int32_t width, int32_t height, int32_t pitchPixels, uint8_t fill)
    : format_(format), width_(width), height_(height), pitchPixels_(pitchPixels > 0 ? pitchPixels : (width + 1) & ~1) {
  spec.SetFormat(CImageFormat(format));
  spec.SetSize(width, height);
  const MDKernelFormatLayout& layout = KernelFormatLayout(format);
  planeCount_ = layout.planeCount < 3 ? layout.planeCount : 3;
  planes_.resize(size_t(planeCount_));
  for (int32_t p = 0; p < planeCount_; ++p) {
    spec.mPlaneAllocWidth[p] = pitchPixels_;
    planes_[size_t(p)].assign(size_t(int64_t(Rows(p)) * Pitch(p)), fill);
    spec.SetPlane(p, planes_[size_t(p)].data());
  }
}

// Rounds up, so an odd last row still has its chroma: height 5 with a shift of 1 gives 3 rows.
int32_t CKernelPicture::Rows(int32_t plane) const {
  const int32_t shift = 3 - KernelFormatLayout(format_).planes[plane].heightCode;
  return (height_ + (1 << shift) - 1) >> shift;
}

int32_t CKernelPicture::RowBytes(int32_t plane) const {
  const MDKernelPlaneLayout& layout = KernelFormatLayout(format_).planes[plane];
  const int32_t shift = 3 - layout.widthCode;
  return ((width_ + (1 << shift) - 1) >> shift) * layout.bytes;
}

int32_t CKernelPicture::Pitch(int32_t plane) const {
  const MDKernelPlaneLayout& layout = KernelFormatLayout(format_).planes[plane];
  return (pitchPixels_ >> (3 - layout.widthCode)) * layout.bytes;
}

// Draws only for visible bytes. Padding keeps the constructor's fill, and one seed gives the same
// picture whatever the pitch.
void CKernelPicture::FillRandom(uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t p = 0; p < planeCount_; ++p) {
    for (int32_t r = 0; r < Rows(p); ++r) {
      for (int32_t x = 0; x < RowBytes(p); ++x) Row(p, r)[x] = uint8_t(rng() >> 24);
    }
  }
}

std::vector<uint8_t> CKernelPicture::Tight() const {
  std::vector<uint8_t> bytes;
  for (int32_t p = 0; p < planeCount_; ++p) {
    for (int32_t r = 0; r < Rows(p); ++r) bytes.insert(bytes.end(), Row(p, r), Row(p, r) + RowBytes(p));
  }
  return bytes;
}

void CKernelPicture::SetTight(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  for (int32_t p = 0; p < planeCount_; ++p) {
    // A row is copied whole or not at all, so short input never leaves a partly written row.
    for (int32_t r = 0; r < Rows(p) && at + size_t(RowBytes(p)) <= bytes.size(); ++r) {
      std::memcpy(Row(p, r), bytes.data() + at, size_t(RowBytes(p)));
      at += size_t(RowBytes(p));
    }
  }
}

int32_t RunTableKernel(const char* name, int32_t build, const CImageBufferSpec& source, CImageBufferSpec* destination,
                       const int16_t* matrix) {
  const MDConverterFunction* function = nullptr;
  const MDConverterTableRecord* table = GetConverterTable();
  for (int32_t r = 0; r < kConverterTableRows && function == nullptr; ++r) {
    for (const MDConverterFunction& f : table[r].functions) {
      if (f.name != nullptr && std::strcmp(f.name, name) == 0) function = &f;
    }
  }
  const MDConverterFunction* identity = GetConverterIdentityTable();
  for (int32_t i = 0; i < kIdentityEntries && function == nullptr; ++i) {
    if (identity[i].name != nullptr && std::strcmp(identity[i].name, name) == 0) function = &identity[i];
  }
  // A kernel of the unit that no table record names: its builds from the
  // unit's own list.
  MDConverterFunction unlisted;
  for (const MDConverterKernelEntry* e = BaseUnitConverterKernels(); function == nullptr && e->name != nullptr; ++e) {
    if (std::strcmp(e->name, name) != 0) continue;
    unlisted.name = e->name;
    unlisted.builds.builds[2] = e->build2;
    unlisted.builds.builds[3] = e->build3;
    // An unlisted kernel defaults to build 3 here and so skips the PickBestBuild choice below.
    if (build < 0) build = 3;
    function = &unlisted;
  }
  if (function == nullptr) return -100;
  if (build < 0) build = MDBasicConverterSet::PickBestBuild(*function);
  // The build is compared first, so no other value reaches the shift or the array index. The -100
  // tells a kernel that could not be run from one that ran and reported failure.
  if ((build != kBuildAvx2 && build != kBuildSse) || (RunnableKernelBuilds() & (1u << build)) == 0) return -100;
  const MDConverterKernel kernel = function->builds.builds[build];
  if (kernel == nullptr) return -100;
  alignas(32) uint8_t scratch[kConverterScratchBytes] = {};
  MDConverterKernelCall call;
  call.source = &source;
  call.destination = destination;
  // The work area starts past the bytes set aside for a matrix, although the matrix itself is
  // passed by pointer.
  call.work = scratch + kConverterMatrixBytes;
  call.matrix = matrix;
  kernel(&call);
  return call.result;
}

std::vector<int32_t> RunnableConversionBuilds() {
  std::vector<int32_t> builds;
  for (int32_t b = 2; b <= 3; ++b) {
    // Bit b of the mask stands for build b, so a mask of 12 gives 2 and 3, in that order.
    if (RunnableKernelBuilds() & (1u << b)) builds.push_back(b);
  }
  return builds;
}

}  // namespace converter_testing
