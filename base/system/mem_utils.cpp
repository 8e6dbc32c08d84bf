#include "base/system/mem_utils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"

// ---- Strings and memory

int32_t SafeStrCmp(const char* a, const char* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (;; ++a, ++b) {
    const signed char ca = static_cast<signed char>(*a);
    const signed char cb = static_cast<signed char>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

static signed char UpperAscii(char c) {
  return static_cast<signed char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

int32_t SafeStrICmp(const char* a, const char* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (;; ++a, ++b) {
    const signed char ca = UpperAscii(*a);
    const signed char cb = UpperAscii(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int32_t SafeMemCmp(const void* a, const void* b, size_t n) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  if (n == 0) return 0;
  const int r = std::memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

size_t SafeStrLen(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

char* SafeStrDup(const char* s) {
  const size_t n = SafeStrLen(s);
  if (n >= UINT32_MAX) return nullptr;
  char* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) return nullptr;
  if (n > 0) std::memcpy(copy, s, n);
  copy[n] = 0;
  return copy;
}

void* MemAlloc(uint32_t size) { return std::malloc(size); }
void MemFree(void* p) { std::free(p); }
void* MemRealloc(void* p, size_t size) { return std::realloc(p, size); }

void* MemReallocAligned(void* p, size_t newSize, size_t alignment, size_t oldSize) {
  void* block = MemAllocAligned(newSize, alignment);
  if (block != nullptr && p != nullptr) {
    std::memcpy(block, p, oldSize < newSize ? oldSize : newSize);
    MemFreeAligned(p, oldSize, alignment);
  }
  return block;
}

void* MemCopy(void* dest, const void* src, size_t n) {
  if (n > 0) std::memcpy(dest, src, n);
  return dest;
}

void* MemSet(void* dest, int32_t byte, size_t n) {
  if (n > 0) std::memset(dest, byte, n);
  return dest;
}

// Byte reversal written so that compilers turn it into a single instruction.
static uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
static uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
static uint64_t Swap64(uint64_t v) {
  return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32) |
         Swap32(static_cast<uint32_t>(v >> 32));
}

void CopySwappingBytes(void* dest, const void* src, size_t total, size_t size) {
  if (total == 0 || dest == nullptr || src == nullptr) return;
  if (size <= 1) {
    std::memmove(dest, src, total);
    return;
  }
  if (size > 256) return;
  const size_t count = total / size;
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  // Each element is read completely before it is written, and the elements
  // are visited in the direction that never overwrites a source element not
  // yet read, so any overlap (in place included) works.
  const bool backward = d > s && d < s + count * size;
  auto element = [&](size_t i) {
    uint8_t* out = d + i * size;
    const uint8_t* in = s + i * size;
    switch (size) {
      case 2: {
        uint16_t v;
        std::memcpy(&v, in, 2);
        v = Swap16(v);
        std::memcpy(out, &v, 2);
        break;
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, in, 4);
        v = Swap32(v);
        std::memcpy(out, &v, 4);
        break;
      }
      case 8: {
        uint64_t v;
        std::memcpy(&v, in, 8);
        v = Swap64(v);
        std::memcpy(out, &v, 8);
        break;
      }
      default: {
        uint8_t scratch[256];
        for (size_t k = 0; k < size; ++k) scratch[k] = in[size - 1 - k];
        std::memcpy(out, scratch, size);
        break;
      }
    }
  };
  if (backward) {
    for (size_t i = count; i-- > 0;) element(i);
  } else {
    for (size_t i = 0; i < count; ++i) element(i);
  }
}

static const int32_t kPrimeSizes[] = {
    53,      97,      193,      389,      769,      1543,     3079,
    6151,    12289,   24593,    49157,    98317,    196613,   393241,
    786433,  1572869, 3145739,  6291469,  12582917, 50331653, 100663319};

int32_t NextPrime(int64_t n) {
  for (int32_t p : kPrimeSizes) {
    if (p >= n) return p;
  }
  return kPrimeSizes[sizeof(kPrimeSizes) / sizeof(kPrimeSizes[0]) - 1];
}

static const char kIndentText[] =
    "                                                                        "
    "                                ";
static_assert(sizeof(kIndentText) == 105, "104 spaces of indentation");

const char* Indent(int32_t level) {
  if (level <= 0) return kIndentText + 104;
  if (level > 26) level = 26;
  return kIndentText + 104 - 4 * level;
}

// ---- Run-time type names

const char* StripTypeKeyword(const char* name, int32_t& length) {
  if (name == nullptr || length <= 0) return name;
  while (length > 1 && *name >= '0' && *name <= '9') {
    ++name;
    --length;
  }
  static const char* const kKeywords[] = {"class ", "struct ", "union ", "enum "};
  for (const char* keyword : kKeywords) {
    const int32_t n = static_cast<int32_t>(std::strlen(keyword));
    if (length >= n && std::memcmp(name, keyword, static_cast<size_t>(n)) == 0) {
      name += n;
      length -= n;
      break;
    }
  }
  return name;
}

const char* StripTypeKeyword(const char* name) {
  int32_t length = static_cast<int32_t>(SafeStrLen(name));
  return StripTypeKeyword(name, length);
}

CStringBuilder ReadableTypeName(const std::type_info& type) {
  const char* raw = type.name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  CStringBuilder name;
  if (demangled && status == 0) {
    name << StripTypeKeyword(demangled);
  } else {
    name << (raw ? StripTypeKeyword(raw) : "<null>");
  }
  std::free(demangled);
  return name;
}

CStringBuilder GetObjectTypeName(const CCountedObject& object) {
  return ReadableTypeName(typeid(object));
}

const char* TemplateArgumentOf(const char* name, int32_t& length) {
  length = static_cast<int32_t>(SafeStrLen(name));
  if (name == nullptr) return name;
  int32_t commas = 0;
  int32_t angle = 0;
  int32_t square = 0;
  int32_t first = -1;
  int32_t last = -1;
  bool malformed = false;
  for (int32_t i = 0; i < length && !malformed; ++i) {
    switch (name[i]) {
      case ',':
        ++commas;
        break;
      case '<':
        if (square == 0 && first < 0) first = i;
        ++angle;
        break;
      case '>':
        if (square == 0) last = i;
        if (--angle < 0) malformed = true;
        break;
      case '[':
        if (angle == 0) ++square;
        break;
      case ']':
        if (angle == 0 && --square < 0) malformed = true;
        break;
      default:
        break;
    }
  }
  const char* result = name;
  if (!malformed && angle == 0 && square == 0 && first >= 0 && last > first) {
    result = name + first + 1;
    length = last - first - 1;
  }
  if (commas == 0) result = StripTypeKeyword(result, length);
  return result;
}

static bool PatternCharMatches(char pattern, char c) {
  return pattern == '$' ? (c >= '0' && c <= '9') : pattern == c;
}

static bool MatchAt(const char* text, const char* pattern, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!PatternCharMatches(pattern[i], text[i])) return false;
  }
  return true;
}

bool MatchPattern(const char*& cursor, int32_t& remaining, const char* pattern) {
  const int32_t n = static_cast<int32_t>(SafeStrLen(pattern));
  if (remaining < n || (n > 0 && cursor == nullptr)) return false;
  if (!MatchAt(cursor, pattern, n)) return false;
  cursor += n;
  remaining -= n;
  return true;
}

bool MatchPatternAtEnd(const char* start, int32_t& length, const char* pattern) {
  const int32_t n = static_cast<int32_t>(SafeStrLen(pattern));
  if (length < n || (n > 0 && start == nullptr)) return false;
  if (!MatchAt(start + length - n, pattern, n)) return false;
  length -= n;
  return true;
}

// ---- Intrusive lock-free stack

void CLockFreeStack::Push(CLockFreeStackLink* record) noexcept {
  CLockFreeStackLink* head = mHead.load(std::memory_order_relaxed);
  do {
    record->next.store(head, std::memory_order_relaxed);
  } while (!mHead.compare_exchange_weak(head, record, std::memory_order_release,
                                        std::memory_order_relaxed));
}

void CLockFreeStack::LockPoppers() noexcept {
  for (int32_t spins = 0; mPopping.exchange(true, std::memory_order_acquire); ++spins) {
    if (spins >= 64) std::this_thread::yield();
  }
}

CLockFreeStackLink* CLockFreeStack::Pop() noexcept {
  // Fast way out without touching the flag.
  if (mHead.load(std::memory_order_acquire) == nullptr) return nullptr;
  LockPoppers();
  // With other pops excluded the head can only be replaced by pushes, so a
  // successful swap proves that head and its link were current together.
  CLockFreeStackLink* head = mHead.load(std::memory_order_acquire);
  while (head != nullptr &&
         !mHead.compare_exchange_weak(head, head->next.load(std::memory_order_relaxed),
                                      std::memory_order_acquire, std::memory_order_acquire)) {
  }
  mPopping.store(false, std::memory_order_release);
  if (head != nullptr) head->next.store(nullptr, std::memory_order_relaxed);
  return head;
}

CLockFreeStackLink* CLockFreeStack::PopAll() noexcept {
  // Excluded from running pops too: a detached head pushed back while a pop
  // holds it would be the same ABA case.
  LockPoppers();
  CLockFreeStackLink* head = mHead.exchange(nullptr, std::memory_order_acq_rel);
  mPopping.store(false, std::memory_order_release);
  return head;
}
