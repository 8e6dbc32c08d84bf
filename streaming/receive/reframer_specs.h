#pragma once
// The wanted output shapes of the reframer and the live picture options
// shared by the callbacks and every reframer socket.
//
//   CCountedPtr<ZPReframerSpecs> specs(new ZPReframerSpecs(outputSpec, {portraitSpec}, false));
//   CAbstractFrameSpec target = specs->ChooseSpecForRect(CImageRect(0, 0, 1280, 720));
//
// ZPReframerSpecs serialises every operation under its own lock and hands
// out copies, so a caller's target never changes under it.
#include <cstdint>
#include <span>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame_spec.h"
#include "media/image_rect.h"

class CStringBuilder;

// Read by a reframer socket at every picture it writes; written by no one
// after construction.
class ZPReframerLiveOptions : public virtual CCountedObject {
 public:
  // No override: every builder in the system passes this.
  static constexpr int32_t kNoRotationOverride = 8;

  // The options a receiver uses when nobody configured any: no colour
  // adjustment, fit (zoom 0), no rotation override.
  static CCountedPtr<ZPReframerLiveOptions> MakeDefault();

  // brightness, contrast and saturation all 0 mean no colour adjustment.
  ZPReframerLiveOptions(double fillFactor, double brightness, double contrast, double saturation,
                        int32_t rotationOverride);

  double GetBrightness() const { return mColourAdjustment[0]; }
  double GetContrast() const { return mColourAdjustment[1]; }
  double GetSaturation() const { return mColourAdjustment[2]; }
  // 0 fits the whole picture into its target, 1 fills the target.
  double GetZoom() const { return mFillFactor; }
  int32_t GetRotationOverride() const { return mRotationOverride; }
  // The rotation a reframer uses: the override when it is 0-7 (a
  // CImageRotation), else the socket's own rotation.
  int32_t EffectiveRotation(int32_t socketRotation) const;

 private:
  double mColourAdjustment[3];
  double mFillFactor;
  int32_t mRotationOverride;
};
using ZPReframerLiveOptionsPtr = CCountedPtr<ZPReframerLiveOptions>;

// The reframe array (alternative shapes) followed by the reframer spec (the
// main output spec) as the last element, and the ForceFit flag. The list is
// never empty: a list that cannot be grown leaves the old one in place, and
// an empty list given to SetArray is stored as the default frame spec alone.
class ZPReframerSpecs : public virtual CCountedObject {
 public:
  // The default spec, no reframe array, ForceFit off.
  ZPReframerSpecs();
  ZPReframerSpecs(const CAbstractFrameSpec& reframerSpec, std::span<const CAbstractFrameSpec> reframeArray,
                  bool forceFit);
  ~ZPReframerSpecs() override;
  ZPReframerSpecs(const ZPReframerSpecs&) = delete;
  ZPReframerSpecs& operator=(const ZPReframerSpecs&) = delete;

  // A copy of the last element.
  CAbstractFrameSpec GetReframerSpec() const;
  // The smallest target whose visible size holds the source rectangle
  // (with ForceFit also one that holds it turned by 90 degrees); among
  // targets not strictly smaller in both dimensions the earlier one stays.
  // None holds it: the reframer spec.
  CAbstractFrameSpec ChooseSpecForRect(const CImageRect& source) const;
  // The list becomes reframeArray followed by reframerSpec. E_OUTOFMEMORY
  // when it cannot be stored (the old list stays; ForceFit is still taken).
  UlqResult SetSpecs(const CAbstractFrameSpec& reframerSpec, std::span<const CAbstractFrameSpec> reframeArray,
                     bool forceFit);
  // The list becomes list as given (as read back from GetArray).
  UlqResult SetArray(std::span<const CAbstractFrameSpec> list, bool forceFit);
  // The whole list, reframer spec last; ForceFit into *forceFit when given.
  std::vector<CAbstractFrameSpec> GetArray(bool* forceFit = nullptr) const;
  bool GetForceFit() const;
  // Whether the reframer spec is a CPU memory target: its adapter is a CPU
  // adapter, or without adapter its frame type is MemoryBuffer.
  bool IsMemoryTarget() const;
  // "[ZPReframerSpecs Array:CAbstractFrameSpec[] = { ... } ForceFit:false]".
  virtual void Print(CStringBuilder& text) const;

 private:
  mutable MxCriticalSection mLock;  // guards the two fields below
  std::vector<CAbstractFrameSpec> mSpecs;
  bool mForceFit = false;
};
using ZPReframerSpecsPtr = CCountedPtr<ZPReframerSpecs>;
