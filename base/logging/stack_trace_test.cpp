#include "base/logging/stack_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "base/threads/mx_platform.h"
#include "base/threads/mx_threads.h"

// What the platform's test file says: whether other threads' stacks are
// walked, and whether frame names carry their parameter lists.
extern const bool kStackTraceWalksOtherThreads;
extern const bool kStackTraceNamesHaveParameters;

// Functions whose frames the tests look for. On Linux the test binary exports
// exactly these (and nothing else) to its dynamic symbol table, which is what
// the symbol look-up reads.
namespace stack_trace_probe {

volatile int32_t gSink = 0;  // work after each call: no tail calls

[[gnu::noinline]] void Innermost(int32_t depth, CBackTrace* out) {
  out->Capture(kBackTraceSourceCurrentThread, 0);
  gSink = gSink + depth;
}

[[gnu::noinline]] void Middle(int32_t depth, const char* label, CBackTrace* out) {
  Innermost(depth + 1, out);
  gSink = gSink + label[0];
}

[[gnu::noinline]] void Parked(CTestGate* parked, CTestGate* release) {
  parked->Open();
  release->Wait();
  gSink = gSink + 1;
}

}  // namespace stack_trace_probe

namespace {

uint64_t AddressOf(void (*function)(int32_t, CBackTrace*)) { return reinterpret_cast<uintptr_t>(function); }
uint64_t AddressOf(void (*function)(int32_t, const char*, CBackTrace*)) {
  return reinterpret_cast<uintptr_t>(function);
}
uint64_t AddressOf(void (*function)(CTestGate*, CTestGate*)) { return reinterpret_cast<uintptr_t>(function); }

struct CToolchainName {
  std::string demangled;  // as c++filt prints it
  std::string bare;       // as c++filt -p prints it (no parameter list)
};

// The probe functions' names as the toolchain's nm lists them and c++filt
// demangles them (written next to the test binary when it is linked).
std::map<std::string, CToolchainName> ToolchainNames() {
  std::map<std::string, CToolchainName> names;
  std::ifstream in(TARNIX_TEST_DATA_DIR "/stack_trace_probe_names.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    const size_t second = line.find('\t', tab + 1);
    if (tab == std::string::npos || second == std::string::npos) continue;
    names[line.substr(0, tab)] = {line.substr(tab + 1, second - tab - 1), line.substr(second + 1)};
  }
  return names;
}

// The name a frame of the probe whose mangled name contains part shows.
std::string ToolchainName(const std::map<std::string, CToolchainName>& names, const char* part) {
  for (const auto& [mangled, name] : names) {
    if (mangled.find(part) != std::string::npos) {
      return kStackTraceNamesHaveParameters ? name.demangled : name.bare;
    }
  }
  ADD_FAILURE() << "no probe symbol with " << part;
  return "?";
}

// A helper thread, named, parked inside stack_trace_probe::Parked.
class CParkedThread {
 public:
  CParkedThread() : mThread([this] { Body(); }) { EXPECT_TRUE(mParked.Wait()); }
  ~CParkedThread() {
    mRelease.Open();
    mThread.join();
  }
  uint32_t Id() const { return mId; }

 private:
  void Body() {
    mId = MxGetCurrentThreadId();
    MxSysSetThreadName("stack probe");
    stack_trace_probe::Parked(&mParked, &mRelease);
    MxSysThreadEnding();
  }
  CTestGate mParked;
  CTestGate mRelease;
  uint32_t mId = 0;
  std::thread mThread;
};

class CCountingInhibitor : public CStackTraceInhibitor {
 public:
  CCountingInhibitor(bool answer, int32_t* asked, bool* destroyed)
      : mAnswer(answer), mAsked(asked), mDestroyed(destroyed) {}
  ~CCountingInhibitor() override { *mDestroyed = true; }
  bool Inhibits(const CBackTrace&) override {
    ++*mAsked;
    return mAnswer;
  }

