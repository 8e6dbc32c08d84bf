#include "app/camera_object.h"

#include <cstdio>
#include <cstring>

#include "app/app_log.h"
#include "app/camera_device_client.h"
#include "app/camera_frame_info.h"
#include "base/threads/mx_threads.h"

namespace {

std::atomic<int32_t> gAnimationFrameCounter{0};

constexpr char kCameraTitleText[] = "Tarnix - your phone as a webcam";
constexpr auto kPollInterval = std::chrono::milliseconds(1000);
constexpr auto kAnimationIdleLimit = std::chrono::milliseconds(2000);
constexpr auto kAnimationPeriod = std::chrono::milliseconds(33);
constexpr auto kStartedWait = std::chrono::milliseconds(2000);
constexpr auto kFinishedWait = std::chrono::milliseconds(10000);

enum CameraState : int32_t { kStateIdle = 0, kStateAnimating = 1, kStateZephrin = 2 };

// The frame's planes and strides for BlitOverlay.
void CameraFramePlanes(uint8_t* pixels, int32_t width, int32_t height, int32_t format, uint8_t* planes[2],
                       int32_t strides[2]) {
  static const int32_t kStrideBytes[3] = {4, 1, 2};
  planes[0] = pixels;
  strides[0] = width * kStrideBytes[format];
  planes[1] = format == kCameraNV12 ? pixels + int64_t(width) * height : nullptr;
  strides[1] = format == kCameraNV12 ? width : 0;
}

uint32_t CameraCommitSize(int32_t width, int32_t height, int32_t format) {
  return uint32_t(CameraFrameBytes(format, width, height));
}

}  // namespace

int32_t GetAnimationFrameCounter() { return gAnimationFrameCounter.load(); }

void ClearCameraFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t format) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  const uint64_t count = uint64_t(width) * uint64_t(height);
  if (format == kCameraARGB32) {
    for (uint64_t i = 0; i < count; ++i) {
      pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = 0;
      pixels[4 * i + 3] = 0xFF;
    }
  } else if (format == kCameraNV12) {
    std::memset(pixels, 0, size_t(count));
    std::memset(pixels + count, 128, size_t(count / 2));
  } else if (format == kCameraYUY2) {
    for (uint64_t i = 0; i < count; ++i) {
      pixels[2 * i] = 0x00;
      pixels[2 * i + 1] = 0x80;
    }
  }
}

CameraObject::CameraObject(std::shared_ptr<CameraClientSink> callbacks, ZPTarnVideoTracker* tracker,
                           AudioDeviceClient* audio) {
  for (int32_t i = 0; i < kAnimationFrameCount; ++i) {
    LoadPngResource(mAnimation[i], nullptr, kAnimationFirstResource + i, true, false);
  }
  const int32_t titleHeights[3] = {0, 36, 72};
  for (int32_t i = 0; i < 3; ++i) RenderTextImage(mTitles[i], kCameraTitleText, titleHeights[i]);
  LoadPngResource(mLogo131, nullptr, 131, true, true);
  LoadPngResource(mLogo132, nullptr, 132, true, true);
  LoadPngResource(mLogo130, nullptr, 130, true, true);
  LoadPngResource(mLogo128, nullptr, 128, true, true);
  LoadPngResource(mLogo129, nullptr, 129, true, true);
  mCallbacks = std::move(callbacks);
  mTracker = tracker;
  mAudio = audio;
  mRunning = true;
  try {
    mThread = std::thread(&CameraObject::CameraThread, this);
  } catch (const std::system_error& e) {
    AppLog(spdlog::level::err, "CreateThread() failed with error {0} ", e.code().value());
    return;
  }
  std::unique_lock<std::mutex> lock(mMutex);
  mWake.wait_for(lock, kStartedWait, [this] { return mStarted; });
}

CameraObject::~CameraObject() { Stop(); }

void CameraObject::Stop() {
  if (mStopped) return;
  mStopped = true;
  mRunning = false;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mStop = true;
    mWake.notify_all();
    if (mThread.joinable()) {
      if (mWake.wait_for(lock, kFinishedWait, [this] { return mFinished; })) {
        AppLog(spdlog::level::info, "Decode thread finished ok");
      } else {
        AppLog(spdlog::level::err, "Decode thread finished with error: {0} ", "timeout");
      }
    }
  }
  // Nothing the thread uses is freed while it runs: wait for it however
  // long it takes.
  if (mThread.joinable()) mThread.join();
  ReleaseImages();
  mCallbacks.reset();
}

void CameraObject::ReleaseImages() {
  mLogo128.Release();
  mLogo130.Release();
  mLogo129.Release();
  mLogo132.Release();
  mLogo131.Release();
  for (OverlayImage& image : mAnimation) image.Release();
  for (OverlayImage& image : mTitles) image.Release();
  mFormatCaption.Release();
}

