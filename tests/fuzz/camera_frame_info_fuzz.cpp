// Frame-info records come from the camera driver: whatever the record says,
// the client hands out a buffer only for a size it can hold, the whole
// buffer it hands out is writable, and a commit reaches the driver only
// with the picture size the record gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/camera_device_client.h"
#include "platform/device_enumerator.h"
#include "platform/fake_device_driver.h"

namespace {

constexpr char kFuzzCameraPath[] = "fuzz-camera";

std::shared_ptr<FakeDeviceDriver>& FuzzCamera() {
  static std::shared_ptr<FakeDeviceDriver> driver = [] {
    SetVideoInputDeviceStandIn(std::vector<VideoInputDevice>{{"Tarnix Camera", kFuzzCameraPath}});
    return FakeDeviceDriver::Install(kFuzzCameraPath);
  }();
  return driver;
}

}  // namespace

// Input: one or more 116-byte records (the last one zero-padded), each
// answered to one GetOutputBuffer, then a 4-byte commit size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * kFrameInfoRecordSize + 4) return 0;
  std::shared_ptr<FakeDeviceDriver>& driver = FuzzCamera();
  driver->ClearCalls();
  CameraDeviceClient client;
  if (client.IsDisabled()) std::abort();
  size_t offset = 0;
  do {
    FrameInfoRecord record{};
    const size_t take = size - offset < kFrameInfoRecordSize ? size - offset : kFrameInfoRecordSize;
    if (take > 0) std::memcpy(record.data(), data + offset, take);
    offset += take;
    driver->SetFrameInfo(record);
    CameraFrameInfo info;
    std::memcpy(info.bytes, record.data(), kFrameInfoRecordSize);
    int32_t w = 0, h = 0, f = -1;
    uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
    if (buffer == nullptr) continue;
    if (w <= 0 || h <= 0 || w > kCameraMaxSide || h > kCameraMaxSide || f < 0 || f > 3) std::abort();
    if (w != info.Width() || h != info.Height()) std::abort();
    const uint64_t bytes = CameraFrameBytes(f, w, h);
    // Touch the first and last byte of every row-sized stretch: the buffer
    // must hold all of it (AddressSanitizer checks).
    for (uint64_t i = 0; i < bytes; i += 4096) buffer[i] = 0x5A;
    buffer[bytes - 1] = 0xA5;
    uint32_t commitSize = info.BufferSize();
    if (offset + 4 <= size) std::memcpy(&commitSize, data + offset, 4);
    const size_t writesBefore = driver->CallCount(kIoctlWriteBuffered);
    client.CommitOutputBuffer(buffer, commitSize);
    const auto writes = driver->Calls(kIoctlWriteBuffered);
    if (writes.size() > writesBefore) {
      // Written only with the picture size, which the record's buffer size
      // matched, and never more than the client's buffer holds.
      if (commitSize != info.BufferSize() || commitSize > bytes) std::abort();
      if (writes.back().input.size() != commitSize) std::abort();
    }
  } while (offset < size && offset + 4 < size);
  return 0;
}
