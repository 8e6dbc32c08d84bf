#include "frames/directx/direct3d11_frame_atoms.h"

#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/text/md5_hash.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/frame_spec_atoms.h"

namespace {

uint64_t HandleBits(HANDLE handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

HANDLE HandleFromBits(uint64_t bits) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(bits));
}

uint64_t TakeUInt64(CSerAtomCursor& cursor) {
  return ReadUInt64Item(cursor.TakeItem(kSerItemUInt64));
}

// The object as a CDirect3D11Frame, decided by the cast the main executable
// registered for the class (objects may come from another module).
CDirect3D11FramePtr AsDirect3D11Frame(CCountedObject* object) {
  return SignatureDynamicCast<CDirect3D11Frame>(CCountedObjectPtr(object));
}

}  // namespace

template <class Storage>
void AppendDirect3D11ShareInfoAtom(Storage& parent, const CDirect3D11ShareInfo& share) {
  uint64_t profile[2];
  static_assert(sizeof(profile) == sizeof(GUID));
  std::memcpy(profile, &share.mDecoderProfile, sizeof(profile));
  Storage atom;
  atom.InitAtom(kDirect3D11ShareInfoAtomCode);
  atom.AppendTextItem(share.mName)
      .AppendUInt64Item(HandleBits(share.mSharedHandle))
      .AppendUInt64Item(HandleBits(share.mNTHandle))
      .AppendUInt64Item(HandleBits(share.mSourceProcess))
      .AppendUInt64Item(profile[0])
      .AppendUInt64Item(profile[1]);
  parent.AppendChild(atom.GetRef());
}

void ReadDirect3D11ShareInfoAtom(CSerAtomCursor& cursor, CDirect3D11ShareInfo& share) {
  CStringBuilder name = ReadTextItem(cursor.TakeItem(kSerItemText));
  const uint64_t sharedHandle = TakeUInt64(cursor);
  const uint64_t ntHandle = TakeUInt64(cursor);
  const uint64_t process = TakeUInt64(cursor);
  uint64_t profile[2];
  profile[0] = TakeUInt64(cursor);
  profile[1] = TakeUInt64(cursor);
  share.mName = std::move(name);
  share.mSharedHandle = HandleFromBits(sharedHandle);
  share.mNTHandle = HandleFromBits(ntHandle);
  share.mSourceProcess = HandleFromBits(process);
  std::memcpy(&share.mDecoderProfile, profile, sizeof(GUID));
  share.mArraySlice = -1;
}

CAbstractFrameSpec Direct3D11FrameAtomSpec(const CAbstractFrameSpec& spec) {
  CAbstractFrameSpec written(spec);
  if (spec.GetSubtype() == kFrameSubtypeD3D11VideoDecoder)
    written.SetFrameKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  return written;
}

template <class Storage>
void WriteDirect3D11FrameAtom(const CAbstractFrameSpec& spec, const CDirect3D11ShareInfo& share,
                              Storage& storage) {
  // Built aside, so that storage is untouched when a child cannot be made.
  Storage atom;
  atom.InitAtom(kDirect3D11FrameAtomCode);
  AppendFrameSpecAtom(atom, Direct3D11FrameAtomSpec(spec));
  AppendDirect3D11ShareInfoAtom(atom, share);
  storage = std::move(atom);
}

template <class Storage>
void WriteDirect3D11FrameAtom(CDirect3D11Frame* frame, Storage& storage) {
  if (frame == nullptr) {
    ThrowIfFailed(kResultPointer);
    return;
  }
  CDirect3D11ShareInfo share;
  ThrowIfFailed(frame->GetShareInfo(share, GetUseNTHandleSharing()));
  WriteDirect3D11FrameAtom(frame->GetSpec(), share, storage);
}

CDirect3D11FramePtr ReadDirect3D11FrameAtom(CSerAtomRef atom, CCountedObjectPtr* aux,
                                            const UAbstractHubPtr& hub) {
  if (aux != nullptr && *aux != nullptr) ThrowIfFailed(kResultFail);
  if (!CheckDirect3D11FrameEntry(atom)) ThrowSerLayoutError();
  if (hub == nullptr) {
    ThrowIfFailed(kResultPointer);
    return nullptr;
  }
  // The adapter set is needed only when the frame spec names an adapter; the
  // spec reader answers E_POINTER then.
  CAbstractAdapterIDSetPtr adapters;
  if (hub->GetStatics() != nullptr) adapters = hub->GetStatics()->GetAdapterIDSet();
  return ReadDirect3D11FrameAtomWithDevices(atom, hub->GetDeviceSet().Get(), adapters.Get());
}

CDirect3D11FramePtr ReadDirect3D11FrameAtomWithDevices(CSerAtomRef atom,
                                                       CAbstractFrameDeviceSet* devices,
                                                       CAbstractAdapterIDSet* adapters) {
  if (!CheckDirect3D11FrameEntry(atom)) ThrowSerLayoutError();
  CSerAtomCursor cursor(atom);
  CAbstractFrameSpec spec;
  {
    CSerAtomCursor specAtom(cursor.TakeItem(kFrameSpecAtomCode));
    ReadFrameSpecAtom(specAtom, adapters, spec);
  }
  CDirect3D11ShareInfo share;
  {
    CSerAtomCursor shareAtom(cursor.TakeItem(kDirect3D11ShareInfoAtomCode));
    ReadDirect3D11ShareInfoAtom(shareAtom, share);
  }
  if (spec.GetFrameType() != kFrameTypeDirect3D11 || spec.GetSubtype() != kFrameSubtypeDefault) {
    ThrowIfFailed(kResultFail);
    return nullptr;
  }
  CDirect3D11DevicePtr device;
  if (devices != nullptr)
    device = SignatureDynamicCast<CDirect3D11Device>(devices->FindOrMakeDeviceForSpec(spec, true, true));
  if (device == nullptr) {
    ThrowIfFailed(kResultPointer);
    return nullptr;
  }
  CDirect3D11FramePtr frame;
  ThrowIfFailed(SafeNew(frame, device, spec, share));
  return frame;
}

