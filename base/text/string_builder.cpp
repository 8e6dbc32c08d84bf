#include "base/text/string_builder.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/text/md5_hash.h"

namespace {

// The largest capacity a builder can reach: capacity + 1 bytes must stay
// countable in an int32.
constexpr int64_t kMaxCapacity = INT32_MAX - 1;

bool IsTokenSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

CStringBuilder::CStringBuilder() noexcept
    : mText(mInline), mLength(0), mCapacity(kInlineCapacity) {
  mInline[0] = 0;
}

CStringBuilder::CStringBuilder(const char* text, int32_t minCapacity) : CStringBuilder() {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  if (static_cast<int64_t>(length) > kMaxCapacity) throw std::bad_alloc();
  const int32_t n = static_cast<int32_t>(length);
  const int32_t want = n > minCapacity ? n : minCapacity;
  if (want > 0) Reserve(want);
  if (text != nullptr) {
    std::memcpy(mText, text, length + 1);
    mLength = n;
  }
}

CStringBuilder::CStringBuilder(const CStringBuilder& other) : CStringBuilder() {
  if (other.mLength == 0) return;
  Reserve(other.mLength);
  std::memcpy(mText, other.mText, static_cast<size_t>(other.mLength));
  mLength = other.mLength;
  mText[mLength] = 0;
}

CStringBuilder::CStringBuilder(CStringBuilder&& other) noexcept : CStringBuilder() {
  TakeFrom(other);
}

CStringBuilder& CStringBuilder::operator=(const CStringBuilder& other) {
  if (this == &other) return *this;
  if (other.mLength == 0) {
    mLength = 0;
    mText[0] = 0;
    return *this;
  }
  Reserve(other.mLength + 1);
  std::memcpy(mText, other.mText, static_cast<size_t>(other.mLength));
  mLength = other.mLength;
  mText[mLength] = 0;
  return *this;
}

CStringBuilder& CStringBuilder::operator=(CStringBuilder&& other) noexcept {
  // Moving a builder onto itself keeps it as it is (freeing first would
  // leave it pointing at its own released block).
  if (this == &other) return *this;
  FreeHeap();
  TakeFrom(other);
  return *this;
}

CStringBuilder::~CStringBuilder() { FreeHeap(); }

void CStringBuilder::FreeHeap() noexcept {
  if (mText != mInline) delete[] mText;
  mText = mInline;
  mLength = 0;
  mCapacity = kInlineCapacity;
  mInline[0] = 0;
}

// Expects this builder inline (and empty).
void CStringBuilder::TakeFrom(CStringBuilder& other) noexcept {
  if (other.mText != other.mInline) {
    mText = other.mText;
    mLength = other.mLength;
    mCapacity = other.mCapacity;
    other.mText = other.mInline;
    other.mLength = 0;
    other.mCapacity = kInlineCapacity;
    other.mInline[0] = 0;
  } else {
    std::memcpy(mInline, other.mInline, static_cast<size_t>(other.mLength) + 1);
    mText = mInline;
    mLength = other.mLength;
    mCapacity = kInlineCapacity;
  }
}

void CStringBuilder::Reserve(int32_t n) {
  if (mCapacity >= n) return;
  if (n > kMaxCapacity) throw std::bad_alloc();
  int64_t capacity = 2 * static_cast<int64_t>(mCapacity);
  if (capacity < n) capacity = n;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  char* block = new char[static_cast<size_t>(capacity) + 1];
  std::memcpy(block, mText, static_cast<size_t>(mLength));
  block[capacity] = 0;
  block[mLength] = 0;
  if (mText != mInline) delete[] mText;
  mText = block;
  mCapacity = static_cast<int32_t>(capacity);
}

int32_t CStringBuilder::Append(const char* data, int32_t n) {
  if (n < 0 && data != nullptr) {
    const size_t length = std::strlen(data);
    if (static_cast<int64_t>(length) > kMaxCapacity) throw std::bad_alloc();
    n = static_cast<int32_t>(length);
  }
  if (n <= 0) return 0;
  if (n >= mCapacity - mLength) {
    const int64_t want = static_cast<int64_t>(mLength) + n + 1;
    if (want > kMaxCapacity) throw std::bad_alloc();
    // The data may lie inside this builder's own text, which Reserve moves.
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mText);
    const bool own = data != nullptr && address >= begin &&
                     address <= begin + static_cast<uintptr_t>(mCapacity);
    const uintptr_t offset = own ? address - begin : 0;
    Reserve(static_cast<int32_t>(want));
    if (own) data = mText + offset;
  }
  if (data != nullptr) {
    std::memmove(mText + mLength, data, static_cast<size_t>(n));
  } else {
    std::memset(mText + mLength, ' ', static_cast<size_t>(n));
  }
  mLength += n;
  mText[mLength] = 0;
  return n;
}

