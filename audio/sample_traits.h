#pragma once
// The 26 sample formats at compile time: the type that stores one sample, the
// range of its stored values and its format id, and the reading of a stored
// sample into the normalised double (nominally -1 to 1) and its writing back.
//
// Readers: the linear formats compute x * S + O with S = 2 / (max - min) and
// O = -1 - min * S (so the range ends read as exactly -1 and 1); the signed
// 24-bit formats read x / 2^23, the 25-bit ones x / 2^24; the float formats
// carry the value itself (a big-endian single also turns -0 into +0).
//
// Writers of the integer formats are the readers' inverses rounded to the
// nearest integer (ties to even) and saturated to the format's range; NaN is
// written as the normalised 0. So every stored integer survives a trip
// through the double unchanged, and values beyond +-1 clip instead of
// wrapping around.
//
// Samples lie in buffers without alignment, one after the other; a buffer is
// read and written byte by byte (memcpy for the machine-order words).
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "media/sound_traits.h"

// Storage types: one sample's bytes, lowest address first.
struct Packed24 { uint8_t bytes[3]; };
struct UnsignedPacked24 { uint8_t bytes[3]; };
// The low 24 bits of a little-endian word; the top byte is ignored on reading.
struct Wide24 { uint8_t bytes[4]; };
struct UnsignedWide24 { uint8_t bytes[4]; };
// A whole little-endian word holding -16777216..16777215.
struct Wide25 { uint8_t bytes[4]; };
struct Swapped8Sample { uint8_t bytes[1]; };
struct Swapped16Sample { uint8_t bytes[2]; };
struct SwappedPacked24Sample { uint8_t bytes[3]; };
// Big-endian: byte 0 is spare (ignored on reading, written 0), bytes 1-3 hold
// the value most significant first.
struct SwappedWide24Sample { uint8_t bytes[4]; };
struct Swapped32Sample { uint8_t bytes[4]; };
struct SwappedFloatSample { uint8_t bytes[4]; };
struct SwappedDoubleSample { uint8_t bytes[8]; };
struct SwappedUnsigned8Sample { uint8_t bytes[1]; };
struct SwappedUnsigned16Sample { uint8_t bytes[2]; };
struct SwappedUnsignedPacked24Sample { uint8_t bytes[3]; };
struct SwappedUnsignedWide24Sample { uint8_t bytes[4]; };
struct SwappedUnsigned32Sample { uint8_t bytes[4]; };
struct SwappedWide25Sample { uint8_t bytes[4]; };

// The id of the format whose storage type is type: char ... unsigned int,
// Wide25 and SwappedWide25Sample give 1-12, 25 and 26; each of the twelve
// swapped types of ids 13-24 gives the id of its unswapped twin (2 for
// Swapped16Sample). Any other type gives 0.
CSoundSampleType SampleTypeFromStorageType(const std::type_info& type);

