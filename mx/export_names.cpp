#include "mx/export_names.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

int32_t PartLength(MxNamePart part) {
  if (part.length >= 0) return part.text != nullptr ? part.length : 0;
  if (part.text == nullptr) return 0;
  const size_t length = std::strlen(part.text);
  if (length > INT32_MAX) throw std::bad_alloc();
  return static_cast<int32_t>(length);
}

char* AllocateBlock(int64_t capacity) {
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(capacity) + 1));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

bool IsNameWhitespace(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

bool IsIdentifierChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '/' || c == ':' || c == '~';
}

// Room for an append of n bytes, of which a normalised one may write up to
// twice as many.
void Reserve(MxNameBuffer& buffer, int32_t n) {
  const int64_t worst = static_cast<int64_t>(buffer.length) + 2 * static_cast<int64_t>(n) + 1;
  if (worst < buffer.capacity) return;
  int64_t capacity = buffer.capacity == 0 ? 256 : 2 * static_cast<int64_t>(buffer.capacity);
  if (capacity < worst) capacity = 4 * static_cast<int64_t>(n) + 2 * static_cast<int64_t>(buffer.length) + 2;
  if (capacity > INT32_MAX - 1) throw std::bad_alloc();
  char* block = AllocateBlock(capacity);
  if (buffer.text != nullptr) std::memcpy(block, buffer.text, static_cast<size_t>(buffer.length));
  block[buffer.length] = 0;
  std::free(buffer.text);
  buffer.text = block;
  buffer.capacity = static_cast<int32_t>(capacity);
}

void AppendRaw(MxNameBuffer& buffer, const char* bytes) {
  AppendNamePart(buffer, MxNamePart{bytes, -1}, true);
}

}  // namespace

MxNameBuffer::MxNameBuffer(const MxNameBuffer& other) : length(other.length), capacity(other.capacity) {
  if (other.text != nullptr) {
    text = AllocateBlock(other.capacity);
    std::memcpy(text, other.text, static_cast<size_t>(other.length) + 1);
  }
}

MxNameBuffer::MxNameBuffer(MxNameBuffer&& other) noexcept
    : text(std::exchange(other.text, nullptr)),
      length(std::exchange(other.length, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

MxNameBuffer& MxNameBuffer::operator=(const MxNameBuffer& other) {
  if (this != &other) *this = MxNameBuffer(other);
  return *this;
}

MxNameBuffer& MxNameBuffer::operator=(MxNameBuffer&& other) noexcept {
  if (this != &other) {
    std::free(text);
    text = std::exchange(other.text, nullptr);
    length = std::exchange(other.length, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

MxNameBuffer::~MxNameBuffer() { std::free(text); }

MxNamePart QualifiedNameOf(MxNamePart signature) {
  const int32_t length = PartLength(signature);
  const MxNamePart whole{signature.text, length};
  if (length == 0) return whole;
  const void* found = std::memchr(signature.text, '(', static_cast<size_t>(length));
  if (found == nullptr) return whole;
  const int32_t open = static_cast<int32_t>(static_cast<const char*>(found) - signature.text);
  if (open == 0 || signature.text[open - 1] == ' ') return whole;
  int32_t begin = open - 1;
  while (begin > 0 && signature.text[begin - 1] != ' ') --begin;
  return MxNamePart{signature.text + begin, open - begin};
}

MxNamePart FirstComponentOf(MxNamePart signature) {
  MxNamePart part = QualifiedNameOf(signature);
  if (part.length > 0) {
    const void* colon = std::memchr(part.text, ':', static_cast<size_t>(part.length));
    if (colon != nullptr) part.length = static_cast<int32_t>(static_cast<const char*>(colon) - part.text);
  }
  return part;
}

void AppendNamePart(MxNameBuffer& buffer, MxNamePart part, bool raw) {
  const int32_t n = PartLength(part);
  Reserve(buffer, n);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(part.text);
  char* out = buffer.text + buffer.length;
  if (raw) {
    if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
    out += n;
  } else {
    bool noSeparatorNeeded = true;
    bool wrote = false;
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char c = bytes[i];
      if (IsNameWhitespace(c)) {
        if (wrote) noSeparatorNeeded = false;
        continue;
      }
      if (!noSeparatorNeeded) *out++ = ' ';
      *out++ = static_cast<char>(c);
      wrote = true;
      noSeparatorNeeded = IsIdentifierChar(c);
    }
  }
  buffer.length = static_cast<int32_t>(out - buffer.text);
  *out = 0;
}

void ComposeExportName(MxNameBuffer& buffer, MxExportKind kind, MxNamePart qualified, MxNamePart first, bool flag) {
  buffer.length = 0;
  if (buffer.text != nullptr) buffer.text[0] = 0;
  static const char* const kClassSuffixes[] = {"::$gr", "::$vd", "::$pc", "::$sd", "::$sv",
                                               "::$sc", "::$qh", "::$gi", "::$sq"};
  switch (kind) {
    case 1:
    case 2:
      AppendNamePart(buffer, first, true);
      AppendRaw(buffer, kind == 1 ? "::" : "::~");
      AppendNamePart(buffer, first, true);
      break;
    case 3:
    case 4:
    case 5:
      AppendNamePart(buffer, qualified, false);
      if (kind == 4) AppendRaw(buffer, "$st");
      if (kind != 4 && flag) AppendRaw(buffer, "$c");
      if (kind == 5) AppendRaw(buffer, "$vi");
      break;
    default:
      if (kind >= 6 && kind <= 14) {
        AppendNamePart(buffer, first, true);
        AppendRaw(buffer, kClassSuffixes[kind - 6]);
      }
      break;
  }
}

MxNameBuffer BuildExportNameFromSignature(MxExportKind kind, const char* signature) {
  MxNameBuffer buffer;
  const MxNamePart whole{signature, -1};
  ComposeExportName(buffer, kind, QualifiedNameOf(whole), FirstComponentOf(whole), false);
  return buffer;
}

MxNameBuffer BuildExportName(MxExportKind kind, const char* name, bool flag) {
  MxNameBuffer buffer;
  const MxNamePart whole{name, -1};
  ComposeExportName(buffer, kind, whole, FirstComponentOf(whole), flag);
  return buffer;
}

void AppendPathPart(MxNameBuffer& buffer, const char* name) {
  AppendRaw(buffer, "/");
  AppendNamePart(buffer, MxNamePart{name, -1}, false);
}

void CutAtSlash(MxNameBuffer& buffer) {
  if (buffer.length <= 0 || buffer.text == nullptr) return;
  const void* slash = std::memchr(buffer.text, '/', static_cast<size_t>(buffer.length));
  if (slash == nullptr) return;
  buffer.length = static_cast<int32_t>(static_cast<const char*>(slash) - buffer.text);
  // The text stays NUL-terminated, so a reader of the text alone sees the cut
  // name too.
  buffer.text[buffer.length] = 0;
}
