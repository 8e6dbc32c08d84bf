/*
 * Works on indices, counts and traits alone, without touching picture memory. Destination names
 * the buffer for a picture, FrameDecoded swaps the two references once a whole reference frame is
 * in, and Flush gives up the one still held. Until that swap Destination repeats its answer, so
 * both fields of a reference frame land in one buffer.
 */
#include "mpeg/md_buffer_roles.h"

#include "mpeg/md_headers.h"

int32_t MDBufferRoles::Destination(int32_t codingType) const {
  if (codingType == kMDPictureB) return kMDBPictureBuffer;
  if (codingType == kMDPictureI || codingType == kMDPictureP) return mNextReference;
  return kMDNoBuffer;
}

int32_t MDBufferRoles::FrameDecoded(int32_t buffer, bool decodingOrder) {
  if (buffer < 0 || buffer > kMDBPictureBuffer) return kMDNoBuffer;
  int32_t show = buffer;
  if (buffer != kMDBPictureBuffer) {
    const int32_t older = mLatestReference;
    mLatestReference = mNextReference;
    mNextReference = older;
    show = mNoHeldReference ? kMDNoBuffer : older;
    mNoHeldReference = false;
  }
  return decodingOrder ? buffer : show;
}

int32_t MDBufferRoles::Flush(int32_t kind, bool decodingOrder) {
  if (mNoHeldReference) return kMDNoBuffer;
  // The hold stays set, so the next reference to complete names this buffer again in display
  // order; DeliverBuffer skips it if mEmitted is set.
  if (kind == 1) return mLatestReference;
  if (kind != 2) return kMDNoBuffer;
  mNoHeldReference = true;
  return decodingOrder ? kMDNoBuffer : mLatestReference;
}

bool MDCompleteness::Judge(int32_t furthest) {
  // mFurthestComplete starts at 0, so the first picture passes. After 1350, a first 1000 fails and
  // a second passes, which lowers the mark to 1000.
  if (furthest >= mFurthestComplete || (mPendingShort != 0 && furthest == mPendingShort)) {
    mFurthestComplete = furthest;
    mPendingShort = 0;
    return true;
  }
  if (furthest > 0) mPendingShort = furthest;
  return false;
}

int32_t MDHorizontalPadding(int32_t width, bool option) {
  const int32_t rest = width % 32;
  return option && rest != 0 ? 32 - rest : 0;
}

int32_t MDVerticalPadding(int32_t height, bool option) {
  if (!option) return 16;
  // Non-negative remainder: a stream may state a height below 13.
  const int32_t rest = ((height - 13) % 32 + 32) % 32;
  // Height 1080 has rest 1067 % 32 = 11, so it gets 36 rows, and 1116 is 4 short of 1120.
  return 47 - rest;
}

uint32_t MDReferenceIntegrity(int32_t codingType, int32_t structure, const CFrameTraits& nextReference,
                              const CFrameTraits& latestReference, uint16_t* depth) {
  *depth = 0;
  if (codingType == kMDPictureI) return kIntegrityAll;
  uint32_t integrity = 0;
  uint16_t deepest = 0;
  const bool field = structure == kPictureTopField || structure == kPictureBottomField;
  if (codingType == kMDPictureP) {
    const uint32_t ownParity = field ? uint32_t(structure) : 0u;
    // Contents are a bit mask, top 1 and bottom 2, so 3 - ownParity is the other field. That field
    // alone marks this as the second field; a full older frame (3) takes the else branch.
    if (field && nextReference.GetFieldContents() == (3u - ownParity)) {
      const CPictureTraits& first = nextReference.GetPictureTraits(int32_t(3u - ownParity));
      integrity = first.GetIntegrityBits();
      deepest = first.GetDependencyDepth();
      if ((latestReference.GetFieldContents() & ownParity) != 0) {
        const CPictureTraits& same = latestReference.GetPictureTraits(structure);
        // Bits are ANDed and the larger depth wins: bits 6 and 3 give 2, depths 2 and 6 give 7
        // after the increment.
        integrity &= same.GetIntegrityBits();
        if (same.GetDependencyDepth() > deepest) deepest = same.GetDependencyDepth();
      }
    } else {
      const CPictureTraits& forward = latestReference.GetPictureTraits(structure);
      integrity = forward.GetIntegrityBits();
      deepest = forward.GetDependencyDepth();
    }
  } else if (codingType == kMDPictureB) {
    const CPictureTraits& forward = nextReference.GetPictureTraits(structure);
    const CPictureTraits& backward = latestReference.GetPictureTraits(structure);
    integrity = forward.GetIntegrityBits() & backward.GetIntegrityBits();
    deepest = forward.GetDependencyDepth() > backward.GetDependencyDepth() ? forward.GetDependencyDepth()
                                                                           : backward.GetDependencyDepth();
  } else {
    return 0;
  }
  // A depth read from damaged traits must not wrap to 0.
  *depth = deepest == UINT16_MAX ? deepest : uint16_t(deepest + 1);
  return integrity;
}
