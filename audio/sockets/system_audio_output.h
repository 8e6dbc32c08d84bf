#pragma once
// The system audio output: sound written to a push socket plays on the
// system's default wave-out device.
//
//   CSystemAudioOutputPushSocket      what the writer holds: a sound pipe in
//                                     front of the playback, and a writer
//                                     never more than 3 buffers ahead
//   CSystemAudioOutputConsumer        starts the playback thread on the pipe
//                                     and stops its wait when destroyed
//   CWaveOutThread                    the playback thread: each buffer of the
//                                     pipe becomes one device header, at most
//                                     entries - 1 of them with the device
//
// The device reads straight out of the pipe's buffers, which the header ring
// keeps alive until the device is done with them.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_pipe.h"
#include "base/threads/mx_threads.h"
#include "platform/wave_out.h"

// The device format for a stream of these traits (channel mask by channel
// count, valid bits, sub-format by sample type; an all-zero sub-format for
// the types the device is not told how to play).
CWaveOutFormat MakeWaveOutFormat(const CSoundTraits& traits);

class CWaveOutThread : public MxThreadRunner {
 public:
  // Opens the device for the source's traits; the device's code is thrown
  // when it refuses. ended is set once Run has returned (or thrown).
  CWaveOutThread(const CCountedPtr<CSoundQueueInputSocket>& source, int32_t entryCount,
                 std::shared_ptr<std::atomic<bool>> ended);
  // On the playback thread after Run: waits until the device has finished
  // every header, then closes it.
  ~CWaveOutThread() noexcept(false) override;

  void Run() override;

 private:
  struct Entry {
    CCountedPtr<CSoundBuffer> buffer;
    CWaveOutHeader header{};
  };

  static void DeviceCallback(CWaveOutDevice device, uint32_t message, void* instance, uintptr_t,
                             uintptr_t);
  // Gives back the entries the device has finished, oldest first.
  void ReclaimHeaders();
  void Free();

  CCountedPtr<CSoundQueueInputSocket> mSource;
  CWaveOutDevice mDevice = nullptr;
  Entry* mEntries = nullptr;
  int32_t mEntryCount;
  int32_t mTail = 0;
  int32_t mHead = 0;
  MxSemaphore mFreeHeaders;
  std::shared_ptr<std::atomic<bool>> mEnded;
};

class CSystemAudioOutputConsumer : public virtual CCountedObject {
 public:
  // Starts the playback thread on source (the device's refusal is thrown).
  explicit CSystemAudioOutputConsumer(const CCountedPtr<CSoundQueueInputSocket>& source);
  // Aborts the source queue's agent with 0x8C000002, which ends a wait of
  // the playback thread in the queue (buffers still queued behind an end
  // mark are handed out without a wait, so they still play).
  ~CSystemAudioOutputConsumer() override;

  bool HasPlaybackEnded() const { return mEnded->load(std::memory_order_acquire); }

 private:
  CCountedPtr<CSoundQueueInputSocket> mSource;
  std::shared_ptr<std::atomic<bool>> mEnded;
};

class CSystemAudioOutputPushSocket : public CSoundPushSocket {
 public:
  // Playback starts at once; the device's refusal is thrown.
  explicit CSystemAudioOutputPushSocket(const CSoundTraits& traits);
  // Ends the stream: what was written still plays, on the playback thread.
  ~CSystemAudioOutputPushSocket() override;

  // The pipe between the writer and the playback thread.
  const CCountedPtr<CSoundPipe>& GetPipe() const { return mPipe; }

 protected:
  // Waits (in 5 ms steps) while 3 or more buffers wait in the pipe, then
  // queues the frames as one buffer. The wait ends the request with a
  // time-out at its deadline, with the agent's abort code, or with
  // 0x8C000005 once the playback thread has ended.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  CCountedPtr<CSoundPipe> mPipe;
  CCountedPtr<CSystemAudioOutputConsumer> mConsumer;
};
