#pragma once
// The software blitter's record of one open picture: the decoder's picture,
// the hold on its frame buffer and the count of its slices. Pooled by the
// blitter; returning to the pool lets go of what it holds.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "h264/frame_buffer.h"
#include "h264/picture.h"

class D2IduroriPicture : public CRecycledCountedObject {
 public:
  // Slices a picture may have; the next one is refused.
  static constexpr int32_t kMaxSlices = 255;

  explicit D2IduroriPicture(const CRecycledCountedObjectStorePtr& store);

  // Takes the decoder's picture and a hold on its frame buffer.
  void Prepare(const CCountedPtr<H2Picture>& picture);
  // Counts one more slice; its index 0-254, or -1 when the picture already
  // has kMaxSlices.
  int32_t CountSlice();
  bool PrepareToRecycle() override;

  CCountedPtr<H2Picture> picture;
  H2FrameBufferPtr frameBuffer;
  int32_t sliceCount = 0;
};
using D2IduroriPicturePtr = CCountedPtr<D2IduroriPicture>;
using D2IduroriPicturePool = TRecycledCountedObjectStore<D2IduroriPicture>;