void ReadDirect3D11FrameEntry(CCountedObjectPtr& out, CSerAtomRef atom, CCountedObjectPtr* aux) {
  out = nullptr;
  // The process's hub (the interop hub, once its back-end has started) holds
  // the device set and adapters a texture is opened with.
  out = ReadDirect3D11FrameAtom(atom, aux, GetProcessHub());
}

bool CheckDirect3D11FrameEntry(CSerAtomRef atom) {
  return !atom.IsNull() && atom.GetCode() == kDirect3D11FrameAtomCode;
}

bool DescribeDirect3D11FrameEntry(CStringBuilder& text, CCountedObject* object) {
  const CDirect3D11FramePtr frame = AsDirect3D11Frame(object);
  if (frame == nullptr) return false;
  text << "[" << kDirect3D11FrameClassName << " @" << "CAbstractFrame" << ":";
  frame->Print(text);
  text << "]";
  return true;
}

bool HashDirect3D11FrameEntry(CMD5Hash& hash, CCountedObject* object) {
  return AsDirect3D11Frame(object) != nullptr;
}

template <class Storage>
Storage& WriteDirect3D11FrameEntry(Storage& storage, CCountedObject* object, CCountedObjectPtr* aux) {
  if (aux != nullptr) aux->Clear();
  const CDirect3D11FramePtr frame = AsDirect3D11Frame(object);
  if (frame == nullptr) ThrowIfFailed(kSerWrongSerialization);
  WriteDirect3D11FrameAtom(frame.Get(), storage);
  return storage;
}

namespace {

// An entry in static storage, registered when it is made.
template <class Entry>
struct CRegisteredEntry {
  Entry entry;
  explicit CRegisteredEntry(const Entry& fields) {
    if constexpr (std::is_same_v<Entry, CCountedSerialization>)
      ThrowIfFailed(RegisterCountedDeserialization(&entry, fields));
    else
      ThrowIfFailed(RegisterCountedSerializationWriter(&entry, fields));
  }
};

template <class Storage>
TCountedSerializationWriter<Storage>& WriterEntry() {
  static TOnceStatic<CRegisteredEntry<TCountedSerializationWriter<Storage>>> sEntry;
  TCountedSerializationWriter<Storage> fields;
  fields.writer = &WriteDirect3D11FrameEntry<Storage>;
  fields.describer = &DescribeDirect3D11FrameEntry;
  fields.hasher = &HashDirect3D11FrameEntry;
  fields.className = kDirect3D11FrameClassName;
  fields.customCode = kDirect3D11FrameAtomCode;
  fields.classType = &typeid(CDirect3D11Frame);
  return sEntry.Get(fields).entry;
}

}  // namespace

CCountedSerialization& GetDirect3D11FrameDeserializationEntry() {
  static TOnceStatic<CRegisteredEntry<CCountedSerialization>> sEntry;
  CCountedSerialization fields;
  fields.reader = &ReadDirect3D11FrameEntry;
  fields.checker = &CheckDirect3D11FrameEntry;
  fields.describer = &DescribeDirect3D11FrameEntry;
  fields.hasher = &HashDirect3D11FrameEntry;
  fields.className = kDirect3D11FrameClassName;
  fields.customCode = kDirect3D11FrameAtomCode;
  // The class itself, and no probe: a field declared as one of its base
  // classes never lets this entry read, only a field of CDirect3D11Frame.
  fields.classType = &typeid(CDirect3D11Frame);
  fields.classProbe = nullptr;
  return sEntry.Get(fields).entry;
}

TCountedSerializationWriter<CSerAtom>& GetDirect3D11FrameSerializationEntryForAtom() {
  return WriterEntry<CSerAtom>();
}

TCountedSerializationWriter<CSerAtomExt8Buffer>& GetDirect3D11FrameSerializationEntryForExt8Buffer() {
  return WriterEntry<CSerAtomExt8Buffer>();
}

TCountedSerializationWriter<CSerAtomPlainBuffer>& GetDirect3D11FrameSerializationEntryForPlainBuffer() {
  return WriterEntry<CSerAtomPlainBuffer>();
}

void RegisterDirect3D11FrameSerializations() {
  GetDirect3D11FrameSerializationEntryForExt8Buffer();
  GetDirect3D11FrameSerializationEntryForAtom();
  GetDirect3D11FrameSerializationEntryForPlainBuffer();
  GetDirect3D11FrameDeserializationEntry();
}

#define TARNIX_D3D11_FRAME_ATOM_WRITERS(Storage)                                                   \
  template void AppendDirect3D11ShareInfoAtom<Storage>(Storage&, const CDirect3D11ShareInfo&);     \
  template void WriteDirect3D11FrameAtom<Storage>(const CAbstractFrameSpec&,                       \
                                                  const CDirect3D11ShareInfo&, Storage&);          \
  template void WriteDirect3D11FrameAtom<Storage>(CDirect3D11Frame*, Storage&);                    \
  template Storage& WriteDirect3D11FrameEntry<Storage>(Storage&, CCountedObject*, CCountedObjectPtr*);
TARNIX_D3D11_FRAME_ATOM_WRITERS(CSerAtom)
TARNIX_D3D11_FRAME_ATOM_WRITERS(CSerAtomExt8Buffer)
TARNIX_D3D11_FRAME_ATOM_WRITERS(CSerAtomPlainBuffer)
#undef TARNIX_D3D11_FRAME_ATOM_WRITERS
