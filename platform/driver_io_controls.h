#pragma once
// The I/O controls of the product's virtual camera and audio drivers, with
// their fixed sizes and their error while a device is not running.
#include <cstdint>

inline constexpr uint32_t kIoctlWriteBuffered = 0x222000;
inline constexpr uint32_t kIoctlGetFrameInfo = 0x222008;
inline constexpr uint32_t kIoctlCommitFrameBuffer = 0x22200C;
inline constexpr uint32_t kFrameInfoRecordSize = 116;
inline constexpr uint32_t kWriteBufferedOutputSize = 12;
inline constexpr uint32_t kDeviceErrorNotRunning = 0xFFFFFFF8u;
