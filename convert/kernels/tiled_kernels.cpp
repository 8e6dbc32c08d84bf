// Tiled pictures, compiled once per build: 64x32 tiles in the Z-flipped
// order read into 4:2:0 planar (copied, deinterlaced or at one fourth),
// and NV12, packed 4:2:2 and 4:2:0 planar pictures written in 64x16 tiles
// in raster order. The unit of work is one 64-byte tile row.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

constexpr int64_t kZTileBytes = 2048;    // 64 x 32
constexpr int64_t kZGroupBytes = 16384;  // four columns of a tile-row pair
constexpr int64_t kRasterTileBytes = 1024;  // 64 x 16

// The pitch and allocation-height rules of the tiled layouts; false when
// the picture breaks them.
bool TileLayoutHolds(const CImageBufferSpec& spec, int64_t heightMultiple) {
  const int64_t pitch = KernelPlaneAllocationWidth(spec, 0);
  const int64_t height = KernelPlaneAllocationHeight(spec, 0);
  return pitch % 64 == 0 && (height == 0 || height % heightMultiple == 0);
}

bool TileAligned(const void* p, int64_t pitch) {
  return p != nullptr && ((reinterpret_cast<uintptr_t>(p) | uintptr_t(pitch)) & 15u) == 0;
}

// Tile (column c, row t) of a Z-flipped plane with tileRows tile rows: row
// pairs 64 pitches apart, groups of four columns, the upper row's columns
// in slots 0, 1, 6, 7 and the lower row's in 2 to 5; an odd last tile row
// in plain order.
int64_t ZTileOffset(int64_t pitch, int64_t tileRows, int64_t c, int64_t t) {
  const int64_t pair = (t / 2) * 64 * pitch;
  if (t == tileRows - 1 && tileRows % 2 == 1) return pair + c * kZTileBytes;
  const int64_t column = c % 4;
  const int64_t slot = t % 2 == 0 ? (column < 2 ? column : column + 4) : column + 2;
  return pair + (c / 4) * kZGroupBytes + slot * kZTileBytes;
}

// The tile columns, up to columns, whose tiles in tile rows 0 to used - 1
// all lie inside the plane's tileRows x 32 rows: with a pitch that is no
// multiple of four tiles a group of the last row pair reaches past them.
int64_t ZColumnsInside(int64_t pitch, int64_t tileRows, int64_t used, int64_t columns) {
  const int64_t extent = tileRows * 32 * pitch;
  for (int64_t c = 0; c < columns; ++c) {
    for (int64_t t = 0; t < used; ++t) {
      if (ZTileOffset(pitch, tileRows, c, t) + kZTileBytes > extent) return c;
    }
  }
  return columns;
}

// Row y (counted over the whole plane) of tile column c.
const uint8_t* ZRow(const uint8_t* plane, int64_t pitch, int64_t tileRows, int64_t c, int64_t y) {
  return plane + ZTileOffset(pitch, tileRows, c, y / 32) + (y % 32) * 64;
}

// Byte (x, y) of a plane of 64x16 tiles in raster order.
inline int64_t RasterTileOffset(int64_t pitch, int64_t x, int64_t y) {
  return (y / 16) * 16 * pitch + (x / 64) * kRasterTileBytes + (y % 16) * 64 + x % 64;
}

inline void StoreRow64(uint8_t* d, const __m128i (&v)[4]) {
  for (int32_t i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), v[i]);
}
inline void LoadRow64(const uint8_t* s, __m128i (&v)[4]) {
  for (int32_t i = 0; i < 4; ++i) v[i] = LoadBytes16(s + 16 * i);
}

// 64 interleaved chroma bytes to 32 U bytes at u and 32 V bytes at v.
inline void SplitPairs64(const __m128i (&pairs)[4], uint8_t* u, uint8_t* v) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i a = pairs[2 * h], b = pairs[2 * h + 1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 16 * h),
                     _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 16 * h),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
}

enum : int32_t { kZPlain, kZDeint, kZOneFourth };

