#pragma once
// Frame devices: the maker of frames of one interface on one adapter. The
// memory device and the GPU back-ends' devices and contexts derive from
// CAbstractFrameDevice, and so do frame stores and device sets, which answer
// as devices for the frames they hand out. The base owns what every device
// shares: whether it can serve a spec, its description, the lock on its
// interface context (threads take turns on it), a cache of compiled device
// modules (shaders, kernels, queries) keyed by their parameters, and the
// bookkeeping of GPU completion markers.
//
// Three critical sections: the device lock (module cache), the context lock
// (the interface context) and the marker lock (pending markers). The context
// lock is always taken before the marker lock. A back-end's module creation
// runs inside the device lock and may take the context lock there, so no code
// may take the device lock while it holds the context lock.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/frame_kinds.h"

class CAbstractFrame;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CAbstractFrameDevice;
using CAbstractFrameDevicePtr = CCountedPtr<CAbstractFrameDevice>;

// What identifies one compiled device module: a name and a 64-bit key.
class CAbstractFrameDeviceModulePars : public virtual CCountedObject {
 public:
  // Copies name (null counts as empty).
  CAbstractFrameDeviceModulePars(const char* name, uint64_t key);
  ~CAbstractFrameDeviceModulePars() override;

  // True when other is present and has the same key and name.
  virtual bool IsSame(const CCountedPtr<CAbstractFrameDeviceModulePars>& other) const;

  const char* GetName() const { return mName.GetText(); }
  uint64_t GetKey() const { return mKey; }

 private:
  CStringBuilder mName;
  uint64_t mKey;
};
using CAbstractFrameDeviceModuleParsPtr = CCountedPtr<CAbstractFrameDeviceModulePars>;

// A compiled module of one device. The device owns its cache, so a module
// refers to its device without a reference.
class CAbstractFrameDeviceModule : public virtual CCountedObject {
 public:
  CAbstractFrameDeviceModule(CAbstractFrameDevice* device,
                             const CAbstractFrameDeviceModuleParsPtr& pars);
  ~CAbstractFrameDeviceModule() override;

  // The owning device with a reference added.
  CAbstractFrameDevicePtr GetDevice() const;
  // The owning device's logger (may be empty).
  const CRelayLoggerPtr& GetLogger() const;
  const CAbstractFrameDeviceModuleParsPtr& GetPars() const { return mPars; }

 private:
  friend class CAbstractFrameDevice;

  CAbstractFrameDeviceModuleParsPtr mPars;
  CCountedPtr<CAbstractFrameDeviceModule> mNext;  // next in its cache list
  CAbstractFrameDevice* mDevice;
};
using CAbstractFrameDeviceModulePtr = CCountedPtr<CAbstractFrameDeviceModule>;

// Flags of GetDeviceModule.
inline constexpr uint32_t kDeviceModulePerThread = 0x1;  // the calling thread's own cache
inline constexpr uint32_t kDeviceModuleUnshared = 0x2;   // a module nobody else uses

// Flag of PollCompletionMarkers and IsCompletionMarkerPending: do not check
// the pending markers first.
inline constexpr uint32_t kMarkerNoCheck = 0x1;

// The check interval every device of this system passes (1 ms).
inline constexpr int64_t kDefaultMarkerCheckInterval = 1000000;

class CAbstractFrameDevice : public virtual CCountedObject {
 public:
  // Keeps logger (may be empty); checkInterval is the least time between two
  // readings of throttled markers. Counts the device in the frame counters.
  CAbstractFrameDevice(const CRelayLoggerPtr& logger, int64_t checkInterval);
  ~CAbstractFrameDevice() override;
  CAbstractFrameDevice(const CAbstractFrameDevice&) = delete;
  CAbstractFrameDevice& operator=(const CAbstractFrameDevice&) = delete;

