/*
 * Works out how a picture's planes share one memory block, obtains that block and points the
 * picture into it; it also formats pre-image traits as text. AllocatePicture gets sizes from
 * ComputePictureLayout, then asks AllocateBlock for the bytes. The AllocateBlock defined here
 * yields no block, and with it an allocation ends with a null result.
 */
#include "media/video_emitter.h"

#include <algorithm>
#include <utility>

#include "base/text/string_builder.h"
#include "media/bitstream_tag.h"
#include "media/frame_traits.h"
#include "media/media_trait_names.h"

// Parts at zero are left out. The colour spec is appended without brackets, so it adds nothing
// when it is the default one.
void AppendPreImageTraits(CStringBuilder& text, const CPreImageTraits& traits) {
  text << "[" << GetImageGeometryName(traits.GetGeometry());
  if (traits.IsFlipped()) text << " Vertically-Flipped";
  const CImageRect& o = traits.mOverscan;
  // Tests the four margins one by one, so an overscan on a single side is printed too.
  if (o.left != 0.0 || o.top != 0.0 || o.right != 0.0 || o.bottom != 0.0) {
    text.AppendFormat(127, " Overscan:%.2f,%.2f,%.2f,%.2f", o.left, o.top, o.right, o.bottom);
  }
  if (traits.mForcedAllocWidth != 0 && traits.mForcedAllocHeight != 0) {
    text.AppendFormat(63, " ForcedAllocSize:%dx%d", traits.mForcedAllocWidth,
                      traits.mForcedAllocHeight);
  } else if (traits.mForcedAllocWidth != 0) {
    text.AppendFormat(63, " ForcedAllocWidth:%d", traits.mForcedAllocWidth);
  } else if (traits.mForcedAllocHeight != 0) {
    text.AppendFormat(63, " ForcedAllocHeight:%d", traits.mForcedAllocHeight);
  }
  AppendColorSpec(text, traits.mColorSpec, false);
  text << "]";
}

// ---------------------------------------------------------------------------
// XDOTFBuffer

void* XDOTFBuffer::GetPlaneAddress(int32_t plane) {
  return plane == 0 ? GetBaseAddress() : nullptr;
}

void* XDOTFBuffer::GetBaseAddress() { return nullptr; }

// ---------------------------------------------------------------------------
// XDVideoEmitter

namespace {

constexpr int64_t kPlaneAlignment = 64;
constexpr int64_t kMaxPictureBytes = INT32_MAX;

// Adds 63 and clears the low six bits: 1 becomes 64 and 64 stays 64. The mask works only because
// the alignment is a power of two.
int64_t RoundUp64(int64_t v) { return (v + kPlaneAlignment - 1) & ~(kPlaneAlignment - 1); }

// v >> shift rounded up, so that a subsampled plane of an odd row width or
// row count keeps its last column and row.
int64_t ShiftUp(int64_t v, int32_t shift) {
  // With shift 1, 5 becomes (5 + 1) >> 1 = 3.
  return shift <= 0 ? v : (v + (int64_t(1) << shift) - 1) >> shift;
}

}  // namespace

