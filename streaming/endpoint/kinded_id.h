#pragma once
// Kinded ids: random 128-bit ids whose low word carries an id kind in the
// bits of kZPKindedIDMask (bits 0, 1, 16, 17 and 18), so that the kind of an
// id can be told from the id alone.
//
//   CAtomUUID channel = ZPMakeKindedID(0x60000);   // a response channel
//   (channel.low & kZPKindedIDMask) == 0x60000
#include <cstdint>

#include "atoms/core/atom_uuid.h"

inline constexpr uint64_t kZPKindedIDMask = 0x70003;

// A fresh random id (GenerateRandomUUID) with the mask bits of its low word
// replaced by kind; a kind with any bit outside the mask puts 0 there.
CAtomUUID ZPMakeKindedID(int32_t kind);

// The kind an id carries (its low word's mask bits).
inline uint64_t ZPGetIDKind(const CAtomUUID& id) { return id.low & kZPKindedIDMask; }