  // kFrameTypeAbstract in the base.
  virtual CAbstractFrameType GetFrameType() const;
  // Empty in the base.
  virtual CAbstractAdapterIDPtr GetAdapterID() const;
  // The native device or context; null in the base.
  virtual const void* GetAPISpecificID() const;
  // Empty in the base.
  virtual CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec);
  // Whether the device can make frames of spec: the type unset or this
  // device's, the subtype unset or Default, and the adapter unset or the
  // same adapter as this device's.
  virtual bool CanServeSpec(const CAbstractFrameSpec& spec) const;
  // "[" + PrintFields + "]".
  virtual void Print(CStringBuilder& text) const;
  // The device itself; a store answers its underlying device.
  virtual CAbstractFrameDevicePtr GetFrameDevice();
  // Finds or makes the module for pars (flags: kDeviceModulePerThread,
  // kDeviceModuleUnshared); empty when none can be made.
  virtual CAbstractFrameDeviceModulePtr GetDeviceModule(const CAbstractFrameDeviceModuleParsPtr& pars,
                                                        uint32_t flags);
  // Whether the device is itself a frame store (a CRemoteVideoFrameStore):
  // every frame made and dropped asks, so the answer is kept once read.
  bool IsFrameStore() const;
  // Retires completed and expired markers.
  virtual void CheckCompletionMarkers(bool force);
  // Checks the pending markers unless flags has kMarkerNoCheck; always false.
  virtual bool PollCompletionMarkers(const CCountedPtr<CAbstractFrame>& frame, uint32_t flags);
  // Whether a pending tag holds marker (after a check unless kMarkerNoCheck).
  virtual bool IsCompletionMarkerPending(const CAbstractFrameCompletionMarkerPtr& marker,
                                         uint32_t flags);
  // Issues a marker toward target and waits until it completes or deadline
  // passes (then 0x8C000001).
  virtual UlqResult SynchronizationBarrier(const CAbstractFrameDevicePtr& target,
                                           UlqTimeout<0> deadline);
  // Drops the tags that hold marker and the tags that hold none, giving
  // their frames' holds back; true when marker was pending.
  virtual bool CancelCompletionMarker(const CAbstractFrameCompletionMarkerPtr& marker);
  // Drops every pending tag, giving the holds back.
  virtual void AbandonCompletionMarkers();
  // Empty in the base.
  virtual CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store);
  // "Type:" + type name, the API-specific pointer when there is one, and
  // " AdapterID:" + the adapter's print form or "<missing>".
  virtual void PrintFields(CStringBuilder& text) const;
  // Makes the module for pars; empty in the base. Runs inside the device
  // lock for the device-wide cache.
  virtual CAbstractFrameDeviceModulePtr AttemptToMakeNewModule(
      const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t flags);
  // Enters the context lock (recursive); with tryOnly a single attempt that
  // answers 0x8C000001 when the lock is held (also by the calling thread).
  virtual UlqResult DoLockContext(bool tryOnly);
  // Leaves the context lock; 0.
  virtual UlqResult DoUnlockContext();
  // Queues a marker after the work issued so far (target: the device that
  // will wait for it, may be empty). The base issues none: out empty, 0.
  virtual UlqResult IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                          const CAbstractFrameDevicePtr& target);
  // A plain marker without store; empty when it cannot be made.
  virtual CAbstractFrameCompletionMarkerPtr MakeCompletionMarker();
  // Ties marker to frames (one hold on each non-null frame) and appends it
  // to the pending list. E_POINTER without marker, E_OUTOFMEMORY without tag.
  virtual UlqResult TrackCompletionMarker(const TCountedPtrArray<CAbstractFrame>& frames,
                                          const CAbstractFrameCompletionMarkerPtr& marker);
  // Gives back one completion hold of every frame the tag lists.
  virtual void ReleaseMarkedFrames(CAbstractFrameCompletionMarkerTag* tag);

  // The device's logger (may be empty); no reference added.
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  int64_t GetCheckInterval() const { return mCheckInterval; }

 protected:
  // The completion-check throttle: false while the clock is before the next
  // check time (unless force); otherwise moves the next check time one
  // interval past now and answers true. Called under the marker lock.
  bool IsCheckDue(bool force);

  MxCriticalSection* GetDeviceLock() { return &mDeviceLock; }
  // Releases the shared module cache now, for a device whose modules must go
  // before the interface context they were made in.
  void ReleaseModuleCache();
  MxCriticalSection* GetMarkerLock() { return &mMarkerLock; }

 private:
  // Appends tag at the end of the pending list; under the marker lock.
  void AppendPendingLocked(const CAbstractFrameCompletionMarkerTagPtr& tag);
  // Unlinks tag (following previous, null for the head) and hands it to
  // removed (a list chained through the tags' next links).
  void UnlinkPendingLocked(CAbstractFrameCompletionMarkerTag* previous,
                           CAbstractFrameCompletionMarkerTag* tag,
                           CAbstractFrameCompletionMarkerTagPtr& removed);
  // Whether any tag is pending (under the marker lock).
  bool HasPendingTags();
  // Walks a removed list: each tag gives its frames' holds back and goes
  // back to the tag store.
  void ReleaseRemovedTags(CAbstractFrameCompletionMarkerTagPtr removed);
  // The thread-local index of the per-thread module caches, made on first
  // use; kMxTlsInvalidIndex when none can be had.
  uint32_t GetThreadModuleIndex();

  MxCriticalSection mDeviceLock;
  MxCriticalSection mContextLock;
  MxCriticalSection mMarkerLock;
  CRelayLoggerPtr mLogger;
  CAbstractFrameDeviceModulePtr mModuleCache;  // newest first; device lock
  std::atomic<uint32_t> mThreadModuleIndex{kMxTlsInvalidIndex};
  // IsFrameStore's answer: -1 until first asked, then 0 or 1. The dynamic
  // type is settled before any frame can hold the device.
  mutable std::atomic<int8_t> mIsFrameStore{-1};
  int64_t mNextCheckTime = 0;  // marker lock
  int64_t mCheckInterval;
  CAbstractFrameCompletionMarkerTagPtr mPendingTags;  // oldest first; marker lock
  CAbstractFrameCompletionMarkerTag* mPendingTail = nullptr;
  CCountedPtr<CAbstractFrameCompletionMarkerTagStore> mTagStore;
};

// Scoped lock of one device's interface context. Code that calls into a
// device's interface from several threads brackets the call with it.
class CDeviceContextGuard {
 public:
  // Locks at once (blocking) unless lockNow is false.
  explicit CDeviceContextGuard(const CAbstractFrameDevicePtr& device, bool lockNow = true);
  // Unlocks when still locked.
  ~CDeviceContextGuard();
  CDeviceContextGuard(const CDeviceContextGuard&) = delete;
  CDeviceContextGuard& operator=(const CDeviceContextGuard&) = delete;

  // DoLockContext(false).
  UlqResult Lock();
  // DoLockContext(true); true when it gave 0.
  bool TryLock();
  // DoUnlockContext, when locked.
  UlqResult Unlock();

  bool IsLocked() const { return mLocked; }
  const CAbstractFrameDevicePtr& GetDevice() const { return mDevice; }

 private:
  CAbstractFrameDevicePtr mDevice;
  bool mLocked = false;
};

// Per-thread context cells of a device: the calling thread's cell of a
// thread-local index, made (holding an empty pointer) when the thread has
// none yet. Null only when no cell can be allocated.
CAbstractFrameDeviceModulePtr* GetThreadContextCell(uint32_t index);
// The destructor of such an index: releases the cell's pointer, then frees
// the cell. A null cell is ignored.
void DestroyThreadContextCell(void* cell);
