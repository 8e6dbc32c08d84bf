#include "atoms/serializers/frame_atoms.h"

#include <cstring>

#include "base/text/md5_hash.h"
#include "media/image_traits.h"

namespace {

// A fresh local atom of code in the parent's storage kind.
template <class Storage>
Storage StartAtom(uint32_t code) {
  Storage atom;
  atom.InitAtom(code);
  return atom;
}

// An atom of code in the parent's storage kind, filled by write.
template <class Storage, class Value>
Storage Filled(uint32_t code, const Value& value, void (*write)(const Value&, Storage&)) {
  Storage atom = StartAtom<Storage>(code);
  write(value, atom);
  return atom;
}

inline int32_t PackAlignmentExponents(const CImageTraits& traits) {
  return static_cast<int32_t>(traits.mWidthAlignBits | (static_cast<uint32_t>(traits.mHeightAlignBits) << 16));
}

}  // namespace

// ---- Image traits

template <class Storage>
void WriteImageTraitsAtom(const CImageTraits& traits, Storage& atom) {
  const CImageRect& overscan = traits.mOverscan;
  Storage rect = StartAtom<Storage>(kImageRectAtomCode);
  rect.AppendDoubleItem(overscan.left)
      .AppendDoubleItem(overscan.top)
      .AppendDoubleItem(overscan.right)
      .AppendDoubleItem(overscan.bottom);
  Storage color = StartAtom<Storage>(kColorSpecAtomCode);
  color.AppendUInt32Item(traits.mColorSpec.mSpec);
  Storage pre = StartAtom<Storage>(kPreImageTraitsAtomCode);
  pre.AppendChild(rect.GetRef())
      .AppendInt32Item(traits.mForcedAllocWidth)
      .AppendInt32Item(traits.mForcedAllocHeight)
      .AppendChild(color.GetRef())
      .AppendInt32Item(static_cast<int32_t>(traits.mGeometry));

  Storage modes = StartAtom<Storage>(kDeinterlaceModesAtomCode);
  modes.AppendInt32Item(traits.mDeinterlaceModes.mHighDefinitionMode)
      .AppendInt32Item(traits.mDeinterlaceModes.mStandardMode);
  Storage format = StartAtom<Storage>(kImageFormatAtomCode);
  format.AppendUInt32Item(static_cast<uint32_t>(traits.mFormat.mFormat)).AppendUInt32Item(traits.mFormat.mPlaneOrder);

  atom.AppendChild(pre.GetRef())
      .AppendChild(modes.GetRef())
      .AppendDoubleItem(traits.mPixelAspectRatio)
      .AppendChild(format.GetRef())
      .AppendInt32Item(traits.mWidth)
      .AppendInt32Item(traits.mHeight)
      .AppendInt32Item(static_cast<int32_t>(traits.mFlags))
      .AppendInt32Item(PackAlignmentExponents(traits))
      .AppendArray(kSerItemInt32, kPlaneAllocationCount, traits.mPlaneAllocWidth)
      .AppendArray(kSerItemInt32, kPlaneAllocationCount, traits.mPlaneAllocHeight);
}

template <class Storage>
void AppendImageTraitsAtom(Storage& parent, const CImageTraits& traits) {
  parent.AppendChild(Filled<Storage>(kImageTraitsAtomCode, traits, WriteImageTraitsAtom<Storage>).GetRef());
}

void ReadImageRectItems(CSerAtomCursor& cursor, CImageRect& rect) {
  CImageRect read;
  read.left = TakeScalarItem<double>(cursor, kSerItemDouble);
  read.top = TakeScalarItem<double>(cursor, kSerItemDouble);
  read.right = TakeScalarItem<double>(cursor, kSerItemDouble);
  read.bottom = TakeScalarItem<double>(cursor, kSerItemDouble);
  rect = read;
}

