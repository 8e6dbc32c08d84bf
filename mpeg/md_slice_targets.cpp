#include "mpeg/md_slice_targets.h"

#include <cstring>

#include "convert/md_picture_buffer.h"

namespace {

// Y, Cb, Cr of one field: the frame's first row for the top field, its
// second row for the bottom field.
void CopyField(uint8_t* out[3], const MDPictureBuffer* buffer, bool bottom) {
  for (int32_t p = 0; p < 3; ++p) {
    out[p] = buffer == nullptr ? nullptr : bottom ? buffer->mSecondRowOrigins[p] : buffer->mOrigins[p];
  }
}

}  // namespace

void MDBuildDecodeTargets(MDSliceTargets* targets, int32_t otfFormat, const MDReferenceFields& references,
                          MDPictureBuffer* destination) {
  std::memset(targets, 0, sizeof(*targets));
  targets->mTargetWord = uint32_t(otfFormat) << 16;
  CopyField(targets->mForwardPlanes, references.forwardTop, false);
  CopyField(targets->mForwardPlanes + 3, references.forwardBottom, true);
  CopyField(targets->mBackwardPlanes, references.backwardTop, false);
  CopyField(targets->mBackwardPlanes + 3, references.backwardBottom, true);
  if (destination == nullptr) return;
  CopyField(targets->mDestPlanes, destination, false);
  targets->mDestBuffer = destination;
  // A pitch beyond 32 bits cannot come from a picture the sequence check
  // admits; PreparePicture refuses anything outside the kernels' range.
  const int64_t luma = destination->mAllocSpec.GetPlanePitch(0);
  const int64_t chroma = destination->mAllocSpec.GetPlanePitch(1);
  targets->mDestLumaPitch = luma > 0 && luma <= INT32_MAX ? int32_t(luma) : 0;
  targets->mDestChromaPitch = chroma > 0 && chroma <= INT32_MAX ? int32_t(chroma) : 0;
}
