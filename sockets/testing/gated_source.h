#pragma once
// A source whose reads stop at a gate, for tests of sockets that read on a
// thread of their own: a read opens `entered` and either fails at once
// (kFail) or waits (kBlock) until the test opens the source or the read's
// control agent is aborted, which ends the read with the abort code. Frames
// are int32 stream positions, as the recording source's.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/testing/test_sync.h"
#include "base/threads/mx_threads.h"
#include "sockets/core/data_socket.h"
#include "sockets/testing/test_sockets.h"

namespace socket_test {

class CGatedSource : public CDataPullSocket {
 public:
  enum Mode { kBlock, kFail };

  CGatedSource(int64_t size, Mode mode) : CDataPullSocket(Int32Traits()), mSize(size), mMode(mode) {
    mSection.Init();
    mCondition.Init();
  }
  ~CGatedSource() override {
    mCondition.Delete();
    mSection.Delete();
  }

  CTestGate entered;                // a read has started
  std::atomic<int32_t> aborted{0};  // reads that their agent ended

  // Lets waiting and later reads deliver their frames.
  void Open() {
    mSection.Enter();
    mOpen = true;
    mCondition.WakeAll();
    mSection.Leave();
  }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    if (mMode == kFail) {
      entered.Open();
      return r.Complete(kResultFail, 0);
    }
    CConditionUnblocker unblocker(&mSection, &mCondition);
    {
      CBlockingSection section(r.agent, &unblocker);
      mSection.Enter();
      // Opened once an abort can only find the read waiting.
      entered.Open();
      while (!mOpen && !unblocker.IsWoken()) mCondition.Sleep(&mSection, -1);
      const bool open = mOpen;
      mSection.Leave();
      if (!open) ++aborted;
    }  // an abort posted meanwhile is thrown here
    const int64_t n = std::max<int64_t>(0, std::min(r.requested, mSize - r.position));
    auto* values = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(r.position + i);
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override { return mSize; }

 private:
  MxCriticalSection mSection;
  MxConditionVariable mCondition;
  bool mOpen = false;  // guarded by mSection
  int64_t mSize;
  Mode mMode;
};

}  // namespace socket_test
