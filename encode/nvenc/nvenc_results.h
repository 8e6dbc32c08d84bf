#pragma once
// NVENC statuses as program results (facility 0xBF3): 0 stays 0, any other
// status s becomes 0x8BF30000 | s. ResultName names them once the facility's
// provider exists (InitNVENCResultNames, also forced at start-up).
#include "base/objects/result.h"
#include "encode/nvenc/nvenc_api.h"

constexpr UlqResult MakeNVENCResult(NVENCSTATUS status) {
  return status == kNVENCSuccess ? kResultSuccess
                                 : MakeUlqFailure(kNVENCResultFacility, status & 0xFFFF);
}

// The text of a raw status, for log lines ("NV_ENC_ERR_ENCODER_BUSY (encoder
// still busy, must retry)"); null for values without one.
const char* NVENCStatusName(NVENCSTATUS status);

// Makes the facility's name provider once per process.
void InitNVENCResultNames();
