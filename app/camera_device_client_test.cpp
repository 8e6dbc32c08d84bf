// The camera device client on the fake driver: the record's layout against
// python's struct, the sizes and formats the driver can ask for, the
// permanent disable after a size mismatch, the commit's refusals and error
// lines, and the hand-out count line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/camera_device_client.h"
#include "app/testing/app_log_capture.h"
#include "app/testing/camera_fixtures.h"

namespace {

std::map<std::string, std::string> ReadFrameInfoVectors() {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/camera_frame_info_vectors.txt");
  std::map<std::string, std::string> values;
  std::string key, value;
  while (in >> key >> value) values[key] = value;
  return values;
}

TEST(CameraFrameInfo, ReadsTheFieldsWherePythonsStructPutsThem) {
  auto v = ReadFrameInfoVectors();
  ASSERT_EQ(v["record"].size(), 2u * kCameraFrameInfoSize);
  CameraFrameInfo info;
  for (uint32_t i = 0; i < kCameraFrameInfoSize; ++i) info.bytes[i] = uint8_t(std::stoul(v["record"].substr(2 * i, 2), nullptr, 16));
  EXPECT_EQ(info.BufferSize(), std::stoul(v["buffer_size"]));
  EXPECT_EQ(info.Width(), std::stoi(v["width"]));
  EXPECT_EQ(info.Height(), std::stoi(v["height"]));
  EXPECT_EQ(info.BitCount(), std::stoul(v["bit_count"]));
  EXPECT_EQ(info.Compression(), std::stoul(v["compression"]));
  EXPECT_EQ(info.SizeImage(), std::stoul(v["size_image"]));
  EXPECT_EQ(kFrameInfoBufferSizeOffset, std::stoul(v["offset_buffer_size"]));
  EXPECT_EQ(kFrameInfoBiWidthOffset, std::stoul(v["offset_width"]));
  EXPECT_EQ(kFrameInfoBiBitCountOffset, std::stoul(v["offset_bit_count"]));
  EXPECT_EQ(kFrameInfoBiSizeImageOffset, std::stoul(v["offset_size_image"]));
}

TEST(CameraDeviceClient, HandsOutABufferOfTheDriversSizeAndFormat) {
  struct Case {
    const char* name;
    FrameInfoRecord record;
    bool buffer;
    int32_t format;
    uint64_t bufferBytes;
  } cases[] = {
      {"NV12 1280x720", MakeFrameInfoRecord(1280, 720, 12, kFourCCNV12, 0, 1382400), true, 1, 1382400},
      {"ARGB32 from biSizeImage", MakeFrameInfoRecord(64, 32, 32, 0, 8192, 8192), true, 0, 8192},
      {"YUY2", MakeFrameInfoRecord(64, 32, 16, kFourCCYUY2, 0, 4096), true, 2, 4096},
      {"RGB24 sized for 32 bits", MakeFrameInfoRecord(64, 32, 24, 0, 0, 6144), true, 3, 8192},
      {"no reader", MakeFrameInfoRecord(0, 0, 12, kFourCCNV12, 0, 0), false, 0, 0},
      {"negative height", MakeFrameInfoRecord(64, -32, 32, 0, 8192, 8192), false, 0, 0},
      {"width above 16384", MakeFrameInfoRecord(16385, 2, 32, 0, 131080, 131080), false, 0, 0},
      // 32 x 65536 x 65536 / 8 wraps to 0 in 32 bits: not a picture.
      {"a size that wraps 32 bits", MakeFrameInfoRecord(65536, 65536, 32, 0, 0, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppDevices devices;
    devices.camera->SetFrameInfo(c.record);
    CameraDeviceClient client;
    ASSERT_FALSE(client.IsDisabled());
    int32_t w = -1, h = -1, f = -1;
    uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
    ASSERT_EQ(buffer != nullptr, c.buffer);
    EXPECT_FALSE(client.IsDisabled());
    if (!c.buffer) continue;
    EXPECT_EQ(f, c.format);
    // The whole buffer is writable (AddressSanitizer checks its end).
    buffer[c.bufferBytes - 1] = 0x5A;
    const auto infos = devices.camera->Calls(kIoctlGetFrameInfo);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].input, std::vector<uint8_t>(kFrameInfoRecordSize, 0));
  }
}

TEST(CameraDeviceClient, WritesAndCommitsAFrame) {
  AppLogCapture log;
  FakeAppDevices devices;
  const FrameInfoRecord record = MakeFrameInfoRecord(1280, 720, 12, kFourCCNV12, 0, 1382400);
  devices.camera->SetFrameInfo(record);
  CameraDeviceClient client;
  int32_t w = 0, h = 0, f = 0;
  uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(f, kCameraNV12);
  for (uint32_t i = 0; i < 1382400; ++i) buffer[i] = uint8_t(i * 7);
  client.CommitOutputBuffer(buffer, 1382400);
  const auto calls = devices.camera->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].code, kIoctlWriteBuffered);
  EXPECT_EQ(calls[1].input, std::vector<uint8_t>(buffer, buffer + 1382400));
  EXPECT_EQ(calls[2].code, kIoctlCommitFrameBuffer);
  EXPECT_EQ(calls[2].input, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_EQ(client.HandOutCount(), 0);
  EXPECT_EQ(log.Count("Videodriver GetOutputBuffer reference count"), 0u);
  // The same block comes back for the same picture.
  EXPECT_EQ(client.GetOutputBuffer(&w, &h, &f), buffer);
}

