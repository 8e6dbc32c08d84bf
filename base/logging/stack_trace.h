#pragma once
// Stack traces for diagnostics: record the call stack of the calling thread
// or of another thread of the process, turn it into one line of text (frames
// joined by " <-- ", with module and symbol names), cache that text per
// distinct stack, and write the stacks of all threads into one buffer.
//
//   CBackTrace trace;                       // the calling thread, here
//   const char* text = trace.GetText();     // valid for the process's life
//
// A text reads, for example,
//   [app] Worker::Run+0x2a <-- Worker::Loop+0x10 <-- [libc] start_thread+0x2f
// (the module part stands only where the module changes). A frame whose
// symbol cannot be found shows its address in hexadecimal; on Linux only
// symbols of the dynamic symbol table are found.
//
// Another thread is suspended for its walk on Windows; on Linux walking
// another thread's stack is not offered and such a capture fails.
#include <cstdint>

inline constexpr int32_t kBackTraceMaxFrames = 128;

// Capture sources.
inline constexpr int32_t kBackTraceSourceNone = 0;           // the capture fails
inline constexpr int32_t kBackTraceSourceCurrentThread = 1;
inline constexpr int32_t kBackTraceSourceThreadId = 3;       // 4 behaves alike
inline constexpr int32_t kBackTraceSourceThreadIdAlt = 4;

// A recorded stack: a plain value, copied whole.
struct CBackTrace {
  uint64_t frames[kBackTraceMaxFrames] = {};  // code addresses, innermost first
  int32_t count = 0;                          // valid frames, 0..128
  uint32_t hash = 0;                          // digest of the frames

  // Captures the calling thread's stack when capture is true.
  explicit CBackTrace(bool capture = true);
  // Captures the stack that source and threadId name (no description).
  CBackTrace(int32_t source, uint64_t threadId);

  // Records frames: the calling thread's (source 1, or 3 / 4 with its own
  // id), replacing what the record holds, or another thread's (3 / 4),
  // appended. A given description buffer is first emptied, then receives
  // another thread's description in UTF-8 when it has one. True when at
  // least one frame was recorded. The first frame of an own-thread capture
  // lies inside Capture itself.
  bool Capture(int32_t source, uint64_t threadId, char* description = nullptr,
               int32_t descriptionCapacity = 0);

  // -1, 0 or 1: fewer frames sort first; equal counts compare the frame
  // words' bytes in memory order.
  int32_t Compare(const CBackTrace& other) const;
  bool operator==(const CBackTrace& other) const { return Compare(other) == 0; }

  // The text of this stack without its first frame (the capture routine),
  // cached: equal stacks give the same pointer, valid until the process
  // ends. "<Inhibited>" when a registered inhibitor claims the stack; null
  // only without memory for a new text.
  const char* GetText() const;
  // Copies the text, at most capacity - 1 bytes plus a terminating zero, and
  // returns the bytes copied (0 and nothing written when none fit). Without
  // an output: the length it would copy.
  int32_t CopyText(char* output, int32_t capacity) const;

  // The frame digest of a stack walk: h = (h rotated left by 5) xor the low
  // 32 bits of each frame; 0 becomes 0xB33F.
  static uint32_t FoldFrameHash(const uint64_t* frames, int32_t count);
};

// The text of the calling thread's stack, captured here.
const char* GetCurrentStackText();

// Writes the text of frames first..count-1 into output (at most capacity
// bytes, no terminator); returns the bytes written.
int32_t FormatBackTraceFrames(const CBackTrace& trace, char* output, int32_t capacity,
                              int32_t firstFrame);

// Moves past up to n occurrences of "<-- " in text; stops at the first miss.
const char* SkipTraceFrames(const char* text, int32_t n);

// The threads of this process.
struct CThreadIdList {
  static constexpr int32_t kMaxThreads = 512;
  int32_t source = 0;  // the capture source the ids are meant for
  int32_t count = 0;
  uint64_t ids[kMaxThreads] = {};
};

// Fills list with the process's thread ids (source 3), at most 512; true
// when at least one was found. Otherwise the list holds the single id 0
// with source 1 (the calling thread) and the result is false.
bool ListProcessThreads(CThreadIdList* list);

// Writes the stacks of all threads into output, in list order, each followed
// by separator (null: "\r\n"); with headers each begins with
// "Thread <id> (<description>): " or "Thread <id>: ". Stops at the first
// piece that does not fit. Returns the bytes written (no terminator).
int32_t DumpAllThreadStacks(char* output, int32_t capacity, bool withHeaders,
                            const char* separator);

// Claims stacks whose text must not be shown.
class CStackTraceInhibitor {
 public:
  virtual ~CStackTraceInhibitor();
  virtual bool Inhibits(const CBackTrace& trace) = 0;
};

struct CStackTraceInhibitorToken {
  CStackTraceInhibitor* inhibitor = nullptr;
};

// Appends the inhibitor to the registry, which owns it from now on (without
// memory for the registry's node it stays unregistered; the token still
// names it).
CStackTraceInhibitorToken RegisterStackTraceInhibitor(CStackTraceInhibitor* inhibitor);
// Takes the token's inhibitor out of the registry (when it is there) and
// destroys it.
void UnregisterStackTraceInhibitor(CStackTraceInhibitorToken token);

// The name demangled with bare types allowed ("i" gives "int"), cached; null
// when it does not demangle (then tried again on every call).
const char* DemangleSymbolNameCached(const char* name);

// value's low byteCount bytes in lower-case hexadecimal, most significant
// first, leading zero bytes dropped (the last byte always written), at most
// (capacity - 1) / 2 bytes, terminated. 0x1234 gives "1234", 0xABC "0abc".
void FormatHexBytes(char* output, int32_t capacity, uint64_t value, int32_t byteCount);

// Start-up step: makes the demangled-name cache.
void InitStackTraceStatics();
