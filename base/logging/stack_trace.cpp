/*
 * Turns recorded call stacks into one-line texts and keeps those texts in a cache. Capture fills a
 * record's frames and digest through the platform calls; GetText then asks the inhibitors, looks
 * in the cache, and has FormatBackTraceFrames build the text on a miss. DumpAllThreadStacks runs
 * the same path for each listed thread. One spin lock covers both the inhibitor list and symbol
 * lookup, so IsInhibited gives it back before formatting takes it again.
 */
#include "base/logging/stack_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/containers/concurrent_hash_map.h"
#include "base/system/mem_utils.h"
#include "base/threads/mx_threads.h"
#include "base/objects/once_static.h"
#include "base/threads/spin_lock.h"
#include "base/logging/stack_trace_platform.h"

namespace {

// Guards the inhibitor list and every use of the symbol handler.
constinit CSpinLock sStackTraceLock{};

struct CInhibitorNode {
  CStackTraceInhibitor* inhibitor;
  CInhibitorNode* next;
  CInhibitorNode* previous;
};

// Registration order; changed and read under sStackTraceLock.
struct CInhibitorList {
  CInhibitorNode* first = nullptr;
  CInhibitorNode* last = nullptr;
  int32_t count = 0;
};
constinit TOnceStatic<CInhibitorList> sStackTraceInhibitors;

// Equal compares frames and ignores the digest, while Hash returns the stored digest without
// computing it. A record's hash must therefore be set before it is looked up, and changing frames
// by hand without refreshing it breaks the lookup.
struct CBackTraceKeyTraits {
  static const CBackTrace* Empty() { return nullptr; }
  static const CBackTrace* Deleted() {
    return reinterpret_cast<const CBackTrace*>(~static_cast<uintptr_t>(0));
  }
  static uint32_t Hash(const CBackTrace* key) { return key->hash; }
  static bool Equal(const CBackTrace* a, const CBackTrace* b) { return a->Compare(*b) == 0; }
};

using CTraceTextMap = TConcurrentHashMap<const CBackTrace*, const char*, CBackTraceKeyTraits>;
using CDemangledNameMap = TConcurrentHashMap<const char*, const char*, CStringKeyTraits>;

// The caches are never destroyed: texts handed out stay valid, and a thread
// still looking something up at exit finds its tables in place.
template <class Map>
struct TLastingMap {
  // A plain pointer without a destructor, so destroying the holder leaves the map alone.
  Map* map;
  explicit TLastingMap(int32_t requestedSize) : map(new Map(requestedSize)) {}
};
constinit TOnceStatic<TLastingMap<CTraceTextMap>> sTraceTextCache;
constinit TOnceStatic<TLastingMap<CDemangledNameMap>> sDemangledNameCache;

CTraceTextMap& TraceTextCache() { return *sTraceTextCache.Get(512).map; }
CDemangledNameMap& DemangledNameCache() { return *sDemangledNameCache.Get(512).map; }

constexpr char kInhibitedText[] = "<Inhibited>";
constexpr int32_t kTextBufferSize = 8192;
constexpr int32_t kLineSize = 512;
constexpr int32_t kModuleNameSize = 100;

// Inhibits runs with the lock held. An implementation must not call GetText or register or
// unregister inhibitors, since these take the same lock.
bool IsInhibited(const CBackTrace& trace) {
  CInhibitorList& list = sStackTraceInhibitors.Get();
  CSpinLockGuard guard(&sStackTraceLock);
  for (CInhibitorNode* node = list.first; node != nullptr; node = node->next) {
    if (node->inhibitor->Inhibits(trace)) return true;
  }
  return false;
}

// Appends piece at used; a piece that does not fit is cut at the capacity.
// False once the output is full.
bool AppendPiece(char* output, int32_t capacity, int32_t& used, const char* piece) {
  const int32_t length = static_cast<int32_t>(std::strlen(piece));
  const int32_t room = capacity - used;
  const int32_t n = length < room ? length : room;
  std::memcpy(output + used, piece, static_cast<size_t>(n));
  used += n;
  // An exact fit also counts as full. With capacity 10 and used 7, " <-- " is cut to 3 bytes, and
  // a 3-byte piece goes in whole; both leave used at 10 and return false.
  return n == length && used < capacity;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording

CBackTrace::CBackTrace(bool capture) {
  if (capture) Capture(kBackTraceSourceCurrentThread, 0);
}

// The result of Capture is dropped here; after a failure count is still 0, which is how a caller
// can tell.
CBackTrace::CBackTrace(int32_t source, uint64_t threadId) { Capture(source, threadId); }

// Never inlined: the texts leave out the first frame as the capture's own.
[[gnu::noinline]] bool CBackTrace::Capture(int32_t source, uint64_t threadId, char* description,
                                           int32_t descriptionCapacity) {
  if (description != nullptr && descriptionCapacity > 0) description[0] = '\0';
  const bool byId = source == kBackTraceSourceThreadId || source == kBackTraceSourceThreadIdAlt;
  if (source != kBackTraceSourceCurrentThread && !byId) return false;

  uint32_t platformHash = 0;
  // A thread asking for its own id takes the direct path, because it cannot be stopped and walked
  // by itself. Its description then stays empty.
  if (source == kBackTraceSourceCurrentThread || threadId == MxGetCurrentThreadId()) {
    count = StackSysCaptureCurrent(frames, kBackTraceMaxFrames, &platformHash);
  } else {
    // The platform walk takes 32-bit ids; a larger value would be cut down and could name a
    // different thread.
    if (threadId > UINT32_MAX) return false;
    if (description == nullptr) descriptionCapacity = 0;
    // New frames go behind those already held: with count 100 they start at frames[100] and have
    // room for 28. The lock is handed over untaken, as the platform code decides when to hold it.
    const int32_t walked = StackSysCaptureThread(
        static_cast<uint32_t>(threadId), frames + count, kBackTraceMaxFrames - count, description,
        descriptionCapacity, &sStackTraceLock);
    if (walked < 0) return false;
    count += walked;
  }
  if (count <= 0) return false;
  // The fold covers the whole record, so frames held from an earlier capture count towards the
  // digest too.
  hash = platformHash != 0 ? platformHash : FoldFrameHash(frames, count);
  return true;
}

// The rotation makes the order of frames matter: 0x10 then 0x3 gives 0x203, while 0x3 then 0x10
// gives 0x70.
uint32_t CBackTrace::FoldFrameHash(const uint64_t* frames, int32_t count) {
  uint32_t h = 0;
  for (int32_t i = 0; i < count; ++i) {
    h = ((h << 5) | (h >> 27)) ^ static_cast<uint32_t>(frames[i]);
  }
  return h != 0 ? h : 0xB33Fu;
}

// Slots beyond count are not compared. The byte order is good for equality and a stable sort, not
// for address order: on a little-endian machine 0x0100 sorts before 0x0001.
int32_t CBackTrace::Compare(const CBackTrace& other) const {
  if (this == &other) return 0;
  if (count != other.count) return count < other.count ? -1 : 1;
  const int32_t n = count > 0 ? count : 0;
  const int c = std::memcmp(frames, other.frames, static_cast<size_t>(n) * sizeof(frames[0]));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Texts

const char* CBackTrace::GetText() const {
  // Asked before the cache on every call, so an inhibitor registered later still hides a stack
  // whose text is already cached. The replacement text itself is not cached.
  if (IsInhibited(*this)) return kInhibitedText;
  CTraceTextMap& cache = TraceTextCache();
  if (const char* text = cache.Find(this)) return text;

  char buffer[kTextBufferSize];
  // One byte is held back, so a text has at most 8191 bytes. A record with no frames, or just one,
  // gives an empty text, which is cached like any other.
  const int32_t length = FormatBackTraceFrames(*this, buffer, kTextBufferSize - 1, 1);
  char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (text == nullptr) return nullptr;
  std::memcpy(text, buffer, static_cast<size_t>(length));
  text[length] = '\0';
  // Texts are never freed; the key is dropped when an equal one is there.
  if (auto* key = new (std::nothrow) CBackTrace(*this)) {
    // The map keeps the key's address, so it gets a heap copy: this record may be a temporary, as
    // in GetCurrentStackText. Without memory for the key the text is still returned, just not
    // cached.
    if (cache.Insert(key, text)) delete key;
  }
  return text;
}

int32_t CBackTrace::CopyText(char* output, int32_t capacity) const {
  const char* text = GetText();
  int32_t n = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  // With a 10-byte text and capacity 8, n becomes 7 and the zero goes to output[7]. Capacity 1 or
  // less gives 0 and leaves output untouched.
  if (n > capacity - 1) n = capacity - 1;
  if (n <= 0) return 0;
  if (output != nullptr) {
    std::memcpy(output, text, static_cast<size_t>(n));
    output[n] = '\0';
  }
  return n;
}

const char* GetCurrentStackText() { return CBackTrace().GetText(); }

int32_t FormatBackTraceFrames(const CBackTrace& trace, char* output, int32_t capacity,
                              int32_t firstFrame) {
  if (output == nullptr || capacity <= 0) return 0;
  // Held for the whole loop, since StackSysSymbolize requires the caller to own the lock.
  CSpinLockGuard guard(&sStackTraceLock);
  int32_t used = 0;
  uint64_t moduleBase = 0;
  const int32_t count = trace.count < kBackTraceMaxFrames ? trace.count : kBackTraceMaxFrames;
  for (int32_t i = firstFrame < 0 ? 0 : firstFrame; i < count; ++i) {
    CFrameSymbol symbol{};
    char module[kModuleNameSize] = "";
    if (StackSysSymbolize(trace.frames[i], &symbol)) {
      // Frames without a known module leave moduleBase as it was, so returning to the same module
      // after them does not print its name again.
      if (symbol.moduleBase != 0 && symbol.moduleBase != moduleBase) {
        // 33 leaves room for 32 characters and the zero. A module without a name is shown by its
        // base address instead.
        if (!StackSysModuleName(symbol.moduleBase, trace.frames[i], module, 33) || module[0] == '\0') {
          FormatHexBytes(module, kModuleNameSize, symbol.moduleBase, 8);
        }
        moduleBase = symbol.moduleBase;
      }
    } else {
      FormatHexBytes(symbol.name, CFrameSymbol::kNameCapacity, trace.frames[i], 8);
      symbol.displacement = 0;
    }

    const char* name = symbol.name;
    // kDemangleTypes is left out here, so a plain function called "i" is not turned into "int". On
    // null the raw name, or the hexadecimal address, is used.
    char* demangled = StackSysDemangle(symbol.name, kDemangleParams | kDemangleAnsi);
    if (demangled != nullptr) name = demangled;
    char line[kLineSize];
    int32_t lineUsed = 0;
    // The prefix takes at most 35 bytes (32 for the name, 3 around it), so the size left for the
    // name below stays positive.
    if (module[0] != '\0') lineUsed = std::snprintf(line, sizeof line, "[%s] ", module);
    if (symbol.displacement != 0) {
      std::snprintf(line + lineUsed, sizeof line - static_cast<size_t>(lineUsed), "%s+0x%llx", name,
                    static_cast<unsigned long long>(symbol.displacement));
    } else {
      std::snprintf(line + lineUsed, sizeof line - static_cast<size_t>(lineUsed), "%s", name);
    }
    // Freed only now because name may point into it until the line is written.
    std::free(demangled);

    if (used > 0 && !AppendPiece(output, capacity, used, " <-- ")) break;
    if (!AppendPiece(output, capacity, used, line)) break;
  }
  return used;
}

// The result points into text. For "a <-- b <-- c", n = 1 gives "b <-- c" and n = 5 gives "c".
const char* SkipTraceFrames(const char* text, int32_t n) {
  if (text == nullptr) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const char* next = std::strstr(text, "<-- ");
    if (next == nullptr) break;
    text = next + 4;
  }
  return text;
}

void FormatHexBytes(char* output, int32_t capacity, uint64_t value, int32_t byteCount) {
  if (output == nullptr || capacity <= 0) return;
  if (byteCount > 8) byteCount = 8;
  // Each byte needs two digits, plus one place for the zero. Too small an output loses the high
  // bytes: 0x123456 with capacity 5 gives "3456".
  if (byteCount > (capacity - 1) / 2) byteCount = (capacity - 1) / 2;
  static constexpr char kDigits[] = "0123456789abcdef";
  int32_t used = 0;
  for (int32_t i = byteCount - 1; i >= 0; --i) {
    const uint32_t byte = static_cast<uint32_t>(value >> (8 * i)) & 0xFFu;
    // Only zeros before the first written byte are skipped: 0x120034 keeps its middle "00", and
    // the value 0 gives "00".
    if (byte == 0 && used == 0 && i > 0) continue;  // leading zero bytes
    output[used++] = kDigits[byte >> 4];
    output[used++] = kDigits[byte & 0xF];
  }
  output[used] = '\0';
}

// ---------------------------------------------------------------------------
// All threads

bool ListProcessThreads(CThreadIdList* list) {
  int32_t count = 0;
  if (StackSysListThreads(list->ids, CThreadIdList::kMaxThreads, &count) && count > 0) {
    list->source = kBackTraceSourceThreadId;
    list->count = count;
    return true;
  }
  // The fallback is still a list that can be captured from: for this source Capture ignores the
  // id.
  list->source = kBackTraceSourceCurrentThread;
  list->count = 1;
  list->ids[0] = 0;
  return false;
}

int32_t DumpAllThreadStacks(char* output, int32_t capacity, bool withHeaders,
                            const char* separator) {
  if (separator == nullptr) separator = "\r\n";
  const size_t separatorLength = std::strlen(separator);
  auto* list = new (std::nothrow) CThreadIdList;  // 4 KB: kept off the stack
  if (list == nullptr) return 0;
  int32_t used = 0;
  if (ListProcessThreads(list) && output != nullptr) {
    for (int32_t t = 0; t < list->count; ++t) {
      // A fresh record for each thread, because Capture appends another thread's frames to what is
      // there.
      CBackTrace trace(false);
      if (withHeaders) {
        char description[1024];
        trace.Capture(list->source, list->ids[t], description, sizeof description - 1);
        char header[1280];
        const int32_t id = static_cast<int32_t>(list->ids[t]);
        if (description[0] != '\0') {
          std::snprintf(header, sizeof header, "Thread %d (%s): ", id, description);
        } else {
          std::snprintf(header, sizeof header, "Thread %d: ", id);
        }
        const int32_t length = static_cast<int32_t>(std::strlen(header));
        // The strict test, like the two below, keeps used under capacity, so the remaining room
        // stays positive when cast to size_t.
        if (length >= capacity - used) break;
        std::memcpy(output + used, header, static_cast<size_t>(length));
        used += length;
      } else {
        trace.Capture(list->source, list->ids[t]);
      }
      const char* text = trace.GetText();
      // A failed capture leaves an empty record and normally an empty text. With headers it reads
      // "n/a"; without them the thread is left out.
      if (text == nullptr || std::strlen(text) < 3) {
        if (!withHeaders) continue;
        text = "n/a";
      }
      const size_t length = std::strlen(text);
      if (length >= static_cast<size_t>(capacity - used)) break;
      std::memcpy(output + used, text, length);
      used += static_cast<int32_t>(length);
      // When the separator does not fit, the text just written stays and the dump ends there.
      if (static_cast<size_t>(capacity - used) <= separatorLength) break;
      std::memcpy(output + used, separator, separatorLength);
      used += static_cast<int32_t>(separatorLength);
    }
  }
  delete list;
  return used;
}

// ---------------------------------------------------------------------------
// Inhibitors

CStackTraceInhibitor::~CStackTraceInhibitor() = default;

CStackTraceInhibitorToken RegisterStackTraceInhibitor(CStackTraceInhibitor* inhibitor) {
  CStackTraceInhibitorToken token{inhibitor};
  if (inhibitor == nullptr) return token;
  CInhibitorList& list = sStackTraceInhibitors.Get();
  // Allocated before the lock is taken, so other threads do not spin while the heap works.
  auto* node = new (std::nothrow) CInhibitorNode{inhibitor, nullptr, nullptr};
  if (node == nullptr) return token;
  CSpinLockGuard guard(&sStackTraceLock);
  node->previous = list.last;
  if (list.last != nullptr) {
    list.last->next = node;
  } else {
    list.first = node;
  }
  list.last = node;
  ++list.count;
  return token;
}

void UnregisterStackTraceInhibitor(CStackTraceInhibitorToken token) {
  if (token.inhibitor == nullptr) return;
  CInhibitorList& list = sStackTraceInhibitors.Get();
  CInhibitorNode* found = nullptr;
  {
    // Inhibits is called under this same lock, so once the node is unlinked and the lock released,
    // no thread is still inside the inhibitor through the list.
    CSpinLockGuard guard(&sStackTraceLock);
    for (found = list.first; found != nullptr && found->inhibitor != token.inhibitor;
         found = found->next) {
    }
    if (found != nullptr) {
      (found->previous != nullptr ? found->previous->next : list.first) = found->next;
      (found->next != nullptr ? found->next->previous : list.last) = found->previous;
      --list.count;
    }
  }
  delete found;
  // Runs even when no node was found, which covers an inhibitor whose registration had no memory
  // for its node. It comes after the lock is released, so a destructor may take the lock.
  delete token.inhibitor;
}

// ---------------------------------------------------------------------------
// Demangling

const char* DemangleSymbolNameCached(const char* name) {
  if (name == nullptr) return nullptr;
  CDemangledNameMap& cache = DemangledNameCache();
  if (const char* text = cache.Find(name)) return text;
  char* text = StackSysDemangle(name, kDemangleParams | kDemangleAnsi | kDemangleTypes);
  // The map stores the pointer it is given, so the key is a copy that outlives the caller's name.
  // If the copy fails, the text is returned uncached.
  if (char* key = SafeStrDup(name)) {
    if (cache.Insert(key, text)) MemFree(key);  // an entry (a miss) was there
  }
  return text;
}

// Only this cache is made ahead of time; the one for stack texts appears with the first GetText
// that is not inhibited.
void InitStackTraceStatics() { DemangledNameCache(); }
