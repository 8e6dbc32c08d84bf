/*
 * Carries pictures from the decoder to a downstream push socket as memory frames. AllocatePicture
 * and MakeOTFBuffer both draw their memory from AllocateFrame, the one for the decoder's own
 * pictures, the other for conversion targets. A finished picture enters at EmitPicture, which
 * picks or wraps a frame; OutputFrame then has ConvertFrame fit it to what downstream wishes and
 * writes it. A lasting write failure is kept in mStickyResult and stops all later output.
 * mSettledOutput is valid only during one EmitPicture call and tells ConvertFrame which frame it
 * may show through a view instead of copying.
 */
#include "codec/video_decoder_emitter.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/logging/relay_logger.h"
#include "base/objects/memory_buffer_block.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "codec/video_codec.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

constexpr const char* kEmitterName = "CVideoDecoderEmitter";
// Picture blocks are aligned to 2^6 bytes.
constexpr int32_t kBlockAlignmentExponent = 6;

void RecordPictureTagEvent(const CCountedPtr<CBitstreamTag>& tag, CBitstreamTagEvent event) {
  // A null tag and a tag of another type both give null here and record nothing.
  auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(tag.Get());
  if (computed != nullptr) computed->RecordEvent(event, 0, false, nullptr);
}

CAbstractFrameSpec MemoryFrameSpecFor(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

// Rounds up to a multiple: 1080 with 16 gives 1095 / 16 = 68, times 16 = 1088. The sum is made in
// 64 bits so that it cannot overflow near INT32_MAX. The upper limit is itself a multiple of 32,
// so a clamped result is still a multiple of 16, and negative input ends at 0.
int32_t RoundUpAllocation(int64_t value, int64_t multiple) {
  const int64_t rounded = (value + multiple - 1) / multiple * multiple;
  return static_cast<int32_t>(std::clamp<int64_t>(rounded, 0, INT32_MAX & ~int64_t(31)));
}

// Serialises the emitter's fall-back picture stores: pictures are allocated
// on the decoder's worker threads too.
std::mutex& FallbackStoreLock() {
  // Made on first use, which the language guards against concurrent callers. It is one lock for
  // all emitters, not one for each.
  static std::mutex lock;
  return lock;
}

// settled's planes described with the plane allocation sizes a wish leaves
// to the maker (0) as the wish leaves them, when its rows then lie where
// they lie: the same pitch, and no more rows than settled has. A frame of
// the wish would be laid out so (the OTF frame's sizes are the derived ones,
// its heights rounded up to 16); false when settled's layout differs.
bool DescribeAllocationAsWished(CImageBufferSpec& buffer, const CImageTraits& wished) {
  // The untouched layout to compare with, since buffer is edited in place. It stays edited when
  // the answer is false, so the caller must then drop it.
  const CImageBufferSpec own = buffer;
  for (int32_t p = 0; p < 4; ++p) {
    if (wished.mPlaneAllocWidth[p] == 0) buffer.mPlaneAllocWidth[p] = 0;
    if (wished.mPlaneAllocHeight[p] == 0) buffer.mPlaneAllocHeight[p] = 0;
  }
  const int32_t planes = std::clamp(own.GetPlaneCount(), 0, 4);
  for (int32_t p = 0; p < planes; ++p) {
    // Fewer rows are fine, more are not: a wish that comes to 1080 rows fits memory with 1088,
    // while the reverse would describe rows that the memory does not have. A different pitch would
    // shift each row after the first.
    if (buffer.GetPlanePitch(p) != own.GetPlanePitch(p) || buffer.GetPlaneRows(p) > own.GetPlaneRows(p)) return false;
  }
  return true;
}

// A frame over the planes of settled (kept alive by it), described as
// wished, when the wish differs from settled's own picture in its colour
// description alone, or leaves the plane allocation to the maker where
// settled's is laid out as the wish's would be: the converter would copy
// the bytes unchanged into a new frame so described, and the view shows
// the same bytes without the copy. Null when the wish asks for more than
// that.
CAbstractFramePtr ViewUnderWishedSpec(const CAbstractFramePtr& settled, const CAbstractFrameSpec& wished) {
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(settled.Get());
  if (memory == nullptr || !wished.HasTraits() || wished.GetFrameType() != kFrameTypeMemoryBuffer) return nullptr;
  CAbstractFrameSpec target = wished;
  target.MergeFrom(settled->GetSpec());
  CImageBufferSpec buffer = memory->GetBufferSpec();
  // Taken over before the comparison below, so a different colour description does not fail it
  // while a different size or format still does.
  buffer.mColorSpec = target.GetTraits().mColorSpec;
  if (!DescribeAllocationAsWished(buffer, target.GetTraits())) return nullptr;
  if (CAbstractFrameSpec::CompareImageTraits(buffer, target.GetTraits()) != 0) return nullptr;
  try {
    CAbstractFramePtr view(new CMemoryBufferFrame(buffer, CMemoryBufferDevicePtr(memory->GetMemoryDevice()),
                                                  target.GetMapMode(), CCountedObjectPtr(settled.Get())));
    // The view must match the full wish, map mode included, and not just the image traits compared
    // above.
    if (view->GetSpec() != target) return nullptr;
    return view;
  } catch (...) {
    // A failure here only costs the shortcut: ConvertFrame takes null as a sign to run the
    // converter.
    return nullptr;
  }
}

}  // namespace

