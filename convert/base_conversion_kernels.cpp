// The base unit's conversion kernels as the tables take them: both builds
// of every kernel under its table name.
#include "convert/converter_table.h"
#include "convert/kernels/base_unit_kernels.h"

const MDConverterKernelEntry* BaseUnitConverterKernels() {
#define TARNIX_BASE_CONVERSION_ENTRY(name) {#name, UMDCONVERTERBASE::build2::name, UMDCONVERTERBASE::build3::name},
#define TARNIX_BASE_SCALAR_ENTRY(name) {#name, UMDCONVERTERBASE::name, UMDCONVERTERBASE::name},
  static const MDConverterKernelEntry kEntries[] = {TARNIX_BASE_CONVERSION_KERNELS(
      TARNIX_BASE_CONVERSION_ENTRY) TARNIX_BASE_PLACEHOLDER_KERNELS(TARNIX_BASE_CONVERSION_ENTRY)
          TARNIX_BASE_SCALAR_KERNELS(TARNIX_BASE_SCALAR_ENTRY){nullptr, nullptr, nullptr}};
#undef TARNIX_BASE_SCALAR_ENTRY
#undef TARNIX_BASE_CONVERSION_ENTRY
  return kEntries;
}