namespace sample_detail {

// How a storage type lays out its integer: bytes, byte order, which bytes
// carry the value and whether it is sign-extended from the top value bit.
struct IntegerLayout {
  int32_t bytes;
  bool bigEndian;
  int32_t skip;       // spare bytes before the value (big-endian wide 24-bit)
  int32_t valueBytes; // bytes that hold the value
  bool isSigned;
};

template <class Storage> struct StorageLayout;
template <> struct StorageLayout<char> { static constexpr IntegerLayout kLayout{1, false, 0, 1, true}; };
template <> struct StorageLayout<unsigned char> { static constexpr IntegerLayout kLayout{1, false, 0, 1, false}; };
template <> struct StorageLayout<short> { static constexpr IntegerLayout kLayout{2, false, 0, 2, true}; };
template <> struct StorageLayout<unsigned short> { static constexpr IntegerLayout kLayout{2, false, 0, 2, false}; };
template <> struct StorageLayout<Packed24> { static constexpr IntegerLayout kLayout{3, false, 0, 3, true}; };
template <> struct StorageLayout<UnsignedPacked24> { static constexpr IntegerLayout kLayout{3, false, 0, 3, false}; };
template <> struct StorageLayout<Wide24> { static constexpr IntegerLayout kLayout{4, false, 0, 3, true}; };
template <> struct StorageLayout<UnsignedWide24> { static constexpr IntegerLayout kLayout{4, false, 0, 3, false}; };
template <> struct StorageLayout<int> { static constexpr IntegerLayout kLayout{4, false, 0, 4, true}; };
template <> struct StorageLayout<unsigned int> { static constexpr IntegerLayout kLayout{4, false, 0, 4, false}; };
template <> struct StorageLayout<Wide25> { static constexpr IntegerLayout kLayout{4, false, 0, 4, true}; };
template <> struct StorageLayout<Swapped8Sample> { static constexpr IntegerLayout kLayout{1, true, 0, 1, true}; };
template <> struct StorageLayout<SwappedUnsigned8Sample> { static constexpr IntegerLayout kLayout{1, true, 0, 1, false}; };
template <> struct StorageLayout<Swapped16Sample> { static constexpr IntegerLayout kLayout{2, true, 0, 2, true}; };
template <> struct StorageLayout<SwappedUnsigned16Sample> { static constexpr IntegerLayout kLayout{2, true, 0, 2, false}; };
template <> struct StorageLayout<SwappedPacked24Sample> { static constexpr IntegerLayout kLayout{3, true, 0, 3, true}; };
template <> struct StorageLayout<SwappedUnsignedPacked24Sample> { static constexpr IntegerLayout kLayout{3, true, 0, 3, false}; };
template <> struct StorageLayout<SwappedWide24Sample> { static constexpr IntegerLayout kLayout{4, true, 1, 3, true}; };
template <> struct StorageLayout<SwappedUnsignedWide24Sample> { static constexpr IntegerLayout kLayout{4, true, 1, 3, false}; };
template <> struct StorageLayout<Swapped32Sample> { static constexpr IntegerLayout kLayout{4, true, 0, 4, true}; };
template <> struct StorageLayout<SwappedUnsigned32Sample> { static constexpr IntegerLayout kLayout{4, true, 0, 4, false}; };
template <> struct StorageLayout<SwappedWide25Sample> { static constexpr IntegerLayout kLayout{4, true, 0, 4, true}; };

// The stored integer of one sample.
template <IntegerLayout L>
inline int64_t LoadInteger(const uint8_t* p) {
  uint32_t u = 0;
  if constexpr (L.bigEndian) {
    for (int32_t k = 0; k < L.valueBytes; ++k) u = (u << 8) | p[L.skip + k];
  } else if constexpr (L.valueBytes == 1) {
    u = p[0];
  } else if constexpr (L.valueBytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    u = v;
  } else if constexpr (L.valueBytes == 4) {
    std::memcpy(&u, p, 4);
  } else {
    u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
        static_cast<uint32_t>(p[2]) << 16;
  }
  if constexpr (L.isSigned) {
    constexpr int32_t kShift = 32 - 8 * L.valueBytes;
    // Sign-extends from the top value bit (arithmetic shift, C++20).
    return static_cast<int32_t>(u << kShift) >> kShift;
  } else {
    return u;
  }
}

// Stores v (already within the format's range); a wide 24-bit word gets the
// value sign- or zero-extended to 32 bits, a spare leading byte gets 0.
template <IntegerLayout L>
inline void StoreInteger(uint8_t* p, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if constexpr (L.bigEndian) {
    if constexpr (L.skip == 1) p[0] = 0;
    for (int32_t k = 0; k < L.valueBytes; ++k)
      p[L.skip + k] = static_cast<uint8_t>(u >> (8 * (L.valueBytes - 1 - k)));
  } else if constexpr (L.bytes == 1) {
    p[0] = static_cast<uint8_t>(u);
  } else if constexpr (L.bytes == 2) {
    const uint16_t s = static_cast<uint16_t>(u);
    std::memcpy(p, &s, 2);
  } else if constexpr (L.bytes == 4) {
    std::memcpy(p, &u, 4);
  } else {
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
  }
}

// Nearest integer of y (ties to even) within [lo, hi]; y must not be NaN.
// Adding and taking off 1.5 * 2^52 rounds in the default rounding mode and
// stays branch-free, so the loops vectorise.
inline int64_t RoundSaturate(double y, double lo, double hi) {
  y = y < lo ? lo : y;
  y = y > hi ? hi : y;
  constexpr double kRound = 6755399441055744.0;
  return static_cast<int64_t>((y + kRound) - kRound);
}

inline double ZeroIfNaN(double v) { return v == v ? v : 0.0; }

template <class Storage> inline constexpr bool kIsFloatStorage = false;
template <> inline constexpr bool kIsFloatStorage<float> = true;
template <> inline constexpr bool kIsFloatStorage<double> = true;
template <> inline constexpr bool kIsFloatStorage<SwappedFloatSample> = true;
template <> inline constexpr bool kIsFloatStorage<SwappedDoubleSample> = true;

// Bits below 2^(n-1) of the formats read by a power of two: 23 for the
// signed 24-bit ones, 24 for the 25-bit ones, 0 for the linear ones.
template <class Storage> inline constexpr int32_t kPowerOfTwoBits = 0;
template <> inline constexpr int32_t kPowerOfTwoBits<Packed24> = 23;
template <> inline constexpr int32_t kPowerOfTwoBits<Wide24> = 23;
template <> inline constexpr int32_t kPowerOfTwoBits<SwappedPacked24Sample> = 23;
template <> inline constexpr int32_t kPowerOfTwoBits<SwappedWide24Sample> = 23;
template <> inline constexpr int32_t kPowerOfTwoBits<Wide25> = 24;
template <> inline constexpr int32_t kPowerOfTwoBits<SwappedWide25Sample> = 24;

constexpr double PowerOfTwo(int32_t n) {
  double v = 1.0;
  for (int32_t k = 0; k < n; ++k) v *= 2.0;
  return v;
}

inline uint32_t ReverseBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline uint64_t ReverseBytes64(uint64_t v) {
  return static_cast<uint64_t>(ReverseBytes32(static_cast<uint32_t>(v))) << 32 |
         ReverseBytes32(static_cast<uint32_t>(v >> 32));
}

// The rules of one storage type with its range.
template <class Storage, int64_t Min, int64_t Max>
struct TSampleRules {
  static constexpr int32_t kBytes = sizeof(Storage);

