#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/logging/stack_trace_platform.h"

// Linux does not walk other threads' stacks.
extern const bool kStackTraceWalksOtherThreads = false;
// Symbols are mangled names, demangled with their parameters.
extern const bool kStackTraceNamesHaveParameters = true;

TEST(StackTracePosix, ModuleNamesAreFileNamesUpToTheFirstDot) {
  CFrameSymbol symbol{};
  const uint64_t address = reinterpret_cast<uintptr_t>(&getpid);
  ASSERT_TRUE(StackSysSymbolize(address, &symbol));
  EXPECT_NE(std::string(symbol.name).find("getpid"), std::string::npos) << symbol.name;
  char name[33];
  ASSERT_TRUE(StackSysModuleName(symbol.moduleBase, address, name, sizeof name));
  EXPECT_STREQ(name, "libc");  // libc.so.6
  EXPECT_FALSE(StackSysModuleName(symbol.moduleBase + 4096, address, name, sizeof name));
}
