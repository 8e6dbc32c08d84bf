#pragma once
// The frame library's value atoms: the image traits of a picture and the
// running state of an MD5 hash. Image traits travel in stream descriptions
// and dump files, and both are parts of the frame-spec and adapter-identity
// atoms. Every child is always written, also when its value is zero, so each
// atom has one fixed size.
//
//   'm4bt'  CImageTraits                                              408 bytes
//     'm4it'  { 'reCt' { double x4: overscan left, top, right, bottom },
//               int32 forced allocation width, int32 forced allocation height,
//               'colS' { uint32 colour spec word },
//               int32 geometry word (geometry byte, vertical-flip bit) }
//     'mDIm'  { int32 deinterlace mode HD, int32 deinterlace mode SD }
//     double pixel aspect ratio
//     'iFmt'  { uint32 format, uint32 plane order }
//     int32 width, int32 height, int32 flags,
//     int32 alignment exponents (x in the low 16 bits, y in the high 16)
//     'Aray'  { int32 4, int32 x4: plane allocation widths }
//     'Aray'  { int32 4, int32 x4: plane allocation heights }
//
//   'hHas'  CMD5Hash (not finished)                                   684 bytes
//     'hHas'  { uint32 bytes hashed (modulo 2^32), uint32 A, B, C, D,
//               'Aray' { int32 64, 64 unsigned-byte items: the pending bytes,
//                         zero-filled } }
//     uint32 error code
//
// A hash read back goes on from where the writer left it: fed the rest of
// the input it gives the digest of the whole (inputs below 4 GiB; the byte
// count travels in 32 bits).
//
// Readers take a cursor over the atom's children (the caller has matched its
// code) and are strict: every child in order with its exact code and width
// and every array with its exact count, else 0x8C010001 through
// ThrowIfFailed; children after the last are ignored. The object is changed
// only once everything has been read.
//
// Writers exist for CSerAtom, CSerAtomExt8Buffer and CSerAtomPlainBuffer and
// write the same bytes. Write*Atom appends the children to an atom of the
// code under construction; Append*Atom builds that atom in a local storage
// of the parent's kind and appends it whole to the parent.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"

class CImageTraits;
class CMD5Hash;
struct CImageRect;

inline constexpr uint32_t kImageTraitsAtomCode = MakeAtomCode("m4bt");
inline constexpr uint32_t kPreImageTraitsAtomCode = MakeAtomCode("m4it");
inline constexpr uint32_t kImageRectAtomCode = MakeAtomCode("reCt");
inline constexpr uint32_t kColorSpecAtomCode = MakeAtomCode("colS");
inline constexpr uint32_t kDeinterlaceModesAtomCode = MakeAtomCode("mDIm");
inline constexpr uint32_t kImageFormatAtomCode = MakeAtomCode("iFmt");
inline constexpr uint32_t kMD5HashAtomCode = MakeAtomCode("hHas");

inline constexpr int32_t kPlaneAllocationCount = 4;
inline constexpr int32_t kMD5BlockSize = 64;

// Image traits.
template <class Storage>
void WriteImageTraitsAtom(const CImageTraits& traits, Storage& atom);
template <class Storage>
void AppendImageTraitsAtom(Storage& parent, const CImageTraits& traits);
void ReadImageTraitsAtom(CSerAtomCursor& cursor, CImageTraits& traits);

// Four double items: left, top, right, bottom (the children of 'reCt').
void ReadImageRectItems(CSerAtomCursor& cursor, CImageRect& rect);

// MD5 state.
template <class Storage>
void WriteMD5HashAtom(const CMD5Hash& hash, Storage& atom);
template <class Storage>
void AppendMD5HashAtom(Storage& parent, const CMD5Hash& hash);
void ReadMD5HashAtom(CSerAtomCursor& cursor, CMD5Hash& hash);