// Replaces derived allocation sizes by explicit ones. Widths are only clamped (multiple 1),
// heights go up to a multiple of 16: a plane of 1080 rows gets 1088, one of 540 gets 544. Entries
// past the plane count keep their values.
CImageTraits FixOTFAllocationSizes(const CImageTraits& traits) {
  CImageTraits fixed = traits;
  const int32_t planes = std::clamp(traits.GetPlaneCount(), 0, 4);
  for (int32_t p = 0; p < planes; ++p) {
    fixed.mPlaneAllocWidth[p] = RoundUpAllocation(traits.GetPlaneAllocationWidth(p), 1);
    fixed.mPlaneAllocHeight[p] = RoundUpAllocation(traits.GetPlaneAllocationHeight(p), 16);
  }
  return fixed;
}

// ---- CVideoDecoderOTFBuffer

CVideoDecoderOTFBuffer::CVideoDecoderOTFBuffer(CVideoDecoderEmitter* store)
    : CRecycledCountedObject(CRecycledCountedObjectStorePtr(store)) {}

CVideoDecoderOTFBuffer::~CVideoDecoderOTFBuffer() = default;

// Null stands for a plane outside 0 to 3, for no frame, and for a frame that is not in plain
// memory.
void* CVideoDecoderOTFBuffer::GetPlaneAddress(int32_t plane) {
  if (plane < 0 || plane > 3) return nullptr;
  auto* frame = dynamic_cast<CMemoryBufferFrame*>(mFrame.Get());
  return frame != nullptr ? frame->GetBufferSpec().GetPlane(plane) : nullptr;
}

void* CVideoDecoderOTFBuffer::GetBaseAddress() { return GetPlaneAddress(0); }

// A remote frame takes precedence: EmitPicture sends it instead of the buffer's own frame.
void CVideoDecoderOTFBuffer::SetRemoteFrame(const CAbstractFramePtr& frame) { mRemoteFrame = frame; }

CAbstractFramePtr CVideoDecoderOTFBuffer::GetRemoteFrame() { return mRemoteFrame; }

// Both frames must go before the buffer returns to the pool. A kept frame would tie up picture
// memory while the buffer lies idle, and a kept remote frame would be emitted in place of a later
// picture.
bool CVideoDecoderOTFBuffer::PrepareToRecycle() {
  mFrame.Clear();
  mRemoteFrame.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}

// ---- CVideoDecoderEmitter

CVideoDecoderEmitter::CVideoDecoderEmitter(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                                           const CImageConversionPars* transform,
                                           const CCancelableOperationAgentPtr& agent, int64_t position)
    : CRecycledCountedObjectStore(nullptr),
      mHub(hub),
      mDownstream(downstream),
      mConversion(hub, CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault),
                  kManagedStoreShared, kAliasKindAliasOrBlit, kOpKindAssignOrConstruct, nullptr, nullptr,
                  transform != nullptr ? *transform : CImageConversionPars()),
      mAgent(agent),
      mOutputPosition(position) {}

// Emptied in the destructor body, while the emitter's members and its base store still exist.
CVideoDecoderEmitter::~CVideoDecoderEmitter() { EmptyPool(); }

const CImageConversionPars& CVideoDecoderEmitter::GetTransform() const { return mConversion.mTransform; }

// The result is a reference, so without a hub it has to name an object that outlives the call,
// here the process-wide empty pointer.
const CRelayLoggerPtr& CVideoDecoderEmitter::GetLogger() const {
  if (mHub) return mHub->GetLogger();
  return GetEmptyLogger();
}

void CVideoDecoderEmitter::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  CCountedPtr<CVideoDecoderOTFBuffer> buffer;
  SafeNew(buffer, this);
  out = buffer;
}

