#pragma once
// Signature identities of the frame library: the creators ("@CT") and casts
// ("@DC") through which every module of the process makes and casts the
// library's objects with the main program's code. Each identity below names
// one class and one constructor argument list exactly as the modules spell
// it; the key text is compared byte for byte, so an argument list that
// differs in a "const" or a "&" is another creator.
//
// Callers that must create through one of these creators call its New:
//
//   CMemoryBufferFrameOnDevicePointerCreator::New(frame, device, spec);
//
// Most registrations are made at start-up (InitFrameSignatureRegistrations);
// the creators that only this program's own operations use are made on their
// first use.
#include <cstdint>
#include <span>
#include <string>

#include "base/objects/signature_id.h"
#include "base/time/time_base.h"
#include "frames/frame_kinds.h"

class CAbstractAdapterID;
class CAbstractAdapterIDSet;
class CAbstractFrame;
class CAbstractFrameCompletionMarker;
class CAbstractFrameConverter;
class CAbstractFrameDevice;
class CAbstractFrameDeviceSet;
class CAbstractFrameLibrary;
class CAbstractFrameLibrarySet;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CAbstractLibraryLoaderSet;
class CAbstractSpawningDeviceSet;
class CAbstractSupportFactory;
class CImageBufferSpec;
class CImageTraits;
class CMappedFrameBlock;
class CMemoryBufferAdapterID;
class CMemoryBufferBlock;
class CMemoryBufferDevice;
class CMemoryBufferFrame;
class CMemoryBufferLibrary;
class CRecycledCountedObjectStore;
class CRelayLogger;
class UAbstractHub;
class UAbstractStatics;

// A module handle as the creators of frame libraries over a loaded module
// take it: the system's opaque instance handle, which the keys spell
// "struct _OpaqueInstanceStruct *". Converts to MxLibraryHandle.
struct CSystemInstanceHandle;
template <>
struct TSignatureTypeName<CSystemInstanceHandle> {
  static void Append(std::string& text) { text += "struct _OpaqueInstanceStruct"; }
};

template <class T, class... Args>
using TFrameCreator = TSignatureIDString<CCreatorEntry, T, Args...>;
template <class T>
using TFrameCast = TSignatureIDString<CDynamicCastEntry, T>;

// ---- Creators, one per class and argument list.

// The int is not used.
using CAbstractAdapterIDSetCreator = TFrameCreator<CAbstractAdapterIDSet, int32_t>;
// Used by CAbstractFrameDevice::MakeCompletionMarker.
using CAbstractFrameCompletionMarkerCreator =
    TFrameCreator<CAbstractFrameCompletionMarker, CCountedPtr<CRecycledCountedObjectStore>>;
// (parent converter, device set, share the parent's trees and stores)
using CAbstractFrameConverterChildCreator =
    TFrameCreator<CAbstractFrameConverter, const CCountedPtr<CAbstractFrameConverter>&,
                  const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// (device set, logger)
using CAbstractFrameConverterCreator =
    TFrameCreator<CAbstractFrameConverter, const CCountedPtr<CAbstractFrameDeviceSet>&,
                  const CCountedPtr<CRelayLogger>&>;
// (parent set, new devices from the parent set, logger)
using CAbstractFrameDeviceSetCreator =
    TFrameCreator<CAbstractFrameDeviceSet, const CCountedPtr<CAbstractFrameDeviceSet>&, bool,
                  const CCountedPtr<CRelayLogger>&>;
// The same from a plain parent (null: none); used by
// CAbstractFrameDeviceSet::MakeChildSet.
using CAbstractFrameDeviceSetChildCreator =
    TFrameCreator<CAbstractFrameDeviceSet, CAbstractFrameDeviceSet*, bool&,
                  const CCountedPtr<CRelayLogger>&>;
// (name, loaded module, owned, logger)
using CAbstractFrameLibraryOverModuleCreator =
    TFrameCreator<CAbstractFrameLibrary, const char*, CSystemInstanceHandle*, bool,
                  const CCountedPtr<CRelayLogger>&>;
// (file name, load, optional, logger)
using CAbstractFrameLibraryLoadingCreator =
    TFrameCreator<CAbstractFrameLibrary, const char*, bool, bool, const CCountedPtr<CRelayLogger>&>;
using CAbstractFrameLibrarySetCreator = TFrameCreator<CAbstractFrameLibrarySet>;
// (device, spec, name); used by CAbstractFrameConverter::GetFrameStore.
using CAbstractFrameStoreOnDeviceCreator =
    TFrameCreator<CAbstractFrameStore, CCountedPtr<CAbstractFrameDevice>&, const CAbstractFrameSpec&,
                  const char*>;
// (spec, device set, name of 29 characters); used for the destination store
// of a managed conversion, "CManagedFrameConversion store".
using CAbstractFrameStoreInSetNamedCreator =
    TFrameCreator<CAbstractFrameStore, CAbstractFrameSpec&, const CCountedPtr<CAbstractFrameDeviceSet>&,
                  const char (&)[30]>;
using CAbstractFrameStoreOnConstDeviceCreator =
    TFrameCreator<CAbstractFrameStore, const CCountedPtr<CAbstractFrameDevice>&,
                  const CAbstractFrameSpec&, const char*>;
using CAbstractFrameStoreInSetCreator =
    TFrameCreator<CAbstractFrameStore, const CAbstractFrameSpec&,
                  const CCountedPtr<CAbstractFrameDeviceSet>&, const char*>;
