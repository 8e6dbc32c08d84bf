// The product's sample sink on the fake camera and audio drivers, with the
// frame library's own converter. What the drivers must receive comes from
// python models (testdata/sample_sink_vectors.py).
#include "app/tarn_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/testing/tarn_callbacks_rig.h"
#include "audio/sockets/sound_buffer.h"
#include "base/time/time_base.h"
#include "streaming/receive/reframer_specs.h"

namespace {

using namespace tarn_sink_test;

std::map<std::string, std::string> ReadSinkVectors() {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/sample_sink_vectors.txt");
  std::map<std::string, std::string> values;
  std::string key, value;
  while (in >> key >> value) values[key] = value;
  return values;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

const char kOffline[] = "Processing the first frame offline since the driver's format has changed.";
const char kMisaligned[] = "Driver's buffer is misaligned! Performing additional frame copy on delivery.";

class TarnSinkVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors = ReadSinkVectors();
    ASSERT_FALSE(vectors["bgra_source"].empty()) << "test vectors missing";
    width = std::stoi(vectors["bgra_width"]);
    height = std::stoi(vectors["bgra_height"]);
    source = MakeMemoryFrame(rig.frameHub, kFormatBGRA, width, height);
    FillPlanes(*source, FromHex(vectors["bgra_source"]));
  }
  CCountedPtr<CAbstractFrame> Frame() const { return CCountedPtr<CAbstractFrame>(source.Get()); }

  TarnSinkRig rig;
  std::map<std::string, std::string> vectors;
  int32_t width = 0, height = 0;
  CCountedPtr<CMemoryBufferFrame> source;
};

TEST_F(TarnSinkVideo, BelowEstablishedFramesAreDroppedWithoutTouchingTheDriver) {
  ASSERT_TRUE(rig.callbacks->LinkTransition(llAccepted, "[test]"));
  rig.devices.camera->SetFrameInfo(MakeCameraRecord(width, height, kCameraARGB32));
  rig.devices.camera->ClearCalls();
  EXPECT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount("Dropping video buffer while connection isn't completed yet."), 1u);
  EXPECT_EQ(rig.devices.camera->Calls().size(), 0u);
  EXPECT_EQ(rig.callbacks->handedOut.load(), 0);

  // Without a connection link the frame is an error, still answered true.
  rig.callbacks->SetConnectionLink(nullptr);
  EXPECT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount("Error, video buffer while there is no connection link!"), 1u);
  rig.callbacks->SetConnectionLink(&rig.link);
}

TEST_F(TarnSinkVideo, FirstFrameAfterAFormatChangeGoesBackEmptyThenASecondBufferIsFilledAndFlipped) {
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  const std::vector<uint8_t> expected = FromHex(vectors["bgra_driver"]);
  // The driver's buffer holds stale bytes: the first commit hands them back
  // unfilled.
  ASSERT_TRUE(rig.Forward(Frame()));
  std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0], expected);
  EXPECT_EQ(written[1], expected) << "the driver's rows run bottom up";
  EXPECT_EQ(rig.devices.camera->CallCount(kIoctlCommitFrameBuffer), 2u);
  EXPECT_EQ(rig.LogCount(kOffline), 1u);
  EXPECT_EQ(rig.callbacks->GetDriverWidth(), width);
  EXPECT_EQ(rig.callbacks->GetDriverHeight(), height);

  // The same shape again: one buffer, converted in place.
  rig.devices.camera->ClearCalls();
  ASSERT_TRUE(rig.Forward(Frame()));
  written = rig.Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], expected);
  EXPECT_EQ(rig.LogCount(kOffline), 1u);
  EXPECT_EQ(rig.LogCount(kMisaligned), 0u);
}

