#include "net/multiplex_unblocker.h"

#include <gtest/gtest.h>

#include "base/logging/relay_logger.h"
#include "base/tasks/control_agent.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/net_socket_results.h"
#include "net/system_sockets/socket_calls.h"
#include "net/system_sockets/windows_sockets.h"
#include "sockets/core/socket_result.h"

namespace {

class MultiplexUnblockerTest : public testing::Test {
 protected:
  void SetUp() override {
    SwapGlobalLogger(&mPrevious, mLogger);
    mUnblocker = TakeMultiplexUnblocker();
    ASSERT_NE(mUnblocker, nullptr);
  }
  void TearDown() override { SwapGlobalLogger(nullptr, mPrevious); }

  // Waits until the set's wake byte has arrived (a wait without an agent ends
  // "unblocked" while one is readable).
  void AwaitWakeByte() {
    ASSERT_EQ(mUnblocker->GetSet()->Wait(mUnblocker, UlqTimeout<0>::FromNow(kGenerousNs), nullptr,
                                         CMultiplexChoice::Keep(), CMultiplexChoice::Keep()),
              kSocketUnblocked);
  }
  // Waits until a wake byte is readable, without reading it.
  void AwaitReadableWake() {
    auto* wake = dynamic_cast<CWindowsSocketDescriptor*>(mUnblocker->GetSet()->GetWakeDescriptor().Get());
    ASSERT_NE(wake, nullptr);
    const SocketHandle socket = wake->GetSocket();
    uint8_t ready = 0;
    ASSERT_EQ(SocketSelect(&socket, 1, nullptr, 0, kGenerousNs / 1000, &ready, nullptr), 1);
  }
  void Unblock() {
    CControlAgentLock lock(mAgent.Get());
    mUnblocker->UnblockLocked(lock, kStopCode);
  }

  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mPrevious;
  CControlAgentPtr mAgent{new CControlAgent};
  CMultiplexUnblockerPtr mUnblocker;
};

TEST_F(MultiplexUnblockerTest, OneWakeBytePerSectionIsSentAndReadBack) {
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kIdle);
  Unblock();  // no section: nothing sent
  mUnblocker->BlockingSectionStarted();
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kBlocking);
  Unblock();
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kWoken);
  Unblock();  // already woken: no second byte
  AwaitWakeByte();
  mUnblocker->BlockingSectionFinished();
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kIdle);
  EXPECT_EQ(mUnblocker->GetPending(), 0);
  EXPECT_FALSE(mUnblocker->GetSet()->ReceiveWake());
  EXPECT_EQ(mLogger->Count(), 0u);
}

TEST_F(MultiplexUnblockerTest, AByteThatCannotBeReadBackIsDrainedByTheNextSection) {
  mUnblocker->BlockingSectionStarted();
  Unblock();
  AwaitWakeByte();
  ASSERT_TRUE(mUnblocker->GetSet()->ReceiveWake());  // somebody else took it
  mUnblocker->BlockingSectionFinished();
  EXPECT_EQ(mUnblocker->GetPending(), 1);
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kIdle);

  // The next section finds nothing to drain yet.
  mUnblocker->BlockingSectionStarted();
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kBlocking);
  EXPECT_EQ(mUnblocker->GetPending(), 1);
  mUnblocker->BlockingSectionFinished();

  // The late byte arrives and the section after drains it.
  ASSERT_TRUE(mUnblocker->GetSet()->SendWake());
  AwaitReadableWake();
  mUnblocker->BlockingSectionStarted();
  EXPECT_EQ(mUnblocker->GetPending(), 0);
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kBlocking);
  mUnblocker->BlockingSectionFinished();
  EXPECT_FALSE(mUnblocker->GetSet()->ReceiveWake());

  const auto lines = mLogger->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "CMultiplexUnblocker::BlockingSectionFinished");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text, "CMultiplexUnblocker: receive failed (1), will clear on reuse.");
  EXPECT_EQ(lines[1].function, "CMultiplexUnblocker::BlockingSectionStarted");
  EXPECT_EQ(lines[1].level, kLogError);
  EXPECT_EQ(lines[1].text, "CMultiplexUnblocker: receive failed again (1)!");
}

// A wait without an agent has no section to drain a late byte: it reads the
// byte back itself and waits on, instead of ending "unblocked" at once.
TEST_F(MultiplexUnblockerTest, AWaitWithoutAnAgentReadsBackALateByteAndWaitsOn) {
  mUnblocker->BlockingSectionStarted();
  Unblock();
  AwaitWakeByte();
  ASSERT_TRUE(mUnblocker->GetSet()->ReceiveWake());  // somebody else took it
  mUnblocker->BlockingSectionFinished();
  ASSERT_EQ(mUnblocker->GetPending(), 1);
  ASSERT_TRUE(mUnblocker->GetSet()->SendWake());  // the late byte
  AwaitReadableWake();

  const int32_t waited = mUnblocker->GetSet()->Wait(mUnblocker, UlqTimeout<0>::FromNow(20 * 1000 * 1000),
                                                    nullptr, CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
  EXPECT_TRUE(waited == kSocketTimedOut || waited == kSockTimeoutNotReachedErr) << waited;
  EXPECT_EQ(mUnblocker->GetPending(), 0);
  EXPECT_FALSE(mUnblocker->GetSet()->ReceiveWake());
}

}  // namespace
