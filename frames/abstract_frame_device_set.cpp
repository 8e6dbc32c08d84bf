#include "frames/abstract_frame_device_set.h"

#include "base/logging/relay_logger.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/frame_signatures.h"

namespace {

CRelayLoggerPtr SetLogger(const CRelayLoggerPtr& logger, const CAbstractFrameDeviceSetPtr& parent) {
  if (logger != nullptr) return logger;
  if (parent != nullptr) return parent->GetLogger();
  return GetGlobalLogger();
}

}  // namespace

// --- CAbstractFrameDeviceSet -----------------------------------------------

CAbstractFrameDeviceSet::CAbstractFrameDeviceSet(const CAbstractFrameDeviceSetPtr& parent,
                                                 bool newDevicesFromParentSet,
                                                 const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(SetLogger(logger, parent), kDefaultMarkerCheckInterval),
      mParent(parent),
      mNewDevicesFromParentSet(newDevicesFromParentSet) {
  mSetLock.Init();
}

CAbstractFrameDeviceSet::~CAbstractFrameDeviceSet() {
  mDevices.Free();
  mParent.Clear();
  mSetLock.Delete();
}

CAbstractFrameType CAbstractFrameDeviceSet::GetFrameType() const { return kFrameTypeAbstract; }

CAbstractAdapterIDPtr CAbstractFrameDeviceSet::GetAdapterID() const { return nullptr; }

CCountedPtr<CAbstractFrame> CAbstractFrameDeviceSet::MakeFrame(const CAbstractFrameSpec& spec) {
  const CAbstractFrameDevicePtr device = FindOrMakeDeviceForSpec(spec, true, true);
  if (device == nullptr) return nullptr;
  return device->MakeFrame(spec);
}

bool CAbstractFrameDeviceSet::CanServeSpec(const CAbstractFrameSpec&) const { return true; }

void CAbstractFrameDeviceSet::Print(CStringBuilder& text) const {
  text << "[";
  CAbstractFrameDeviceSet::PrintFields(text);
  text << "]";
}

CCountedPtr<CAbstractFrame> CAbstractFrameDeviceSet::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  if (store == nullptr) return nullptr;
  MxScopedLock lock(&mSetLock);
  const CAbstractFrameSpec& spec = store->GetSpec();
  // The list is read by index: a device may take this set's lock again
  // (a set listed in itself, a device that asks its set) and change it.
  for (int32_t i = 0; i < mDevices.GetCount(); ++i) {
    const CAbstractFrameDevicePtr device = mDevices[i];
    if (device == nullptr || !device->CanServeSpec(spec)) continue;
    if (CCountedPtr<CAbstractFrame> frame = device->MakeFrameForStore(store)) return frame;
  }
  const CAbstractFrameDevicePtr device = AttemptToMakeNewDeviceLocked(spec, true, true, lock);
  if (device == nullptr) return nullptr;
  AppendDeviceLocked(device);
  return device->MakeFrameForStore(store);
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::GetDevice(int32_t index) {
  MxScopedLock lock(&mSetLock);
  if (index < 0 || index >= mDevices.GetCount()) return nullptr;
  return mDevices[index];
}

bool CAbstractFrameDeviceSet::AddDevice(const CAbstractFrameDevicePtr& device) {
  if (device == nullptr) return false;
  MxScopedLock lock(&mSetLock);
  if (IndexOfDeviceLocked(device) >= 0) return true;
  return AppendDeviceLocked(device);
}

bool CAbstractFrameDeviceSet::RemoveDevice(const CAbstractFrameDevicePtr& device) {
  CAbstractFrameDevicePtr removed;  // released after the lock is left
  MxScopedLock lock(&mSetLock);
  const int32_t index = IndexOfDeviceLocked(device);
  if (index < 0) return false;
  const int32_t count = mDevices.GetCount();
  removed = std::move(mDevices[index]);
  for (int32_t i = index; i + 1 < count; ++i) mDevices[i] = std::move(mDevices[i + 1]);
  mDevices.SetCount(count - 1);
  return true;
}

bool CAbstractFrameDeviceSet::ContainsDevice(const CAbstractFrameDevicePtr& device, bool askParents) {
  MxScopedLock lock(&mSetLock);
  if (IndexOfDeviceLocked(device) >= 0) return true;
  return askParents && mParent != nullptr && mParent->ContainsDevice(device, true);
}

int32_t CAbstractFrameDeviceSet::IndexOfDevice(const CAbstractFrameDevicePtr& device) {
  MxScopedLock lock(&mSetLock);
  return IndexOfDeviceLocked(device);
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindDeviceForSpec(const CAbstractFrameSpec& spec,
                                                                   bool askParents) {
  MxScopedLock lock(&mSetLock);
  if (CAbstractFrameDevicePtr device = FindDeviceForSpecLocked(spec)) return device;
  if (askParents && mParent != nullptr) return mParent->FindDeviceForSpec(spec, true);
  return nullptr;
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindOrMakeDeviceForSpec(
    const CAbstractFrameSpec& spec, bool useParents, bool keep) {
  MxScopedLock lock(&mSetLock);
  return FindOrMakeDeviceForSpecLocked(spec, useParents, keep, lock);
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindDeviceOfType(CAbstractFrameType type,
                                                                  const void* nativeDevice,
                                                                  bool askParents) {
  if (nativeDevice == nullptr) return nullptr;
  MxScopedLock lock(&mSetLock);
  if (CAbstractFrameDevicePtr device = FindDeviceOfTypeLocked(type, nativeDevice)) return device;
  if (askParents && mParent != nullptr) return mParent->FindDeviceOfType(type, nativeDevice, true);
  return nullptr;
}

CAbstractFrameDeviceSetPtr CAbstractFrameDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  MxScopedLock lock(&mSetLock);
  CAbstractFrameDeviceSetPtr child;
  const UlqResult code =
      CAbstractFrameDeviceSetChildCreator::New(child, this, newDevicesFromParentSet, GetLogger());
  if (code != kResultSuccess) return nullptr;
  return child;
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec&, bool, bool, MxScopedLock&) {
  return nullptr;
}

void CAbstractFrameDeviceSet::PrintFields(CStringBuilder& text) const {
  MxScopedLock lock(&mSetLock);
  bool printed = false;
  for (int32_t i = 0; i < mDevices.GetCount(); ++i) {
    const CAbstractFrameDevicePtr device = mDevices[i];
    if (device == nullptr) continue;
    text.AppendFormat(16, "%s%d:", printed ? " " : "", i);
    device->Print(text);
    printed = true;
  }
  if (mParent != nullptr) {
    if (printed) text << " ";
    if (mNewDevicesFromParentSet) text << "NewDevicesFromParentSet ";
    text << "ParentSet:";
    mParent->Print(text);
  }
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindDeviceForSpecLocked(const CAbstractFrameSpec& spec) {
  for (int32_t i = 0; i < mDevices.GetCount(); ++i) {
    const CAbstractFrameDevicePtr& device = mDevices[i];
    if (device != nullptr && device->CanServeSpec(spec)) return device;
  }
  return nullptr;
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindOrMakeDeviceForSpecLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  if (CAbstractFrameDevicePtr device = FindDeviceForSpecLocked(spec)) return device;
  const bool askParent = useParents && mParent != nullptr;
  if (askParent) {
    // With the flag the parent makes and keeps what is missing; without it
    // the parent is only searched here and asked to make a device last.
    CAbstractFrameDevicePtr device = mNewDevicesFromParentSet
                                         ? mParent->FindOrMakeDeviceForSpec(spec, true, true)
                                         : mParent->FindDeviceForSpec(spec, true);
    if (device != nullptr) return device;
  }
  if (CAbstractFrameDevicePtr device = AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock)) {
    if (keep) AppendDeviceLocked(device);
    return device;
  }
  if (askParent && !mNewDevicesFromParentSet) return mParent->FindOrMakeDeviceForSpec(spec, true, true);
  return nullptr;
}

CAbstractFrameDevicePtr CAbstractFrameDeviceSet::FindDeviceOfTypeLocked(CAbstractFrameType type,
                                                                        const void* nativeDevice) {
  for (int32_t i = 0; i < mDevices.GetCount(); ++i) {
    const CAbstractFrameDevicePtr& device = mDevices[i];
    if (device != nullptr && device->GetFrameType() == type &&
        device->GetAPISpecificID() == nativeDevice) {
      return device;
    }
  }
  return nullptr;
}

CCountedPtr<CMemoryBufferDevice> CAbstractFrameDeviceSet::GetMemoryBufferDevice() {
  const CAbstractFrameSpec spec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), kMapModeAny,
                                kFrameSubtypeDefault);
  return FindOrMakeDeviceForSpec(spec, true, true).DynamicCast<CMemoryBufferDevice>();
}

int32_t CAbstractFrameDeviceSet::GetDeviceCount() {
  MxScopedLock lock(&mSetLock);
  return mDevices.GetCount();
}

int32_t CAbstractFrameDeviceSet::IndexOfDeviceLocked(const CAbstractFrameDevice* device) const {
  if (device == nullptr) return -1;
  for (int32_t i = 0; i < mDevices.GetCount(); ++i) {
    if (mDevices[i].Get() == device) return i;
  }
  return -1;
}

bool CAbstractFrameDeviceSet::AppendDeviceLocked(const CAbstractFrameDevicePtr& device) {
  if (IndexOfDeviceLocked(device) >= 0) return true;
  return mDevices.Append(device) == kResultSuccess;
}

// --- CAbstractSpawningDeviceSet --------------------------------------------

CAbstractSpawningDeviceSet::CAbstractSpawningDeviceSet(
    const CAbstractSupportFactoryPtr& supportFactory,
    const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
    const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet)
    : CAbstractFrameDeviceSet(parent, newDevicesFromParentSet,
                              supportFactory != nullptr ? supportFactory->GetLogger() : CRelayLoggerPtr()),
      mLibraryLoaderSet(libraryLoaderSet),
      mSupportFactory(supportFactory) {}

CAbstractSpawningDeviceSet::~CAbstractSpawningDeviceSet() {
  mSupportFactory.Clear();
  mLibraryLoaderSet.Clear();
}

void CAbstractSpawningDeviceSet::Print(CStringBuilder& text) const {
  text << "[";
  CAbstractSpawningDeviceSet::PrintFields(text);
  text << "]";
}

CAbstractFrameDeviceSetPtr CAbstractSpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  MxScopedLock lock(GetSetLock());
  CAbstractSpawningDeviceSetPtr child;
  const UlqResult code = CAbstractSpawningDeviceSetChildCreator::New(
      child, mSupportFactory, mLibraryLoaderSet, this, newDevicesFromParentSet);
  if (code != kResultSuccess) return nullptr;
  return child;
}

