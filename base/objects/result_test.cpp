#include "base/objects/result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ResultName, NamesOfTheBaseFacilitiesAndEdges) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0, "Success"},
      {1, "UnknownError"},
      {0xFFFFFB30u, "UnknownError"},  // the stop code: bit 29/30 set
      {0x7FFFFFFFu, "UnknownError"},
      {0xC0070002u, "UnknownError"},  // bit 30 set: not looked up
      {0x80004001u, "Functionality or interface not implemented (E_NOTIMPL)"},
      {0x80004003u, "Invalid pointer (E_POINTER)"},
      {0x80004004u, "Call aborted (E_ABORT)"},
      {0x80004005u, "Generic failure (E_FAIL)"},
      {0x8000FFFFu, "Unexpected parameter or condition (E_UNEXPECTED)"},
      {0x80004002u, "UnknownError"},
      {0x80070002u, "File not found (ERROR_FILE_NOT_FOUND)"},
      {0x80070003u, "UnknownError"},
      {0x80070006u, "Invalid handle (ERROR_INVALID_HANDLE)"},
      {0x8007000Eu, "Out of memory (E_OUTOFMEMORY)"},
      {0x80070057u, "Invalid argument (E_INVALIDARG)"},
      {0x80070078u, "Function not implemented (ERROR_CALL_NOT_IMPLEMENTED)"},
      {0x8007023Eu, "Exception not handled (ERROR_UNHANDLED_EXCEPTION)"},
      {0x80990001u, "UnknownError"},  // no provider serves facility 0x99
      {0x80004005u | (1u << 29), "UnknownError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_STREQ(ResultName(static_cast<UlqResult>(c.code)), c.name);
  }
  EXPECT_EQ(ResultName(kResultFail), ResultName(MakeUlqFailure(kBaseResultFacility, 0x4005)));
  EXPECT_EQ(GetUlqResultFacility(kResultUnhandledException), kWin32ResultFacility);
  EXPECT_EQ(kStopCode, static_cast<UlqResult>(0xFFFFFB30u));
}

// Answers its text for the codes it was given, null otherwise.
class CTableProvider final : public ULQResultNameProvider {
 public:
  CTableProvider(int32_t first, int32_t end, std::vector<std::pair<UlqResult, const char*>> table)
      : ULQResultNameProvider(first, end), table_(std::move(table)) {}
  const char* GetResultName(UlqResult code) override {
    for (const auto& [c, name] : table_) {
      if (c == code) return name;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<UlqResult, const char*>> table_;
};

TEST(ResultName, NewerProviderFirstAndDestroyingOneUnlinksOnlyIt) {
  const UlqResult both = MakeUlqFailure(0x123, 1);
  const UlqResult olderOnly = MakeUlqFailure(0x123, 2);
  auto older = std::make_unique<CTableProvider>(
      0x123, -1, std::vector<std::pair<UlqResult, const char*>>{{both, "older"}, {olderOnly, "o2"}});
  auto middle = std::make_unique<CTableProvider>(
      0x124, -1, std::vector<std::pair<UlqResult, const char*>>{{MakeUlqFailure(0x124, 1), "m"}});
  auto newer = std::make_unique<CTableProvider>(
      0x123, -1, std::vector<std::pair<UlqResult, const char*>>{{both, "newer"}});
  EXPECT_EQ(older->firstFacility, 0x123);
  EXPECT_EQ(older->endFacility, 0x124);

  EXPECT_STREQ(ResultName(both), "newer");
  EXPECT_STREQ(ResultName(olderOnly), "o2");  // the newer one said null

  middle.reset();  // an inner provider
  EXPECT_STREQ(ResultName(MakeUlqFailure(0x124, 1)), "UnknownError");
  EXPECT_STREQ(ResultName(both), "newer");
  EXPECT_STREQ(ResultName(olderOnly), "o2");

  newer.reset();  // the head
  EXPECT_STREQ(ResultName(both), "older");
  older.reset();
  EXPECT_STREQ(ResultName(both), "UnknownError");
  // The rest of the list survives every unlink.
  EXPECT_STREQ(ResultName(kResultFail), "Generic failure (E_FAIL)");
  EXPECT_STREQ(ResultName(kResultInvalidArg), "Invalid argument (E_INVALIDARG)");
}

TEST(ResultName, ProviderWithNegativeFirstServesEveryFacility) {
  const UlqResult lowest = MakeUlqFailure(0, 0x42);
  const UlqResult highest = MakeUlqFailure(0x1FFF, 1);
  CTableProvider all(-5, -1, {{lowest, "lowest"}, {highest, "highest"}, {MakeUlqFailure(0x777, 3), "mid"}});
  EXPECT_EQ(all.firstFacility, 0);
  EXPECT_EQ(all.endFacility, 8192);
  EXPECT_STREQ(ResultName(lowest), "lowest");
  EXPECT_STREQ(ResultName(highest), "highest");
  EXPECT_STREQ(ResultName(MakeUlqFailure(0x777, 3)), "mid");
  // It is asked first but says null for the base codes.
  EXPECT_STREQ(ResultName(kResultPointer), "Invalid pointer (E_POINTER)");

  CTableProvider range(10, 12, {{MakeUlqFailure(11, 1), "eleven"}, {MakeUlqFailure(12, 1), "twelve"}});
  EXPECT_STREQ(ResultName(MakeUlqFailure(11, 1)), "eleven");
  EXPECT_STREQ(ResultName(MakeUlqFailure(12, 1)), "UnknownError");  // end is exclusive
}

TEST(ResultName, RegistrationRacesWithLookups) {
  constexpr int kThreads = 8;
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<CTableProvider>> providers(kThreads);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop.load()) {
      ASSERT_STREQ(ResultName(kResultAbort), "Call aborted (E_ABORT)");
    }
  });
  std::vector<std::thread> registrars;
  for (int i = 0; i < kThreads; ++i) {
    registrars.emplace_back([&providers, i] {
      providers[i] = std::make_unique<CTableProvider>(
          0x300 + i, -1,
          std::vector<std::pair<UlqResult, const char*>>{{MakeUlqFailure(0x300 + i, 1), "raced"}});
    });
  }
  for (auto& t : registrars) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_STREQ(ResultName(MakeUlqFailure(0x300 + i, 1)), "raced");
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  providers.clear();  // lookups must not race a provider's destruction
  EXPECT_STREQ(ResultName(MakeUlqFailure(0x300, 1)), "UnknownError");
}

