#pragma once
// Video queues and pipes: the blocking buffer queue carrying runs of video
// frames (every item a CVideoBuffer), with format negotiation relayed across
// it. Producer and consumer of a queue never call each other, so the queue
// answers for each side what the other side last said:
//
//   consumer asks the input socket  GetVideoPullSource(wanted)
//       -> the source the producer offered (or the pull proxy's answer, or
//          the frame spec of the last frame that passed); wanted is kept
//   producer asks the output socket GetVideoPushDest(offered)
//       -> the destination the consumer wanted (or the push proxy's wish);
//          offered is kept
//
// A video pump on one side of a pipe installs itself as that side's proxy
// (a pump reading the input socket answers for the consumer through its
// destination, one writing the output socket for the producer through its
// source), so the pipe asks it directly instead of waiting for a relay.
// Supply kinds only rise (never sampled < sampled < stated < proxy): a
// descriptor is never overwritten from a lower level. A pipe logs every
// format change it sees.
//
//   CVideoPipePtr pipe(new CVideoPipe(logger, kSeqPosition, 8, false, nullptr, false,
//                                     nullptr, "Pull-mode Video Pipe"));
//   producer: pipe->GetOutputSocket()->Write(...);  consumer: pipe->GetInputSocket()->Read(...)
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/queues/data_queue.h"
#include "video/video_buffer.h"
#include "video/video_sockets.h"

class CVideoQueue : public CDataQueue, public virtual CCountedObject {
 public:
  enum SupplyKind : int32_t {
    siNone = 0,    // never supplied
    siSample = 1,  // taken from a frame that passed through the queue
    siCall = 2,    // stated by a caller
    siProxy = 3,   // answered by a proxy
  };
  // "siNone", "siSample", "siCall", "siProxy"; "<Unknown>" otherwise.
  static const char* SupplyKindName(int32_t kind);

  // The queue of video buffers (CDataQueue's arguments otherwise). Without
  // trackFormats the queue keeps no descriptors and relays nothing.
  CVideoQueue(bool trackFormats, int32_t capacity, bool keepUsage, const CAbstractControlAgentPtr& agent,
              const CRecycledCountedObjectStorePtr& dependencyStore, const char* name);
  ~CVideoQueue() override;

  // Records the frame spec of the buffer's last frame while no caller or proxy has
  // stated the formats, then queues it.
  UlqResult Put(const CDataBufferPtr& item, bool front) override;
  // The answer for the pull side (see above); never fails.
  virtual CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted);
  // The answer for the push side.
  virtual CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* offered);
  // Replace the proxy (null clears it); true.
  virtual bool SetPushProxy(const CVideoPushSocketPtr& proxy);
  virtual bool SetPullProxy(const CVideoPullSocketPtr& proxy);

  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  bool GetTrackFormats() const { return mTrackFormats; }
  // Snapshots, taken under the descriptor lock.
  int32_t GetSourceSupply();
  int32_t GetDestSupply();

 protected:
  // Format changes to log from Put; nothing in a bare queue.
  virtual void LogFormatChangesLocked() {}

  MxCriticalSection mDescriptorLock;
  CAbstractFrameConversionSource mSource;
  CAbstractFrameConversionSource mLoggedSource;
  CAbstractFrameConversionDest mDest;
  CAbstractFrameConversionDest mLoggedDest;
  int32_t mSourceSupply = siNone;
  int32_t mDestSupply = siNone;

 private:
  bool mTrackFormats;
  // Read and replaced under the descriptor lock: a pump may be torn down
  // while the other side negotiates through its proxy.
  CVideoPushSocketPtr mPushProxy;
  CVideoPullSocketPtr mPullProxy;
};

class CVideoQueueInputSocket : public CVideoPullSocket, public CDataQueueInputSocket {
 public:
  // queue must be a CVideoQueue that outlives the socket.
  CVideoQueueInputSocket(CVideoQueue* queue, int64_t frameLimit, const CRelayLoggerPtr& logger);
  ~CVideoQueueInputSocket() override;

  // Both views read the same queue.
  int64_t Read(CDataSocketRequest& request) override { return CVideoPullSocket::Read(request); }
  int64_t GetLength() override { return CVideoPullSocket::GetLength(); }

  // The queue's answer.
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;
  // False on a bare socket; a pipe makes it its queue's.
  virtual bool SetPushProxy(const CVideoPushSocketPtr& proxy);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
};

class CVideoQueueOutputSocket : public CVideoPushSocket, public CDataQueueOutputSocket {
 public:
  CVideoQueueOutputSocket(CVideoQueue* queue, const CRelayLoggerPtr& logger, bool front);
  ~CVideoQueueOutputSocket() override;

  // Both views write the same queue.
  int64_t Write(CDataSocketRequest& request) override { return CVideoPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CVideoPushSocket::Flush(complete); }

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* offered) override;
  virtual bool SetPullProxy(const CVideoPullSocketPtr& proxy);
  // Everything written is queued as CVideoBuffers.
  int64_t MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};

class CVideoPipe : public CVideoQueue, public CVideoQueueInputSocket, public CVideoQueueOutputSocket {
 public:
  CVideoPipe(const CRelayLoggerPtr& logger, const CAbstractControlAgentPtr& agent, int64_t frameLimit,
             int32_t capacity, bool keepUsage, bool front, const CRecycledCountedObjectStorePtr& dependencyStore,
             const char* name);
  explicit CVideoPipe(const CRelayLoggerPtr& logger, int64_t frameLimit = kSeqPosition, int32_t capacity = 8,
                      bool keepUsage = false, const CAbstractControlAgentPtr& agent = nullptr, bool front = false,
                      const CRecycledCountedObjectStorePtr& dependencyStore = nullptr, const char* name = nullptr);
  ~CVideoPipe() override;

  // Total back to 0, then the input socket's Close (which closes the queue).
  virtual void CloseSockets();
  // "Name:" and the name, or "@" and the pipe's address.
  virtual void PrintName(CStringBuilder& text) const;
  // Every view: "[CVideoPipe " PrintName "]".
  void Print(CStringBuilder& text) const override;

  bool SetPushProxy(const CVideoPushSocketPtr& proxy) override { return CVideoQueue::SetPushProxy(proxy); }
  bool SetPullProxy(const CVideoPullSocketPtr& proxy) override { return CVideoQueue::SetPullProxy(proxy); }
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  CCountedPtr<CVideoQueueInputSocket> GetInputSocket() { return CCountedPtr<CVideoQueueInputSocket>(this); }
  CCountedPtr<CVideoQueueOutputSocket> GetOutputSocket() { return CCountedPtr<CVideoQueueOutputSocket>(this); }

 protected:
  void LogFormatChangesLocked() override;
};
using CVideoPipePtr = CCountedPtr<CVideoPipe>;
using CVideoQueueInputSocketPtr = CCountedPtr<CVideoQueueInputSocket>;
using CVideoQueueOutputSocketPtr = CCountedPtr<CVideoQueueOutputSocket>;
