#pragma once
// Atom storages: owners of one contiguous byte block that starts with an atom
// header. Small atoms live in an inline area inside the storage object;
// larger ones in one heap block. An extension of a fixed size travels with
// the bytes, always in the bytes just before the atom: inside the object
// (directly in front of the inline area) while the atom is inline, absent or
// not owned, and in the heap block's header while the atom is on the heap.
//
//   storage                extension            inline area
//   TSerAtom (CSerAtom)    16 bytes, CAtomUUID  56 bytes   counted atoms, atoms that are sent
//   CSerAtomExt8Buffer     8 bytes              56 bytes
//   CSerAtomPlainBuffer    none                 24 bytes   small local atoms
//
// States: empty (data null, capacity 0), inline (capacity at most the inline
// size), heap, or a view of bytes the storage does not own (capacity 0, data
// set). Capacities are at most INT32_MAX; the payload length plus the header
// never exceeds the capacity.
//
// Allocation failure leaves a storage empty. The appends grow the storage
// geometrically and throw kResultOutOfMemory (ThrowIfFailed) when it cannot
// grow, so they never write into an empty storage.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom_layout.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"

// The allocator of the atom storages: the C runtime's malloc and free; a
// failed allocation answers null and throws nothing.
struct USRMallocAllocator {
  static void* Allocate(size_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

// Tags naming the process-wide counted-serialization registry that an atom
// kind is written and read through.
struct TGlobalSerializer {};
struct TGlobalDeserializer {};

// Atom traits: a layout, a typed extension, the inline size and the allocator.
template <class TLayout, class TExtension, int32_t kInline, int32_t kReserved, class TAllocator>
struct TSerExtendedAtomTraits {
  using Layout = TLayout;
  using Extension = TExtension;
  using Allocator = TAllocator;
  static constexpr int32_t kInlineSize = kInline;
  static constexpr int32_t kExtensionSize = static_cast<int32_t>(sizeof(TExtension));
};

// The streaming protocol's traits: 8-byte headers, a CAtomUUID extension.
using CSerAtomTraits = TSerExtendedAtomTraits<CSerAtomLayout, CAtomUUID, 56, 0, USRMallocAllocator>;

template <class Layout, int32_t kExtensionSize, int32_t kInlineSize, class Allocator>
class TSerAtomStorage {
  static_assert(kInlineSize >= static_cast<int32_t>(Layout::kHeaderSize));

 public:
  using LayoutType = Layout;
  using Ref = TSerAtomRef<Layout>;
  static constexpr int32_t kHeaderSize = static_cast<int32_t>(Layout::kHeaderSize);
  static constexpr int32_t kExtension = kExtensionSize;
  static constexpr int32_t kInline = kInlineSize;
  static constexpr int64_t kMaxCapacity = INT32_MAX;

  // Empty, extension zero.
  TSerAtomStorage() noexcept { std::memset(mBytes, 0, sizeof(mBytes)); }
  // Takes over other's atom and extension; other is left empty.
  TSerAtomStorage(TSerAtomStorage&& other) noexcept { TakeFrom(other); }
  TSerAtomStorage& operator=(TSerAtomStorage&& other) noexcept {
    if (this != &other) {
      Free();
      TakeFrom(other);
    }
    return *this;
  }
  TSerAtomStorage(const TSerAtomStorage&) = delete;
  TSerAtomStorage& operator=(const TSerAtomStorage&) = delete;
  ~TSerAtomStorage() { Free(); }

  uint8_t* GetData() const { return mData; }
  int32_t GetCapacity() const { return mCapacity; }
  bool IsEmpty() const { return mData == nullptr; }
  bool IsInline() const { return mData == InlineArea(); }
  bool IsHeap() const { return mData != nullptr && mCapacity > kInlineSize; }
  bool IsView() const { return mData != nullptr && mCapacity == 0; }

  Ref GetRef() const { return Ref(mData); }
  uint32_t GetCode() const { return GetRef().GetCode(); }
  uint32_t GetPayloadSize() const { return GetRef().GetPayloadSize(); }
  uint64_t GetTotalSize() const { return GetRef().GetTotalSize(); }
  uint8_t* GetPayload() const { return mData + kHeaderSize; }

  // The extension bytes (kExtensionSize of them).
  uint8_t* GetExtension() { return IsHeap() ? mData - kExtensionSize : mBytes; }
  const uint8_t* GetExtension() const { return IsHeap() ? mData - kExtensionSize : mBytes; }

  // Makes the capacity exactly size. With keep, the first min(old, size)
  // bytes survive (all of a viewed atom's bytes that fit). A size above
  // INT32_MAX or below 0, or a failed allocation, leaves the storage empty;
  // size 0 empties it. The extension always stays with the storage.
  //
  // block, when given, is a heap block the storage adopts as its new data
  // instead of allocating: it comes from Allocator::Allocate with room for
  // kExtensionSize + size bytes, and nothing of the old content is copied
  // into it (keep is ignored). A size that is not a heap size (up to the
  // inline size, or beyond INT32_MAX) cannot own a block: the block is freed
  // and the storage resized as without it.
  void Resize(int64_t size, bool keep, uint8_t* block = nullptr) {
    uint8_t* const old = mData;
    if (block != nullptr) {
      keep = false;
      if (size <= kInlineSize || size > kMaxCapacity) {
        Allocator::Free(block);
        block = nullptr;
      }
    }
    if (block == nullptr && size == mCapacity && old != nullptr) return;
    const bool oldHeap = IsHeap();
    // What of the old bytes can be kept: the owned capacity, or the viewed
    // atom itself (a view has no capacity of its own).
    const int64_t oldBytes = IsView() ? static_cast<int64_t>(std::min<uint64_t>(GetTotalSize(), kMaxCapacity))
                                      : mCapacity;
    uint8_t* fresh = nullptr;
    if (block != nullptr) {
      fresh = block + kExtensionSize;
    } else if (size > kInlineSize && size <= kMaxCapacity) {
      auto* heap = static_cast<uint8_t*>(Allocator::Allocate(static_cast<size_t>(size) + kExtensionSize));
      if (heap != nullptr) fresh = heap + kExtensionSize;
    } else if (size > 0 && size <= kInlineSize) {
      fresh = InlineArea();
    }
    const uint8_t* extension = GetExtension();
    if (fresh != nullptr && fresh != old) {
      uint8_t* freshExtension = fresh - kExtensionSize;  // mBytes when inline
      if (freshExtension != extension) std::memmove(freshExtension, extension, kExtensionSize);
      if (old != nullptr && keep) {
        std::memmove(fresh, old, static_cast<size_t>(std::min<int64_t>(size, oldBytes)));
      }
    } else if (fresh == nullptr && oldHeap) {
      // Emptied: the extension moves back into the object.
      std::memcpy(mBytes, extension, kExtensionSize);
    }
    if (oldHeap && old != fresh) FreeBlock(old);
    if (old == nullptr && fresh != nullptr && keep) Layout::InitEmpty(fresh);
    if (fresh != nullptr) {
      mData = fresh;
      mCapacity = static_cast<int32_t>(size);
    } else {
      mData = nullptr;
      mCapacity = 0;
    }
  }

  // Releases a heap block (its extension moves back into the object) and
  // leaves the storage empty. A view is left as it is.
  void Free() {
    if (IsView()) return;
    if (IsHeap()) {
      std::memcpy(mBytes, mData - kExtensionSize, kExtensionSize);
      FreeBlock(mData);
    }
    if (mData == nullptr) Layout::InitEmpty(InlineArea());
    mData = nullptr;
    mCapacity = 0;
  }

  // Views the atom at bytes without owning it (capacity 0); the extension
  // stays in the object. The bytes must outlive the view.
  void AttachView(const void* atom) {
    Free();
    mData = static_cast<uint8_t*>(const_cast<void*>(atom));
    mCapacity = 0;
  }

  // An empty atom of code: inline, capacity exactly one header.
  void InitAtom(uint32_t code) {
    Resize(kHeaderSize, false);
    Layout::InitEmpty(mData);
    Layout::SetCode(mData, code);
  }

  // The atom {code, payloadSize} with payloadSize bytes copied from bytes
  // (reversed when asked); without bytes the old content is kept and the
  // payload left to be filled. False, with the storage empty, when the
  // storage cannot be sized.
  bool AssignAtom(uint32_t code, uint32_t payloadSize, const void* bytes, bool reverse) {
    Resize(kHeaderSize + static_cast<int64_t>(payloadSize), bytes == nullptr);
    if (mData == nullptr) return false;
    SetHeader(code, payloadSize);
    if (bytes != nullptr) CopyIn(mData + kHeaderSize, bytes, payloadSize, reverse);
    return true;
  }

  // The payload becomes count bytes copied from bytes (reversed when asked),
  // with room for max(count, reserve); the code stays as it was (0 for an
  // empty storage). False, with the storage empty, when it cannot be sized.
  bool AssignPayload(int64_t count, const void* bytes, int64_t reserve, bool reverse) {
    const uint32_t code = GetCode();
    if (count < 0 || count > UINT32_MAX) {
      Resize(0, false);
      return false;
    }
    Resize(kHeaderSize + std::max(count, reserve), bytes == nullptr);
    if (mData == nullptr) return false;
    SetHeader(code, static_cast<uint32_t>(count));
    if (bytes != nullptr) CopyIn(mData + kHeaderSize, bytes, static_cast<size_t>(count), reverse);
    return true;
  }

  // The storage holds exactly one scalar item of width bytes from value.
  bool AssignScalarItem(uint32_t code, const void* value, uint32_t width) {
    return AssignAtom(code, width, value, false);
  }
  template <class T>
  bool AssignScalar(uint32_t code, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return AssignScalarItem(code, &value, sizeof(T));
  }
  // The storage holds one text item (length 0 for null).
  bool AssignTextItem(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) + 1 : 0;
    if (length > static_cast<size_t>(kMaxCapacity - kHeaderSize)) {
      Resize(0, false);
      return false;
    }
    return AssignAtom(kSerItemText, static_cast<uint32_t>(length), text, false);
  }

  // ---- Appending children. Each returns the storage so that calls chain.

  // Appends the complete child; nothing for no child. The child may lie in
  // this very storage.
  TSerAtomStorage& AppendChild(Ref child) {
    if (child.IsNull()) return *this;
    const uint64_t size = child.GetTotalSize();
    const uint8_t* source = child.GetData();
    // A child inside this storage moves with it when the storage grows.
    const bool inside = mData != nullptr && source >= mData && source < mData + OwnedBytes();
    const ptrdiff_t sourceOffset = inside ? source - mData : 0;
    uint8_t* target = Grow(size);
    if (target == nullptr) return *this;
    if (inside) source = mData + sourceOffset;
    std::memmove(target, source, static_cast<size_t>(size));
    Commit(size);
    return *this;
  }

  // Appends the item {code, width} with width value bytes.
  TSerAtomStorage& AppendScalarItem(uint32_t code, const void* value, uint32_t width) {
    uint8_t* target = Grow(kHeaderSize + static_cast<uint64_t>(width));
    if (target == nullptr) return *this;
    Layout::InitEmpty(target);
    Layout::SetCode(target, code);
    Layout::SetPayloadSize(target, width);
    if (width > 0) std::memcpy(target + kHeaderSize, value, width);
    Commit(kHeaderSize + static_cast<uint64_t>(width));
    return *this;
  }
  TSerAtomStorage& AppendUInt8Item(uint8_t value) { return AppendScalarItem(kSerItemUInt8, &value, 1); }
  TSerAtomStorage& AppendUInt32Item(uint32_t value) { return AppendScalarItem(kSerItemUInt32, &value, 4); }
  TSerAtomStorage& AppendInt32Item(int32_t value) { return AppendScalarItem(kSerItemInt32, &value, 4); }
  TSerAtomStorage& AppendUInt64Item(uint64_t value) { return AppendScalarItem(kSerItemUInt64, &value, 8); }
  TSerAtomStorage& AppendInt64Item(int64_t value) { return AppendScalarItem(kSerItemInt64, &value, 8); }
  TSerAtomStorage& AppendDoubleItem(double value) { return AppendScalarItem(kSerItemDouble, &value, 8); }
  TSerAtomStorage& AppendUUIDItem(const CAtomUUID& uuid) {
    return AppendScalarItem(kSerItemUUID, &uuid, sizeof(CAtomUUID));
  }

  // Appends a text item: the text and one NUL, or length 0 for null.
  TSerAtomStorage& AppendTextItem(const char* text) {
    if (text == nullptr) return AppendScalarItem(kSerItemText, nullptr, 0);
    return AppendTextBytes(text, std::strlen(text));
  }
  TSerAtomStorage& AppendTextItem(const CStringBuilder& text) {
    return AppendTextBytes(text.GetText(), static_cast<size_t>(text.GetLength()));
  }

  // Appends an 'Aray' of count scalar items of elementCode (a code of fixed
  // width) whose values lie back to back at values: the count as an int32
  // item, then one complete item per element.
  TSerAtomStorage& AppendArray(uint32_t elementCode, int32_t count, const void* values) {
    const uint32_t width = static_cast<uint32_t>(GetScalarWidth(GetScalarType(elementCode)));
    const uint64_t elements = count > 0 ? static_cast<uint64_t>(count) : 0;
    const uint64_t payload = kHeaderSize + 4 + elements * (kHeaderSize + width);
    uint8_t* target = Grow(kHeaderSize + payload);
    if (target == nullptr) return *this;
    const uint8_t* value = static_cast<const uint8_t*>(values);
    auto put = [&](uint32_t code, const void* bytes, uint32_t length) {
      Layout::InitEmpty(target);
      Layout::SetCode(target, code);
      Layout::SetPayloadSize(target, length);
      if (length > 0) std::memcpy(target + kHeaderSize, bytes, length);
      target += kHeaderSize + length;
    };
    Layout::InitEmpty(target);
    Layout::SetCode(target, kSerAtomArray);
    Layout::SetPayloadSize(target, static_cast<uint32_t>(payload));
    target += kHeaderSize;
    put(kSerItemInt32, &count, 4);
    for (uint64_t i = 0; i < elements; ++i) put(elementCode, value + i * width, width);
    Commit(kHeaderSize + payload);
    return *this;
  }

 protected:
  void SetHeader(uint32_t code, uint32_t payloadSize) {
    Layout::InitEmpty(mData);
    Layout::SetCode(mData, code);
    Layout::SetPayloadSize(mData, payloadSize);
  }

 private:
  uint8_t* InlineArea() { return mBytes + kExtensionSize; }
  // Frees the heap block whose atom starts at data.
  static void FreeBlock(uint8_t* data) {
    if (data != nullptr) Allocator::Free(data - kExtensionSize);
  }
  const uint8_t* InlineArea() const { return mBytes + kExtensionSize; }

  // Bytes of the atom that belong to this storage (or are viewed).
  uint64_t OwnedBytes() const { return IsView() ? GetTotalSize() : static_cast<uint64_t>(mCapacity); }

  static void CopyIn(uint8_t* to, const void* from, size_t count, bool reverse) {
    const uint8_t* source = static_cast<const uint8_t*>(from);
    if (!reverse) {
      std::memcpy(to, source, count);
    } else {
      for (size_t i = 0; i < count; ++i) to[i] = source[count - 1 - i];
    }
  }

  // Makes room for b more payload bytes (growing to max(2 x capacity, needed))
  // and answers where they go; throws kResultOutOfMemory, and answers null,
  // when the storage cannot hold them.
  uint8_t* Grow(uint64_t b) {
    const uint64_t a = mData != nullptr ? GetPayloadSize() : 0;
    const uint64_t needed = a + b + kHeaderSize;
    if (needed > static_cast<uint64_t>(kMaxCapacity)) {
      ThrowIfFailed(kResultOutOfMemory);
      return nullptr;
    }
    if (IsView() || needed > static_cast<uint64_t>(mCapacity)) {
      const int64_t grown = std::max<int64_t>(2 * static_cast<int64_t>(mCapacity), static_cast<int64_t>(needed));
      Resize(std::min<int64_t>(grown, kMaxCapacity), true);
      if (mData == nullptr) {
        ThrowIfFailed(kResultOutOfMemory);
        return nullptr;
      }
    }
    return mData + kHeaderSize + a;
  }
  void Commit(uint64_t b) { Layout::SetPayloadSize(mData, static_cast<uint32_t>(GetPayloadSize() + b)); }

  TSerAtomStorage& AppendTextBytes(const char* text, size_t length) {
    if (length >= UINT32_MAX) {
      ThrowIfFailed(kResultOutOfMemory);
      return *this;
    }
    uint8_t* target = Grow(kHeaderSize + static_cast<uint64_t>(length) + 1);
    if (target == nullptr) return *this;
    Layout::InitEmpty(target);
    Layout::SetCode(target, kSerItemText);
    Layout::SetPayloadSize(target, static_cast<uint32_t>(length + 1));
    std::memcpy(target + kHeaderSize, text, length);
    target[kHeaderSize + length] = 0;
    Commit(kHeaderSize + static_cast<uint64_t>(length) + 1);
    return *this;
  }

  void TakeFrom(TSerAtomStorage& other) noexcept {
    std::memcpy(mBytes, other.mBytes, sizeof(mBytes));
    if (other.mData == nullptr) {
      mData = nullptr;
      mCapacity = 0;
    } else if (other.IsInline()) {
      mData = InlineArea();
      mCapacity = other.mCapacity;
    } else {
      mData = other.mData;  // a heap block, or viewed bytes
      mCapacity = other.mCapacity;
    }
    other.mData = nullptr;
    other.mCapacity = 0;
  }

  uint8_t* mData = nullptr;
  int32_t mCapacity = 0;
  // The extension, then the inline area.
  alignas(8) uint8_t mBytes[kExtensionSize + kInlineSize];
};

// The storage of counted atoms and of every atom that is sent: a typed
// extension (the atom's CAtomUUID for the streaming traits).
template <class Traits, class Serializer>
class TSerAtom : public TSerAtomStorage<typename Traits::Layout, Traits::kExtensionSize,
                                        Traits::kInlineSize, typename Traits::Allocator> {
  using Base = TSerAtomStorage<typename Traits::Layout, Traits::kExtensionSize, Traits::kInlineSize,
                               typename Traits::Allocator>;

 public:
  using Extension = typename Traits::Extension;

  TSerAtom() = default;
  TSerAtom(TSerAtom&&) noexcept = default;
  TSerAtom& operator=(TSerAtom&&) noexcept = default;
  // An atom {code, count} built from count raw bytes (reversed when asked),
  // with room for max(count, reserve) payload bytes. Empty when it cannot be
  // sized.
  TSerAtom(uint32_t code, const void* bytes, int64_t count, int64_t reserve, bool reverse) {
    if (Base::AssignPayload(count, bytes, reserve, reverse)) Base::SetHeader(code, static_cast<uint32_t>(count));
  }

  Extension GetExtensionValue() const {
    Extension value;
    std::memcpy(&value, Base::GetExtension(), sizeof(Extension));
    return value;
  }
  void SetExtensionValue(const Extension& value) {
    std::memcpy(Base::GetExtension(), &value, sizeof(Extension));
  }
};

using CSerAtom = TSerAtom<CSerAtomTraits, TGlobalSerializer>;

// The second writer storage of the counted serializations: an 8-byte
// extension.
class CSerAtomExt8Buffer : public TSerAtomStorage<CSerAtomLayout, 8, 56, USRMallocAllocator> {
 public:
  CSerAtomExt8Buffer() = default;
  CSerAtomExt8Buffer(uint32_t code, const void* bytes, int64_t count, int64_t reserve, bool reverse) {
    if (AssignPayload(count, bytes, reserve, reverse)) SetHeader(code, static_cast<uint32_t>(count));
  }
};

// Small atoms built and discarded locally: no extension, 24 bytes inline.
class CSerAtomPlainBuffer : public TSerAtomStorage<CSerAtomLayout, 0, 24, USRMallocAllocator> {
 public:
  CSerAtomPlainBuffer() = default;
  CSerAtomPlainBuffer(uint32_t code, const void* bytes, int64_t count, int64_t reserve, bool reverse) {
    if (AssignPayload(count, bytes, reserve, reverse)) SetHeader(code, static_cast<uint32_t>(count));
  }
};
