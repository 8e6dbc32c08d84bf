#include "frames/directx/common/device_context_pair.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "frames/abstract_frame_device.h"
#include "frames/testing/fake_frame.h"

namespace {

constexpr UlqResult kBusy = static_cast<UlqResult>(0x8C000001u);

// A device whose tries answer busy a given number of times, recording each
// lock call as "<name>:try", "<name>:lock" or "<name>:unlock" in a shared log.
class CBusyDevice : public CFakeFrameDevice {
 public:
  CBusyDevice(std::string name, std::vector<std::string>& log, int32_t busyTries)
      : mName(std::move(name)), mLog(log), mBusyTries(busyTries) {}

  UlqResult DoLockContext(bool tryOnly) override {
    mLog.push_back(mName + (tryOnly ? ":try" : ":lock"));
    if (tryOnly && mBusyTries > 0) {
      --mBusyTries;
      return kBusy;
    }
    return CFakeFrameDevice::DoLockContext(tryOnly);
  }
  UlqResult DoUnlockContext() override {
    mLog.push_back(mName + ":unlock");
    return CFakeFrameDevice::DoUnlockContext();
  }

 private:
  std::string mName;
  std::vector<std::string>& mLog;
  int32_t mBusyTries;
};

CAbstractFrameDevicePtr Device(const char* name, std::vector<std::string>& log, int32_t busy = 0) {
  return CAbstractFrameDevicePtr(new CBusyDevice(name, log, busy));
}

TEST(LockDeviceContextPair, OneGuardTwiceOrOneHeldLocksBlocking) {
  std::vector<std::string> log;
  {
    CDeviceContextGuard a(Device("A", log, 5), false);
    EXPECT_EQ(LockDeviceContextPair(a, a), kResultSuccess);
    EXPECT_TRUE(a.IsLocked());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"A:lock", "A:unlock"}));

  log.clear();
  {
    CDeviceContextGuard a(Device("A", log, 5), false);
    CDeviceContextGuard b(Device("B", log), true);  // B held: A is locked blocking
    EXPECT_EQ(LockDeviceContextPair(a, b), kResultSuccess);
    EXPECT_TRUE(a.IsLocked());
    EXPECT_TRUE(b.IsLocked());
    CDeviceContextGuard c(Device("C", log, 5), false);
    EXPECT_EQ(LockDeviceContextPair(a, c), kResultSuccess);  // A held: C blocking
  }
  EXPECT_EQ(log, (std::vector<std::string>{"B:lock", "A:lock", "C:lock", "C:unlock", "B:unlock",
                                           "A:unlock"}));
}

// Neither free at first: the first is let go, and the two swap roles after
// each 1 ms pause.
TEST(LockDeviceContextPair, BusyLocksAlternateWhichIsTriedFirst) {
  std::vector<std::string> log;
  {
    CDeviceContextGuard a(Device("A", log, 0), false);
    CDeviceContextGuard b(Device("B", log, 2), false);
    EXPECT_EQ(LockDeviceContextPair(a, b), kResultSuccess);
    EXPECT_TRUE(a.IsLocked());
    EXPECT_TRUE(b.IsLocked());
  }
  // A then B (busy): A let go. B first (busy). A then B: both.
  EXPECT_EQ(log, (std::vector<std::string>{"A:try", "B:try", "A:unlock", "B:try", "A:try",
                                           "B:try", "B:unlock", "A:unlock"}));
}

// A try of a context that the thread holds itself answers busy, so two
// guards of one device are both locked blocking (the lock is re-entrant).
TEST(LockDeviceContextPair, TwoGuardsOfOneDeviceLockItTwiceBlocking) {
  std::vector<std::string> log;
  const CAbstractFrameDevicePtr device = Device("A", log, 1000);
  {
    CDeviceContextGuard a(device, false);
    CDeviceContextGuard b(device, false);
    EXPECT_EQ(LockDeviceContextPair(a, b), kResultSuccess);
    EXPECT_TRUE(a.IsLocked());
    EXPECT_TRUE(b.IsLocked());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"A:lock", "A:lock", "A:unlock", "A:unlock"}));
}

TEST(LockDeviceContextPair, AGuardWithoutADeviceLocksNothing) {
  std::vector<std::string> log;
  CDeviceContextGuard a(Device("A", log), false);
  CDeviceContextGuard none(CAbstractFrameDevicePtr(), false);
  EXPECT_EQ(LockDeviceContextPair(a, none), kResultPointer);
  EXPECT_EQ(LockDeviceContextPair(none, a), kResultPointer);
  EXPECT_FALSE(a.IsLocked());
  EXPECT_TRUE(log.empty());
}

}  // namespace
