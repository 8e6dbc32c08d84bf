#pragma once
// Pictures the application draws from: PNG files decoded to premultiplied
// 32-bit BGRA, text rendered white on black, and the PNG resources of the
// executable. On Windows the imaging component, GDI ("Segoe UI") and the
// module's "PNG" resources; off Windows libpng, FreeType (DejaVu Sans) and
// the process's resource table, which tests and the program seed.
#include <cstddef>
#include <cstdint>
#include <vector>

// Pictures larger than this either way are refused.
inline constexpr int32_t kPictureSourceMaxSide = 16384;

struct DecodedPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgra;  // top row first, width * 4 bytes a row
};

// PNG bytes to premultiplied BGRA (each colour byte (c * a + 127) / 255).
// False, with an empty picture, for anything that does not decode.
bool DecodePng(const uint8_t* data, size_t size, DecodedPicture* out);

// Writes picture (straight, not premultiplied, BGRA; top row first) to the
// PNG file at path (UTF-8), replacing it. False when the picture is empty or
// larger than kPictureSourceMaxSide, or the file cannot be written.
bool EncodePngFile(const char* path, const DecodedPicture& picture);

// text (8-bit) drawn white on black at (0, 0) in a picture of the text's
// measured size; fontHeight 0 takes the font's default height. The alpha
// bytes are unspecified. False for an empty text or a failure.
bool RenderText(const char* text, int32_t fontHeight, DecodedPicture* out);

// The bytes of resource id of type "PNG": first from the process's table,
// then (Windows) from module (null: the executable). False when missing.
bool FindPngResource(const void* module, int32_t id, std::vector<uint8_t>* bytes);
// The process's resource table; an empty byte list removes the entry.
void RegisterPngResource(int32_t id, std::vector<uint8_t> bytes);

// The platform halves (picture_source_win32.cpp / _posix.cpp).
bool FindSystemPngResource(const void* module, int32_t id, std::vector<uint8_t>* bytes);
