/*
 * Turns lists of kernel names into function declarations by applying each list macro to one
 * declaring macro. The conversion and placeholder lists are expanded twice, in build2 and in
 * build3, so each of their names stands for two separate functions, while the scalar list is
 * expanded once in the enclosing namespace. A kernel gets its pictures, and its factor block where
 * it uses one, through the single call object it is passed. The scan functions and the pixel
 * pipeline have other parameters and are declared by hand in both namespaces. The list macros stay
 * defined after the header, so an including file can expand them with an X of its own.
 */
#pragma once
// The kernels of the base conversion unit in each build. Both builds are
// compiled from the sources of this folder, once per namespace; this header
// only declares them (anything with a body here would exist in both builds
// under one name).
#include <cstdint>

// An incomplete type is enough here, because the declarations below only pass pointers to it. A
// source that reads the job's fields needs the full definition.
struct MDPictureScanJob;
// Carries both input and answer: VU_Identity8_Deint and the matrix kernels build their source and
// destination pictures from it and report by setting call->result. The kernels return void, so
// that field is how the outcome gets back to the caller.
struct MDConverterKernelCall;

// The conversion kernels of the unit, by the names the conversion table
// gives them: X(name) once per kernel.
#define TARNIX_BASE_CONVERSION_KERNELS(X)                                                                  \
  X(VU_420Planar_ARGB) X(VU_420Planar_BGRA) X(VU_420Planar_RGBA)                                          \
  X(VU_420Planar_ARGB_Deint) X(VU_420Planar_BGRA_Deint) X(VU_420Planar_RGBA_Deint)                        \
  X(VU_420Planar_ARGB_HalfWidth) X(VU_420Planar_BGRA_HalfWidth) X(VU_420Planar_RGBA_HalfWidth)            \
  X(VU_420Planar_ARGB_OneFourth) X(VU_420Planar_BGRA_OneFourth) X(VU_420Planar_RGBA_OneFourth)            \
  X(VU_422Planar_ARGB) X(VU_422Planar_BGRA) X(VU_422Planar_RGBA)                                          \
  X(VU_422Planar_ARGB_Deint) X(VU_422Planar_BGRA_Deint) X(VU_422Planar_RGBA_Deint)                        \
  X(VU_420SemiPlanarUV_ARGB) X(VU_420SemiPlanarUV_BGRA) X(VU_420SemiPlanarUV_RGBA)                        \
  X(VU_420SemiPlanarVU_ARGB) X(VU_420SemiPlanarVU_BGRA) X(VU_420SemiPlanarVU_RGBA)                        \
  X(VU_420SemiPlanarUV_ARGB_Deint) X(VU_420SemiPlanarUV_BGRA_Deint) X(VU_420SemiPlanarUV_RGBA_Deint)      \
  X(VU_420SemiPlanarVU_ARGB_Deint) X(VU_420SemiPlanarVU_BGRA_Deint) X(VU_420SemiPlanarVU_RGBA_Deint)      \
  X(VU_420SemiPlanarUV_ARGB_OneFourth) X(VU_420SemiPlanarUV_BGRA_OneFourth)                               \
  X(VU_420SemiPlanarUV_RGBA_OneFourth) X(VU_420SemiPlanarVU_ARGB_OneFourth)                               \
  X(VU_420SemiPlanarVU_BGRA_OneFourth) X(VU_420SemiPlanarVU_RGBA_OneFourth)                               \
  X(VU_Planar_SemiPlanar) X(VU_SemiPlanar_Planar) X(VU_SemiPlanar_Planar_Deint)                           \
  X(VU_SemiPlanar_Planar_OneFourth) X(VU_AnyPlanar_AnyPlanar)                                             \
  X(VU_420Planar_422YUYV) X(VU_420Planar_422UYVY) X(VU_420Planar_422UYVY_HalfWidth)                       \
  X(VU_422Planar_422UYVY) X(VU_444Planar_422UYVY)                                                         \
  X(VU_420SemiPlanarUV_422YUYV) X(VU_420SemiPlanarUV_422UYVY)                                             \
  X(VU_420SemiPlanarVU_422YUYV) X(VU_420SemiPlanarVU_422UYVY)                                             \
  X(VU_420Planar_422UYVY_Deint) X(VU_422Planar_422UYVY_Deint) X(VU_444Planar_422UYVY_Deint)               \
  X(VU_420SemiPlanarUV_422UYVY_Deint) X(VU_420SemiPlanarVU_422UYVY_Deint)                                 \
  X(VU_420Planar_422UYVY_OneFourth) X(VU_422Planar_422UYVY_OneFourth) X(VU_444Planar_422UYVY_OneFourth)   \
  X(VU_420SemiPlanarUV_422UYVY_OneFourth) X(VU_420SemiPlanarVU_422UYVY_OneFourth)                         \
  X(VU_ARGB_420Planar) X(VU_BGRA_420Planar) X(VU_RGBA_420Planar)                                          \
  X(VU_ARGB_420SemiPlanar) X(VU_BGRA_420SemiPlanar) X(VU_RGBA_420SemiPlanar)                              \
  X(VU_Identity8_Deint)                                                                                   \
  X(VU_RGBA_BGRA) X(VU_ARGB_BGRA) X(VU_ARGB_RGBA) X(VU_RGBA_ARGB)                                        \
  X(VU_420Planar_RGB565) X(VU_420Planar_RGB565_Deint) X(VU_420Planar_RGB565_OneFourth)                    \
  X(VU_420Planar_RGB565_HalfWidth) X(VU_422Planar_RGB565) X(VU_422Planar_RGB565_Deint)                    \
  X(VU_422Planar_RGB565_OneFourth) X(VU_RGB565_ARGB) X(VU_RGB565_BGRA) X(VU_RGB565_RGBA)                  \
  X(VU_422YUYV_ARGB) X(VU_422YUYV_BGRA) X(VU_422YUYV_RGBA) X(VU_422UYVY_ARGB) X(VU_422UYVY_BGRA)          \
  X(VU_422UYVY_RGBA) X(VU_422UYVY_ARGB_Deint) X(VU_422UYVY_BGRA_Deint) X(VU_422UYVY_RGBA_Deint)           \
  X(VU_422UYVY_RGB565) X(VU_422UYVY_RGB565_Deint) X(VU_422YUYV_420Planar) X(VU_422UYVY_420Planar)         \
  X(VU_422YUYV_420SemiPlanarUV) X(VU_422UYVY_420SemiPlanarUV)                                           \
  X(VU_Matrix_420Planar_Interleaved32) X(VU_Matrix_420Planar_Interleaved32_Deint)                         \
  X(VU_Matrix_420Planar_Interleaved32_OneFourth) X(VU_Matrix_444Planar_Interleaved32)                     \
  X(VU_Matrix_420SemiPlanar_Interleaved32) X(VU_Matrix_420SemiPlanar_Interleaved32_Deint)                 \
  X(VU_Matrix_420SemiPlanar_Interleaved32_OneFourth) X(VU_Matrix_Interleaved32_444Planar)                 \
  X(VU_Matrix_Interleaved32_420Planar) X(VU_Matrix_Interleaved32_420SemiPlanar)                           \
  X(VU_Matrix_Interleaved32_420SemiPlanarTiled64x16) X(VU_Matrix_Interleaved32_Interleaved32)            \
  X(VU_420SemiPlanarUVTiled64x32Swizzled_420Planar)                                                       \
  X(VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_Deinterlace)                                           \
  X(VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_OneFourth) X(VU_Planar_Tiled64x16)                     \
  X(VU_422UYVY_420SemiPlanarUVTiled64x16) X(VU_422YUYV_420SemiPlanarUVTiled64x16)                         \
  X(VU_420Planar_420SemiPlanarUVTiled64x16) X(VU_ARGB_420SemiPlanarUVTiled64x16)                          \
  X(VU_BGRA_420SemiPlanarUVTiled64x16) X(VU_RGBA_420SemiPlanarUVTiled64x16)

