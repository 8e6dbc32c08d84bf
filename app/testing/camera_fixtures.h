#pragma once
// A fake camera (and audio) device for the device clients: installed under
// a path, named in the stand-in device list, with frame-info records made
// from the fields the service reads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/camera_frame_info.h"
#include "platform/device_enumerator.h"
#include "platform/fake_device_driver.h"

inline FrameInfoRecord MakeFrameInfoRecord(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                                           uint32_t sizeImage, uint32_t bufferSize) {
  CameraFrameInfo info;
  info.SetU32(kFrameInfoBufferSizeOffset, bufferSize);
  info.SetU32(kFrameInfoBiSizeOffset, 40);
  info.SetU32(kFrameInfoBiWidthOffset, uint32_t(width));
  info.SetU32(kFrameInfoBiHeightOffset, uint32_t(height));
  info.SetU16(kFrameInfoBiPlanesOffset, 1);
  info.SetU16(kFrameInfoBiBitCountOffset, bitCount);
  info.SetU32(kFrameInfoBiCompressionOffset, compression);
  info.SetU32(kFrameInfoBiSizeImageOffset, sizeImage);
  FrameInfoRecord record;
  for (uint32_t i = 0; i < kCameraFrameInfoSize; ++i) record[i] = info.bytes[i];
  return record;
}

// A record whose sizes agree: the kernel buffer holds the picture exactly.
inline FrameInfoRecord MakeCameraRecord(int32_t width, int32_t height, int32_t format) {
  static const uint16_t kBits[] = {32, 12, 16};
  static const uint32_t kCompression[] = {0, kFourCCNV12, kFourCCYUY2};
  const uint32_t size = uint32_t(uint64_t(kBits[format]) * uint64_t(width) * uint64_t(height) / 8);
  return MakeFrameInfoRecord(width, height, kBits[format], kCompression[format], 0, size);
}

// Installs drivers for the camera and the audio device and names them in
// the stand-in device list; uninstalls both at the end.
class FakeAppDevices {
 public:
  explicit FakeAppDevices(bool withCamera = true, bool withAudio = true) {
    std::vector<VideoInputDevice> devices;
    if (withCamera) {
      camera = FakeDeviceDriver::Install(kCameraPath);
      devices.push_back({"Virtual Tarnix Camera (x64)", kCameraPath});
    }
    if (withAudio) {
      audio = FakeDeviceDriver::Install(kAudioPath);
      devices.push_back({"Tarnix Audio", kAudioPath});
    }
    SetVideoInputDeviceStandIn(devices);
  }
  ~FakeAppDevices() {
    if (camera) camera->Uninstall();
    if (audio) audio->Uninstall();
    SetVideoInputDeviceStandIn(std::nullopt);
  }

  static constexpr char kCameraPath[] = "\\\\?\\root#image#0000#{tarnix-camera}";
  static constexpr char kAudioPath[] = "\\\\?\\root#media#0000#{tarnix-audio}";
  std::shared_ptr<FakeDeviceDriver> camera, audio;
};
