#pragma once
// The one read-only D2IduroriConstants instance every unit context points
// to, and the CABAC state transition rows the parse contexts copy.
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"

// Built on first use (thread-safe), then never written.
const D2IduroriConstants& D2IduroriSharedConstants();

// The 64 rows, one per pStateIdx: rangeTabLPS for qCodIRangeIdx 0-3 (ITU-T H.264
// Table 9-44), then 2 x transIdxLPS and 2 x transIdxMPS (Table 9-45), so that
// a row's last two bytes are state bytes without their valMPS bit.
const uint8_t (*D2CabacTransitionRows())[6];