template <int32_t Variant>
void ZTiledTo420Planar(MDConverterKernelCall* call) {
  const CImageBufferSpec& source = *call->source;
  if (!TileLayoutHolds(source, 32)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  // Reading starts at the first tile of each plane, whatever the region's
  // origin.
  const uint8_t* luma = source.GetPlane(0);
  const uint8_t* chroma = source.GetPlane(1);
  const int64_t yp = s.rowBytes[0], cp = s.rowBytes[1];
  if (luma == nullptr || chroma == nullptr || W <= 0 || H <= 0) return;
  const int64_t lumaTileRows = KernelPlaneAllocationHeight(source, 0) / 32;
  const int64_t chromaTileRows = (lumaTileRows + 1) / 2;
  const int64_t sourceColumns = KernelPlaneAllocationWidth(source, 0) / 64;
  const bool quarter = Variant == kZOneFourth;
  // Tile columns and rows: a partial last one only where the destination
  // has room for all of it.
  int64_t columns = W / 64;
  const int64_t roundedColumns = (W + 63) / 64;
  if (W % 64 != 0 && d.rowBytes[0] >= (quarter ? 32 : 64) * roundedColumns) columns = roundedColumns;
  const int64_t a = (H + 31) / 32;
  int64_t tileRows = (H / 64) * 2;
  const int64_t destinationHeight = KernelPlaneAllocationHeight(*call->destination, 0);
  if (tileRows < a && destinationHeight >= (quarter ? 32 : 64) * ((a + 1) / 2)) tileRows = a;
  // Never past the tiles the source holds.
  if (columns > sourceColumns) columns = sourceColumns;
  if (tileRows > lumaTileRows) tileRows = lumaTileRows;
  int64_t chromaRows = (tileRows + 1) / 2;
  if (chromaRows > chromaTileRows) chromaRows = chromaTileRows;
  columns = ZColumnsInside(yp, lumaTileRows, tileRows, columns);
  columns = ZColumnsInside(cp, chromaTileRows, chromaRows, columns);
  const int64_t dp0 = d.rowBytes[0], dpu = d.rowBytes[1], dpv = d.rowBytes[2];

  for (int64_t c = 0; c < columns; ++c) {
    if constexpr (Variant == kZOneFourth) {
      const __m128i mask = _mm_set1_epi16(0x00FF);
      for (int64_t y = 0; y + 1 < 32 * tileRows; y += 2) {
        const uint8_t* r0 = ZRow(luma, yp, lumaTileRows, c, y);
        const uint8_t* r1 = r0 + 64;  // rows 2y and 2y + 1 share a tile
        __m128i out[2];
        for (int32_t h = 0; h < 2; ++h) {
          const __m128i lo = AverageBytePairs(_mm_avg_epu8(LoadBytes16(r0 + 32 * h), LoadBytes16(r1 + 32 * h)));
          const __m128i hi =
              AverageBytePairs(_mm_avg_epu8(LoadBytes16(r0 + 32 * h + 16), LoadBytes16(r1 + 32 * h + 16)));
          out[h] = _mm_packus_epi16(lo, hi);
        }
        uint8_t* dst = d.planes[0] + (y / 2) * dp0 + 32 * c;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), out[1]);
      }
      for (int64_t y = 0; y + 1 < 32 * chromaRows; y += 2) {
        const uint8_t* r0 = ZRow(chroma, cp, chromaTileRows, c, y);
        const uint8_t* r1 = r0 + 64;
        // Rows first, then neighbouring pairs, U with U and V with V.
        __m128i words[4];
        for (int32_t q = 0; q < 4; ++q) {
          const __m128i v = _mm_avg_epu8(LoadBytes16(r0 + 16 * q), LoadBytes16(r1 + 16 * q));
          words[q] = _mm_avg_epu8(v, _mm_srli_epi32(v, 16));  // pair 2i with 2i + 1 in each lane's low word
        }
        const __m128i p01 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(words[0], 16), 16),
                                            _mm_srai_epi32(_mm_slli_epi32(words[1], 16), 16));
        const __m128i p23 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(words[2], 16), 16),
                                            _mm_srai_epi32(_mm_slli_epi32(words[3], 16), 16));
        const __m128i u = _mm_packus_epi16(_mm_and_si128(p01, mask), _mm_and_si128(p23, mask));
        const __m128i v = _mm_packus_epi16(_mm_srli_epi16(p01, 8), _mm_srli_epi16(p23, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d.planes[1] + (y / 2) * dpu + 16 * c), u);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d.planes[2] + (y / 2) * dpv + 16 * c), v);
      }
    } else {
      const int64_t lumaRows = 32 * tileRows, chromaLines = 32 * chromaRows;
      for (int64_t y = 0; y < lumaRows; ++y) {
        __m128i row[4];
        LoadRow64(ZRow(luma, yp, lumaTileRows, c, y), row);
        if constexpr (Variant == kZDeint) {
          __m128i above[4], below[4];
          LoadRow64(ZRow(luma, yp, lumaTileRows, c, y > 0 ? y - 1 : y), above);
          LoadRow64(ZRow(luma, yp, lumaTileRows, c, y + 1 < lumaRows ? y + 1 : y), below);
          for (int32_t i = 0; i < 4; ++i) row[i] = _mm_avg_epu8(_mm_avg_epu8(above[i], below[i]), row[i]);
        }
        StoreRow64(d.planes[0] + y * dp0 + 64 * c, row);
      }
      for (int64_t y = 0; y < chromaLines; ++y) {
        __m128i row[4];
        LoadRow64(ZRow(chroma, cp, chromaTileRows, c, y), row);
        if constexpr (Variant == kZDeint) {
          __m128i above[4], below[4];
          LoadRow64(ZRow(chroma, cp, chromaTileRows, c, y > 0 ? y - 1 : y), above);
          LoadRow64(ZRow(chroma, cp, chromaTileRows, c, y + 1 < chromaLines ? y + 1 : y), below);
          for (int32_t i = 0; i < 4; ++i) row[i] = _mm_avg_epu8(_mm_avg_epu8(above[i], below[i]), row[i]);
        }
        SplitPairs64(row, d.planes[1] + y * dpu + 32 * c, d.planes[2] + y * dpv + 32 * c);
      }
    }
  }
}

