/*
 * Plays sound written to a push socket on the system's wave-out device. DoWrite queues frames in a
 * pipe, and a player thread takes buffers from the pipe's other end and passes them to the device
 * through a ring of headers. The device's callback returns a credit for each finished header, and
 * the thread waits for a credit before it fills the next one. The shared ended flag tells the
 * writer that the thread has stopped. Shutdown runs from the writing side: mark the end, wait,
 * drop the consumer, then the pipe.
 */
#include "audio/sockets/system_audio_output.h"

#include <cstring>
#include <new>

#include "audio/sound_sample_type.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"

namespace {

constexpr int64_t kWriterPollNs = 5000000;
constexpr int64_t kDrainDelayNs = 100000000;
constexpr int64_t kShutdownPollNs = 1000000;
constexpr int32_t kWriterLead = 3;

// Each listed mask sets one speaker bit per channel: 0x33 is front left and right plus back left
// and right for four. Other counts get the stereo mask.
uint32_t ChannelMask(int32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0x3;
  }
}

}  // namespace

// For type 2 (2 bytes), 2 channels and 48000 Hz this gives 16 bits, a block of 4 bytes and 192000
// bytes per second.
CWaveOutFormat MakeWaveOutFormat(const CSoundTraits& traits) {
  const CSoundSampleType type = traits.GetSampleType();
  const int32_t bytes = GetBytesPerSample(type);
  CWaveOutFormat f;
  f.channels = uint16_t(traits.GetChannelCount());
  f.samplesPerSecond = uint32_t(traits.GetSampleRate());
  f.bitsPerSample = uint16_t(8 * bytes);
  f.blockAlign = uint16_t(bytes * traits.GetChannelCount());
  f.averageBytesPerSecond = uint32_t(f.blockAlign) * f.samplesPerSecond;
  // The size of the extensible part that follows this field: 2 bytes of valid bits, 4 of channel
  // mask and 16 of sub-format.
  f.extraSize = 22;
  if (type == 4 || type == 11 || type == 16 || type == 23) {
    f.validBitsPerSample = 24;
  } else if (type == 25 || type == 26) {
    f.validBitsPerSample = 25;
  } else {
    f.validBitsPerSample = f.bitsPerSample;
  }
  f.channelMask = ChannelMask(traits.GetChannelCount());
  const bool unnamed = (type >= 14 && type <= 19) || (type >= 21 && type <= 24) || type == 26 ||
                       type == 1 || type == 13 || (type >= 9 && type <= 12);
  // For the types in this list subFormat stays as the default construction of the format left it.
  if (!unnamed) {
    std::memcpy(f.subFormat, type == 6 || type == 7 ? kWaveSubFormatFloat : kWaveSubFormatPcm, 16);
  }
  return f;
}

// ---- CWaveOutThread

CWaveOutThread::CWaveOutThread(const CCountedPtr<CSoundQueueInputSocket>& source, int32_t entryCount,
                               std::shared_ptr<std::atomic<bool>> ended)
    : mSource(source), mEntryCount(entryCount), mEnded(std::move(ended)) {
  // One entry of the ring stays empty, so two entries are the least that can hold a header.
  if (source == nullptr || entryCount < 2) ThrowIfFailed(kSocketParameterError);
  mEntries = new (std::nothrow) Entry[size_t(entryCount)];
  if (mEntries == nullptr) ThrowIfFailed(kResultOutOfMemory);
  if (!mFreeHeaders.Create()) {
    // The destructor does not run when a constructor throws, so what was made so far is released
    // here.
    Free();
    ThrowIfFailed(kResultOutOfMemory);
  }
  const uint32_t opened = WaveOutOpen(&mDevice, MakeWaveOutFormat(source->GetSoundTraits()),
                                      &CWaveOutThread::DeviceCallback, this);
  if (opened != kWaveOutNoError) {
    mDevice = nullptr;
    Free();
    ThrowIfFailed(static_cast<UlqResult>(opened));
  }
  // Equal head and tail mean an empty ring, so it can hold one header less than it has entries; 64
  // entries give 63 credits.
  for (int32_t i = 0; i < entryCount - 1; ++i) mFreeHeaders.Release();
}