// On failure block, picture and flags all stay as they were, so the caller must not take the
// return as success. On success the plane addresses point into the frame that block now holds, and
// last only as long as someone keeps it.
void CVideoDecoderEmitter::AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* picture,
                                           int32_t* flags) {
  if (block == nullptr || picture == nullptr) return;
  CAbstractFramePtr frame;
  AllocateFrame(frame, *picture, false);
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  if (memory == nullptr) return;
  for (int32_t p = 0; p < 4; ++p) picture->SetPlane(p, memory->GetBufferSpec().GetPlane(p));
  if (flags != nullptr) *flags |= 2;
  *block = frame;
}

// Nothing to do: the picture's memory is counted and goes with the last reference to its block.
void CVideoDecoderEmitter::ReleasePicture(XDPictureRecord*, const CCountedPtr<CCountedObject>&) {}

void CVideoDecoderEmitter::AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t, int32_t,
                                         int32_t, int32_t bytes) {
  CMemoryBufferBlockPtr made;
  SafeNew(made, bytes, kBlockAlignmentExponent);
  // A block without memory counts as no block, so data and block are either both set or both null.
  if (made && made->GetData() == nullptr) made.Clear();
  if (data != nullptr) *data = made ? made->GetData() : nullptr;
  if (block != nullptr) *block = made;
}

void CVideoDecoderEmitter::ReleaseBlock(const CCountedPtr<CCountedObject>&) {}

void CVideoDecoderEmitter::MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits) {
  if (out == nullptr) return;
  *out = nullptr;
  CAbstractFramePtr frame;
  // The frame comes first, so a failed allocation takes nothing from the pool. If the pool then
  // gives no buffer, the local pointer lets the frame go.
  AllocateFrame(frame, traits, true);
  if (!frame) return;
  CRecycledCountedObjectPtr pooled;
  Take(pooled, true);
  CCountedPtr<CVideoDecoderOTFBuffer> buffer(dynamic_cast<CVideoDecoderOTFBuffer*>(pooled.Get()));
  if (!buffer) return;
  buffer->SetFrame(frame);
  *out = buffer;
}

bool CVideoDecoderEmitter::PicturePrepared(XDPictureRecord*, const XDPictureRecord&, XDOTFBufferPtr*,
                                           const CFrameTraits&, const CCountedPtr<CBitstreamTag>& tag, bool,
                                           const CCountedPtr<CCountedObject>&) {
  RecordPictureTagEvent(tag, kTagEventPrepared);
  // No picture is refused, and the buffer argument is left as it came.
  return true;
}

void CVideoDecoderEmitter::DisplayOrderSet(XDPictureRecord*, const CCountedPtr<CBitstreamTag>& tag) {
  RecordPictureTagEvent(tag, kTagEventDisplayOrderSet);
}

void CVideoDecoderEmitter::EmitPicture(XDPictureRecord* picture, const CImageRect& overscan,
                                       const XDOTFBufferPtr& buffer, const CFrameTraits& frame,
                                       const CCountedPtr<CBitstreamTag>& tag, bool,
                                       const CCountedPtr<CCountedObject>& owner) {
  RecordPictureTagEvent(tag, kTagEventEmitted);
  CAbstractFramePtr output;
  // Set only for the buffer's own frame. Remote frames and wrapped decoder pictures leave it null
  // and so do not qualify for a view in ConvertFrame.
  const CAbstractFrame* settled = nullptr;
  auto* otf = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get());
  if (otf != nullptr) {
    output = otf->GetRemoteFrame();
    if (!output) {
      // The picture is converted into the OTF frame before it is emitted,
      // and the buffer lets the frame go once it is: nothing writes into it
      // again while a frame downstream holds it.
      output = otf->GetFrame();
      settled = output.Get();
    }
  } else if (picture != nullptr && picture->GetPlane(0) != nullptr) {
    // A picture that got no memory has nothing to wrap: it goes on as no
    // frame rather than as a frame over null planes.
    CImageBufferSpec wrapped = *picture;
    wrapped.SetOverscan(overscan);
    // Plane 0 alone decides. When it has no height, all four entries get the picture's allocation
    // height, and this must happen before the frame is built from the description.
    if (wrapped.mPlaneAllocHeight[0] == 0) {
      const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(wrapped.GetAllocationHeight(), 0, INT32_MAX));
      for (int32_t p = 0; p < 4; ++p) wrapped.mPlaneAllocHeight[p] = height;
    }
    try {
      const CAbstractFrameSpec deviceSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), kMapModeAny,
                                          kFrameSubtypeDefault);
      CAbstractFrameDevicePtr device;
      if (mHub && mHub->GetDeviceSet()) device = mHub->GetDeviceSet()->FindOrMakeDeviceForSpec(deviceSpec, true, true);
      CMemoryBufferDevicePtr memoryDevice(dynamic_cast<CMemoryBufferDevice*>(device.Get()));
      if (memoryDevice) {
        // The frame lies directly over the decoder's planes without a copy, hence read-only
        // mapping and the owner handed along with it. Without a hub or device set there is no
        // device, and output stays empty.
        output = CAbstractFramePtr(new CMemoryBufferFrame(wrapped, memoryDevice, kMapModeRead, owner));
      }
    } catch (...) {
      // No frame: OutputFrame answers E_FAIL for it.
      output.Clear();
    }
  }
  const CCountedPtr<CFrameTag> frameTag = MakeFrameTag(frame, tag);
  // Clears the member on every way out, exceptions included. It is a plain pointer, and a stale
  // one could match a later frame that happens to get the same address.
  struct CSettledScope {
    const CAbstractFrame*& held;
    ~CSettledScope() { held = nullptr; }
  } scope{mSettledOutput};
  mSettledOutput = settled;
  OutputFrame(output, frameTag);
}

