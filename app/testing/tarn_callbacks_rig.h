#pragma once
// The product's sample sink on the fake drivers: the callbacks with a
// recording logger and a memory frame hub in place of the client's, a real
// connection manager whose engine stand-in records what the engine would
// do (tray codes, the formats handed over), the audio device client and
// the camera object, whose thread lends its camera device client when the
// link is established.
//
//   TarnSinkRig rig;
//   ASSERT_TRUE(rig.Establish(640, 480, kCameraARGB32));
//   rig.callbacks->ForwardVideoSample(frame, ...);   // reaches rig.devices.camera
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/audio_device_client.h"
#include "app/camera_device_client.h"
#include "app/camera_object.h"
#include "app/connection_manager.h"
#include "app/tarn_callbacks.h"
#include "app/testing/app_log_capture.h"
#include "app/testing/camera_fixtures.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace tarn_sink_test {

inline constexpr auto kRigDeadline = std::chrono::seconds(30);

// The engine's side of the manager: the tray code the engine sends for a
// completed connection (light 4 USB / 5 Wi-Fi, full 6 / 7) and what it was
// handed; also the driver sizes reported to it.
class EngineStandIn : public ConnectionManagerObserver, public ZPTarnVideoTracker {
 public:
  void ConnectionEstablished(int32_t kind, int32_t edition, const VideoFormat* formats, uint32_t count) override {
    std::lock_guard<std::mutex> hold(mMutex);
    const bool usb = kind == 1 || kind == 3;
    if (edition == 0) trayCodes.push_back(usb ? 4 : 5);
    if (edition == 1) trayCodes.push_back(usb ? 6 : 7);
    handed.assign(formats, formats + count);
    ++established;
    if (callbacks != nullptr) callbacks->StartStreaming(VideoFormat{640, 480, 30, 1}, true);
  }
  void ConnectionNotice() override {}
  void ConnectionDisconnected() override {
    std::lock_guard<std::mutex> hold(mMutex);
    ++disconnected;
  }
  void VideoResolutionChanged(uint32_t width, uint32_t height) override {
    std::lock_guard<std::mutex> hold(mMutex);
    sizes.emplace_back(width, height);
  }

  std::mutex mMutex;
  ZPTarnCallbacks* callbacks = nullptr;  // StartStreaming on completion, as the engine does
  std::vector<int32_t> trayCodes;
  std::vector<VideoFormat> handed;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int32_t established = 0;
  int32_t disconnected = 0;
};

// Counts the calls into the manager it passes them to.
class CountingLink : public ConnectionObserver {
 public:
  explicit CountingLink(ConnectionObserver* target) : mTarget(target) {}
  bool ConnectionRequested(int32_t kind) override {
    ++requested;
    lastKind = kind;
    return mTarget->ConnectionRequested(kind);
  }
  bool ConnectionCompleted(bool full, bool usb, const VideoFormat* formats, uint32_t count) override {
    ++completed;
    lastFull = full;
    lastUsb = usb;
    return mTarget->ConnectionCompleted(full, usb, formats, count);
  }
  void ConnectionDisconnected() override {
    ++disconnected;
    mTarget->ConnectionDisconnected();
  }

  std::atomic<int32_t> requested{0}, completed{0}, disconnected{0};
  std::atomic<int32_t> lastKind{0};
  std::atomic<bool> lastFull{false}, lastUsb{false};

 private:
  ConnectionObserver* mTarget;
};

// The callbacks with the client's parts replaced: a memory hub, a peer
// address, a program clock the test sets, and driver buffers that can be
// handed out at an address off the 16-byte grid.
class TestTarnCallbacks : public ZPTarnCallbacks {
 public:
  explicit TestTarnCallbacks(const CCountedPtr<CRelayLogger>& logger) : ZPTarnCallbacks(nullptr, logger) {}

  bool WaitForAttached(bool attached) {
    std::unique_lock<std::mutex> hold(mAttachMutex);
    return mAttachChanged.wait_for(hold, kRigDeadline, [&] { return mAttached == attached; });
  }
  void AttachDeviceClients(CameraDeviceClient* camera, ZPTarnVideoTracker* tracker,
                           AudioDeviceClient* audio) override {
    ZPTarnCallbacks::AttachDeviceClients(camera, tracker, audio);
    std::lock_guard<std::mutex> hold(mAttachMutex);
    mAttached = camera != nullptr;
    mAttachChanged.notify_all();
  }

  void SetClientSubgroupForTest(ZPClientSubgroup subgroup) { mClientSubgroup.store(subgroup); }

  std::atomic<bool> hasClient{true};
  CNetworkAddress peer = CNetworkAddress::Unspecified();
  std::atomic<int32_t> pipelineChanges{0};
  UAbstractHubPtr hub;
  std::atomic<int64_t> clock{0};  // 0: the real program clock
  std::atomic<int32_t> misalignment{0};  // bytes added to a 16-byte aligned address
  std::atomic<int32_t> handedOut{0};

