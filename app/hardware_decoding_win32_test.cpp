// Hardware decoding as the program starts it, on this machine's own devices:
// after the module list has run, a decoder socket asked for Direct3D 11 or
// DXVA2 gets a hardware blitter; where the machine has no H.264 accelerator
// (Wine offers neither a Direct3D 11 video decoder nor a DXVA2 decoder) the
// start fails, the socket says so and turns hardware off, and software
// decoding goes on with every picture as ffmpeg decodes it. The stream and
// ffmpeg's framemd5 of it are made at build time on the build machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/module_init.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "frames/memory/memory_buffer_frame.h"
#include "h264/socket/h2_video_decoder_socket.h"
// The DirectX headers bring windows.h, whose macros would rename
// declarations of the headers above.
#include "frames/directx/direct3d11_device.h"
#include "frames/interop/interop_statics.h"

namespace {

// The MD5 (lower-case hex) of the visible picture of a memory frame, plane
// after plane with tight rows, as framemd5 hashes yuv420p; empty for any
// other frame.
std::string VisibleMd5(const CAbstractFramePtr& frame) {
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  if (memory == nullptr) return std::string();
  const CImageBufferSpec& b = memory->GetBufferSpec();
  const CImageRect visible = b.GetVisibleRect();
  const int64_t left = int64_t(visible.left), top = int64_t(visible.top);
  const int64_t width = int64_t(visible.right - visible.left), height = int64_t(visible.bottom - visible.top);
  CMD5Hash hash;
  for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
    const int64_t rows = b.GetPlaneElementHeight(height, p, true);
    const int64_t rowBytes = b.GetPlaneRowBytes(width, p, true);
    const uint8_t* origin = b.GetPlane(p) + b.GetPlaneElementHeight(top, p, false) * b.GetPlanePitch(p) +
                            b.GetPlaneRowBytes(left, p, false);
    for (int64_t y = 0; y < rows; ++y) hash.UpdateBytes(origin + y * b.GetPlanePitch(p), size_t(rowBytes));
  }
  uint8_t digest[16] = {};
  hash.Final(digest);
  char hex[33] = {};
  for (int32_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Hashes every picture as it arrives: the frames' memory goes back to the
// decoder's pools.
class CHashingSink : public CVideoPushSocket {
 public:
  CHashingSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override {
    return CAbstractFrameConversionDest();
  }
  std::vector<std::string> Md5s() {
    std::lock_guard<std::mutex> lock(mutex);
    return md5s;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (int64_t i = 0; i < r.requested; ++i) md5s.push_back(VisibleMd5(VideoFrameSlot(r.frames, i)));
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mutex;
  std::vector<std::string> md5s;
};

std::vector<uint8_t> ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last field of every line of a framemd5 text but its comments.
std::vector<std::string> FrameMd5s(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma == std::string::npos ? 0 : comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    while (!md5.empty() && (md5.back() == '\r' || md5.back() == ' ')) md5.pop_back();
    md5s.push_back(md5);
  }
  return md5s;
}

// Whether an error line of function begins with prefix and ends with suffix.
bool LoggedError(const CRecordingLogger& recorder, const char* function, const std::string& prefix,
                 const std::string& suffix = std::string()) {
  for (const CRecordedLine& line : recorder.Lines()) {
    if (line.function != function || line.level < kLogError) continue;
    if (line.text.size() >= prefix.size() + suffix.size() && line.text.compare(0, prefix.size(), prefix) == 0 &&
        line.text.compare(line.text.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

TEST(HardwareDecodingOnThisMachine, AMissingAcceleratorFallsBackToSoftwareWithFfmpegsPictures) {
#ifndef TARNIX_HARDWARE_FALLBACK_STREAM
  GTEST_SKIP() << "no native ffmpeg made the stream at build time";
#else
  const std::string file = TARNIX_HARDWARE_FALLBACK_STREAM;
  const std::vector<uint8_t> stream = ReadAll(file);
  const std::vector<std::string> expected = FrameMd5s(file + ".framemd5");
  ASSERT_FALSE(stream.empty()) << file;
  ASSERT_EQ(expected.size(), 12u);

  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const UInteropHubPtr hub = GetInteropHub(CRelayLoggerPtr(recorder.Get()));
  ASSERT_NE(hub, nullptr);
  InitializeModules();

  struct Case {
    int32_t api;
    const char* startFunction;
    const char* startError;  // the end of the line that says why the start failed
  };
  const Case cases[] = {
      {kHardwareDecodingD3D11, "H2D3D11Manager::StartLib", " starting D3D11 decoder."},
      {kHardwareDecodingDXVA, "H2DXVAManager::StartLib", " starting DXVA decoder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    CHardwareDecodingSpec spec;
    spec.api = c.api;
    const CAbstractFrameDevicePtr device = H2VideoDecoderSocket::GetDefaultDevice(UAbstractHubPtr(hub.Get()), spec);
    if (device == nullptr) {
      ADD_FAILURE() << "no device for API " << c.api << ": " << recorder->Joined();
      continue;
    }
    recorder->Clear();
    CCountedPtr<CHashingSink> sink(new CHashingSink());
    H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
        UAbstractHubPtr(hub.Get()), CVideoPushSocketPtr(sink.Get()),
        CCancelableOperationAgentPtr(new CCancelableOperationAgent()), c.api, nullptr, false, "Test H.264 Processor",
        "Test H.264 Worker", true, false, CHardwareDecodingDisablingAgentPtr(), kSeqPosition, device));
    // The installed maker gave the socket its hardware half.
    EXPECT_EQ(socket->GetHardwareAPI(), c.api) << recorder->Joined();
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(stream.data())),
                               int64_t(stream.size()), kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    EXPECT_EQ(socket->Write(request), int64_t(stream.size()));
    EXPECT_EQ(socket->Flush(true), 0);
    socket.Clear();

    EXPECT_TRUE(LoggedError(*recorder, c.startFunction, "Error ", c.startError)) << recorder->Joined();
    EXPECT_TRUE(LoggedError(*recorder, "H2VideoDecoderEmitter::ApplyEmitterChanges",
                            "Turning off hardware decoding because it failed to initialize."))
        << recorder->Joined();
    EXPECT_EQ(sink->Md5s(), expected) << recorder->Joined();
  }
#endif
}

}  // namespace