TEST_F(TarnSinkVideo, MisalignedBuffersAreFilledThroughACopyAndWarnedAboutOncePerFiveSeconds) {
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  ASSERT_TRUE(rig.Forward(Frame()));  // the format change
  rig.devices.camera->ClearCalls();
  const std::vector<uint8_t> expected = FromHex(vectors["bgra_driver"]);
  // Past any stamp an earlier test (or an earlier run of this one) left in
  // the process-wide warning time.
  static int64_t sNextStart = 0;
  const int64_t start = std::max(UTimeBase::Now() + 1'000'000'000'000, sNextStart);
  sNextStart = start + 1'000'000'000'000;
  rig.callbacks->clock = start;
  rig.callbacks->misalignment = 8;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount(kMisaligned), 1u);
  rig.callbacks->clock = start + 4'999'999'999;
  ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount(kMisaligned), 1u);
  rig.callbacks->clock = start + 5'000'000'000;
  ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount(kMisaligned), 2u);
  const std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 5u);
  for (const auto& frame : written) EXPECT_EQ(frame, expected);
  EXPECT_EQ(rig.LogCount(kOffline), 1u);
}

TEST_F(TarnSinkVideo, NV12ReachesTheDriverUnflippedAndTheNextUpkeepMakesItThePipelineFormat) {
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  ASSERT_TRUE(rig.Forward(Frame()));
  MxCriticalSection& lock = rig.callbacks->GetCallbacksLock();
  EXPECT_EQ(rig.callbacks->PerformNotifierUpkeepLocked(nullptr, lock) & 0x100u, 0u);
  EXPECT_EQ(rig.callbacks->GetPipelineFormat().mFormat, kFormatBGRA);

  // The reader switches the camera to NV12 at another size.
  const int32_t nvWidth = std::stoi(vectors["nv12_width"]), nvHeight = std::stoi(vectors["nv12_height"]);
  rig.devices.camera->SetFrameInfo(MakeCameraRecord(nvWidth, nvHeight, kCameraNV12));
  rig.devices.camera->ClearCalls();
  CCountedPtr<CMemoryBufferFrame> nv12 = MakeMemoryFrame(rig.frameHub, kFormatNV12, nvWidth, nvHeight);
  FillPlanes(*nv12, FromHex(vectors["nv12_source"]));
  ASSERT_TRUE(rig.Forward(CCountedPtr<CAbstractFrame>(nv12.Get())));
  const std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], FromHex(vectors["nv12_driver"]));
  EXPECT_EQ(rig.callbacks->GetDriverFormat().mFormat, kFormatNV12);
  // A next frame laid out as the driver's buffer is: the converter hands
  // back the frame itself instead of writing the buffer, and its bytes must
  // still reach the driver.
  std::vector<uint8_t> second = FromHex(vectors["nv12_source"]);
  for (uint8_t& byte : second) byte = uint8_t(255 - byte);
  const CAbstractFrameSpec driverLaid = memory_hub_test::MemorySpec(
      MakeDeliveryTraits(CImageFormat(kFormatNV12), nvWidth, nvHeight, nv12->GetSpec().GetTraits().mColorSpec));
  CAbstractFrameDevicePtr device = rig.frameHub.devices->FindOrMakeDeviceForSpec(driverLaid, true, true);
  CCountedPtr<CMemoryBufferFrame> nv12Next(
      new CMemoryBufferFrame(CMemoryBufferDevicePtr(dynamic_cast<CMemoryBufferDevice*>(device.Get())), driverLaid));
  FillPlanes(*nv12Next, second);
  ASSERT_TRUE(rig.Forward(CCountedPtr<CAbstractFrame>(nv12Next.Get())));
  ASSERT_EQ(rig.Written().size(), 3u);
  EXPECT_EQ(rig.Written()[2], second);

  EXPECT_EQ(rig.callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0x100u);
  EXPECT_EQ(rig.callbacks->GetPipelineFormat().mFormat, kFormatNV12);
  const CAbstractFrameSpec target = rig.callbacks->GetReframerSpecs()->GetReframerSpec();
  EXPECT_EQ(target.GetTraits().GetFormatId(), kFormatNV12);
  EXPECT_EQ(target.GetTraits().GetWidth(), 640);  // the engine stand-in asked for 640 x 480
  EXPECT_EQ(target.GetTraits().mPlaneAllocWidth[0], 640);
  // The next upkeep has nothing more to change.
  EXPECT_EQ(rig.callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0u);

  // Each delivered frame re-arms the size report; the engine hears the
  // driver's size at the next upkeep.
  {
    std::lock_guard<std::mutex> hold(rig.engine.mMutex);
    ASSERT_FALSE(rig.engine.sizes.empty());
    EXPECT_EQ(rig.engine.sizes.back(), std::make_pair(uint32_t(nvWidth), uint32_t(nvHeight)));
  }
  EXPECT_FALSE(rig.callbacks->IsSizeReportPending());
}

