#pragma once
// CStringBuilder: the framework's one text type. A narrow-character string
// with a 128-byte inline buffer (127 characters + NUL) so that short lines
// never touch the heap, printf-style appends that write straight into the
// buffer, and a small tokenizer. Bytes are stored as they are; no encoding is
// interpreted.
#include <cstdarg>
#include <cstdint>

class CMD5Hash;

// printf format checking for the formatting appends. MinGW-w64 routes the
// formatter to its C99-conforming implementation, so the GNU archetype is the
// right one there too.
#if defined(__clang__)
#define TARNIX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define TARNIX_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define TARNIX_PRINTF_FORMAT(fmt, args)
#endif

class CStringBuilder {
 public:
  static constexpr int32_t kInlineSize = 128;
  static constexpr int32_t kInlineCapacity = kInlineSize - 1;

  // An empty inline builder (length 0, capacity 127).
  CStringBuilder() noexcept;
  // Copies text (null counts as empty) after reserving
  // max(strlen(text), minCapacity) characters.
  explicit CStringBuilder(const char* text, int32_t minCapacity = 0);
  CStringBuilder(const CStringBuilder& other);
  // A heap source hands its block over and becomes empty and inline; an
  // inline source is copied and keeps its text.
  CStringBuilder(CStringBuilder&& other) noexcept;
  CStringBuilder& operator=(const CStringBuilder& other);
  CStringBuilder& operator=(CStringBuilder&& other) noexcept;
  ~CStringBuilder();

  // Always NUL-terminated, never null.
  const char* GetText() const { return mText; }
  const char* c_str() const { return mText; }
  int32_t GetLength() const { return mLength; }
  int32_t GetCapacity() const { return mCapacity; }
  bool IsEmpty() const { return mLength == 0; }
  bool IsInline() const { return mText == mInline; }

  // Grows to at least n characters (max(2 x capacity, n)); nothing when the
  // capacity already suffices. Throws std::bad_alloc on failure and then keeps
  // the previous text.
  void Reserve(int32_t n);

  // Appends n bytes of data (n < 0: strlen(data)); a null data pointer with
  // n > 0 appends n spaces. Returns the number of characters appended.
  int32_t Append(const char* data, int32_t n);
  // n < 0 counts as 0; a length above the current one changes nothing.
  void Truncate(int32_t n);
  // Truncate(0), then Append(data, n).
  int32_t Assign(const char* data, int32_t n);

  // printf-style append. hint is the largest output expected: that much is
  // never cut; longer output fits as far as the (possibly grown) free
  // capacity allows and is cut silently beyond. Returns characters appended.
  int32_t AppendFormat(int32_t hint, const char* format, ...) TARNIX_PRINTF_FORMAT(3, 4);
  int32_t AppendFormatV(int32_t hint, const char* format, va_list args) TARNIX_PRINTF_FORMAT(3, 0);
  // printf-style append into the free capacity only; never grows.
  int32_t AppendFormatInPlace(const char* format, ...) TARNIX_PRINTF_FORMAT(2, 3);
  // Truncate(0), then formats into the existing buffer (at most capacity - 2
  // characters). Returns the new length.
  int32_t FormatInPlace(const char* format, ...) TARNIX_PRINTF_FORMAT(2, 3);

  // Tokenizer. With trim set, or with separator NUL, whitespace (tab, LF, CR,
  // space) is skipped from position first. The token then runs up to the
  // separator (separator NUL: up to whitespace) or the end; position is left
  // on the stop character, not behind it. With trim set, trailing whitespace
  // is dropped from the token.
  CStringBuilder GetToken(int32_t& position, bool trim, char separator) const;

  // Appends. A null C string appends "<null>".
  CStringBuilder& operator<<(const char* text);
  CStringBuilder& operator<<(int32_t value);
  CStringBuilder& operator<<(long value);
  CStringBuilder& operator<<(const CStringBuilder& other);
  // 32 upper-case hexadecimal digits of the digest (usual byte order); a hash
  // holding an error code prints 16 zeros and then the code in 16 digits.
  CStringBuilder& operator<<(const CMD5Hash& hash);

  // The text form of a logged 128-bit identifier (halves[0] is the low half):
  // "<0x" + the high half in hexadecimal + the low half in 16 digits + ">",
  // or, when the high half is 0, the low half alone without leading zeros
  // ("<0x2a>").
  CStringBuilder& AppendUUID128(const uint64_t halves[2]);

 private:
  void FreeHeap() noexcept;
  void TakeFrom(CStringBuilder& other) noexcept;
  int32_t AppendWindow(int32_t window, const char* format, va_list args);

  char* mText;
  int32_t mLength;
  int32_t mCapacity;
  char mInline[kInlineSize];
};
