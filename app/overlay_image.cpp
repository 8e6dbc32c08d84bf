/*
 * Turns 32-bit BGRA pixels into an overlay in three pixel layouts with matching alpha planes, and
 * blends it into camera frames. PNG resources and rendered text both end in SetOverlayPixels,
 * which builds the alpha planes and the other two layouts while rows are still top first, then
 * flips the BGRA rows. The plane pointers are views into blocks the image owns, so they are set
 * and cleared along with those blocks. A step that fails leaves its pointer null, and the drawing
 * code skips a version whose samples or alpha are null. BlitOverlay only reads the image, so one
 * image can be drawn many times.
 */
#include "app/overlay_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "convert/md_basic_converter.h"
#include "media/image_buffer_spec.h"
#include "platform/picture_source.h"

// Memory from the aligned form of new must go back through the aligned form of delete with the
// same alignment, so this 32 and the one in MakeOverlayBlock have to change together.
void OverlayBlockDelete::operator()(uint8_t* block) const { ::operator delete[](block, std::align_val_t(32)); }

// Returns a null block for size 0, for more than 4 GiB and when memory runs out; nothing is
// thrown, so callers test the pointer. The bytes are uninitialised.
OverlayBlock MakeOverlayBlock(uint64_t size) {
  if (size == 0 || size > (uint64_t(1) << 32)) return OverlayBlock();
  return OverlayBlock(static_cast<uint8_t*>(::operator new[](size_t(size), std::align_val_t(32), std::nothrow)));
}

void OverlayImage::Release() {
  // The plane pointers own nothing. They are cleared together with the blocks so that none is left
  // pointing at freed memory.
  for (int32_t f = 0; f < 3; ++f) {
    plane0[f] = plane1[f] = nullptr;
    stride0[f] = stride1[f] = 0;
    bottomUp[f] = false;
  }
  width = height = 0;
  fullAlpha.reset();
  yuy2Alpha.reset();
  nv12ChromaAlpha.reset();
  pixels.reset();
  nv12Block.reset();
  yuy2Block.reset();
}

namespace {

constexpr int32_t kOverlayPictureFormats[3] = {7, 12, 16};  // BGRA, NV12, YUYV
// Bytes per pixel in plane 0. NV12's UV rows are as long as its Y rows, one U and one V byte for
// two pixels, so the same factor serves both planes.
constexpr int32_t kOverlayStrideBytes[3] = {4, 1, 2};

// A picture of one of the three formats over its own padded block: rows
// rounded up to 32 pixels (a multiple of 32 bytes in every format), height
// to 16 lines.
struct PaddedOverlayPicture {
  PaddedOverlayPicture(int32_t index, int32_t width, int32_t height) : index(index), height(height) {
    // Both masks round up: a 40 x 10 picture gets 64 pixels by 16 rows.
    pitchPixels = (width + 31) & ~31;
    rows = (height + 15) & ~15;
    spec.SetFormat(CImageFormat(kOverlayPictureFormats[index]));
    // The whole padded block is converted: the kernels work in whole
    // vectors and leave a narrower picture's last columns alone.
    spec.SetSize(pitchPixels, rows);
    const int32_t planes = index == 1 ? 2 : 1;
    for (int32_t p = 0; p < planes; ++p) {
      spec.mPlaneAllocWidth[p] = pitchPixels;
      // The zero fill gives the padding right of and below the picture defined values, since the
      // converter reads the whole block.
      storage[p].assign(size_t(Pitch(p)) * size_t(PlaneRows(p)), 0);
      spec.SetPlane(p, storage[p].data());
    }
  }
  int64_t Pitch(int32_t plane) const { return int64_t(pitchPixels) * kOverlayStrideBytes[index]; }
  int64_t PlaneRows(int32_t plane) const { return plane == 0 ? rows : rows / 2; }
  // Rows of the visible picture in plane.
  int32_t VisibleRows(int32_t plane) const { return plane == 0 ? height : height / 2; }

