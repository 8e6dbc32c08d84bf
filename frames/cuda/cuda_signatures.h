#pragma once
// Signature identities of the CUDA back-end: the creators ("@CT") and casts
// ("@DC") through which every module of the process makes and casts the
// CUDA classes with the main program's code. Each creator names one class
// and one constructor argument list exactly as the modules spell it; the key
// text is compared byte for byte, so an argument list that differs in a
// "const" or a "&" is another creator.
//
// RegisterCudaClasses makes the start-up creators, the casts and the CUDA
// result names; the other creators are made on their first use.
#include <span>
#include <string>

#include "frames/abstract_adapter_id.h"
#include "frames/cuda/cuda_driver_interface.h"
#include "frames/frame_kinds.h"
#include "frames/frame_signatures.h"

class CAbstractFrame;
class CAbstractFrameDeviceModulePars;
class CAbstractFrameDeviceSet;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CAbstractLibraryLoaderSet;
class CAbstractSupportFactory;
class CCudaAdapterID;
class CCudaFrame;
class CCudaFrameDevice;
class CCudaLibrary;
class CCudaLibraryLoaderSet;
class CCudaModule;
class CCudaSpawningDeviceSet;
class CHostMappedCudaFrame;
class CRelayLogger;

// The context handle is spelled as the driver declares it.
template <>
struct TSignatureTypeName<CUctx_st> {
  static void Append(std::string& text) { text += "struct CUctx_st"; }
};
template <>
struct TSignatureTypeName<CUstream_st> {
  static void Append(std::string& text) { text += "struct CUstream_st"; }
};

// ---- Creators.

// (manufacturer, name, library, ordinal, logger)
using CCudaAdapterIDCreator =
    TFrameCreator<CCudaAdapterID, const CAbstractGPUManufacturer&, const char*,
                  const CCountedPtr<CCudaLibrary>&, int, const CCountedPtr<CRelayLogger>&>;
// (store): used by CCudaFrameDevice::MakeFrameForStore.
using CCudaFrameOfStoreCreator =
    TFrameCreator<CCudaFrame, const CCountedPtr<CAbstractFrameStore>&>;
// (device, spec)
using CCudaFrameCreator =
    TFrameCreator<CCudaFrame, const CCountedPtr<CCudaFrameDevice>&, const CAbstractFrameSpec&>;
// (device, spec): used by CCudaFrameDevice::MakeFrame.
using CCudaFrameOnDevicePointerCreator =
    TFrameCreator<CCudaFrame, CCudaFrameDevice*, const CAbstractFrameSpec&>;
// (adapter ID): used by the spawning set.
using CCudaFrameDeviceByRefCreator = TFrameCreator<CCudaFrameDevice, CCountedPtr<CCudaAdapterID>&>;
using CCudaFrameDeviceCreator =
    TFrameCreator<CCudaFrameDevice, const CCountedPtr<CCudaAdapterID>&>;
// (adapter ID, context to adopt)
using CCudaFrameDeviceOnContextCreator =
    TFrameCreator<CCudaFrameDevice, const CCountedPtr<CCudaAdapterID>&, CUctx_st*>;
// (logger): used by the loader set.
using CCudaLibraryCreator = TFrameCreator<CCudaLibrary, const CCountedPtr<CRelayLogger>&>;
// (logger, cuInit flags, requested client API version)
using CCudaLibraryFullCreator =
    TFrameCreator<CCudaLibrary, const CCountedPtr<CRelayLogger>&, unsigned int, int>;
using CCudaLibraryLoaderSetCreator =
    TFrameCreator<CCudaLibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;
// (parameters, device, the three-entry list of PTX pieces): used by
// CCudaFrameDevice::AttemptToMakeNewModule.
using CCudaModuleCreator =
    TFrameCreator<CCudaModule, const CCountedPtr<CAbstractFrameDeviceModulePars>&,
                  CCudaFrameDevice*, const char* (&)[3]>;
// (parameters, device, null-terminated pieces, register limit)
using CCudaModuleListCreator =
    TFrameCreator<CCudaModule, const CCountedPtr<CAbstractFrameDeviceModulePars>&,
                  CCudaFrameDevice*, const char* const*, int>;
// (support factory, loader set, parent set, new devices from the parent set)
using CCudaSpawningDeviceSetCreator =
    TFrameCreator<CCudaSpawningDeviceSet, const CCountedPtr<CAbstractSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&,
                  const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// The same from a plain parent; used by CCudaSpawningDeviceSet::MakeChildSet.
using CCudaSpawningDeviceSetChildCreator =
    TFrameCreator<CCudaSpawningDeviceSet, const CCountedPtr<CAbstractSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&, CCudaSpawningDeviceSet*, bool&>;
// (device, CPU frame, map mode)
using CHostMappedCudaFrameCreator =
    TFrameCreator<CHostMappedCudaFrame, const CCountedPtr<CCudaFrameDevice>&,
                  const CCountedPtr<CAbstractFrame>&, const CAbstractFrameMapMode&>;

// ---- Casts.
using CCudaAdapterIDCast = TFrameCast<CCudaAdapterID>;
using CCudaFrameCast = TFrameCast<CCudaFrame>;
using CCudaFrameDeviceCast = TFrameCast<CCudaFrameDevice>;
using CCudaLibraryCast = TFrameCast<CCudaLibrary>;
using CCudaLibraryLoaderSetCast = TFrameCast<CCudaLibraryLoaderSet>;
using CCudaModuleCast = TFrameCast<CCudaModule>;
using CCudaSpawningDeviceSetCast = TFrameCast<CCudaSpawningDeviceSet>;

// The CUDA back-end's registrations: its creators, then its casts.
std::span<const CFrameSignature> GetCudaSignatures();

// The back-end's start-up step: the start-up creators, the casts and the
// CUDA result names. Making an existing registration only returns it.
void RegisterCudaClasses();
