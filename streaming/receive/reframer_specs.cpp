#include "streaming/receive/reframer_specs.h"

#include <new>

#include "base/text/string_builder.h"
#include "streaming/receive/receiver_configs.h"

// ---- ZPReframerLiveOptions

ZPReframerLiveOptions::ZPReframerLiveOptions(double fillFactor, double brightness, double contrast,
                                             double saturation, int32_t rotationOverride)
    : mColourAdjustment{brightness, contrast, saturation},
      mFillFactor(fillFactor),
      mRotationOverride(rotationOverride) {}

CCountedPtr<ZPReframerLiveOptions> ZPReframerLiveOptions::MakeDefault() {
  return CCountedPtr<ZPReframerLiveOptions>(new ZPReframerLiveOptions(0.0, 0.0, 0.0, 0.0, kNoRotationOverride));
}

int32_t ZPReframerLiveOptions::EffectiveRotation(int32_t socketRotation) const {
  return static_cast<uint32_t>(mRotationOverride) <= 7u ? mRotationOverride : socketRotation;
}

// ---- ZPReframerSpecs

namespace {

// The frame spec that asks for nothing in particular.
CAbstractFrameSpec AnySpec() {
  return CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault);
}

// The list array + last, built aside so that a failed growth leaves the
// caller's list as it was.
bool BuildSpecList(std::vector<CAbstractFrameSpec>& out, std::span<const CAbstractFrameSpec> array,
                   const CAbstractFrameSpec* last) {
  try {
    std::vector<CAbstractFrameSpec> list;
    list.reserve(array.size() + 1);
    list.assign(array.begin(), array.end());
    if (last != nullptr) list.push_back(*last);
    if (list.empty()) list.push_back(AnySpec());
    out.swap(list);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Whether the span is a view of the list itself (then nothing is copied).
bool IsViewOf(std::span<const CAbstractFrameSpec> span, const std::vector<CAbstractFrameSpec>& list) {
  return !list.empty() && span.data() == list.data();
}

}  // namespace

ZPReframerSpecs::ZPReframerSpecs() : ZPReframerSpecs(AnySpec(), {}, false) {}

ZPReframerSpecs::ZPReframerSpecs(const CAbstractFrameSpec& reframerSpec,
                                 std::span<const CAbstractFrameSpec> reframeArray, bool forceFit)
    : mForceFit(forceFit) {
  mLock.Init();
  // A construction that cannot hold the array keeps the reframer spec alone.
  if (!BuildSpecList(mSpecs, reframeArray, &reframerSpec)) mSpecs.assign(1, reframerSpec);
}

ZPReframerSpecs::~ZPReframerSpecs() {
  mSpecs.clear();
  mLock.Delete();
}

CAbstractFrameSpec ZPReframerSpecs::GetReframerSpec() const {
  MxScopedLock lock(&mLock);
  return mSpecs.empty() ? AnySpec() : mSpecs.back();
}

CAbstractFrameSpec ZPReframerSpecs::ChooseSpecForRect(const CImageRect& source) const {
  const double w = source.Width(), h = source.Height();
  MxScopedLock lock(&mLock);
  if (mSpecs.empty()) return AnySpec();
  // Index and visible size of a choice; -1: none yet.
  struct Choice {
    int64_t index = -1;
    double width = 0.0;
    double height = 0.0;
    // Taken when none is held, or when the held one is strictly larger in
    // both dimensions: the smallest target wins, the earlier among equals.
    void Offer(int64_t i, double wi, double hi) {
      if (index < 0 || (width > wi && height > hi)) {
        index = i;
        width = wi;
        height = hi;
      }
    }
  };
  Choice direct, turned;
  for (size_t i = 0; i < mSpecs.size(); ++i) {
    const CImageTraits& traits = mSpecs[i].GetTraits();
    const double wi = traits.GetVisibleWidth(), hi = traits.GetVisibleHeight();
    if (wi >= w && hi >= h) direct.Offer(int64_t(i), wi, hi);
    if (mForceFit && wi >= h && hi >= w) turned.Offer(int64_t(i), wi, hi);
  }
  int64_t chosen = direct.index;
  if (direct.index >= 0 && turned.index >= 0 && direct.width > turned.width && direct.height > turned.height)
    chosen = turned.index;
  if (chosen < 0) chosen = turned.index >= 0 ? turned.index : int64_t(mSpecs.size()) - 1;
  return mSpecs[size_t(chosen)];
}

UlqResult ZPReframerSpecs::SetSpecs(const CAbstractFrameSpec& reframerSpec,
                                    std::span<const CAbstractFrameSpec> reframeArray, bool forceFit) {
  MxScopedLock lock(&mLock);
  mForceFit = forceFit;
  if (IsViewOf(reframeArray, mSpecs)) {
    // The own list given back: keep it and append the reframer spec.
    try {
      mSpecs.push_back(reframerSpec);
    } catch (const std::bad_alloc&) {
      return kResultOutOfMemory;
    }
    return kResultSuccess;
  }
  return BuildSpecList(mSpecs, reframeArray, &reframerSpec) ? kResultSuccess : kResultOutOfMemory;
}

UlqResult ZPReframerSpecs::SetArray(std::span<const CAbstractFrameSpec> list, bool forceFit) {
  MxScopedLock lock(&mLock);
  mForceFit = forceFit;
  if (IsViewOf(list, mSpecs)) return kResultSuccess;
  return BuildSpecList(mSpecs, list, nullptr) ? kResultSuccess : kResultOutOfMemory;
}

std::vector<CAbstractFrameSpec> ZPReframerSpecs::GetArray(bool* forceFit) const {
  MxScopedLock lock(&mLock);
  if (forceFit != nullptr) *forceFit = mForceFit;
  return mSpecs;
}

bool ZPReframerSpecs::GetForceFit() const {
  MxScopedLock lock(&mLock);
  return mForceFit;
}

bool ZPReframerSpecs::IsMemoryTarget() const {
  const CAbstractFrameSpec last = GetReframerSpec();
  if (last.GetAdapterID() != nullptr) return last.GetAdapterID()->IsCPU();
  return last.GetFrameType() == kFrameTypeMemoryBuffer;
}

void ZPReframerSpecs::Print(CStringBuilder& text) const {
  bool forceFit = false;
  const std::vector<CAbstractFrameSpec> list = GetArray(&forceFit);
  text << "[ZPReframerSpecs Array:";
  AppendFrameSpecArray(text, list);
  text << " ForceFit:" << (forceFit ? "true" : "false") << "]";
}