 protected:
  ~TestTarnCallbacks() override = default;
  CCountedPtr<CCountedObject> HoldOwningClient() override {
    return hasClient.load() ? CCountedPtr<CCountedObject>(mClientToken.Get()) : CCountedPtr<CCountedObject>();
  }
  CNetworkAddress GetOwningClientPeerAddress() override { return peer; }
  void ApplyOwningClientPipelineChanges() override { ++pipelineChanges; }
  UAbstractHubPtr GetClientHub() override { return hub; }
  int64_t ReadClock() override {
    const int64_t now = clock.load();
    return now != 0 ? now : ZPTarnCallbacks::ReadClock();
  }
  uint8_t* GetDriverBuffer(CameraDeviceClient* client, int32_t* width, int32_t* height, int32_t* format) override {
    uint8_t* buffer = ZPTarnCallbacks::GetDriverBuffer(client, width, height, format);
    if (buffer != nullptr) ++handedOut;
    const int32_t shift = misalignment.load();
    if (buffer == nullptr || shift == 0) return buffer;
    const uint32_t bytes = DriverBufferBytes(*width, *height, *format);
    mStaging.assign(bytes + 32, 0xEE);
    mDriverBuffer = buffer;
    const uintptr_t base = (reinterpret_cast<uintptr_t>(mStaging.data()) + 15) & ~uintptr_t(15);
    // Stale bytes unlike any picture: a copy that never happens shows.
    mMoved = reinterpret_cast<uint8_t*>(base) + shift;
    return mMoved;
  }
  void CommitDriverBuffer(CameraDeviceClient* client, uint8_t* buffer, uint32_t size) override {
    if (buffer != nullptr && buffer == mMoved) {
      std::memcpy(mDriverBuffer, mMoved, size);
      buffer = mDriverBuffer;
      mMoved = nullptr;
    }
    ZPTarnCallbacks::CommitDriverBuffer(client, buffer, size);
  }

 private:
  CCountedObjectPtr mClientToken{new CCountedObject};
  std::mutex mAttachMutex;
  std::condition_variable mAttachChanged;
  bool mAttached = false;
  std::vector<uint8_t> mStaging;
  uint8_t* mDriverBuffer = nullptr;
  uint8_t* mMoved = nullptr;
};

// A memory frame of format and size from the hub's memory device.
inline CCountedPtr<CMemoryBufferFrame> MakeMemoryFrame(const memory_hub_test::CMemoryHub& hub, int32_t format,
                                                       int32_t width, int32_t height) {
  const CAbstractFrameSpec spec = memory_hub_test::MemorySpec(PictureTraits(format, width, height));
  CAbstractFrameDevicePtr device = hub.devices->FindOrMakeDeviceForSpec(spec, true, true);
  CMemoryBufferDevicePtr memoryDevice(dynamic_cast<CMemoryBufferDevice*>(device.Get()));
  return CCountedPtr<CMemoryBufferFrame>(new CMemoryBufferFrame(memoryDevice, spec));
}

// Writes packed rows (each plane's rows one after another, no padding)
// into the frame's planes.
inline void FillPlanes(CMemoryBufferFrame& frame, const std::vector<uint8_t>& packed) {
  const CImageBufferSpec& picture = frame.GetBufferSpec();
  size_t at = 0;
  for (int32_t p = 0; p < picture.GetPlaneCount(); ++p) {
    const int64_t rows = picture.GetPlaneElementHeight(picture.GetHeight(), p, false);
    const int64_t bytes = picture.GetPlaneRowBytes(picture.GetWidth(), p, false);
    for (int64_t y = 0; y < rows && at + size_t(bytes) <= packed.size(); ++y, at += size_t(bytes))
      std::memcpy(picture.GetPlane(p) + y * picture.GetPlanePitch(p), packed.data() + at, size_t(bytes));
  }
}

struct TarnSinkRig {
  TarnSinkRig() {
    InitFrameLibraryStatics();
    callbacks = new TestTarnCallbacks(CCountedPtr<CRelayLogger>(logger.Get()));
    callbacks->hub = frameHub.hub;
    engine.callbacks = callbacks.Get();
    callbacks->SetConnectionLink(&link);
    camera = std::make_unique<CameraObject>(MakeCameraClientSink(CCountedPtr<ZPTarnCallbacks>(callbacks.Get())),
                                            &engine, &audio);
    callbacks->SetVideoProcessor(camera.get());
    logger->Clear();  // the constructor's target line
  }
  ~TarnSinkRig() {
    callbacks->LinkTransition(llNone, nullptr);
    callbacks->WaitForAttached(false);
    camera->Stop();
    callbacks->SetVideoProcessor(nullptr);
    callbacks->SetConnectionLink(nullptr);
    engine.callbacks = nullptr;
  }

  // Accepts and completes a connection; the camera thread lends its
  // clients; then the driver's reader asks for width x height in format
  // and the driver's record of calls starts empty.
  bool Establish(int32_t width, int32_t height, int32_t format) {
    if (!callbacks->LinkTransition(llEstabilished, "[test]")) return false;
    if (!callbacks->WaitForAttached(true)) return false;
    devices.camera->SetFrameInfo(MakeCameraRecord(width, height, format));
    devices.camera->ClearCalls();
    devices.audio->ClearCalls();
    return true;
  }
  bool Forward(const CCountedPtr<CAbstractFrame>& frame) {
    const int64_t when = 0;
    return callbacks->ForwardVideoSample(frame, &when, CTimeValue(), CTimeValue(), CTimeValue(), nullptr);
  }
  // The bytes of every frame written to the camera driver.
  std::vector<std::vector<uint8_t>> Written() const {
    std::vector<std::vector<uint8_t>> out;
    for (const FakeDeviceCall& call : devices.camera->Calls(kIoctlWriteBuffered)) out.push_back(call.input);
    return out;
  }
  size_t LogCount(const std::string& text) const {
    size_t n = 0;
    for (const CRecordedLine& line : logger->Lines()) n += line.text == text ? 1 : 0;
    return n;
  }

  AppLogCapture appLog;
  FakeAppDevices devices;
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  memory_hub_test::CMemoryHub frameHub;
  EngineStandIn engine;
  ConnectionManager manager{&engine};
  CountingLink link{&manager};
  AudioDeviceClient audio;
  CCountedPtr<TestTarnCallbacks> callbacks;
  std::unique_ptr<CameraObject> camera;
};

}  // namespace tarn_sink_test
