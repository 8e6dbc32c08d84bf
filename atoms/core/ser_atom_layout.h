#pragma once
// The atom: the typed, length-prefixed record in which the system stores and
// exchanges structured data. Its payload is the bytes of one scalar value (a
// scalar item) or a run of child atoms placed back to back, with no padding
// and no alignment anywhere.
//
//   offset 0  uint32 type code (a four-character code, or 0x44000000 | t)
//   offset 4  uint32 payload length
//   offset 8  payload
//
// Every number of an atom is little-endian, in memory and on the wire; no
// code path swaps bytes. A four-character code is the 32-bit value whose high
// byte is the first character ('Aray' = 0x41726179), stored little-endian, so
// its bytes read "yarA".
//
// The generic parts of the atom code (views, cursors, storages, the wire
// sockets) are templates over a layout class that knows where a header keeps
// the code and the size; CSerAtomLayout is the streaming protocol's.
#include <bit>
#include <cstdint>
#include <cstring>

#include "media/codec_format.h"

class CStringBuilder;

static_assert(std::endian::native == std::endian::little,
              "atoms are little-endian in memory; the copies below rely on it");

// A four-character atom code from its text: MakeAtomCode("Aray") = 0x41726179.
constexpr uint32_t MakeAtomCode(const char (&text)[5]) {
  return static_cast<uint32_t>(MakeCodecFourCC(text));
}

// Scalar items: code 0x44000000 | t, t the scalar type number.
inline constexpr uint32_t kSerScalarBase = 0x44000000;
inline constexpr uint32_t kSerItemChar = 0x44000002;    // 8-bit character, 1 byte
inline constexpr uint32_t kSerItemUInt8 = 0x44000003;   // unsigned byte
inline constexpr uint32_t kSerItemUInt16 = 0x44000005;
inline constexpr uint32_t kSerItemUInt32 = 0x44000007;
inline constexpr uint32_t kSerItemInt32 = 0x44000008;   // also array element counts
inline constexpr uint32_t kSerItemUInt64 = 0x44000009;
inline constexpr uint32_t kSerItemInt64 = 0x4400000A;
inline constexpr uint32_t kSerItemDouble = 0x4400000C;
inline constexpr uint32_t kSerItemUUID = 0x44000013;    // CAtomUUID, 16 bytes
inline constexpr uint32_t kSerItemText = 0x44000030;    // text + NUL, any length

inline constexpr uint32_t kSerAtomArray = MakeAtomCode("Aray");

// The scalar type number of a code: code & 0xFFFFFF inside
// 0x44000000..0x44FFFFFF, 0 for every other code.
constexpr uint32_t GetScalarType(uint32_t code) {
  return (code & 0xFF000000u) == kSerScalarBase ? code & 0xFFFFFFu : 0;
}

// width when it is not negative; otherwise the fixed width of type t, or 0
// when t has none (t above 47).
int32_t GetScalarWidth(int64_t t, int32_t width = -1);

// The validity rule of scalar items on a bare code and payload length: length
// below 0xFFFFFFF8, code not 0, and for t < 48 a type other than 0 whose
// fixed width equals the length. Types 48 and above take any length; codes
// outside the scalar range count as type 0 and fail.
bool IsValidScalarHeader(uint32_t code, uint32_t payloadSize);

// The streaming protocol's atom layout: an 8-byte header {code, payload
// length}. Headers are read and written with byte copies: atoms lie at any
// byte offset.
struct CSerAtomLayout {
  static constexpr uint32_t kHeaderSize = 8;
  // A header announcing this many total bytes or more cannot be held (the
  // payload length of 0x7FFFFFF8 and above).
  static constexpr uint64_t kSizeLimit = 0x80000000u;

  static uint32_t GetCode(const uint8_t* atom) { return Load32(atom); }
  static uint32_t GetPayloadSize(const uint8_t* atom) { return Load32(atom + 4); }
  // Header plus payload.
  static uint64_t GetTotalSize(const uint8_t* atom) {
    return kHeaderSize + static_cast<uint64_t>(GetPayloadSize(atom));
  }
  static void SetCode(uint8_t* atom, uint32_t code) { Store32(atom, code); }
  static void SetPayloadSize(uint8_t* atom, uint32_t size) { Store32(atom + 4, size); }
  // The header of no atom: code 0, length 0.
  static void InitEmpty(uint8_t* atom) { std::memset(atom, 0, kHeaderSize); }
  // "[AtomSize:n AtomCode:c]", "[NullAtom]" for null.
  static void Print(CStringBuilder& text, const uint8_t* atom);

  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
};

// A read-only view of one atom through the pointer to its header; null views
// no atom. It never owns or copies the bytes.
template <class Layout>
class TSerAtomRef {
 public:
  TSerAtomRef() = default;
  explicit TSerAtomRef(const void* atom) : mAtom(static_cast<const uint8_t*>(atom)) {}

  const uint8_t* GetData() const { return mAtom; }
  bool IsNull() const { return mAtom == nullptr; }
  explicit operator bool() const { return mAtom != nullptr; }

  uint32_t GetCode() const { return mAtom != nullptr ? Layout::GetCode(mAtom) : 0; }
  uint32_t GetPayloadSize() const { return mAtom != nullptr ? Layout::GetPayloadSize(mAtom) : 0; }
  // Header plus payload; 0 for no atom.
  uint64_t GetTotalSize() const { return mAtom != nullptr ? Layout::GetTotalSize(mAtom) : 0; }
  const uint8_t* GetPayload() const { return mAtom + Layout::kHeaderSize; }

  // The layout's bracketed description.
  void Print(CStringBuilder& text) const { Layout::Print(text, mAtom); }

 private:
  const uint8_t* mAtom = nullptr;
};

using CSerAtomRef = TSerAtomRef<CSerAtomLayout>;

// Total size of an atom; 0 for an absent one.
inline uint64_t GetAtomTotalSize(CSerAtomRef atom) { return atom.GetTotalSize(); }

// IsValidScalarHeader of the item's header; false for no item.
template <class Layout>
bool IsValidScalarItem(TSerAtomRef<Layout> item) {
  return !item.IsNull() && IsValidScalarHeader(item.GetCode(), item.GetPayloadSize());
}
