// The streaming headers come before spdlog's, which reach the Windows
// headers.
#include "app/tarn_callbacks.h"
#include "app/tarn_client.h"
#include "app/tarnix_engine.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/app_log.h"
#include "app/app_settings.h"
#include "app/audio_device_client.h"
#include "app/engine_platform.h"
#include "app/tray_client.h"
#include "base/objects/result.h"
#include "base/system/application_descriptor.h"
#include "base/system/cpu_features.h"
#include "sockets/io/zp_tarn_logger.h"

namespace {

// Builds and tears down the process's one engine under a single lock, and turns connection and
// frame-size events into tray codes, a chosen format and a streaming request. The constructor
// settles paths and logging first, so that everything after it can log. Start then builds the
// connection manager, the client and the camera object in that order, since each takes pointers to
// earlier parts, and Stop unhooks those pointers before it frees what they point to.
// ConnectionEstablished and VideoResolutionChanged both update the wanted size, run
// ChooseBestFormat and hand the result to the client's callbacks.
std::mutex& EngineLock() {
  // Allocated once and not deleted, so it can still be locked while static objects are being
  // destroyed at process exit.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

TarnixEngine* gEngine = nullptr;  // under EngineLock
// Atomic because it is swapped and read without EngineLock; null means the codes go to NotifyTray.
std::atomic<EngineTrayNotifier> gEngineTrayNotifier{nullptr};

void SendEngineTrayCode(int32_t code) {
  // Loaded once, so the pointer that is tested is the pointer that is called even if it is
  // replaced in between.
  const EngineTrayNotifier notifier = gEngineTrayNotifier.load();
  if (notifier != nullptr) {
    notifier(code);
  } else {
    NotifyTray(code);
  }
}

// Every line of the application log, on every sink, in the log's pattern
// with Windows line ends.
std::unique_ptr<spdlog::formatter> MakeEngineLogFormatter() {
  // A new object for each call, because set_formatter takes ownership of what it is given.
  return std::make_unique<spdlog::pattern_formatter>(kApplicationLogPattern, spdlog::pattern_time_type::local,
                                                     "\r\n");
}

// Higher numbers log more: 2 passes information, warnings and errors but drops trace lines. A
// value outside 1 to 3 turns everything off, errors included.
spdlog::level::level_enum EngineLogLevel(int32_t level) {
  switch (level) {
    case 1:
      return spdlog::level::warn;
    case 2:
      return spdlog::level::info;
    case 3:
      return spdlog::level::trace;
    default:
      return spdlog::level::off;
  }
}

}  // namespace

const char* EngineStateName(int32_t state) {
  switch (state) {
    case kEngineIdle:
      return "IDLE";
    case kEngineTarnixConnected:
      return "TARNIX CONNECTED";
    case kEngineBarcodeConnected:
      return "BARCODE_CONNECTED";
    default:
      return "<Unknown>";
  }
}

EngineTrayNotifier SetEngineTrayNotifier(EngineTrayNotifier notifier) { return gEngineTrayNotifier.exchange(notifier); }

TarnixEngine::TarnixEngine(const char* folder) {
  // Build 2 (AVX/AVX2) where the processor has AVX2, build 3 elsewhere.
  ApplyKernelBuildPolicy(HasFeature(kFeatureAVX2) != 0);

  char installFolder[kInstallFolderSize] = {};
  bool haveFolder = false;
  if (folder != nullptr) {
    haveFolder = true;
  } else {
    haveFolder = GetInstallFolder(installFolder);
    // Points into the local buffer, which is enough because both paths below are copied into
    // strings.
    folder = installFolder;
  }
  // Plain concatenation: "C:/T/" gives "C:/T/Tarnix.ini", while "C:/T" would give
  // "C:/TTarnix.ini".
  mIniPath = haveFolder ? std::string(folder) + "Tarnix.ini" : std::string("Tarnix.ini");
  mStopwatch = std::make_unique<Stopwatch>();
  mLogLevel = ReadLogLevel(mIniPath.c_str());
  mLogPath = haveFolder ? std::string(folder) + "log.txt" : std::string("log.txt");
  // Needs the level and the log path set above, and has to run before the first AppLog line.
  MakeLogger(mLogLevel);
  AppLog(spdlog::level::trace, "TarnixEngine created with log level {0}", mLogLevel);
  StartComAndGdiPlus();
}

void TarnixEngine::MakeLogger(int32_t level) {
  spdlog::set_formatter(MakeEngineLogFormatter());
  mLogSink = std::make_shared<EngineLogSink>();
  mLogger = std::make_shared<spdlog::logger>(kApplicationLoggerName, mLogSink);
  // An engine made again in the same process replaces the one the registry
  // kept from the last.
  spdlog::drop(kApplicationLoggerName);
  // register_logger throws when the name is taken, which is why the old entry is dropped first.
  spdlog::register_logger(mLogger);
  SetAppLogger(mLogger);
  spdlog::flush_every(std::chrono::seconds(1));
  // Applies to the loggers in the registry, so it has to follow the registration.
  spdlog::set_level(EngineLogLevel(level));
  if (level <= 0) {
    mLogSink->add_sink(std::make_shared<spdlog::sinks::null_sink_st>());
  } else {
    mLogSink->add_sink(MakeDebuggerOutputSink());
    try {
      // The sink opens its file on construction and throws when it cannot. The debugger output was
      // added before it and carries on alone in that case.
      mLogSink->add_sink(
          std::make_shared<spdlog::sinks::rotating_file_sink_mt>(mLogPath, kEngineLogFileSize, kEngineLogFileCount, false));
    } catch (...) {
      // Set before the error line, so that the debugger output already prints it in the log's
      // pattern.
      mLogger->set_formatter(MakeEngineLogFormatter());
      AppLog(spdlog::level::err, "Adding file sink to logger failed");
    }
  }
  // The distributing sink hands its formatter to the sinks it holds now.
  mLogger->set_formatter(MakeEngineLogFormatter());
}

TarnixEngine::~TarnixEngine() {
  AppLog(spdlog::level::info, "Deleting TarnixEngine");
  SetEngineState(kEngineIdle, kEngineConnectionNone);
  if (mLogger) mLogger->flush();
  // Written after the flush, so this line reaches the file with a later one.
  AppLog(spdlog::level::info, "TarnixEngine deleted");
  // Only if it is still ours: the registry keeps its own reference.
  if (GetAppLogger() == mLogger) SetAppLogger(nullptr);
  mLogger.reset();
  mClient.Clear();
}

// Can throw halfway, leaving the members built so far in place for Stop to release.
void TarnixEngine::Start() {
  AppLog(spdlog::level::info, "Engine Start");
  StartComAndGdiPlus();
  mClientFormats.clear();
  mAudio = std::make_unique<AudioDeviceClient>();
  // Assigned directly, so no transition line is logged and the chosen format is left alone.
  mEngineState = kEngineIdle;
  int32_t width = 0, height = 0;
  ReadSetupSize(&width, &height);
  mWantedWidth = uint32_t(width);
  mWantedHeight = uint32_t(height);
  mConnectionManager = std::make_unique<ConnectionManager>(this);
  // The client is given a plain pointer to the manager, so the manager is made first and Stop
  // detaches it before freeing it.
  MakeTarnChannelClient(&mClient, GetApplicationDescriptor(), mConnectionManager.get(), nullptr);
  if (!mClient) ThrowIfFailed(kResultPointer);
  const ZPTarnCallbacksPtr callbacks = GetTarnCallbacks(mClient.Get());
  mCamera = std::make_unique<CameraObject>(MakeCameraClientSink(callbacks), this, mAudio.get());
  // Comes last because from here on the callbacks can reach the camera object, which must be
  // complete by then.
  callbacks->SetVideoProcessor(mCamera.get());
}

// Tests each part before using it, so it also works on the partial graph of a failed Start, and a
// second call finds nothing left to release.
void TarnixEngine::Stop() {
  AppLog(spdlog::level::info, "Engine Stop");
  SetEngineState(kEngineIdle, kEngineConnectionNone);
  if (mClient) {
    try {
      // Others may hold the callbacks longer than the engine does, so their pointers to the camera
      // object and the manager are cleared before either is freed.
      GetTarnCallbacks(mClient.Get())->SetVideoProcessor(nullptr);
      DetachConnectionLink(mClient.Get());
    } catch (int) {
      // A client without the product's callbacks has nothing to detach.
    }
    mClient.Clear();
  }
  mClientFormats.clear();
  mConnectionManager.reset();
  if (mAudio) {
    mAudio->Close();
    mAudio.reset();
  }
  if (mCamera) {
    mCamera->Stop();
    mCamera.reset();
  }
}

void TarnixEngine::ConnectionEstablished(int32_t kind, int32_t edition, const VideoFormat* formats, uint32_t count) {
  AppLog(spdlog::level::info, "Tarnix connection received");
  const bool wifi = kind == 0 || kind == 2;
  const bool usb = kind == 1 || kind == 3;
  // Kind 3 with edition 0 sends 4 and kind 2 with edition 1 sends 7; another edition, or a kind
  // outside 0 to 3, sends nothing.
  if (edition == 0 && (wifi || usb)) SendEngineTrayCode(wifi ? 5 : 4);
  if (edition == 1 && (wifi || usb)) SendEngineTrayCode(wifi ? 7 : 6);
  mClientFormats.clear();
  // Copied, because the choice is made again from this list when the frame size changes later. A
  // null pointer leaves the list empty.
  if (formats != nullptr) mClientFormats.assign(formats, formats + count);
  mClientEdition = edition;
  if (mCamera) {
    mCamera->lightEdition.store(edition == 0);
    int32_t width = 0, height = 0;
    // A size the driver has already used replaces the one read at start; without one, the wanted
    // size stays.
    if (mCamera->GetLastFrameSize(&width, &height)) {
      mWantedWidth = uint32_t(width);
      mWantedHeight = uint32_t(height);
    }
  }
  // Must precede the choice, which reads mConnectionKind. If the engine is already connected this
  // changes nothing, and the first connection's kind is used.
  SetEngineState(kEngineTarnixConnected, kind);
  mChosenFormat = ChooseBestFormat(mWantedWidth, mWantedHeight, mClientEdition, mClientFormats.data(),
                                   uint32_t(mClientFormats.size()), mConnectionKind);
  // Narrower than the tray test above: kinds 0 and 1 send a tray code but start no streaming.
  if ((kind == kEngineConnectionWifi || kind == kEngineConnectionUsb) && mClient) StartStreamingChosen(true);
  mStopwatch->Start();
}

void TarnixEngine::ConnectionNotice() { SendEngineTrayCode(1); }

// Formats, edition and wanted size survive a disconnection; the state, the kind and the chosen
// size are reset.
void TarnixEngine::ConnectionDisconnected() {
  AppLog(spdlog::level::info, "ConnectionDisconnected");
  SetEngineState(kEngineIdle, kEngineConnectionNone);
}

void TarnixEngine::VideoResolutionChanged(uint32_t width, uint32_t height) {
  // An unchanged size must stop here, because going on would restart the stream for nothing.
  if (width == mWantedWidth && height == mWantedHeight) return;
  AppLog(spdlog::level::info, "Video resolution changed, reconnecting to change client resolution from {0} x {1} to {2} x {3}",
         mWantedWidth, mWantedHeight, width, height);
  AppLog(spdlog::level::trace, "Preferred: {0}x{1}, current: {2}x{3}", width, height, mChosenFormat.width,
         mChosenFormat.height);
  mWantedWidth = width;
  mWantedHeight = height;
  mChosenFormat = ChooseBestFormat(mWantedWidth, mWantedHeight, mClientEdition, mClientFormats.data(),
                                   uint32_t(mClientFormats.size()), mConnectionKind);
  // Without a connection the choice is still stored: 1280 x 720 with no phone formats becomes
  // {1280, 720, 30, 1}, and no stream is started.
  if ((mConnectionKind == kEngineConnectionWifi || mConnectionKind == kEngineConnectionUsb) && mClient) {
    StartStreamingChosen(false);
  }
}

void TarnixEngine::StartStreamingChosen(bool keepPipeline) {
  // Needs a client; both callers test for one first.
  GetTarnCallbacks(mClient.Get())->StartStreaming(mChosenFormat, keepPipeline);
}

void TarnixEngine::WriteMonoSamples(const int16_t* samples, uint32_t byteCount) {
  if (mAudio) mAudio->WriteMonoSamples(samples, byteCount);
}

void TarnixEngine::LaunchCompanionProgram(const char* text, uint32_t length) {
  const std::unique_ptr<TraySystem> system = MakeSystemTray();
  // The leading :: is needed because the member of the same name would otherwise hide the free
  // function.
  if (system) ::LaunchCompanionProgram(*system, text, length);
}

void TarnixEngine::SetEngineState(int32_t state, int32_t kind) {
  // Compares the state alone, so a new kind in the same state is ignored.
  if (state == mEngineState) return;
  AppLog(spdlog::level::trace, "TarnixEngine: {0} -> {1}", EngineStateName(mEngineState), EngineStateName(state));
  if (state == kEngineIdle) {
    mChosenFormat.width = 0;
    mChosenFormat.height = 0;
  }
  mEngineState = state;
  mConnectionKind = kind;
}

bool StartEngine() {
  std::lock_guard<std::mutex> hold(EngineLock());
  if (gEngine != nullptr) return true;
  gEngine = new TarnixEngine();
  try {
    gEngine->Start();
  } catch (int code) {
    AppLog(spdlog::level::err, "Engine start failed: {0}", code);
  } catch (...) {
    AppLog(spdlog::level::err, "Engine start failed");
  }
  // Success is judged by what exists, not by whether Start threw.
  if (gEngine->GetClient() != nullptr && gEngine->GetCameraObject() != nullptr) return true;
  // A half-built engine is taken down again, so that the shell can report
  // the failure instead of running without a client.
  TarnixEngine* engine = gEngine;
  gEngine = nullptr;
  engine->Stop();
  delete engine;
  return false;
}

void StopEngine() {
  SendEngineTrayCode(0);
  std::lock_guard<std::mutex> hold(EngineLock());
  if (gEngine == nullptr) return;
  TarnixEngine* engine = gEngine;
  gEngine = nullptr;
  // Runs under the lock, so a StartEngine on another thread waits until the old engine is gone.
  // Nothing called from here may take EngineLock again, since std::mutex is not recursive.
  engine->Stop();
  delete engine;
}

TarnixEngine* GetRunningEngine() {
  // The lock covers the read, not the later use: the pointer holds until StopEngine deletes the
  // engine.
  std::lock_guard<std::mutex> hold(EngineLock());
  return gEngine;
}
