/*
 * Runs one set of typed tests over three storage kinds, then tests the extension value that
 * CSerAtom carries. A storage changes between empty, inline, heap and view states as Resize, the
 * appends, moves, AttachView and Free act on it, and the tests check the state and the atom's
 * bytes after such steps. Sizes given to Resize include the 8-byte header. Growth can relocate the
 * data, so cursors are taken afresh from GetRef afterwards.
 */
#include "atoms/core/ser_atom.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/testing/atom_vectors.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::ThrownCode;
using atom_test::ToHex;

constexpr uint32_t kStorageTestCode = MakeAtomCode("Tst1");
constexpr CAtomUUID kUUID{0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};

template <class Storage>
class SerAtomStorages : public ::testing::Test {};
using StorageKinds = ::testing::Types<CSerAtom, CSerAtomExt8Buffer, CSerAtomPlainBuffer>;
TYPED_TEST_SUITE(SerAtomStorages, StorageKinds);

TYPED_TEST(SerAtomStorages, InlineUpToTheInlineSizeThenHeap) {
  TypeParam storage;
  EXPECT_TRUE(storage.IsEmpty());
  storage.Resize(9, true);  // from empty with keep: an empty header
  EXPECT_TRUE(storage.IsInline());
  EXPECT_EQ(ToHex(storage.GetData(), 8), "0000000000000000");
  storage.Resize(TypeParam::kInline, true);
  EXPECT_TRUE(storage.IsInline());
  // One byte over the limit goes to the heap with exactly that capacity, 57 or 25 bytes, and no
  // growth reserve; shrinking to 8 brings the data back inline.
  storage.Resize(TypeParam::kInline + 1, true);
  EXPECT_TRUE(storage.IsHeap());
  EXPECT_EQ(storage.GetCapacity(), TypeParam::kInline + 1);
  storage.Resize(8, true);
  EXPECT_TRUE(storage.IsInline());
  storage.Free();
  EXPECT_TRUE(storage.IsEmpty());
  EXPECT_EQ(storage.GetCapacity(), 0);
  const int32_t inlineSize = std::is_same_v<TypeParam, CSerAtomPlainBuffer> ? 24 : 56;
  EXPECT_EQ(TypeParam::kInline, inlineSize);
}

// An adopted block becomes the data as it is (nothing copied, the extension
// kept); a block offered for an inline size is released, not leaked.
TYPED_TEST(SerAtomStorages, ResizeAdoptsAGivenHeapBlock) {
  using Storage = TypeParam;
  Storage storage;
  storage.InitAtom(kStorageTestCode);
  storage.AppendInt32Item(7);
  const int32_t size = Storage::kInline + 40;
  // Even with keep the old atom is not copied into the given block: its 0xA5 filling is still
  // there, header bytes included.
  for (const bool keep : {true, false}) {
    // The block needs kExtension bytes on top of the size asked for, since the atom's data begins
    // after them.
    auto* block = static_cast<uint8_t*>(std::malloc(size + Storage::kExtension));
    std::memset(block + Storage::kExtension, 0xA5, size);
    storage.Resize(size, keep, block);
    EXPECT_TRUE(storage.IsHeap());
    EXPECT_EQ(storage.GetData(), block + Storage::kExtension);
    EXPECT_EQ(storage.GetCapacity(), size);
    EXPECT_EQ(ToHex(storage.GetData(), 4), "a5a5a5a5");
  }
  // The storage takes charge of this block even though the size fits inline, so the test must not
  // free it as well.
  auto* refused = static_cast<uint8_t*>(std::malloc(Storage::kInline + Storage::kExtension));
  storage.Resize(Storage::kInline, true, refused);
  EXPECT_TRUE(storage.IsInline());
  EXPECT_EQ(storage.GetCapacity(), Storage::kInline);
}

TYPED_TEST(SerAtomStorages, AppendsGrowGeometrically) {
  TypeParam storage;
  storage.AppendInt32Item(1);  // into an empty storage: code 0, one child
  EXPECT_EQ(storage.GetCapacity(), 8 + 12);
  EXPECT_EQ(storage.GetCode(), 0u);
  storage.InitAtom(kStorageTestCode);
  EXPECT_EQ(storage.GetCapacity(), 8);
  int32_t last = 8;
  // Each item adds 16 bytes to a start of 8. The capacity may stay, but once it changes it must at
  // least double.
  for (int32_t i = 0; i < 40; ++i) {
    storage.AppendInt64Item(i);
    const int32_t capacity = storage.GetCapacity();
    if (capacity != last) {
      EXPECT_GE(capacity, 2 * last);
    }
    last = capacity;
  }
  EXPECT_EQ(storage.GetPayloadSize(), 40u * 16);
  CSerAtomCursor cursor(storage.GetRef());
  for (int64_t i = 0; i < 40; ++i) EXPECT_EQ(ReadInt64Item(cursor.TakeItem(kSerItemInt64)), i);
}