// Returns the bytes to request, or -1 when the traits describe no usable layout. The output
// pointers may be null. The aligned sizes are written only on success, but planeBytes is filled
// along the way and may be partly written when -1 comes back.
int64_t XDVideoEmitter::ComputePictureLayout(const CImageTraits& traits, int32_t* alignedWidth,
                                             int32_t* alignedHeight, int64_t planeBytes[4]) {
  const int64_t width = traits.mWidth;
  const int64_t height = traits.mHeight;
  if (width < 0 || height < 0) return -1;
  const int64_t ax = int64_t(1) << traits.GetWidthAlignBits();
  const int64_t ay = int64_t(1) << traits.GetHeightAlignBits();
  // Rounds up to a multiple of ax: with ax 16, 1918 gives (1917 & ~15) + 16 = 1920. A width of 0
  // stays 0, since -1 & ~15 is -16.
  const int64_t wa = ((width - 1) & ~(ax - 1)) + ax;
  const int64_t ha = ((height - 1) & ~(ay - 1)) + ay;
  if (wa > INT32_MAX || ha > INT32_MAX) return -1;
  const int32_t geometry = traits.GetGeometry();
  const bool overscan = (traits.mFlags & kImageFlagDecoderOverscan) != 0;
  const CImageFormat& format = traits.mFormat;
  const int32_t count = format.GetPlaneCount();

  // Starts at 64, not 0: a block may begin off a 64-byte boundary, and AllocatePicture then moves
  // the first plane up by as much as 63 bytes.
  int64_t total = kPlaneAlignment;
  uint32_t placed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = format.GetPlaneAtPosition(i);
    // Rejects a plane order that names a plane beyond the count or the same plane twice; placed
    // keeps one bit per plane seen.
    if (p >= count || (placed & (1u << p)) != 0) return -1;
    placed |= 1u << p;

    int64_t rowWidth;
    // A forced width wins over the plane's own, which wins over the derived one; the rows below
    // follow the same ranking.
    if (traits.mForcedAllocWidth != 0) {
      rowWidth = traits.mForcedAllocWidth;
    } else if (traits.mPlaneAllocWidth[p] != 0) {
      rowWidth = traits.mPlaneAllocWidth[p];
    } else {
      int64_t pad = 0;
      if (overscan) {
        // Margins are cut to multiples of 16, or of 32 where the width is halved afterwards, so
        // that the halved margin is still a multiple of 16.
        const int64_t mask = geometry >= 4 ? ~int64_t(31) : ~int64_t(15);
        const int64_t left = TruncToInt32(traits.mOverscan.left) & mask;
        // The columns added by alignment lie on the right and count towards that margin. The
        // smaller margin is then taken off both sides.
        const int64_t right = TruncToInt32(double(wa - width) + traits.mOverscan.right) & mask;
        pad = std::min(left, right);
      }
      rowWidth = wa - 2 * pad;
      if (geometry >= 4) rowWidth >>= 1;
      if ((traits.mFlags & kImageFlagAlignTo64) != 0) rowWidth = (rowWidth + 31) & ~int64_t(31);
    }

    int64_t rows;
    if (traits.mForcedAllocHeight != 0) {
      rows = traits.mForcedAllocHeight;
    } else if (traits.mPlaneAllocHeight[p] != 0) {
      rows = traits.mPlaneAllocHeight[p];
    } else {
      int64_t pad = 0;
      if (overscan) {
        const int64_t top = TruncToInt32(traits.mOverscan.top) & ~int64_t(15);
        const int64_t bottom = TruncToInt32(double(ha - height) + traits.mOverscan.bottom) & ~int64_t(15);
        pad = std::min(top, bottom);
      }
      rows = ha - 2 * pad;
      // Geometry 7 passes this test and the one for the width, so it halves both dimensions.
      if ((geometry & 3) != 0) rows >>= 1;
      // Two spare rows, but none for an empty picture: 32 becomes 34.
      if (rows != 0) rows += 2;
    }
    // Margins larger than the picture, or negative sizes, describe no layout.
    if (rowWidth < 0 || rows < 0 || rowWidth > INT32_MAX || rows > INT32_MAX) return -1;

    // Code 3 means full size and each step below halves it: 1920 with code 2 gives 960 columns.
    const int64_t columns = ShiftUp(rowWidth, 3 - format.GetPlaneWidthCode(p));
    const int64_t planeRows = ShiftUp(rows, 3 - format.GetPlaneHeightCode(p));
    const int64_t bytesPerElement = format.GetBytesPerElement(p);
    // Each factor is below 2^31 and b below 10: the product stays far inside
    // 64 bits before the bound below.
    if (columns != 0 && planeRows > (kMaxPictureBytes / columns) + 1) return -1;
    const int64_t bytes = RoundUp64(bytesPerElement * planeRows * columns);
    if (planeBytes != nullptr) planeBytes[p] = bytes;
    total += bytes;
    // Staying within INT32_MAX keeps the cast in AllocatePicture lossless.
    if (total > kMaxPictureBytes) return -1;
  }
  if (alignedWidth != nullptr) *alignedWidth = static_cast<int32_t>(wa);
  if (alignedHeight != nullptr) *alignedHeight = static_cast<int32_t>(ha);
  return total;
}

