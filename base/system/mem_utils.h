#pragma once
// Small free functions the whole system uses instead of the C library
// directly: null-tolerant string comparisons, allocation wrappers (plain and
// aligned), byte-order conversion of element arrays, hash-table sizes,
// indentation, cleaning of run-time type names, an intrusive lock-free stack
// and a few processor and system readings.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

class CCountedObject;
class CStringBuilder;

// ---- Strings and memory (a null pointer is allowed wherever a string is taken)

// 0 when both pointers are equal (both null included); null sorts first.
// Otherwise bytes compared as signed chars. Returns -1, 0 or 1.
int32_t SafeStrCmp(const char* a, const char* b);
// As SafeStrCmp, with 'a' to 'z' compared as upper case.
int32_t SafeStrICmp(const char* a, const char* b);
// As SafeStrCmp for the null cases; otherwise n bytes compared as unsigned.
int32_t SafeMemCmp(const void* a, const void* b, size_t n);
// 0 for null.
size_t SafeStrLen(const char* s);
// A terminated copy in a block from MemAlloc; null gives an empty string;
// null when the allocation fails. Free with MemFree.
char* SafeStrDup(const char* s);

void* MemAlloc(uint32_t size);
void MemFree(void* p);
void* MemRealloc(void* p, size_t size);
// The usable size of a block from MemAlloc or MemRealloc.
size_t MemSize(void* p);

// Aligned blocks; alignment must be a power of two (else null). Release with
// MemFreeAligned only (size and alignment are not needed there).
void* MemAllocAligned(size_t size, size_t alignment);
void MemFreeAligned(void* p, size_t size = 0, size_t alignment = 0);
// A new aligned block holding min(oldSize, newSize) bytes of the old one,
// which is then freed. Null on failure; the old block then stays valid.
void* MemReallocAligned(void* p, size_t newSize, size_t alignment, size_t oldSize);
// The usable size of an aligned block.
size_t MemAlignedSize(void* p, size_t alignment);
// The platform's aligned reallocation (keeps the contents up to the smaller
// size). Null on failure; the old block then stays valid.
void* MemAlignedRealloc(void* p, size_t size, size_t alignment);

void* MemCopy(void* dest, const void* src, size_t n);
void* MemSet(void* dest, int32_t byte, size_t n);

// Copies total / size elements of size bytes, reversing the bytes of each.
// size 0 or 1: plain copy of total bytes. Sizes above 256: nothing copied.
// Overlapping ranges (dest == src included) are handled for every size.
void CopySwappingBytes(void* dest, const void* src, size_t total, size_t size);

// The first hash-table size (a prime from a fixed table) not below n; the
// largest size for larger n.
int32_t NextPrime(int64_t n);

// 4 x level spaces, at most 104 (levels above 26 give 104); a negative
// level gives the empty text.
const char* Indent(int32_t level);

// ---- Run-time type names

// Skips leading decimal digits (while more than one character remains), then
// one leading "class ", "struct ", "union " or "enum ". "4CFoo" and
// "class CFoo" both give "CFoo". The length form reduces length to match.
const char* StripTypeKeyword(const char* name);
const char* StripTypeKeyword(const char* name, int32_t& length);

// The readable name of a run-time type: the compiler's mangled name is
// demangled, then a keyword prefix ("class " and the like) is dropped.
CStringBuilder ReadableTypeName(const std::type_info& type);
// The class name of the object's most-derived class ("CDataBuffer").
CStringBuilder GetObjectTypeName(const CCountedObject& object);

// The text between the first '<' and the last '>' (both outside square
// brackets) of a well-formed name, else the whole name; when the name holds
// no comma, StripTypeKeyword is applied to the result. length receives the
// result's length.
const char* TemplateArgumentOf(const char* name, int32_t& length);

// Compares pattern with the text at cursor ('$' matches any decimal digit).
// On success the cursor moves past the match and remaining shrinks.
bool MatchPattern(const char*& cursor, int32_t& remaining, const char* pattern);
// Compares pattern with the last characters of the text; on success length
// is shortened by the pattern's length.
bool MatchPatternAtEnd(const char* start, int32_t& length, const char* pattern);

// ---- Intrusive lock-free stack

// The first field of every record kept on a CLockFreeStack.
struct CLockFreeStackLink {
  std::atomic<CLockFreeStackLink*> next{nullptr};
};

// Push is a compare-and-swap loop and never waits. Pop compare-and-swaps the
// head to the popped record's link and clears the link. Pops are serialised
// by a short spin flag among themselves: a lone compare-and-swap pop can be
// fooled when another thread pops the head and a further record and pushes
// the head back meanwhile (the ABA case), which would hand out a record that
// is still in use. PopAll takes the flag too; pushes never do.
class CLockFreeStack {
 public:
  void Push(CLockFreeStackLink* record) noexcept;
  // Null when the stack is empty.
  CLockFreeStackLink* Pop() noexcept;
  // Detaches the whole list at once; the records stay linked, last pushed
  // first.
  CLockFreeStackLink* PopAll() noexcept;
  bool IsEmpty() const noexcept { return mHead.load(std::memory_order_acquire) == nullptr; }

 private:
  void LockPoppers() noexcept;

  std::atomic<CLockFreeStackLink*> mHead{nullptr};
  std::atomic<bool> mPopping{false};
};

// ---- Processor and system readings (platform files)

// The processor's time-stamp counter (named apart from winnt.h's
// ReadTimeStampCounter macro).
uint64_t ReadCpuTimeStamp();
// The current thread's information block (Windows' TEB, the thread control
// block elsewhere): a per-thread address.
void* GetThreadInformationBlock();
// Milliseconds since the system started.
uint64_t GetSystemTickCount();