  int32_t index, height, pitchPixels = 0, rows = 0;
  CImageBufferSpec spec;
  std::vector<uint8_t> storage[2];
};

// Converts the image's from version into its to version through the picture
// converter: 0 on success, -1 on failure.
int32_t ConvertOverlayPlanes(OverlayImage& image, int32_t from, int32_t to) {
  // Works on rows stored top first, so it has to run before SetOverlayPixels flips the BGRA plane.
  const int32_t w = int32_t(image.width), h = int32_t(image.height);
  // bits x width / 8 x height, except that an odd NV12 width would round
  // the block below the Y plane and its chroma rows together.
  const uint64_t bytes = to == 1 ? uint64_t(w) * uint64_t(h) + uint64_t(w) * uint64_t(h / 2)
                                 : uint64_t(kOverlayStrideBytes[to]) * uint64_t(w) * uint64_t(h);
  // The result block is obtained first; every failure return comes before the image is touched, so
  // a failed conversion leaves its planes as they were.
  OverlayBlock block = MakeOverlayBlock(bytes);
  if (!block) return -1;
  PaddedOverlayPicture source(from, w, h), destination(to, w, h);
  const int32_t fromPlanes = from == 1 ? 2 : 1, toPlanes = to == 1 ? 2 : 1;
  for (int32_t p = 0; p < fromPlanes; ++p) {
    const uint8_t* src = p == 0 ? image.plane0[from] : image.plane1[from];
    const int32_t stride = p == 0 ? image.stride0[from] : image.stride1[from];
    const int32_t rowBytes = p == 0 ? w * kOverlayStrideBytes[from] : w;
    // Rows are copied one by one because the image's rows are tightly packed while the padded
    // picture's pitch is a multiple of 32 pixels.
    for (int32_t r = 0; r < source.VisibleRows(p); ++r) {
      std::memcpy(source.storage[p].data() + r * source.Pitch(p), src + int64_t(r) * stride, size_t(rowBytes));
    }
  }
  MDBasicConverter converter{CRelayLoggerPtr()};
  // Only a result above zero counts as success.
  if (!(converter.Convert(source.spec, destination.spec) > 0)) return -1;
  uint8_t* plane0 = block.get();
  // The UV plane starts right after the Y plane: for 64 x 16 at offset 1024.
  uint8_t* plane1 = to == 1 ? plane0 + int64_t(w) * h : nullptr;
  const int32_t stride0 = w * kOverlayStrideBytes[to];
  for (int32_t p = 0; p < toPlanes; ++p) {
    uint8_t* dst = p == 0 ? plane0 : plane1;
    const int32_t stride = p == 0 ? stride0 : w;
    // Copies only the visible part of each row, dropping the padding, so the stored planes have no
    // gaps between rows.
    for (int32_t r = 0; r < destination.VisibleRows(p); ++r) {
      std::memcpy(dst + int64_t(r) * stride, destination.storage[p].data() + r * destination.Pitch(p),
                  size_t(stride));
    }
  }
  // These pointers stay valid when the block is moved into the image below, because moving a
  // unique_ptr does not move the memory.
  image.plane0[to] = plane0;
  image.plane1[to] = plane1;
  image.stride0[to] = stride0;
  image.stride1[to] = plane1 != nullptr ? w : 0;
  (to == 1 ? image.nv12Block : image.yuy2Block) = std::move(block);
  return 0;
}

}  // namespace