TEST(ThrowIfFailed, ThrowsEveryNonZeroCodeAsInt) {
  EXPECT_EQ(IsThrowingDisabled(), 0);
  EXPECT_NO_THROW(ThrowIfFailed(0));
  for (UlqResult code : {1, kResultFail, kStopCode, -1}) {
    try {
      ThrowIfFailed(code);
      ADD_FAILURE() << "no throw for " << code;
    } catch (int thrown) {
      EXPECT_EQ(thrown, code);
    }
  }
}

// Only the low byte is the flag: a byte widened with garbage above it must
// not turn a false into a true.
TEST(ThrowIfTrueFalse, LookOnlyAtTheLowByte) {
  struct Case {
    int32_t flag;
    bool isTrue;
  };
  const Case cases[] = {{0, false}, {1, true}, {0xFF, true}, {0x100, false}, {0x7FFFFF00, false},
                        {-256, false}, {0x1001, true}, {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const auto thrown = [](void (*check)(int32_t), int32_t flag) {
      try {
        check(flag);
      } catch (int code) {
        EXPECT_EQ(code, kResultFail);
        return true;
      }
      return false;
    };
    EXPECT_EQ(thrown(&ThrowIfTrue, c.flag), c.isTrue);
    EXPECT_EQ(thrown(&ThrowIfFalse, c.flag), !c.isTrue);
  }
}

// Every kind of exception a catch site meets, and the code it must become: a
// thrown 0 must not read as success, and a long (64-bit on Linux) keeps its
// low 32 bits as the int it was thrown from did.
TEST(CodeOfCurrentException, MapsEachKindOfExceptionToItsCode) {
  struct Case {
    const char* what;
    void (*raise)();
    UlqResult expected;
  };
  const Case cases[] = {
      {"int code", [] { throw int(kResultFail); }, kResultFail},
      {"positive int", [] { throw int(7); }, 7},
      {"stop code", [] { ThrowIfFailed(kStopCode); }, kStopCode},
      {"int 0", [] { throw int(0); }, kResultUnhandledException},
      {"long code", [] { throw long(kResultInvalidArg); }, kResultInvalidArg},
      {"long 0", [] { throw long(0); }, kResultUnhandledException},
      {"bad_alloc", [] { throw std::bad_alloc(); }, kResultOutOfMemory},
      {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, kResultOutOfMemory},
      {"runtime_error", [] { throw std::runtime_error("x"); }, kResultUnhandledException},
      {"unsigned", [] { throw 5u; }, kResultUnhandledException},
      {"pointer", [] { throw "text"; }, kResultUnhandledException},
  };
  for (const Case& c : cases) {
    UlqResult code = kResultNotSet;
    try {
      c.raise();
    } catch (...) {
      code = CodeOfCurrentException();
    }
    EXPECT_EQ(code, c.expected) << c.what;
  }
  // Where long is wider than a code: an unsigned spelling of a code is that
  // code; a value no code can hold is no success, even when its low half is 0.
  if constexpr (sizeof(long) > sizeof(int32_t)) {
    const struct {
      int64_t thrown;
      UlqResult expected;
    } wide[] = {
        {int64_t{0x8C000001}, static_cast<UlqResult>(0x8C000001u)},
        {int64_t{1} << 32, kResultUnhandledException},
        {(int64_t{1} << 32) + 5, kResultUnhandledException},
        {int64_t{INT32_MIN} - 1, kResultUnhandledException},
    };
    for (const auto& c : wide) {
      UlqResult code = kResultNotSet;
      try {
        throw static_cast<long>(c.thrown);
      } catch (...) {
        code = CodeOfCurrentException();
      }
      EXPECT_EQ(code, c.expected) << c.thrown;
    }
  }
}

// A handler can ask for the code and still rethrow what it caught, unchanged.
TEST(CodeOfCurrentException, LeavesTheCaughtExceptionForARethrow) {
  try {
    try {
      throw std::runtime_error("kept");
    } catch (...) {
      EXPECT_EQ(CodeOfCurrentException(), kResultUnhandledException);
      throw;
    }
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "kept");
  }
}

}  // namespace
