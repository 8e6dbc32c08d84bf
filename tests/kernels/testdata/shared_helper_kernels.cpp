// The mistake the kernel symbol check exists for: an inline helper outside
// the per-build namespace, compiled into both builds under one name.
#include <cstdint>

inline int32_t SharedHelperOutsideTheBuilds(int32_t x) { return x * 3 + 1; }

namespace KERNEL_NS {

// Taking the helper's address keeps an out-of-line copy in each build.
int32_t (*HelperAddress())(int32_t) { return &SharedHelperOutsideTheBuilds; }

}  // namespace KERNEL_NS