void CWaveOutThread::Free() {
  delete[] mEntries;
  mEntries = nullptr;
  mFreeHeaders.Close();
}

CWaveOutThread::~CWaveOutThread() noexcept(false) {
  // Every header the device accepted ends with its done flag; refused ones
  // were given back at once, so this wait ends while the device works.
  ReclaimHeaders();
  while (mHead != mTail) {
    MxSleep(kShutdownPollNs);
    ReclaimHeaders();
  }
  WaveOutClose(mDevice);
  Free();
}

void CWaveOutThread::DeviceCallback(CWaveOutDevice, uint32_t message, void* instance, uintptr_t,
                                    uintptr_t) {
  // The callback only returns the credit. Wave-out functions must not be called from inside it, so
  // unpreparing is left to ReclaimHeaders.
  if (message == kWaveOutDoneMessage) static_cast<CWaveOutThread*>(instance)->mFreeHeaders.Release();
}

void CWaveOutThread::ReclaimHeaders() {
  // Entries are freed in ring order: the loop stops at the first header still playing, even if a
  // later one is done. The buffer is let go after the header is unprepared, because the device
  // reads its samples until then.
  while (mTail != mHead && (WaveOutHeaderFlags(mEntries[mTail].header) & kWaveHeaderDone) != 0) {
    Entry& entry = mEntries[mTail];
    WaveOutUnprepareHeader(mDevice, &entry.header);
    entry.header = CWaveOutHeader{};
    entry.buffer.Clear();
    mTail = (mTail + 1) % mEntryCount;
  }
}

