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
  if (kind == 1) return mLatestReference;
  if (kind != 2) return kMDNoBuffer;
  mNoHeldReference = true;
  return decodingOrder ? kMDNoBuffer : mLatestReference;
}

bool MDCompleteness::Judge(int32_t furthest) {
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
  return 47 - rest;
}
