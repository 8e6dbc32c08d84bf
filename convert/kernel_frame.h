#pragma once
// The kernel frame of the base conversion unit: what every kernel works out
// from the two picture descriptions before its loops. The region of the
// source it converts (decoder-overscan padding, geometry halving, overscan),
// the row pitch and the first byte of each plane, the constant alpha byte of
// 32-bit RGB output, and the unit's own per-format plane tables.
//
// Plain code, compiled once (this header holds declarations only): the kernels of both builds call it once per
// call, outside their loops.
#include <cstdint>

class CImageTraits;
class CImageBufferSpec;
struct MDConverterKernelCall;

// One plane of a format: resolution codes (3 one element per pixel, 2 one
// per two pixels, 0 no plane), bytes and components per element.
struct MDKernelPlaneLayout {
  int8_t widthCode;
  int8_t heightCode;
  int8_t bytes;
  int8_t components;
};
// The shifts of a plane are 3 minus its codes. (No inline code here: the
// kernel sources of both builds include this header.)

struct MDKernelFormatLayout {
  char model;  // 'y' YUV, 'r' RGB, 0 none
  int8_t planeCount;
  MDKernelPlaneLayout planes[4];
};

inline constexpr int32_t kKernelFormatCount = 20;

// The layout of a format code; codes outside 0-19 get format 0's (no planes).
const MDKernelFormatLayout& KernelFormatLayout(int32_t format);
// 2 ^ (floor(log2(8 x bytes)) - floor(log2(components))) of the plane: 8 for
// the 8-bit formats, 16 for formats 17 and 18; 8 for a plane the format lacks.
int32_t KernelBitsPerComponent(int32_t format, int32_t plane);
// The format code of a picture (what the kernels call instead of the
// traits' inline accessors, which both builds would otherwise emit).
int32_t KernelFormatOf(const CImageBufferSpec& picture);
// The allocation width (the pitch in elements) and height of plane p, for
// the kernels that walk whole allocated planes (the tiled layouts).
int64_t KernelPlaneAllocationWidth(const CImageBufferSpec& picture, int32_t plane);
int64_t KernelPlaneAllocationHeight(const CImageBufferSpec& picture, int32_t plane);

// The kernel region of a picture, in its stored pixels. Plain aggregates
// without initialisers: no constructor is emitted into either build.
struct MDKernelRegion {
  int32_t alignedWidth;   // AW
  int32_t alignedHeight;  // AH
  bool halfWidth;
  bool halfHeight;
  int32_t padH;  // decoder-overscan padding the planes do not hold
  int32_t padV;
  int32_t left;  // region origin
  int32_t top;
  int32_t allocWidth;
  int32_t allocHeight;
  int32_t width;  // W
  int32_t height;  // H
};

MDKernelRegion ComputeKernelRegion(const CImageTraits& traits);

// The pitch of plane p in stored pixels: the forced allocation width, else
// the plane's allocation width, else the allocation width (rounded up to 32
// pixels with the align-to-64 flag).
int32_t KernelPlanePitchPixels(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane);
// The same in bytes: (pixels >> the plane's width shift) x bytes per element.
int64_t KernelPlaneRowBytes(const CImageTraits& traits, const MDKernelRegion& region, int32_t plane);

// The alpha word of every 32-bit RGB pixel made from this source: the
// 16-bit alpha field shifted right by 16 - bits per component of plane 0
// (flags bits 16-23 for 8-bit sources). The byte is the word's saturating
// pack as a signed 16-bit value, as the kernels write it.
int32_t KernelConstantAlphaWord(const CImageTraits& source);
uint8_t KernelConstantAlpha(const CImageTraits& source);
// The alpha word of a source picture, for the kernels (which see the
// picture only through these functions).
int32_t KernelSourceAlphaWord(const CImageBufferSpec& source);

// A picture as a kernel sees it: its region, and per plane 0-2 the first
// byte to work on (null for a null plane) and the row pitch in bytes.
struct MDKernelPicture {
  MDKernelRegion region;
  uint8_t* planes[3];
  int64_t rowBytes[3];
};

// The source: plane starts offset to the region, whose left edge is first
// rounded down to 16 pixels (the width is not changed by the rounding).
MDKernelPicture MakeKernelSource(const CImageBufferSpec& source);
// The destination: already cropped by the caller, so its plane pointers
// are taken as they are; pitches by its own traits.
MDKernelPicture MakeKernelDestination(const CImageBufferSpec& destination);
// The destination of a kernel that writes rows rows (of plane 0's
// resolution), top down as above, or bottom up: each plane's pointer at the
// first byte of the last of its rows among them and its pitch negated, so
// that the kernel's row r lands in row rows - 1 - r. A picture written
// bottom up is the one written top down with those rows in reverse order.
MDKernelPicture MakeKernelDestinationRows(const CImageBufferSpec& destination, int32_t rows, bool bottomUp);
// The same for a kernel call: the pictures the call carries, else made
// from its descriptions.
MDKernelPicture MakeKernelSource(const MDConverterKernelCall& call);
MDKernelPicture MakeKernelDestination(const MDConverterKernelCall& call);
MDKernelPicture MakeKernelDestinationRows(const MDConverterKernelCall& call, int32_t rows, bool bottomUp);

// The staging buffer of a source in slow memory: its plane-3 pointer when
// the slow-memory flag is set, else null (the kernels then read the source
// directly).
uint8_t* KernelSlowStaging(const CImageBufferSpec& source);

// Destination pictures of at least this many bytes are written with
// non-temporal stores (those of the YUV to RGB picture kernels from half of
// it); smaller ones with plain stores, so that they stay in the caches for
// their reader. 6 MiB unless set.
int64_t KernelStreamedPictureBytes();
// Sets the size above, returning the one before (the kernel checker runs
// the streamed stores on its small pictures with 0).
int64_t SetKernelStreamedPictureBytes(int64_t bytes);
