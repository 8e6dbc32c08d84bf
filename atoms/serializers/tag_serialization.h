#pragma once
// The tag classes in the counted-serialization registry: each of CBitstreamTag
// ('BtTg'), CTSPlayerComputedPTS ('CxPT'), CBitstreamTagPTS ('BiPT') and
// CFrameTag ('FrTg') has a deserialization entry and a writer entry per
// storage kind, registered when the program starts, with its atom (see
// tag_atoms.h), its description and its digest.
//
// Digests feed every stored value in the order of the atom, little-endian:
//   CBitstreamTag         nothing
//   CTSPlayerComputedPTS  the five words of its 'CxPW' block, the 17 latency doubles
//   CBitstreamTagPTS      the same, then the six words of its 'BIpW' block
//   CFrameTag             the same, then its frame traits (UpdateFrameTraitsHash)
#include "atoms/registry/counted_serialization_entries.h"
#include "media/bitstream_tag.h"
#include "media/bitstream_tag_pts.h"
#include "media/frame_tag.h"
#include "media/frame_traits.h"

class CMD5Hash;
class CStringBuilder;

// mInclusiveBitPos, mSpecificBitPos (8 bytes each), mFlags, mID (4 bytes
// each), mOrder, mVBVDelay, mDependencyDepth, mDPBDepth (2 bytes each), the
// eight statistics.
void UpdatePictureTraitsHash(CMD5Hash& hash, const CPictureTraits& traits);
// The frame's own picture traits, mFieldContents, mStreamOrder (4 bytes
// each), then the top and the bottom field's picture traits.
void UpdateFrameTraitsHash(CMD5Hash& hash, const CFrameTraits& traits);

// Picture traits as "[mInclusiveBitPos:.. mSpecificBitPos:.. mFlags:0x..
// mID:.. mOrder:.. mVBVDelay:.. mDependencyDepth:.. mDPBDepth:..
// mStatistics:[s0 .. s7]]".
void AppendPictureTraitsDescription(CStringBuilder& text, const CPictureTraits& traits);
// "[CFrameTag @CBitstreamTagPTS:" the PTS tag's own description
// " @CFrameTraits:[" picture traits " mFieldContents:" n " mStreamOrder:" n
// " mFieldTraits:[" top " " bottom "]]]".
void AppendFrameTagDescription(CStringBuilder& text, const CFrameTag& tag);

struct CBitstreamTagSerialization {
  using Class = CBitstreamTag;
  static constexpr uint32_t kCode = MakeAtomCode("BtTg");
  static constexpr const char* kName = "CBitstreamTag";
  static void Read(CCountedPtr<CBitstreamTag>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage&, const CBitstreamTag&) {}  // the atom is empty
  static void Describe(CStringBuilder& text, const CBitstreamTag& tag);
  static void Hash(CMD5Hash&, const CBitstreamTag&) {}
};

struct CComputedPTSSerialization {
  using Class = CTSPlayerComputedPTS;
  static constexpr uint32_t kCode = MakeAtomCode("CxPT");
  static constexpr const char* kName = "CTSPlayerComputedPTS";
  static void Read(CCountedPtr<CTSPlayerComputedPTS>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const CTSPlayerComputedPTS& tag);
  static void Describe(CStringBuilder& text, const CTSPlayerComputedPTS& tag);
  static void Hash(CMD5Hash& hash, const CTSPlayerComputedPTS& tag);
};

struct CTagPTSSerialization {
  using Class = CBitstreamTagPTS;
  static constexpr uint32_t kCode = MakeAtomCode("BiPT");
  static constexpr const char* kName = "CBitstreamTagPTS";
  static void Read(CCountedPtr<CBitstreamTagPTS>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const CBitstreamTagPTS& tag);
  static void Describe(CStringBuilder& text, const CBitstreamTagPTS& tag);
  static void Hash(CMD5Hash& hash, const CBitstreamTagPTS& tag);
};

struct CFrameTagSerialization {
  using Class = CFrameTag;
  static constexpr uint32_t kCode = MakeAtomCode("FrTg");
  static constexpr const char* kName = "CFrameTag";
  static void Read(CCountedPtr<CFrameTag>& out, CSerAtomRef atom);
  template <class Storage>
  static void Write(Storage& atom, const CFrameTag& tag);
  static void Describe(CStringBuilder& text, const CFrameTag& tag);
  static void Hash(CMD5Hash& hash, const CFrameTag& tag);
};

using CBitstreamTagEntries = TCountedSerializationEntries<CBitstreamTagSerialization>;
using CComputedPTSEntries = TCountedSerializationEntries<CComputedPTSSerialization>;
using CTagPTSEntries = TCountedSerializationEntries<CTagPTSSerialization>;
using CFrameTagEntries = TCountedSerializationEntries<CFrameTagSerialization>;

// Asks for the sixteen entries (CFrameTag first, each class's writers before
// its deserialization entry). They are registered when the program starts;
// this only makes sure of it (the module initialisation list calls it).
void RegisterTagSerializations();