void CVideoDecoderEmitter::EmitterHookC() {}

void CVideoDecoderEmitter::EmitterHookD(const CCountedPtr<CCountedObject>&) {}

void CVideoDecoderEmitter::ApplyEmitterChanges(XDVideoDecoder*) {}

CAbstractFrameDevicePtr CVideoDecoderEmitter::GetHardwareDecodingDevice() { return nullptr; }

CCountedPtr<CFrameTag> CVideoDecoderEmitter::MakeFrameTag(const CFrameTraits& traits,
                                                           const CCountedPtr<CBitstreamTag>& tag) {
  if (tag) return CCountedPtr<CFrameTag>(new CFrameTag(traits, tag));
  return CCountedPtr<CFrameTag>(new CFrameTag(traits, 0, 0, 0, -1, -1, 90000, mTimeBase));
}

CImageFormat CVideoDecoderEmitter::GetWishedMemoryFormat() const {
  // Format and plane order share one atomic word, the format in the upper half: format 5 with
  // order 7 is 0x0000000500000007. A reader on another thread thus never sees the format of one
  // wish with the order of another. Relaxed order is enough, as no other data is published with
  // it.
  const uint64_t packed = mWishedMemoryFormat.load(std::memory_order_relaxed);
  return CImageFormat(int32_t(uint32_t(packed >> 32)), uint32_t(packed));
}

// Tries the cheapest way first: the picture itself, then a view of it, then a real conversion. Out
// is empty unless the result is a success.
UlqResult CVideoDecoderEmitter::ConvertFrame(CAbstractFramePtr& out, const CAbstractFramePtr& picture) {
  out.Clear();
  if (!picture) return kResultPointer;
  if (!mDownstream) return kResultPointer;
  // A copy, so describing this picture to downstream does not alter the source kept in
  // mConversion.
  CAbstractFrameConversionSource offered = mConversion.mSource;
  offered.mSpec.SetTraits(picture->GetSpec().GetTraits());
  const CAbstractFrameConversionDest wish = mDownstream->GetVideoPushDest(&offered);
  if (wish.mKind != kOpKindNone && wish.mSpec.GetFrameType() == kFrameTypeMemoryBuffer && wish.mSpec.HasTraits()) {
    const CImageFormat format = wish.mSpec.GetTraits().GetImageFormat();
    // A wish for any format says nothing definite, so the last definite one stays on record.
    if (format.mFormat != kFormatAny) {
      mWishedMemoryFormat.store(uint64_t(uint32_t(format.mFormat)) << 32 | format.mPlaneOrder,
                                std::memory_order_relaxed);
    }
  }
  const CImageRect allocation = picture->GetSpec().GetTraits().GetAllocationRect();
  // With no wish and nothing to transform, the same frame goes on without a copy.
  if (wish.mKind == kOpKindNone && mConversion.mTransform.IsIdentity(&allocation)) {
    out = picture;
    return kResultSuccess;
  }
  // The pointer comparison admits only the settled frame of the current EmitPicture call. A view
  // shares its bytes, so it would be wrong for memory that is still being written. The transform
  // must change nothing, because a view cannot apply it.
  if (wish.mKind != kOpKindNone && picture.Get() == mSettledOutput &&
      mConversion.mTransform.IsIdentity(&allocation)) {
    out = ViewUnderWishedSpec(picture, wish.mSpec);
    if (out) return kResultSuccess;
  }
  if (wish.mKind != kOpKindNone) {
    mConversion.UpdateDestFrom(wish, kAliasKindNone, nullptr);
  } else {
    // Reached when downstream has no wish but the transform does change something: the result then
    // keeps the picture's own description.
    mConversion.UpdateDestFrom(CAbstractFrameConversionDest(kOpKindAssignOrConstruct, picture->GetSpec()),
                               kAliasKindNone, nullptr);
  }
  CAbstractFramePtr converted;
  const UlqResult result = mConversion.Convert(picture, converted, kConversionName, nullptr);
  if (result >= 0) out = converted;
  return result;
}

