#pragma once
// Searches that run the start-code scanners over a CBitSource. They read the
// reader's current view, fetch more (or the next buffer) when it runs short,
// and leave the reader at the match, or at the last position scanned when the
// input ends.
#include <cstdint>

#include "codec/bit_source.h"

namespace UBitSource {

// Aligns the reader to the next byte position whose big-endian 32-bit word w
// has w & mask == value; answers w there (non-zero for every start code), 0
// at the end of input. Mask 0xFFFFFF00 with value 0x100 is the 00 00 01
// start code.
uint32_t SeekSync(CBitSource& reader, uint32_t mask, uint32_t value);

// The next start code 00 00 01 xx, skipped with its code byte: 0x000001xx;
// 0x200 + identifier for an extension start (0x1B5); a sequence end (0x1B7)
// ends the search with 0 when stopAtSequenceEnd is set and is passed over
// otherwise. 0 at the end of input.
uint32_t NextStartCode(CBitSource& reader, bool stopAtSequenceEnd);

// Bits of the next NAL unit, counted from its start code (the reader is left
// on that start code), without trailing zero bytes; 0 when the input is
// exhausted. Units larger than maxBits are logged and skipped. When emulation
// is given it tells whether the unit holds 00 00 03. A unit ends at the next
// start code, or at the end of the input; over a manager that waits for
// input, the bytes that have arrived are scanned before it waits, and an
// end-of-picture marker (picture_end_marker.h) ends as soon as it is whole.
int32_t NextNALUnit(CBitSource& reader, int32_t maxBits, bool* emulation);

// Bits from the access-unit delimiter (00 00 01 09) the reader is moved to
// up to the next one, or to the end of the view when there is none; 0
// without a delimiter. The reader stays on the first delimiter.
int32_t AccessUnitLength(CBitSource& reader);
// The same from one 00 00 01 to the next.
int32_t UnitLength(CBitSource& reader);

// The next AC-3 sync word in either byte order (0B 77, or 77 0B
// byte-swapped) with a frame-size code of at most 37 and a sample-rate code
// below 3; both codes are given out. The reader is left where the scan of the
// view that held the match began (not on the match); false at the end.
bool FindAC3Sync(CBitSource& reader, int32_t* sampleRateCode, int32_t* frameSizeCode);
// The next ADTS header (kind 1: FF, then 1111x00x), LOAS sync (kind 2: 56,
// then a byte of at least E0) or either (other kinds); the reader stops on it
// and the two bytes are answered, 0 at the end of input.
uint32_t FindAACSync(CBitSource& reader, int32_t kind);
// Bits from the AAC sync word FindAACSync(kind) moves the reader to up to
// the next header of the same stream: a 16-bit word equal to the first under
// the ADTS mask FFF6 (sync and layer; the ID and protection bits may differ) or,
// for a LOAS sync, the mask FFE0. Without a second header, the bits left in
// the view; 0 without a first one. The reader stays on the first header.
int32_t AACFrameLength(CBitSource& reader, int32_t kind);

}  // namespace UBitSource
