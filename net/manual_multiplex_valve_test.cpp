#include "net/manual_multiplex_valve.h"

#include <gtest/gtest.h>

#include "base/testing/test_sync.h"
#include "sockets/core/socket_result.h"

namespace {

// Whether a set watching only the descriptor finds it readable: with a
// generous deadline when it should be, at once when it should not.
int32_t WaitOn(const CAbstractIODescriptorPtr& descriptor, const UlqTimeout<0>& deadline) {
  CMultiplexUnblockerPtr watcher = TakeMultiplexUnblocker();
  watcher->GetSet()->Add(descriptor, true, false);
  return watcher->GetSet()->Wait(watcher, deadline, nullptr, CMultiplexChoice::Keep(),
                                 CMultiplexChoice::Keep());
}

TEST(ManualMultiplexValveTest, TheDescriptorIsReadableExactlyWhileOpen) {
  // Held so that the valve's unblocker is pooled, not destroyed, at the end
  // (a destroyed pair would read as end of stream).
  const CCountedPtr<CMultiplexUnblockerStore> store = GetMultiplexUnblockerStore();
  CCountedPtr<CManualMultiplexValve> valve(new CManualMultiplexValve(nullptr));
  ASSERT_NE(valve->GetAgent(), nullptr);
  const CAbstractIODescriptorPtr descriptor = valve->GetDescriptor();
  EXPECT_FALSE(valve->IsOpen());
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::Expired()), kSocketTimedOut);

  valve->Open();
  valve->Open();
  EXPECT_TRUE(valve->IsOpen());
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::FromNow(kGenerousNs)), 0);
  valve->Close();
  EXPECT_TRUE(valve->IsOpen());
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::FromNow(kGenerousNs)), 0);
  valve->Close();
  EXPECT_FALSE(valve->IsOpen());
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::Expired()), kSocketTimedOut);

  // Destroyed while open: the byte is read back before the unblocker is
  // pooled again.
  valve->Open();
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::FromNow(kGenerousNs)), 0);
  valve.Clear();
  EXPECT_EQ(WaitOn(descriptor, UlqTimeout<0>::Expired()), kSocketTimedOut);
}

}  // namespace