// The shared-memory mode never reaches the driver: a fixed 640 x 480 block
// per frame, and the mode's named objects made at the first commit.
TEST(CameraDeviceClient, SharedMemoryModeMakesItsObjectsAndLeavesTheDriverAlone) {
  FakeAppDevices devices;
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(1280, 720, 12, kFourCCNV12, 0, 1382400));
  CameraDeviceClient client;
  client.SetSharedMemoryMode(true);
  for (int32_t frame = 0; frame < 2; ++frame) {
    int32_t w = 0, h = 0, f = -1;
    uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(f, kCameraARGB32);
    buffer[640 * 480 * 8 - 1] = 1;  // the whole block is the caller's
    client.CommitOutputBuffer(buffer, 640 * 480 * 4);
    EXPECT_TRUE(client.HasSharedMemoryObjects());
  }
  EXPECT_TRUE(devices.camera->Calls().empty());
}

TEST(CameraDeviceClient, ASizeMismatchDisablesTheClientForGood) {
  AppLogCapture log;
  FakeAppDevices devices;
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(1280, 720, 12, kFourCCNV12, 0, 921600));
  CameraDeviceClient client;
  int32_t w = 0, h = 0, f = 0;
  EXPECT_EQ(client.GetOutputBuffer(&w, &h, &f), nullptr);
  EXPECT_TRUE(client.IsDisabled());
  EXPECT_EQ(log.Count("Warning: kernel buffer size mismatches picture size calculated by demensions! "
                      "frame.ulBufferSize = 921600 , calculated size ulPicSz = 1382400"),
            1u);
  // A corrected driver is not asked again.
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(1280, 720, 12, kFourCCNV12, 0, 1382400));
  EXPECT_EQ(client.GetOutputBuffer(&w, &h, &f), nullptr);
  EXPECT_EQ(devices.camera->CallCount(kIoctlGetFrameInfo), 1u);
}

TEST(CameraDeviceClient, RefusesAWrongCommitSizeBeforeAnyDriverCall) {
  AppLogCapture log;
  FakeAppDevices devices;
  // RGB24: the buffer is sized for 32 bits, the driver wants 24.
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(64, 32, 24, 0, 0, 6144));
  CameraDeviceClient client;
  int32_t w = 0, h = 0, f = 0;
  uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(f, kCameraOtherFormat);
  client.CommitOutputBuffer(buffer, uint32_t(CameraFrameBytes(f, w, h)));
  EXPECT_EQ(devices.camera->CallCount(kIoctlWriteBuffered), 0u);
  EXPECT_EQ(log.Count("CommitOutputBuffer wrong buffer size 8192, expected 6144"), 1u);
  EXPECT_EQ(client.HandOutCount(), 1);

  // A biSizeImage larger than the format's frame: the driver's own size is
  // refused too, as the buffer holds only 16 x 8 x 4 bytes.
  devices.camera->SetFrameInfo(MakeFrameInfoRecord(16, 8, 32, 0, 4096, 4096));
  buffer = client.GetOutputBuffer(&w, &h, &f);
  ASSERT_NE(buffer, nullptr);
  client.CommitOutputBuffer(buffer, 4096);
  EXPECT_EQ(devices.camera->CallCount(kIoctlWriteBuffered), 0u);
  EXPECT_EQ(log.Count("CommitOutputBuffer wrong buffer size 4096, expected 4096"), 1u);
}

