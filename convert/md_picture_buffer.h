#pragma once
// One decoded picture of a video decoder: planar memory with margins around
// the visible picture, obtained from the decoder's emitter, plus what turns
// it into an output frame: the allocation, picture and output descriptions,
// the frame traits that pair two fields, the bitstream tag and SEI user
// data, the on-the-fly output buffer the emitter hands out, and a converter
// of its own that converts the picture into that buffer.
//
// The emitter is the decoder's XDVideoEmitter and the on-the-fly output
// buffer its XDOTFBuffer. The buffer has no lock: its owner serialises the
// calls on one buffer.
//
//   MDPictureBuffer buffer(&output, &decodeFormat, 320, 240, 1.0, emitter, false, pre, outPre,
//                          modes, false, 0, 4, 0, 4, true, logger);
//   buffer.AddPicture(traits, &userData);   // per field or frame
//   buffer.PrepareOutput(&output, outPre, modes, 3);
//   buffer.ConvertToOutput(false);
//   buffer.MarkPrepared(false, false); buffer.MarkDisplayOrderSet();
//   int32_t decision = 0; buffer.Emit(&decision, false, false); buffer.ReleaseOutput();
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "media/video_emitter.h"
#include "media/frame_traits.h"
#include "media/image_buffer_spec.h"

class CBitstreamTag;
class MDBasicConverter;

// SEI user data collected over a frame's fields: a singly linked list of
// items that containers hand on to each other.
class MDUserDataItem {
 public:
  explicit MDUserDataItem(int32_t value = 0) : mValue(value) {}
  // Items with payloads of their own derive from this one.
  virtual ~MDUserDataItem() = default;
  MDUserDataItem* mNext = nullptr;
  int32_t mValue;
};

class MDUserData : public virtual CCountedObject {
 public:
  ~MDUserData() override;
  void Append(MDUserDataItem* item);  // takes ownership
  bool IsEmpty() const { return mFirst == nullptr; }
  // Moves other's items to the end of this list; other is left empty.
  void TakeItemsOf(MDUserData& other);
  MDUserDataItem* mFirst = nullptr;
  MDUserDataItem* mLast = nullptr;
};
using MDUserDataPtr = CCountedPtr<MDUserData>;

class MDPictureBuffer {
 public:
  // Allocation flags written by the emitter.
  static constexpr uint32_t kAllocFillBlack = 1u;     // fresh planes: the buffer fills them black
  static constexpr uint32_t kAllocFreeOnReuse = 2u;   // handed back on a new frame or recycling
  static constexpr uint32_t kAllocWholePicture = 4u;  // the allocation is the picture itself

  // outputFormat: (format, plane order). decodeFormat: 1-3 planar YUV, any
  // other value gives no format in the allocation and picture specs.
  MDPictureBuffer(const int32_t* outputFormat, const int32_t* decodeFormat, int32_t width, int32_t height,
                  double pixelAspectRatio, const XDVideoEmitterPtr& emitter, bool outputAlignTo64,
                  const CPreImageTraits& pictureTraits, const CPreImageTraits& outputTraits,
                  const int32_t* outputDeinterlaceModes, bool outputDecoderOverscan, int32_t leftMargin,
                  int32_t topMargin, int32_t rightMargin, int32_t bottomMargin, bool allocateNow,
                  const CRelayLoggerPtr& logger);
  virtual ~MDPictureBuffer();
  MDPictureBuffer(const MDPictureBuffer&) = delete;
  MDPictureBuffer& operator=(const MDPictureBuffer&) = delete;

  // True when the picture starts a new frame.
  virtual bool AddPicture(const CPictureTraits& picture, MDUserDataPtr* userData);
  // False only when an allocation is already held.
  virtual bool AllocPlanarBuffer();
  virtual void NotifyPictureStart();
  virtual void ReleaseOutput();
  virtual void Recycle();
  virtual void PrepareOutput(const int32_t* format, const CPreImageTraits& traits, const int32_t* deinterlaceModes,
                             int32_t kind);
  virtual void ConvertToOutput(bool force);
  virtual void MarkPrepared(bool force, bool raw);
  virtual void MarkDisplayOrderSet();
  // decision: 0 (or above 3) emits; 1 emits with integrity bit 12; 2 emits
  // and becomes 3; 3 does not emit.
  virtual void Emit(int32_t* decision, bool force, bool raw);
  virtual void SetOutputBuffer(const XDOTFBufferPtr& buffer);
  virtual bool ShouldIgnorePicture(const int32_t* kind);
  virtual bool StartsNewPicture(const int32_t* kind);
  void SetOutputPreImage(const CPreImageTraits& traits);

  CImageBufferSpec mAllocSpec;
  CImageBufferSpec mPictureSpec;
  CImageBufferSpec mOutputSpec;
  uint8_t* mOrigins[3] = {nullptr, nullptr, nullptr};
  uint8_t* mSecondRowOrigins[3] = {nullptr, nullptr, nullptr};
  uint32_t mAllocFlags = 0;
  CCountedPtr<CCountedObject> mAllocation;
  XDOTFBufferPtr mOutputBuffer;
  int32_t mDecodeFormat = 0;
  XDVideoEmitterPtr mEmitter;
  CRelayLoggerPtr mLogger;
  CFrameTraits mFrameTraits;
  CCountedPtr<CBitstreamTag> mTag;
  MDBasicConverter* mConverter = nullptr;
  MDUserDataPtr mUserData;
  bool mMarginsInOutputOverscan = false;
  bool mPrepared = false;
  bool mEmitted = false;
  int32_t mMargins[4] = {0, 0, 0, 0};  // left, top, right, bottom
  int32_t mSerial = 0;

 private:
  const CImageBufferSpec& SourceSpec() const;
  CImageBufferSpec ConversionSource() const;
  bool IsConverted(bool raw) const;
  void FreeAllocation();
  void AddMarginsToOutputOverscan(double sign);
};
