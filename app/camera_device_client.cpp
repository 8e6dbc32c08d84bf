#include "app/camera_device_client.h"

#include <new>
#include <string>

#include "app/app_log.h"
#include "platform/device_channel.h"
#include "platform/device_enumerator.h"
#include "platform/driver_io_controls.h"
#include "platform/shared_frame_objects.h"

namespace {

constexpr uint32_t kCameraPathSize = 256;
// The shared-memory mode's fixed picture and its named objects.
constexpr int32_t kSharedFrameWidth = 640;
constexpr int32_t kSharedFrameHeight = 480;
constexpr uint64_t kSharedFramesSize = uint64_t(kSharedFrameWidth) * kSharedFrameHeight * 8;
constexpr char kSharedFramesName[] = "TarnixCameraFrames";

}  // namespace

bool FindCameraDevicePath(char* buffer, uint32_t size) {
  const int32_t result = FindVideoInputDevicePath(
      [](const std::string& name) { return name.find(kCameraFriendlyNamePart) != std::string::npos; }, buffer, size);
  if (result != 0) {
    AppLog(spdlog::level::err, "VideoDriver CoCreateInstance failed: {0}", result);
    return false;
  }
  if (buffer == nullptr || size == 0 || buffer[0] == '\0') return false;
  AppLog(spdlog::level::trace, "VideoDriver DevicePath OK");
  return true;
}

CameraDeviceClient::CameraDeviceClient() {
  char path[kCameraPathSize] = {};
  if (!FindCameraDevicePath(path, sizeof(path))) AppLog(spdlog::level::err, "VideoDriver device path not found");
  uint32_t error = 0;
  mDevice = OpenDeviceChannel(path, &error);
  if (!mDevice) {
    AppLog(spdlog::level::err, "VideoDriver CreateFile failed: {0}", error);
    return;
  }
  AppLog(spdlog::level::info, "VideoDriver loaded");
  mDisabled = 0;
}

CameraDeviceClient::~CameraDeviceClient() = default;

uint8_t* CameraDeviceClient::GetOutputBuffer(int32_t* width, int32_t* height, int32_t* format) {
  if (mSharedMemoryMode) {
    *width = kSharedFrameWidth;
    *height = kSharedFrameHeight;
    *format = kCameraARGB32;
    return new (std::nothrow) uint8_t[kSharedFramesSize];
  }
  mFrameInfo.Clear();
  if (mDisabled != 0 || !mDevice) return nullptr;
  uint32_t returned = 0, error = 0;
  if (!mDevice->IoControl(kIoctlGetFrameInfo, mFrameInfo.bytes, kCameraFrameInfoSize, mFrameInfo.bytes,
                          kCameraFrameInfoSize, &returned, &error)) {
    return nullptr;
  }
  // No reader, or a size no camera has (negative, or large enough to wrap
  // the byte counts).
  const int32_t w = mFrameInfo.Width(), h = mFrameInfo.Height();
  if (w <= 0 || h <= 0 || w > kCameraMaxSide || h > kCameraMaxSide) return nullptr;
  const uint64_t pictureSize = mFrameInfo.SizeImage() != 0
                                   ? uint64_t(mFrameInfo.SizeImage())
                                   : uint64_t(mFrameInfo.BitCount()) * uint64_t(w) * uint64_t(h) / 8;
  mPictureSize = pictureSize;
  if (pictureSize != mFrameInfo.BufferSize()) {
    AppLog(spdlog::level::err,
           "Warning: kernel buffer size mismatches picture size calculated by demensions! frame.ulBufferSize = {0} "
           ", calculated size ulPicSz = {1}",
           mFrameInfo.BufferSize(), pictureSize);
    mDisabled = 1;
    return nullptr;
  }
  const CameraPixelFormat pixelFormat = CameraPixelFormatOf(mFrameInfo.BitCount(), mFrameInfo.Compression());
  const uint64_t needed = CameraFrameBytes(pixelFormat, w, h);
  if (!mFrameBuffer || needed != mFrameBufferSize) {
    mFrameBuffer.reset();
    mFrameBufferSize = 0;
    mFrameBuffer.reset(new (std::nothrow) uint8_t[size_t(needed)]);
    if (!mFrameBuffer) return nullptr;
    mFrameBufferSize = needed;
  }
  *width = w;
  *height = h;
  *format = pixelFormat;
  if (mHandOutCount != 0) AppLog(spdlog::level::err, "Videodriver GetOutputBuffer reference count");
  ++mHandOutCount;
  return mFrameBuffer.get();
}

void CameraDeviceClient::CommitOutputBuffer(uint8_t* buffer, uint32_t size) {
  if (mSharedMemoryMode) {
    if (mSharedObjects == nullptr) mSharedObjects = MakeSharedFrameObjects(kSharedFramesName, kSharedFramesSize);
    // Nothing reaches the driver in this mode; the block was the caller's.
    delete[] buffer;
    return;
  }
  // The driver's picture size (biSizeImage) may exceed what the buffer
  // holds for its format: never write past the buffer.
  if (size != mPictureSize || size > mFrameBufferSize) {
    AppLog(spdlog::level::err, "CommitOutputBuffer wrong buffer size {0}, expected {1}", size, mPictureSize);
    return;
  }
  if (!mDevice) return;
  uint8_t reply[kWriteBufferedOutputSize] = {};
  uint32_t returned = 0, error = 0;
  if (!mDevice->IoControl(kIoctlWriteBuffered, buffer, size, reply, sizeof(reply), &returned, &error)) {
    if (error == kDeviceErrorNotRunning) {
      AppLog(spdlog::level::err, "CommitOutputBuffer DeviceIoControl() IOCTL_WRITE_BUFFERED FAILED; DEVICE_NOT_RUNNING");
    } else {
      AppLog(spdlog::level::err,
             "CommitOutputBuffer DeviceIoControl() IOCTL_WRITE_BUFFERED FAILED; GetLastError = {0}", error);
    }
  } else {
    if (!mDevice->IoControl(kIoctlCommitFrameBuffer, mFrameInfo.bytes, kCameraFrameInfoSize, mFrameInfo.bytes,
                            kCameraFrameInfoSize, &returned, &error)) {
      if (error == kDeviceErrorNotRunning) {
        AppLog(spdlog::level::err, "CommitOutputBuffer CommitFrameBuffer FAILED; DEVICE_NOT_RUNNING");
      } else {
        AppLog(spdlog::level::err, "DeviceIoControl() IOCTL_COMMIT_FRAME_BUFFER FAILED; GetLastError = {0}", error);
      }
    }
    if (mHandOutCount != 1) AppLog(spdlog::level::err, "Videodriver GetOutputBuffer reference count");
  }
  --mHandOutCount;
}