// The frame over the driver's buffer is kept from one delivery to the next:
// a change of the driver's format or size (in the same buffer or another),
// or of the picture, must still reach the driver whole, and the kept frame
// goes with the camera client.
TEST_F(TarnSinkVideo, TheKeptDriverFrameFollowsEachShapeAndPictureAndGoesWithTheClient) {
  const int32_t nvWidth = std::stoi(vectors["nv12_width"]), nvHeight = std::stoi(vectors["nv12_height"]);
  const auto inverted = [](std::vector<uint8_t> bytes) {
    for (uint8_t& byte : bytes) byte = uint8_t(255 - byte);
    return bytes;
  };
  // Both conversions move bytes without arithmetic (a flip, a copy): an
  // inverted picture reaches the driver inverted.
  struct Picture {
    CCountedPtr<CMemoryBufferFrame> frame;
    std::vector<uint8_t> expected;
  };
  const auto picture = [&](int32_t format, int32_t w, int32_t h, const std::vector<uint8_t>& bytes,
                           const std::vector<uint8_t>& expected) {
    Picture made{MakeMemoryFrame(rig.frameHub, format, w, h), expected};
    FillPlanes(*made.frame, bytes);
    return made;
  };
  const Picture bgra{source, FromHex(vectors["bgra_driver"])};
  const Picture bgraInverted = picture(kFormatBGRA, width, height, inverted(FromHex(vectors["bgra_source"])),
                                       inverted(FromHex(vectors["bgra_driver"])));
  const Picture nv12 =
      picture(kFormatNV12, nvWidth, nvHeight, FromHex(vectors["nv12_source"]), FromHex(vectors["nv12_driver"]));
  const Picture nv12Inverted = picture(kFormatNV12, nvWidth, nvHeight, inverted(FromHex(vectors["nv12_source"])),
                                       inverted(FromHex(vectors["nv12_driver"])));
  // A shape without a picture of its own expects what its offline first
  // frame (a temporary frame, nothing kept) made. 3 x 8 BGRA and 12 x 4
  // YUY2 take as many bytes as 6 x 4 BGRA: the driver keeps its buffer,
  // and only the kept frame's shape can tell them apart.
  struct Step {
    int32_t driverFormat, driverWidth, driverHeight;
    const Picture* picture;
    bool ownExpectation;
  };
  const Step steps[] = {
      {kCameraARGB32, width, height, &bgra, true},
      {kCameraARGB32, width, height, &bgraInverted, true},
      {kCameraARGB32, width / 2, height * 2, &bgra, false},
      {kCameraYUY2, width * 2, height, &bgra, false},
      {kCameraNV12, nvWidth, nvHeight, &nv12, true},
      {kCameraNV12, nvWidth, nvHeight, &nv12Inverted, true},
      {kCameraARGB32, width, height, &bgraInverted, true},
  };
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  int32_t shownFormat = kCameraOtherFormat, shownWidth = 0, shownHeight = 0;
  std::vector<uint8_t> offline;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "driver format " << step.driverFormat << " " << step.driverWidth << "x"
                                    << step.driverHeight);
    const CCountedPtr<CAbstractFrame> frame(step.picture->frame.Get());
    if (step.driverFormat != shownFormat || step.driverWidth != shownWidth || step.driverHeight != shownHeight) {
      rig.devices.camera->SetFrameInfo(MakeCameraRecord(step.driverWidth, step.driverHeight, step.driverFormat));
      rig.devices.camera->ClearCalls();
      ASSERT_TRUE(rig.Forward(frame));
      ASSERT_EQ(rig.Written().size(), 2u);
      offline = rig.Written()[1];
      shownFormat = step.driverFormat;
      shownWidth = step.driverWidth;
      shownHeight = step.driverHeight;
    }
    const std::vector<uint8_t>& expected = step.ownExpectation ? step.picture->expected : offline;
    rig.devices.camera->ClearCalls();
    ASSERT_TRUE(rig.Forward(frame));
    ASSERT_TRUE(rig.Forward(frame));
    const std::vector<std::vector<uint8_t>> written = rig.Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], expected);
    EXPECT_EQ(written[1], expected);
  }
  EXPECT_EQ(rig.LogCount(kMisaligned), 0u);
  EXPECT_EQ(rig.LogCount(kOffline), 5u);

  // Taking the camera client back lets the frame over its buffer go.
  const int32_t live = CAbstractFrame::GetGlobalFrameCount(kFrameTypeMemoryBuffer);
  ASSERT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
  ASSERT_TRUE(rig.callbacks->WaitForAttached(false));
  EXPECT_EQ(CAbstractFrame::GetGlobalFrameCount(kFrameTypeMemoryBuffer), live - 1);
}

