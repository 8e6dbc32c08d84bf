/*
 * Decides which part makes a device for a frame spec and carries out the interop cases itself.
 * AttemptToMakeNewDeviceLocked turns the spec's type and subtype into a route, then tries an AMF
 * context, a CUDA interop device or the inner CUDA set, and otherwise falls back on the DXVA base
 * class. Both interop helpers first ask this same set for Direct3D devices, passing on the lock
 * the caller already holds, and build on what they get. The constructors finish by making the
 * inner CUDA set, and MakeChildSet makes a further set that has this one as its parent.
 */
#include "frames/interop/interop_spawning_device_set.h"

#include "base/objects/signature_id.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/interop/common/interop_routes.h"
#include "frames/interop/interop_signatures.h"
#include "frames/amf/amf_library.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_amf_contexts.h"
#include "frames/interop/interop_cuda_devices.h"

CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                                                     const CAbstractLibraryLoaderSetPtr& libraryLoaderSet,
                                                     const CAbstractFrameDeviceSetPtr& parent,
                                                     bool newDevicesFromParentSet)
    : CDXVASpawningDeviceSet(CAbstractSupportFactoryPtr(supportFactory.Get()), libraryLoaderSet, parent,
                             newDevicesFromParentSet) {
  // Runs in the body because it reads the support factory and the loader set back from the base
  // class, which has to be built first.
  MakeCudaPart();
}

CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                                                     const CAbstractLibraryLoaderSetPtr& libraryLoaderSet)
    : CInteropSpawningDeviceSet(supportFactory, libraryLoaderSet, nullptr, true) {}

// A null parent is accepted: the factory, the loader set and the parent handed to the base are
// then null as well.
CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSpawningDeviceSetPtr& parent,
                                                     bool newDevicesFromParentSet)
    : CDXVASpawningDeviceSet(parent != nullptr ? parent->GetSupportFactory() : nullptr,
                             parent != nullptr ? parent->GetLibraryLoaderSet() : nullptr,
                             CAbstractFrameDeviceSetPtr(parent.Get()), newDevicesFromParentSet) {
  MakeCudaPart();
}

// The body runs before the members and the base class are torn down, so the CUDA part is let go
// while the rest of this set still exists.
CInteropSpawningDeviceSet::~CInteropSpawningDeviceSet() { mCudaPart.Clear(); }

// The result of SafeNew is not looked at. The CUDA route tests mCudaPart for null before using it,
// and goes to the DXVA base when there is none.
void CInteropSpawningDeviceSet::MakeCudaPart() {
  // Without a parent: it only makes devices, this set keeps them.
  SafeNew(mCudaPart, GetSupportFactory(), GetLibraryLoaderSet(), CAbstractFrameDeviceSetPtr(), false);
}