  static double ToDouble(const uint8_t* p) {
    if constexpr (std::is_same_v<Storage, float>) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    } else if constexpr (std::is_same_v<Storage, double>) {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    } else if constexpr (std::is_same_v<Storage, SwappedFloatSample>) {
      uint32_t u;
      std::memcpy(&u, p, 4);
      u = ReverseBytes32(u);
      float f;
      std::memcpy(&f, &u, 4);
      // A big-endian negative zero reads as +0.
      return static_cast<double>(f) + 0.0;
    } else if constexpr (std::is_same_v<Storage, SwappedDoubleSample>) {
      uint64_t u;
      std::memcpy(&u, p, 8);
      u = ReverseBytes64(u);
      double d;
      std::memcpy(&d, &u, 8);
      return d;
    } else if constexpr (kPowerOfTwoBits<Storage> != 0) {
      constexpr double kScale = 1.0 / PowerOfTwo(kPowerOfTwoBits<Storage>);
      return static_cast<double>(LoadInteger<StorageLayout<Storage>::kLayout>(p)) * kScale;
    } else {
      return static_cast<double>(LoadInteger<StorageLayout<Storage>::kLayout>(p)) * kScale +
             kOffset;
    }
  }

  static void FromDouble(double n, uint8_t* p) {
    if constexpr (std::is_same_v<Storage, float>) {
      const float f = static_cast<float>(n);
      std::memcpy(p, &f, 4);
    } else if constexpr (std::is_same_v<Storage, double>) {
      std::memcpy(p, &n, 8);
    } else if constexpr (std::is_same_v<Storage, SwappedFloatSample>) {
      const float f = static_cast<float>(n + 0.0);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      u = ReverseBytes32(u);
      std::memcpy(p, &u, 4);
    } else if constexpr (std::is_same_v<Storage, SwappedDoubleSample>) {
      uint64_t u;
      std::memcpy(&u, &n, 8);
      u = ReverseBytes64(u);
      std::memcpy(p, &u, 8);
    } else if constexpr (kPowerOfTwoBits<Storage> != 0) {
      constexpr double kFactor = PowerOfTwo(kPowerOfTwoBits<Storage>);
      StoreInteger<StorageLayout<Storage>::kLayout>(
          p, RoundSaturate(ZeroIfNaN(n) * kFactor, static_cast<double>(Min),
                           static_cast<double>(Max)));
    } else {
      StoreInteger<StorageLayout<Storage>::kLayout>(
          p, RoundSaturate((ZeroIfNaN(n) - kOffset) * kHalfSpan, static_cast<double>(Min),
                           static_cast<double>(Max)));
    }
  }

  // The linear scaling's constants, each computed in exactly this form.
  static constexpr double kScale = 2.0 / static_cast<double>(Max - Min);
  static constexpr double kOffset = -1.0 - static_cast<double>(Min) * kScale;
  static constexpr double kHalfSpan = static_cast<double>(Max - Min) / 2.0;
};

}  // namespace sample_detail

// A format stored in the machine's (little-endian) byte order.
template <class Storage, int64_t Min, int64_t Max, CSoundSampleType Id>
struct TSampleTraits : sample_detail::TSampleRules<Storage, Min, Max> {
  using StorageType = Storage;
  static constexpr CSoundSampleType kId = Id;
  static constexpr int64_t kMinimum = Min;
  static constexpr int64_t kMaximum = Max;
  static CSoundSampleType GetSampleType() { return Id; }
};