TEST(CameraDeviceClient, LogsTheHandOutCountOncePerUncommittedBuffer) {
  AppLogCapture log;
  FakeAppDevices devices;
  devices.camera->SetFrameInfo(MakeCameraRecord(16, 16, kCameraARGB32));
  CameraDeviceClient client;
  int32_t w = 0, h = 0, f = 0;
  client.GetOutputBuffer(&w, &h, &f);
  EXPECT_EQ(log.Count("Videodriver GetOutputBuffer reference count"), 0u);
  uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
  EXPECT_EQ(log.Count("Videodriver GetOutputBuffer reference count"), 1u);
  // The commit finds 2 out and logs again, then counts one back.
  client.CommitOutputBuffer(buffer, 1024);
  EXPECT_EQ(log.Count("Videodriver GetOutputBuffer reference count"), 2u);
  EXPECT_EQ(client.HandOutCount(), 1);
}

TEST(CameraDeviceClient, LogsDriverFailuresOfTheWriteAndTheCommit) {
  const struct {
    uint32_t code, error;
    const char* line;
    size_t commits;
  } cases[] = {
      {kIoctlWriteBuffered, kDeviceErrorNotRunning,
       "CommitOutputBuffer DeviceIoControl() IOCTL_WRITE_BUFFERED FAILED; DEVICE_NOT_RUNNING", 0},
      {kIoctlWriteBuffered, 31, "CommitOutputBuffer DeviceIoControl() IOCTL_WRITE_BUFFERED FAILED; GetLastError = 31",
       0},
      {kIoctlCommitFrameBuffer, kDeviceErrorNotRunning, "CommitOutputBuffer CommitFrameBuffer FAILED; DEVICE_NOT_RUNNING",
       1},
      {kIoctlCommitFrameBuffer, 5, "DeviceIoControl() IOCTL_COMMIT_FRAME_BUFFER FAILED; GetLastError = 5", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AppLogCapture log;
    FakeAppDevices devices;
    devices.camera->SetFrameInfo(MakeCameraRecord(16, 16, kCameraYUY2));
    devices.camera->SetError(c.code, c.error);
    CameraDeviceClient client;
    int32_t w = 0, h = 0, f = 0;
    uint8_t* buffer = client.GetOutputBuffer(&w, &h, &f);
    ASSERT_NE(buffer, nullptr);
    client.CommitOutputBuffer(buffer, 512);
    EXPECT_EQ(log.Count(c.line), 1u);
    EXPECT_EQ(devices.camera->CallCount(kIoctlCommitFrameBuffer), c.commits);
    EXPECT_EQ(client.HandOutCount(), 0);
  }
}

TEST(CameraDeviceClient, WithoutTheDeviceTheClientIsDisabled) {
  AppLogCapture log;
  FakeAppDevices devices(false, true);
  CameraDeviceClient client;
  EXPECT_TRUE(client.IsDisabled());
  EXPECT_EQ(log.Count("VideoDriver device path not found"), 1u);
  EXPECT_EQ(log.Count("VideoDriver CreateFile failed: 2"), 1u);
  int32_t w = 0, h = 0, f = 0;
  EXPECT_EQ(client.GetOutputBuffer(&w, &h, &f), nullptr);
}

}  // namespace

namespace {

// The system's own enumerator (DirectShow under Wine): no camera of the
// product is installed here.
TEST(CameraDeviceClient, TheSystemEnumeratorFindsNoCameraHere) {
  SetVideoInputDeviceStandIn(std::nullopt);
  AppLogCapture log;
  CameraDeviceClient client;
  EXPECT_TRUE(client.IsDisabled());
  EXPECT_EQ(log.Count("VideoDriver device path not found"), 1u);
}

}  // namespace