// The order matters: alpha planes and conversions read the pixels top row first, and the flip
// comes last. A null block or a zero side leaves the image empty.
void SetOverlayPixels(OverlayImage& image, OverlayBlock pixels, uint32_t width, uint32_t height) {
  image.Release();
  if (!pixels || width == 0 || height == 0) return;
  image.width = width;
  image.height = height;
  image.pixels = std::move(pixels);
  // The image already owns the block here; bgra is a shortcut used until the end of the function.
  uint8_t* bgra = image.pixels.get();
  image.plane0[0] = bgra;
  image.stride0[0] = int32_t(width * 4);
  image.bottomUp[0] = true;
  const uint64_t w = width, h = height;
  // Each alpha block may come back null, on lack of memory or because a halved side is 0, as for a
  // 1 x 1 image. Its fill loop is then skipped, and blending that plane does nothing.
  image.fullAlpha = MakeOverlayBlock(w * h);
  // Halves are rounded down, so an odd last column or row gets no shared alpha: a 5 x 3 image has
  // 2 x 3 pair alphas and 2 x 1 block alphas.
  image.yuy2Alpha = MakeOverlayBlock(w / 2 * h);
  image.nv12ChromaAlpha = MakeOverlayBlock(w / 2 * (h / 2));
  auto alphaAt = [&](uint64_t x, uint64_t y) -> uint32_t { return bgra[(y * w + x) * 4 + 3]; };
  if (image.fullAlpha) {
    for (uint64_t y = 0; y < h; ++y) {
      for (uint64_t x = 0; x < w; ++x) image.fullAlpha[y * w + x] = uint8_t(alphaAt(x, y));
    }
  }
  if (image.yuy2Alpha) {
    for (uint64_t y = 0; y < h; ++y) {
      for (uint64_t x = 0; x < w / 2; ++x) {
        // The sum is formed in 32 bits, so it cannot wrap; alphas 255 and 0 give 127.
        image.yuy2Alpha[y * (w / 2) + x] = uint8_t((alphaAt(2 * x, y) + alphaAt(2 * x + 1, y)) / 2);
      }
    }
  }
  if (image.nv12ChromaAlpha) {
    for (uint64_t y = 0; y < h / 2; ++y) {
      for (uint64_t x = 0; x < w / 2; ++x) {
        const uint32_t sum = alphaAt(2 * x, 2 * y) + alphaAt(2 * x + 1, 2 * y) + alphaAt(2 * x, 2 * y + 1) +
                             alphaAt(2 * x + 1, 2 * y + 1);
        image.nv12ChromaAlpha[y * (w / 2) + x] = uint8_t(sum / 4);
      }
    }
  }
  // YUY2 is made from the NV12 version, not from BGRA, so a failed first conversion leaves both
  // versions missing.
  if (ConvertOverlayPlanes(image, 0, 1) == 0) ConvertOverlayPlanes(image, 1, 2);
  // The ARGB32 plane is kept bottom row first, as the camera's RGB frames.
  std::vector<uint8_t> row(size_t(w * 4));
  // Swaps rows from the outside in; with an odd height the middle row stays where it is. The alpha
  // planes are not flipped, as they go with the top-first NV12 and YUY2 rows.
  for (uint64_t i = 0; i < h / 2; ++i) {
    uint8_t* top = bgra + i * w * 4;
    uint8_t* bottom = bgra + (h - 1 - i) * w * 4;
    std::memcpy(row.data(), top, row.size());
    std::memcpy(top, bottom, row.size());
    std::memcpy(bottom, row.data(), row.size());
  }
}

void LoadPngResource(OverlayImage& image, const void* module, int32_t id, bool topDown, bool invertColours) {
  image.Release();
  std::vector<uint8_t> bytes;
  if (!FindPngResource(module, id, &bytes)) return;
  DecodedPicture picture;
  if (!DecodePng(bytes.data(), bytes.size(), &picture)) return;
  const uint64_t rowBytes = uint64_t(picture.width) * 4;
  OverlayBlock block = MakeOverlayBlock(rowBytes * uint64_t(picture.height));
  if (!block) return;
  for (int32_t r = 0; r < picture.height; ++r) {
    // With topDown false and 3 rows, output row 0 comes from row 2.
    const int32_t from = topDown ? r : picture.height - 1 - r;
    std::memcpy(block.get() + rowBytes * uint64_t(r), picture.bgra.data() + rowBytes * uint64_t(from),
                size_t(rowBytes));
  }
  if (invertColours) {
    for (uint64_t i = 0; i < rowBytes * uint64_t(picture.height); i += 4) {
      // Flips blue, green and red, so 10 becomes 245; the fourth byte, alpha, is left out.
      for (uint64_t c = 0; c < 3; ++c) block[i + c] = uint8_t(~block[i + c]);
    }
  }
  SetOverlayPixels(image, std::move(block), uint32_t(picture.width), uint32_t(picture.height));
}

void RenderTextImage(OverlayImage& image, const char* text, int32_t fontHeight) {
  image.Release();
  DecodedPicture picture;
  if (!RenderText(text, fontHeight, &picture)) return;
  // Odd sides grow by one, 13 to 14, so that every pixel belongs to a full chroma pair and block.
  const uint32_t width = uint32_t(picture.width + (picture.width & 1));
  const uint32_t height = uint32_t(picture.height + (picture.height & 1));
  OverlayBlock block = MakeOverlayBlock(uint64_t(width) * height * 4);
  if (!block) return;
  // The added column and row are not covered by the copy below; zero makes them transparent.
  std::memset(block.get(), 0, size_t(width) * height * 4);
  for (int32_t r = 0; r < picture.height; ++r) {
    std::memcpy(block.get() + uint64_t(r) * width * 4, picture.bgra.data() + uint64_t(r) * picture.width * 4,
                size_t(picture.width) * 4);
  }
  // White text opaque, black background transparent, edges in between.
  for (uint64_t i = 0; i < uint64_t(width) * height * 4; i += 4) block[i + 3] = block[i + 2];
  SetOverlayPixels(image, std::move(block), width, height);
}

