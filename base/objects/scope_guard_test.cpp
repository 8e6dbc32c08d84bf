#include "base/objects/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace {

// Each way out of a scope, and how often the action must have run by then.
TEST(ScopeGuard, RunsOnceOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  {
    TScopeGuard guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1) << "normal end";

  runs = 0;
  try {
    TScopeGuard guard([&] { ++runs; });
    throw std::runtime_error("unwinds");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(runs, 1) << "ran while the exception unwound";
  }

  runs = 0;
  {
    TScopeGuard guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 0) << "dismissed";

  runs = 0;
  {
    TScopeGuard first([&] { ++runs; });
    TScopeGuard second(std::move(first));
  }
  EXPECT_EQ(runs, 1) << "a moved guard leaves the action to its new owner";
}

}  // namespace