bool CameraObject::GetLastFrameSize(int32_t* width, int32_t* height) const {
  const int32_t w = mLastWidth.load(), h = mLastHeight.load();
  if (w < 1 || h < 1) return false;
  *width = w;
  *height = h;
  return true;
}

// The two signals set whether a phone streams now, not events to be taken
// one by one: a stop that finds no session (a stray one) leaves nothing
// behind for the next session, and a stop and a start that both come
// before the thread looks still give the new session clients of its own.
void CameraObject::SignalStreamingStarted() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mStreamingWanted) {
    mStreamingWanted = true;
    ++mSession;
  }
  mWake.notify_all();
}

void CameraObject::SignalStreamingStopped() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStreamingWanted = false;
  mWake.notify_all();
}

void CameraObject::ArmPoll(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPollDue = Clock::now() + delay;
}

void CameraObject::ArmAnimation() {
  std::lock_guard<std::mutex> lock(mMutex);
  mAnimationDue = Clock::now() + kAnimationPeriod;
}

void CameraObject::CancelAnimation() {
  std::lock_guard<std::mutex> lock(mMutex);
  mAnimationDue.reset();
}

// Waits for the first signalled of the state's events, in their order of
// priority; the poll timer stays signalled until re-armed, the animation
// timer is periodic and signals once however many periods passed.
CameraObject::Wake CameraObject::WaitForEvent(int32_t state) {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (mStop) {
      mStop = false;
      return Wake::kStop;
    }
    if (state == kStateZephrin) {
      if (!mStreamingWanted || mSession != mLentSession) return Wake::kStreamingStopped;
      mWake.wait(lock);
      continue;
    }
    if (mPollDue && now >= *mPollDue) return Wake::kPoll;
    if (state == kStateAnimating && mAnimationDue && now >= *mAnimationDue) {
      Clock::time_point next = *mAnimationDue + kAnimationPeriod;
      while (next <= now) next += kAnimationPeriod;
      mAnimationDue = next;
      return Wake::kAnimation;
    }
    if (mStreamingWanted) {
      mLentSession = mSession;
      return Wake::kStreamingStarted;
    }
    std::optional<Clock::time_point> due = mPollDue;
    if (state == kStateAnimating && mAnimationDue && (!due || *mAnimationDue < *due)) due = mAnimationDue;
    if (due) {
      mWake.wait_until(lock, *due);
    } else {
      mWake.wait(lock);
    }
  }
}

void CameraObject::Attach(CameraDeviceClient* client) {
  if (!mCallbacks) return;
  if (client != nullptr) {
    mCallbacks->AttachDeviceClients(client, mTracker, mAudio);
  } else {
    mCallbacks->AttachDeviceClients(nullptr, nullptr, nullptr);
  }
}

void CameraObject::CameraThread() {
  // Feeding the idle camera must not compete with decoding a phone's video:
  // the thread runs below normal (set here, before the creator is told the
  // thread started, so it holds from the first poll).
  MxSetCurrentThreadPriority(kMxThreadPriorityBelowNormal);
  auto client = std::make_unique<CameraDeviceClient>();
  client->SetSharedMemoryMode(false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStarted = true;
    mWake.notify_all();
  }
  ArmPoll(kPollInterval);
  int32_t state = kStateIdle;
  int32_t width = 0, height = 0, format = 0;
  bool running = true;
  // Whether the device clients are lent out: they come back before the
  // thread ends, however it ends.
  bool lent = false;
  while (running) {
    const Wake wake = WaitForEvent(state);
    if (state == kStateIdle) {
      if (wake == Wake::kStop) {
        AppLog(spdlog::level::trace, "STATE_IDLE hStopEvent");
        break;
      }
      if (wake == Wake::kPoll) {
        uint8_t* buffer = client->GetOutputBuffer(&width, &height, &format);
        if (buffer == nullptr) {
          ArmPoll(kPollInterval);
        } else {
          mLastWidth = width;
          mLastHeight = height;
          // The buffer may be fresh or hold an old frame: the first frame
          // an application sees is black.
          ClearCameraFrame(buffer, width, height, format);
          client->CommitOutputBuffer(buffer, CameraCommitSize(width, height, format));
          AppLog(spdlog::level::trace, "STATE_IDLE -> STATE_ANIMATING ({0} x {1})", width, height);
          ArmPoll(kAnimationIdleLimit);
          ArmAnimation();
          state = kStateAnimating;
        }
      } else if (wake == Wake::kStreamingStarted) {
        AppLog(spdlog::level::trace, "STATE_IDLE -> STATE_ZEPHRIN");
        Attach(client.get());
        lent = true;
        mStreaming = false;
        state = kStateZephrin;
      }
    } else if (state == kStateAnimating) {
      if (wake == Wake::kStop) {
        AppLog(spdlog::level::trace, "STATE_ANIMATING hStopEvent");
        break;
      }
      if (wake == Wake::kPoll) {
        AppLog(spdlog::level::trace, "STATE_ANIMATING -> STATE_IDLE");
        CancelAnimation();
        ArmPoll(kPollInterval);
        state = kStateIdle;
      } else if (wake == Wake::kAnimation) {
        uint8_t* buffer = client->GetOutputBuffer(&width, &height, &format);
        if (buffer != nullptr) {
          mLastWidth = width;
          mLastHeight = height;
          DrawAnimationFrame(buffer, width, height, format);
          client->CommitOutputBuffer(buffer, CameraCommitSize(width, height, format));
          ArmPoll(kAnimationIdleLimit);
        }
      } else if (wake == Wake::kStreamingStarted) {
        AppLog(spdlog::level::trace, "STATE_ANIMATING -> STATE_ZEPHRIN");
        CancelAnimation();
        Attach(client.get());
        lent = true;
        mStreaming = false;
        state = kStateZephrin;
      } else {
        AppLog(spdlog::level::err, "STATE_ANIMATING unknown event");
        break;
      }
    } else {
      if (wake == Wake::kStop) {
        Attach(nullptr);
        lent = false;
        AppLog(spdlog::level::trace, "STATE_ZEPHRIN hStopEvent");
        break;
      }
      AppLog(spdlog::level::trace, "STATE_ZEPHRIN -> STATE_IDLE");
      Attach(nullptr);
      lent = false;
      ArmPoll(kPollInterval);
      state = kStateIdle;
    }
    running = mRunning.load();
  }
  // Stop may clear the running flag between the hand-over and the next
  // wait: the stop event is then never taken in STATE_ZEPHRIN.
  if (lent) Attach(nullptr);
  AppLog(spdlog::level::trace, "processor_error");
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPollDue.reset();
    mAnimationDue.reset();
  }
  client.reset();
  std::lock_guard<std::mutex> lock(mMutex);
  mFinished = true;
  mWake.notify_all();
}

