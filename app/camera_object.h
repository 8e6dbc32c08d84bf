#pragma once
// Keeps the virtual camera fed. Its thread owns the camera device client:
// with no phone streaming it polls the driver once a second, plays an idle
// animation of 51 PNG frames (resources 2000-2050) at about 30 frames per
// second while an application reads the camera, and goes back to polling
// two seconds after the last buffer; while a phone streams it lends the
// device clients to the product's sample sink and only waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/overlay_image.h"

class AudioDeviceClient;
class CameraDeviceClient;

// The engine's side of the camera: the driver reported another frame size.
class ZPTarnVideoTracker {
 public:
  virtual ~ZPTarnVideoTracker() = default;
  virtual void VideoResolutionChanged(uint32_t width, uint32_t height) = 0;
};

// Where the camera thread lends its device clients while a phone streams
// (the product's sample sink); three nulls take them back.
class CameraClientSink {
 public:
  virtual ~CameraClientSink() = default;
  virtual void AttachDeviceClients(CameraDeviceClient* camera, ZPTarnVideoTracker* tracker,
                                   AudioDeviceClient* audio) = 0;
};

inline constexpr int32_t kAnimationFirstResource = 2000;
inline constexpr int32_t kAnimationFrameCount = 51;

// The process-wide animation frame counter (0..50): the next frame drawn is
// resource 2000 + counter.
int32_t GetAnimationFrameCounter();

// Clears a frame to black: ARGB32 0xFF000000 per pixel, NV12 Y 0 and UV 128,
// YUY2 0x00 0x80 per pixel; other formats are left alone.
void ClearCameraFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t format);

class CameraObject {
 public:
  // Loads the images, starts the thread and waits (up to 2 s) for it to
  // report that it started.
  CameraObject(std::shared_ptr<CameraClientSink> callbacks, ZPTarnVideoTracker* tracker, AudioDeviceClient* audio);
  // Stops the thread when Stop was not called.
  ~CameraObject();
  CameraObject(const CameraObject&) = delete;
  CameraObject& operator=(const CameraObject&) = delete;

  // Ends the thread (waiting for it however long it takes; past 10 s it
  // logs once) and frees everything.
  void Stop();
  // True with the size of the last buffer the driver handed out, when both
  // sides are at least 1.
  bool GetLastFrameSize(int32_t* width, int32_t* height) const;
  void SignalStreamingStarted();
  void SignalStreamingStopped();

  // Clears the frame and blends the current animation frame into it,
  // centred; advances the counter (after 50 back to 0).
  void DrawAnimationFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t format);

  // A caption "…WxH FORMAT at 30 fps" (no caller in the program).
  void CreateFormatBitmap(int32_t width, int32_t height, int32_t format, int32_t connectionType,
                          const int32_t* sourceSize = nullptr);
  void DrawFormatBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t format);
  void DrawLogo(uint8_t* pixels, int32_t width, int32_t height, int32_t format);

  std::atomic<bool> lightEdition{false};

 private:
  enum class Wake { kStop, kPoll, kAnimation, kStreamingStarted, kStreamingStopped };
  using Clock = std::chrono::steady_clock;

  void CameraThread();
  Wake WaitForEvent(int32_t state);
  void ArmPoll(std::chrono::milliseconds delay);
  void ArmAnimation();
  void CancelAnimation();
  void Attach(CameraDeviceClient* client);
  void ReleaseImages();

  std::atomic<bool> mRunning{false};
  std::atomic<int32_t> mLastWidth{0}, mLastHeight{0};
  std::atomic<bool> mStreaming{false};

  // The events into the thread and its timers, under one lock.
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStarted = false, mFinished = false, mStop = false;
  // Whether a phone streams, the sessions started so far, and the session
  // the device clients were lent to.
  bool mStreamingWanted = false;
  uint32_t mSession = 0, mLentSession = 0;
  std::optional<Clock::time_point> mPollDue, mAnimationDue;

  std::thread mThread;
  std::shared_ptr<CameraClientSink> mCallbacks;
  ZPTarnVideoTracker* mTracker = nullptr;
  AudioDeviceClient* mAudio = nullptr;
  bool mStopped = false;

  OverlayImage mLogo131, mLogo132, mFormatCaption, mTitles[3], mAnimation[kAnimationFrameCount], mLogo128, mLogo130,
      mLogo129;
};
