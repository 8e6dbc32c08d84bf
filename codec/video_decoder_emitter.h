#pragma once
// CVideoDecoderEmitter: the output side of a decoder behind a
// CVideoDecoderSocket. It hands the decoder frames of the frame library as
// picture memory, records latency events on the picture tags, and turns every
// finished picture into a frame with a CFrameTag, converted into what the
// downstream video socket asks for (or the decoder's own frame when the
// socket asks for nothing and the transform changes nothing), written
// downstream one frame per write.
//
// A downstream failure other than a time-out or a partial completion is
// sticky: every later picture answers E_FAIL without a write, so a broken
// sink is not hammered at frame rate.
//
// H2HardwareRemoteOTFBuffer is the on-the-fly buffer interface of hardware
// decoding: besides plane addresses it can carry a decoded surface (a remote
// frame) that emission converts instead of the buffer's own memory.
// CVideoDecoderOTFBuffer is its pooled implementation, pooled in the emitter.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_hub.h"
#include "frames/convert/managed_frame_conversion.h"
#include "media/bitstream_tag_pts.h"
#include "media/frame_tag.h"
#include "media/image_conversion_pars.h"
#include "media/video_emitter.h"
#include "video/video_sockets.h"

class CVideoDecoderEmitter;

// An on-the-fly buffer that may also carry a decoded hardware surface.
class H2HardwareRemoteOTFBuffer : public XDOTFBuffer {
 public:
  // Replaces the held remote frame (the old one is released).
  virtual void SetRemoteFrame(const CAbstractFramePtr& frame) = 0;
  virtual CAbstractFramePtr GetRemoteFrame() = 0;
};

class CVideoDecoderOTFBuffer : public CRecycledCountedObject, public H2HardwareRemoteOTFBuffer {
 public:
  // Pooled in (and holding while out) the emitter that made it.
  explicit CVideoDecoderOTFBuffer(CVideoDecoderEmitter* store);
  ~CVideoDecoderOTFBuffer() override;

  // Plane 0 to 3 of the frame; null without a frame or for another index.
  void* GetPlaneAddress(int32_t plane) override;
  // Plane 0.
  void* GetBaseAddress() override;
  void SetRemoteFrame(const CAbstractFramePtr& frame) override;
  CAbstractFramePtr GetRemoteFrame() override;
  // Frame and remote frame go before the buffer returns to the pool.
  bool PrepareToRecycle() override;

  void SetFrame(const CAbstractFramePtr& frame) { mFrame = frame; }
  const CAbstractFramePtr& GetFrame() const { return mFrame; }

 private:
  CAbstractFramePtr mFrame;
  CAbstractFramePtr mRemoteFrame;
};
using CVideoDecoderOTFBufferPtr = CCountedPtr<CVideoDecoderOTFBuffer>;

class CVideoDecoderEmitter : public XDVideoEmitter, public CRecycledCountedObjectStore {
 public:
  // The picture store slots.
  static constexpr int32_t kPictureStore = 0;
  static constexpr int32_t kOTFStore = 1;
  static constexpr const char* kStoreName = "CVideoDecoderEmitter OTF store";
  static constexpr const char* kConversionName = "CVideoDecoderEmitter";

  // transform: null is the identity. position: stream position of the
  // first frame written downstream (kSeqPosition writes sequentially).
  CVideoDecoderEmitter(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                       const CImageConversionPars* transform, const CCancelableOperationAgentPtr& agent,
                       int64_t position);
  // Empties the OTF buffer pool first, then releases the rest.
  ~CVideoDecoderEmitter() override;
  CVideoDecoderEmitter(const CVideoDecoderEmitter&) = delete;
  CVideoDecoderEmitter& operator=(const CVideoDecoderEmitter&) = delete;

