#include "base/objects/once_static.h"
#include "base/testing/test_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/safe_new.h"

namespace {

// ---- Once-only statics

struct CRaced {
  static inline std::atomic<int32_t> constructions{0};
  CRaced() {
    constructions.fetch_add(1);
    // Stay in construction a while so the other threads find state 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ready = 42;
  }
  int32_t ready = 0;
};

constinit TOnceStatic<CRaced> sRaced;  // must be constant-initialised

TEST(OnceStatic, SixteenThreadsShareOneConstruction) {
  constexpr int kThreads = 16;
  CTestLatch start(kThreads);
  std::vector<CRaced*> seen(kThreads, nullptr);
  std::vector<int32_t> values(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      CRaced& object = sRaced.Get();
      seen[i] = &object;
      values[i] = object.ready;  // fully made when handed out
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(CRaced::constructions.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], sRaced.Object());
    EXPECT_EQ(values[i], 42);
  }
  EXPECT_EQ(sRaced.State(), kOnceStaticMade);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sRaced.Object()) % 32, 0u);
}

TEST(OnceStatic, ArgumentsReachTheConstructorOnce) {
  static TOnceStatic<std::string> sText;
  EXPECT_EQ(sText.Get(3, 'x'), "xxx");
  EXPECT_EQ(sText.Get(5, 'y'), "xxx");  // later arguments are not used
}

// Prints what happens, on one line, for the exit tests below.
template <char Name>
struct CNoisy {
  CNoisy() { std::fprintf(stderr, "[make %c]", Name); }
  ~CNoisy() { std::fprintf(stderr, "[destroy %c]", Name); }
};

TOnceStatic<CNoisy<'A'>> sNoisyA;
TOnceStatic<CNoisy<'B'>> sNoisyB;
TOnceStatic<CNoisy<'C'>> sNoisyC;

void MakeRunAndExit() {
  sNoisyB.Get();
  sNoisyA.Get();
  sNoisyC.Get();
  std::fprintf(stderr, "[run]");
  RunAtExitList();  // destroys in reverse order of completion: C A B
  if (sNoisyA.State() != kOnceStaticNone) std::abort();
  sNoisyA.Get();  // a destroyed static can be made again...
  std::fprintf(stderr, "[exit]");
  std::fflush(stderr);
  std::exit(0);  // ...and the exit processing destroys it again
}

TEST(OnceStaticDeathTest, AtExitDestroysInReverseOrderOfCompletion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeRunAndExit(), testing::ExitedWithCode(0),
              "\\[make B\\]\\[make A\\]\\[make C\\]\\[run\\]\\[destroy C\\]\\[destroy A\\]"
              "\\[destroy B\\]\\[make A\\]\\[exit\\]\\[destroy A\\]");
}

TOnceStatic<CNoisy<'R'>> sNoisyR;

void ResetByHandAndExit() {
  if (sNoisyR.Reset()) std::abort();  // never made: nothing to do
  sNoisyR.Get();
  if (!sNoisyR.Reset() || sNoisyR.State() != kOnceStaticNone) std::abort();
  if (sNoisyR.Reset()) std::abort();
  sNoisyR.Get();  // made again; its exit node is on the list only once
  std::fprintf(stderr, "[exit]");
  std::fflush(stderr);
  std::exit(0);
}

TEST(OnceStaticDeathTest, ResetDestroysAMadeStaticWhichCanBeMadeAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ResetByHandAndExit(), testing::ExitedWithCode(0),
              "^\\[make R\\]\\[destroy R\\]\\[make R\\]\\[exit\\]\\[destroy R\\]$");
}

struct CThrowsZero {
  CThrowsZero() { throw 0; }
};
TOnceStatic<CThrowsZero> sThrowsZero;

TEST(OnceStaticDeathTest, FailedConstructionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(sThrowsZero.Get(), "");
}

// ---- Safe construction

struct CThrowing {
  static inline int32_t liveAllocations = 0;
  explicit CThrowing(int32_t kind) {
    switch (kind) {
      case 0: return;
      case 1: throw 0;
      case 2: throw 5;
      case 3: throw kResultFail;
      case 4: throw 7L;
      case 5: throw std::bad_alloc();
      case 6: throw std::runtime_error("other");
      case 7: throw std::string("text");
      case 8: throw 0L;
    }
  }
  static void* operator new(size_t size) {
    ++liveAllocations;
    return ::operator new(size);
  }
  static void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++liveAllocations;
    return ::operator new(size, std::nothrow);
  }
  static void operator delete(void* p) noexcept {
    --liveAllocations;
    ::operator delete(p);
  }
  static void operator delete(void* p, const std::nothrow_t&) noexcept {
    --liveAllocations;
    ::operator delete(p);
  }
};

TEST(SafeNew, CodeTable) {
  const struct {
    int32_t kind;
    UlqResult code;
  } cases[] = {
      {0, 0},
      {1, static_cast<UlqResult>(0x8007023Eu)},
      {2, 5},
      {3, kResultFail},
      {4, 7},
      {5, kResultOutOfMemory},
      {6, kResultUnhandledException},
      {7, kResultUnhandledException},
      {8, kResultUnhandledException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Quiet mode into new memory.
    TSafeNewRecord<CThrowing> quiet;
    EXPECT_EQ(SafeNew(quiet, c.kind), c.code);
    EXPECT_EQ(quiet.code, c.code);
    EXPECT_EQ(quiet.object != nullptr, c.code == 0);
    delete quiet.object;
    EXPECT_EQ(CThrowing::liveAllocations, 0);  // freed again when the constructor threw

    // Throwing mode records the code and rethrows the original exception.
    TSafeNewRecord<CThrowing> throwing;
    throwing.flags = kSafeNewThrowing;
    bool threw = false;
    try {
      SafeNew(throwing, c.kind);
    } catch (...) {
      threw = true;
    }
    EXPECT_EQ(threw, c.code != 0);
    EXPECT_EQ(throwing.code, c.code);
    delete throwing.object;
    EXPECT_EQ(CThrowing::liveAllocations, 0);

    // Given storage: constructed in place, nothing allocated.
    alignas(CThrowing) unsigned char storage[sizeof(CThrowing)];
    TSafeNewRecord<CThrowing> inPlace;
    inPlace.storage = storage;
    EXPECT_EQ(SafeNew(inPlace, c.kind), c.code);
    EXPECT_EQ(inPlace.object, c.code == 0 ? reinterpret_cast<CThrowing*>(storage) : nullptr);
    EXPECT_EQ(CThrowing::liveAllocations, 0);
  }
}

TEST(SafeNew, ThrowingModeRethrowsTheSameValue) {
  TSafeNewRecord<CThrowing> record;
  record.flags = kSafeNewThrowing;
  try {
    SafeNew(record, 3);
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, kResultFail);
  }
}

struct CNoMemory {
  static inline int32_t constructed = 0;
  CNoMemory() { ++constructed; }
  static void* operator new(size_t size) { return ::operator new(size); }
  static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};

TEST(SafeNew, QuietAllocationFailureIsOutOfMemory) {
  CNoMemory* object = reinterpret_cast<CNoMemory*>(0x1);
  EXPECT_EQ(SafeNewRaw(&object), kResultOutOfMemory);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CNoMemory::constructed, 0);
}

}  // namespace
