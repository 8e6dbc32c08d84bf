/*
 * Splits a rotation into plane plans and then into strips for the kernels. PlanRotateEntry turns a
 * vertical flip into a start at the last row with a negated pitch, which lets three kernel
 * families cover the eight codes. CutRotatePlane takes one such plan and cuts it so that the bulk
 * can start on an aligned destination address, rating each strip with RotateStripLevel.
 * RotatePlaneReference shares none of these steps and works out the same mapping element by
 * element.
 */
#include "convert/rotate_strip.h"

#include <algorithm>
#include <bit>

#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/rotate_unit_kernels.h"
#include "media/image_buffer_spec.h"

namespace {

constexpr int32_t kRotatePlanar422 = 2;

// Pitches are negative for pictures walked bottom-up.
template <class T>
T* RotateStep(T* p, int64_t bytes) {
  return p + bytes;
}

uintptr_t RotateAddress(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

const MDConverterKernelEntry* RotateUnitConverterKernels() {
  static const MDConverterKernelEntry kEntries[] = {
      {"VU_Identity8_Rotate", UMDCONVERTERROTATE::build2::VU_Identity8_Rotate,
       UMDCONVERTERROTATE::build3::VU_Identity8_Rotate},
      {nullptr, nullptr, nullptr},
  };
  return kEntries;
}

void PlanRotateEntry(const MDConverterKernelCall& call, RotateEntryPlan* plan) {
  *plan = RotateEntryPlan{};
  if (call.source == nullptr || call.destination == nullptr) {
    plan->result = kKernelCannotHandle;
    return;
  }
  const CImageBufferSpec& source = *call.source;
  const CImageBufferSpec& destination = *call.destination;
  const int32_t format = KernelFormatOf(source) & 0x7FFFFFFF;
  const MDKernelFormatLayout& layout = KernelFormatLayout(format);
  const MDKernelFormatLayout& destinationLayout = KernelFormatLayout(KernelFormatOf(destination) & 0x7FFFFFFF);
  const int32_t code = int32_t(call.flags >> kKernelCallRotationShift) & 7;
  // A format without planes leaves the cleared plan as it is, with count 0 and result 0: nothing
  // to do, but not refused.
  if (layout.planeCount == 0) return;
  if (format == kRotatePlanar422 && code >= 4) {
    plan->result = kKernelCannotHandle;
    return;
  }
  const MDKernelRegion from = ComputeKernelRegion(source);
  const MDKernelRegion to = ComputeKernelRegion(destination);
  for (int32_t i = 0; i < layout.planeCount && i < 4; ++i) {
    const uint8_t* plane = source.GetPlane(i);
    if (plane == nullptr) {
      plan->result = kKernelCannotHandle;
      return;
    }
    const MDKernelPlaneLayout& p = layout.planes[i];
    const MDKernelPlaneLayout& q = destinationLayout.planes[i];
    // Code 3 means full size and each step below it halves the plane: widthCode 2 gives a shift of
    // 1, so 640 picture columns become 320 plane columns.
    const int32_t hs = 3 - p.widthCode, vs = 3 - p.heightCode;
    RotatePlanePlan& r = plan->planes[plan->count];
    r.elementBytes = p.bytes;
    r.sourcePitch = int64_t(p.bytes) * (KernelPlanePitchPixels(source, from, i) >> hs);
    r.destinationPitch = int64_t(q.bytes) * (KernelPlanePitchPixels(destination, to, i) >> (3 - q.widthCode));
    // The crop offset is added with the pitch as the picture has it; the flips below move this
    // start and negate the pitch afterwards.
    r.source = RotateStep(plane, int64_t(p.bytes) * (from.left >> hs) + int64_t(from.top >> vs) * r.sourcePitch);
    r.destination = destination.GetPlane(i);
    if (r.destination == nullptr) {
      plan->result = kKernelCannotHandle;
      return;
    }
    int32_t columns = from.width >> hs, rows = from.height >> vs;
    // Columns serves as the row count here because both users, codes 5 and 7, transpose: the
    // destination has as many rows as the source has columns. The start must move before the pitch
    // changes sign, or it would step away from the last row.
    auto flipDestination = [&] {
      r.destination = RotateStep(r.destination, int64_t(columns - 1) * r.destinationPitch);
      r.destinationPitch = -r.destinationPitch;
    };
    if (code == 7) {
      flipDestination();
    } else if (code == 2 || code == 3 || code == 5 || code == 6) {
      r.source = RotateStep(r.source, int64_t(rows - 1) * r.sourcePitch);
      r.sourcePitch = -r.sourcePitch;
      if (code == 5) flipDestination();
    }
    if (code >= 4) std::swap(columns, rows);
    r.columns = columns;
    r.rows = rows;
    r.family = code >= 4 ? kRotateTranspose : (code & 1) != 0 ? kRotateReverse : kRotateCopy;
    // Counted last, so a plane that fails a pointer test above stays out of the plan.
    ++plan->count;
  }
}

// The trailing zero bits of address, columns and rows each limit the level, and the smallest wins:
// address 16 with 48 columns and 6 rows gives 4, 4 and 1, so level 1.
int32_t RotateStripLevel(const uint8_t* destination, int32_t columns, int32_t rows) {
  const uintptr_t address = RotateAddress(destination);
  if ((address & 1u) != 0) return 0;
  int32_t level = address == 0 ? 5 : std::min(std::countr_zero(address), 5);
  level = std::min(level, std::countr_zero(uint32_t(columns)));
  return std::min(level, std::countr_zero(uint32_t(rows)));
}

int32_t CutRotatePlane(const RotatePlanePlan& plane, int32_t build, bool ssse3, RotateStrip strips[4]) {
  const int32_t b = plane.elementBytes;
  int32_t count = 0;
  auto add = [&](uint8_t* destination, const uint8_t* source, int32_t columns, int32_t rows) {
    if (columns < 1 || rows < 1) return;
    RotateStrip& s = strips[count++];
    s = RotateStrip{};
    s.destination = destination;
    s.source = source;
    s.sourcePitch = int32_t(plane.sourcePitch);
    s.destinationPitch = int32_t(plane.destinationPitch);
    s.columns = columns;
    s.rows = rows;
    s.elementBytes = b;
    s.level = RotateStripLevel(destination, columns, rows);
  };
  if (b <= 0 || plane.columns < 1 || plane.rows < 1) return 0;
  uint8_t* destination = plane.destination;
  const uint8_t* source = plane.source;
  int32_t columns = plane.columns;
  const int32_t rows = plane.rows;

  if (plane.family == kRotateReverse && !ssse3) {
    add(destination, source, columns, rows);
    return count;
  }
  if (plane.family != kRotateTranspose) {
    const bool reverse = plane.family == kRotateReverse;
    const int32_t all = columns;
    // Counts the elements before the next 32-byte boundary. With 4-byte elements, an address 20
    // bytes past a boundary and 20 columns, head is 12 / 4 = 3; the other 17 elements take 68
    // bytes, so tail is 1 and the middle 16 elements, or 64 bytes.
    const int32_t head = std::min(int32_t(((32 - (RotateAddress(destination) & 31u)) & 31u) / uint32_t(b)), columns);
    // A mirrored head reads the last source elements and the tail the first ones, so the middle
    // starts tail elements in. Each source pointer marks the lowest address of its run.
    add(destination, reverse ? RotateStep(source, int64_t(all - head) * b) : source, head, rows);
    destination += int64_t(head) * b;
    if (!reverse) source += int64_t(head) * b;
    columns -= head;
    const int32_t tail =
        std::min(int32_t(((RotateAddress(destination) + uintptr_t(columns) * uintptr_t(b)) & 31u) / uint32_t(b)), columns);
    add(destination + int64_t(columns - tail) * b, reverse ? source : source + int64_t(columns - tail) * b, tail, rows);
    columns -= tail;
    add(destination, reverse ? source + int64_t(tail) * b : source, columns, rows);
    return count;
  }

  // Transposes: destination columns are source rows, destination rows
  // source columns. The SSE build turns 4-byte elements in 4 x 4 blocks.
  const uint32_t bound = (build == kBuildSse && b == 4) ? 4u : 8u;
  const int32_t head = std::min(int32_t(((bound - (RotateAddress(destination) & (bound - 1))) & (bound - 1)) / uint32_t(b)), columns);
  add(destination, source, head, rows);
  destination += int64_t(head) * b;
  // A destination column is a source row, so skipping columns moves the source by whole pitches,
  // while skipping rows for the bottom strip moves it by elements.
  source = RotateStep(source, int64_t(head) * plane.sourcePitch);
  columns -= head;
  const int32_t tail =
      std::min(int32_t(((RotateAddress(destination) + uintptr_t(columns) * uintptr_t(b)) & (bound - 1)) / uint32_t(b)), columns);
  add(destination + int64_t(columns - tail) * b, RotateStep(source, int64_t(columns - tail) * plane.sourcePitch), tail, rows);
  columns -= tail;
  // Head and tail run the full height, so bottom spans just the columns between them. One-byte
  // elements 5 bytes past a boundary of 8, in 20 columns and 19 rows, give head 3, tail 1, a
  // bottom of 16 x 3 and a middle of 16 x 16.
  const int32_t bottom = rows % int32_t(bound);
  add(RotateStep(destination, int64_t(rows - bottom) * plane.destinationPitch), source + int64_t(rows - bottom) * b, columns,
      bottom);
  add(destination, source, columns, rows - bottom);
  return count;
}

// Walks the destination and looks up the source element for each position. From code 4 on, y picks
// the source column and x the source row: in a 3 x 2 plane under code 6, destination (0, 0) comes
// from source (0, 1).
void RotatePlaneReference(const uint8_t* source, int64_t sourcePitch, uint8_t* destination,
                          int64_t destinationPitch, int32_t width, int32_t height, int32_t elementBytes,
                          int32_t code) {
  code &= 7;
  const bool transposes = code >= 4;
  const int32_t columns = transposes ? height : width, rows = transposes ? width : height;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      int32_t sx = x, sy = y;
      switch (code) {
        case 1: sx = width - 1 - x; break;
        case 2: sy = height - 1 - y; break;
        case 3: sx = width - 1 - x, sy = height - 1 - y; break;
        case 4: sx = y, sy = x; break;
        case 5: sx = width - 1 - y, sy = height - 1 - x; break;
        case 6: sx = y, sy = height - 1 - x; break;
        case 7: sx = width - 1 - y, sy = x; break;
        default: break;
      }
      const uint8_t* from = source + int64_t(sy) * sourcePitch + int64_t(sx) * elementBytes;
      uint8_t* to = destination + int64_t(y) * destinationPitch + int64_t(x) * elementBytes;
      for (int32_t k = 0; k < elementBytes; ++k) to[k] = from[k];
    }
  }
}
