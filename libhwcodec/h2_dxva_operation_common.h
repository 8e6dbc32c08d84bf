#pragma once
// What the Direct3D 11 and the DXVA2 decoder operations share.
#include <cstdint>

#include "base/objects/result.h"

namespace H2Dxva {

// The accelerator interface's function number of a status-report query.
inline constexpr uint32_t kStatusReportFunction = 7;

// An operation's code, thrown instead when the caller did not ask for codes.
inline UlqResult FinishOperation(UlqResult result, bool noRaise) {
  if (result != 0 && !noRaise) ThrowIfFailed(result);
  return result;
}

}  // namespace H2Dxva