// The table's entries for another processor family: present in both builds,
// each only answers that it is unavailable.
#define TARNIX_BASE_PLACEHOLDER_KERNELS(X)                                                                  \
  X(NEON_420Planar_RGB565) X(NEON_420Planar_RGB565_Deint) X(NEON_420Planar_RGB565_OneFourth)              \
  X(NEON_420Planar_RGB565_HalfHeight) X(NEON_420Planar_RGBA) X(NEON_420Planar_RGBA_OneFourth)             \
  X(NEON_420Planar_RGBA_HalfHeight)

// The per-pixel kernels: compiled once, for the baseline processor, so that
// they run wherever the vector builds cannot; both build slots of their
// table entries hold them (convert/base_scalar_kernels.cpp).
#define TARNIX_BASE_SCALAR_KERNELS(X)                                                                       \
  X(Scalar_420Planar_ARGB) X(Scalar_420Planar_BGRA) X(Scalar_420Planar_RGBA)                              \
  X(Scalar_422Planar_ARGB) X(Scalar_422Planar_BGRA) X(Scalar_422Planar_RGBA) X(Scalar_Identity)          \
  X(Scalar_Identity8_HalfHeight) X(Scalar_Identity8_HalfWidth) X(Scalar_Identity8_OneFourth)

// The semicolon is part of the macro because the lists put nothing between their entries:
// X(VU_RGBA_BGRA) becomes void VU_RGBA_BGRA(MDConverterKernelCall* call); in whichever namespace
// the list is expanded. A kernel defined with another parameter type would still compile, as an
// overload, and users of the declared one would then fail at link time.
#define TARNIX_DECLARE_BASE_CONVERSION(name) void name(MDConverterKernelCall* call);

