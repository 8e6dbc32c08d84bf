/*
 * Sorts a frame spec by type and subtype to one of three makers, and hands whatever none of them
 * takes to the base class. Each maker first gathers what its device is built from and sets its
 * handled flag only when all of that is at hand. Until then a null return passes the spec on to
 * the base; afterwards the maker's result is final, null or not. The Direct2D maker goes back
 * through the set's own find-or-make for its Direct3D 11 device, so one request can add two
 * devices to the set.
 */
#include "frames/directx/directx_spawning_device_set.h"

#include <cstdint>
#include <limits>

#include "base/objects/signature_id.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_signatures.h"
#include "frames/directx/directx_support_factory.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kMakeDeviceTag[] = "CDirectXSpawningDeviceSet::AttemptToMakeNewDeviceLocked";

bool IsDirect3D9Kind(CAbstractFrameSubtype subtype) {
  return subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
         subtype == kFrameSubtypeD3D9UnsharedTexture;
}

bool IsDirect3D11Kind(CAbstractFrameSubtype subtype) {
  return subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
         subtype == kFrameSubtypeD3D11VideoDecoder;
}

// Direct2D takes no subtype of its own here: paired with a Direct3D texture or decoder subtype,
// the spec falls through to the base.
bool IsDirect2D1Kind(CAbstractFrameSubtype subtype) {
  return subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault;
}

// Tested in 64 bits, before the cast to int32_t: 0 and 2147483647 pass, -64 and 2147483648 do not.
bool FitsDeviceSize(int64_t size) {
  return size >= 0 && size <= std::numeric_limits<int32_t>::max();
}

}  // namespace

CDirectXSpawningDeviceSet::CDirectXSpawningDeviceSet(
    const CAbstractSupportFactoryPtr& supportFactory,
    const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
    const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet)
    : CAbstractSpawningDeviceSet(supportFactory, libraryLoaderSet, parent, newDevicesFromParentSet) {}

CDirectXSpawningDeviceSet::~CDirectXSpawningDeviceSet() = default;

