#pragma once
// Frame stores: a named pool of frames that all share one frame spec. Frames
// are taken from the store, go back to it when their last reference goes,
// and are made on demand by the device the store is bound to.
//
// A store is also a frame device, so code that asks a device for a frame of a
// spec can be handed a store instead: its device operations answer from its
// spec and hand out pooled frames, and what concerns the GPU (completion
// polls, the underlying frame device) is forwarded to the store's device.
//
//   CAbstractFrameStorePtr store(new CAbstractFrameStore(device, spec, "Decoder"));
//   CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);  // pooled or new
//   frame.Clear();                                               // back into the pool
//
// Every store of the process is entered in one list, which DescribeAllStores
// prints as one line (name, total, free per store).
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_spec.h"
#include "frames/remote_video_frame.h"

class CAbstractFrame;
class CAbstractFrameDeviceSet;

class CAbstractFrameStore : public CRemoteVideoFrameStore,
                            public CAbstractFrameDevice,
                            public virtual CCountedObject {
 public:
  // How many busy frames one Take may set aside before it hands out a busy
  // one anyway.
  static constexpr int32_t kHoldAsideCapacity = 16;

  // A store of spec frames made by device, named name ("Unnamed FrameStore"
  // when null), without a size limit. Throws E_POINTER (ThrowIfFailed) when
  // device is null. Logs its spec and name at level 2 through the device's
  // logger, which the store's device part keeps.
  CAbstractFrameStore(const CAbstractFrameDevicePtr& device, const CAbstractFrameSpec& spec,
                      const char* name);
  // A store of spec frames made by the device that set finds or makes for
  // spec (parent sets asked, a new device kept in the set). Throws E_POINTER
  // without set or when the set has no device for spec. Logs nothing.
  CAbstractFrameStore(const CAbstractFrameSpec& spec, const CCountedPtr<CAbstractFrameDeviceSet>& set,
                      const char* name);
  // Logs, destroys the pooled frames and leaves the store list.
  ~CAbstractFrameStore() override;
  CAbstractFrameStore(const CAbstractFrameStore&) = delete;
  CAbstractFrameStore& operator=(const CAbstractFrameStore&) = delete;

  // Store part.

  // A pooled frame (or, with makeNew, a new one when none is pooled); null
  // when none. A frame of the store's device that the device still reports
  // busy (PollCompletionMarkers) is set aside for the next one, up to
  // kHoldAsideCapacity frames; those go back to the pool before the call ends.
  void Take(CRecycledCountedObjectPtr& out, bool makeNew) override;
  // A new frame from the device, or null when the store is full (logged
  // through the process-wide logger) or the device makes none.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  // Feeds the store's address into hash: conversions that write into a
  // store differ by store.
  virtual void UpdateHash(CMD5Hash& hash) const;

  // Device part.

  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // A pooled or new frame for the store's own spec (Compare 0); null for any
  // other spec.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // The underlying device's frame device.
  CAbstractFrameDevicePtr GetFrameDevice() override;
  // Forwarded to the underlying device.
  bool PollCompletionMarkers(const CCountedPtr<CAbstractFrame>& frame, uint32_t flags) override;
  // As MakeFrame for this very store; null for any other.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;
  // The device fields, " Device:" and the underlying device, " Name:" and the
  // name (when not empty), " Spec:" and the frame spec.
  void PrintFields(CStringBuilder& text) const override;

  // Take as a frame; null when none (or the object is not a frame).
  CCountedPtr<CAbstractFrame> TakeFrame(bool makeNew);

  const CAbstractFrameDevicePtr& GetDevice() const { return mDevice; }
  const CAbstractFrameSpec& GetSpec() const { return mSpec; }
  const char* GetName() const { return mName.GetText(); }
  // -1 (the default): unlimited; otherwise no frame is made while the store's
  // total (handed out plus pooled) is at the maximum.
  int32_t GetMaximumSize() const { return mMaximumSize.load(std::memory_order_relaxed); }
  void SetMaximumSize(int32_t maximum) { mMaximumSize.store(maximum, std::memory_order_relaxed); }

  // Every store of the process, oldest first:
  //   0:[Name:"A Total:3 Free:1] 1:[Name:"B Total:0 Free:0]
  static CStringBuilder DescribeAllStores();

 private:
  friend struct CAbstractFrameStoreList;

  // The set form's body: bound to device, the set's logger, nothing logged.
  CAbstractFrameStore(const CAbstractFrameSpec& spec, const CAbstractFrameDevicePtr& device,
                      const char* name, const CRelayLoggerPtr& logger);

  CAbstractFrameDevicePtr mDevice;
  CAbstractFrameSpec mSpec;
  CStringBuilder mName;
  std::atomic<int32_t> mMaximumSize{-1};
  std::atomic<int32_t> mMaking{0};  // AttemptToMakeNewObject calls under a maximum
  // Links of the process-wide store list, under its spin lock.
  CAbstractFrameStore* mNext = nullptr;      // the store made before this one
  CAbstractFrameStore* mPrevious = nullptr;  // the store made after this one
};
using CAbstractFrameStorePtr = CCountedPtr<CAbstractFrameStore>;
