#pragma once
// The output side of a video decoder, whatever the codec: picture memory
// (AllocatePicture lays out the planes), on-the-fly conversion targets and
// finished pictures. The picture converter's picture buffer and the decoders
// both speak it, so it lives below both.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"
#include "media/image_rect.h"
#include "media/image_traits.h"

class CBitstreamTag;
class CFrameTraits;
class CStringBuilder;
class XDVideoDecoder;

// The leading part of a picture's image traits that an owner sets for the
// decoder's output: overscan, forced allocation size, colour spec and the
// geometry word (geometry byte and vertical-flip bit).
struct CPreImageTraits {
  CImageRect mOverscan;
  int32_t mForcedAllocWidth = 0;
  int32_t mForcedAllocHeight = 0;
  CColorSpec mColorSpec;
  uint32_t mGeometry = kDefaultGeometryWord;

  int32_t GetGeometry() const { return static_cast<int32_t>(mGeometry & kGeometryByteMask); }
  bool IsFlipped() const { return (mGeometry & kGeometryFlipBit) != 0; }
};
// "[" geometry name, " Vertically-Flipped", " Overscan:l,t,r,b" (any side
// set), " ForcedAllocSize:WxH" / " ForcedAllocWidth:W" / " ForcedAllocHeight:H",
// the colour spec inline, "]".
void AppendPreImageTraits(CStringBuilder& text, const CPreImageTraits& traits);

// One on-the-fly conversion target.
class XDOTFBuffer : public virtual CCountedObject {
 public:
  // GetBaseAddress for plane 0, null for any other plane.
  virtual void* GetPlaneAddress(int32_t plane);
  // Null here.
  virtual void* GetBaseAddress();
};
using XDOTFBufferPtr = CCountedPtr<XDOTFBuffer>;

// The picture record handed to AllocatePicture: the picture's image traits
// followed by the four plane pointers the emitter fills.
using XDPictureRecord = CImageBufferSpec;

// The decoder's output side.
class XDVideoEmitter : public virtual CCountedObject {
 public:
  // Sizes the picture's planes (one block, each plane rounded up to 64
  // bytes, 64 bytes of room to align the start), gets the memory from
  // AllocateBlock and writes the plane addresses into the record; *flags
  // becomes 1. On failure the block is null and record and flags keep their
  // contents.
  virtual void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* picture,
                               int32_t* flags);
  // Hands the block to ReleaseBlock.
  virtual void ReleasePicture(XDPictureRecord* picture, const CCountedPtr<CCountedObject>& block);
  // Memory of bytes bytes for a picture of the aligned size; null here.
  virtual void AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t reserved,
                             int32_t alignedWidth, int32_t alignedHeight, int32_t bytes);
  virtual void ReleaseBlock(const CCountedPtr<CCountedObject>& block);
  // Forwards to NewOTFBuffer.
  virtual void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits);
  // Null here.
  virtual void NewOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits);
  // An OTF buffer handed back, emitted or not.
  virtual void EmitterHookA(const XDOTFBufferPtr& buffer, bool emitted);
  // A picture started in a picture buffer.
  virtual void EmitterHookB(XDPictureRecord* picture, const CCountedPtr<CBitstreamTag>& tag);
  // A picture prepared for output: source (the decoded or converted
  // picture), output description, its OTF buffer (may be replaced), its
  // traits, tag, force flag and the allocation. False refuses the picture.
  // True here.
  virtual bool PicturePrepared(XDPictureRecord* source, const XDPictureRecord& output,
                               XDOTFBufferPtr* buffer, const CFrameTraits& frame,
                               const CCountedPtr<CBitstreamTag>& tag, bool force,
                               const CCountedPtr<CCountedObject>& allocation);
  virtual void DisplayOrderSet(XDPictureRecord* picture, const CCountedPtr<CBitstreamTag>& tag);
  // A finished picture with the overscan of the output, its OTF buffer (or
  // null), traits, tag, a flag and the object that keeps its memory alive.
  virtual void EmitPicture(XDPictureRecord* picture, const CImageRect& overscan,
                           const XDOTFBufferPtr& buffer, const CFrameTraits& frame,
                           const CCountedPtr<CBitstreamTag>& tag, bool force,
                           const CCountedPtr<CCountedObject>& owner);
  virtual void EmitterHookC();
  virtual void EmitterHookD(const CCountedPtr<CCountedObject>& object);
  virtual void ApplyEmitterChanges(XDVideoDecoder* decoder);
  // Called at the start of every picture, on the decoder's run thread:
  // where the decoder converts its pictures on the fly, an emitter whose
  // downstream socket now takes another memory format chooses the format
  // again, so pictures are not converted twice. Nothing here.
  virtual void RefreshOutputFormat(XDVideoDecoder* decoder);

  // Total bytes AllocatePicture asks for (64 bytes of alignment room
  // included), the aligned size, and each plane's rounded size in *planeBytes
  // (by plane index). -1 for a bad plane order or a layout above 2^31 - 1
  // bytes.
  static int64_t ComputePictureLayout(const CImageTraits& traits, int32_t* alignedWidth,
                                      int32_t* alignedHeight, int64_t planeBytes[4]);
};
using XDVideoEmitterPtr = CCountedPtr<XDVideoEmitter>;