UlqResult CVideoDecoderEmitter::OutputFrame(const CAbstractFramePtr& frame, const CCountedPtr<CFrameTag>& tag) {
  // After a lasting failure each further frame is refused here, before any conversion and without
  // another log line.
  if (!frame || mStickyResult != 0) return kResultFail;
  UlqResult result = kResultSuccess;
  try {
    CAbstractFramePtr output;
    result = ConvertFrame(output, frame);
    // A conversion that answers an error loses only this frame: the return bypasses mStickyResult,
    // so the next one is tried again. One that throws lands in the catch below and can stick.
    if (result < 0) {
      LogPrintf(GetLogger(), kEmitterName, kLogError, "Result %d converting decoded frame (%s).", result,
                ResultName(result));
      return result;
    }
    if (!output) return result;
    CSidebandList sideband;
    sideband.Insert(CCountedPtr<CBitstreamTag>(tag.Get()), mOutputPosition == kSeqPosition ? 0 : mOutputPosition,
                    0);
    // The request carries the address of the local output, which must therefore live until Write
    // returns. The length 1 counts frames, not bytes.
    CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&output)), 1,
                               mOutputPosition, &sideband, CSocketDeadline::Forever(), CCountedPtr<CAbstractControlAgent>(mAgent.Get()),
                               CDataSocketRequest::kSubRequest);
    // mDownstream is not null here, since ConvertFrame has already failed without it.
    const int64_t written = mDownstream->Write(request);
    // Moves on by what was accepted, even when the request also reports an error: position 10 with
    // 1 written becomes 11. The sequential marker is not a number to count from and stays.
    if (mOutputPosition != kSeqPosition && written > 0) mOutputPosition += written;
    result = request.result;
  } catch (...) {
    result = CodeOfCurrentException();
  }
  if (result < 0) {
    LogPrintf(GetLogger(), kEmitterName, kLogError, "Result %d forwarding decoded frame (%s).", result,
              ResultName(result));
    // A time-out or a partial write may pass, so later frames are still tried. Any other failure
    // ends the output for good.
    if (result != kSocketTimedOut && result != kSocketPartial) mStickyResult = result;
  }
  return result;
}

void CVideoDecoderEmitter::AllocateFrame(CAbstractFramePtr& out, const CImageTraits& traits, bool otf) {
  out.Clear();
  const CImageTraits fixed = otf ? FixOTFAllocationSizes(traits) : traits;
  const CAbstractFrameSpec spec = MemoryFrameSpecFor(fixed);
  CAbstractFrameStorePtr store;
  // The converter's store is preferred; the emitter's own stores serve only when there is no
  // converter or it offers none.
  if (mConversion.GetConverter()) store = mConversion.GetConverter()->GetFrameStore(spec, nullptr);
  if (!store) {
    std::lock_guard<std::mutex> guard(FallbackStoreLock());
    // Pictures and conversion targets have a store each, so alternating requests with different
    // traits do not keep replacing one another's.
    CAbstractFrameStorePtr& own = mStores[otf ? kOTFStore : kPictureStore];
    if (!own || CAbstractFrameSpec::CompareImageTraits(own->GetSpec().GetTraits(), fixed) != 0) {
      try {
        own = CAbstractFrameStorePtr(new CAbstractFrameStore(spec, mHub ? mHub->GetDeviceSet() : nullptr, kStoreName));
      } catch (...) {
        // The old store may still be in place with the former traits. Clearing it avoids handing
        // out frames of the wrong layout and lets the next call try again.
        own.Clear();
      }
    }
    // The local reference keeps the store alive once the lock is gone, even if another thread
    // replaces the entry before TakeFrame runs.
    store = own;
  }
  if (!store) return;
  CAbstractFramePtr taken = store->TakeFrame(true);
  // A frame that is not in plain memory is dropped and out stays empty, which both callers treat
  // as a failed allocation.
  if (dynamic_cast<CMemoryBufferFrame*>(taken.Get()) != nullptr) out = taken;
}
