#include "codec/video_decoder_socket.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/tasks/command_runner.h"
#include "base/tasks/task.h"
#include "codec/video_decoder_emitter.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

constexpr const char* kSocketName = "CVideoDecoderSocket";
// How often the start and stop waits look at the decoder's running flag.
constexpr int64_t kRunningPollNs = 5000000;
// The ring takes at most an int32 count per write; larger chunks go in
// pieces (the tag stays with the first).
constexpr int64_t kMaxRingChunk = int64_t(1) << 30;

struct CDecoderSocketTagEntry {
  CCountedPtr<CBitstreamTag> tag;
  int64_t position;
};

}  // namespace

CVideoDecoderSocket::CVideoDecoderSocket(const CVideoDecoderSocketPars& pars, bool start)
    : CDataPushSocket(CDataTraits::Raw(1)),
      mHub(pars.hub),
      mManager(pars.manager),
      mDecoder(pars.decoder),
      mAgent(pars.agent),
      mHardwareAPI(pars.hardwareAPI) {
  mLock.Init();
  if (start) {
    const UlqResult started = StartRunning();
    if (started < 0) {
      // The destructor does not run for a throwing constructor.
      mDecoder.Clear();
      mManager.Clear();
      mLock.Delete();
      ThrowIfFailed(started);
    }
  }
}

CVideoDecoderSocket::~CVideoDecoderSocket() {
  if (mDecoder) StopRunning();
  if (mManager) mManager->InterruptAndDrain();
  // A writer that was blocked in the ring has been woken by the stop; it
  // must be out before the members go.
  while (mWritersInside.load(std::memory_order_acquire) > 0) MxSleep(kRunningPollNs);
  mDecoder.Clear();
  mManager.Clear();
  LogPrintf(Logger(), kSocketName, kLogInfo, "Tearing down video decoder socket, %lld input bytes received.",
            static_cast<long long>(mInputBytes));
  mAgent.Clear();
  // The hub goes last: the logger above is its.
  mHub.Clear();
  mLock.Delete();
}

const CRelayLoggerPtr& CVideoDecoderSocket::Logger() const {
  if (mHub) return mHub->GetLogger();
  return GetEmptyLogger();
}

bool CVideoDecoderSocket::IsDecoderRunning() { return mDecoder && mDecoder->IsRunning(); }

UlqResult CVideoDecoderSocket::StartRunning() {
  LogPrintf(Logger(), kSocketName, kLogInfo, "Starting decoder.");
  if (!mDecoder || !mManager) return kResultPointer;
  if (mDecoder->IsRunning()) return kResultSuccess;
  mManager->ClearInterrupt();
  // The run's own result arrives through this dependency when the run ends:
  // a run that ends at once (a blitter that cannot begin its session) never
  // raises the running flag, and the wait below must not outlive it.
  CDependencyPtr runEnded(new CDependency());
  const UlqResult result = mDecoder->Start(false, CTaskSpec(true, umWait, runEnded, -1, -1));
  if (result < 0) {
    LogPrintf(Logger(), kSocketName, kLogError, "Result %d starting decoder (%s).", result, ResultName(result));
    return result;
  }
  for (;;) {
    if (mDecoder->IsRunning()) return kResultSuccess;
    int32_t runResult = kResultSuccess;
    if (runEnded->Wait(CRelativeTimeout(kRunningPollNs), &runResult)) {
      if (mDecoder->IsRunning()) return kResultSuccess;
      if (runResult < 0) {
        LogPrintf(Logger(), kSocketName, kLogError, "Result %d starting decoder (%s).", runResult,
                  ResultName(runResult));
      }
      return runResult;
    }
  }
}

UlqResult CVideoDecoderSocket::StopRunning() {
  LogPrintf(Logger(), kSocketName, kLogInfo, "Stopping decoder.");
  if (mDecoder && mDecoder->IsRunning()) {
    if (mManager) mManager->Interrupt();
    while (mDecoder->IsRunning()) MxSleep(kRunningPollNs);
    const UlqResult result = mDecoder->Stop(mdSkipAll, CTaskSpec(false, umWait));
    // A run that the interruption ended has already let go of its runner:
    // "not running" is then the stop it was asked for, not a failure.
    if (result < 0 && result != kCommandResultNotRunning) {
      LogPrintf(Logger(), kSocketName, kLogError, "Result %d stopping decoder (%s).", result, ResultName(result));
      return result;
    }
  }
  LogPrintf(Logger(), kSocketName, kLogInfo, "Decoder stopped.");
  return kResultSuccess;
}

