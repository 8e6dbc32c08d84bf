#pragma once
// The polyphase filter tables of the picture resamplers: 16-bit
// coefficients computed from a filter spec (window, output and input counts
// of the reduced size ratio, taps) once per distinct spec and kept for the
// life of the process in a cache that every module of the process shares.
//
//   CCountedPtr<MDResamplingTable> table =
//       LookUpResamplingTable(CResamplingFilterSpec(1920, 1280, 8, HannWindow));
//   const int16_t* phase1 = table->coefficients + 1 * table->taps;
#include <cstdint>

#include "base/math/window_function.h"
#include "base/objects/counted_object.h"
#include "convert/converter_kernel_call.h"

struct CResamplingFilterSpec {
  WindowFunction window = nullptr;
  int32_t outputCount = 0;  // n
  int32_t inputCount = 0;   // m
  int32_t taps = 0;
  int32_t extra = 0;

  CResamplingFilterSpec() = default;
  // The counts are the sizes divided by their greatest common divisor.
  CResamplingFilterSpec(int32_t inputSize, int32_t outputSize, int32_t taps, WindowFunction window);

  // By window address, then n, m, taps and extra: -1, 0 or 1.
  int32_t Compare(const CResamplingFilterSpec& other) const;
  // Counts and taps the table can be made for (each positive, the block
  // within 32-bit sizes).
  bool IsValid() const;
};

template <class T>
struct TResamplingFilterCoefficients;

// int16 coefficients [n][taps], phase-major, 16-byte aligned, each phase
// adding up to about 32767; sums[i] is phase i's sum of filter values
// before scaling.
template <>
struct TResamplingFilterCoefficients<short> : CResamplingFilterSpec {
  uint8_t* block = nullptr;
  int16_t* coefficients = nullptr;
  double* sums = nullptr;

  // Fills the table for the filter spec (which must be valid). False when the
  // block cannot be had.
  bool Compute(const CResamplingFilterSpec& spec);
};

template <class T>
class TSpeccedConstant : public T, public virtual CCountedObject {
 public:
  ~TSpeccedConstant() override;
};

template <>
TSpeccedConstant<TResamplingFilterCoefficients<short>>::~TSpeccedConstant();

// The table for the filter spec, from the shared cache (made on first use); empty
// for an invalid filter spec or when memory runs out.
CCountedPtr<MDResamplingTable> LookUpResamplingTable(const CResamplingFilterSpec& spec);

// Tables the cache holds (each distinct spec counts once).
int32_t GetResamplingTableCount();