// Every kind writes identical bytes.
TYPED_TEST(SerAtomStorages, SameBytesForEveryKind) {
  TypeParam storage;
  CSerAtom reference;
  storage.InitAtom(kStorageTestCode);
  reference.InitAtom(kStorageTestCode);
  storage.AppendTextItem("text").AppendUUIDItem(kUUID).AppendDoubleItem(2.5);
  reference.AppendTextItem("text").AppendUUIDItem(kUUID).AppendDoubleItem(2.5);
  EXPECT_EQ(ToHex(storage.GetData(), storage.GetTotalSize()),
            ToHex(reference.GetData(), reference.GetTotalSize()));
}

// A child that lies in the storage itself (the whole atom, or one of its
// children) is appended correctly when the storage moves to a bigger block.
TYPED_TEST(SerAtomStorages, AppendChildFromTheSameStorage) {
  TypeParam storage;
  storage.InitAtom(kStorageTestCode);
  storage.AppendInt32Item(7);
  // The copy is made first because the append rewrites the length in the header. The nested child
  // has to keep the old 20 bytes with length 12, not the grown atom's length 32.
  const Bytes before(storage.GetData(), storage.GetData() + storage.GetTotalSize());
  storage.AppendChild(storage.GetRef());
  CSerAtomCursor cursor(storage.GetRef());
  EXPECT_EQ(ReadInt32Item(cursor.NextInt32Item()), 7);
  const CSerAtomRef copy = cursor.TakeItem(kStorageTestCode);
  EXPECT_EQ(ToHex(copy.GetData(), copy.GetTotalSize()), ToHex(before.data(), before.size()));
  // The view is taken anew on each pass, as growth may have moved the data. Sizes go 40, 52, 64,
  // so a 56-byte inline storage crosses to the heap on the second pass; the 24-byte one did so at
  // 40.
  for (int32_t i = 0; i < 6; ++i) storage.AppendChild(CSerAtomCursor(storage.GetRef()).NextItem());
  CSerAtomCursor again(storage.GetRef());
  again.NextItem();
  again.NextItem();
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(ReadInt32Item(again.NextInt32Item()), 7);
}

TYPED_TEST(SerAtomStorages, MovesTakeTheAtom) {
  TypeParam inlineSource;
  inlineSource.InitAtom(kStorageTestCode);
  inlineSource.AppendInt32Item(5);
  TypeParam inlineMoved(std::move(inlineSource));
  EXPECT_TRUE(inlineSource.IsEmpty());
  EXPECT_TRUE(inlineMoved.IsInline());  // points into the new object
  EXPECT_EQ(ReadInt32Item(CSerAtomCursor(inlineMoved.GetRef()).NextInt32Item()), 5);

  TypeParam heapSource;
  heapSource.InitAtom(kStorageTestCode);
  // Eight items make 8 + 96 = 104 bytes, above both inline sizes, so the move can hand over the
  // block and the address stays the same.
  for (int32_t i = 0; i < 8; ++i) heapSource.AppendInt32Item(i);
  const uint8_t* block = heapSource.GetData();
  TypeParam heapMoved(std::move(heapSource));
  EXPECT_EQ(heapMoved.GetData(), block);
  EXPECT_TRUE(heapSource.IsEmpty());

  TypeParam empty;
  TypeParam emptyMoved(std::move(empty));
  EXPECT_TRUE(emptyMoved.IsEmpty());
  heapMoved = std::move(inlineMoved);
  EXPECT_TRUE(heapMoved.IsInline());
  EXPECT_EQ(heapMoved.GetPayloadSize(), 12u);
}

