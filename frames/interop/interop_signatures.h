#pragma once
// Signature identities of the interop back-end: the creators ("@CT") and
// casts ("@DC") through which every module of the process makes and casts
// the back-end's objects with the main program's code. Windows only.
#include "base/signature_id.h"
#include "frames/directx/directx_platform.h"
#include "frames/frame_kinds.h"

class CAbstractAdapterID;
class CAbstractFrameDeviceSet;
class CAbstractLibraryLoaderSet;
class CDirectXAdapterID;
class CDirectXSupportWindow;
class CInteropLibraryLoaderSet;
class CInteropSpawningDeviceSet;
class CInteropSupportFactory;
class CRelayLogger;
class UInteropHub;
class UInteropStatics;

template <class T, class... Args>
using TInteropCreator = TSignatureIDString<CCreatorEntry, T, Args...>;
template <class T>
using TInteropCast = TSignatureIDString<CDynamicCastEntry, T>;

// ---- Creators, one per class and argument list.

using UInteropHubCreator = TInteropCreator<UInteropHub, const CCountedPtr<CInteropSupportFactory>&>;
// Used by GetInteropHub.
using UInteropHubFromFactoryCreator = TInteropCreator<UInteropHub, CInteropSupportFactory*>;
using UInteropStaticsCreator = TInteropCreator<UInteropStatics, const CCountedPtr<CRelayLogger>&>;
// (parent set, new devices from the parent set)
using CInteropSpawningDeviceSetChildCopyCreator =
    TInteropCreator<CInteropSpawningDeviceSet, const CCountedPtr<CInteropSpawningDeviceSet>&, bool>;
// (support factory, loader set, parent set, new devices from the parent set)
using CInteropSpawningDeviceSetCreator =
    TInteropCreator<CInteropSpawningDeviceSet, const CCountedPtr<CInteropSupportFactory>&,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&,
                    const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// (support factory, loader set); used by CInteropSupportFactory::MakeDeviceSet.
using CInteropSpawningDeviceSetOnFactoryCreator =
    TInteropCreator<CInteropSpawningDeviceSet, CInteropSupportFactory*,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&>;
// (support factory, loader set, parent, flag); used by
// CInteropSpawningDeviceSet::MakeChildSet.
using CInteropSpawningDeviceSetChildCreator =
    TInteropCreator<CInteropSpawningDeviceSet, CCountedPtr<CInteropSupportFactory>,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&, CInteropSpawningDeviceSet*, bool&>;
// (logger, reference adapter, support window)
using CInteropSupportFactoryCreator =
    TInteropCreator<CInteropSupportFactory, const CCountedPtr<CRelayLogger>&,
                    const CCountedPtr<CAbstractAdapterID>&, const CCountedPtr<CDirectXSupportWindow>&>;
// (logger, reference adapter)
using CInteropSupportFactoryNoWindowCreator =
    TInteropCreator<CInteropSupportFactory, const CCountedPtr<CRelayLogger>&,
                    const CCountedPtr<CAbstractAdapterID>&>;
// (manufacturer, name, description, logger); used by the adapter enumeration.
using CDirectXAdapterIDEnumerationCreator =
    TInteropCreator<CDirectXAdapterID, CAbstractGPUManufacturer&, char (&)[1024], DXGI_ADAPTER_DESC&,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropLibraryLoaderSetCreator =
    TInteropCreator<CInteropLibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;

// Registers, once each, the start-up creators and the casts of the interop
// classes. Later calls change nothing.
void RegisterInteropSignatureIDs();