CAbstractFrameDeviceSetPtr CInteropSpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  // Held until the method returns, so the factory and the loader set are read, and the child made,
  // under one lock.
  MxScopedLock lock(GetSetLock());
  // Null when the support factory is of another class. That does not stop the child from being
  // made: the null is passed on to the creator.
  CInteropSupportFactoryPtr factory = SignatureDynamicCast<CInteropSupportFactory>(GetSupportFactory());
  CInteropSpawningDeviceSetPtr child;
  if (CInteropSpawningDeviceSetChildCreator::New(child, factory, GetLibraryLoaderSet(), this,
                                                 newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

namespace {

// Shared by the helpers below, so their log lines carry the name of the method that set off the
// attempt, not of the helper.
constexpr char kAttemptTag[] = "CInteropSpawningDeviceSet::AttemptToMakeNewDeviceLocked";

// Works on a copy, so the caller's spec keeps its kind while the adapter and the other fields
// carry over. Asking for a Direct3D kind also ends the recursion: such a spec takes the DXVA route
// and does not come back to the interop helpers.
CAbstractFrameSpec WithKind(const CAbstractFrameSpec& spec, CAbstractFrameType type) {
  CAbstractFrameSpec copy = spec;
  copy.SetFrameKind(type, kFrameSubtypeDefault);
  return copy;
}

// The context on one Direct3D device; null after a level-4 line naming the
// call when it cannot be made.
template <class Context, class Creator, class Device>
CAbstractFrameDevicePtr MakeOneAMFContext(CAMFLibraryPtr& library, Device& device, const CRelayLoggerPtr& logger,
                                          const char* call) {
  CCountedPtr<Context> context;
  const UlqResult code = Creator::New(context, library, device, logger);
  if (code == kResultSuccess) return CAbstractFrameDevicePtr(context.Get());
  // The code is printed as a signed number, so one with its top bit set shows as negative:
  // 0x8BF60001 becomes -1946812415.
  LogPrintf(logger, kAttemptTag, kLogWarning, "Error %d (%s) evaluating %s.", static_cast<int32_t>(code),
            ResultName(code), call);
  return nullptr;
}

}  // namespace

CAbstractFrameDevicePtr CInteropSpawningDeviceSet::MakeAMFContextLocked(const CAbstractFrameSpec& spec,
                                                                        int32_t wanted, bool useParents, bool keep,
                                                                        MxScopedLock& lock, bool& handled) {
  // Cleared first, so that the early return below tells the caller to carry on with the DXVA set.
  // Once it is set, even a null result is final.
  handled = false;
  // Both Direct3D devices of the adapter, found or made by this very set.
  CDirect3D9DevicePtr device9 = SignatureDynamicCast<CDirect3D9Device>(
      FindOrMakeDeviceForSpecLocked(WithKind(spec, kFrameTypeDirect3D9), useParents, keep, lock));
  // Both devices are asked for although only one is wanted, because the combined context needs the
  // pair. Either may come back null.
  CDirect3D11DevicePtr device11 = SignatureDynamicCast<CDirect3D11Device>(
      FindOrMakeDeviceForSpecLocked(WithKind(spec, kFrameTypeDirect3D11), useParents, keep, lock));
  CAMFLibraryPtr library;
  if (GetLibraryLoaderSet() != nullptr) {
    library = SignatureDynamicCast<CAMFLibrary>(
        GetLibraryLoaderSet()->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault));
  }
  // Only the wanted device is required. With wanted 9 and just a Direct3D 11 device the method
  // gives up here, unhandled; with wanted 11 and the same device it goes on to the single context.
  if (library == nullptr || (wanted == 9 ? device9 == nullptr : device11 == nullptr)) return nullptr;
  // From here the answer is this set's, made or not.
  handled = true;
  const CRelayLoggerPtr& logger = GetLogger();
  if (device9 != nullptr && device11 != nullptr) {
    CInteropDirectXAMFContextPtr both;
    // The last argument says which device is preferred: wanted 11 passes true, wanted 9 passes
    // false.
    const UlqResult code =
        CInteropDirectXAMFContextSpawnCreator::New(both, library, device9, device11, logger, wanted == 11);
    if (code == kResultSuccess) return CAbstractFrameDevicePtr(both.Get());
    // Not the end of the attempt: after this line the code goes on to the context on the wanted
    // device alone.
    LogPrintf(logger, kAttemptTag, kLogError,
              "Creating a CInteropDirectXAMFContext failed with error %d (%s), trying a D3D%d-only context.",
              static_cast<int32_t>(code), ResultName(code), wanted);
  }
  if (wanted == 9) {
    // The text is copied into the log line as it stands and a test compares it word for word, so
    // it is not free to be reworded.
    return MakeOneAMFContext<CInteropDirect3D9AMFContext, CInteropDirect3D9AMFContextSpawnCreator>(
        library, device9, logger,
        "SafeNew(CInteropDirect3D9AMFContextPtr, amfLibrary, d3d9ATIDevice, GetLogger()) at line 1387");
  }
  // The wanted version is 11 here, and the check above has already made sure that device11 is not
  // null.
  return MakeOneAMFContext<CInteropDirect3D11AMFContext, CInteropDirect3D11AMFContextSpawnCreator>(
      library, device11, logger,
      "SafeNew(CInteropDirect3D11AMFContextPtr, amfLibrary, d3d11ATIDevice, GetLogger()) at line 1389");
}

CAbstractFrameDevicePtr CInteropSpawningDeviceSet::MakeCudaDeviceLocked(
    const CAbstractFrameSpec& spec, const CInteropDirectXCudaAdapterIDPtr& adapter, int32_t version,
    bool useParents, bool keep, MxScopedLock& lock) {
  // Starts as a failure so that a missing Direct3D device, for which no creator is called, ends in
  // the same log line and null result as a creator that failed.
  UlqResult code = kResultFail;
  CAbstractFrameDevicePtr made;
  // A copy that can be handed on as a non-const pointer, which the parameter does not allow.
  CInteropDirectXCudaAdapterIDPtr cudaAdapter = adapter;
  // Only 11 is tested for; any other version is taken as 9.
  if (version == 11) {
    CDirect3D11DevicePtr device = SignatureDynamicCast<CDirect3D11Device>(
        FindOrMakeDeviceForSpecLocked(WithKind(spec, kFrameTypeDirect3D11), useParents, keep, lock));
    CInteropDirect3D11CudaFrameDevicePtr cuda;
    if (device != nullptr) code = CInteropDirect3D11CudaFrameDeviceSpawnCreator::New(cuda, device, cudaAdapter);
    made = CAbstractFrameDevicePtr(cuda.Get());
  } else {
    CDirect3D9DevicePtr device = SignatureDynamicCast<CDirect3D9Device>(
        FindOrMakeDeviceForSpecLocked(WithKind(spec, kFrameTypeDirect3D9), useParents, keep, lock));
    CInteropDirect3D9CudaFrameDevicePtr cuda;
    if (device != nullptr) code = CInteropDirect3D9CudaFrameDeviceSpawnCreator::New(cuda, device, cudaAdapter);
    made = CAbstractFrameDevicePtr(cuda.Get());
  }
  // The code decides, not the pointer: after a failure made merely wraps whatever the local
  // pointer held, and is dropped.
  if (code == kResultSuccess) return made;
  LogPrintf(GetLogger(), kAttemptTag, kLogError, "Error %d (%s) spawning Cuda interop device of type %d.",
            static_cast<int32_t>(code), ResultName(code), version);
  return nullptr;
}

CAbstractFrameDevicePtr CInteropSpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  const CInteropDeviceRoute route = InteropDeviceRouteFor(spec.GetFrameType(), spec.GetSubtype());
  const int32_t version = InteropDeviceRouteDirect3DVersion(route);
  switch (route) {
    case CInteropDeviceRoute::kAMFContextD3D11:
    case CInteropDeviceRoute::kAMFContextD3D9:
      // The adapter decides whether AMF interop is possible at all. With another adapter, or when
      // the helper reports the request as unhandled, control leaves the switch for the DXVA base.
      if (SignatureDynamicCast<CInteropDirectXATIAdapterID>(spec.GetAdapterID()) != nullptr) {
        bool handled = false;
        CAbstractFrameDevicePtr context = MakeAMFContextLocked(spec, version, useParents, keep, lock, handled);
        // Returned even when null: a context that was tried and failed is not offered to the DXVA
        // set.
        if (handled) return context;
      }
      break;
    case CInteropDeviceRoute::kCudaDeviceD3D11:
    case CInteropDeviceRoute::kCudaDeviceD3D9:
      // A failed interop device is not final here, unlike in the AMF case. Control runs on to the
      // inner CUDA set, whose answer is returned as it is, null included.
      if (const CInteropDirectXCudaAdapterIDPtr adapter =
              SignatureDynamicCast<CInteropDirectXCudaAdapterID>(spec.GetAdapterID())) {
        if (CAbstractFrameDevicePtr device = MakeCudaDeviceLocked(spec, adapter, version, useParents, keep, lock))
          return device;
      }
      // A plain CUDA adapter, or an interop device that could not be made.
      if (mCudaPart != nullptr) return mCudaPart->AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
      break;
    case CInteropDeviceRoute::kDXVA:
      break;
  }
  // Reached by the DXVA route, by AMF requests nobody has handled, and by CUDA requests when there
  // is no inner CUDA set.
  return CDXVASpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
}