// The block is cleared first and stays null on failure; the planes and flags are written only
// after a block with data has arrived.
void XDVideoEmitter::AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* picture,
                                     int32_t* flags) {
  if (block == nullptr) return;
  *block = nullptr;
  if (picture == nullptr) return;
  int32_t wa = 0;
  int32_t ha = 0;
  int64_t planeBytes[4] = {0, 0, 0, 0};
  const int64_t total = ComputePictureLayout(*picture, &wa, &ha, planeBytes);
  if (total < 0) return;

  CCountedPtr<CCountedObject> made;
  void* data = nullptr;
  AllocateBlock(&made, &data, 0, wa, ha, static_cast<int32_t>(total));
  if (made == nullptr || data == nullptr) return;  // a block without data is released here

  const CImageFormat& format = picture->mFormat;
  const int32_t count = format.GetPlaneCount();
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  // Plane sizes are multiples of 64, so once the first plane is aligned the following ones are
  // too.
  uintptr_t address = (start + kPlaneAlignment - 1) & ~uintptr_t(kPlaneAlignment - 1);
  for (int32_t i = 0; i < count; ++i) {
    // Goes by position, not plane number, so the planes lie in memory in the format's own order.
    const int32_t p = format.GetPlaneAtPosition(i);
    picture->mPlanes[p] = reinterpret_cast<uint8_t*>(address);
    address += static_cast<uintptr_t>(planeBytes[p]);
  }
  if (flags != nullptr) *flags = 1;
  *block = std::move(made);
}

void XDVideoEmitter::ReleasePicture(XDPictureRecord*, const CCountedPtr<CCountedObject>& block) {
  ReleaseBlock(block);
}

// Clears both outputs, which AllocatePicture takes as a failed allocation.
void XDVideoEmitter::AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t,
                                   int32_t, int32_t, int32_t) {
  if (block != nullptr) *block = nullptr;
  if (data != nullptr) *data = nullptr;
}

void XDVideoEmitter::ReleaseBlock(const CCountedPtr<CCountedObject>&) {}

void XDVideoEmitter::MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits) {
  NewOTFBuffer(out, traits);
}

void XDVideoEmitter::NewOTFBuffer(XDOTFBufferPtr* out, const CImageTraits&) {
  if (out != nullptr) *out = nullptr;
}

// The hooks from here to the end have empty bodies, except PicturePrepared, which returns true.
void XDVideoEmitter::EmitterHookA(const XDOTFBufferPtr&, bool) {}
void XDVideoEmitter::EmitterHookB(XDPictureRecord*, const CCountedPtr<CBitstreamTag>&) {}
bool XDVideoEmitter::PicturePrepared(XDPictureRecord*, const XDPictureRecord&, XDOTFBufferPtr*,
                                     const CFrameTraits&, const CCountedPtr<CBitstreamTag>&, bool,
                                     const CCountedPtr<CCountedObject>&) {
  return true;
}
void XDVideoEmitter::DisplayOrderSet(XDPictureRecord*, const CCountedPtr<CBitstreamTag>&) {}
void XDVideoEmitter::EmitPicture(XDPictureRecord*, const CImageRect&, const XDOTFBufferPtr&,
                                 const CFrameTraits&, const CCountedPtr<CBitstreamTag>&, bool,
                                 const CCountedPtr<CCountedObject>&) {}
void XDVideoEmitter::EmitterHookC() {}
void XDVideoEmitter::EmitterHookD(const CCountedPtr<CCountedObject>&) {}
void XDVideoEmitter::ApplyEmitterChanges(XDVideoDecoder*) {}
void XDVideoEmitter::RefreshOutputFormat(XDVideoDecoder*) {}