 private:
  bool mAnswer;
  int32_t* mAsked;
  bool* mDestroyed;
};

std::string StartOfFrame(const std::string& module, const std::string& name) {
  return (module.empty() ? "" : "[" + module + "] ") + name;
}

void CheckOwnStackNames(const std::map<std::string, CToolchainName>& names) {
  SCOPED_TRACE("own stack");
  const std::string inner = ToolchainName(names, "Innermost");
  const std::string middle = ToolchainName(names, "Middle");
  CBackTrace trace(false);
  stack_trace_probe::Middle(1, "m", &trace);
  ASSERT_GT(trace.count, 3);
  const std::string text = trace.GetText();
  // The capture routine's own frame is left out: the text starts in the probe,
  // and the module is named before the first frame only.
  EXPECT_EQ(text.rfind(StartOfFrame("base_tests", inner) + "+0x", 0), 0u) << text;
  EXPECT_NE(text.find(" <-- " + middle + "+0x"), std::string::npos) << text;
  EXPECT_EQ(std::string(SkipTraceFrames(text.c_str(), 1)).rfind(middle + "+0x", 0), 0u) << text;
}

void CheckFormattingRules(const std::map<std::string, CToolchainName>& names) {
  SCOPED_TRACE("formatting");
  const std::string inner = ToolchainName(names, "Innermost");
  const std::string middle = ToolchainName(names, "Middle");
  const std::string parked = ToolchainName(names, "Parked");
  CBackTrace trace(false);
  trace.frames[0] = 0x10;  // no symbol: its address, no module part
  trace.frames[1] = AddressOf(&stack_trace_probe::Innermost);
  trace.frames[2] = AddressOf(&stack_trace_probe::Middle);
  trace.frames[3] = AddressOf(&stack_trace_probe::Parked) + 0x1;
  trace.count = 4;
  char out[2048];
  const std::string expected = "10 <-- " + StartOfFrame("base_tests", inner) + " <-- " + middle +
                               " <-- " + parked + "+0x1";
  int32_t n = FormatBackTraceFrames(trace, out, sizeof out, 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), expected);
  n = FormatBackTraceFrames(trace, out, sizeof out, 2);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
            StartOfFrame("base_tests", middle) + " <-- " + parked + "+0x1");
  // A piece that does not fit is cut at the capacity.
  n = FormatBackTraceFrames(trace, out, 9, 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), expected.substr(0, 9));
}

void CheckCachedTexts() {
  SCOPED_TRACE("cache");
  CBackTrace traces[2] = {CBackTrace(false), CBackTrace(false)};
  volatile int32_t rounds = 2;  // one call site, not unrolled
  for (int32_t i = 0; i < rounds; ++i) stack_trace_probe::Middle(1, "m", &traces[i]);
  ASSERT_EQ(traces[0], traces[1]);
  EXPECT_EQ(traces[0].hash, traces[1].hash);
  const char* first = traces[0].GetText();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(traces[1].GetText(), first);
  CBackTrace elsewhere(false);
  stack_trace_probe::Innermost(1, &elsewhere);
  EXPECT_NE(elsewhere.GetText(), first);

  const int32_t length = static_cast<int32_t>(std::strlen(first));
  char out[16] = "unchanged";
  EXPECT_EQ(traces[0].CopyText(out, 1), 0);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(traces[0].CopyText(out, 6), 5);
  EXPECT_EQ(std::string(out), std::string(first, 5));
  EXPECT_EQ(traces[0].CopyText(nullptr, 100000), length);
  const char* here = GetCurrentStackText();
  ASSERT_NE(here, nullptr);
  EXPECT_GT(std::strlen(here), 0u);
}

void CheckInhibitors() {
  SCOPED_TRACE("inhibitors");
  CBackTrace trace(false);
  stack_trace_probe::Middle(7, "inhibited", &trace);  // a stack not shown before
  int32_t askedFirst = 0, askedSecond = 0, askedThird = 0;
  bool destroyedFirst = false, destroyedSecond = false, destroyedThird = false;
  auto first = RegisterStackTraceInhibitor(new CCountingInhibitor(false, &askedFirst, &destroyedFirst));
  auto second = RegisterStackTraceInhibitor(new CCountingInhibitor(true, &askedSecond, &destroyedSecond));
  auto third = RegisterStackTraceInhibitor(new CCountingInhibitor(true, &askedThird, &destroyedThird));
  EXPECT_STREQ(trace.GetText(), "<Inhibited>");
  EXPECT_EQ(askedFirst, 1);
  EXPECT_EQ(askedSecond, 1);
  EXPECT_EQ(askedThird, 0);  // the first claim ends the question

  UnregisterStackTraceInhibitor(second);
  EXPECT_TRUE(destroyedSecond);
  EXPECT_STREQ(trace.GetText(), "<Inhibited>");  // the third claims it now
  EXPECT_EQ(askedThird, 1);
  UnregisterStackTraceInhibitor(third);
  UnregisterStackTraceInhibitor(first);
  EXPECT_TRUE(destroyedFirst && destroyedThird);
  // Nothing was cached while the stack was inhibited.
  const char* text = trace.GetText();
  ASSERT_NE(text, nullptr);
  EXPECT_STRNE(text, "<Inhibited>");
  EXPECT_EQ(trace.GetText(), text);
}

