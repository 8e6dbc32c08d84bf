/*
 * Answers questions about a sample format by looking its id up in one constant table. The property
 * queries go through SampleTypeRowOf, which maps an id outside the table to the zero row, so they
 * need no range check of their own. FindSampleType goes the other way and walks the rows for the
 * first one that fits. The row index is the id, so rows must keep their places.
 */
#include "audio/sound_sample_type.h"

namespace {

struct SampleTypeRow {
  int8_t bytes;
  int8_t bits;
  bool isUnsigned;
  bool isFloat;
  CSoundByteOrder order;
};

constexpr CSoundByteOrder N = kSoundByteOrderNone;
constexpr CSoundByteOrder L = kSoundByteOrderLittle;
constexpr CSoundByteOrder B = kSoundByteOrderBig;

constexpr SampleTypeRow kSampleTypeRows[28] = {
    {0, 0, false, false, N},   // 0: unset
    {1, 8, false, false, N},   // 1 "8 bit"
    {2, 16, false, false, L},  // 2 "16 bit"
    {3, 24, false, false, L},  // 3 "24 bit"
    {4, 24, false, false, L},  // 4 "24 bit (wide)"
    {4, 32, false, false, L},  // 5 "32 bit"
    {4, 32, false, true, L},   // 6 "32 bit FP"
    {8, 64, false, true, L},   // 7 "64 bit FP"
    {1, 8, true, false, N},    // 8 "8 bit unsigned"
    {2, 16, true, false, L},   // 9
    {3, 24, true, false, L},   // 10
    {4, 24, true, false, L},   // 11
    {4, 32, true, false, L},   // 12
    {1, 8, false, false, N},   // 13 "8 bit swapped": one byte, no order
    {2, 16, false, false, B},  // 14
    {3, 24, false, false, B},  // 15
    {4, 24, false, false, B},  // 16
    {4, 32, false, false, B},  // 17
    {4, 32, false, true, B},   // 18
    {8, 64, false, true, B},   // 19
    {1, 8, true, false, N},    // 20 "8 bit unsigned swapped"
    {2, 16, true, false, B},   // 21
    {3, 24, true, false, B},   // 22
    {4, 24, true, false, B},   // 23
    {4, 32, true, false, B},   // 24
    {4, 25, false, false, L},  // 25: 25-bit in a 32-bit word
    {4, 25, false, false, B},  // 26
    {0, 0, false, false, N},   // 27
};

const SampleTypeRow& SampleTypeRowOf(CSoundSampleType type) {
  return (type >= 0 && type <= 27) ? kSampleTypeRows[type] : kSampleTypeRows[0];
}

}  // namespace

int32_t GetBitsPerSample(CSoundSampleType type) { return SampleTypeRowOf(type).bits; }
int32_t GetBytesPerSample(CSoundSampleType type) { return SampleTypeRowOf(type).bytes; }
int32_t GetContainerBits(CSoundSampleType type) { return SampleTypeRowOf(type).bytes * 8; }
CSoundByteOrder GetByteOrder(CSoundSampleType type) { return SampleTypeRowOf(type).order; }
bool IsFloatingPoint(CSoundSampleType type) { return SampleTypeRowOf(type).isFloat; }
bool IsUnsigned(CSoundSampleType type) { return SampleTypeRowOf(type).isUnsigned; }

CSoundSampleType FindSampleType(int32_t containerBits, bool isFloat, int32_t byteOrder,
                                bool isUnsigned, int32_t validBits) {
  // Worked in 64 bits: a container-bits value near INT32_MAX must not overflow.
  const int64_t bytes = (static_cast<int64_t>(containerBits) + 7) / 8;
  // Without valid bits the count asked for is containerBits itself, not the rounded size: 20 makes
  // three bytes but looks for 20 bits, and no row has those.
  const int32_t wantedBits = validBits < 0 ? containerBits : validBits;
  // Rows 0 and 27 stay out of the walk, so a container of zero bytes matches nothing: 0 gives 7 /
  // 8 = 0, and -8 gives -1 / 8 = 0 as division truncates.
  for (CSoundSampleType id = 1; id <= 26; ++id) {
    const SampleTypeRow& row = kSampleTypeRows[id];
    if (row.bytes == bytes && row.isUnsigned == isUnsigned && row.isFloat == isFloat &&
        row.bits == wantedBits && (row.order == byteOrder || row.order == kSoundByteOrderNone))
      return id;
  }
  return 0;
}