  // --- XDVideoEmitter ---------------------------------------------------------
  // A picture frame (AllocateFrame, not OTF) in *block; its four plane
  // addresses go into the record and *flags gets value 2 (hand the memory
  // back on reuse). Without a frame nothing is written.
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* picture,
                       int32_t* flags) override;
  // Pictures and blocks are counted: nothing to do.
  void ReleasePicture(XDPictureRecord* picture, const CCountedPtr<CCountedObject>& block) override;
  // A 64-byte aligned CMemoryBufferBlock of bytes bytes.
  void AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t reserved,
                     int32_t alignedWidth, int32_t alignedHeight, int32_t bytes) override;
  void ReleaseBlock(const CCountedPtr<CCountedObject>& block) override;
  // A pooled CVideoDecoderOTFBuffer over a new OTF frame; null without one.
  void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits) override;
  // Event Prepared on a computed-PTS tag; true.
  bool PicturePrepared(XDPictureRecord* source, const XDPictureRecord& output, XDOTFBufferPtr* buffer,
                       const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                       const CCountedPtr<CCountedObject>& allocation) override;
  // Event DisplayOrderSet on a computed-PTS tag.
  void DisplayOrderSet(XDPictureRecord* picture, const CCountedPtr<CBitstreamTag>& tag) override;
  // Event Emitted, the picture as a frame (the OTF buffer's remote frame or
  // frame, else a memory frame over the picture kept alive by owner), then
  // OutputFrame with MakeFrameTag's tag.
  void EmitPicture(XDPictureRecord* picture, const CImageRect& overscan, const XDOTFBufferPtr& buffer,
                   const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                   const CCountedPtr<CCountedObject>& owner) override;
  void EmitterHookC() override;
  void EmitterHookD(const CCountedPtr<CCountedObject>& object) override;
  // Nothing here; the hardware-switching emitter overrides it.
  void ApplyEmitterChanges(XDVideoDecoder* decoder) override;

  // --- Own operations ---------------------------------------------------------
  // Null here: software decoding.
  virtual CAbstractFrameDevicePtr GetHardwareDecodingDevice();
  // A tag for an output frame: a copy of the source tag's PTS part (keeping
  // the source tag) or, without one, PTS 0 at rate 90000 on the time base.
  virtual CCountedPtr<CFrameTag> MakeFrameTag(const CFrameTraits& traits, const CCountedPtr<CBitstreamTag>& tag);
  // Converts and writes one frame downstream. E_FAIL without a frame or once
  // a hard downstream failure was seen.
  virtual UlqResult OutputFrame(const CAbstractFramePtr& frame, const CCountedPtr<CFrameTag>& tag);
  // The frame the downstream socket wants for picture (picture itself when it
  // wants nothing and the transform is an identity). For the OTF frame of
  // the picture being emitted, a wish that differs from the frame only in
  // its colour description gets a frame described as wished over the OTF
  // frame's planes: the same bytes a conversion would copy.
  virtual UlqResult ConvertFrame(CAbstractFramePtr& out, const CAbstractFramePtr& picture);
  // A memory-buffer frame for traits (OTF: plane allocation sizes fixed
  // first), from the converter's store for that frame spec or the emitter's own.
  virtual void AllocateFrame(CAbstractFramePtr& out, const CImageTraits& traits, bool otf);

  // Pool of OTF buffers: a new CVideoDecoderOTFBuffer of this emitter.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  const UAbstractHubPtr& GetHub() const { return mHub; }
  const CVideoPushSocketPtr& GetDownstream() const { return mDownstream; }
  const CImageConversionPars& GetTransform() const;
  const CCancelableOperationAgentPtr& GetOperationAgent() const { return mAgent; }
  void SetTimeBase(const CBitstreamTimeBasePtr& timeBase) { mTimeBase = timeBase; }
  int64_t GetOutputPosition() const { return mOutputPosition; }
  UlqResult GetStickyResult() const { return mStickyResult; }
  const CRelayLoggerPtr& GetLogger() const;
  // The memory format the downstream socket last asked for at emission
  // (format any before it named one). Written on the emitting thread, read
  // on the decoder's run thread.
  CImageFormat GetWishedMemoryFormat() const;

 protected:
  UAbstractHubPtr mHub;
  CVideoPushSocketPtr mDownstream;
  CManagedFrameConversion mConversion;
  CAbstractFrameStorePtr mStores[2];
  CCancelableOperationAgentPtr mAgent;
  CBitstreamTimeBasePtr mTimeBase;
  int64_t mOutputPosition;
  UlqResult mStickyResult = 0;
  // Format in the high half, plane order in the low; 0 before any wish.
  std::atomic<uint64_t> mWishedMemoryFormat{0};

 private:
  // The OTF frame EmitPicture is handing on, while it does: ConvertFrame may
  // meet a wish for the same bytes with a view of it instead of a copy.
  const CAbstractFrame* mSettledOutput = nullptr;
};
using CVideoDecoderEmitterPtr = CCountedPtr<CVideoDecoderEmitter>;

// The allocation size AllocateFrame gives an OTF frame's planes: every plane
// of the format gets a width and height (forced, the plane's own, or derived
// from the traits), the height rounded up to 16. The width stays as the
// traits derive it: the picture buffer converts into the frame's planes with
// the row pitch of these very traits, so a wider frame would take every row
// after the first at the wrong place (traits that want 32-byte rows say so
// with align-to-64). Exposed for the tests.
CImageTraits FixOTFAllocationSizes(const CImageTraits& traits);