namespace UMDCONVERTERBASE {

// Expanded outside build2 and build3, so each name is one function with one address. Code inside
// either build namespace still finds it unqualified. A name must not also enter the conversion
// list, since the inner declaration would then hide this one.
TARNIX_BASE_SCALAR_KERNELS(TARNIX_DECLARE_BASE_CONVERSION)

namespace build2 {
// The kernel sources define these names inside KERNEL_NS, which selects the build's namespace. A
// name added to the list is therefore declared for both builds at once and needs a definition
// compiled into each, or a reference to the missing one fails to link.
TARNIX_BASE_CONVERSION_KERNELS(TARNIX_DECLARE_BASE_CONVERSION)
TARNIX_BASE_PLACEHOLDER_KERNELS(TARNIX_DECLARE_BASE_CONVERSION)
void VU_PictureChecksum(MDPictureScanJob* job);
// Declared per build despite its prefix, unlike the kernels of the scalar list. It cannot join a
// list, because the declaring macro fixes the parameter type to the conversion call.
void Scalar_PictureHistogram(MDPictureScanJob* job);
// The vector YUV to RGB pipeline over count 4:4:4 pixels, as
// YuvToRgbPixelsReference (convert/yuv_rgb_fixed_point.h) states it.
void YuvToRgbPixels(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v, int32_t count,
                    int32_t form, int32_t alphaWord, int32_t format, uint8_t* out);
}  // namespace build2

namespace build3 {
// Expanding the same two lists as build2 keeps both sets of names identical, so an entry cannot be
// declared for one build and forgotten for the other.
TARNIX_BASE_CONVERSION_KERNELS(TARNIX_DECLARE_BASE_CONVERSION)
TARNIX_BASE_PLACEHOLDER_KERNELS(TARNIX_DECLARE_BASE_CONVERSION)
void VU_PictureChecksum(MDPictureScanJob* job);
// Nothing ties the handwritten declarations to their build2 twins, so a changed signature must be
// repeated here.
void Scalar_PictureHistogram(MDPictureScanJob* job);
// count is in pixels, and 4:4:4 input has one u and one v byte for each: 16 pixels read 16 bytes
// from both, where horizontally halved chroma would supply 8. Chroma stored at half width must
// therefore be widened before the call. There is no call object here, so no result is reported.
void YuvToRgbPixels(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v, int32_t count,
                    int32_t form, int32_t alphaWord, int32_t format, uint8_t* out);
}  // namespace build3

}  // namespace UMDCONVERTERBASE

#undef TARNIX_DECLARE_BASE_CONVERSION
