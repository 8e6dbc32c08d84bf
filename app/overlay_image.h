#pragma once
// A small picture with transparency, prepared once in the camera's three
// pixel formats (ARGB32, NV12, YUY2; index = CameraPixelFormat) so that it
// blends into any driver frame without converting at draw time. Images come
// from PNG resources or from rendered text.
//
//   OverlayImage logo;
//   LoadPngResource(logo, nullptr, 131, true, false);
//   BlitOverlay(logo, format, width, height, planes, strides, x, y, 255);
#include <cstdint>
#include <memory>

struct OverlayBlockDelete {
  void operator()(uint8_t* block) const;
};
// A 32-byte-aligned heap block.
using OverlayBlock = std::unique_ptr<uint8_t[], OverlayBlockDelete>;
OverlayBlock MakeOverlayBlock(uint64_t size);

class OverlayImage {
 public:
  OverlayImage() = default;
  OverlayImage(const OverlayImage&) = delete;
  OverlayImage& operator=(const OverlayImage&) = delete;

  // Frees every plane; the image is then empty.
  void Release();
  bool IsEmpty() const { return width == 0 || height == 0; }

  // Per format: plane 0, plane 1 (NV12's UV plane, following its Y plane in
  // the same block), their strides in bytes, and whether rows are stored
  // bottom row first (ARGB32 only).
  uint8_t* plane0[3] = {nullptr, nullptr, nullptr};
  uint8_t* plane1[3] = {nullptr, nullptr, nullptr};
  int32_t stride0[3] = {0, 0, 0};
  int32_t stride1[3] = {0, 0, 0};
  bool bottomUp[3] = {false, false, false};
  uint32_t width = 0;
  uint32_t height = 0;
  // Alpha: one byte per pixel; per horizontal pixel pair (YUY2); per 2 x 2
  // block (NV12 chroma); means truncated.
  OverlayBlock fullAlpha, yuy2Alpha, nv12ChromaAlpha;
  // The 32-bit premultiplied BGRA pixels (the ARGB32 plane), and the NV12
  // and YUY2 blocks.
  OverlayBlock pixels, nv12Block, yuy2Block;
};

// Clears image and loads PNG resource id (module null: the executable),
// its rows top-down or bottom-up, colours inverted when asked (alpha kept).
// A missing or undecodable resource leaves the image empty.
void LoadPngResource(OverlayImage& image, const void* module, int32_t id, bool topDown, bool invertColours);
// Clears image and renders text white on black at fontHeight (0: the
// font's default); alpha follows the red value, and both sides are even.
void RenderTextImage(OverlayImage& image, const char* text, int32_t fontHeight);
// Makes image from width x height premultiplied BGRA pixels (width * 4
// bytes a row): the alpha planes, the NV12 and YUY2 versions, and the
// ARGB32 plane flipped to bottom row first. The image takes the block.
void SetOverlayPixels(OverlayImage& image, OverlayBlock pixels, uint32_t width, uint32_t height);

// Debugging aids (nothing in the program calls them). SavePng writes the
// ARGB32 version as a PNG file, upright and with straight alpha: 0, or -1
// for an empty image or a file that cannot be written. DumpOverlayPlanes
// writes the three versions as raw files "<format>_<width>x<height>.raw"
// ("ARGB32", "NV12", "YUY2") into directory: plane 0 (4, 1 and 2 bytes a
// pixel), then NV12's UV plane.
int32_t SavePng(const OverlayImage& image, const char* fileName);
void DumpOverlayPlanes(const OverlayImage& image, const char* directory = "c:\\temp");

// Blends image into a frame of format (0 ARGB32, 1 NV12, 2 YUY2; others are
// ignored) at (x, y), scaled by globalAlpha 0..255; the parts outside the
// frame are clipped. planes/strides: plane 0 and (NV12) the UV plane.
void BlitOverlay(const OverlayImage& image, int32_t format, int32_t frameWidth, int32_t frameHeight,
                 uint8_t* const planes[2], const int32_t strides[2], int32_t x, int32_t y, int32_t globalAlpha);
