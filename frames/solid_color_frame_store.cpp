#include "frames/solid_color_frame_store.h"

#include <new>

#include "base/logging/relay_logger.h"
#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/color_packing.h"

namespace {

constexpr char kClearFrameTag[] = "TSolidColorFrameStore<class CAbstractFrameStore>::ClearFrame";
constexpr char kFillTreeName[] = "TSolidColorFrameStore";

// The hub's device set; a missing hub throws before any part is built.
const CCountedPtr<CAbstractFrameDeviceSet>& DeviceSetOf(const UAbstractHubPtr& hub) {
  if (!hub) ThrowIfFailed(kResultPointer);
  return hub->GetDeviceSet();
}

// Fills write the colour over the whole frame: no rectangles, scaling and
// colour approximations allowed (the source is the same picture anyway).
CImageConversionPars FillTransform() {
  CImageConversionPars transform;
  transform.SetScaling(kScalingAuto);
  transform.SetApproxScalingOK(true);
  transform.SetApproxColorsOK(true);
  return transform;
}

// The frame in memory that holds the colour: the store's picture on the CPU.
CAbstractFrameSpec SolidFrameSpec(const CAbstractFrameSpec& spec) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), spec.GetTraits(),
                            kMapModeReadWrite, kFrameSubtypeDefault);
}

}  // namespace

template <class Base>
TSolidColorFrameStore<Base>::TSolidColorFrameStore(const UAbstractHubPtr& hub, const CAbstractFrameSpec& spec,
                                                   const CColor4F& color, const char* name, int64_t refreshAge,
                                                   int64_t refreshGap)
    : Base(spec, DeviceSetOf(hub), name),
      mFillConversion(hub, spec, kManagedStoreGiven, kAliasKindAliasOrBlit, kOpKindAssign, nullptr, nullptr,
                      FillTransform()),
      mRefreshAge(refreshAge),
      mRefreshGap(refreshGap) {
  const CAbstractFrameConverterPtr& converter = hub->GetConverter();
  if (!converter) ThrowIfFailed(kResultPointer);
  CCountedPtr<CAbstractFrame> frame;
  converter->MakeFrame(frame, SolidFrameSpec(spec));
  mSolidFrame = SignatureDynamicCast<CMemoryBufferFrame>(frame);
  if (!mSolidFrame) ThrowIfFailed(kResultPointer);

  // Packed once; every fill copies this frame. A new frame that nobody else
  // holds maps at once.
  CFrameMapLock map;
  UlqResult mapped = kResultSuccess;
  mSolidFrame->Map(map, kMapModeWrite, 0, &mapped);
  if (mapped < 0) ThrowIfFailed(mapped);
  CImageBufferSpec& buffer = map.GetMapping();
  const CImageFormat format = buffer.mFormat;
  const uint64_t packed = PackColorComponents(format, color, GetPackedComponentBits(format), buffer.mColorSpec,
                                              CColorAdjustment(), true);
  buffer.FillPlanes(packed, 0, 0);
}

template <class Base>
TSolidColorFrameStore<Base>::~TSolidColorFrameStore() = default;

template <class Base>
int64_t TSolidColorFrameStore<Base>::Now() const {
  return UTimeBase::Now();
}

template <class Base>
void TSolidColorFrameStore<Base>::Take(CRecycledCountedObjectPtr& out, bool makeNew) {
  const int64_t deadline = mClearDeadline.load(std::memory_order_relaxed);
  if (deadline == 0 && mRefreshAge <= 0) {
    Base::Take(out, makeNew);
    return;
  }
  const int64_t now = Now();
  bool refill = deadline != 0 && now < deadline;
  if (!refill) {
    const int64_t last = mLastRefresh.load(std::memory_order_relaxed);
    if (mRefreshAge <= 0 || (last != 0 && SaturatedClockDifference(now, last) < mRefreshGap)) {
      Base::Take(out, makeNew);
      return;
    }
  }

  // A pooled frame is checked or refilled here; a new one is filled when it
  // is made.
  Base::Take(out, false);
  if (!out) {
    if (makeNew) Base::Take(out, true);
    return;
  }
  if (!refill) {
    auto* frame = dynamic_cast<CAbstractFrame*>(out.Get());
    if (frame == nullptr) return;
    const int64_t stamp = frame->GetTimeStamp();
    if (stamp != 0 && SaturatedClockDifference(now, stamp) < mRefreshAge) return;
    mLastRefresh.store(now, std::memory_order_relaxed);
    frame->SetTimeStamp(now);
  }
  ClearFrame(out);
}

template <class Base>
CCountedPtr<CAbstractFrame> TSolidColorFrameStore<Base>::TakeFrameToOverdraw(bool makeNew) {
  CRecycledCountedObjectPtr object;
  Base::Take(object, makeNew);
  return CCountedPtr<CAbstractFrame>(dynamic_cast<CAbstractFrame*>(object.Get()));
}

template <class Base>
void TSolidColorFrameStore<Base>::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  Base::AttemptToMakeNewObject(out);
  ClearFrame(out);
}

template <class Base>
void TSolidColorFrameStore<Base>::ExtendClearDeadline(int64_t time) {
  int64_t current = mClearDeadline.load(std::memory_order_relaxed);
  while ((current == 0 || current < time) &&
         !mClearDeadline.compare_exchange_weak(current, time, std::memory_order_relaxed)) {
  }
}

template <class Base>
void TSolidColorFrameStore<Base>::ClearFrame(CRecycledCountedObjectPtr& holder) {
  const CCountedPtr<CAbstractFrame> frame(dynamic_cast<CAbstractFrame*>(holder.Get()));
  const CAbstractFrameConverterPtr& converter = mFillConversion.GetConverter();
  if (!frame || !converter) return;
  CCountedPtr<CAbstractFrame> made;  // only released: the holder keeps its frame
  const UlqResult result = converter->Convert(CCountedPtr<CAbstractFrame>(mSolidFrame.Get()), frame,
                                              mFillConversion, &made, kFillTreeName, nullptr, nullptr);
  if (result < 0) {
    LogPrintf(this->GetLogger(), kClearFrameTag, kLogError, "Error %d (%s) obtaining a solid-color frame.", result,
              ResultName(result));
  }
}

template class TSolidColorFrameStore<CAbstractFrameStore>;

UlqResult MakeSolidColorFrameStore(CSolidColorFrameStorePtr& out, const UAbstractHubPtr& hub,
                                   const CAbstractFrameSpec& spec, const CColor4F& color, const char* name,
                                   int64_t refreshAge, int64_t refreshGap) {
  TSafeNewRecord<TSolidColorFrameStore<>> record;
  const UlqResult code = SafeNew(record, hub, spec, color, name, refreshAge, refreshGap);
  if (code == kResultSuccess) out = record.object;
  return code;
}
