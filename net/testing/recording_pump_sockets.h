#pragma once
// Fakes for tests of multiplexed pumps over real sockets: forward sockets
// that record every request they pass to a network socket (and can refuse
// writes the way a full socket does), and agents that record their sleeps.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/tasks/cancelable_operation.h"
#include "base/time/time_base.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/socket_result.h"
#include "sockets/testing/test_sockets.h"

namespace pump_test {

using socket_test::Call;
using socket_test::CallOf;

// Calls recorded under a lock: the pump's thread records, the test reads.
class CCallLog {
 public:
  void Add(const CDataSocketRequest& request) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(CallOf(request));
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Call> mCalls;
};

// Reads through to a network socket, recording each request.
class CRecordingPull : public CDataForwardPullSocket {
 public:
  using CDataForwardPullSocket::CDataForwardPullSocket;
  int64_t Read(CDataSocketRequest& request) override {
    log.Add(request);
    return CDataForwardPullSocket::Read(request);
  }
  CCallLog log;
};

// Writes through to a network socket, recording each request; while refuse
// is set it takes nothing and answers "timed out", as a full socket does.
class CRecordingPush : public CDataForwardPushSocket {
 public:
  using CDataForwardPushSocket::CDataForwardPushSocket;
  int64_t Write(CDataSocketRequest& request) override {
    log.Add(request);
    if (refuse.load()) return request.Complete(kSocketTimedOut, 0);
    return CDataForwardPushSocket::Write(request);
  }
  CCallLog log;
  std::atomic<bool> refuse{false};
};

// One sleep of an agent: the deadline it was given relative to the moment
// of the call (kClockNever stays kClockNever: an abort check).
struct CSleep {
  int64_t deadline;
  int64_t left;  // deadline - now at the call; 0 for an abort check
};

// An agent of the given class that records its sleeps.
template <class Base>
class TRecordingAgent : public Base {
 public:
  bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const int64_t left = deadline.deadline == kClockNever ? 0 : deadline.deadline - UTimeBase::Now();
      mSleeps.push_back({deadline.deadline, left});
    }
    return Base::TimedSleep(deadline, step);
  }
  std::vector<CSleep> Sleeps() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSleeps;
  }
  // Sleeps with a real deadline (not abort checks).
  int32_t WaitingSleeps() const {
    int32_t n = 0;
    for (const CSleep& s : Sleeps()) n += s.deadline != kClockNever ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<CSleep> mSleeps;
};

using CRecordingCancelableAgent = TRecordingAgent<CCancelableOperationAgent>;
using CRecordingWakableAgent = TRecordingAgent<CNetworkWakableOperationAgent>;

}  // namespace pump_test
