#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/picture_source.h"

namespace {

const char* const kTextFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};
// GDI's default font height, used for a height of 0.
constexpr int32_t kDefaultTextHeight = 16;

}  // namespace

bool FindSystemPngResource(const void* module, int32_t id, std::vector<uint8_t>* bytes) {
  bytes->clear();
  return false;
}

bool DecodePng(const uint8_t* data, size_t size, DecodedPicture* out) {
  *out = DecodedPicture();
  if (data == nullptr || size == 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (image.width == 0 || image.height == 0 || image.width > uint32_t(kPictureSourceMaxSide) ||
      image.height > uint32_t(kPictureSourceMaxSide)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(size_t(uint64_t(image.width) * image.height * 4));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), int32_t(image.width * 4), nullptr)) {
    png_image_free(&image);
    return false;
  }
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const uint32_t a = pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) pixels[i + c] = uint8_t((pixels[i + c] * a + 127) / 255);
  }
  out->width = int32_t(image.width);
  out->height = int32_t(image.height);
  out->bgra = std::move(pixels);
  return true;
}

bool EncodePngFile(const char* path, const DecodedPicture& picture) {
  if (path == nullptr || picture.width <= 0 || picture.height <= 0 || picture.width > kPictureSourceMaxSide ||
      picture.height > kPictureSourceMaxSide ||
      picture.bgra.size() != size_t(uint64_t(picture.width) * uint64_t(picture.height) * 4)) {
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(picture.width);
  image.height = uint32_t(picture.height);
  image.format = PNG_FORMAT_BGRA;
  const int ok = png_image_write_to_file(&image, path, 0, picture.bgra.data(), picture.width * 4, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool RenderText(const char* text, int32_t fontHeight, DecodedPicture* out) {
  *out = DecodedPicture();
  if (text == nullptr || text[0] == '\0' || fontHeight < 0 || fontHeight > kPictureSourceMaxSide) return false;
  // FreeType's library object is not thread-safe: one text at a time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  for (const char* file : kTextFontFiles) {
    if (FT_New_Face(library, file, 0, &face) == 0) break;
    face = nullptr;
  }
  bool ok = false;
  const int32_t height = fontHeight == 0 ? kDefaultTextHeight : fontHeight;
  if (face != nullptr && FT_Set_Pixel_Sizes(face, 0, FT_UInt(height)) == 0) {
    const int32_t ascender = int32_t((face->size->metrics.ascender + 63) >> 6);
    const int32_t descender = int32_t((-face->size->metrics.descender + 63) >> 6);
    // Measure: the sum of the advances, as GDI's extent.
    int64_t width = 0;
    for (const char* p = text; *p != '\0'; ++p) {
      if (FT_Load_Char(face, FT_ULong(uint8_t(*p)), FT_LOAD_DEFAULT) == 0) width += (face->glyph->advance.x + 63) >> 6;
    }
    const int64_t lines = int64_t(ascender) + descender;
    if (width > 0 && width <= kPictureSourceMaxSide && lines > 0 && lines <= kPictureSourceMaxSide) {
      out->width = int32_t(width);
      out->height = int32_t(lines);
      out->bgra.assign(size_t(width * lines * 4), 0);
      int32_t penX = 0;
      for (const char* p = text; *p != '\0'; ++p) {
        if (FT_Load_Char(face, FT_ULong(uint8_t(*p)), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (int32_t row = 0; row < int32_t(bitmap.rows); ++row) {
          const int32_t y = ascender - glyph->bitmap_top + row;
          if (y < 0 || y >= out->height) continue;
          for (int32_t col = 0; col < int32_t(bitmap.width); ++col) {
            const int32_t x = penX + glyph->bitmap_left + col;
            if (x < 0 || x >= out->width) continue;
            const uint8_t coverage = bitmap.buffer[int64_t(row) * bitmap.pitch + col];
            uint8_t* pixel = &out->bgra[(size_t(y) * size_t(out->width) + size_t(x)) * 4];
            const uint8_t value = std::max(pixel[0], coverage);
            pixel[0] = pixel[1] = pixel[2] = value;
          }
        }
        penX += int32_t((glyph->advance.x + 63) >> 6);
      }
      ok = true;
    }
  }
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!ok) *out = DecodedPicture();
  return ok;
}
