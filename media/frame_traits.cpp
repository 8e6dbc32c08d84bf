/*
 * Keeps a frame's own traits in step with those of its two fields. AddPictureTraits fills the
 * slots and sets mFieldContents and mStreamOrder; the lookups, integrity operations and
 * SetStatistic then branch on these two values to find the field they concern. A frame has
 * integrity only where both fields have it, so a lone field leaves the frame's bits at 0. Call
 * Reset before the first field of a new frame, because the field contents decide whether a field
 * starts a frame or completes one.
 */
#include "media/frame_traits.h"

CPictureTraits& CFrameTraits::GetPictureTraits(int32_t part) {
  if (part == kPictureTopField) return mFieldTraits[0];
  if (part == kPictureBottomField) return mFieldTraits[1];
  return *this;
}

const CPictureTraits& CFrameTraits::GetPictureTraits(int32_t part) const {
  if (part == kPictureTopField) return mFieldTraits[0];
  if (part == kPictureBottomField) return mFieldTraits[1];
  return *this;
}

const CPictureTraits& CFrameTraits::GetCodedPictureTraits() const {
  // Lone fields are tested first because the stream order is already set for them: a lone top
  // field has top-first order, which below would select the empty bottom slot.
  if (mFieldContents == 1) return mFieldTraits[0];
  if (mFieldContents == 2) return mFieldTraits[1];
  // With both fields present, top first means that the bottom field was coded last.
  if (mStreamOrder == kStreamOrderTopFirst) return mFieldTraits[1];
  if (mStreamOrder == kStreamOrderBottomFirst) return mFieldTraits[0];
  return *this;
}

const CPictureTraits& CFrameTraits::FindPictureWithIntegrity(uint32_t mask) const {
  if (mFieldContents == 3 && HasIntegrity(mask)) return *this;
  if ((mFieldContents & 1u) != 0 && mFieldTraits[0].HasIntegrity(mask)) return mFieldTraits[0];
  if ((mFieldContents & 2u) != 0 && mFieldTraits[1].HasIntegrity(mask)) return mFieldTraits[1];
  // With no field recorded the part is 0, which selects the frame.
  return GetPictureTraits(int32_t(mFieldContents));
}

void CFrameTraits::DeriveFrameIntegrity() {
  SetIntegrityBits(mFieldTraits[0].GetIntegrityBits() & mFieldTraits[1].GetIntegrityBits());
}

void CFrameTraits::AddPictureTraits(const CPictureTraits& picture) {
  const int32_t structure = picture.GetStructure();
  if (structure == kPictureFrame) {
    // Assigns the base part only; field slots, contents and order are set separately below.
    static_cast<CPictureTraits&>(*this) = picture;
    mFieldTraits[0] = picture;
    mFieldTraits[1] = picture;
    mFieldTraits[0].SetStructure(kPictureTopField);
    mFieldTraits[1].SetStructure(kPictureBottomField);
    for (int32_t i = 0; i < kPictureStatisticCount; ++i) {
      // The frame's value is shared out evenly so that the fields still add up to it: 10 gives 5
      // and 5.
      mFieldTraits[0].mStatistics[i] = mStatistics[i] / 2;
      mFieldTraits[1].mStatistics[i] = mStatistics[i] / 2;
    }
    mFieldContents = 3;
    mStreamOrder = kStreamOrderFrame;
    return;
  }
  // Guards the index below: only 1 and 2 may reach structure - 1.
  if (structure != kPictureTopField && structure != kPictureBottomField) return;

  mFieldTraits[structure - 1] = picture;
  // The structure values double as bits: 1 | 2 gives 3, both fields. The same field twice leaves
  // the contents unchanged and starts the frame afresh.
  mFieldContents |= uint32_t(structure);
  if (mFieldContents == 3) {
    // The bit is only ever added here, so one reference field is enough to make the frame a
    // reference.
    if (picture.IsReference()) SetReference(true);
    DeriveFrameIntegrity();
    mDependencyDepth = mFieldTraits[0].mDependencyDepth > mFieldTraits[1].mDependencyDepth
                           ? mFieldTraits[0].mDependencyDepth
                           : mFieldTraits[1].mDependencyDepth;
    for (int32_t i = 0; i < kPictureStatisticCount; ++i)
      mStatistics[i] = mFieldTraits[0].mStatistics[i] + mFieldTraits[1].mStatistics[i];
  } else {
    static_cast<CPictureTraits&>(*this) = picture;
    mStreamOrder = structure == kPictureTopField ? kStreamOrderTopFirst : kStreamOrderBottomFirst;
    // The copy above brought the field's bits along; half a frame must not count as intact.
    SetIntegrityBits(0);
    SetStructure(kPictureFrame);
    // Counts the missing field as equal to this one, so 3 reads as 6 until the second field
    // replaces the estimate with the true sum.
    for (int32_t i = 0; i < kPictureStatisticCount; ++i) mStatistics[i] = 2 * picture.mStatistics[i];
  }
}

