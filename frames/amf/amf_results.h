#pragma once
// AMF runtime results as program results (facility 0xBF6): 0 stays 0, any
// other AMF result r becomes 0x8BF60000 | r. ResultName names them once the
// facility's provider exists (InitAMFResultNames, also forced at start-up).
#include "base/objects/result.h"
#include "frames/amf/amf_interface.h"

constexpr UlqResult MakeAMFResult(AMF_RESULT result) {
  return result == kAMFOk ? kResultSuccess : MakeUlqFailure(kAMFResultFacility, result);
}

// The AMF result inside a code of the facility; 0 for any other code.
constexpr AMF_RESULT AMFResultOfProgramResult(UlqResult code) {
  return static_cast<uint32_t>(code) >> 16 == 0x8BF6u ? (code & 0xFFFF) : 0;
}

// The name of an AMF result ("AMF_INPUT_FULL (by SubmitInput if input queue
// is full)"); null for values without one.
const char* AMFResultName(AMF_RESULT result);

// Makes the facility's name provider once per process.
void InitAMFResultNames();