void CStringBuilder::Truncate(int32_t n) {
  if (n < 0) n = 0;
  if (n < mLength) {
    mLength = n;
    mText[n] = 0;
  }
}

int32_t CStringBuilder::Assign(const char* data, int32_t n) {
  Truncate(0);
  return Append(data, n);
}

int32_t CStringBuilder::AppendWindow(int32_t window, const char* format, va_list args) {
  if (window <= 0 || format == nullptr) return 0;
  char* out = mText + mLength;
  out[0] = 0;
  std::vsnprintf(out, static_cast<size_t>(window), format, args);
  // vsnprintf's own count tells what would have been written, not what was;
  // measure the written part.
  const int32_t written = static_cast<int32_t>(std::strlen(out));
  mLength += written;
  return written;
}

int32_t CStringBuilder::AppendFormatV(int32_t hint, const char* format, va_list args) {
  const int64_t need = hint < 0 ? 1 : static_cast<int64_t>(hint) + 1;
  if (mCapacity - mLength < need) {
    const int64_t want = mLength + need;
    if (want > kMaxCapacity) throw std::bad_alloc();
    Reserve(static_cast<int32_t>(want));
  }
  return AppendWindow(mCapacity - mLength, format, args);
}

int32_t CStringBuilder::AppendFormat(int32_t hint, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t written = AppendFormatV(hint, format, args);
  va_end(args);
  return written;
}

int32_t CStringBuilder::AppendFormatInPlace(const char* format, ...) {
  const int32_t free = mCapacity - mLength - 1;
  if (free <= 0) return 0;
  va_list args;
  va_start(args, format);
  const int32_t written = AppendWindow(free, format, args);
  va_end(args);
  return written;
}

int32_t CStringBuilder::FormatInPlace(const char* format, ...) {
  Truncate(0);
  va_list args;
  va_start(args, format);
  AppendWindow(mCapacity - 1, format, args);
  va_end(args);
  return mLength;
}

CStringBuilder CStringBuilder::GetToken(int32_t& position, bool trim, char separator) const {
  int32_t pos = position < 0 ? 0 : (position > mLength ? mLength : position);
  if (trim || separator == 0) {
    while (pos < mLength && IsTokenSpace(mText[pos])) ++pos;
  }
  const int32_t start = pos;
  if (separator != 0) {
    while (pos < mLength && mText[pos] != separator) ++pos;
  } else {
    while (pos < mLength && !IsTokenSpace(mText[pos])) ++pos;
  }
  position = pos;
  int32_t end = pos;
  if (trim) {
    while (end > start && IsTokenSpace(mText[end - 1])) --end;
  }
  CStringBuilder token;
  token.Append(mText + start, end - start);
  return token;
}

CStringBuilder& CStringBuilder::operator<<(const char* text) {
  if (text == nullptr) {
    AppendFormat(15, "<null>");
  } else {
    Append(text, -1);
  }
  return *this;
}

CStringBuilder& CStringBuilder::operator<<(int32_t value) {
  AppendFormat(31, "%d", value);
  return *this;
}

CStringBuilder& CStringBuilder::operator<<(long value) {
  AppendFormat(31, "%ld", value);
  return *this;
}

CStringBuilder& CStringBuilder::operator<<(const CStringBuilder& other) {
  if (other.mLength > 0) Append(other.mText, other.mLength);
  return *this;
}

CStringBuilder& CStringBuilder::operator<<(const CMD5Hash& hash) {
  uint64_t high, low;
  hash.GetHashHalves(high, low);
  AppendFormat(63, "%016llX%016llX", static_cast<unsigned long long>(high),
               static_cast<unsigned long long>(low));
  return *this;
}

CStringBuilder& CStringBuilder::AppendUUID128(const uint64_t halves[2]) {
  const auto low = static_cast<unsigned long long>(halves[0]);
  const auto high = static_cast<unsigned long long>(halves[1]);
  if (high != 0) {
    AppendFormat(40, "<0x%llx%016llx>", high, low);
  } else {
    AppendFormat(24, "<0x%llx>", low);
  }
  return *this;
}
