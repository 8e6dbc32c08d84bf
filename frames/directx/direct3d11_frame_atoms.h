#pragma once
// Direct3D 11 frames as atoms: a frame is written as its spec and the record
// another device needs to open its texture, and read back by opening that
// texture on a Direct3D 11 device of the reading side. Windows only.
//
//   'D11f'  CDirect3D11Frame
//     'cAFs'  the frame's spec (frames/frame_spec_atoms.h); a decoder-output
//             spec (subtype D3D11VideoDecoder) is written as Direct3D11/Default
//     '11ti'  the share record
//
//   '11ti'  CDirect3D11ShareInfo
//     text    name of the shared texture (empty: one NUL)
//     uint64  legacy shared handle (0 when NT handles are used)
//     uint64  NT shared handle (0 when not used)
//     uint64  the writing process's handle of itself
//     uint64  first 8 bytes of the decoder-output-view profile GUID (0 without)
//     uint64  last 8 bytes of that GUID
//   The texture-array slice does not travel: a frame read back is no slice.
//
// CDirect3D11Frame is registered with the counted-serialization registry
// under "CDirect3D11Frame" and the code 'D11f'. Its handles only mean
// something on the machine that wrote them, so the entry reads an atom only
// for a caller that asks for CDirect3D11Frame itself: a field declared as a
// base class (CAbstractFrame, CCountedObject) never opens a texture from
// bytes a peer sent.
//
// Readers are strict (every child in order, else 0x8C010001 through
// ThrowIfFailed); every failure is thrown.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "atoms/registry/counted_serialization.h"
#include "base/objects/counted_object.h"
#include "frames/abstract_hub.h"
#include "frames/directx/direct3d11_frame.h"

class CAbstractAdapterIDSet;
class CAbstractFrameDeviceSet;
class CAbstractFrameSpec;
class CMD5Hash;
class CStringBuilder;

inline constexpr uint32_t kDirect3D11ShareInfoAtomCode = MakeAtomCode("11ti");
inline constexpr uint32_t kDirect3D11FrameAtomCode = MakeAtomCode("D11f");
inline constexpr char kDirect3D11FrameClassName[] = "CDirect3D11Frame";

// Appends the '11ti' atom of share to parent.
template <class Storage>
void AppendDirect3D11ShareInfoAtom(Storage& parent, const CDirect3D11ShareInfo& share);
// Fills share from the children of a '11ti' atom; its slice becomes -1.
void ReadDirect3D11ShareInfoAtom(CSerAtomCursor& cursor, CDirect3D11ShareInfo& share);

// The frame spec a 'D11f' atom carries for a frame of spec: a decoder-output spec
// becomes Direct3D11/Default (the reader opens a plain texture); any other
// spec is kept.
CAbstractFrameSpec Direct3D11FrameAtomSpec(const CAbstractFrameSpec& spec);

// Makes storage the 'D11f' atom of frame: the frame spec (with the rule above) and
// the share record of GetShareInfo under the process's NT-handle switch.
// E_POINTER for a null frame; a failing share record's code is thrown.
template <class Storage>
void WriteDirect3D11FrameAtom(CDirect3D11Frame* frame, Storage& storage);
// The same from a spec and a share record.
template <class Storage>
void WriteDirect3D11FrameAtom(const CAbstractFrameSpec& spec, const CDirect3D11ShareInfo& share,
                              Storage& storage);

// Reads a 'D11f' atom with the devices of hub: E_FAIL when aux holds an
// object, 0x8C010001 for another code, E_POINTER without a hub; then as
// ReadDirect3D11FrameAtomWithDevices with the hub's device set and its
// statics' adapter set.
CDirect3D11FramePtr ReadDirect3D11FrameAtom(CSerAtomRef atom, CCountedObjectPtr* aux,
                                            const UAbstractHubPtr& hub);
// Opens the frame of a 'D11f' atom: its spec (adapter resolved against
// adapters) must be Direct3D11/Default, else E_FAIL; the device of devices
// that serves it (found or made) must be a CDirect3D11Device, else E_POINTER;
// the frame opens the shared texture there (its failure is thrown).
CDirect3D11FramePtr ReadDirect3D11FrameAtomWithDevices(CSerAtomRef atom,
                                                       CAbstractFrameDeviceSet* devices,
                                                       CAbstractAdapterIDSet* adapters);

// ---- The registry entry functions (registered by the getters below).

// ReadDirect3D11FrameAtom with the process's hub (GetProcessHub: the interop
// hub once the interop back-end has started).
void ReadDirect3D11FrameEntry(CCountedObjectPtr& out, CSerAtomRef atom, CCountedObjectPtr* aux);
// True for a 'D11f' atom.
bool CheckDirect3D11FrameEntry(CSerAtomRef atom);
// "[CDirect3D11Frame @CAbstractFrame:" + the frame's Print + "]"; false for
// an object that is not a CDirect3D11Frame.
bool DescribeDirect3D11FrameEntry(CStringBuilder& text, CCountedObject* object);
// True for a CDirect3D11Frame, adding nothing (a frame is no value).
bool HashDirect3D11FrameEntry(CMD5Hash& hash, CCountedObject* object);
// Empties aux, then builds the 'D11f' atom in storage; 0x8C010003 for a null
// object or one that is not a CDirect3D11Frame.
template <class Storage>
Storage& WriteDirect3D11FrameEntry(Storage& storage, CCountedObject* object, CCountedObjectPtr* aux);

// The four registry entries, each registered on first use.
CCountedSerialization& GetDirect3D11FrameDeserializationEntry();
TCountedSerializationWriter<CSerAtom>& GetDirect3D11FrameSerializationEntryForAtom();
TCountedSerializationWriter<CSerAtomExt8Buffer>& GetDirect3D11FrameSerializationEntryForExt8Buffer();
TCountedSerializationWriter<CSerAtomPlainBuffer>& GetDirect3D11FrameSerializationEntryForPlainBuffer();

// Registers all four (writers first, as the module initialisation list asks).
void RegisterDirect3D11FrameSerializations();
