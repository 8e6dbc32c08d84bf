/*
 * Decides whether a conversion transform is usable, whether a plain copy can carry it out, and how
 * long an aliasing lock may wait. CheckConversionTransform rejects impossible scaling alone, while
 * IsUnfitForCopy also rejects empty areas and real scaling. All functions work from their
 * arguments and keep no state.
 */
#include "frames/directx/common/directx_conversion_rules.h"

#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/directx/common/direct3d11_texture_rules.h"

bool CheckConversionTransform(const CImageConversionTransform& transform, CStringBuilder* message) {
  if (transform.mScaling != kScalingImpossible) return false;
  if (message == nullptr) return true;
  const CImageRect& rect = transform.mRect;
  const CImageTraits& dest = transform.mDestination;
  // Tested first, so the messages about fitting are kept for rectangles that have an area.
  if (rect.IsEmpty()) {
    message->Append("Conversion transform target dest rect is empty.", -1);
  } else if (dest.GetAllocationRect().Contains(rect)) {
    message->Append("Unknown conversion transform error performing scaling adjustment.", -1);
  } else {
    message->AppendFormat(160,
                          "Conversion transform can't fit %dx%d into a %dx%d buffer with the given "
                          "scaling options.",
                          int32_t(rect.Width()), int32_t(rect.Height()),
                          int32_t(dest.GetAllocationWidth()), int32_t(dest.GetAllocationHeight()));
  }
  return true;
}

CImageRect SourceVisibleArea(const CImageConversionTransform& transform) {
  return transform.mSource.GetAllocationRect().Inset(transform.mSource.GetAllocationOverscan());
}

bool IsUnfitForCopy(const CImageConversionTransform& transform) {
  if (SourceVisibleArea(transform).IsEmpty() || transform.mRect.IsEmpty()) return true;
  return transform.mScaling != kScalingNone && transform.mScaling != kScalingAuto;
}

bool IsUnorderedAccessFormat(uint32_t dxgiFormat, uint32_t* alternative) {
  // The one-argument call picks the format table's overload, so this does not recurse.
  if (IsUnorderedAccessFormat(dxgiFormat)) return true;
  if (alternative != nullptr) *alternative = dxgiFormat == 87 ? 28u : 0u;
  return false;
}

int64_t AliasWaitFromDeadline(int64_t timeout, int64_t now) {
  if (timeout <= 0) return timeout < 0 ? -1 : 0;
  const int64_t left = SaturatedClockDifference(timeout, now);
  // A deadline of 500 leaves 300 at time 200. At time 700 the difference is negative and must
  // become 0, because a negative wait means no limit.
  return left > 0 ? left : 0;
}