int64_t CVideoDecoderSocket::DoWrite(CDataSocketRequest& request) {
  // Counted until the last member access below, so that a destructor that
  // interrupted this write waits for it to leave.
  struct CWriterInside {
    std::atomic<int32_t>& count;
    explicit CWriterInside(std::atomic<int32_t>& c) : count(c) { count.fetch_add(1, std::memory_order_acq_rel); }
    ~CWriterInside() { count.fetch_sub(1, std::memory_order_acq_rel); }
  };
  {
    CWriterInside inside(mWritersInside);
    WriteChunks(request);
  }
  return request.Finish();
}

void CVideoDecoderSocket::WriteChunks(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mInputBytes) {
    request.SetResult(kSocketParameterError, -1);
    return;
  }
  int64_t base = request.position == kSeqPosition ? 0 : mInputBytes;

  if (!mDecoder || !mDecoder->IsRunning()) {
    MxScopedLock lock(&mLock);
    const UlqResult started = mDecoder ? StartRunning() : kResultPointer;
    if (started < 0) {
      request.SetResult(started, -1);
      return;
    }
  }

  // The request's tags, in list order, read once.
  std::vector<CDecoderSocketTagEntry> tags;
  const CSidebandList& sideband = request.GetSideband();
  tags.reserve(size_t(sideband.GetCount()));
  for (const CSidebandListItem& item : sideband) tags.push_back({item.tag, item.position});
  const size_t tagCount = tags.size();

  const int64_t requested = request.requested;
  int64_t remaining = requested;
  size_t index = 0;
  uint8_t* data = request.frames.GetRawData();
  const int64_t unitSize = request.frames.traits.unitSize;
  while (remaining > 0) {
    int64_t chunk = remaining;
    CBitstreamTag* tag = nullptr;
    while (index < tagCount) {
      const int64_t at = tags[index].position;
      if (at < base || at >= base + remaining) {
        index = tagCount;  // no further tag of this request is used
        break;
      }
      if (at > base) {
        chunk = at - base;
        break;
      }
      // A tag at the chunk's start: it travels with it. Later entries at the
      // same place are dropped; the next one inside the rest ends the chunk.
      tag = tags[index].tag.Get();
      for (++index; index < tagCount; ++index) {
        const int64_t next = tags[index].position;
        if (next > base && next < base + remaining) {
          chunk = next - base;
          break;
        }
      }
      break;
    }
    chunk = std::min(chunk, kMaxRingChunk);

    if (!request.frames.traits.IsRaw() || data == nullptr || !mManager) {
      request.SetResult(kSocketIOError, -1);
      break;
    }
    const int32_t length = static_cast<int32_t>(chunk);
    const int32_t written = mManager->Write(data, length, tag, 0);
    const int64_t accepted = std::max<int32_t>(written, 0);
    data += accepted * unitSize;
    request.transferred += accepted;
    mInputBytes += accepted;
    base += accepted;
    remaining = requested - request.transferred;
    if (written < length) {
      request.SetResult(kSocketIOError, -1);
      break;
    }
  }
  request.SetResult(kResultSuccess, request.transferred);
}

int32_t CVideoDecoderSocket::DoFlush(bool endOfStream) {
  MxScopedLock lock(&mLock);
  if (endOfStream) StopRunning();
  if (mDecoder) {
    auto* emitter = dynamic_cast<CVideoDecoderEmitter*>(mDecoder->GetEmitter().Get());
    if (emitter != nullptr && emitter->GetDownstream()) emitter->GetDownstream()->Flush(endOfStream);
  }
  return kResultSuccess;
}

CAbstractFrameDevicePtr CVideoDecoderSocket::GetHardwareDecodingDevice() {
  MxScopedLock lock(&mLock);
  if (!mDecoder) return nullptr;
  auto* emitter = dynamic_cast<CVideoDecoderEmitter*>(mDecoder->GetEmitter().Get());
  return emitter != nullptr ? emitter->GetHardwareDecodingDevice() : nullptr;
}
