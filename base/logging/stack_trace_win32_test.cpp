#include <windows.h>

#include <gtest/gtest.h>

#include "base/logging/stack_trace_platform.h"

// Windows walks other threads' stacks while they are suspended.
extern const bool kStackTraceWalksOtherThreads = true;
// DbgHelp names functions from the debug information: no parameter lists.
extern const bool kStackTraceNamesHaveParameters = false;

TEST(StackTraceWin32, OwnCaptureCarriesThePlatformDigest) {
  uint64_t frames[128];
  uint32_t hash = 0;
  const int32_t count = StackSysCaptureCurrent(frames, 128, &hash);
  ASSERT_GT(count, 2);
  EXPECT_NE(hash, 0u);
  // A thread that does not exist cannot be walked.
  EXPECT_EQ(StackSysCaptureThread(0xFFFFFFF0u, frames, 128, nullptr, 0, nullptr), -1);
}
