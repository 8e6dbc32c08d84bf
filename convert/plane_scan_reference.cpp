/*
 * Walks the bytes of a picture's planes in plain loops and computes either a 32-bit checksum or
 * byte histograms. One template trims the region, turns it into rows and bytes per plane and hands
 * each row to a lambda, so both results cover the same bytes. The checksum carries its state
 * across rows and planes in a captured variable; the histogram adds to job->counters without
 * clearing them, so counts build up over calls.
 */
#include "convert/plane_scan_reference.h"

#include "convert/kernel_frame.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"

namespace {

// Calls visit(plane, row pointer, row bytes) for every scanned row.
template <class Visit>
void ForEachScannedRow(const MDPictureScanJob& job, Visit visit) {
  const MDKernelPicture picture = MakeKernelSource(*job.source);
  const MDKernelFormatLayout& format = KernelFormatLayout(job.source->GetFormatId());
  const int32_t width = picture.region.width - job.trimWidth;
  const int32_t height = picture.region.height - job.trimHeight;
  if (width <= 0 || height <= 0) return;
  for (int32_t p = 0; p < format.planeCount && p < 3; ++p) {
    const MDKernelPlaneLayout& layout = format.planes[p];
    // Code 3 keeps the full size and code 2 halves it: 101 rows at code 2 give 50, the odd one
    // dropped.
    const int64_t rows = int64_t(height) >> (3 - layout.heightCode);
    const int64_t bytes = (int64_t(width) >> (3 - layout.widthCode)) * layout.bytes;
    if (picture.planes[p] == nullptr || bytes <= 0) continue;
    for (int64_t r = 0; r < rows; ++r) visit(p, picture.planes[p] + r * picture.rowBytes[p], bytes);
  }
}

// Where each byte of a group is counted: table and byte offset, per format
// and plane; a table of -1 ends the list.
struct CCountedByte {
  int32_t table;
  int32_t offset;
};
struct CGroupRule {
  int32_t size;
  CCountedByte bytes[4];
};

// Entries left out of a list are zero and would count into table 0, so a list shorter than four
// needs its -1.
CGroupRule GroupRuleOf(int32_t format, int32_t plane) {
  switch (format) {
    case kFormatARGB: case kFormatBGRA: case kFormatRGBA: return {4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    case kFormatUYVY: return {4, {{1, 0}, {0, 1}, {2, 2}, {0, 3}}};
    case kFormatYUYV: return {4, {{0, 0}, {1, 1}, {0, 2}, {2, 3}}};
    case kFormatNV12: case kFormatNV12Tiled64x32: case kFormatNV12Tiled64x16:
      return plane == 0 ? CGroupRule{1, {{0, 0}, {-1, 0}}} : CGroupRule{2, {{1, 0}, {2, 1}, {-1, 0}}};
    case kFormatNV21:
      return plane == 0 ? CGroupRule{1, {{0, 0}, {-1, 0}}} : CGroupRule{2, {{2, 0}, {1, 1}, {-1, 0}}};
    // Samples are 16-bit little-endian, so offsets 1 and 3 pick their high bytes.
    case kFormatP010:
      return plane == 0 ? CGroupRule{2, {{0, 1}, {-1, 0}}} : CGroupRule{4, {{1, 1}, {2, 3}, {-1, 0}}};
    case kFormatRGBA64: return {8, {{0, 1}, {1, 3}, {2, 5}, {3, 7}}};
    default: return {1, {{plane, 0}, {-1, 0}}};
  }
}

}  // namespace

void PictureChecksumReference(MDPictureScanJob* job) {
  uint32_t h = 0;
  ForEachScannedRow(*job, [&h](int32_t, const uint8_t* row, int64_t bytes) {
    // Groups restart with each row: 20 bytes make one sum of 16 and one of 4.
    for (int64_t start = 0; start < bytes; start += 16) {
      uint32_t sum = 0;
      for (int64_t i = start; i < bytes && i < start + 16; ++i) sum += row[i];
      h += sum;
      h = (h << 2) | (h >> 30);
    }
  });
  // A checksum of 0 is reported as 1, which is also the result for an empty picture.
  job->result = int32_t(h == 0 ? 1u : h);
}

void PictureHistogramReference(MDPictureScanJob* job) {
  uint64_t* counters = job->counters;
  const int32_t format = job->source->GetFormatId();
  ForEachScannedRow(*job, [counters, format](int32_t plane, const uint8_t* row, int64_t bytes) {
    if (format == kFormatRGB565) {  // each field moved to the top of a byte
      for (int64_t i = 0; i + 2 <= bytes; i += 2) {
        const uint32_t k = uint32_t(row[i]) | (uint32_t(row[i + 1]) << 8);
        // Pixel 0xF800 counts at 248, 256 and 512.
        ++counters[(k >> 11) << 3];
        ++counters[256 + (((k >> 5) & 63) << 2)];
        ++counters[512 + ((k & 31) << 3)];
      }
      return;
    }
    const CGroupRule rule = GroupRuleOf(format, plane);
    // An incomplete group at the end of a row is not counted.
    for (int64_t i = 0; i + rule.size <= bytes; i += rule.size) {
      for (const CCountedByte& counted : rule.bytes) {
        if (counted.table < 0) break;
        ++counters[256 * counted.table + row[i + counted.offset]];
      }
    }
  });
  job->result = 0;
}
