#pragma once
// CUDA driver results as program results. Every CUDA driver call answers a
// CUresult (0 success); the back-end passes a failure on as a code of its own
// facility (0x8BF40000 | CUresult) and prints the raw CUresult beside its text
// in log lines ("Cuda error %d (%s) ...").
#include <cstdint>

#include "base/objects/result.h"

class CStringBuilder;

// Any other value than 0 fails; the driver answers 600 for work not done yet.
using CUresult = int32_t;

// 0 stays 0; any other CUresult r becomes 0x8BF40000 | r.
constexpr UlqResult MakeCudaResult(CUresult code) {
  return code == 0 ? kResultSuccess : MakeUlqFailure(kCudaResultFacility, code);
}

// The CUresult inside a code of the CUDA facility; 0 for every other code
// (also for codes without the failure bit).
constexpr CUresult CudaCodeOfResult(UlqResult result) {
  return static_cast<uint32_t>(result) >> 16 == 0x8BF4u ? (result & 0xFFFF) : 0;
}

// "NAME (explanation)" for the codes the driver documents; null for others.
const char* CudaResultName(CUresult code);

// CudaResultName for a printf "%s": a code without a text shows as
// "<unknown>" instead of handing null to the formatter.
const char* CudaResultText(CUresult code);

// Appends CudaResultName of the code; nothing for a code without a text.
void AppendCudaResult(CStringBuilder& text, CUresult code);

// Makes the facility's name provider once per process, so ResultName names
// the CUDA codes. Also forced when the process starts.
void InitCudaResultNames();
