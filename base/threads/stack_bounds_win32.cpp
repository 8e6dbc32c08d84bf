#include <windows.h>

#include "base/threads/stack_bounds.h"

int32_t ReadCurrentStackBounds(CStackBounds sources[2]) {
  // The thread information block: StackLimit is the committed bottom, which
  // moves down as the stack grows.
  // The segment read in NtCurrentTeb looks like an access to a zero-length
  // array to the compiler's bounds check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  const NT_TIB* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
  sources[0].low = reinterpret_cast<uintptr_t>(tib->StackLimit);
  sources[0].high = reinterpret_cast<uintptr_t>(tib->StackBase);
  // The whole reserved range.
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  sources[1].low = static_cast<uintptr_t>(low);
  sources[1].high = static_cast<uintptr_t>(high);
  return 2;
}
