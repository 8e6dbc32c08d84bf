/*
 * Reads and writes the nested atoms of a frame tag. The frame tag functions hand the same object
 * to the PTS and the frame traits functions, which see it as their own base class and in turn call
 * those for the computed PTS and the picture traits. Each level has its own child atom, and reader
 * and writer must go through the children in the same order, as items carry a type code but no
 * field name. Layout errors are reported by throwing.
 */
#include "atoms/serializers/tag_atoms.h"

#include <cstring>

#include "media/bitstream_tag_pts.h"
#include "media/frame_tag.h"
#include "media/frame_traits.h"

namespace {

constexpr int32_t kFieldCount = 2;

// The payload of the next child, which must be a raw block of exactly size
// bytes.
const uint8_t* TakeBlock(CSerAtomCursor& cursor, uint32_t code, uint32_t size) {
  // Callers copy a fixed number of bytes from the payload, so a block of another size has to be
  // refused here, before the copy could run past its end.
  const CSerAtomRef block = cursor.TakeItem(code);
  if (block.IsNull() || block.GetPayloadSize() != size) {
    ThrowSerLayoutError();
    return nullptr;
  }
  return block.GetPayload();
}

template <class Storage, class T>
void AppendScalar(Storage& atom, uint32_t code, T value) {
  // The item's width comes from the type of the argument and not from code, so the two have to
  // agree at each call.
  atom.AppendScalarItem(code, &value, sizeof(T));
}

}  // namespace

// ---- Readers

void ReadComputedPTSAtom(CSerAtomCursor& cursor, CTSPlayerComputedPTS& tag) {
  // The writer puts this empty atom first, so the cursor must step over it to reach the blocks.
  cursor.TakeItem(kBitstreamTagAtomCode);  // the base level holds nothing
  uint64_t words[CTSPlayerComputedPTS::kBlockWords];
  static_assert(sizeof(words) == kComputedPTSBlockSize);
  const uint8_t* block = TakeBlock(cursor, kComputedPTSBlockCode, kComputedPTSBlockSize);
  if (block == nullptr) return;
  // Copied instead of read through a cast pointer, as a byte pointer gives no promise of the
  // alignment a uint64_t needs.
  std::memcpy(words, block, sizeof(words));
  double latency[CLatencyTracker::kElementCount];
  static_assert(sizeof(latency) == kLatencyTableSize);
  const uint8_t* table = TakeBlock(cursor, kLatencyTableCode, kLatencyTableSize);
  if (table == nullptr) return;
  std::memcpy(latency, table, sizeof(latency));

  // Both blocks have been checked and copied by now, so a refusal above leaves tag as it was.
  tag.SetComputedPTSBlock(words);
  for (int32_t i = 0; i < CLatencyTracker::kElementCount; ++i) tag.GetTracker().SetElement(i, latency[i]);
  // A time base that tag held before the read does not survive it.
  tag.SetTimeBase(nullptr);
}

void ReadTagPTSAtom(CSerAtomCursor& cursor, CBitstreamTagPTS& tag) {
  CSerAtomCursor computed(cursor.TakeItem(kComputedPTSAtomCode));
  // This stores the computed level in tag before the block of this level is looked at.
  ReadComputedPTSAtom(computed, tag);
  uint64_t words[CBitstreamTagPTS::kBlockWords];
  static_assert(sizeof(words) == kPTSBlockSize);
  const uint8_t* block = TakeBlock(cursor, kPTSBlockCode, kPTSBlockSize);
  if (block == nullptr) return;
  std::memcpy(words, block, sizeof(words));
  tag.SetPTSBlock(words);
}

void ReadPictureTraitsAtom(CSerAtomCursor& cursor, CPictureTraits& traits) {
  traits.mInclusiveBitPos = TakeScalarItem<int64_t>(cursor, kSerItemInt64);
  traits.mSpecificBitPos = TakeScalarItem<int64_t>(cursor, kSerItemInt64);
  traits.mFlags = TakeScalarItem<uint32_t>(cursor, kSerItemUInt32);
  traits.mID = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  // Four items of the same type follow each other, so a swapped pair would pass the type check and
  // only exchange the values; keep the order of WritePictureTraitsAtom.
  traits.mOrder = TakeScalarItem<uint16_t>(cursor, kSerItemUInt16);
  traits.mVBVDelay = TakeScalarItem<uint16_t>(cursor, kSerItemUInt16);
  traits.mDependencyDepth = TakeScalarItem<uint16_t>(cursor, kSerItemUInt16);
  traits.mDPBDepth = TakeScalarItem<uint16_t>(cursor, kSerItemUInt16);
  double statistics[kPictureStatisticCount];
  // Read into a local array first, so that a refused array leaves the old statistics in place.
  ReadArray(cursor, kSerItemDouble, kPictureStatisticCount, statistics);
  std::memcpy(traits.mStatistics, statistics, sizeof(statistics));
}

void ReadFrameTraitsAtom(CSerAtomCursor& cursor, CFrameTraits& traits) {
  CSerAtomCursor picture(cursor.TakeItem(kPictureTraitsAtomCode));
  // Frame traits are picture traits themselves: this child fills the inherited part, while the
  // array below holds the separate traits of the two fields.
  ReadPictureTraitsAtom(picture, traits);
  traits.mFieldContents = TakeScalarItem<uint32_t>(cursor, kSerItemUInt32);
  traits.mStreamOrder = TakeScalarItem<uint32_t>(cursor, kSerItemUInt32);
  CSerAtomCursor fields(cursor.TakeItem(kSerAtomArray));
  // The loop below runs over the object's own array and not up to the number read, so any count
  // other than 2 is refused first.
  if (ReadInt32Item(fields.NextInt32Item()) != kFieldCount) ThrowSerLayoutError();
  for (CPictureTraits& field : traits.mFieldTraits) {
    CSerAtomCursor element(fields.TakeItem(kPictureTraitsAtomCode));
    ReadPictureTraitsAtom(element, field);
  }
}

