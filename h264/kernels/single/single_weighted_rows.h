#pragma once
// The combination of one or two lists' predicted rows — copied, averaged
// with rounding, or weighted by a weight-table entry — shared by the
// single-pass inter prediction and the reconstruction of the two-pass path.
// Kernel sources only: it lives in the build's namespace.
//
// The weighted sum is formed in 32 bits: the slice set-up keeps some
// weights of conforming streams whole (a one-list weight doubled beyond
// 128), and weights beyond the standard's bound on w0 + w1 then give the
// formula's exact value rather than a wrapped one. Weights are 16-bit and
// samples 8-bit: the sum cannot overflow.
#include <cstdint>
#include <cstring>

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

inline uint8_t InterClip(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One component's weights of a weight-table entry, or off when the
// component takes the plain prediction.
struct InterWeights {
  int32_t weight[2];
  int32_t offset;
  int32_t logWD;
  bool on;
};

// One row of kWidth samples from the list rows in0 and in1 (null: the list
// does not predict it; at least one does). The compiler turns the loops
// into whole-vector operations; the rows never overlap.
template <int32_t kWidth>
inline void InterStoreRow(uint8_t* __restrict row, const uint8_t* __restrict in0, const uint8_t* __restrict in1,
                          const InterWeights& w) {
  if (!w.on) {
    if (in0 != nullptr && in1 != nullptr) {
      for (int32_t i = 0; i < kWidth; ++i) row[i] = uint8_t((in0[i] + in1[i] + 1) >> 1);
    } else {
      std::memcpy(row, in0 != nullptr ? in0 : in1, size_t(kWidth));
    }
  } else if (in0 != nullptr && in1 != nullptr) {
    for (int32_t i = 0; i < kWidth; ++i) {
      const int32_t sum = in0[i] * w.weight[0] + in1[i] * w.weight[1];
      row[i] = InterClip((((sum >> w.logWD) + 1) >> 1) + w.offset);
    }
  } else {
    const uint8_t* __restrict in = in0 != nullptr ? in0 : in1;
    const int32_t weight = in0 != nullptr ? w.weight[0] : w.weight[1];
    for (int32_t i = 0; i < kWidth; ++i) row[i] = InterClip((((in[i] * weight >> w.logWD) + 1) >> 1) + w.offset);
  }
}

}  // namespace H2SINGLE::KERNEL_NS
