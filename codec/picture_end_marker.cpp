#include "codec/picture_end_marker.h"

#include <cstring>

#include "codec/nal_unit_types.h"

int32_t CompletePictureEndMarkerLength(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < kPictureEndMarkerUnitBytes) return 0;
  // forbidden_zero_bit 0 and an SEI unit; nal_ref_idc is 0 for SEI but is
  // not looked at.
  if ((bytes[0] & (kNalForbiddenBit | kNalUnitTypeMask)) != kNalSei || bytes[1] != 0x05 || bytes[2] != 0x10) return 0;
  if (std::memcmp(bytes + 3, kPictureEndMarkerUuid, sizeof(kPictureEndMarkerUuid)) != 0) return 0;
  if (bytes[kPictureEndMarkerUnitBytes - 1] != 0x80) return 0;
  for (int32_t i = kPictureEndMarkerUnitBytes; i < length; ++i) {
    if (bytes[i] != 0) return 0;
  }
  return kPictureEndMarkerUnitBytes;
}