CAbstractFrameDeviceSetPtr CDirectXSpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  // Held until the return, so the factory and loader set are read and the child is made under one
  // hold of the set's lock.
  MxScopedLock lock(GetSetLock());
  CDirectXSpawningDeviceSetPtr child;
  // A support factory of another class casts to null and the child is made without one; such a
  // child can still make Direct3D 11 devices but declines Direct3D 9 specs.
  if (CDirectXSpawningDeviceSetChildCreator::New(
          child, GetSupportFactory().DynamicCast<CDirectXSupportFactory>(), GetLibraryLoaderSet(),
          this, newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

CAbstractFrameDevicePtr CDirectXSpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  // Stays false when no branch matches, so an unknown kind and a maker that declines both end in
  // the base call.
  bool handled = false;
  CAbstractFrameDevicePtr device;
  if (spec.GetFrameType() == kFrameTypeDirect3D9 && IsDirect3D9Kind(spec.GetSubtype())) {
    device = MakeDirect3D9DeviceLocked(spec, handled);
  } else if (spec.GetFrameType() == kFrameTypeDirect3D11 && IsDirect3D11Kind(spec.GetSubtype())) {
    device = MakeDirect3D11DeviceLocked(spec, handled);
  } else if (spec.GetFrameType() == kFrameTypeDirect2D1 && IsDirect2D1Kind(spec.GetSubtype())) {
    device = MakeDirect2D1ContextLocked(spec, useParents, keep, lock, handled);
  }
  // A handled null is returned as it is. Passing it on would have the base refuse, with a second
  // log line, a spec whose failure is already logged.
  if (handled) return device;
  return CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
}

CAbstractFrameDevicePtr CDirectXSpawningDeviceSet::MakeDirect3D9DeviceLocked(
    const CAbstractFrameSpec& spec, bool& handled) {
  handled = false;
  const CRelayLoggerPtr& logger = GetLogger();
  const CDirectXSupportFactoryPtr factory = GetSupportFactory().DynamicCast<CDirectXSupportFactory>();
  if (factory == nullptr) {
    LogPrintf(logger, kMakeDeviceTag, kLogError,
              "Error, device-set not initialized correctly, D3D's support factory must be present "
              "and D3D-aware.");
    return nullptr;
  }
  // Null both for a spec without an adapter and for an adapter ID of another class, so the message
  // below covers either case.
  CDirectXAdapterIDPtr adapterID = SignatureDynamicCast<CDirectXAdapterID>(spec.GetAdapterID());
  if (adapterID == nullptr) {
    LogPrintf(logger, kMakeDeviceTag, kLogError,
              "Error, adapter ID must not be null in order to spawn a D3D9 device.");
    return nullptr;
  }
  const CCountedPtr<CAbstractLibraryLoaderSet>& loaders = GetLibraryLoaderSet();
  if (loaders == nullptr) return nullptr;
  CDirect3D9LibraryPtr library = SignatureDynamicCast<CDirect3D9Library>(
      loaders->FindOrLoadLibrary(kFrameTypeDirect3D9, spec.GetSubtype()));
  if (library == nullptr) return nullptr;
  CDirectXSupportWindowPtr supportWindow = factory->GetSupportWindow();
  if (supportWindow == nullptr) return nullptr;
  // The adapter's constructor logs its own failure.
  CDirect3D9AdapterPtr d3d9Adapter;
  // Fails, for one, when the Direct3D 9 runtime does not know the adapter. That comes before
  // handled is set, so the base still gets the spec.
  if (CDirect3D9AdapterHardwareCreator::New(d3d9Adapter, adapterID, library) != kResultSuccess) {
    return nullptr;
  }

  // Everything the device needs is there. From here a failure is logged under this set's tag and
  // ends the request.
  handled = true;
  // Shared by the size refusal and the real call, so that their log lines differ only in the
  // result code.
  constexpr char kExpression[] =
      "CDirect3D9DevicePtr, d3d9Adapter, supportWindow, spec.GetTraits().GetAllocationWidth(), "
      "spec.GetTraits().GetAllocationHeight(), 0";
  // Part of the logged text, which the tests compare whole; it does not follow the position of the
  // code.
  constexpr int32_t kLine = 4667;
  const int64_t width = spec.GetTraits().GetAllocationWidth();
  const int64_t height = spec.GetTraits().GetAllocationHeight();
  // A size the device's parameters cannot hold is refused rather than cut.
  if (!FitsDeviceSize(width) || !FitsDeviceSize(height)) {
    LogSafeNewResult(logger, kMakeDeviceTag, kResultInvalidArg, kExpression, kLine);
    return nullptr;
  }
  CDirect3D9DevicePtr device;
  // The result code goes to the log alone; the caller learns of a failure from the null pointer.
  LogSafeNewResult(logger, kMakeDeviceTag,
                   CDirect3D9DeviceSpawnCreator::New(device, d3d9Adapter, supportWindow,
                                                     static_cast<int32_t>(width),
                                                     static_cast<int32_t>(height), 0),
                   kExpression, kLine);
  return CAbstractFrameDevicePtr(device.Get());
}

CAbstractFrameDevicePtr CDirectXSpawningDeviceSet::MakeDirect3D11DeviceLocked(
    const CAbstractFrameSpec& spec, bool& handled) {
  handled = false;
  const CRelayLoggerPtr& logger = GetLogger();
  const CCountedPtr<CAbstractLibraryLoaderSet>& loaders = GetLibraryLoaderSet();
  if (loaders == nullptr) return nullptr;
  CDirect3D11LibraryPtr library = SignatureDynamicCast<CDirect3D11Library>(
      loaders->FindOrLoadLibrary(kFrameTypeDirect3D11, spec.GetSubtype()));
  // DXGI is asked for under its own type and pseudo subtype, whatever subtype the spec carries.
  CDXGILibraryPtr dxgiLibrary = SignatureDynamicCast<CDXGILibrary>(
      loaders->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype));
  if (library == nullptr || dxgiLibrary == nullptr) return nullptr;
  // Looked at after the libraries, the reverse of the Direct3D 9 maker: when a library is missing,
  // no adapter line is logged.
  CDirectXAdapterIDPtr adapterID = SignatureDynamicCast<CDirectXAdapterID>(spec.GetAdapterID());
  if (adapterID == nullptr) {
    LogPrintf(logger, kMakeDeviceTag, kLogError,
              "Error, adapter ID must not be null in order to spawn a D3D11 device.");
    return nullptr;
  }

  handled = true;
  CDirect3D11DevicePtr device;
  LogSafeNewResult(logger, kMakeDeviceTag,
                   CDirect3D11DeviceSpawnCreator::New(device, library, adapterID, dxgiLibrary),
                   "CDirect3D11DevicePtr, library, adapterID, dxgiLibrary", 4693);
  return CAbstractFrameDevicePtr(device.Get());
}

CAbstractFrameDevicePtr CDirectXSpawningDeviceSet::MakeDirect2D1ContextLocked(const CAbstractFrameSpec& spec,
                                                                            bool useParents, bool keep,
                                                                            MxScopedLock& lock, bool& handled) {
  handled = false;
  // The context draws on a Direct3D 11 device of the same adapter, found or
  // made (and kept, as asked) in this set first, so that the set's other
  // users share it.
  CAbstractFrameSpec d3d11Spec(spec);
  // Only the kind changes; the adapter and traits stay those of the Direct2D request.
  d3d11Spec.SetFrameKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  // Uses the locked variant with the caller's lock, since the request under way already holds it.
  // This may re-enter AttemptToMakeNewDeviceLocked, but with a Direct3D 11 spec, whose maker asks
  // the set for no further device.
  CDirect3D11DevicePtr d3d11Device = SignatureDynamicCast<CDirect3D11Device>(
      FindOrMakeDeviceForSpecLocked(d3d11Spec, useParents, keep, lock));
  // The nested request has done its own logging. Without an adapter the base refuses twice, first
  // the Direct3D 11 spec and then this one.
  if (d3d11Device == nullptr) return nullptr;

  // If the context fails now, a Direct3D 11 device kept by the nested request stays in the set.
  handled = true;
  CDirect2D1ContextPtr context;
  LogSafeNewResult(GetLogger(), kMakeDeviceTag, CDirect2D1ContextSpawnCreator::New(context, d3d11Device),
                   "CDirect2D1ContextPtr, d3d11Device", 4710);
  return CAbstractFrameDevicePtr(context.Get());
}
