#pragma once
// The frame spec and the adapter identity as atoms, for frames that cross a
// process or module boundary (the frame spec travels; the adapter is found
// again among the adapters of the receiving side).
//
//   'cAFs'  CAbstractFrameSpec
//     'm4bt'  image traits (the default traits when the frame spec carries none)
//     uint32 frame type, uint32 subtype
//     'AdaI'  adapter identity (below)
//     uint32 flags word: map mode in the low 4 bits, 0x10 traits present
//
//   'AdaI'  CAbstractAdapterID pointer, possibly null
//     'hHas'  a hash fed the adapter's identity (through UpdateCountedObject)
//             and not finished; the fresh hash for no adapter
//     uint32 maker (0 for no adapter)
//     text   the adapter's printed name; empty (one NUL) for no name or no
//            adapter
//
// An adapter identity is resolved against an adapter-ID set, stopping at the
// first hit: the adapter whose own identity hash equals the atom's, the one
// whose printed name equals the atom's name, the first of the atom's maker,
// the set's first adapter. An atom holding the fresh hash, maker 0 and no
// name is no adapter. The identity hash and the first-adapter fallback make
// a spec from another machine land on a local adapter of the same kind.
//
// These atoms live beside the frame spec rather than with the other value
// atoms because they need the adapter classes, and the frame library already
// builds on the atom library.
//
// Readers follow the value-atom readers (atoms/serializers/frame_atoms.h):
// they take a cursor over the atom's children (the caller has matched its
// code), require every child in order (else 0x8C010001 through
// ThrowIfFailed), and change the value only once everything has been read
// and resolved.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "frames/abstract_adapter_id.h"

class CAbstractAdapterIDSet;
class CAbstractFrameSpec;

inline constexpr uint32_t kFrameSpecAtomCode = MakeAtomCode("cAFs");
inline constexpr uint32_t kAdapterIDAtomCode = MakeAtomCode("AdaI");

// Appends the 'AdaI' atom of adapter (null: no adapter) to parent.
template <class Storage>
void WriteAdapterIDAtom(Storage& parent, CAbstractAdapterID* adapter);

// Appends the five children of spec to a 'cAFs' atom under construction.
template <class Storage>
void WriteFrameSpecAtom(const CAbstractFrameSpec& spec, Storage& atom);
// Builds the 'cAFs' atom of spec in a local storage of the parent's kind and
// appends it to parent.
template <class Storage>
void AppendFrameSpecAtom(Storage& parent, const CAbstractFrameSpec& spec);

// The adapter an 'AdaI' atom names, resolved against adapters; null for no
// adapter, or when the set is empty. A null set stands for the process's: the
// adapter ID set of the process hub's statics (GetProcessHub), asked for only
// when the atom names an adapter; E_POINTER when there is no hub, statics or
// set.
CAbstractAdapterIDPtr ReadAdapterIDAtom(CSerAtomCursor& cursor, CAbstractAdapterIDSet* adapters);

// Fills spec from a 'cAFs' atom, its adapter resolved against adapters (null:
// the process's, as above); the adapter the frame spec held is released.
void ReadFrameSpecAtom(CSerAtomCursor& cursor, CAbstractAdapterIDSet* adapters, CAbstractFrameSpec& spec);