namespace {

// Truncates: 128 with global 128 gives 64, and 1 with 128 gives 0, which draws nothing. Only 255
// with 255 gives 255, the plain copy case.
inline int32_t EffectiveAlpha(uint32_t alpha, int32_t globalAlpha) { return int32_t(alpha * uint32_t(globalAlpha) / 255); }

// The weights sum to one, so the result stays within a byte; the fraction is cut off. Destination
// 50, source 200 and alpha 127 give 124.7, stored as 124.
inline uint8_t BlendOverlayByte(uint8_t destination, uint8_t source, int32_t alpha) {
  const float a = float(alpha) / 255.0f;
  return uint8_t((1.0f - a) * float(destination) + a * float(source));
}

// One plane of one-byte samples: width x height source units of unitBytes
// bytes, each unit blended with alpha[row * alphaStride + column / unitsPerAlpha].
struct OverlayPlaneBlend {
  const uint8_t* source;
  int64_t sourceStride;
  uint8_t* destination;
  int64_t destinationStride;
  int32_t units, rows;            // the image's units and rows in this plane
  int32_t frameUnits, frameRows;  // the frame's
  // 1 for a luma sample, 2 for a UV pair or a YUY2 pixel.
  int32_t unitBytes;
  const uint8_t* alpha;
  int64_t alphaStride;
  // 2 for YUY2, where pixels 2 and 3 both use alpha byte 1; otherwise 1.
  int32_t unitsPerAlpha;
};

// x and y are in units of this plane, so the caller halves them for chroma. A null pointer skips
// the plane.
void BlendOverlayPlane(const OverlayPlaneBlend& b, int32_t x, int32_t y, int32_t globalAlpha) {
  if (b.source == nullptr || b.destination == nullptr || b.alpha == nullptr) return;
  for (int32_t r = 0; r < b.rows; ++r) {
    // Added in 64 bits so that a far-off position cannot overflow before the clipping test.
    const int64_t fy = int64_t(y) + r;
    if (fy < 0 || fy >= b.frameRows) continue;
    const uint8_t* srcRow = b.source + r * b.sourceStride;
    uint8_t* dstRow = b.destination + fy * b.destinationStride;
    const uint8_t* alphaRow = b.alpha + r * b.alphaStride;
    for (int32_t c = 0; c < b.units; ++c) {
      const int64_t fx = int64_t(x) + c;
      if (fx < 0 || fx >= b.frameUnits) continue;
      const int32_t a = EffectiveAlpha(alphaRow[c / b.unitsPerAlpha], globalAlpha);
      if (a == 0) continue;
      const uint8_t* src = srcRow + int64_t(c) * b.unitBytes;
      uint8_t* dst = dstRow + fx * b.unitBytes;
      for (int32_t k = 0; k < b.unitBytes; ++k) dst[k] = a == 255 ? src[k] : BlendOverlayByte(dst[k], src[k], a);
    }
  }
}

}  // namespace

