#pragma once
// MDBufferStore: the pictures of one MPEG-1/2 sequence. Two reference
// buffers alternate as the next-reference (the older reference, decoded
// over by the next I or P picture) and the latest reference; a third buffer
// serves every B picture. For each picture the store picks the buffer it is
// decoded into and the references it predicts from, builds the slice
// targets, judges the picture's integrity, and hands finished frames to the
// decoder's emitter in display order (or in decoding order when asked).
//
// Everything runs on the decoder's run thread; slice kernels only write the
// planes the targets name.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/stat_tracker.h"
#include "convert/md_picture_buffer.h"
#include "media/image_format.h"
#include "media/video_emitter.h"
#include "mpeg/kernels/md_slice_records.h"
#include "mpeg/md_buffer_roles.h"

class CBitstreamTag;
struct MDPictureHeader;
struct MDSequenceHeader;

class MDBufferStore {
 public:
  // pictureTraits: the imaging part of the decoded pictures; otfTraits: that
  // of the on-the-fly output. deinterlace: SD and HD modes. The padding
  // options widen the buffers below and to the right of the picture.
  MDBufferStore(int32_t chromaFormat, int32_t width, int32_t height, double pelAspectRatio,
                bool progressiveSequence, const XDStatTrackerPtr& tracker, const XDVideoEmitterPtr& emitter,
                const CImageFormat& otfFormat, const CPreImageTraits& pictureTraits,
                const CPreImageTraits& otfTraits, const int32_t deinterlace[2], uint8_t storeOption,
                bool horizontalPadding, bool verticalPadding, const CRelayLoggerPtr& logger);
  ~MDBufferStore();
  MDBufferStore(const MDBufferStore&) = delete;
  MDBufferStore& operator=(const MDBufferStore&) = delete;

  // Whether the store serves a sequence of this size, chroma format and
  // progressive flag with this on-the-fly output.
  bool Fits(const MDSequenceHeader& sequence, const CImageFormat& otfFormat) const;

  // The integrity (three bits) a picture can have from its references, and
  // its dependency depth.
  uint32_t GetReferenceIntegrity(const MDPictureHeader& picture, uint16_t* depth) const;
  // Begins the picture in its destination buffer and fills targets. tag:
  // the picture's bitstream tag (taken); reported: the tag to report with
  // the picture. A picture type other than I, P or B gets empty targets.
  void PrepareBuffers(MDSliceTargets* targets, const MDPictureHeader& picture, CCountedPtr<CBitstreamTag>* tag,
                      MDUserDataPtr* userData, CCountedPtr<CBitstreamTag>* reported);
  // After the picture's slices: judges completeness and, once the frame is
  // whole, outputs what display order allows. furthest: the highest end
  // macroblock the picture's slices reached.
  void EmitCachedBuffers(const MDSliceTargets& targets, bool noOTFOutput, int32_t emitMode, int32_t furthest);
  // Kind 1: the held reference is output now. Kind 2: the end of the
  // sequence; the held reference is output (unless in decoding order) and
  // every buffer is reset.
  void FlushBuffers(int32_t kind, int32_t emitMode);

  void SetDeinterlaceModes(const int32_t modes[2]);
  void SetDecodingOrder(bool on) { mDecodingOrder = on; }
  bool GetDecodingOrder() const { return mDecodingOrder; }
  void SetOTFImagingTraits(const CPreImageTraits& traits) { mOTFTraits = traits; }
  void SetPelAspectRatio(double ratio);

  // One bit per macroblock, most significant bit first.
  uint8_t* GetContentMap() { return mContentMap.data(); }
  int32_t GetContentMapBytes() const { return int32_t(mContentMap.size()); }
  void ClearContentMap();

  // Pictures prepared by type (0-3 = I, P, B, D); a negative index sums them.
  int32_t GetPreparedCount(int32_t index) const;
  // True while a picture was prepared since the last flush of kind 2.
  bool HasPendingOutput() const { return mPendingOutput; }
  int64_t TakeEmitTicks();
  int32_t TakeEmitCount();

  const CImageFormat& GetOTFFormat() const { return mOTFFormat; }
  MDPictureBuffer* GetBuffer(int32_t index) const { return mBuffers[index].get(); }
  int32_t IndexOf(const MDPictureBuffer* buffer) const;
  const MDBufferRoles& GetRoles() const { return mRoles; }

  // Padding rows below the picture and columns to its right that a buffer
  // gets: the padding options' amount, and at least enough for the coded
  // size and the prediction's reach below a reference plane.
  static int32_t BottomMargin(int32_t chromaFormat, int32_t height, bool verticalOption, bool progressiveSequence);
  static int32_t RightMargin(int32_t width, bool horizontalOption);
  // Lines above the picture: the reference margin in chroma lines.
  static int32_t TopMargin(int32_t chromaFormat);

 private:
  // The output half of the targets, from the destination's output frame.
  void BuildOutputTargets(MDSliceTargets* targets, const MDPictureBuffer& destination) const;
  void Output(MDPictureBuffer* result, const MDPictureBuffer* decoded, int32_t emitMode);
  void DeliverBuffer(MDPictureBuffer* buffer, int32_t emitMode);

  int64_t mEmitTicks = 0;
  CRelayLoggerPtr mLogger;
  XDVideoEmitterPtr mEmitter;
  int32_t mChromaFormat;
  int32_t mWidth;
  int32_t mHeight;
  double mPelAspectRatio;
  std::unique_ptr<MDPictureBuffer> mBuffers[3];
  MDBufferRoles mRoles;
  MDCompleteness mCompleteness;
  CPreImageTraits mOTFTraits;
  bool mProgressiveSequence;
  bool mDecodingOrder = false;
  bool mPendingOutput = false;
  CImageFormat mOTFFormat;
  int32_t mDeinterlace[2] = {1, 1};
  std::vector<uint8_t> mContentMap;
  int32_t mPreparedCounts[4] = {0, 0, 0, 0};
  int32_t mEmitCount = 0;
  XDStatTrackerPtr mTracker;
};