void CFrameTraits::ClearIntegrityFlags(uint32_t mask) {
  // Mask 2 turns field bits 7 into 5; bits beyond the low three are ignored.
  const uint32_t keep = ~(mask & kIntegrityAll);
  if (mFieldContents == 1 || mFieldContents == 2) {
    CPictureTraits& field = mFieldTraits[mFieldContents - 1];
    field.SetIntegrityBits(field.GetIntegrityBits() & keep);
    SetIntegrityBits(0);
    return;
  }
  // The field coded last loses the bits; without a field order both do.
  if (mStreamOrder != kStreamOrderBottomFirst)
    mFieldTraits[1].SetIntegrityBits(mFieldTraits[1].GetIntegrityBits() & keep);
  if (mStreamOrder != kStreamOrderTopFirst)
    mFieldTraits[0].SetIntegrityBits(mFieldTraits[0].GetIntegrityBits() & keep);
  DeriveFrameIntegrity();
}

void CFrameTraits::ClearFieldIntegrityFlags(int32_t part, uint32_t mask) {
  const uint32_t keep = ~(mask & kIntegrityAll);
  if (part != kPictureBottomField)
    mFieldTraits[0].SetIntegrityBits(mFieldTraits[0].GetIntegrityBits() & keep);
  if (part != kPictureTopField)
    mFieldTraits[1].SetIntegrityBits(mFieldTraits[1].GetIntegrityBits() & keep);
  DeriveFrameIntegrity();
}

void CFrameTraits::SetIntegrityFlags(uint32_t mask) {
  mask &= kIntegrityAll;
  if (mFieldContents == 1 || mFieldContents == 2) {
    CPictureTraits& field = mFieldTraits[mFieldContents - 1];
    field.SetIntegrityBits(field.GetIntegrityBits() | mask);
    SetIntegrityBits(0);
    return;
  }
  const uint32_t common = mFieldTraits[0].GetIntegrityBits() & mFieldTraits[1].GetIntegrityBits();
  mFieldTraits[0].SetIntegrityBits(mFieldTraits[0].GetIntegrityBits() | mask);
  mFieldTraits[1].SetIntegrityBits(mFieldTraits[1].GetIntegrityBits() | mask);
  // Same as the AND of the fields' new bits: with fields 1 and 4 and mask 2 they become 3 and 6,
  // and both this and the AND give 2.
  SetIntegrityBits(mask | common);
}

void CFrameTraits::SetStatistic(int32_t i, double value) {
  if (i < 0 || i >= kPictureStatisticCount) return;
  if (mFieldContents == 3) {
    if (mStreamOrder == kStreamOrderFrame) {
      mFieldTraits[0].mStatistics[i] = value / 2;
      mFieldTraits[1].mStatistics[i] = value / 2;
      mStatistics[i] = value;
    } else {
      // Top first puts the value in the bottom field, the one coded last; the other field keeps
      // its share.
      mFieldTraits[mStreamOrder == kStreamOrderTopFirst ? 1 : 0].mStatistics[i] = value;
      mStatistics[i] = mFieldTraits[0].mStatistics[i] + mFieldTraits[1].mStatistics[i];
    }
    return;
  }
  mFieldTraits[mFieldContents == 2 ? 1 : 0].mStatistics[i] = value;
  mStatistics[i] = value;
}

// Clearing the field contents is what makes the next field count as a first one. IDs, bit
// positions, structure and the reference bit survive.
void CFrameTraits::Reset() {
  SetIntegrityBits(0);
  mFieldTraits[0].SetIntegrityBits(0);
  mFieldTraits[1].SetIntegrityBits(0);
  for (int32_t i = 0; i < kPictureStatisticCount; ++i) {
    mStatistics[i] = 0.0;
    mFieldTraits[0].mStatistics[i] = 0.0;
    mFieldTraits[1].mStatistics[i] = 0.0;
  }
  mStreamOrder = kStreamOrderNone;
  mFieldContents = 0;
}
