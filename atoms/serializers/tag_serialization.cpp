/*
 * Gives a registry of counted objects what it needs for the four tag classes: reading from an
 * atom, writing to three storages, a text description and an MD5 digest. A tag with stored values
 * is read through ReadNewTag, which builds it with neutral values and passes it with a cursor to
 * the matching atom reader; writing goes straight to the atom writers. A frame tag is hashed and
 * described in two steps, its PTS part first and its frame traits after it. The entries are
 * registered during static initialisation, and RegisterTagSerializations asks for them again in
 * the opposite class order.
 */
#include "atoms/serializers/tag_serialization.h"

#include <utility>

#include "atoms/serializers/tag_atoms.h"
#include "base/text/md5_hash.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"

// ---- Digests and descriptions

void UpdatePictureTraitsHash(CMD5Hash& hash, const CPictureTraits& traits) {
  // Feeds 96 bytes in all: 16 for the bit positions, 8 for mFlags and mID, 8 for the four 16-bit
  // values and 64 for the statistics. Reordering or widening a value changes the digest.
  hash.UpdateInt64(&traits.mInclusiveBitPos);
  hash.UpdateInt64(&traits.mSpecificBitPos);
  hash.UpdateInt(traits.mFlags, 32);
  // The cast keeps the bit pattern of the signed mID, so -4 goes in as 0xfffffffc.
  hash.UpdateInt(static_cast<uint32_t>(traits.mID), 32);
  hash.UpdateInt(traits.mOrder, 16);
  hash.UpdateInt(traits.mVBVDelay, 16);
  hash.UpdateInt(traits.mDependencyDepth, 16);
  hash.UpdateInt(traits.mDPBDepth, 16);
  for (const double statistic : traits.mStatistics) hash.UpdateDouble(statistic);
}

// Adds 296 bytes: 96 for the frame's own traits, 8 for the two words and 96 for each of the two
// fields.
void UpdateFrameTraitsHash(CMD5Hash& hash, const CFrameTraits& traits) {
  UpdatePictureTraitsHash(hash, traits);
  hash.UpdateInt(traits.mFieldContents, 32);
  hash.UpdateInt(traits.mStreamOrder, 32);
  for (const CPictureTraits& field : traits.mFieldTraits) UpdatePictureTraitsHash(hash, field);
}

void AppendPictureTraitsDescription(CStringBuilder& text, const CPictureTraits& traits) {
  text.AppendFormat(200, "[mInclusiveBitPos:%lld mSpecificBitPos:%lld mFlags:0x%x mID:%d",
                    static_cast<long long>(traits.mInclusiveBitPos),
                    static_cast<long long>(traits.mSpecificBitPos), traits.mFlags, traits.mID);
  text.AppendFormat(120, " mOrder:%u mVBVDelay:%u mDependencyDepth:%u mDPBDepth:%u mStatistics:[",
                    unsigned{traits.mOrder}, unsigned{traits.mVBVDelay},
                    unsigned{traits.mDependencyDepth}, unsigned{traits.mDPBDepth});
  for (int32_t i = 0; i < kPictureStatisticCount; ++i) {
    // The space goes in front of each number but the first, so none is left before the closing
    // brackets.
    text.AppendFormat(40, i == 0 ? "%.3f" : " %.3f", traits.mStatistics[i]);
  }
  text << "]]";
}

void AppendFrameTagDescription(CStringBuilder& text, const CFrameTag& tag) {
  text << "[CFrameTag @CBitstreamTagPTS:";
  // The qualified call picks the PTS class's own Print whatever the object's class is, which
  // leaves the frame traits to the lines below.
  tag.CBitstreamTagPTS::Print(text);
  text << " @CFrameTraits:[";
  AppendPictureTraitsDescription(text, tag);
  text.AppendFormat(80, " mFieldContents:%u mStreamOrder:%u mFieldTraits:[", tag.mFieldContents,
                    tag.mStreamOrder);
  AppendPictureTraitsDescription(text, tag.mFieldTraits[0]);
  text << " ";
  AppendPictureTraitsDescription(text, tag.mFieldTraits[1]);
  text << "]]]";
}

// ---- The four classes. A new tag starts from neutral values; the reader
// then sets everything the atom stores.

namespace {

// Makes a tag from args and fills it from the atom's children; out stays
// empty when the tag cannot be made, and a failing reader destroys it.
template <class Tag, class... Args>
void ReadNewTag(CCountedPtr<Tag>& out, CSerAtomRef atom, void (*read)(CSerAtomCursor&, Tag&),
                Args&&... args) {
  // The tag is filled through a local pointer and reaches out only once read has returned, so a
  // throwing reader leaves out as it was.
  CCountedPtr<Tag> tag;
  if (SafeNew(tag, std::forward<Args>(args)...) != kResultSuccess) return;
  CSerAtomCursor cursor(atom);
  read(cursor, *tag);
  out = tag;
}

}  // namespace

// The atom is not looked at, since this class stores nothing; children it might have go unnoticed
// here.
void CBitstreamTagSerialization::Read(CCountedPtr<CBitstreamTag>& out, CSerAtomRef) { SafeNew(out); }

