#include "codec/bit_source_search.h"

#include <algorithm>

#include "base/logging/relay_logger.h"
#include "codec/fast_sync_search.h"
#include "codec/picture_end_marker.h"

namespace UBitSource {
namespace {

// The big-endian word at p inside the reader's view; bytes past the view
// read as zero. Past the view of a live ring lie the bytes its writer may be
// copying in at that moment.
uint32_t WordAt(const CBitSource& reader, const uint8_t* p) {
  const int64_t left = (reader.data + reader.bitCount / 8) - p;
  uint32_t word = 0;
  for (int64_t i = 0; i < 4; ++i) word = word << 8 | (i < left ? p[i] : 0u);
  return word;
}

const uint8_t* Scan(const uint8_t* p, int64_t length, uint32_t mask, uint32_t value) {
  if (mask == 0xFFFFFF00u && value == 0x100u) return UFASTSYNCSEARCH::FindStartCode(p, length);
  if (mask == 0xFFFFFF00u) return UFASTSYNCSEARCH::Find3ByteCode(p, length, value >> 8);
  if (mask == 0xFFFFFFFFu) return UFASTSYNCSEARCH::Find4ByteCode(p, length, value);
  return UFASTSYNCSEARCH::FindMaskedCode(p, length, value, mask);
}

CRelayLogger* LoggerOf(const CBitSource& reader) {
  return reader.manager != nullptr ? reader.manager->GetLogger().Get() : nullptr;
}

}  // namespace

uint32_t SeekSync(CBitSource& reader, uint32_t mask, uint32_t value) {
  reader.AlignToByte();
  for (;;) {
    const int32_t readable = reader.EnsureBits(40);
    const int32_t left = std::max(0, reader.bitCount - reader.bitOffset);
    if (reader.data != nullptr && left >= 24) {
      // The short tail of a buffer is scanned too: a last unit of a few bytes
      // must not be lost.
      const uint8_t* p = reader.data + reader.bitOffset / 8;
      const uint8_t* hit = Scan(p, left / 8, mask, value);
      if (hit != nullptr) {
        reader.bitOffset = static_cast<int32_t>(hit - reader.data) * 8;
        return WordAt(reader, hit);
      }
    }
    if (readable >= 40 && left >= 40 + reader.reserve) {
      // A code cut by the end of the view is found once more bytes are in.
      reader.bitOffset = std::max(reader.bitOffset, (reader.bitCount / 8 - 3) * 8);
      continue;
    }
    if (!reader.NextBuffer()) return 0;
  }
}

uint32_t NextStartCode(CBitSource& reader, bool stopAtSequenceEnd) {
  for (;;) {
    if (SeekSync(reader, 0xFFFFFF00u, 0x100u) == 0) return 0;
    if (reader.EnsureBits(32) < 32) return 0;
    const uint32_t code = reader.ReadBits(24) << 8 | reader.ReadBits(8);
    if (code == 0x1B7u) {
      if (stopAtSequenceEnd) return 0;
      continue;
    }
    if (code == 0x1B5u) {
      if (reader.EnsureBits(32) < 32) return 0;
      return 0x200u + reader.ReadBits(4);
    }
    return code;
  }
}

int32_t NextNALUnit(CBitSource& reader, int32_t maxBits, bool* emulation) {
  for (;;) {
    if (SeekSync(reader, 0xFFFFFF00u, 0x100u) == 0) return 0;
    int64_t n = 24;
    bool escaped = false;
    if (emulation != nullptr) *emulation = false;
    int32_t start = reader.bitOffset;
    bool reseek = false;
    for (;;) {
      int64_t want = n + 1024;
      if (reader.bitCount - reader.bitOffset < reader.reserve + want) {
        const int32_t most = static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX / 2));
        // First what has arrived, without waiting: a unit whose end is in
        // view is cut now, not once the bytes of a whole round are in.
        int32_t have = reader.EnsureSomeBits(0, most);
        start = reader.bitOffset;
        if (have - n < 24 && have >= 24 && reader.data != nullptr &&
            WordAt(reader, reader.data + start / 8) >> 8 == 0x000001u) {
          // Everything that has arrived is scanned. A whole end-of-picture
          // marker ends here: its syntax is over, and the next start code
          // comes only with the next picture.
          const int32_t length =
              CompletePictureEndMarkerLength(reader.data + start / 8 + 3, (have - 24) / 8);
          if (length > 0) {
            n = 24 + 8 * int64_t{length};
            break;
          }
          // Otherwise the wait is for one more byte.
          have = reader.EnsureSomeBits(static_cast<int32_t>(std::min<int64_t>(int64_t{have} + 8, most)), most);
          start = reader.bitOffset;
        }
        want = have;
      } else {
        // What the view already holds is scanned in one round: more input is
        // still asked for 1,024 bits at a time, but a long unit in view no
        // longer pays a scanner call (and its unaligned edges) per 128
        // bytes. The round stops short of maxBits + 1,024 bits, where the
        // short rounds would have given up too.
        const int64_t inView = int64_t(reader.bitCount) - reader.reserve - start;
        want = std::max(want, std::min(inView, int64_t(maxBits) + 1024) & ~int64_t(7));
      }
      if (want < 24 || reader.data == nullptr) {
        reseek = true;
        break;
      }
      if (WordAt(reader, reader.data + start / 8) >> 8 != 0x000001u) {
        // Fixed log tag: tests and log readers match it.
        LogPrintf(LoggerOf(reader), "UBitSource::NextNALUnit", kLogError,
                  "PROGRAMMING ERROR: Manager was reset while the bitsource was halfway seeking. "
                  "It must be reset during IdleAndCheckAbort() instead.");
        reseek = true;
        break;
      }
      // Fewer than three bytes left: the unit runs to the end of the view.
      // Three bytes are still scanned, as they may be a start code.
      if (want - n < 24) {
        n = reader.bitCount - start;
        break;
      }
      const uint8_t* scanStart = reader.data + (start + n) / 8;
      const uint8_t* scanEnd = reader.data + (start + want) / 8;
      const uint8_t* hit = nullptr;
      if (emulation != nullptr && !escaped) {
        const uint8_t* p = scanStart;
        hit = UFASTSYNCSEARCH::FindStartOrEscape(p, scanEnd - p);
        if (hit != nullptr && hit[2] == 3) {
          escaped = true;
          p = hit + 3;
          hit = p < scanEnd ? UFASTSYNCSEARCH::FindStartCode(p, scanEnd - p) : nullptr;
        }
      } else {
        hit = UFASTSYNCSEARCH::FindStartCode(scanStart, scanEnd - scanStart);
      }
      if (hit != nullptr) {
        n += 8 * (hit - scanStart);
        break;
      }
      n += 8 * (scanEnd - scanStart) - 16;
      if (n > maxBits) break;
    }
    if (emulation != nullptr) *emulation = escaped;
    if (reseek) {
      // Nothing sensible in view: a search from here finds the next unit or
      // the end of input.
      if (reader.bitCount - reader.bitOffset >= 24) reader.bitOffset += 8;
      else if (!reader.NextBuffer()) return 0;
      continue;
    }
    if (n <= 0) continue;
    if (n > maxBits) {
      LogPrintf(LoggerOf(reader), "UBitSource::NextNALUnit", kLogError,
                "Cannot find a NAL unit smaller than the allowed maximum of %d bits, seeking again.",
                maxBits);
      reader.bitOffset = start + static_cast<int32_t>(n);
      continue;
    }
    while (n > 31 && reader.data[(start + n) / 8 - 1] == 0) n -= 8;
    return static_cast<int32_t>(n);
  }
}

