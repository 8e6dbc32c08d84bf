#pragma once
// Sample pipes: the queues a connection sends from and an exchange reads its
// responses from.
//
//   TMultiplexablePipe<CDataPipe>  a CDataPipe that blocks and wakes through a
//                                  CMultiplexUnblocker instead of a condition
//                                  variable: while the pipe holds data the
//                                  unblocker's receiving socket is readable, so
//                                  a multiplexed wait that includes it
//                                  (GetWakeSocket) wakes when data arrives.
//   TZPSamplePipe<Base>            "Sample Pipe": an optional bound on the
//                                  queued buffers (a put beyond it drops the
//                                  earliest buffer, with a warning) and fill
//                                  statistics sampled at every put and get,
//                                  logged at most every 30 s.
//
//   ZPSamplePipePtr pipe;
//   MakeZPSamplePipe(pipe, MakeCountedAtomTraits(), logger, "Out", 0, true,
//                    agent, kSeqPosition, false, nullptr);
//   CAbstractIODescriptorPtr wake;
//   pipe->GetWakeSocket(wake);          // readable while data is queued
//
// TZPSamplePipe is written over any pipe class with CDataPipe's interface;
// TZPSamplePipeNames<Base> gives the function names of its log lines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"
#include "media/frame_ops.h"
#include "net/multiplex_set.h"
#include "net/multiplex_unblocker.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"
#include "sockets/queues/data_pipe.h"

template <class Pipe>
class TMultiplexablePipe;

template <>
class TMultiplexablePipe<CDataPipe> : public CDataPipe {
 public:
  // The CDataPipe of these values (queue options: keep the items' memory
  // usage; output option: writes may go to the front) with an unblocker from
  // the process-wide pool. An unblocker that cannot be had raises E_POINTER.
  TMultiplexablePipe(const CDataTraits& traits, int32_t capacity, bool queueOptions,
                     const CAbstractControlAgentPtr& agent, int64_t frameLimit, bool outputOption,
                     const CRecycledCountedObjectStorePtr& endListener, const char* name);
  ~TMultiplexablePipe() override;

  // The receiving socket of the unblocker's pair, readable while the pipe
  // holds data.
  void GetWakeSocket(CAbstractIODescriptorPtr& out) const;

  // Waiting hooks of the queue (its lock held).
  void WakeLocked(CControlAgentLock& lock, bool all, bool yield) override;
  bool WaitLocked(CControlAgentLock& lock, const CSocketDeadline& deadline) override;
  void FillStateChangedLocked(CControlAgentLock& lock, bool nonEmpty) override;

  // For tests: whether the unblocker carries the wake byte of the fill.
  bool IsArmed() const { return mArmed; }

 protected:
  // A connection's outgoing pipe has several writers on their own threads
  // (the demultiplexers of the session and of each module, the subscription
  // updater); the queue's output side keeps one writer's state, so their
  // writes are taken one at a time.
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  CMultiplexUnblockerPtr mUnblocker;
  bool mArmed = false;
  MxCriticalSection mWriteLock;
  // Signalled (queue lock held) whenever a reader leaves WaitLocked.
  MxConditionVariable mReaderLeft;
};

// Function names of a sample pipe's log lines, per pipe class.
template <class Base>
struct TZPSamplePipeNames;

template <>
struct TZPSamplePipeNames<TMultiplexablePipe<CDataPipe>> {
  static constexpr const char* kPutBuffer =
      "TZPSamplePipe<class TMultiplexablePipe<class CDataPipe> >::PutBuffer";
  static constexpr const char* kGetBuffer =
      "TZPSamplePipe<class TMultiplexablePipe<class CDataPipe> >::GetBuffer";
};

// One running summary of sampled values.
struct ZPSampleStats {
  double sum = 0;
  double sumOfSquares = 0;
  double minimum = 0;
  double maximum = 0;
  int32_t count = 0;

  void Add(double value);
  // "[N:0]", or "Avg:%.3f"[" SD:%.3f"]" N:%d"[" Min:%.3f Max:%.3f"].
  void Print(CStringBuilder& text) const;
};

// Spacing of the statistics lines.
inline constexpr int64_t kZPSamplePipeStatsIntervalNs = 30000000000LL;

template <class Base>
class TZPSamplePipe : public Base {
 public:
  // The base with a ring of 8. A null name is "Sample Pipe"; maxBuffers 0 or
  // less sets no bound.
  TZPSamplePipe(const CDataTraits& traits, const CRelayLoggerPtr& logger, const char* name,
                int32_t maxBuffers, bool queueOptions, const CAbstractControlAgentPtr& agent,
                int64_t frameLimit, bool outputOption,
                const CRecycledCountedObjectStorePtr& endListener)
      : Base(traits, 8, queueOptions, agent, frameLimit, outputOption, endListener,
             name != nullptr ? name : "Sample Pipe"),
        mLogger(logger),
        mNextStatsTime(SaturatedClockAdd(UTimeBase::Now(), kZPSamplePipeStatsIntervalNs)),
        mMaxBuffers(maxBuffers) {
    mStatsLock.Init();
  }
  // Over a pipe class built from other arguments: baseArgs build the base as
  // they are (the name among them, already chosen), the rest as above.
  template <class... BaseArgs>
  TZPSamplePipe(const CRelayLoggerPtr& logger, int32_t maxBuffers, std::in_place_t,
                BaseArgs&&... baseArgs)
      : Base(std::forward<BaseArgs>(baseArgs)...),
        mLogger(logger),
        mNextStatsTime(SaturatedClockAdd(UTimeBase::Now(), kZPSamplePipeStatsIntervalNs)),
        mMaxBuffers(maxBuffers) {
    mStatsLock.Init();
  }
  ~TZPSamplePipe() override {
    mStatsLock.Delete();
    mLogger.Clear();
  }

