// The two kernels that read a picture without converting it: the 32-bit
// checksum of its region and the per-component histograms, compiled once
// per build. The region is the kernel region of the source less the right
// and bottom trims; each plane is walked row by row with its own pitch.
#include <cstring>

#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "convert/plane_scan_kernels.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

uint32_t ScanRotate2(uint32_t h) { return (h << 2) | (h >> 30); }

// The sum of 16 bytes: two 64-bit halves of a sum of absolute differences
// against zero.
uint32_t ScanChunkSum(__m128i bytes) {
  const __m128i sad = _mm_sad_epu8(bytes, _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_unpackhi_epi64(sad, sad))));
}

// One row of q > 0 bytes: a step per started 16 bytes, the last one (1 to
// 16 bytes) read through a copy so that nothing after the row is touched.
uint32_t ScanChecksumRow(uint32_t h, const uint8_t* row, int64_t q) {
  const int64_t steps = (q + 15) / 16;
  for (int64_t s = 0; s + 1 < steps; ++s) {
    h = ScanRotate2(h + ScanChunkSum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * s))));
  }
  const int64_t done = 16 * (steps - 1);
  __m128i last;
  if (q - done == 16) {
    last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + done));
  } else {
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, row + done, size_t(q - done));
    last = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
  }
  return ScanRotate2(h + ScanChunkSum(last));
}

// The scanned rows and row bytes of plane p; false when nothing is scanned.
struct CScanPlane {
  const uint8_t* start = nullptr;
  int64_t pitch = 0;
  int64_t rows = 0;
  int64_t rowBytes = 0;
};

bool ScanPlaneOf(const MDKernelPicture& picture, const MDKernelFormatLayout& format, int32_t p,
                 int32_t scanWidth, int32_t scanHeight, CScanPlane* out) {
  const MDKernelPlaneLayout& layout = format.planes[p];
  if (scanWidth <= 0 || scanHeight <= 0 || layout.bytes == 0) return false;
  out->start = picture.planes[p];
  out->pitch = picture.rowBytes[p];
  out->rows = int64_t(scanHeight) >> (3 - layout.heightCode);
  out->rowBytes = (int64_t(scanWidth) >> (3 - layout.widthCode)) * layout.bytes;
  return out->start != nullptr && out->rows > 0 && out->rowBytes > 0;
}

}  // namespace

void VU_PictureChecksum(MDPictureScanJob* job) {
  const MDKernelPicture picture = MakeKernelSource(*job->source);
  const MDKernelFormatLayout& format = KernelFormatLayout(KernelFormatOf(*job->source));
  const int32_t scanWidth = picture.region.width - job->trimWidth;
  const int32_t scanHeight = picture.region.height - job->trimHeight;
  uint32_t h = 0;
  for (int32_t p = 0; p < format.planeCount && p < 3; ++p) {
    CScanPlane plane{};
    if (!ScanPlaneOf(picture, format, p, scanWidth, scanHeight, &plane)) continue;
    for (int64_t r = 0; r < plane.rows; ++r) h = ScanChecksumRow(h, plane.start + r * plane.pitch, plane.rowBytes);
  }
  job->result = int32_t(h == 0 ? 1u : h);
}

void Scalar_PictureHistogram(MDPictureScanJob* job) {
  const MDKernelPicture picture = MakeKernelSource(*job->source);
  const int32_t formatId = KernelFormatOf(*job->source);
  const MDKernelFormatLayout& format = KernelFormatLayout(formatId);
  const int32_t scanWidth = picture.region.width - job->trimWidth;
  const int32_t scanHeight = picture.region.height - job->trimHeight;
  uint64_t* t0 = job->counters;
  uint64_t* t1 = t0 + 256;
  uint64_t* t2 = t0 + 512;
  uint64_t* t3 = t0 + 768;
  for (int32_t p = 0; p < format.planeCount && p < 3; ++p) {
    CScanPlane plane{};
    if (!ScanPlaneOf(picture, format, p, scanWidth, scanHeight, &plane)) continue;
    const int64_t q = plane.rowBytes;
    for (int64_t r = 0; r < plane.rows; ++r) {
      const uint8_t* b = plane.start + r * plane.pitch;
      switch (formatId) {
        case kFormatARGB: case kFormatBGRA: case kFormatRGBA:
          for (int64_t i = 0; i + 4 <= q; i += 4) ++t0[b[i]], ++t1[b[i + 1]], ++t2[b[i + 2]], ++t3[b[i + 3]];
          break;
        case kFormatRGB565:
          for (int64_t i = 0; i + 2 <= q; i += 2) {
            const uint32_t k = uint32_t(b[i]) | (uint32_t(b[i + 1]) << 8);
            ++t0[(k >> 11) << 3], ++t1[((k >> 5) & 63) << 2], ++t2[(k & 31) << 3];
          }
          break;
        case kFormatUYVY:
          for (int64_t i = 0; i + 4 <= q; i += 4) ++t0[b[i + 1]], ++t0[b[i + 3]], ++t1[b[i]], ++t2[b[i + 2]];
          break;
        case kFormatYUYV:
          for (int64_t i = 0; i + 4 <= q; i += 4) ++t0[b[i]], ++t0[b[i + 2]], ++t1[b[i + 1]], ++t2[b[i + 3]];
          break;
        case kFormatNV12: case kFormatNV21: case kFormatNV12Tiled64x32: case kFormatNV12Tiled64x16:
          if (p == 0) {
            for (int64_t i = 0; i < q; ++i) ++t0[b[i]];
          } else {
            uint64_t* first = formatId == kFormatNV21 ? t2 : t1;
            uint64_t* second = formatId == kFormatNV21 ? t1 : t2;
            for (int64_t i = 0; i + 2 <= q; i += 2) ++first[b[i]], ++second[b[i + 1]];
          }
          break;
        case kFormatP010:
          if (p == 0) {
            for (int64_t i = 0; i + 2 <= q; i += 2) ++t0[b[i + 1]];
          } else {
            for (int64_t i = 0; i + 4 <= q; i += 4) ++t1[b[i + 1]], ++t2[b[i + 3]];
          }
          break;
        case kFormatRGBA64:
          for (int64_t i = 0; i + 8 <= q; i += 8) ++t0[b[i + 1]], ++t1[b[i + 3]], ++t2[b[i + 5]], ++t3[b[i + 7]];
          break;
        default: {
          uint64_t* table = t0 + 256 * p;
          for (int64_t i = 0; i < q; ++i) ++table[b[i]];
          break;
        }
      }
    }
  }
  job->result = 0;
}

}  // namespace UMDCONVERTERBASE::KERNEL_NS