namespace {

// Bits from the code the reader stands on to the next one, scanned from
// skipBits on in rounds of 4,096 more bits that overlap two bytes.
int32_t LengthToNextCode(CBitSource& reader, int32_t skipBits, bool delimiter) {
  int64_t n = skipBits;
  for (;;) {
    const int32_t have = reader.EnsureBits(static_cast<int32_t>(std::min<int64_t>(n + 4096, INT32_MAX / 2)));
    const int32_t start = reader.bitOffset;
    if (have - n <= 48 || reader.data == nullptr) return std::max(0, reader.bitCount - start);
    const uint8_t* from = reader.data + (start + n) / 8;
    const int64_t bytes = (have - n) / 8;
    const uint8_t* hit = delimiter ? UFASTSYNCSEARCH::Find4ByteCode(from, bytes, 0x109u)
                                   : UFASTSYNCSEARCH::FindStartCode(from, bytes);
    if (hit != nullptr) return static_cast<int32_t>((hit - reader.data) * 8 - start);
    n = have - 16;
  }
}

// Runs match over every byte position of the views from the reader on that
// leaves matchBytes in the view; a view shorter than viewBytes moves on to the
// next buffer. A match ends with true and the reader on the position when
// stopOnMatch, else where that view's scan began.
template <class Match>
bool ScanViews(CBitSource& reader, int32_t viewBytes, int32_t matchBytes, bool stopOnMatch,
               Match match) {
  reader.AlignToByte();
  for (;;) {
    const int32_t readable = reader.EnsureBits(viewBytes * 8);
    const int32_t left = std::max(0, reader.bitCount - reader.bitOffset) / 8;
    if (reader.data != nullptr && left >= matchBytes) {
      const uint8_t* p = reader.data + reader.bitOffset / 8;
      for (int32_t i = 0; i + matchBytes <= left; ++i) {
        if (match(p + i)) {
          if (stopOnMatch) reader.bitOffset += i * 8;
          return true;
        }
      }
    }
    if (readable >= viewBytes * 8) {
      // A match cut by the end of the view is found once more bytes are in.
      reader.bitOffset += std::max(1, left - matchBytes + 1) * 8;
      continue;
    }
    if (!reader.NextBuffer()) return false;
  }
}

}  // namespace