using CAbstractLibraryLoaderSetCreator =
    TFrameCreator<CAbstractLibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;
// (support factory, library loader set, plain parent (null: none), new
// devices from the parent set); used by CAbstractSpawningDeviceSet::MakeChildSet.
using CAbstractSpawningDeviceSetChildCreator =
    TFrameCreator<CAbstractSpawningDeviceSet, CCountedPtr<CAbstractSupportFactory>&,
                  CCountedPtr<CAbstractLibraryLoaderSet>&, CAbstractSpawningDeviceSet*, bool&>;
using CAbstractSpawningDeviceSetCreator =
    TFrameCreator<CAbstractSpawningDeviceSet, const CCountedPtr<CAbstractSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&,
                  const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// (frame, map mode): maps with a time-out of 0 (no waiting).
using CMappedFrameBlockCreator =
    TFrameCreator<CMappedFrameBlock, CCountedPtr<CAbstractFrame>&, CAbstractFrameMapMode>;
using CMappedMemoryFrameBlockCreator =
    TFrameCreator<CMappedFrameBlock, CCountedPtr<CMemoryBufferFrame>&, CAbstractFrameMapMode>;
// (frame, map mode, deadline)
using CMappedFrameBlockWaitingCreator =
    TFrameCreator<CMappedFrameBlock, const CCountedPtr<CAbstractFrame>&, const CAbstractFrameMapMode&,
                  const UlqTimeout<0>&>;
// Makes the process-wide CPU adapter ID.
using CMemoryBufferAdapterIDCreator =
    TFrameCreator<CMemoryBufferAdapterID, const CCountedPtr<CRelayLogger>&>;
// (size in bytes, alignment exponent); used by
// CMemoryBufferDevice::MakeMemoryBufferBlock.
using CMemoryBufferBlockCreator = TFrameCreator<CMemoryBufferBlock, int32_t, int32_t&>;
using CMemoryBufferBlockByValueCreator = TFrameCreator<CMemoryBufferBlock, int32_t, int32_t>;
// (adapter ID, logger): plane alignment bits 4, outer-block alignment bits 6;
// used when a spawning set makes a memory device.
using CMemoryBufferDeviceCreator =
    TFrameCreator<CMemoryBufferDevice, const CCountedPtr<CAbstractAdapterID>&,
                  const CCountedPtr<CRelayLogger>&>;
// (adapter ID, logger, plane alignment bits, outer-block alignment bits)
using CMemoryBufferDeviceAlignedCreator =
    TFrameCreator<CMemoryBufferDevice, const CCountedPtr<CAbstractAdapterID>&,
                  const CCountedPtr<CRelayLogger>&, int32_t, int32_t>;
using CMemoryBufferFrameCopyCreator = TFrameCreator<CMemoryBufferFrame, CMemoryBufferFrame&>;
// (mapped block, device): a frame over a mapping.
using CMemoryBufferFrameOverBlockCreator =
    TFrameCreator<CMemoryBufferFrame, CCountedPtr<CMappedFrameBlock>&,
                  CCountedPtr<CMemoryBufferDevice>>;
using CMemoryBufferFrameConstCopyCreator =
    TFrameCreator<CMemoryBufferFrame, const CMemoryBufferFrame&>;
// A frame of a store; used by CMemoryBufferDevice::MakeFrameForStore.
using CMemoryBufferFrameForStoreCreator =
    TFrameCreator<CMemoryBufferFrame, const CCountedPtr<CAbstractFrameStore>&>;
using CMemoryBufferFrameOverConstBlockCreator =
    TFrameCreator<CMemoryBufferFrame, const CCountedPtr<CMappedFrameBlock>&,
                  const CCountedPtr<CMemoryBufferDevice>&>;
using CMemoryBufferFrameOnDeviceCreator =
    TFrameCreator<CMemoryBufferFrame, const CCountedPtr<CMemoryBufferDevice>&,
                  const CAbstractFrameSpec&>;
// (planes, device, map mode): a frame over planes that exist already, with no
// owner kept.
using CMemoryBufferFrameOverPlanesCreator =
    TFrameCreator<CMemoryBufferFrame, const CImageBufferSpec&, const CCountedPtr<CMemoryBufferDevice>&,
                  const CAbstractFrameMapMode&>;
using CMemoryBufferFrameOverTraitsCreator =
    TFrameCreator<CMemoryBufferFrame, const CImageTraits&, const CCountedPtr<CMemoryBufferBlock>&,
                  const CCountedPtr<CMemoryBufferDevice>&, const CAbstractFrameMapMode&>;
// (plain device (null: none), spec); used by CMemoryBufferDevice::MakeFrame.
using CMemoryBufferFrameOnDevicePointerCreator =
    TFrameCreator<CMemoryBufferFrame, CMemoryBufferDevice*, const CAbstractFrameSpec&>;
// The int is not used; the library loader set passes 0.
using CMemoryBufferLibraryCreator = TFrameCreator<CMemoryBufferLibrary, int32_t>;

// ---- One registration of the table.
struct CFrameSignature {
  const char* tag;                  // "@CT" or "@DC"
  const char* (*text)();            // the key text
  CAppVarRegistration& (*get)();    // makes the registration on the first call
  bool atStartUp;                   // made by InitFrameSignatureRegistrations
};

// The frame library's registrations: its creators, then its casts.
std::span<const CFrameSignature> GetFrameSignatures();

// Makes the registrations that exist from start-up on: every cast and the
// creators that serve other modules.
void InitFrameSignatureRegistrations();
