// The null wave-out device: no sound leaves the process, but every header
// is finished in order, at the time its bytes would have ended playing at
// the stream's byte rate, with the done flag and the done message the real
// device gives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/null_wave_out.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gLogMutex;
std::condition_variable gLogChanged;
std::shared_ptr<CNullWaveOutLog> gLastLog;

// The formats a device plays: the extensible tag, a known sub-format and
// sizes that agree.
bool Playable(const CWaveOutFormat& f) {
  if (f.formatTag != 0xFFFE || f.channels == 0 || f.samplesPerSecond == 0 ||
      f.bitsPerSample == 0 || f.bitsPerSample % 8 != 0) {
    return false;
  }
  if (f.blockAlign != f.bitsPerSample / 8 * f.channels ||
      f.averageBytesPerSecond != uint64_t(f.blockAlign) * f.samplesPerSecond) {
    return false;
  }
  return std::memcmp(f.subFormat, kWaveSubFormatPcm, 16) == 0 ||
         std::memcmp(f.subFormat, kWaveSubFormatFloat, 16) == 0;
}

void SetFlags(CWaveOutHeader& header, uint32_t flags) {
  std::atomic_ref<uint32_t>(header.flags).store(flags, std::memory_order_release);
}

class CNullDevice {
 public:
  CNullDevice(const CWaveOutFormat& format, WaveOutCallback callback, void* instance,
              std::shared_ptr<CNullWaveOutLog> log)
      : mFormat(format), mCallback(callback), mInstance(instance), mLog(std::move(log)) {
    mPlayer = std::thread([this] { Play(); });
  }

  ~CNullDevice() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mClosing = true;
      mWake.notify_all();
    }
    mPlayer.join();
    std::lock_guard<std::mutex> lock(gLogMutex);
    mLog->outstandingAtClose = int32_t(mQueue.size());
    mLog->closed = true;
    gLogChanged.notify_all();
  }

  uint32_t Write(CWaveOutHeader* header) {
    std::lock_guard<std::mutex> lock(mMutex);
    SetFlags(*header, (WaveOutHeaderFlags(*header) | kWaveHeaderInQueue) & ~kWaveHeaderDone);
    mQueue.push_back(header);
    {
      std::lock_guard<std::mutex> logLock(gLogMutex);
      mLog->maxOutstanding = std::max(mLog->maxOutstanding, int32_t(mQueue.size()));
    }
    mWake.notify_all();
    return kWaveOutNoError;
  }

  bool HasQueued(const CWaveOutHeader* header) {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::find(mQueue.begin(), mQueue.end(), header) != mQueue.end();
  }

 private:
  // Headers end one after another on one running clock, as a device that
  // never starves would end them.
  void Play() {
    std::unique_lock<std::mutex> lock(mMutex);
    Clock::time_point end = Clock::now();
    for (;;) {
      mWake.wait(lock, [&] { return mClosing || !mQueue.empty(); });
      if (mClosing) return;
      CWaveOutHeader* header = mQueue.front();
      const double seconds = double(header->bufferLength) / double(mFormat.averageBytesPerSecond);
      end = std::max(end, Clock::now()) +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      if (mWake.wait_until(lock, end, [&] { return mClosing; })) return;
      mQueue.pop_front();
      {
        std::lock_guard<std::mutex> logLock(gLogMutex);
        mLog->played.emplace_back(header->data, header->data + header->bufferLength);
      }
      SetFlags(*header, (WaveOutHeaderFlags(*header) | kWaveHeaderDone) & ~kWaveHeaderInQueue);
      lock.unlock();
      mCallback(this, kWaveOutDoneMessage, mInstance, reinterpret_cast<uintptr_t>(header), 0);
      lock.lock();
    }
  }

  CWaveOutFormat mFormat;
  WaveOutCallback mCallback;
  void* mInstance;
  std::shared_ptr<CNullWaveOutLog> mLog;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<CWaveOutHeader*> mQueue;
  bool mClosing = false;
  std::thread mPlayer;
};

}  // namespace

uint32_t WaveOutOpen(CWaveOutDevice* device, const CWaveOutFormat& format, WaveOutCallback callback,
                     void* instance) {
  if (device == nullptr || callback == nullptr) return kWaveOutInvalidParameter;
  *device = nullptr;
  if (!Playable(format)) return kWaveOutBadFormat;
  auto log = std::make_shared<CNullWaveOutLog>();
  log->opened = true;
  log->format = format;
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLastLog = log;
  }
  *device = new CNullDevice(format, callback, instance, log);
  return kWaveOutNoError;
}

uint32_t WaveOutPrepareHeader(CWaveOutDevice device, CWaveOutHeader* header) {
  if (device == nullptr) return kWaveOutInvalidHandle;
  if (header == nullptr || header->data == nullptr) return kWaveOutInvalidParameter;
  SetFlags(*header, WaveOutHeaderFlags(*header) | kWaveHeaderPrepared);
  return kWaveOutNoError;
}

uint32_t WaveOutWrite(CWaveOutDevice device, CWaveOutHeader* header) {
  if (device == nullptr) return kWaveOutInvalidHandle;
  if (header == nullptr) return kWaveOutInvalidParameter;
  if ((WaveOutHeaderFlags(*header) & kWaveHeaderPrepared) == 0) return kWaveOutUnprepared;
  return static_cast<CNullDevice*>(device)->Write(header);
}

uint32_t WaveOutUnprepareHeader(CWaveOutDevice device, CWaveOutHeader* header) {
  if (device == nullptr) return kWaveOutInvalidHandle;
  if (header == nullptr) return kWaveOutInvalidParameter;
  if (static_cast<CNullDevice*>(device)->HasQueued(header)) return kWaveOutStillPlaying;
  SetFlags(*header, WaveOutHeaderFlags(*header) & ~kWaveHeaderPrepared);
  return kWaveOutNoError;
}

uint32_t WaveOutClose(CWaveOutDevice device) {
  if (device == nullptr) return kWaveOutInvalidHandle;
  delete static_cast<CNullDevice*>(device);
  return kWaveOutNoError;
}

CNullWaveOutLog NullWaveOutLastLog() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLastLog != nullptr ? *gLastLog : CNullWaveOutLog();
}

bool NullWaveOutWaitClosed(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(gLogMutex);
  return gLogChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [] { return gLastLog == nullptr || gLastLog->closed; });
}