TEST_F(TarnSinkVideo, AFailedConversionStillCommitsTheBufferAndLogsTheCode) {
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  ASSERT_TRUE(rig.Forward(Frame()));
  rig.devices.camera->ClearCalls();
  // No decoded frame to convert: the converter refuses.
  ASSERT_TRUE(rig.Forward(CCountedPtr<CAbstractFrame>()));
  EXPECT_EQ(rig.devices.camera->CallCount(kIoctlWriteBuffered), 1u);
  EXPECT_EQ(rig.devices.camera->CallCount(kIoctlCommitFrameBuffer), 1u);
  size_t errors = 0;
  for (const CRecordedLine& line : rig.logger->Lines())
    if (line.text.rfind("Callbacks error ", 0) == 0 && line.text.find(") converting delivery frame.") != std::string::npos)
      ++errors;
  EXPECT_EQ(errors, 1u);
  // The buffer went back: the next frame gets one again.
  rig.devices.camera->ClearCalls();
  ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.Written().size(), 1u);
}

// A device set that throws the next time it is asked for a device, as a
// device that cannot be made or an allocation that fails does.
class ThrowingDeviceSet : public CAbstractSpawningDeviceSet {
 public:
  using CAbstractSpawningDeviceSet::CAbstractSpawningDeviceSet;
  CAbstractFrameDevicePtr FindOrMakeDeviceForSpec(const CAbstractFrameSpec& spec, bool useParents,
                                                  bool keep) override {
    if (throwNext.exchange(false)) ThrowIfFailed(kResultOutOfMemory);
    return CAbstractSpawningDeviceSet::FindOrMakeDeviceForSpec(spec, useParents, keep);
  }
  std::atomic<bool> throwNext{false};
};

TEST_F(TarnSinkVideo, AThrowAfterTheDriverLentItsBufferStillGivesTheBufferBack) {
  const CCountedPtr<ThrowingDeviceSet> devices(
      new ThrowingDeviceSet(rig.frameHub.factory, nullptr, nullptr, false));
  rig.callbacks->hub = UAbstractHubPtr(new UAbstractHub(new memory_hub_test::CNoAdapterStatics, devices));
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  ASSERT_TRUE(rig.Forward(Frame()));  // the format change
  rig.devices.camera->ClearCalls();
  rig.appLog.Clear();

  // The direct delivery asks for the memory device once it holds the
  // driver's buffer: the throw ends the delivery there.
  devices->throwNext = true;
  ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_FALSE(devices->throwNext.load()) << "the delivery never reached the device set";
  EXPECT_EQ(rig.LogCount("Caught exception " + std::to_string(kResultOutOfMemory) + " (" +
                         ResultName(kResultOutOfMemory) + ") delivering video frame."),
            1u);
  EXPECT_EQ(rig.devices.camera->CallCount(kIoctlCommitFrameBuffer), 1u) << "the lent buffer went back";

  // The driver's client counts no buffer still out: the next frames are
  // delivered without a second hand-out.
  rig.devices.camera->ClearCalls();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.Forward(Frame()));
  const std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], FromHex(vectors["bgra_driver"]));
  EXPECT_EQ(rig.appLog.Count("Videodriver GetOutputBuffer reference count"), 0u);
}

