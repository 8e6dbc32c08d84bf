#pragma once
// The NAL unit header byte: forbidden_zero_bit (bit 7), nal_ref_idc (bits
// 6-5) and nal_unit_type (bits 4-0), and the unit types the H.264 decoder
// reads; here, below the decoders, because the picture-end marker of the
// bit-source search reads the header byte too.
#include <cstdint>

inline constexpr int32_t kNalSliceNonIdr = 1;
inline constexpr int32_t kNalSliceIdr = 5;
inline constexpr int32_t kNalSei = 6;
inline constexpr int32_t kNalSps = 7;
inline constexpr int32_t kNalPps = 8;
inline constexpr int32_t kNalAccessUnitDelimiter = 9;
inline constexpr int32_t kNalEndOfSequence = 10;
inline constexpr int32_t kNalEndOfStream = 11;
inline constexpr int32_t kNalSpsExtension = 13;

inline constexpr uint32_t kNalForbiddenBit = 0x80u;
inline constexpr uint32_t kNalUnitTypeMask = 0x1Fu;

constexpr int32_t NalUnitTypeOf(uint8_t header) { return int32_t(header & kNalUnitTypeMask); }
constexpr int32_t NalRefIdcOf(uint8_t header) { return (header >> 5) & 3; }
constexpr bool IsNalForbiddenBitSet(uint8_t header) { return (header & kNalForbiddenBit) != 0; }