// A byte-swapped (big-endian) format; Native is the type its bytes hold once
// put back in the machine's order.
template <class Storage, int64_t Min, int64_t Max, CSoundSampleType Id, class Native>
struct TSwappedSampleTraits : sample_detail::TSampleRules<Storage, Min, Max> {
  using StorageType = Storage;
  using NativeType = Native;
  static constexpr CSoundSampleType kId = Id;
  static constexpr int64_t kMinimum = Min;
  static constexpr int64_t kMaximum = Max;
  static CSoundSampleType GetSampleType() { return Id; }
};

// The traits of each format id.
template <CSoundSampleType Id> struct SampleTraitsById;
template <> struct SampleTraitsById<1> { using Type = TSampleTraits<char, -128, 127, 1>; };
template <> struct SampleTraitsById<2> { using Type = TSampleTraits<short, -32768, 32767, 2>; };
template <> struct SampleTraitsById<3> { using Type = TSampleTraits<Packed24, -8388608, 8388607, 3>; };
template <> struct SampleTraitsById<4> { using Type = TSampleTraits<Wide24, -8388608, 8388607, 4>; };
template <> struct SampleTraitsById<5> { using Type = TSampleTraits<int, -2147483648LL, 2147483647, 5>; };
template <> struct SampleTraitsById<6> { using Type = TSampleTraits<float, -1, 1, 6>; };
template <> struct SampleTraitsById<7> { using Type = TSampleTraits<double, -1, 1, 7>; };
template <> struct SampleTraitsById<8> { using Type = TSampleTraits<unsigned char, 0, 255, 8>; };
template <> struct SampleTraitsById<9> { using Type = TSampleTraits<unsigned short, 0, 65535, 9>; };
template <> struct SampleTraitsById<10> { using Type = TSampleTraits<UnsignedPacked24, 0, 16777215, 10>; };
template <> struct SampleTraitsById<11> { using Type = TSampleTraits<UnsignedWide24, 0, 16777215, 11>; };
template <> struct SampleTraitsById<12> { using Type = TSampleTraits<unsigned int, 0, 4294967295LL, 12>; };
template <> struct SampleTraitsById<13> { using Type = TSwappedSampleTraits<Swapped8Sample, -128, 127, 13, char>; };
template <> struct SampleTraitsById<14> { using Type = TSwappedSampleTraits<Swapped16Sample, -32768, 32767, 14, short>; };
template <> struct SampleTraitsById<15> { using Type = TSwappedSampleTraits<SwappedPacked24Sample, -8388608, 8388607, 15, int>; };
template <> struct SampleTraitsById<16> { using Type = TSwappedSampleTraits<SwappedWide24Sample, -8388608, 8388607, 16, int>; };
template <> struct SampleTraitsById<17> { using Type = TSwappedSampleTraits<Swapped32Sample, -2147483648LL, 2147483647, 17, int>; };
template <> struct SampleTraitsById<18> { using Type = TSwappedSampleTraits<SwappedFloatSample, -1, 1, 18, float>; };
template <> struct SampleTraitsById<19> { using Type = TSwappedSampleTraits<SwappedDoubleSample, -1, 1, 19, double>; };
template <> struct SampleTraitsById<20> { using Type = TSwappedSampleTraits<SwappedUnsigned8Sample, 0, 255, 20, unsigned char>; };
template <> struct SampleTraitsById<21> { using Type = TSwappedSampleTraits<SwappedUnsigned16Sample, 0, 65535, 21, unsigned short>; };
template <> struct SampleTraitsById<22> { using Type = TSwappedSampleTraits<SwappedUnsignedPacked24Sample, 0, 16777215, 22, unsigned int>; };
template <> struct SampleTraitsById<23> { using Type = TSwappedSampleTraits<SwappedUnsignedWide24Sample, 0, 16777215, 23, unsigned int>; };
template <> struct SampleTraitsById<24> { using Type = TSwappedSampleTraits<SwappedUnsigned32Sample, 0, 4294967295LL, 24, unsigned int>; };
template <> struct SampleTraitsById<25> { using Type = TSampleTraits<Wide25, -16777216, 16777215, 25>; };
template <> struct SampleTraitsById<26> { using Type = TSwappedSampleTraits<SwappedWide25Sample, -16777216, 16777215, 26, int>; };

template <CSoundSampleType Id>
using SampleTraitsOf = typename SampleTraitsById<Id>::Type;
