#pragma once
// Result facility 0xC01 of the atom readers, writers and the serialization
// registry, and the short printed forms of atoms that every log line and
// description uses.
#include <cstdint>

#include "atoms/core/ser_atom_layout.h"
#include "base/objects/result.h"

class CStringBuilder;

// "Deserialization failed, layout not as expected": a missing child, a child
// of the wrong code or width, a wrong array count.
inline constexpr UlqResult kSerLayoutError = MakeUlqFailure(kSerializationResultFacility, 1);
// "Requested counted serialization missing from build"
inline constexpr UlqResult kSerSerializationMissing = MakeUlqFailure(kSerializationResultFacility, 2);
// "Wrong counted serialization used"
inline constexpr UlqResult kSerWrongSerialization = MakeUlqFailure(kSerializationResultFacility, 3);
// "Counted serialization not a subclass of requested type"
inline constexpr UlqResult kSerNotSubclass = MakeUlqFailure(kSerializationResultFacility, 4);
// "Atom size is too large"
inline constexpr UlqResult kSerAtomTooLarge = MakeUlqFailure(kSerializationResultFacility, 5);
// "Counted deserialization failed"
inline constexpr UlqResult kSerDeserializationFailed = MakeUlqFailure(kSerializationResultFacility, 6);

// Forces the facility's name provider (also made when the process starts).
void InitSerializationResultNames();

// At most 250 bytes in readable form: quoted (' when reversed, " otherwise)
// when every byte lies in 0x20..0x7F, else "0x" and two lower-case hex digits
// per byte; reversed runs last to first. "..." follows when count exceeds 250.
void AppendBytesOrHex(CStringBuilder& text, const void* bytes, int64_t count, bool reversed);

// "AtomSize:<payload length> AtomCode:<code bytes reversed>" and true, or
// "NullAtom" and false for no atom.
bool AppendAtomSummary(CStringBuilder& text, CSerAtomRef atom);
