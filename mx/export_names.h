#pragma once
// Names of exported entries. Two modules find each other's entries only when
// both build a name from a signature text (as the compiler's function-
// signature text gives it, 'void __cdecl Foo::Bar(int)') or a given name by
// exactly these rules, so they are the same on every side of a link.
#include <cstdint>

// A growable, heap-owned, NUL-terminated text; null text is the empty name.
struct MxNameBuffer {
  char* text = nullptr;
  int32_t length = 0;    // bytes in use, without the NUL
  int32_t capacity = 0;  // bytes usable; the block holds capacity + 1

  MxNameBuffer() = default;
  MxNameBuffer(const MxNameBuffer& other);
  MxNameBuffer(MxNameBuffer&& other) noexcept;
  MxNameBuffer& operator=(const MxNameBuffer& other);
  MxNameBuffer& operator=(MxNameBuffer&& other) noexcept;
  ~MxNameBuffer();

  // The name, "" for the empty one.
  const char* Text() const { return text != nullptr ? text : ""; }
};

// A borrowed slice of text; a negative length runs to the NUL (null is "").
struct MxNamePart {
  const char* text = nullptr;
  int32_t length = -1;
};

// What an exported entry is: 1 constructor and 2 destructor of a class, 3 to
// 5 entries named by their qualified name, 6 to 14 class-level entries. Any
// other value builds the empty name.
using MxExportKind = int32_t;

// The qualified function name inside a signature text ('Foo::Bar' of
// 'void __cdecl Foo::Bar(int)'); the whole text when it holds no usable '('.
MxNamePart QualifiedNameOf(MxNamePart signature);
// The qualified name cut at its first ':' ('Foo' of 'Foo::Bar').
MxNamePart FirstComponentOf(MxNamePart signature);

// Appends part byte for byte (raw) or normalised: whitespace runs between
// tokens become one space, leading and trailing whitespace goes, and a space
// follows every character that is not an identifier character when another
// character comes directly after it. Throws std::bad_alloc for a name that
// cannot be held.
void AppendNamePart(MxNameBuffer& buffer, MxNamePart part, bool raw);
// Empties the buffer and appends the parts that kind asks for.
void ComposeExportName(MxNameBuffer& buffer, MxExportKind kind, MxNamePart qualified, MxNamePart first, bool flag);

MxNameBuffer BuildExportNameFromSignature(MxExportKind kind, const char* signature);
// name is taken whole as the qualified name (no parenthesis scan).
MxNameBuffer BuildExportName(MxExportKind kind, const char* name, bool flag);

// Appends "/" and name normalised.
void AppendPathPart(MxNameBuffer& buffer, const char* name);
// Cuts the name at its first '/' ('Mod/Name' -> 'Mod'); the block keeps its size.
void CutAtSlash(MxNameBuffer& buffer);