// RGB has no conversion of its own into packed 4:2:2: a BGRA frame (the
// pipeline's format until it takes the driver's) still reaches a YUY2
// driver, through NV12 (without it the camera got no picture at all). Black and white pixels in columns of two make luma
// 16 and 235 in limited range and neutral chroma (128, give or take the
// fixed-point rounding of white), whatever the chroma filter does.
TEST_F(TarnSinkVideo, BGRAReachesAYUY2DriverThroughNV12AndTheReframerMakesNV12) {
  constexpr int32_t kWidth = 16, kHeight = 8;
  const CCountedPtr<CMemoryBufferFrame> bgra = MakeMemoryFrame(rig.frameHub, kFormatBGRA, kWidth, kHeight);
  std::vector<uint8_t> pixels;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t level = (x / 2) % 2 == 0 ? 0 : 255;
      pixels.insert(pixels.end(), {level, level, level, 255});
    }
  }
  FillPlanes(*bgra, pixels);
  ASSERT_TRUE(rig.Establish(kWidth, kHeight, kCameraYUY2));
  ASSERT_TRUE(rig.Forward(CCountedPtr<CAbstractFrame>(bgra.Get())));
  const std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 2u);  // the first buffer after the format change goes back unfilled
  ASSERT_EQ(written[1].size(), size_t(kWidth * kHeight * 2));
  for (size_t i = 0; i < written[1].size(); ++i) {
    const size_t x = i % size_t(kWidth * 2) / 2;  // the pixel of a luma byte
    if (i % 2 == 0) {
      EXPECT_EQ(written[1][i], (x / 2) % 2 == 0 ? 16 : 235) << "byte " << i;
    } else {
      EXPECT_NEAR(written[1][i], 128, 1) << "byte " << i;
    }
  }
  for (const CRecordedLine& line : rig.logger->Lines())
    EXPECT_EQ(line.text.find("converting delivery frame"), std::string::npos) << line.text;

  // The next upkeep makes YUY2 the pipeline's format, but the memory
  // reframer makes NV12: packed 4:2:2 it could only pass through, holding
  // the decoder's own frames downstream until the decoder ran out of them.
  MxCriticalSection& lock = rig.callbacks->GetCallbacksLock();
  EXPECT_EQ(rig.callbacks->PerformNotifierUpkeepLocked(nullptr, lock), 0x100u);
  EXPECT_EQ(rig.callbacks->GetPipelineFormat().mFormat, kFormatYUYV);
  EXPECT_EQ(rig.callbacks->GetReframerSpecs()->GetReframerSpec().GetTraits().GetFormatId(), kFormatNV12);
}