// A view does not own its bytes: freeing leaves it alone, growing copies the
// viewed atom instead of reading in front of it.
TYPED_TEST(SerAtomStorages, ViewsOfForeignBytes) {
  CSerAtom source;
  source.InitAtom(kStorageTestCode);
  source.AppendInt32Item(9);
  const Bytes foreign(source.GetData(), source.GetData() + source.GetTotalSize());
  TypeParam view;
  view.AttachView(foreign.data());
  view.Free();
  // Free leaves the view pointing at the foreign bytes. The append then needs room of its own, and
  // the later hex comparison shows the foreign bytes unchanged.
  EXPECT_EQ(view.GetData(), foreign.data());
  EXPECT_EQ(view.GetCapacity(), 0);
  view.AppendInt32Item(10);
  EXPECT_FALSE(view.IsView());
  CSerAtomCursor cursor(view.GetRef());
  EXPECT_EQ(ReadInt32Item(cursor.NextInt32Item()), 9);
  EXPECT_EQ(ReadInt32Item(cursor.NextInt32Item()), 10);
  EXPECT_EQ(ToHex(foreign.data(), foreign.size()), ToHex(source.GetData(), source.GetTotalSize()));

  TypeParam resized;
  resized.AttachView(foreign.data());
  resized.Resize(100, true);
  EXPECT_EQ(ToHex(resized.GetData(), foreign.size()), ToHex(foreign.data(), foreign.size()));
}

TYPED_TEST(SerAtomStorages, AssignmentsAndLimits) {
  TypeParam storage;
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(storage.AssignAtom(kStorageTestCode, 5, bytes, true));
  // The last argument, true, has the bytes written in reverse order.
  EXPECT_EQ(ToHex(storage.GetPayload(), 5), "0504030201");
  // The 100 is the payload room to reserve: the capacity is 8 + 100 while the header's length is
  // 3, and the code stays.
  EXPECT_TRUE(storage.AssignPayload(3, bytes, 100, false));
  EXPECT_EQ(storage.GetCode(), kStorageTestCode);
  EXPECT_EQ(storage.GetPayloadSize(), 3u);
  EXPECT_EQ(storage.GetCapacity(), 108);
  EXPECT_TRUE(storage.AssignScalar(kSerItemUInt64, uint64_t{42}));
  EXPECT_EQ(ReadUInt64Item(storage.GetRef()), 42u);

  // Sizes beyond a storage's reach leave it empty; nothing is written.
  EXPECT_FALSE(storage.AssignAtom(kStorageTestCode, 0x7FFFFFF8u, nullptr, false));
  EXPECT_TRUE(storage.IsEmpty());
  storage.InitAtom(kStorageTestCode);
  storage.Resize(int64_t{INT32_MAX} + 1, true);
  EXPECT_TRUE(storage.IsEmpty());
  EXPECT_FALSE(storage.AssignPayload(-1, nullptr, 0, false));

  // An append that cannot grow throws out of memory and leaves the atom.
  storage.InitAtom(kStorageTestCode);
  const Bytes huge = atom_test::FromHex("6775684df8ffff7f");  // a header claiming 2^31 - 8 bytes
  // Just the 8 header bytes exist, so the append has to refuse on the announced size before it
  // touches the child's payload.
  EXPECT_EQ(ThrownCode([&] { storage.AppendChild(CSerAtomRef(huge.data())); }), kResultOutOfMemory);
  EXPECT_EQ(storage.GetCode(), kStorageTestCode);
  EXPECT_EQ(storage.GetPayloadSize(), 0u);
}

// The UUID extension of TSerAtom stays with the storage across the inline and
// heap boundary, freeing and moving.
TEST(SerAtomExtension, UUIDSurvivesEveryMove) {
  CSerAtom atom;
  // 56 is the last inline size and 57 the first on the heap, so these two calls straddle the
  // boundary.
  atom.Resize(56, true);
  atom.SetExtensionValue(kUUID);
  atom.Resize(57, true);
  EXPECT_TRUE(atom.IsHeap());
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  atom.Resize(200, true);
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  atom.Resize(20, true);
  EXPECT_TRUE(atom.IsInline());
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  atom.Resize(300, true);
  atom.Free();
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  atom.Resize(300, true);  // from empty straight to the heap
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  // The extension bytes of the malloc block are uninitialized, so the UUID comes through only if
  // the storage writes it there.
  atom.Resize(400, true, static_cast<uint8_t*>(std::malloc(400 + CSerAtom::kExtension)));
  EXPECT_EQ(atom.GetExtensionValue(), kUUID);
  CSerAtom moved(std::move(atom));
  EXPECT_EQ(moved.GetExtensionValue(), kUUID);
  CSerAtom fresh(kStorageTestCode, "ab", 2, 0, false);
  EXPECT_TRUE(fresh.GetExtensionValue().IsZero());
  EXPECT_EQ(fresh.GetCode(), kStorageTestCode);
  EXPECT_EQ(fresh.GetPayloadSize(), 2u);
}

}  // namespace
