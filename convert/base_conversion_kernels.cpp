// The base unit's conversion kernels as the tables take them: both builds
// of every kernel under its table name.
#include "convert/converter_table.h"
#include "convert/kernels/base_unit_kernels.h"

// Pairs each conversion kernel's name with its build 2 and build 3 functions, and answers
// separately whether a given kernel function writes its rows bottom up. The table is a
// function-local static, so the returned pointer stays valid and callers don't free it. An entry
// of three nulls ends it, so a reader can walk it without a count.
const MDConverterKernelEntry* BaseUnitConverterKernels() {
#define TARNIX_BASE_CONVERSION_ENTRY(name) {#name, UMDCONVERTERBASE::build2::name, UMDCONVERTERBASE::build3::name},
// These kernels exist once, so both build slots hold the same function.
#define TARNIX_BASE_SCALAR_ENTRY(name) {#name, UMDCONVERTERBASE::name, UMDCONVERTERBASE::name},
  static const MDConverterKernelEntry kEntries[] = {TARNIX_BASE_CONVERSION_KERNELS(
      TARNIX_BASE_CONVERSION_ENTRY) TARNIX_BASE_PLACEHOLDER_KERNELS(TARNIX_BASE_CONVERSION_ENTRY)
          TARNIX_BASE_SCALAR_KERNELS(TARNIX_BASE_SCALAR_ENTRY){nullptr, nullptr, nullptr}};
#undef TARNIX_BASE_SCALAR_ENTRY
#undef TARNIX_BASE_CONVERSION_ENTRY
  return kEntries;
}

// Compares function addresses, not names; both builds are listed, so the answer doesn't depend on
// which one was picked. An unlisted kernel, such as Scalar_420Planar_ARGB, gives false.
bool KernelWritesRowsBottomUp(MDConverterKernel kernel) {
  // The YUV to 32-bit RGB kernels of the picture pipeline.
#define TARNIX_BOTTOM_UP_FAMILY(prefix, suffix)                                                        \
  UMDCONVERTERBASE::build2::prefix##_ARGB##suffix, UMDCONVERTERBASE::build2::prefix##_BGRA##suffix,     \
      UMDCONVERTERBASE::build2::prefix##_RGBA##suffix, UMDCONVERTERBASE::build3::prefix##_ARGB##suffix, \
      UMDCONVERTERBASE::build3::prefix##_BGRA##suffix, UMDCONVERTERBASE::build3::prefix##_RGBA##suffix,
  // Each family line adds six functions: three channel orders in two builds.
  static const MDConverterKernel kKernels[] = {
      TARNIX_BOTTOM_UP_FAMILY(VU_420Planar, ) TARNIX_BOTTOM_UP_FAMILY(VU_420Planar, _Deint)
      TARNIX_BOTTOM_UP_FAMILY(VU_420Planar, _HalfWidth) TARNIX_BOTTOM_UP_FAMILY(VU_420Planar, _OneFourth)
      TARNIX_BOTTOM_UP_FAMILY(VU_422Planar, ) TARNIX_BOTTOM_UP_FAMILY(VU_422Planar, _Deint)
      TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarUV, ) TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarVU, )
      TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarUV, _Deint) TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarVU, _Deint)
      TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarUV, _OneFourth)
      TARNIX_BOTTOM_UP_FAMILY(VU_420SemiPlanarVU, _OneFourth)};
#undef TARNIX_BOTTOM_UP_FAMILY
  if (kernel == nullptr) return false;
  for (const MDConverterKernel listed : kKernels) {
    if (listed == kernel) return true;
  }
  return false;
}
