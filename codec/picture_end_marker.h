#pragma once
// The end-of-picture marker a phone sends after each access unit: an SEI NAL
// unit holding one user-data-unregistered message (payload type 5) of 16
// bytes, this UUID. The decoder ends the current picture on it (the
// processor's nudgeOnMarker), and the NAL cutter ends the marker's unit as
// soon as its bytes are in, without waiting for the next start code.
#include <cstdint>

inline constexpr uint8_t kPictureEndMarkerUuid[16] = {0xa1, 0xf6, 0x20, 0x82, 0xbb, 0x2c, 0x4d, 0x89,
                                                      0xba, 0xda, 0x38, 0xf9, 0x5b, 0x2a, 0x45, 0x56};

// The marker unit's bytes after its start code: NAL header (SEI), payload
// type, payload size, the UUID and the RBSP trailing bits.
inline constexpr int32_t kPictureEndMarkerUnitBytes = 20;

// bytes holds the input from a unit's first byte (after its start code) to
// the end of what has arrived. kPictureEndMarkerUnitBytes when it starts
// with a whole marker unit followed by nothing but zero bytes (the unit's
// syntax has ended and no other byte of it can follow), else 0.
int32_t CompletePictureEndMarkerLength(const uint8_t* bytes, int32_t length);