// For the driver's BGRA the pipeline keeps the decoder's I420, and the
// delivery converts it straight into the driver's buffer, bottom row first.
// Studio-range black above white with neutral chroma (the default colour
// description) gives black and white (within the kernel's fixed-point
// rounding) whatever the chroma filter does.
TEST_F(TarnSinkVideo, ForABGRADriverThePipelineMakesI420AndTheDeliveryConvertsAndFlipsIt) {
  EXPECT_EQ(rig.callbacks->GetReframerSpecs()->GetReframerSpec().GetTraits().GetFormatId(), kFormatYUV420P);
  constexpr int32_t kWidth = 16, kHeight = 8;
  const CCountedPtr<CMemoryBufferFrame> i420 = MakeMemoryFrame(rig.frameHub, kFormatYUV420P, kWidth, kHeight);
  std::vector<uint8_t> planes;
  for (int32_t y = 0; y < kHeight; ++y) planes.insert(planes.end(), kWidth, y < kHeight / 2 ? 16 : 235);
  planes.insert(planes.end(), size_t(kWidth * kHeight / 2), 128);
  FillPlanes(*i420, planes);
  ASSERT_TRUE(rig.Establish(kWidth, kHeight, kCameraARGB32));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.Forward(CCountedPtr<CAbstractFrame>(i420.Get())));
  const std::vector<std::vector<uint8_t>> written = rig.Written();
  ASSERT_EQ(written.size(), 3u);  // the first buffer after the format change goes back unfilled
  for (size_t k = 1; k < written.size(); ++k) {
    SCOPED_TRACE(k == 1 ? "offline" : "direct");
    ASSERT_EQ(written[k].size(), size_t(kWidth * kHeight * 4));
    for (size_t i = 0; i < written[k].size(); ++i) {
      const size_t row = i / size_t(kWidth * 4);  // of the driver's buffer, the picture's last row first
      const uint8_t byte = written[k][i];
      if (i % 4 == 3) {
        ASSERT_EQ(byte, 255) << "alpha, byte " << i;
      } else if (row < size_t(kHeight / 2)) {
        ASSERT_GE(byte, 254) << "white, byte " << i;  // the fixed-point kernel's 235
      } else {
        ASSERT_LE(byte, 1) << "black, byte " << i;
      }
    }
  }
  EXPECT_EQ(rig.LogCount(kMisaligned), 0u);
  for (const CRecordedLine& line : rig.logger->Lines())
    EXPECT_EQ(line.text.find("converting delivery frame"), std::string::npos) << line.text;
  // The pipeline's format is still the driver's.
  MxCriticalSection& lock = rig.callbacks->GetCallbacksLock();
  EXPECT_EQ(rig.callbacks->PerformNotifierUpkeepLocked(nullptr, lock) & 0x100u, 0u);
  EXPECT_EQ(rig.callbacks->GetPipelineFormat().mFormat, kFormatBGRA);
  EXPECT_EQ(rig.callbacks->GetReframerSpecs()->GetReframerSpec().GetTraits().GetFormatId(), kFormatYUV420P);
}

TEST_F(TarnSinkVideo, WithoutTheCameraClientFramesWaitForTheVideoProcessor) {
  ASSERT_TRUE(rig.Establish(width, height, kCameraARGB32));
  rig.callbacks->AttachDeviceClients(nullptr, nullptr, nullptr);
  ASSERT_TRUE(rig.Forward(Frame()));
  EXPECT_EQ(rig.LogCount("Callbacks dropping video frame while waiting for VideoProcessor."), 1u);
  EXPECT_EQ(rig.devices.camera->Calls().size(), 0u);
}

TEST(TarnSinkFormats, DriverPixelFormatsMapToPictureFormatsAndBufferSizes) {
  struct Case {
    int32_t pixelFormat, format;
    uint32_t bytes;  // of 640 x 480
  };
  const Case cases[] = {{kCameraARGB32, kFormatBGRA, 1228800},
                        {kCameraNV12, kFormatNV12, 460800},
                        {kCameraYUY2, kFormatYUYV, 614400},
                        {kCameraOtherFormat, kFormatAny, 1228800}};
  for (const Case& c : cases) {
    EXPECT_EQ(CameraPixelFormatToImageFormat(c.pixelFormat), CImageFormat(c.format, 0x123)) << c.pixelFormat;
    EXPECT_EQ(DriverBufferBytes(640, 480, c.pixelFormat), c.bytes) << c.pixelFormat;
  }
}

// ---- Audio ---------------------------------------------------------------------

