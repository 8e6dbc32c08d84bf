#pragma once
// The service's way into the virtual camera driver: the driver says which
// picture size and format an application reading the camera negotiated
// (frame-info request); the client hands out a buffer of that size and
// writes and commits it. One device channel and one frame buffer; not
// thread-safe: its users take turns (the camera thread lends it out while a
// phone streams).
#include <cstdint>
#include <memory>

#include "app/camera_frame_info.h"

class DeviceChannel;
class SharedFrameObjects;

// Widths and heights above this count as no picture.
inline constexpr int32_t kCameraMaxSide = 16384;
inline constexpr char kCameraFriendlyNamePart[] = "Tarnix Camera";

// The camera's device path: the first video input device whose friendly
// name contains "Tarnix Camera". False (and an empty buffer) when none.
bool FindCameraDevicePath(char* buffer, uint32_t size);

class CameraDeviceClient {
 public:
  // Opens the device; never fails (a failure leaves the client disabled).
  CameraDeviceClient();
  ~CameraDeviceClient();
  CameraDeviceClient(const CameraDeviceClient&) = delete;
  CameraDeviceClient& operator=(const CameraDeviceClient&) = delete;

  // The client's frame buffer for the driver's current picture, or null
  // when no frame can be written now (disabled, no reader, driver failure).
  uint8_t* GetOutputBuffer(int32_t* width, int32_t* height, int32_t* format);
  // Writes and commits one frame of size bytes; the buffer stays the
  // client's.
  void CommitOutputBuffer(uint8_t* buffer, uint32_t size);

  // Always off in this system; on, frames never reach the driver: the first
  // commit makes the mode's named objects ("TarnixCameraFrames...", a
  // section of one 640 x 480 block of 8 bytes a pixel, a mutex and an event).
  void SetSharedMemoryMode(bool on) { mSharedMemoryMode = on; }
  bool HasSharedMemoryObjects() const { return mSharedObjects != nullptr; }

  bool IsDisabled() const { return mDisabled != 0; }
  int32_t HandOutCount() const { return mHandOutCount; }

 private:
  int32_t mDisabled = 1;
  std::unique_ptr<DeviceChannel> mDevice;
  std::unique_ptr<uint8_t[]> mFrameBuffer;
  uint64_t mFrameBufferSize = 0;
  uint64_t mPictureSize = 0;
  CameraFrameInfo mFrameInfo;
  int32_t mHandOutCount = 0;
  bool mSharedMemoryMode = false;
  std::unique_ptr<SharedFrameObjects> mSharedObjects;
};
