#include "convert/kernel_frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "convert/converter_kernel_call.h"
#include "media/image_buffer_spec.h"

namespace {

// Per format: model, plane count, planes 0-3 as (width code, height code,
// bytes, components). Plane 3 is absent everywhere.
constexpr MDKernelFormatLayout kKernelFormats[kKernelFormatCount] = {
    {0, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},    // 0 any
    {'y', 3, {{3, 3, 1, 1}, {2, 2, 1, 1}, {2, 2, 1, 1}, {0, 0, 0, 0}}},  // 1 4:2:0 planar
    {'y', 3, {{3, 3, 1, 1}, {2, 3, 1, 1}, {2, 3, 1, 1}, {0, 0, 0, 0}}},  // 2 4:2:2 planar
    {'y', 3, {{3, 3, 1, 1}, {3, 3, 1, 1}, {3, 3, 1, 1}, {0, 0, 0, 0}}},  // 3 4:4:4 planar
    {'y', 1, {{2, 3, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 4 UYVY
    {'r', 1, {{3, 3, 3, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 5 RGB24
    {'r', 1, {{3, 3, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 6 ARGB
    {'r', 1, {{3, 3, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 7 BGRA
    {'r', 1, {{3, 3, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 8 RGBA
    {'r', 1, {{3, 3, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 9 RGB565
    {'y', 1, {{3, 3, 3, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 10 4:4:4 packed
    {'r', 3, {{3, 3, 1, 1}, {3, 3, 1, 1}, {3, 3, 1, 1}, {0, 0, 0, 0}}},  // 11 RGB24 planar
    {'y', 2, {{3, 3, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 12 NV12
    {'y', 2, {{3, 3, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 13 NV21
    {'y', 2, {{3, 3, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 14 tiled 64x32
    {'y', 2, {{3, 3, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 15 tiled 64x16
    {'y', 1, {{2, 3, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 16 YUYV
    {'y', 2, {{3, 3, 2, 1}, {2, 2, 4, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 17 16-bit 4:2:0 semi-planar
    {'r', 1, {{3, 3, 8, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 18 16-bit RGBA
    {'y', 1, {{3, 3, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // 19 one 8-bit plane
};

int32_t FloorLog2(int32_t v) {
  int32_t n = -1;
  while (v > 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Toward zero, as a C cast does, but defined for every double: NaN gives 0
// and values beyond the int32 range stop at its ends.
int32_t FrameTruncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t FrameClamp(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// ((v - 1) AND -align) + align: v rounded up to the alignment.
int64_t FrameRoundUp(int64_t v, int64_t align) { return ((v - 1) & -align) + align; }

// The bodies of KernelFormatLayout, KernelPlanePitchPixels and
// KernelPlaneRowBytes, inlined into the picture setup below: every kernel
// call sets up two pictures of three planes each, and the calls cost more
// than the arithmetic.
inline const MDKernelFormatLayout& FormatLayoutOf(int32_t format) {
  return kKernelFormats[format >= 0 && format < kKernelFormatCount ? format : 0];
}

inline int32_t PlanePitchPixels(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane) {
  if (traits.GetForcedAllocWidth() != 0) return traits.GetForcedAllocWidth();
  if (plane >= 0 && plane < 4 && traits.mPlaneAllocWidth[plane] != 0) return traits.mPlaneAllocWidth[plane];
  if (traits.IsAlignTo64()) return FrameClamp(FrameRoundUp(region.allocWidth, 32));
  return region.allocWidth;
}

inline int64_t PlaneRowBytes(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane) {
  if (plane < 0 || plane > 3) return 0;
  const MDKernelPlaneLayout& layout = FormatLayoutOf(traits.GetFormatId()).planes[plane];
  const int32_t shift = 3 - layout.widthCode;
  if (layout.bytes == 0 || shift < 0 || shift > 3) return 0;
  return int64_t(PlanePitchPixels(traits, region, plane) >> shift) * layout.bytes;
}

}  // namespace

const MDKernelFormatLayout& KernelFormatLayout(int32_t format) { return FormatLayoutOf(format); }

int32_t KernelBitsPerComponent(int32_t format, int32_t plane) {
  if (plane < 0 || plane > 3) return 8;
  const MDKernelPlaneLayout& layout = KernelFormatLayout(format).planes[plane];
  if (layout.bytes <= 0 || layout.components <= 0) return 8;
  return 1 << (FloorLog2(8 * layout.bytes) - FloorLog2(layout.components));
}

int32_t KernelFormatOf(const CImageBufferSpec& picture) { return picture.GetFormatId(); }

int64_t KernelPlaneAllocationWidth(const CImageBufferSpec& picture, int32_t plane) {
  return picture.GetPlaneAllocationWidth(plane);
}

int64_t KernelPlaneAllocationHeight(const CImageBufferSpec& picture, int32_t plane) {
  return picture.GetPlaneAllocationHeight(plane);
}

MDKernelRegion ComputeKernelRegion(const CImageTraits& traits) {
  MDKernelRegion r{};
  const int64_t alignX = int64_t{1} << traits.GetWidthAlignBits();
  const int64_t alignY = int64_t{1} << traits.GetHeightAlignBits();
  const int64_t width = traits.GetWidth(), height = traits.GetHeight();
  const int64_t aw = FrameRoundUp(width, alignX), ah = FrameRoundUp(height, alignY);
  r.alignedWidth = FrameClamp(aw);
  r.alignedHeight = FrameClamp(ah);

  const uint32_t geometry = uint32_t(traits.GetGeometry()) & 0xFFu;
  r.halfHeight = (geometry & 3u) != 0;
  r.halfWidth = geometry > 3;

  // No halving and nothing cut (a whole picture, what nearly every
  // conversion gets, each kernel call working this out two or three times):
  // no padding, as the allocation never falls short of the picture; the
  // region is the picture at the origin of its aligned allocation. The
  // arithmetic below gives exactly these values then (integers of at most
  // 33 bits, exact in a double; a zero of either sign truncates to 0).
  const CImageRect& cut = traits.GetOverscan();
  if (geometry == 0 && cut.left == 0.0 && cut.top == 0.0 && cut.right == 0.0 && cut.bottom == 0.0) {
    r.allocWidth = r.alignedWidth;
    r.allocHeight = r.alignedHeight;
    r.width = int32_t(width);
    r.height = int32_t(height);
    return r;
  }
  const double sV = r.halfHeight ? 0.5 : 1.0, sH = r.halfWidth ? 0.5 : 1.0;

  const CImageRect& overscan = traits.GetOverscan();
  int64_t padH = 0, padV = 0;
  if (traits.HasDecoderOverscan()) {
    const int64_t mask = r.halfWidth ? -32 : -16;
    padV = std::min<int64_t>(FrameTruncate(overscan.top) & -16,
                             FrameTruncate(double(ah - height) + overscan.bottom) & -16);
    padH = std::min<int64_t>(FrameTruncate(overscan.left) & mask,
                             FrameTruncate(double(aw - width) + overscan.right) & mask);
  }
  r.padH = FrameClamp(padH);
  r.padV = FrameClamp(padV);

  const double left = (overscan.left - double(padH)) * sH;
  const double top = (overscan.top - double(padV)) * sV;
  r.left = FrameTruncate(left);
  r.top = FrameTruncate(top);

  int64_t allocW = aw - 2 * padH, allocH = ah - 2 * padV;
  if (r.halfWidth) allocW >>= 1;
  if (r.halfHeight) allocH >>= 1;
  r.allocWidth = FrameClamp(allocW);
  r.allocHeight = FrameClamp(allocH);

  r.width = FrameTruncate(double(allocW) - left - (double(aw - width) + overscan.right - double(padH)) * sH);
  r.height = FrameTruncate(double(allocH) - top - (double(ah - height) + overscan.bottom - double(padV)) * sV);
  return r;
}

int32_t KernelPlanePitchPixels(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane) {
  return PlanePitchPixels(traits, region, plane);
}

int64_t KernelPlaneRowBytes(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane) {
  return PlaneRowBytes(traits, region, plane);
}

int32_t KernelConstantAlphaWord(const CImageTraits& source) {
  const int32_t bits = KernelBitsPerComponent(source.GetFormatId(), 0);
  const int32_t shift = 16 - bits;
  return int32_t(source.GetAlpha() & 0xFFFFu) >> (shift > 0 ? shift : 0);
}

int32_t KernelSourceAlphaWord(const CImageBufferSpec& source) { return KernelConstantAlphaWord(source); }

uint8_t KernelConstantAlpha(const CImageTraits& source) {
  // The byte pack reads the word as signed, as it does the channels.
  const int32_t word = int16_t(uint16_t(KernelConstantAlphaWord(source)));
  return uint8_t(word < 0 ? 0 : (word > 255 ? 255 : word));
}

MDKernelPicture MakeKernelSource(const CImageBufferSpec& source) {
  MDKernelPicture picture{};
  picture.region = ComputeKernelRegion(source);
  const MDKernelFormatLayout& format = FormatLayoutOf(source.GetFormatId());
  const int64_t left = int64_t(picture.region.left) & -16;
  for (int32_t p = 0; p < 3; ++p) {
    const MDKernelPlaneLayout& layout = format.planes[p];
    picture.rowBytes[p] = PlaneRowBytes(source, picture.region, p);
    uint8_t* plane = source.GetPlane(p);
    if (plane == nullptr || layout.bytes == 0) {
      picture.planes[p] = plane;
      continue;
    }
    const int64_t offset = picture.rowBytes[p] * (int64_t(picture.region.top) >> (3 - layout.heightCode)) +
                           (left >> (3 - layout.widthCode)) * layout.bytes;
    // Integer arithmetic on the address: the caller guarantees that the
    // region lies inside the planes, and a refusing kernel never reads it.
    picture.planes[p] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(plane) + uintptr_t(offset));
  }
  return picture;
}

MDKernelPicture MakeKernelDestination(const CImageBufferSpec& destination) {
  MDKernelPicture picture{};
  picture.region = ComputeKernelRegion(destination);
  for (int32_t p = 0; p < 3; ++p) {
    picture.planes[p] = destination.GetPlane(p);
    picture.rowBytes[p] = PlaneRowBytes(destination, picture.region, p);
  }
  return picture;
}

MDKernelPicture MakeKernelSource(const MDConverterKernelCall& call) {
  return call.pictures != nullptr ? call.pictures[0] : MakeKernelSource(*call.source);
}

MDKernelPicture MakeKernelDestination(const MDConverterKernelCall& call) {
  return call.pictures != nullptr ? call.pictures[1] : MakeKernelDestination(*call.destination);
}

namespace {

// picture, the destination's kernel picture, for a kernel that writes rows
// rows, top down or bottom up.
MDKernelPicture DestinationRows(MDKernelPicture picture, const CImageBufferSpec& destination, int32_t rows,
                                bool bottomUp) {
  if (!bottomUp || rows <= 0) return picture;
  const MDKernelFormatLayout& format = KernelFormatLayout(destination.GetFormatId());
  for (int32_t p = 0; p < 3; ++p) {
    const MDKernelPlaneLayout& layout = format.planes[p];
    if (picture.planes[p] == nullptr || layout.bytes == 0) continue;
    const int32_t vs = 3 - layout.heightCode;
    const int64_t planeRows = (int64_t(rows) + (int64_t(1) << vs) - 1) >> vs;
    // Integer arithmetic on the address, as for the source: the caller
    // guarantees that the rows lie inside the plane.
    picture.planes[p] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(picture.planes[p]) +
                                                   uintptr_t((planeRows - 1) * picture.rowBytes[p]));
    picture.rowBytes[p] = -picture.rowBytes[p];
  }
  return picture;
}

}  // namespace

MDKernelPicture MakeKernelDestinationRows(const CImageBufferSpec& destination, int32_t rows, bool bottomUp) {
  return DestinationRows(MakeKernelDestination(destination), destination, rows, bottomUp);
}

MDKernelPicture MakeKernelDestinationRows(const MDConverterKernelCall& call, int32_t rows, bool bottomUp) {
  return DestinationRows(MakeKernelDestination(call), *call.destination, rows, bottomUp);
}

uint8_t* KernelSlowStaging(const CImageBufferSpec& source) {
  return source.IsSlowMemory() ? source.GetPlane(3) : nullptr;
}

namespace {

// A picture that fits well inside a last-level cache is read again soon
// (the camera driver copies the buffer it was handed, the next step of a
// conversion reads its source), and plain stores keep it there; a larger
// one would only evict everything else, and its plain stores first read
// every line they fill. Measured on the sample sink's deliveries: 720p and
// 1080p into NV12 and YUY2 (1.4 to 4.1 MB) take a quarter to a third less
// time with plain stores, 720p into BGRA (3.7 MB) about the same, and
// 1080p into BGRA (8.3 MB) a fifth less with streamed ones.
std::atomic<int64_t> gStreamedPictureBytes{int64_t(6) << 20};

}  // namespace

int64_t KernelStreamedPictureBytes() { return gStreamedPictureBytes.load(std::memory_order_relaxed); }

int64_t SetKernelStreamedPictureBytes(int64_t bytes) {
  return gStreamedPictureBytes.exchange(bytes < 0 ? 0 : bytes, std::memory_order_relaxed);
}
