#include "frames/dxva/dxva_log_text.h"

void LogDXVADeviceGUIDs(const CRelayLoggerPtr& logger, const char* function, const char* kind,
                        const GUID* guids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const GUID& g = guids[i];
    LogPrintf(logger, function, kLogInfo,
              "%s device #%.2d has GUID %.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x.", kind,
              int32_t(i), uint32_t(g.Data1), uint32_t(g.Data2), uint32_t(g.Data3),
              uint32_t(g.Data4[0]), uint32_t(g.Data4[1]), uint32_t(g.Data4[2]),
              uint32_t(g.Data4[3]), uint32_t(g.Data4[4]), uint32_t(g.Data4[5]),
              uint32_t(g.Data4[6]), uint32_t(g.Data4[7]));
  }
}
