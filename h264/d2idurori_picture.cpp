/*
 * Fills, counts against and empties the pooled record that holds one picture and its frame buffer.
 */
#include "h264/d2idurori_picture.h"

D2IduroriPicture::D2IduroriPicture(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

void D2IduroriPicture::Prepare(const CCountedPtr<H2Picture>& picture_) {
  picture = picture_;
  frameBuffer = picture_ ? picture_->frameBuffer : H2FrameBufferPtr();
  sliceCount = 0;
}

int32_t D2IduroriPicture::CountSlice() {
  // Refusing leaves the count at 255, so later calls get -1 too.
  if (sliceCount >= kMaxSlices) return -1;
  return sliceCount++;
}

bool D2IduroriPicture::PrepareToRecycle() {
  picture.Clear();
  frameBuffer.Clear();
  sliceCount = 0;
  return CRecycledCountedObject::PrepareToRecycle();
}