// One plane of rows bytes wide into 64x16 tiles, whole tile columns only.
void PlaneToRasterTiles(const uint8_t* s, int64_t sp, uint8_t* d, int64_t dp, int64_t rows, int64_t rowBytes) {
  const int64_t columns = rowBytes / 64;
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t c = 0; c < columns; ++c) {
      __m128i row[4];
      LoadRow64(s + y * sp + 64 * c, row);
      StoreRow64(d + RasterTileOffset(dp, 64 * c, y), row);
    }
  }
}

void SemiPlanarToRasterTiles(MDConverterKernelCall* call) {
  if (!TileLayoutHolds(*call->destination, 16)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  if (W <= 0 || H <= 0) return;
  const int64_t rows[2] = {H, (H + 1) / 2}, bytes[2] = {W, 2 * ((W + 1) / 2)};
  for (int32_t p = 0; p < 2; ++p) {
    if (s.planes[p] == nullptr || !TileAligned(d.planes[p], d.rowBytes[p])) continue;
    PlaneToRasterTiles(s.planes[p], s.rowBytes[p], d.planes[p], d.rowBytes[p], rows[p], bytes[p]);
  }
}

template <bool Uyvy>
void PackedToRasterTiles(MDConverterKernelCall* call) {
  if (!TileLayoutHolds(*call->destination, 16)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  const int64_t sp = s.rowBytes[0], dp0 = d.rowBytes[0], dp1 = d.rowBytes[1];
  if (s.planes[0] == nullptr || !TileAligned(d.planes[0], dp0) || !TileAligned(d.planes[1], dp1)) return;
  if (W <= 0 || H <= 0) return;
  const int64_t columns = W / 64, rest = W % 64;
  const int32_t lumaByte = Uyvy ? 1 : 0, chromaByte = Uyvy ? 0 : 1;
  const __m128i mask = _mm_set1_epi16(0x00FF);
  const auto lumaOf = [&](__m128i v) { return Uyvy ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, mask); };
  const auto chromaOf = [&](__m128i v) { return Uyvy ? _mm_and_si128(v, mask) : _mm_srli_epi16(v, 8); };
  for (int64_t band = 0; band < H; band += 16) {
    const int64_t bandRows = H - band < 16 ? H - band : 16;
    for (int64_t y = band; y + 1 < band + bandRows; y += 2) {
      const uint8_t* s0 = s.planes[0] + y * sp;
      const uint8_t* s1 = s0 + sp;
      for (int64_t c = 0; c < columns; ++c) {
        __m128i l0[4], l1[4], ch[4];
        for (int32_t q = 0; q < 4; ++q) {
          const __m128i a0 = LoadBytes16(s0 + 128 * c + 32 * q), a1 = LoadBytes16(s0 + 128 * c + 32 * q + 16);
          const __m128i b0 = LoadBytes16(s1 + 128 * c + 32 * q), b1 = LoadBytes16(s1 + 128 * c + 32 * q + 16);
          l0[q] = _mm_packus_epi16(lumaOf(a0), lumaOf(a1));
          l1[q] = _mm_packus_epi16(lumaOf(b0), lumaOf(b1));
          ch[q] = _mm_packus_epi16(_mm_avg_epu16(chromaOf(a0), chromaOf(b0)), _mm_avg_epu16(chromaOf(a1), chromaOf(b1)));
        }
        StoreRow64(d.planes[0] + RasterTileOffset(dp0, 64 * c, y), l0);
        StoreRow64(d.planes[0] + RasterTileOffset(dp0, 64 * c, y + 1), l1);
        StoreRow64(d.planes[1] + RasterTileOffset(dp1, 64 * c, y / 2), ch);
      }
    }
    if (rest == 0) continue;
    // The columns after the last whole tile column, byte by byte: luma of
    // every row of the band, chroma of each row pair.
    const int64_t x0 = 64 * columns;
    for (int64_t y = band; y < band + bandRows; ++y) {
      const uint8_t* row = s.planes[0] + y * sp + 2 * x0;
      for (int64_t x = 0; x < rest; ++x) d.planes[0][RasterTileOffset(dp0, x0 + x, y)] = row[2 * x + lumaByte];
    }
    for (int64_t y = band; y + 1 < band + bandRows; y += 2) {
      const uint8_t* r0 = s.planes[0] + y * sp + 2 * x0;
      const uint8_t* r1 = r0 + sp;
      for (int64_t m = 0; m < rest; ++m) {
        // Chroma byte m: pair m / 2, U or V; each element holds one pair.
        const int64_t at = 4 * (m / 2) + 2 * (m % 2) + chromaByte;
        d.planes[1][RasterTileOffset(dp1, x0 + m, y / 2)] = uint8_t((r0[at] + r1[at] + 1) >> 1);
      }
    }
  }
}

void PlanarToRasterTiles(MDConverterKernelCall* call) {
  if (!TileLayoutHolds(*call->destination, 16)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  if (W <= 0 || H <= 0) return;
  const int64_t columns = W / 64, rest = W % 64;
  if (s.planes[0] != nullptr && TileAligned(d.planes[0], d.rowBytes[0])) {
    PlaneToRasterTiles(s.planes[0], s.rowBytes[0], d.planes[0], d.rowBytes[0], H, W);
    for (int64_t y = 0; y < H && rest > 0; ++y) {
      const uint8_t* row = s.planes[0] + y * s.rowBytes[0];
      for (int64_t x = 64 * columns; x < W; ++x) d.planes[0][RasterTileOffset(d.rowBytes[0], x, y)] = row[x];
    }
  }
  if (s.planes[1] == nullptr || s.planes[2] == nullptr || !TileAligned(d.planes[1], d.rowBytes[1])) return;
  const int64_t chromaRows = (H + 1) / 2, pairsLeft = rest / 2;
  const int64_t up = s.rowBytes[1], vp = s.rowBytes[2], dp1 = d.rowBytes[1];
  for (int64_t y = 0; y < chromaRows; ++y) {
    const uint8_t* u = s.planes[1] + y * up;
    const uint8_t* v = s.planes[2] + y * vp;
    for (int64_t c = 0; c < columns; ++c) {
      __m128i row[4];
      for (int32_t h = 0; h < 2; ++h) {
        const __m128i us = LoadBytes16(u + 32 * c + 16 * h), vs = LoadBytes16(v + 32 * c + 16 * h);
        row[2 * h] = _mm_unpacklo_epi8(us, vs);
        row[2 * h + 1] = _mm_unpackhi_epi8(us, vs);
      }
      StoreRow64(d.planes[1] + RasterTileOffset(dp1, 64 * c, y), row);
    }
    for (int64_t i = 0; i < pairsLeft; ++i) {
      const int64_t x = 64 * columns + 2 * i;
      d.planes[1][RasterTileOffset(dp1, x, y)] = u[32 * columns + i];
      d.planes[1][RasterTileOffset(dp1, x + 1, y)] = v[32 * columns + i];
    }
  }
}

}  // namespace

void VU_420SemiPlanarUVTiled64x32Swizzled_420Planar(MDConverterKernelCall* call) { ZTiledTo420Planar<kZPlain>(call); }
void VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_Deinterlace(MDConverterKernelCall* call) {
  ZTiledTo420Planar<kZDeint>(call);
}
void VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_OneFourth(MDConverterKernelCall* call) {
  ZTiledTo420Planar<kZOneFourth>(call);
}
void VU_Planar_Tiled64x16(MDConverterKernelCall* call) { SemiPlanarToRasterTiles(call); }
void VU_422UYVY_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { PackedToRasterTiles<true>(call); }
void VU_422YUYV_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { PackedToRasterTiles<false>(call); }
void VU_420Planar_420SemiPlanarUVTiled64x16(MDConverterKernelCall* call) { PlanarToRasterTiles(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