class TarnSinkAudio : public ::testing::Test {
 protected:
  bool Forward(const CCountedPtr<CSoundBuffer>& buffer) {
    const int64_t when = 0;
    return rig.callbacks->ForwardAudioSample(buffer, &when, CTimeValue(), CTimeValue(), CTimeValue(), nullptr);
  }
  static CCountedPtr<CSoundBuffer> Sound(const CSoundTraits& traits, int64_t frames) {
    CCountedPtr<CSoundBuffer> buffer;
    EXPECT_EQ(CSoundBuffer::Create(buffer, traits, frames), kResultSuccess);
    return buffer;
  }
  TarnSinkRig rig;
};

TEST_F(TarnSinkAudio, SixteenBitStereoBytesReachTheDriverUnchanged) {
  std::map<std::string, std::string> vectors = ReadSinkVectors();
  const std::vector<uint8_t> bytes = FromHex(vectors["sound_bytes"]);
  const int64_t frames = std::stoll(vectors["sound_frames"]);
  ASSERT_EQ(bytes.size(), size_t(frames) * 4);
  ASSERT_TRUE(rig.Establish(64, 48, kCameraARGB32));
  CCountedPtr<CSoundBuffer> buffer = Sound(CSoundTraits(2, 2, 44100), frames);
  ASSERT_TRUE(buffer);
  std::memcpy(buffer->GetData().data, bytes.data(), bytes.size());
  ASSERT_TRUE(Forward(buffer));
  const std::vector<FakeDeviceCall> writes = rig.devices.audio->Calls(kIoctlWriteBuffered);
  ASSERT_EQ(writes.size(), 1u);
  // Exactly the buffer's frames: never four times their byte count.
  EXPECT_EQ(writes[0].input, bytes);
}

TEST_F(TarnSinkAudio, OtherTraitsAndEarlyBuffersAreDroppedWithTheirReason) {
  // Before the connection completes.
  ASSERT_TRUE(rig.callbacks->LinkTransition(llAccepted, "[test]"));
  ASSERT_TRUE(Forward(Sound(CSoundTraits(2, 2, 44100), 16)));
  EXPECT_EQ(rig.LogCount("Dropping audio buffer while connection isn't completed yet."), 1u);

  ASSERT_TRUE(rig.Establish(64, 48, kCameraARGB32));
  struct Case {
    CSoundTraits traits;
    const char* line;
  };
  const Case cases[] = {
      {CSoundTraits(2, 2, 48000),
       "Callbacks dropping audio buffer with invalid traits: [SampleType:16 bit Channels:2 SampleRate:48000]."},
      {CSoundTraits(2, 1, 44100),
       "Callbacks dropping audio buffer with invalid traits: [SampleType:16 bit Channels:1 SampleRate:44100]."},
      {CSoundTraits(6, 2, 44100), nullptr},  // float samples; the name is the traits' own
  };
  for (const Case& c : cases) {
    rig.logger->Clear();
    ASSERT_TRUE(Forward(Sound(c.traits, 16)));
    const std::vector<CRecordedLine> lines = rig.logger->Lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.line != nullptr) {
      EXPECT_EQ(lines[0].text, c.line);
    } else {
      EXPECT_EQ(lines[0].text, std::string("Callbacks dropping audio buffer with invalid traits: [SampleType:") +
                                   GetSampleTypeName(6) + " Channels:2 SampleRate:44100].");
    }
    EXPECT_EQ(lines[0].level, kLogError);
  }
  EXPECT_EQ(rig.devices.audio->CallCount(kIoctlWriteBuffered), 0u);

  // Without the audio device client.
  rig.callbacks->AttachDeviceClients(nullptr, nullptr, nullptr);
  ASSERT_TRUE(Forward(Sound(CSoundTraits(2, 2, 44100), 16)));
  EXPECT_EQ(rig.LogCount("Callbacks dropping audio buffer while waiting for VideoProcessor."), 1u);
  EXPECT_EQ(rig.devices.audio->CallCount(kIoctlWriteBuffered), 0u);
}

}  // namespace
