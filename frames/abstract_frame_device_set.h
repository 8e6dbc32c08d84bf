#pragma once
// Device sets: a list of frame devices that is itself a frame device, so
// that a frame of a spec can be asked of the whole set, which picks the
// listed device able to serve the frame spec, or makes one.
//
// Sets form a tree. A child set may search its parent and, when made with
// the new-devices-from-parent-set flag, leaves the making of missing devices
// to its parent, which keeps them. CAbstractSpawningDeviceSet makes missing
// devices on demand; the base classes know only the memory back-end, and
// the GPU back-ends derive their own spawning sets and override
// AttemptToMakeNewDeviceLocked, falling back to these for memory.
//
// Each set has its own recursive lock, held across a whole lookup (calls
// into the parent set and the making of a new device included), so two
// threads asking for the same missing device make it once. Lock order: a
// child set before its parent.
//
//   CAbstractSpawningDeviceSetPtr set(new CAbstractSpawningDeviceSet(factory, loaders, nullptr, false));
//   CAbstractFrameDevicePtr device = set->FindOrMakeDeviceForSpec(spec, true, true);
//   CMemoryBufferDevicePtr memory = set->GetMemoryBufferDevice();
#include <cstdint>

#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_spec.h"

class CAbstractLibraryLoaderSet;
class CMemoryBufferDevice;
class CAbstractFrameDeviceSet;
using CAbstractFrameDeviceSetPtr = CCountedPtr<CAbstractFrameDeviceSet>;

class CAbstractFrameDeviceSet : public CAbstractFrameDevice {
 public:
  // An empty set below parent (may be null). The logger is the given one,
  // else the parent's, else the process-wide one.
  CAbstractFrameDeviceSet(const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet,
                          const CRelayLoggerPtr& logger);
  ~CAbstractFrameDeviceSet() override;

  // Device operations.

  // kFrameTypeAbstract.
  CAbstractFrameType GetFrameType() const override;
  // Empty.
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // The frame of the device FindOrMakeDeviceForSpec (spec, true, true)
  // answers; null without device.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // True for every spec.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[" + PrintFields + "]".
  void Print(CStringBuilder& text) const override;
  // The first listed device that serves the store's spec and makes a frame
  // for it; else a new device (kept) is asked. Parents are not consulted.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;

  // The set's own operations. Those without "Locked" take the set lock for
  // their whole run; the "Locked" ones expect it held.

  // Empty outside 0..count-1.
  virtual CAbstractFrameDevicePtr GetDevice(int32_t index);
  // True when added or already listed; false for null or a failed growth.
  virtual bool AddDevice(const CAbstractFrameDevicePtr& device);
  // True when found; later devices move down one place.
  virtual bool RemoveDevice(const CAbstractFrameDevicePtr& device);
  // Listed here, or (askParents) in a parent set.
  virtual bool ContainsDevice(const CAbstractFrameDevicePtr& device, bool askParents);
  // -1 when not listed.
  virtual int32_t IndexOfDevice(const CAbstractFrameDevicePtr& device);
  // The first listed device that serves spec, else (askParents) the
  // parent's answer.
  virtual CAbstractFrameDevicePtr FindDeviceForSpec(const CAbstractFrameSpec& spec, bool askParents);
  // A listed device that serves spec, a parent's, or a new one (kept when
  // keep is set). Null when none can be had.
  virtual CAbstractFrameDevicePtr FindOrMakeDeviceForSpec(const CAbstractFrameSpec& spec,
                                                          bool useParents, bool keep);
  // The first listed device of type whose native device is nativeDevice,
  // else (askParents) the parent's answer; null for a null nativeDevice.
  virtual CAbstractFrameDevicePtr FindDeviceOfType(CAbstractFrameType type, const void* nativeDevice,
                                                   bool askParents);
  // A new empty set with this one as parent; null when it cannot be made.
  virtual CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet);
  // Makes a device for spec; the base makes none.
  virtual CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                               bool useParents, bool keep,
                                                               MxScopedLock& lock);
  // "<i>:" and each listed device's Print, a blank between entries, then
  // the parent (" NewDevicesFromParentSet" when flagged, " ParentSet:" and
  // its Print).
  void PrintFields(CStringBuilder& text) const override;
  virtual CAbstractFrameDevicePtr FindDeviceForSpecLocked(const CAbstractFrameSpec& spec);
  virtual CAbstractFrameDevicePtr FindOrMakeDeviceForSpecLocked(const CAbstractFrameSpec& spec,
                                                                bool useParents, bool keep,
                                                                MxScopedLock& lock);
  virtual CAbstractFrameDevicePtr FindDeviceOfTypeLocked(CAbstractFrameType type,
                                                         const void* nativeDevice);

  // The set's system-memory device (found or made on the CPU adapter, kept);
  // null when none can be had.
  CCountedPtr<CMemoryBufferDevice> GetMemoryBufferDevice();

  int32_t GetDeviceCount();
  const CAbstractFrameDeviceSetPtr& GetParentSet() const { return mParent; }
  bool GetNewDevicesFromParentSet() const { return mNewDevicesFromParentSet; }

 protected:
  MxCriticalSection* GetSetLock() const { return &mSetLock; }

 private:
  int32_t IndexOfDeviceLocked(const CAbstractFrameDevice* device) const;
  // Appends a device that is not listed yet; false when the list cannot grow.
  bool AppendDeviceLocked(const CAbstractFrameDevicePtr& device);

  mutable MxCriticalSection mSetLock;
  CAbstractFrameDeviceSetPtr mParent;
  TCountedPtrArray<CAbstractFrameDevice> mDevices;
  bool mNewDevicesFromParentSet;
};

// A device set that makes missing devices on demand, with its library
// loader set and support factory. The base makes memory devices only.
class CAbstractSpawningDeviceSet : public CAbstractFrameDeviceSet {
 public:
  // The set's logger is the factory's.
  CAbstractSpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                             const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                             const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  ~CAbstractSpawningDeviceSet() override;

  // "[" + CAbstractSpawningDeviceSet::PrintFields + "]".
  void Print(CStringBuilder& text) const override;
  // A spawning child set with this set's factory and loader set.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // A CMemoryBufferDevice for a MemoryBuffer spec of subtype 2 or less on no
  // adapter or a CPU adapter; otherwise logs "Cannot spawn new frame device
  // for spec: " with the frame spec and answers null.
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                       bool useParents, bool keep,
                                                       MxScopedLock& lock) override;
  // The device set's Print (with its brackets), " LibrarySet:" and the
  // loader set, " SupportFactory:" and the factory ("(null)" for either when
  // absent).
  void PrintFields(CStringBuilder& text) const override;

  const CCountedPtr<CAbstractLibraryLoaderSet>& GetLibraryLoaderSet() const { return mLibraryLoaderSet; }
  const CAbstractSupportFactoryPtr& GetSupportFactory() const { return mSupportFactory; }

 private:
  CCountedPtr<CAbstractLibraryLoaderSet> mLibraryLoaderSet;
  CAbstractSupportFactoryPtr mSupportFactory;
};
using CAbstractSpawningDeviceSetPtr = CCountedPtr<CAbstractSpawningDeviceSet>;
