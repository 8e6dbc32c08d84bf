#pragma once
// TarnixEngine: the service's top object, one per process, made by
// StartEngine and deleted by StopEngine. Its constructor sets process-wide
// policy (the SIMD build every kernel unit prefers, the application log
// "Tarnix" with its ini level, COM and GDI+); Start builds the audio device
// client, the connection manager, the streaming client with its
// ZPTarnCallbacks and the camera object. It hears of connections from the
// connection manager and of the driver's frame size from the camera side,
// chooses the format to ask the phone for and tells the callbacks to stream
// it; the tray program is told about connections.
//
//   StartEngine();   // service start or console mode
//   ...
//   StopEngine();    // tray code 0, then the engine stopped and deleted
//
// Threads: StartEngine and StopEngine serialise on one process-wide lock.
// The connection and resolution calls come from the streaming library's
// threads, never at once; the engine's fields take no lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/camera_object.h"
#include "app/connection_manager.h"
#include "app/stopwatch.h"
#include "app/video_format.h"
#include "base/objects/counted_object.h"

class AudioDeviceClient;
class ZPChannelClient;
// spdlog stays out of this header: its Windows headers would rename what
// the streaming headers declare.
namespace spdlog {
class logger;
namespace sinks {
template <typename Mutex>
class dist_sink;
}  // namespace sinks
}  // namespace spdlog
using EngineLogSink = spdlog::sinks::dist_sink<std::mutex>;

enum EngineConnectionKind : int32_t {
  kEngineConnectionWifi = 2,
  kEngineConnectionUsb = 3,
  kEngineConnectionNone = 4,
};

enum EngineState : int32_t {
  kEngineIdle = 0,
  kEngineTarnixConnected = 1,
  kEngineBarcodeConnected = 2,  // named, never entered
};

// "IDLE", "TARNIX CONNECTED", "BARCODE_CONNECTED"; "<Unknown>" otherwise.
const char* EngineStateName(int32_t state);

// The log file's rotation: 1 MiB, two rotated files.
inline constexpr size_t kEngineLogFileSize = 1'048'576;
inline constexpr size_t kEngineLogFileCount = 2;

class TarnixEngine : public ConnectionManagerObserver, public ZPTarnVideoTracker {
 public:
  // folder: the install folder with its trailing separator, in which the
  // ini file and the log file lie; null: the installer's folder from the
  // registry (the current directory when there is none).
  explicit TarnixEngine(const char* folder = nullptr);
  ~TarnixEngine() override;
  TarnixEngine(const TarnixEngine&) = delete;
  TarnixEngine& operator=(const TarnixEngine&) = delete;

  // Builds the object graph; throws a result code (an int) when the client
  // cannot be made. Stop undoes what a failed Start built.
  void Start();
  void Stop();

  // ---- Connection manager observer
  void ConnectionEstablished(int32_t kind, int32_t edition, const VideoFormat* formats, uint32_t count) override;
  void ConnectionNotice() override;
  void ConnectionDisconnected() override;
  // ---- Camera side: the driver asks for another frame size.
  void VideoResolutionChanged(uint32_t width, uint32_t height) override;

  // Forwarding operations nothing in the program calls.
  void WriteMonoSamples(const int16_t* samples, uint32_t byteCount);
  void LaunchCompanionProgram(const char* text, uint32_t length);

  void SetEngineState(int32_t state, int32_t kind);

  // ---- What the shell's tests read
  int32_t GetLogLevel() const { return mLogLevel; }
  const std::string& GetIniPath() const { return mIniPath; }
  const std::string& GetLogPath() const { return mLogPath; }
  const std::shared_ptr<EngineLogSink>& GetLogSink() const { return mLogSink; }
  int32_t GetEngineState() const { return mEngineState; }
  int32_t GetConnectionKind() const { return mConnectionKind; }
  int32_t GetClientEdition() const { return mClientEdition; }
  VideoFormat GetChosenFormat() const { return mChosenFormat; }
  uint32_t GetWantedWidth() const { return mWantedWidth; }
  uint32_t GetWantedHeight() const { return mWantedHeight; }
  const std::vector<VideoFormat>& GetClientFormats() const { return mClientFormats; }
  ZPChannelClient* GetClient() const { return mClient.Get(); }
  CameraObject* GetCameraObject() const { return mCamera.get(); }
  AudioDeviceClient* GetAudioClient() const { return mAudio.get(); }
  ConnectionManager* GetConnectionManager() const { return mConnectionManager.get(); }

 private:
  void MakeLogger(int32_t level);
  void StartStreamingChosen(bool keepPipeline);

  std::unique_ptr<ConnectionManager> mConnectionManager;
  CCountedPtr<ZPChannelClient> mClient;
  std::unique_ptr<CameraObject> mCamera;
  std::unique_ptr<AudioDeviceClient> mAudio;
  std::vector<VideoFormat> mClientFormats;
  int32_t mClientEdition = 0;
  uint32_t mWantedWidth = 0;
  uint32_t mWantedHeight = 0;
  VideoFormat mChosenFormat{0, 0, 0, 1};
  int32_t mConnectionKind = kEngineConnectionNone;
  int32_t mEngineState = kEngineIdle;
  std::unique_ptr<Stopwatch> mStopwatch;

  int32_t mLogLevel = 0;
  std::string mIniPath;
  std::string mLogPath;
  std::shared_ptr<EngineLogSink> mLogSink;
  std::shared_ptr<spdlog::logger> mLogger;
};

// Makes and starts the engine unless one exists. False when its start
// failed: the failure is logged and the half-built engine stopped and
// deleted.
bool StartEngine();
// Tray code 0 first, whether or not an engine exists; then the engine is
// stopped and deleted.
void StopEngine();
// The engine StartEngine made (null when none); for the shell's tests.
TarnixEngine* GetRunningEngine();

// Where the engine's tray codes go (NotifyTray unless replaced); answers
// the one it replaced. Tests record the codes with it.
using EngineTrayNotifier = void (*)(int32_t code);
EngineTrayNotifier SetEngineTrayNotifier(EngineTrayNotifier notifier);