void CWaveOutThread::Run() {
  // Set by a destructor so that each way out of Run, an exception included, tells the writer that
  // playback has ended.
  struct EndMark {
    std::atomic<bool>* ended;
    ~EndMark() { ended->store(true, std::memory_order_release); }
  } endMark{mEnded.get()};
  CDataSocketRequest take(CFramePointer(mSource->CSoundPullSocket::GetTraits(), nullptr), 1,
                          kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  for (;;) {
    CDataBufferPtr taken;
    take.Renew(CFramePointer(mSource->CSoundPullSocket::GetTraits(), nullptr), 1, kSeqPosition,
               &take.ownSideband, CSocketDeadline::Forever(), nullptr, 0);
    // Once the end is marked the queue hands out each remaining buffer
    // together with the end of stream: those still play.
    const UlqResult got = mSource->GetBuffer(taken, take);
    if (got != kResultSuccess && taken == nullptr) break;
    CCountedPtr<CSoundBuffer> buffer(dynamic_cast<CSoundBuffer*>(taken.Get()));
    if (buffer == nullptr) break;
    if (!mFreeHeaders.Wait(-1)) break;
    ReclaimHeaders();
    // Filling the last free entry would make head equal tail, which reads as empty, and the
    // headers in flight would be forgotten.
    if ((mHead + 1) % mEntryCount == mTail) break;
    Entry& entry = mEntries[mHead];
    const CFrameArray& frames = buffer->GetFrames();
    const int64_t frameSize = frames.traits.unitSize;
    const int64_t bytes = buffer->GetDataLength() * frameSize;
    entry.header = CWaveOutHeader{};
    // Sound starts after the head room: with 4-byte frames and a head room of 10, 40 bytes in.
    entry.header.data = frames.traits.IsRaw() && frames.data != nullptr
                            ? frames.data + frameSize * buffer->GetHeadRoom()
                            : nullptr;
    // A length that does not fit 32 bits becomes 0, and the header is then refused below.
    entry.header.bufferLength = bytes >= 0 && bytes <= int64_t(UINT32_MAX) ? uint32_t(bytes) : 0;
    // This reference keeps the samples alive while the device plays them.
    entry.buffer = buffer;
    bool accepted = entry.header.data != nullptr && entry.header.bufferLength > 0 &&
                    WaveOutPrepareHeader(mDevice, &entry.header) == kWaveOutNoError;
    if (accepted && WaveOutWrite(mDevice, &entry.header) != kWaveOutNoError) {
      WaveOutUnprepareHeader(mDevice, &entry.header);
      accepted = false;
    }
    if (!accepted) {
      // No done message will come for a refused header: give its entry and
      // its credit back now rather than leave the ring stuck at it.
      entry.header = CWaveOutHeader{};
      entry.buffer.Clear();
      mFreeHeaders.Release();
      continue;
    }
    // The head moves only past accepted headers, so the destructor's wait covers just those the
    // device will finish.
    mHead = (mHead + 1) % mEntryCount;
  }
}

// ---- CSystemAudioOutputConsumer

CSystemAudioOutputConsumer::CSystemAudioOutputConsumer(const CCountedPtr<CSoundQueueInputSocket>& source)
    : mSource(source), mEnded(std::make_shared<std::atomic<bool>>(false)) {
  // The thread pointer is not kept once Start succeeds; the shared flag outlives whichever side
  // goes first. If Start throws, the thread is deleted here.
  auto* thread = new CWaveOutThread(source, 64, mEnded);
  try {
    thread->Start();
  } catch (...) {
    delete thread;
    throw;
  }
}

CSystemAudioOutputConsumer::~CSystemAudioOutputConsumer() {
  // Run waits for buffers without a deadline, so the stop has to come from outside, through the
  // agent of the queue.
  if (mSource != nullptr && mSource->GetQueue() != nullptr) {
    if (const CAbstractControlAgentPtr& agent = mSource->GetQueue()->GetAgent()) {
      agent->Abort(kSocketEndOfStream);
    }
  }
}

// ---- CSystemAudioOutputPushSocket

CSystemAudioOutputPushSocket::CSystemAudioOutputPushSocket(const CSoundTraits& traits)
    : CSoundPushSocket(traits),
      mPipe(new CSoundPipe(traits, kSeqPosition, 8, false, nullptr, false, nullptr)),
      mConsumer(new CSystemAudioOutputConsumer(mPipe->GetInputSocket())) {}

CSystemAudioOutputPushSocket::~CSystemAudioOutputPushSocket() {
  // The end is marked first because Run still plays buffers handed out with the end of stream.
  // After a fixed 100 ms the consumer goes, and its destructor aborts the queue, so it comes
  // before the pipe.
  mPipe->GetOutputSocket()->MarkEndOfStream();
  MxSleep(kDrainDelayNs);
  mConsumer.Clear();
  mPipe.Clear();
}

int64_t CSystemAudioOutputPushSocket::DoWrite(CDataSocketRequest& request) {
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  // Holds the writer back while three or more buffers wait, looking again every 5 ms. The ended
  // flag is tested in each round, since a stopped thread would never lower the count.
  while (mPipe->GetCount() >= kWriterLead) {
    if (mConsumer->HasPlaybackEnded()) return request.Complete(kSocketStateError, 0);
    try {
      if (request.agent != nullptr) request.agent->CheckAbort();
    } catch (int code) {
      return request.Complete(code != 0 ? code : kSocketUnblocked, 0);
    }
    int64_t step = kWriterPollNs;
    if (!SleepWithAgent(request.deadline, request.agent, step)) {
      return request.Complete(kSocketTimedOut, 0);
    }
  }
  // A thread that ended with room in the pipe would leave the write queued
  // and never played.
  if (mConsumer->HasPlaybackEnded()) return request.Complete(kSocketStateError, 0);
  return mPipe->GetOutputSocket()->Write(request);
}