void ReadFrameTagAtom(CSerAtomCursor& cursor, CFrameTag& tag) {
  CSerAtomCursor pts(cursor.TakeItem(kTagPTSAtomCode));
  ReadTagPTSAtom(pts, tag);
  CSerAtomCursor traits(cursor.TakeItem(kFrameTraitsAtomCode));
  ReadFrameTraitsAtom(traits, tag);
}

// ---- Writers. Each container child is built in a local storage of the
// parent's kind and appended whole.

template <class Storage>
void WriteComputedPTSAtom(const CTSPlayerComputedPTS& tag, Storage& atom) {
  uint64_t words[CTSPlayerComputedPTS::kBlockWords];
  tag.GetComputedPTSBlock(words);
  double latency[CLatencyTracker::kElementCount];
  // Gathered in index order, the order in which ReadComputedPTSAtom hands the elements back to the
  // tracker.
  for (int32_t i = 0; i < CLatencyTracker::kElementCount; ++i) latency[i] = tag.GetTracker().GetElement(i);
  Storage base;
  base.InitAtom(kBitstreamTagAtomCode);
  // The static_asserts in ReadComputedPTSAtom tie both size constants to arrays declared just like
  // these, so the appends cover each array exactly.
  atom.AppendChild(base.GetRef())
      .AppendScalarItem(kComputedPTSBlockCode, words, kComputedPTSBlockSize)
      .AppendScalarItem(kLatencyTableCode, latency, kLatencyTableSize);
}

template <class Storage>
void WriteTagPTSAtom(const CBitstreamTagPTS& tag, Storage& atom) {
  Storage computed;
  computed.InitAtom(kComputedPTSAtomCode);
  WriteComputedPTSAtom(tag, computed);
  uint64_t words[CBitstreamTagPTS::kBlockWords];
  tag.GetPTSBlock(words);
  // The computed level goes in ahead of this level's own words, as ReadTagPTSAtom takes it first.
  atom.AppendChild(computed.GetRef()).AppendScalarItem(kPTSBlockCode, words, kPTSBlockSize);
}

template <class Storage>
void WritePictureTraitsAtom(const CPictureTraits& traits, Storage& atom) {
  AppendScalar(atom, kSerItemInt64, traits.mInclusiveBitPos);
  AppendScalar(atom, kSerItemInt64, traits.mSpecificBitPos);
  AppendScalar(atom, kSerItemUInt32, traits.mFlags);
  AppendScalar(atom, kSerItemInt32, traits.mID);
  AppendScalar(atom, kSerItemUInt16, traits.mOrder);
  AppendScalar(atom, kSerItemUInt16, traits.mVBVDelay);
  AppendScalar(atom, kSerItemUInt16, traits.mDependencyDepth);
  AppendScalar(atom, kSerItemUInt16, traits.mDPBDepth);
  atom.AppendArray(kSerItemDouble, kPictureStatisticCount, traits.mStatistics);
}

template <class Storage>
void WriteFrameTraitsAtom(const CFrameTraits& traits, Storage& atom) {
  Storage picture;
  picture.InitAtom(kPictureTraitsAtomCode);
  // Only the inherited picture part goes into this child; the members added by the frame follow as
  // its siblings.
  WritePictureTraitsAtom(static_cast<const CPictureTraits&>(traits), picture);
  Storage fields;
  fields.InitAtom(kSerAtomArray);
  // The count comes before the elements because the reader checks it first; it has to equal the
  // number of elements the loop appends.
  fields.AppendInt32Item(kFieldCount);
  for (const CPictureTraits& field : traits.mFieldTraits) {
    Storage element;
    element.InitAtom(kPictureTraitsAtomCode);
    WritePictureTraitsAtom(field, element);
    fields.AppendChild(element.GetRef());
  }
  atom.AppendChild(picture.GetRef())
      .AppendUInt32Item(traits.mFieldContents)
      .AppendUInt32Item(traits.mStreamOrder)
      .AppendChild(fields.GetRef());
}

template <class Storage>
void WriteFrameTagAtom(const CFrameTag& tag, Storage& atom) {
  Storage pts;
  pts.InitAtom(kTagPTSAtomCode);
  WriteTagPTSAtom(tag, pts);
  Storage traits;
  traits.InitAtom(kFrameTraitsAtomCode);
  WriteFrameTraitsAtom(tag, traits);
  atom.AppendChild(pts.GetRef()).AppendChild(traits.GetRef());
}

// The writer templates are defined in this source file alone, so other files can link only against
// the storages instantiated here; a further storage needs its own line below.
#define TARNIX_TAG_ATOM_WRITERS(Storage)                                          \
  template void WriteComputedPTSAtom<Storage>(const CTSPlayerComputedPTS&, Storage&); \
  template void WriteTagPTSAtom<Storage>(const CBitstreamTagPTS&, Storage&);         \
  template void WritePictureTraitsAtom<Storage>(const CPictureTraits&, Storage&);    \
  template void WriteFrameTraitsAtom<Storage>(const CFrameTraits&, Storage&);        \
  template void WriteFrameTagAtom<Storage>(const CFrameTag&, Storage&);
TARNIX_TAG_ATOM_WRITERS(CSerAtom)
TARNIX_TAG_ATOM_WRITERS(CSerAtomExt8Buffer)
TARNIX_TAG_ATOM_WRITERS(CSerAtomPlainBuffer)
#undef TARNIX_TAG_ATOM_WRITERS