void CheckOtherThreadAndDump(const std::map<std::string, CToolchainName>& names) {
  SCOPED_TRACE("other threads");
  const std::string parked = ToolchainName(names, "Parked");
  CParkedThread helper;
  char description[64] = "stale";
  CBackTrace trace(false);
  const bool walked = trace.Capture(kBackTraceSourceThreadIdAlt, helper.Id(), description, sizeof description);
  EXPECT_EQ(walked, kStackTraceWalksOtherThreads);
  EXPECT_STREQ(description, "stack probe");
  if (walked) {
    const std::string text = trace.GetText();
    EXPECT_NE(text.find(parked + "+0x"), std::string::npos) << text;
  } else {
    EXPECT_EQ(trace.count, 0);
  }

  std::vector<char> out(1 << 20);
  const int32_t n = DumpAllThreadStacks(out.data(), static_cast<int32_t>(out.size()), true, "|\n");
  const std::string dump(out.data(), static_cast<size_t>(n));
  // The calling thread is captured in place, without its description.
  const std::string own = "Thread " + std::to_string(MxGetCurrentThreadId()) + ": ";
  const size_t at = dump.find(own);
  ASSERT_NE(at, std::string::npos) << dump;
  EXPECT_NE(dump.substr(at + own.size(), 3), "n/a");
  const std::string other = "Thread " + std::to_string(helper.Id()) + " (stack probe): ";
  const size_t otherAt = dump.find(other);
  ASSERT_NE(otherAt, std::string::npos) << dump;
  const std::string otherText = dump.substr(otherAt + other.size(), dump.find("|\n", otherAt) - otherAt - other.size());
  if (walked) {
    EXPECT_NE(otherText.find(parked + "+0x"), std::string::npos) << otherText;
  } else {
    EXPECT_EQ(otherText, "n/a");
  }
  EXPECT_EQ(dump.substr(dump.size() - 2), "|\n");

  // Without headers a thread without a text is left out entirely.
  const int32_t bare = DumpAllThreadStacks(out.data(), static_cast<int32_t>(out.size()), false, nullptr);
  const std::string bareDump(out.data(), static_cast<size_t>(bare));
  EXPECT_EQ(bareDump.find("n/a"), std::string::npos);
  EXPECT_EQ(bareDump.find("Thread "), std::string::npos);
  EXPECT_EQ(bareDump.substr(bareDump.size() - 2), "\r\n");

  char tiny[8] = "unused";
  EXPECT_EQ(DumpAllThreadStacks(tiny, sizeof tiny, true, nullptr), 0);  // "Thread N: " does not fit
  EXPECT_EQ(DumpAllThreadStacks(tiny, 0, false, nullptr), 0);
}

}  // namespace

// Every check that symbolises frames or walks other threads, in one test:
// reading the test binary's debug information is slow under Wine and happens
// once per process.
TEST(StackTrace, TextsNamesCachesAndDumps) {
  const auto names = ToolchainNames();
  ASSERT_FALSE(names.empty()) << "no probe names from nm and c++filt";
  CheckOwnStackNames(names);
  CheckFormattingRules(names);
  CheckCachedTexts();
  CheckInhibitors();
  CheckOtherThreadAndDump(names);
}

TEST(StackTrace, DemangledNamesMatchCxxFiltAndAreCached) {
  for (const auto& [mangled, name] : ToolchainNames()) {
    const char* text = DemangleSymbolNameCached(mangled.c_str());
    ASSERT_NE(text, nullptr) << mangled;
    EXPECT_EQ(text, name.demangled);
    EXPECT_EQ(DemangleSymbolNameCached(std::string(mangled).c_str()), text);  // one cached text
  }
  EXPECT_STREQ(DemangleSymbolNameCached("i"), "int");  // bare types allowed
  EXPECT_STREQ(DemangleSymbolNameCached("PKc"), "char const*");
  EXPECT_EQ(DemangleSymbolNameCached("not mangled"), nullptr);
  EXPECT_EQ(DemangleSymbolNameCached("not mangled"), nullptr);  // tried again, still nothing
  EXPECT_EQ(DemangleSymbolNameCached(nullptr), nullptr);
}

