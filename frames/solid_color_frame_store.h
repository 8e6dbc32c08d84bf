#pragma once
// A frame store whose frames come out filled with one colour. Its users draw
// into part of each frame (the reframer draws a decoded picture into an inset
// and leaves the rest as background), so the store refills frames it hands
// out again: every frame while the clear deadline lasts, and afterwards at
// most one frame per refresh gap whose last refill is older than the refresh
// age.
//
// The colour is packed once into a frame in system memory; every fill is a
// conversion of that frame into the store's frame through the hub's
// converter, so the store serves every frame type the converter reaches.
//
//   CCountedPtr<TSolidColorFrameStore<>> store;
//   UlqResult hr = MakeSolidColorFrameStore(store, hub, spec, CColor4F(0, 0, 0, 1), "Background",
//                                           4000000000, 300000000);
//   CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);  // black
#include <atomic>
#include <cstdint>

#include "base/objects/result.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_hub.h"
#include "frames/convert/managed_frame_conversion.h"
#include "media/color_spec.h"

class CMemoryBufferFrame;

template <class Base = CAbstractFrameStore>
class TSolidColorFrameStore : public Base {
 public:
  // A store of spec frames on the device that hub's device set finds or
  // makes, filled with color (RGBA, 0 to 1). Throws E_POINTER without hub,
  // device, converter or memory frame for the colour; the base store's own
  // codes; E_OUTOFMEMORY.
  TSolidColorFrameStore(const UAbstractHubPtr& hub, const CAbstractFrameSpec& spec, const CColor4F& color,
                        const char* name, int64_t refreshAge, int64_t refreshGap);
  ~TSolidColorFrameStore() override;

  // As the base, with the refills of the clear deadline and the periodic
  // refresh.
  void Take(CRecycledCountedObjectPtr& out, bool makeNew) override;
  // As the base; the new frame is filled.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  // As TakeFrame, for a user that draws over the frame's whole visible
  // area: a pooled frame comes as it is, neither refilled nor refreshed (the
  // draw leaves nothing of its earlier picture); a new one is filled as
  // ever, so that what lies outside the visible area holds the colour too.
  CCountedPtr<CAbstractFrame> TakeFrameToOverdraw(bool makeNew);

  // Every frame taken before time (program clock) is refilled; a later
  // deadline is never moved back.
  virtual void ExtendClearDeadline(int64_t time);
  // Fills the frame in holder with the colour; holder keeps its frame.
  // Failures are logged, and the frame stays as it was.
  virtual void ClearFrame(CRecycledCountedObjectPtr& holder);

  const CCountedPtr<CMemoryBufferFrame>& GetSolidFrame() const { return mSolidFrame; }
  const CManagedFrameConversion& GetFillConversion() const { return mFillConversion; }
  int64_t GetClearDeadline() const { return mClearDeadline.load(std::memory_order_relaxed); }
  int64_t GetLastRefresh() const { return mLastRefresh.load(std::memory_order_relaxed); }
  int64_t GetRefreshAge() const { return mRefreshAge; }
  int64_t GetRefreshGap() const { return mRefreshGap; }

 protected:
  // The program clock (UTimeBase::Now); tests drive their own.
  virtual int64_t Now() const;

 private:
  CCountedPtr<CMemoryBufferFrame> mSolidFrame;  // set once by the constructor
  CManagedFrameConversion mFillConversion;
  std::atomic<int64_t> mClearDeadline{0};  // 0: none
  std::atomic<int64_t> mLastRefresh{0};    // 0: none yet
  int64_t mRefreshAge;                     // 0 or less: no periodic refresh
  int64_t mRefreshGap;
};

extern template class TSolidColorFrameStore<CAbstractFrameStore>;
using CSolidColorFrameStorePtr = CCountedPtr<TSolidColorFrameStore<>>;

// Makes a solid-colour store; 0 and the store in out, or the failure's code
// (out unchanged): a thrown code as it is (0 as 0x8007023E), E_OUTOFMEMORY
// when memory ran out, 0x8007023E for any other exception. Logs nothing.
UlqResult MakeSolidColorFrameStore(CSolidColorFrameStorePtr& out, const UAbstractHubPtr& hub,
                                   const CAbstractFrameSpec& spec, const CColor4F& color, const char* name,
                                   int64_t refreshAge, int64_t refreshGap);
