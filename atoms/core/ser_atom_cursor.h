#pragma once
// Reading an atom's children: a cursor walks the payload of one container,
// and the strict readers take the values out of scalar items. Nothing is
// copied or allocated; every item returned points into the atom.
//
// The readers are strict: a missing child, a child of another code, a scalar
// of the wrong width or a wrong array count throws kSerLayoutError through
// ThrowIfFailed. A child whose length runs past its container, or whose code
// is 0, reads as the end of the children, so a truncated atom fails at the
// first required read instead of being read past its end.
#include <cstdint>
#include <cstring>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom_layout.h"
#include "atoms/core/serialization_results.h"
#include "base/text/string_builder.h"

// Throws kSerLayoutError. Returns only when throwing is disabled for the
// process; callers then give up with an empty result.
inline void ThrowSerLayoutError() { ThrowIfFailed(kSerLayoutError); }

template <class Layout>
class TSerAtomCursor {
 public:
  using Ref = TSerAtomRef<Layout>;

  TSerAtomCursor() = default;
  explicit TSerAtomCursor(Ref atom) : atom(atom) {}

  // The next child of any non-zero code, or null at the end of the children
  // (also for a child that is cut short). With advance, the cursor moves past
  // the child.
  Ref NextItem(bool advance = true) {
    if (atom.IsNull()) return Ref();
    const uint32_t payloadSize = atom.GetPayloadSize();
    if (offset >= payloadSize) return Ref();
    const uint64_t remaining = payloadSize - offset;
    if (remaining < Layout::kHeaderSize) return Ref();
    const uint8_t* child = atom.GetPayload() + offset;
    if (Layout::GetCode(child) == 0 || Layout::GetTotalSize(child) > remaining) return Ref();
    if (advance) {
      offset += static_cast<uint32_t>(Layout::GetTotalSize(child));
      ++index;
    }
    return Ref(child);
  }

  // The next child only when it carries code. A child of another code gives
  // null without moving, or throws when required; the end of the children
  // gives null whatever required says (the caller's own check then throws).
  Ref NextItemOfType(uint32_t code, bool advance, bool required) {
    const Ref child = NextItem(false);
    if (child.IsNull()) return Ref();
    if (child.GetCode() != code) {
      if (required) ThrowSerLayoutError();
      return Ref();
    }
    return NextItem(advance);
  }

  // The required read of every structured reader: the next child must exist
  // and carry code.
  Ref TakeItem(uint32_t code) {
    const Ref child = NextItem(true);
    if (child.IsNull() || child.GetCode() != code) {
      ThrowSerLayoutError();
      return Ref();
    }
    return child;
  }

  Ref NextUInt32Item() { return NextItemOfType(kSerItemUInt32, true, true); }
  Ref NextInt32Item() { return NextItemOfType(kSerItemInt32, true, true); }

  Ref atom;             // the container being read; null reads nothing
  uint32_t offset = 0;  // payload offset of the next child
  int32_t index = 0;    // children taken so far
};

using CSerAtomCursor = TSerAtomCursor<CSerAtomLayout>;

// The value bytes of a scalar item that must carry code and pass
// IsValidScalarItem (so its length is the code's width); null after a
// failure when throwing is disabled.
template <class Layout>
const uint8_t* CheckedScalarPayload(TSerAtomRef<Layout> item, uint32_t code) {
  if (item.IsNull() || item.GetCode() != code || !IsValidScalarItem(item)) {
    ThrowSerLayoutError();
    return nullptr;
  }
  return item.GetPayload();
}

// The value of a fixed-width scalar item of the given code.
template <class T, class Layout>
T ReadScalarItem(TSerAtomRef<Layout> item, uint32_t code) {
  static_assert(sizeof(T) <= 16);
  T value{};
  const uint8_t* payload = CheckedScalarPayload(item, code);
  if (payload != nullptr && item.GetPayloadSize() == sizeof(T)) std::memcpy(&value, payload, sizeof(T));
  return value;
}

// The value of the cursor's next child, which must be a valid scalar item of code.
template <class T, class Layout>
T TakeScalarItem(TSerAtomCursor<Layout>& cursor, uint32_t code) {
  return ReadScalarItem<T>(cursor.TakeItem(code), code);
}

template <class Layout>
int32_t ReadInt32Item(TSerAtomRef<Layout> item) { return ReadScalarItem<int32_t>(item, kSerItemInt32); }
template <class Layout>
uint32_t ReadUInt32Item(TSerAtomRef<Layout> item) { return ReadScalarItem<uint32_t>(item, kSerItemUInt32); }
template <class Layout>
uint64_t ReadUInt64Item(TSerAtomRef<Layout> item) { return ReadScalarItem<uint64_t>(item, kSerItemUInt64); }
template <class Layout>
int64_t ReadInt64Item(TSerAtomRef<Layout> item) { return ReadScalarItem<int64_t>(item, kSerItemInt64); }
template <class Layout>
double ReadDoubleItem(TSerAtomRef<Layout> item) { return ReadScalarItem<double>(item, kSerItemDouble); }
template <class Layout>
CAtomUUID ReadUUIDItem(TSerAtomRef<Layout> item) { return ReadScalarItem<CAtomUUID>(item, kSerItemUUID); }

// The text of a text item: accepted only when the payload is not empty and
// ends in NUL, else empty; the text runs up to its first NUL. Throws for no
// item or another code.
template <class Layout>
CStringBuilder ReadTextItem(TSerAtomRef<Layout> item) {
  if (item.IsNull() || item.GetCode() != kSerItemText) {
    ThrowSerLayoutError();
    return CStringBuilder();
  }
  const uint32_t length = item.GetPayloadSize();
  if (length == 0 || item.GetPayload()[length - 1] != 0) return CStringBuilder();
  return CStringBuilder(reinterpret_cast<const char*>(item.GetPayload()));
}

// Reads the next child as an 'Aray' of expectedCount scalar items of
// elementCode into destination (expectedCount x the code's width bytes).
// The count item must equal expectedCount before any element is read.
template <class Layout>
void ReadArray(TSerAtomCursor<Layout>& cursor, uint32_t elementCode, int32_t expectedCount,
               void* destination) {
  TSerAtomCursor<Layout> inner(cursor.TakeItem(kSerAtomArray));
  if (inner.atom.IsNull()) return;
  const TSerAtomRef<Layout> countItem = inner.NextInt32Item();
  if (countItem.IsNull() || ReadInt32Item(countItem) != expectedCount) {
    ThrowSerLayoutError();
    return;
  }
  const int32_t width = GetScalarWidth(GetScalarType(elementCode));
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (int32_t i = 0; i < expectedCount; ++i) {
    const TSerAtomRef<Layout> element = inner.NextItemOfType(elementCode, true, true);
    const uint8_t* payload = CheckedScalarPayload(element, elementCode);
    if (payload == nullptr || element.GetPayloadSize() != static_cast<uint32_t>(width)) {
      ThrowSerLayoutError();
      return;
    }
    std::memcpy(out + static_cast<int64_t>(i) * width, payload, static_cast<size_t>(width));
  }
}