TEST(StackTrace, CapturesOnlyFromKnownSources) {
  CBackTrace trace(false);
  char description[16] = "stale";
  for (int32_t source : {0, 2, 5, -1}) {
    EXPECT_FALSE(trace.Capture(source, MxGetCurrentThreadId(), description, sizeof description)) << source;
    EXPECT_EQ(trace.count, 0);
    EXPECT_STREQ(description, "");
  }
  // The calling thread by its id is captured in place, without a description.
  std::strcpy(description, "stale");
  for (int32_t source : {1, 3, 4}) {
    CBackTrace own(false);
    EXPECT_TRUE(own.Capture(source, MxGetCurrentThreadId(), description, sizeof description)) << source;
    EXPECT_GT(own.count, 2);
    EXPECT_NE(own.hash, 0u);
    EXPECT_STREQ(description, "");
  }
  CBackTrace captured;
  EXPECT_GT(captured.count, 2);
  CBackTrace none(0, 0);
  EXPECT_EQ(none.count, 0);
}

TEST(StackTrace, ComparesCountsFirstThenFrameBytes) {
  CBackTrace a(false), b(false);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_EQ(a.Compare(b), 0);
  a.count = 1;
  a.frames[0] = 0x0100;
  EXPECT_EQ(a.Compare(b), 1);
  EXPECT_EQ(b.Compare(a), -1);
  b.count = 1;
  b.frames[0] = 0x00FF;
  // Bytes in memory order: the low byte 0x00 of a sorts before 0xFF of b.
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  b.frames[0] = 0x0100;
  b.frames[1] = 7;  // beyond the count: not compared
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_TRUE(a == b);
}

TEST(StackTrace, WalkHashFoldsFramesAndNeverGivesZero) {
  const uint64_t cancelling[] = {1, 32};  // (1 rotl 5) xor 32 = 0
  EXPECT_EQ(CBackTrace::FoldFrameHash(cancelling, 2), 0xB33Fu);
  EXPECT_EQ(CBackTrace::FoldFrameHash(cancelling, 0), 0xB33Fu);
  const uint64_t frames[] = {0x1'0000'0003, 0x10};  // only the low 32 bits count
  EXPECT_EQ(CBackTrace::FoldFrameHash(frames, 2), (3u << 5) ^ 0x10u);
}

TEST(StackTrace, FormatsHexBytesWithoutLeadingZeroBytes) {
  struct Case {
    uint64_t value;
    int32_t bytes;
    int32_t capacity;
    const char* text;
  };
  const Case cases[] = {
      {0x1234, 8, 100, "1234"},
      {0xABC, 8, 100, "0abc"},
      {0, 8, 100, "00"},
      {0x00007FF612345678ull, 8, 100, "7ff612345678"},
      {0x1122334455667788ull, 8, 5, "7788"},  // two bytes fit: the low two
      {0x1122334455667788ull, 2, 100, "7788"},
      {0x12, 8, 2, ""},                       // no byte fits
  };
  for (const Case& c : cases) {
    char out[100];
    std::memset(out, 'x', sizeof out);
    FormatHexBytes(out, c.capacity, c.value, c.bytes);
    EXPECT_STREQ(out, c.text) << std::hex << c.value;
  }
  char untouched[4] = "abc";
  FormatHexBytes(untouched, 0, 1, 8);
  EXPECT_STREQ(untouched, "abc");
}

TEST(StackTrace, SkipsFramesOfATextUpToTheLastOne) {
  const char* text = "a <-- b <-- c";
  EXPECT_STREQ(SkipTraceFrames(text, 0), text);
  EXPECT_STREQ(SkipTraceFrames(text, -3), text);
  EXPECT_STREQ(SkipTraceFrames(text, 1), "b <-- c");
  EXPECT_STREQ(SkipTraceFrames(text, 2), "c");
  EXPECT_STREQ(SkipTraceFrames(text, 5), "c");
  EXPECT_STREQ(SkipTraceFrames("single", 3), "single");
}

TEST(StackTrace, ListsTheThreadsOfTheProcess) {
  CParkedThread helper;
  CThreadIdList list;
  ASSERT_TRUE(ListProcessThreads(&list));
  EXPECT_EQ(list.source, kBackTraceSourceThreadId);
  const uint64_t* begin = list.ids;
  const uint64_t* end = list.ids + list.count;
  EXPECT_NE(std::find(begin, end, uint64_t{MxGetCurrentThreadId()}), end);
  EXPECT_NE(std::find(begin, end, uint64_t{helper.Id()}), end);

}