CAbstractFrameDevicePtr CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool, bool, MxScopedLock&) {
  const CAbstractAdapterIDPtr& adapter = spec.GetAdapterID();
  if (spec.GetFrameType() == kFrameTypeMemoryBuffer && spec.GetSubtype() <= 2 &&
      (adapter == nullptr || adapter->IsCPU())) {
    CMemoryBufferDevicePtr device;
    const UlqResult code = CMemoryBufferDeviceCreator::New(device, adapter, GetLogger());
    if (code != kResultSuccess) {
      // Fixed log tag: tests and log readers match it.
      LogSafeNewResult(GetLogger(), "CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked", code,
                       "CMemoryBufferDevicePtr, spec.GetAdapterID(), GetLogger()", 3235);
      return nullptr;
    }
    return device;
  }
  CLogLine line(GetLogger(), kLogError, "CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked");
  line << "Cannot spawn new frame device for spec: ";
  spec.Print(line.Text());
  return nullptr;
}

void CAbstractSpawningDeviceSet::PrintFields(CStringBuilder& text) const {
  CAbstractFrameDeviceSet::Print(text);
  text << " LibrarySet:";
  if (mLibraryLoaderSet != nullptr) {
    mLibraryLoaderSet->Print(text);
  } else {
    text << "(null)";
  }
  text << " SupportFactory:";
  if (mSupportFactory != nullptr) {
    mSupportFactory->Print(text);
  } else {
    text << "(null)";
  }
}