  // Virtual operations after the base's.
  virtual void RecordStats(int32_t buffers, int64_t frames) {
    MxScopedLock lock(&mStatsLock);
    if (buffers == 0) ++mZeroSizedCount;
    mBufferStats.Add(static_cast<double>(buffers));
    mFrameStats.Add(static_cast<double>(frames));
  }
  virtual void PrintExtraStats(CStringBuilder&) {}

  // "[TZPSamplePipe Super:" the base's form [" MaxBuffers:%d"] "]".
  void Print(CStringBuilder& text) const override {
    text << "[TZPSamplePipe Super:";
    Base::Print(text);
    if (mMaxBuffers > 0) text.AppendFormat(32, " MaxBuffers:%d", mMaxBuffers);
    text << "]";
  }

  UlqResult PutBuffer(const CDataBufferPtr& buffer, bool front) override {
    const UlqResult result = Base::PutBuffer(buffer, front);
    const int32_t count = this->GetCount();
    const int64_t frames = this->GetQueuedLength();
    if (mMaxBuffers > 0 && count > mMaxBuffers) {
      CStringBuilder line;
      line << this->CDataQueue::GetName() << " buffer count exceeded, dropping earliest buffer.";
      LogText(mLogger, TZPSamplePipeNames<Base>::kPutBuffer, kLogWarning, line);
      CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                 CSocketDeadline::Expired(), nullptr, 0);
      CDataBufferPtr dropped;
      this->Get(dropped, request);
    }
    RecordStats(count, frames);
    return result;
  }

  UlqResult GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) override {
    const UlqResult result = Base::GetBuffer(out, request);
    RecordStats(this->GetCount(), this->GetQueuedLength());
    const int64_t now = UTimeBase::Now();
    if (now > mNextStatsTime) {
      CStringBuilder line;
      PrintStatsLine(line);
      LogText(mLogger, TZPSamplePipeNames<Base>::kGetBuffer, kLogInfo, line);
      mNextStatsTime = SaturatedClockAdd(now, kZPSamplePipeStatsIntervalNs);
    }
    return result;
  }

  // The statistics line: "Pipe stats: Pipe:" Print [" Stats:[ZeroSized:"...]
  // PrintExtraStats " Queue:" contents.
  void PrintStatsLine(CStringBuilder& text) {
    text << "Pipe stats: Pipe:";
    Print(text);
    // Writers add samples on their own threads while the reader reports.
    MxScopedLock lock(&mStatsLock);
    if (mBufferStats.count > 0) {
      text.AppendFormat(64, " Stats:[ZeroSized:%.3f",
                        100.0 * static_cast<double>(mZeroSizedCount) / mBufferStats.count);
      text.AppendFormat(64, "%% (%lld) BufferStats:[", static_cast<long long>(mZeroSizedCount));
      mBufferStats.Print(text);
      text << "] FrameStats:[";
      mFrameStats.Print(text);
      text << "]]";
    }
    lock.Unlock();
    PrintExtraStats(text);
    text << " Queue:";
    this->PrintContents(text);
  }

  int32_t GetMaxBuffers() const { return mMaxBuffers; }
  const ZPSampleStats& GetBufferStats() const { return mBufferStats; }
  const ZPSampleStats& GetFrameStats() const { return mFrameStats; }
  int64_t GetZeroSizedCount() const { return mZeroSizedCount; }
  // For tests: moves the time of the next statistics line.
  void SetNextStatsTime(int64_t time) { mNextStatsTime = time; }

 private:
  CRelayLoggerPtr mLogger;
  int64_t mNextStatsTime;
  int32_t mMaxBuffers;
  MxCriticalSection mStatsLock;
  int64_t mZeroSizedCount = 0;
  ZPSampleStats mBufferStats;
  ZPSampleStats mFrameStats;
};

using ZPSamplePipe = TZPSamplePipe<TMultiplexablePipe<CDataPipe>>;
using ZPSamplePipePtr = CCountedPtr<ZPSamplePipe>;

// Makes a sample pipe over a multiplexable pipe; out changes only on success.
UlqResult MakeZPSamplePipe(ZPSamplePipePtr& out, const CDataTraits& traits,
                           const CRelayLoggerPtr& logger, const char* name, int32_t maxBuffers,
                           bool queueOptions, const CAbstractControlAgentPtr& agent,
                           int64_t frameLimit, bool outputOption,
                           const CRecycledCountedObjectStorePtr& endListener);
