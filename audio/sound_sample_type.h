#pragma once
// The property table of the 26 sample formats (ids 1-26; 0 unset) and the
// queries over it. Rows 0 and 27 are all zero and every query answers 0 or
// false for an id outside 0-27, negative ids included.
#include <cstdint>

#include "media/sound_traits.h"

// Byte order of a sample format: none for the single-byte formats (and no
// format), little-endian (the machine's order) or big-endian (byte-swapped).
enum CSoundByteOrder : int32_t {
  kSoundByteOrderNone = 0,
  kSoundByteOrderLittle = 1,
  kSoundByteOrderBig = 2,
};

// Significant bits: 24 for the wide 24-bit formats, 25 for ids 25 and 26.
int32_t GetBitsPerSample(CSoundSampleType type);
// Bytes one sample occupies in its container.
int32_t GetBytesPerSample(CSoundSampleType type);
int32_t GetContainerBits(CSoundSampleType type);
CSoundByteOrder GetByteOrder(CSoundSampleType type);
bool IsFloatingPoint(CSoundSampleType type);
bool IsUnsigned(CSoundSampleType type);

// The first id (1-26, ascending) whose container bytes ((containerBits + 7) /
// 8), float and unsigned flags and valid bits equal the wanted ones and whose
// byte order is the wanted one or none; 0 when none does. A negative
// validBits stands for the container bits. The ascending walk prefers the
// unswapped twin of a single-byte format.
CSoundSampleType FindSampleType(int32_t containerBits, bool isFloat, int32_t byteOrder,
                                bool isUnsigned, int32_t validBits);
