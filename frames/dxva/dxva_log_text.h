#pragma once
// How the DXVA back-end writes devices and formats into its log lines.
// Windows only.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "frames/directx/directx_platform.h"

// The four characters of a format code, its bytes in memory order.
struct CFourChars {
  char text[5] = {};
  explicit CFourChars(uint32_t format) {
    for (int32_t i = 0; i < 4; ++i) text[i] = char((format >> (8 * i)) & 0xFF);
  }
};

// "<kind> device #<index> has GUID <guid>." for each device of the list, at
// level 3 under function.
void LogDXVADeviceGUIDs(const CRelayLoggerPtr& logger, const char* function, const char* kind,
                        const GUID* guids, uint32_t count);