void ReadImageTraitsAtom(CSerAtomCursor& cursor, CImageTraits& traits) {
  CImageTraits read;
  {
    CSerAtomCursor pre(cursor.TakeItem(kPreImageTraitsAtomCode));
    CSerAtomCursor rect(pre.TakeItem(kImageRectAtomCode));
    ReadImageRectItems(rect, read.mOverscan);
    read.mForcedAllocWidth = TakeScalarItem<int32_t>(pre, kSerItemInt32);
    read.mForcedAllocHeight = TakeScalarItem<int32_t>(pre, kSerItemInt32);
    CSerAtomCursor color(pre.TakeItem(kColorSpecAtomCode));
    read.mColorSpec.mSpec = TakeScalarItem<uint32_t>(color, kSerItemUInt32);
    read.mGeometry = static_cast<uint32_t>(TakeScalarItem<int32_t>(pre, kSerItemInt32));
  }
  {
    CSerAtomCursor modes(cursor.TakeItem(kDeinterlaceModesAtomCode));
    read.mDeinterlaceModes.mHighDefinitionMode = TakeScalarItem<int32_t>(modes, kSerItemInt32);
    read.mDeinterlaceModes.mStandardMode = TakeScalarItem<int32_t>(modes, kSerItemInt32);
  }
  read.mPixelAspectRatio = TakeScalarItem<double>(cursor, kSerItemDouble);
  {
    CSerAtomCursor format(cursor.TakeItem(kImageFormatAtomCode));
    read.mFormat.mFormat = static_cast<int32_t>(TakeScalarItem<uint32_t>(format, kSerItemUInt32));
    read.mFormat.mPlaneOrder = TakeScalarItem<uint32_t>(format, kSerItemUInt32);
  }
  read.mWidth = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  read.mHeight = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  read.mFlags = static_cast<uint32_t>(TakeScalarItem<int32_t>(cursor, kSerItemInt32));
  const uint32_t alignment = static_cast<uint32_t>(TakeScalarItem<int32_t>(cursor, kSerItemInt32));
  read.mWidthAlignBits = static_cast<uint16_t>(alignment);
  read.mHeightAlignBits = static_cast<uint16_t>(alignment >> 16);
  ReadArray(cursor, kSerItemInt32, kPlaneAllocationCount, read.mPlaneAllocWidth);
  ReadArray(cursor, kSerItemInt32, kPlaneAllocationCount, read.mPlaneAllocHeight);
  traits = read;
}

// ---- MD5 state

template <class Storage>
void WriteMD5HashAtom(const CMD5Hash& hash, Storage& atom) {
  const uint32_t* words = hash.GetStateWords();
  Storage state = StartAtom<Storage>(kMD5HashAtomCode);
  state.AppendUInt32Item(static_cast<uint32_t>(hash.GetByteCount()));
  for (int32_t i = 0; i < 4; ++i) state.AppendUInt32Item(words[i]);
  // Only the pending bytes belong to the state; the rest of the block still
  // holds input of earlier blocks, which must not leave the process.
  uint8_t block[kMD5BlockSize] = {};
  std::memcpy(block, hash.GetBlock(), static_cast<size_t>(hash.GetByteCount() % kMD5BlockSize));
  state.AppendArray(kSerItemUInt8, kMD5BlockSize, block);
  atom.AppendChild(state.GetRef()).AppendUInt32Item(static_cast<uint32_t>(hash.GetErrorCode()));
}

template <class Storage>
void AppendMD5HashAtom(Storage& parent, const CMD5Hash& hash) {
  parent.AppendChild(Filled<Storage>(kMD5HashAtomCode, hash, WriteMD5HashAtom<Storage>).GetRef());
}

void ReadMD5HashAtom(CSerAtomCursor& cursor, CMD5Hash& hash) {
  CSerAtomCursor state(cursor.TakeItem(kMD5HashAtomCode));
  const uint32_t byteCount = TakeScalarItem<uint32_t>(state, kSerItemUInt32);
  uint32_t words[4];
  for (uint32_t& word : words) word = TakeScalarItem<uint32_t>(state, kSerItemUInt32);
  uint8_t block[kMD5BlockSize] = {};
  ReadArray(state, kSerItemUInt8, kMD5BlockSize, block);
  const int32_t errorCode = static_cast<int32_t>(TakeScalarItem<uint32_t>(cursor, kSerItemUInt32));
  hash.SetState(byteCount, words, block);
  hash.SetErrorCode(errorCode);
}

#define TARNIX_FRAME_ATOM_WRITERS(Storage)                                   \
  template void WriteImageTraitsAtom<Storage>(const CImageTraits&, Storage&); \
  template void AppendImageTraitsAtom<Storage>(Storage&, const CImageTraits&); \
  template void WriteMD5HashAtom<Storage>(const CMD5Hash&, Storage&);         \
  template void AppendMD5HashAtom<Storage>(Storage&, const CMD5Hash&);
TARNIX_FRAME_ATOM_WRITERS(CSerAtom)
TARNIX_FRAME_ATOM_WRITERS(CSerAtomExt8Buffer)
TARNIX_FRAME_ATOM_WRITERS(CSerAtomPlainBuffer)
#undef TARNIX_FRAME_ATOM_WRITERS