// ARGB32 is blended here with the alpha in each pixel, while NV12 and YUY2 go through
// BlendOverlayPlane with the separate alpha planes. y counts from the top of the picture in every
// format.
void BlitOverlay(const OverlayImage& image, int32_t format, int32_t frameWidth, int32_t frameHeight,
                 uint8_t* const planes[2], const int32_t strides[2], int32_t x, int32_t y, int32_t globalAlpha) {
  if (globalAlpha <= 0 || image.IsEmpty() || format < 0 || format > 2 || planes == nullptr || strides == nullptr ||
      planes[0] == nullptr || frameWidth <= 0 || frameHeight <= 0) {
    return;
  }
  if (globalAlpha > 255) globalAlpha = 255;
  const int32_t w = int32_t(image.width), h = int32_t(image.height);
  if (format == 0) {
    const uint8_t* source = image.plane0[0];
    if (source == nullptr) return;
    // Frame and image plane are both stored bottom row first.
    const int64_t top = int64_t(frameHeight) - h - y;
    // For a frame 100 high, an image 20 high and y 10, top is 70: the image's lowest row lands on
    // stored row 70, which is row 29 from the top.
    for (int32_t r = 0; r < h; ++r) {
      const int64_t fy = top + r;
      if (fy < 0 || fy >= frameHeight) continue;
      const uint8_t* srcRow = source + int64_t(r) * image.stride0[0];
      uint8_t* dstRow = planes[0] + fy * strides[0];
      for (int32_t c = 0; c < w; ++c) {
        const int64_t fx = int64_t(x) + c;
        if (fx < 0 || fx >= frameWidth) continue;
        const uint8_t* src = srcRow + c * 4;
        uint8_t* dst = dstRow + fx * 4;
        const int32_t a = EffectiveAlpha(src[3], globalAlpha);
        // An opaque pixel overwrites all four bytes; a partly transparent one changes only the
        // colours and keeps the frame's own alpha byte.
        if (a == 255) {
          std::memcpy(dst, src, 4);
        } else if (a != 0) {
          for (int32_t k = 0; k < 3; ++k) dst[k] = BlendOverlayByte(dst[k], src[k], a);
        }
      }
    }
    return;
  }
  if (format == 1) {
    BlendOverlayPlane({image.plane0[1], image.stride0[1], planes[0], strides[0], w, h, frameWidth, frameHeight, 1,
                       image.fullAlpha.get(), w, 1},
                      x, y, globalAlpha);
    // Without a UV plane only the luma is drawn.
    if (planes[1] == nullptr) return;
    // Units are UV pairs here, so sizes and position are halved. The shift rounds down for
    // negative positions too: -3 becomes -2, where a division would give -1.
    BlendOverlayPlane({image.plane1[1], image.stride1[1], planes[1], strides[1], w / 2, h / 2, frameWidth / 2,
                       frameHeight / 2, 2, image.nv12ChromaAlpha.get(), w / 2, 1},
                      x >> 1, y >> 1, globalAlpha);
    return;
  }
  // Whole pixel pairs only: an odd last pixel has no pair alpha.
  BlendOverlayPlane({image.plane0[2], image.stride0[2], planes[0], strides[0], w & ~1, h, frameWidth, frameHeight, 2,
                     image.yuy2Alpha.get(), w / 2, 2},
                    x, y, globalAlpha);
}

int32_t SavePng(const OverlayImage& image, const char* fileName) {
  if (image.IsEmpty() || image.plane0[0] == nullptr || fileName == nullptr) return -1;
  DecodedPicture picture;
  picture.width = int32_t(image.width);
  picture.height = int32_t(image.height);
  picture.bgra.resize(size_t(uint64_t(image.width) * image.height * 4));
  const uint64_t rowBytes = uint64_t(image.width) * 4;
  for (uint32_t r = 0; r < image.height; ++r) {
    // Reads rows from the end when they are stored bottom first, so the file comes out upright.
    const uint32_t from = image.bottomUp[0] ? image.height - 1 - r : r;
    const uint8_t* in = image.plane0[0] + uint64_t(from) * uint64_t(image.stride0[0]);
    uint8_t* out = picture.bgra.data() + rowBytes * r;
    for (uint32_t x = 0; x < image.width; ++x, in += 4, out += 4) {
      // Premultiplied to straight, rounded; a colour byte above its alpha
      // (not premultiplied data) saturates.
      const uint32_t a = in[3];
      // Alpha 0 yields black and avoids dividing by zero. Adding a / 2 rounds to nearest: colour
      // 64 at alpha 128 gives 16384 / 128 = 128.
      for (int32_t c = 0; c < 3; ++c) {
        out[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (in[c] * 255u + a / 2) / a));
      }
      out[3] = uint8_t(a);
    }
  }
  return EncodePngFile(fileName, picture) ? 0 : -1;
}

void DumpOverlayPlanes(const OverlayImage& image, const char* directory) {
  if (image.IsEmpty() || directory == nullptr) return;
  static const char* const kNames[3] = {"ARGB32", "NV12", "YUY2"};
  const uint64_t pixels = uint64_t(image.width) * image.height;
  for (int32_t f = 0; f < 3; ++f) {
    // A version that is missing, or whose file cannot be opened, is skipped and the others are
    // still written.
    if (image.plane0[f] == nullptr) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%s_%ux%u.raw", kNames[f], image.width, image.height);
    FILE* file = std::fopen((std::filesystem::path(directory) / name).string().c_str(), "wb");
    if (file == nullptr) continue;
    // One write covers the whole plane because its rows are packed. ARGB32 rows go out as stored,
    // bottom first.
    std::fwrite(image.plane0[f], 1, size_t(pixels * uint64_t(kOverlayStrideBytes[f])), file);
    if (f == 1 && image.plane1[1] != nullptr) std::fwrite(image.plane1[1], 1, size_t(pixels / 2), file);
    std::fclose(file);
  }
}