void CameraObject::DrawAnimationFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t format) {
  const int32_t counter = gAnimationFrameCounter.load();
  if (format >= kCameraARGB32 && format <= kCameraYUY2) {
    const OverlayImage& image = mAnimation[counter];
    ClearCameraFrame(pixels, width, height, format);
    uint8_t* planes[2];
    int32_t strides[2];
    CameraFramePlanes(pixels, width, height, format, planes, strides);
    const int32_t x = int32_t((int64_t(width) - int64_t(image.width)) / 2);
    const int32_t y = int32_t((int64_t(height) - int64_t(image.height)) / 2);
    BlitOverlay(image, format, width, height, planes, strides, x, y, 255);
  }
  gAnimationFrameCounter.store(counter >= kAnimationFrameCount - 1 ? 0 : counter + 1);
}

void CameraObject::CreateFormatBitmap(int32_t width, int32_t height, int32_t format, int32_t connectionType,
                                      const int32_t* sourceSize) {
  static const char* const kFormatNames[] = {"ARGB32", "NV12", "YUY2", "RGBA32", "Unsupported"};
  const char* name = kFormatNames[format >= 0 && format <= 4 ? format : 4];
  const char* link = connectionType == 1 ? "USB" : "WIFI";
  char text[256];
  if (connectionType == 4) {
    snprintf(text, sizeof(text), "%dx%d %s at %d fps", width, height, name, 30);
  } else if (sourceSize != nullptr && (sourceSize[0] != width || sourceSize[1] != height)) {
    snprintf(text, sizeof(text), "%s: %dx%d scaled to %dx%d %s at %d fps", link, sourceSize[0], sourceSize[1], width,
             height, name, 30);
  } else {
    snprintf(text, sizeof(text), "%s: %dx%d %s at %d fps", link, width, height, name, 30);
  }
  AppLog(spdlog::level::info, "CreateFormatBitmap: '{0}'", text);
  RenderTextImage(mFormatCaption, text, width / 28);
}

void CameraObject::DrawFormatBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t format) {
  if (format < kCameraARGB32 || format > kCameraYUY2) return;
  uint8_t* planes[2];
  int32_t strides[2];
  CameraFramePlanes(pixels, width, height, format, planes, strides);
  BlitOverlay(mFormatCaption, format, width, height, planes, strides, width - int32_t(mFormatCaption.width), 0, 255);
}

void CameraObject::DrawLogo(uint8_t* pixels, int32_t width, int32_t height, int32_t format) {
  if (format < kCameraARGB32 || format > kCameraYUY2) return;
  const OverlayImage& logo = width <= 640 || height <= 480 ? mLogo132 : mLogo131;
  uint8_t* planes[2];
  int32_t strides[2];
  CameraFramePlanes(pixels, width, height, format, planes, strides);
  const int32_t x = int32_t((int64_t(width) - logo.width) / 2);
  const int32_t y = int32_t(int64_t(height) - logo.height - 20);
  BlitOverlay(logo, format, width, height, planes, strides, x, y, 255);
}