int32_t AccessUnitLength(CBitSource& reader) {
  if (SeekSync(reader, 0xFFFFFFFFu, 0x109u) == 0) return 0;
  return LengthToNextCode(reader, 32, true);
}

int32_t UnitLength(CBitSource& reader) {
  if (SeekSync(reader, 0xFFFFFF00u, 0x100u) == 0) return 0;
  return LengthToNextCode(reader, 24, false);
}

bool FindAC3Sync(CBitSource& reader, int32_t* sampleRateCode, int32_t* frameSizeCode) {
  return ScanViews(reader, 7, 6, false, [&](const uint8_t* p) {
    int32_t code = -1;
    if (p[0] == 0x0B && p[1] == 0x77) code = p[4];
    else if (p[0] == 0x77 && p[1] == 0x0B) code = p[5];
    if (code < 0 || (code & 0x3F) > 37 || (code >> 6) >= 3) return false;
    if (sampleRateCode != nullptr) *sampleRateCode = code >> 6;
    if (frameSizeCode != nullptr) *frameSizeCode = code & 0x3F;
    return true;
  });
}

uint32_t FindAACSync(CBitSource& reader, int32_t kind) {
  uint32_t found = 0;
  const bool hit = ScanViews(reader, 5, 2, true, [&](const uint8_t* p) {
    const bool adts = p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
    const bool loas = p[0] == 0x56 && p[1] >= 0xE0;
    if (!(kind == 1 ? adts : kind == 2 ? loas : (adts || loas))) return false;
    found = static_cast<uint32_t>(p[0]) << 8 | p[1];
    return true;
  });
  return hit ? found : 0;
}

int32_t AACFrameLength(CBitSource& reader, int32_t kind) {
  const uint32_t first = FindAACSync(reader, kind);
  if (first == 0) return 0;
  const uint32_t mask = (first & 0xFFF6u) == 0xFFF0u ? 0xFFF6u : 0xFFE0u;
  const uint32_t wanted = first & mask;
  // From the word behind the header's first four bytes, in rounds of 1,024
  // more bits that overlap one byte, so that a word cut by the end of a view
  // is found in the next.
  int64_t n = 32;
  for (;;) {
    const int32_t have = reader.EnsureBits(static_cast<int32_t>(std::min<int64_t>(n + 1024, INT32_MAX / 2)));
    const int32_t start = reader.bitOffset;
    if (have - n <= 32 || reader.data == nullptr) return std::max(0, reader.bitCount - start);
    const uint8_t* from = reader.data + (start + n) / 8;
    const int64_t bytes = (have - n) / 8;
    for (int64_t i = 0; i + 2 <= bytes; ++i) {
      const uint32_t word = static_cast<uint32_t>(from[i]) << 8 | from[i + 1];
      if ((word & mask) == wanted) return static_cast<int32_t>((from + i - reader.data) * 8 - start);
    }
    n = have - 8;
  }
}

}  // namespace UBitSource