void CBitstreamTagSerialization::Describe(CStringBuilder& text, const CBitstreamTag& tag) {
  tag.Print(text);
}

void CComputedPTSSerialization::Read(CCountedPtr<CTSPlayerComputedPTS>& out, CSerAtomRef atom) {
  // The argument types are deduced by the template, so each literal is spelled with its exact
  // type. The null time base is the one value here that the atom cannot supply.
  ReadNewTag(out, atom, &ReadComputedPTSAtom, int64_t{0}, int64_t{90000}, CBitstreamTimeBasePtr());
}

template <class Storage>
void CComputedPTSSerialization::Write(Storage& atom, const CTSPlayerComputedPTS& tag) {
  WriteComputedPTSAtom(tag, atom);
}

void CComputedPTSSerialization::Describe(CStringBuilder& text, const CTSPlayerComputedPTS& tag) {
  tag.Print(text);
}

void CComputedPTSSerialization::Hash(CMD5Hash& hash, const CTSPlayerComputedPTS& tag) {
  tag.CTSPlayerComputedPTS::UpdateHash(hash);
}

void CTagPTSSerialization::Read(CCountedPtr<CBitstreamTagPTS>& out, CSerAtomRef atom) {
  ReadNewTag(out, atom, &ReadTagPTSAtom, int64_t{0}, int32_t{0}, int64_t{0}, int64_t{-1}, int64_t{-1},
             int64_t{90000}, CBitstreamTimeBasePtr());
}

template <class Storage>
void CTagPTSSerialization::Write(Storage& atom, const CBitstreamTagPTS& tag) {
  WriteTagPTSAtom(tag, atom);
}

void CTagPTSSerialization::Describe(CStringBuilder& text, const CBitstreamTagPTS& tag) {
  tag.Print(text);
}

void CTagPTSSerialization::Hash(CMD5Hash& hash, const CBitstreamTagPTS& tag) {
  tag.CBitstreamTagPTS::UpdateHash(hash);
}

void CFrameTagSerialization::Read(CCountedPtr<CFrameTag>& out, CSerAtomRef atom) {
  ReadNewTag(out, atom, &ReadFrameTagAtom, CFrameTraits(), int64_t{0}, int32_t{0}, int64_t{0}, int64_t{-1},
             int64_t{-1}, int64_t{90000}, CBitstreamTimeBasePtr());
}

template <class Storage>
void CFrameTagSerialization::Write(Storage& atom, const CFrameTag& tag) {
  WriteFrameTagAtom(tag, atom);
}

void CFrameTagSerialization::Describe(CStringBuilder& text, const CFrameTag& tag) {
  AppendFrameTagDescription(text, tag);
}

void CFrameTagSerialization::Hash(CMD5Hash& hash, const CFrameTag& tag) {
  // The PTS part must come before the frame traits, as in the atom; the qualified name keeps it to
  // the values of that class and its bases.
  tag.CBitstreamTagPTS::UpdateHash(hash);
  UpdateFrameTraitsHash(hash, tag);
}

#define TARNIX_TAG_WRITE(Serialization, Storage) \
  template void Serialization::Write<Storage>(Storage&, const Serialization::Class&);
#define TARNIX_TAG_WRITES(Serialization)                 \
  TARNIX_TAG_WRITE(Serialization, CSerAtom)              \
  TARNIX_TAG_WRITE(Serialization, CSerAtomExt8Buffer)    \
  TARNIX_TAG_WRITE(Serialization, CSerAtomPlainBuffer)
// The Write templates are defined in this source file, so each storage they are used with has to
// be instantiated here. CBitstreamTag needs no line because its empty Write is defined in the
// header.
TARNIX_TAG_WRITES(CComputedPTSSerialization)
TARNIX_TAG_WRITES(CTagPTSSerialization)
TARNIX_TAG_WRITES(CFrameTagSerialization)
#undef TARNIX_TAG_WRITES
#undef TARNIX_TAG_WRITE

// ---- Registration

void RegisterTagSerializations() {
  // Calling this function from elsewhere also makes the linker keep this object file when it sits
  // in a static library, and with it the initialiser below.
  CFrameTagEntries::RegisterInReverseOrder();
  CTagPTSEntries::RegisterInReverseOrder();
  CComputedPTSEntries::RegisterInReverseOrder();
  CBitstreamTagEntries::RegisterInReverseOrder();
}

namespace {

// Every tag class is registered before any atom is read.
[[maybe_unused]] const bool sTagClassesRegistered = [] {
  // Base classes come before the classes derived from them, the reverse of
  // RegisterTagSerializations.
  CBitstreamTagEntries::RegisterInStartUpOrder();
  CComputedPTSEntries::RegisterInStartUpOrder();
  CTagPTSEntries::RegisterInStartUpOrder();
  CFrameTagEntries::RegisterInStartUpOrder();
  // The value only gives the constant something to be initialised with; the registrations above
  // are the point.
  return true;
}();

}  // namespace
