#pragma once
// The atoms of the per-sample tags. The tag classes form one chain and their
// atoms nest the same way: an atom holds the complete atom of its base class
// first, then its own data. Every atom of a class has one fixed size.
//
//   'BtTg'  CBitstreamTag          (empty)                                8 bytes
//   'CxPT'  CTSPlayerComputedPTS   'BtTg', 'CxPW' (40), 'TLat' (136)    208 bytes
//   'BiPT'  CBitstreamTagPTS       'CxPT', 'BIpW' (48)                  272 bytes
//   'FrTg'  CFrameTag              'BiPT', 'FrTr'                      1088 bytes
//   'FrTr'  CFrameTraits           'mPTr', uint32 mFieldContents,       808 bytes
//                                  uint32 mStreamOrder, 'Aray' of two 'mPTr'
//   'mPTr'  CPictureTraits         int64 x2, uint32, int32, uint16 x4,  252 bytes
//                                  'Aray' of eight doubles
//
// 'CxPW' is the computed-PTS block (computed and adjusted PTS, scale, flags,
// a further word), 'TLat' the latency table (17 doubles), 'BIpW' the PTS
// block (PTS, position, DTS, QTS, seed, sequence number, a further word), all
// little-endian without padding. A tag's time base and a frame tag's source
// tag are not stored.
//
// Readers take a cursor on the children of an atom the caller has matched by
// code and are strict: every expected child in order with its exact code and
// width, else 0x8C010001; children after the last expected one are ignored.
// Writers append the children to an empty atom of the class's code, in any
// of the three storages, all writing the same bytes.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"

class CTSPlayerComputedPTS;
class CBitstreamTagPTS;
class CFrameTag;
class CPictureTraits;
class CFrameTraits;

inline constexpr uint32_t kBitstreamTagAtomCode = MakeAtomCode("BtTg");
inline constexpr uint32_t kComputedPTSAtomCode = MakeAtomCode("CxPT");
inline constexpr uint32_t kTagPTSAtomCode = MakeAtomCode("BiPT");
inline constexpr uint32_t kFrameTagAtomCode = MakeAtomCode("FrTg");
inline constexpr uint32_t kFrameTraitsAtomCode = MakeAtomCode("FrTr");
inline constexpr uint32_t kPictureTraitsAtomCode = MakeAtomCode("mPTr");
inline constexpr uint32_t kComputedPTSBlockCode = MakeAtomCode("CxPW");
inline constexpr uint32_t kLatencyTableCode = MakeAtomCode("TLat");
inline constexpr uint32_t kPTSBlockCode = MakeAtomCode("BIpW");

inline constexpr uint32_t kComputedPTSBlockSize = 40;
inline constexpr uint32_t kLatencyTableSize = 136;
inline constexpr uint32_t kPTSBlockSize = 48;

// Readers (the tag's time base is cleared; everything else stored is set).
void ReadComputedPTSAtom(CSerAtomCursor& cursor, CTSPlayerComputedPTS& tag);
void ReadTagPTSAtom(CSerAtomCursor& cursor, CBitstreamTagPTS& tag);
void ReadPictureTraitsAtom(CSerAtomCursor& cursor, CPictureTraits& traits);
void ReadFrameTraitsAtom(CSerAtomCursor& cursor, CFrameTraits& traits);
void ReadFrameTagAtom(CSerAtomCursor& cursor, CFrameTag& tag);

// Writers, for CSerAtom, CSerAtomExt8Buffer and CSerAtomPlainBuffer.
template <class Storage>
void WriteComputedPTSAtom(const CTSPlayerComputedPTS& tag, Storage& atom);
template <class Storage>
void WriteTagPTSAtom(const CBitstreamTagPTS& tag, Storage& atom);
template <class Storage>
void WritePictureTraitsAtom(const CPictureTraits& traits, Storage& atom);
template <class Storage>
void WriteFrameTraitsAtom(const CFrameTraits& traits, Storage& atom);
template <class Storage>
void WriteFrameTagAtom(const CFrameTag& tag, Storage& atom);
