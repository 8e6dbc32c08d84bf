/*
 * Prices DirectX conversion steps, offers intermediate formats to the conversion search and
 * registers the mappable frame kinds. A factory is filled from a constant record; its GetCost
 * takes the base class's cost first, then lets the record's rule keep it or replace it with -1.
 * Registration relies on function-level statics, so repeated calls add nothing.
 */
#include "frames/directx/common/directx_node_factories.h"

#include "frames/directx/common/shared_resource_name.h"
#include "frames/mappable_frame_kind.h"
#include "media/image_conversion_pars.h"

namespace {

// Both cost rules call this before they read any traits, and price the step at -1 when either side
// has none.
bool BothCarryTraits(const CAbstractFrameConversion& conversion) {
  return conversion.mSource.mSpec.HasTraits() && conversion.mDest.mSpec.HasTraits();
}

}  // namespace

int32_t Direct3D11StepCost(const CAbstractFrameConversion& conversion, int32_t storedCost) {
  if (!BothCarryTraits(conversion)) return -1;
  const CImageTraits& source = conversion.mSource.mSpec.GetTraits();
  const CImageTraits& dest = conversion.mDest.mSpec.GetTraits();
  if (!IsD3D11BlitFormat(source.GetFormatId()) || !IsD3D11BlitFormat(dest.GetFormatId())) return -1;
  // A local transform, built only to learn whether the scaling works out; the conversion being
  // priced is left unchanged.
  CImageConversionTransform transform;
  BuildConversionTransform(&transform, source, dest, conversion.mTransform);
  return transform.mScaling == kScalingImpossible ? -1 : storedCost;
}

int32_t TraitsStepCost(const CAbstractFrameConversion& conversion, int32_t storedCost) {
  if (!BothCarryTraits(conversion)) return -1;
  // An unset value matches anything, so a source without a size still matches a destination that
  // has one.
  const bool match =
      conversion.mSource.mSpec.GetTraits().Matches(conversion.mDest.mSpec.GetTraits(), kDirectXTraitsMatchRules);
  return match ? storedCost : -1;
}

// The base takes these by position and many neighbours share an integer type, so a swapped pair
// would still compile and change which steps the factory answers.
CDirectXNodeFactory::CDirectXNodeFactory(const CDirectXNodeFactoryRecord& record)
    : CAbstractFrameConversionNodeFactory(record.mName, record.mOpKinds, record.mAliasKinds,
                                          record.mSourceType, record.mDestType, record.mSourceSubtype,
                                          record.mDestSubtype, record.mSourceFormat, record.mDestFormat,
                                          record.mSourceMapModes, record.mDestMapModes,
                                          record.mCapabilities, record.mCost),
      mCostRule(record.mCostRule) {}

int32_t CDirectXNodeFactory::GetCost(const CAbstractFrameConversion& conversion,
                                     CAbstractFrameConverter* converter) const {
  // The rules can only pass this cost on or turn it into -1. A stored 40 stays 40 when the step
  // fits, and a -1 from the base stays -1 under every rule.
  const int32_t stored = CAbstractFrameConversionNodeFactory::GetCost(conversion, converter);
  switch (mCostRule) {
    case CDirectXCostRule::kDirect3D11:
      return Direct3D11StepCost(conversion, stored);
    case CDirectXCostRule::kTraits:
      return TraitsStepCost(conversion, stored);
    case CDirectXCostRule::kStored:
      break;
  }
  return stored;
}

void DirectXSpanModifiers::Modify(CAbstractFrameConversionSpan& span) {
  const CImageTraits& source = span.mConversion.mSource.mSpec.GetTraits();
  const CImageTraits& dest = span.mConversion.mDest.mSpec.GetTraits();
  // Equal formats need no detour through a third one, so the span is left as it is.
  if (source.GetImageFormat() == dest.GetImageFormat()) return;
  span.AddIntermediateFormat(kFormatBGRA, kNormalPlaneOrder);
  span.AddIntermediateFormat(kFormatNV12, kNormalPlaneOrder);
}

void RegisterDirectXSpanModifiers() {
  static TOnceStatic<DirectXSpanModifiers> sModifiers;
  sModifiers.Get();
}

// Direct3D 9 with DXGI but no Direct3D 11 gives 0x3, DXGI alone gives 0x1, and all three give 0xF.
uint32_t DirectXConversionGroupsFor(bool direct3D9, bool dxgi, bool direct3D11) {
  uint32_t groups = 0;
  if (direct3D9 || dxgi || direct3D11) groups |= kDirectXSpanGroup;
  if (direct3D9) groups |= kDirect3D9Group;
  if (dxgi && direct3D11) groups |= kDirect3D11Group;
  if (direct3D9 && dxgi && direct3D11) groups |= kDirectXCrossGroup;
  return groups;
}

void RegisterDirectXMappableFrameKinds() {
  // Each entry once; the list keeps pointers to them until the process ends.
  static CMappableFrameKind sKinds[3];
  // The initializer of a local static runs once, even when first calls come from several threads
  // at the same time, so the three registrations are not repeated.
  static const bool sRegistered = [] {
    RegisterMappableFrameKind(sKinds[0], kFrameTypeDirect2D1, kFrameSubtypeAny, kMapModeReadWrite);
    RegisterMappableFrameKind(sKinds[1], kFrameTypeDirect3D11, kFrameSubtypeAny, kMapModeReadWrite);
    RegisterMappableFrameKind(sKinds[2], kFrameTypeDirect3D9, kFrameSubtypeAny, kMapModeReadWrite);
    return true;
  }();
  (void)sRegistered;
}
