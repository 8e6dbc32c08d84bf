/*
 * Owns three picture buffers and moves each picture through them. PrepareBuffers chooses a
 * destination through mRoles, sets it up and fills the targets for decoding. EmitCachedBuffers
 * later takes those same targets, finishes the frame once both fields are in, and lets the roles
 * say which buffer leaves. DeliverBuffer is the common way out, shared with FlushBuffers, and
 * skips a buffer already marked as emitted. The margins and the content map are sized at
 * construction, which is why Fits compares a new sequence with the stored values.
 */
#include "mpeg/md_buffer_store.h"

#include <algorithm>
#include <cmath>

#include "base/tasks/task_master.h"
#include "media/bitstream_tag.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_targets.h"

namespace {

constexpr const char* kEmitFunction = "MDBufferStore::EmitCachedBuffers";

// Lines of a chroma plane per luma line, as a shift.
int32_t ChromaLineShift(int32_t chromaFormat) { return chromaFormat == 1 ? 1 : 0; }

// Whether the output frame holds every place the kernels (and the black
// fill after a failed slice) write: the picture's macroblocks less the
// margins on each side, at the geometry's scale, in the rows and pitches of
// each plane the format has.
bool OutputHoldsWindow(const CImageBufferSpec& out, int32_t width, int32_t height, int32_t marginX,
                       int32_t marginY, int32_t format) {
  // One-fourth geometry halves each side, so both sizes are shifted by 1. Height 1080 counts as
  // 1088 lines of whole macroblocks, or 544 after the shift; a margin of 24 takes one macroblock,
  // 16 pixels, off each side.
  const int64_t quarter = out.GetGeometry() == kGeometryOneFourth ? 1 : 0;
  const int64_t w = (int64_t((width + 15) / 16) * 16 - 2 * int64_t(marginX / 16) * 16) >> quarter;
  const int64_t h = (int64_t((height + 15) / 16) * 16 - 2 * int64_t(marginY / 16) * 16) >> quarter;
  // Margins that cover the picture leave nothing to write, so any frame is big enough.
  if (w <= 0 || h <= 0) return true;
  // Format 1 is measured as three planes with chroma halved both ways, any other as one plane of 2
  // bytes a pixel.
  const int32_t planes = format == 1 ? 3 : 1;
  for (int32_t p = 0; p < planes; ++p) {
    const int64_t rowBytes = format == 1 ? (p == 0 ? w : w / 2) : 2 * w;
    const int64_t rows = format == 1 && p > 0 ? h / 2 : h;
    // Only the distance between rows matters below, so a negative pitch counts by its size.
    const int64_t pitch = out.GetPlanePitch(p);
    if (out.GetPlane(p) == nullptr || out.GetPlaneRows(p) < rows || (pitch < 0 ? -pitch : pitch) < rowBytes) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The reference margin counts lines of each plane. With chroma format 1 (4:2:0) a chroma plane has
// half the luma lines, so the luma margin is doubled to leave chroma enough.
int32_t MDBufferStore::TopMargin(int32_t chromaFormat) {
  return kMDReferenceMarginAbove << ChromaLineShift(chromaFormat);
}

int32_t MDBufferStore::BottomMargin(int32_t chromaFormat, int32_t height, bool verticalOption,
                                    bool progressiveSequence) {
  // The kernels write whole macroblock rows (up to the coded height, in
  // pairs of rows when the sequence is not progressive) and the prediction
  // reads up to the reference margin below them, in lines of each plane.
  const int32_t coded = progressiveSequence ? (height + 15) & ~15 : (height + 31) & ~31;
  // Height 720 gives coded 720 when progressive and 736 otherwise, so the second case needs 16
  // more lines.
  const int32_t needed = coded - height + (kMDReferenceMarginBelow << ChromaLineShift(chromaFormat));
  return std::max(MDVerticalPadding(height, verticalOption), needed);
}

// Width 1366 is coded as 1376, so 10 columns are needed even with the option off.
int32_t MDBufferStore::RightMargin(int32_t width, bool horizontalOption) {
  const int32_t coded = (width + 15) & ~15;
  return std::max(MDHorizontalPadding(width, horizontalOption), coded - width);
}

MDBufferStore::MDBufferStore(int32_t chromaFormat, int32_t width, int32_t height, double pelAspectRatio,
                             bool progressiveSequence, const XDStatTrackerPtr& tracker,
                             const XDVideoEmitterPtr& emitter, const CImageFormat& otfFormat,
                             const CPreImageTraits& pictureTraits, const CPreImageTraits& otfTraits,
                             const int32_t deinterlace[2], uint8_t storeOption, bool horizontalPadding,
                             bool verticalPadding, const CRelayLoggerPtr& logger)
    : mLogger(logger),
      mEmitter(emitter),
      mChromaFormat(chromaFormat),
      mWidth(width),
      mHeight(height),
      mPelAspectRatio(pelAspectRatio),
      mOTFTraits(otfTraits),
      mProgressiveSequence(progressiveSequence),
      mOTFFormat(otfFormat),
      mTracker(tracker) {
  // The modes have to be in place before the loop, which hands mDeinterlace to each buffer.
  if (deinterlace != nullptr) SetDeinterlaceModes(deinterlace);
  const int32_t layout[2] = {4, 0x123};
  const int32_t top = TopMargin(chromaFormat);
  const int32_t right = RightMargin(width, horizontalPadding);
  const int32_t bottom = BottomMargin(chromaFormat, height, verticalPadding, progressiveSequence);
  for (int32_t i = 0; i < 3; ++i) {
    mBuffers[i] = std::make_unique<MDPictureBuffer>(layout, &chromaFormat, width, height, pelAspectRatio, emitter,
                                                    storeOption != 0, pictureTraits, otfTraits, mDeinterlace, false,
                                                    0, top, right, bottom, false, logger);
  }
  // Sized at one bit per macroblock, rounded up to whole bytes and at least 1: 1920 x 1080 is 120
  // x 68 = 8160 macroblocks, so 1020 bytes.
  const int64_t macroblocks = int64_t((width + 15) / 16) * int64_t((height + 15) / 16);
  mContentMap.assign(size_t(macroblocks > 0 ? (macroblocks - 1) / 8 + 1 : 1), 0);
  for (auto& buffer : mBuffers) buffer->mFrameTraits.Reset();
}

// Frees the buffers while the store's own members, such as the emitter and logger the buffers were
// built with, still exist.
MDBufferStore::~MDBufferStore() {
  for (auto& buffer : mBuffers) buffer.reset();
}

// The progressive flag matters because BottomMargin sizes by it. Aspect ratio and deinterlace
// modes aren't compared, as they can be changed through their setters.
bool MDBufferStore::Fits(const MDSequenceHeader& sequence, const CImageFormat& otfFormat) const {
  return sequence.width == mWidth && sequence.height == mHeight && sequence.chromaFormat == mChromaFormat &&
         otfFormat.mFormat == mOTFFormat.mFormat && otfFormat.mPlaneOrder == mOTFFormat.mPlaneOrder &&
         (sequence.progressiveSequence != 0) == mProgressiveSequence;
}

void MDBufferStore::SetDeinterlaceModes(const int32_t modes[2]) {
  mDeinterlace[0] = modes[0];
  mDeinterlace[1] = modes[1];
}

void MDBufferStore::SetPelAspectRatio(double ratio) {
  mPelAspectRatio = ratio;
  for (auto& buffer : mBuffers) {
    buffer->mAllocSpec.SetPixelAspectRatio(ratio);
    buffer->mPictureSpec.SetPixelAspectRatio(ratio);
    buffer->mOutputSpec.SetPixelAspectRatio(ratio);
  }
}

void MDBufferStore::ClearContentMap() { std::fill(mContentMap.begin(), mContentMap.end(), uint8_t(0)); }

// A negative index asks for the sum of all four; otherwise the slot is the coding type less 1, and
// an index of 4 or more gives 0.
int32_t MDBufferStore::GetPreparedCount(int32_t index) const {
  if (index < 0) return mPreparedCounts[0] + mPreparedCounts[1] + mPreparedCounts[2] + mPreparedCounts[3];
  return index < 4 ? mPreparedCounts[index] : 0;
}

// Reading also resets, so a tick is reported once.
int64_t MDBufferStore::TakeEmitTicks() {
  const int64_t ticks = mEmitTicks;
  mEmitTicks = 0;
  return ticks;
}

int32_t MDBufferStore::TakeEmitCount() {
  const int32_t count = mEmitCount;
  mEmitCount = 0;
  return count;
}

// The three slots are filled at construction, so a null pointer gives kMDNoBuffer just as a
// foreign one does, and EmitCachedBuffers then returns at once.
int32_t MDBufferStore::IndexOf(const MDPictureBuffer* buffer) const {
  for (int32_t i = 0; i < 3; ++i) {
    if (mBuffers[i].get() == buffer) return i;
  }
  return kMDNoBuffer;
}

uint32_t MDBufferStore::GetReferenceIntegrity(const MDPictureHeader& picture, uint16_t* depth) const {
  return MDReferenceIntegrity(picture.GetCodingType(), picture.GetStructure(),
                              mBuffers[mRoles.NextReference()]->mFrameTraits,
                              mBuffers[mRoles.LatestReference()]->mFrameTraits, depth);
}

void MDBufferStore::PrepareBuffers(MDSliceTargets* targets, const MDPictureHeader& picture,
                                   CCountedPtr<CBitstreamTag>* tag, MDUserDataPtr* userData,
                                   CCountedPtr<CBitstreamTag>* reported) {
  const int32_t type = picture.GetCodingType();
  const int32_t index = mRoles.Destination(type);
  if (index == kMDNoBuffer) {
    if (reported != nullptr) *reported = nullptr;
    MDBuildDecodeTargets(targets, 0, MDReferenceFields(), nullptr);
    return;
  }
  MDPictureBuffer* next = mBuffers[mRoles.NextReference()].get();
  MDPictureBuffer* latest = mBuffers[mRoles.LatestReference()].get();
  MDPictureBuffer* destination = mBuffers[index].get();
  (type == kMDPictureB ? next : mBuffers[kMDBPictureBuffer].get())->ReleaseOutput();

  const int32_t structure = picture.GetStructure();
  // The second field of a frame whose first field (the other parity) this
  // buffer already holds.
  const bool secondField = structure != kPictureFrame &&
                           destination->mFrameTraits.GetFieldContents() == uint32_t(3 - structure);
  CPictureTraits traits = picture.traits;
  traits.SetReference(type != kMDPictureB);
  // secondField is taken before this call because it asks what the buffer held without this
  // picture.
  const bool newFrame = destination->AddPicture(traits, userData);
  destination->AllocPlanarBuffer();
  destination->mTag = tag != nullptr ? *tag : CCountedPtr<CBitstreamTag>();
  CPreImageTraits otfTraits = mOTFTraits;
  if (otfTraits.mColorSpec.mSpec == kDefaultColorSpec) otfTraits.mColorSpec = destination->mPictureSpec.mColorSpec;
  const int32_t otf[2] = {mOTFFormat.mFormat, int32_t(mOTFFormat.mPlaneOrder)};
  destination->PrepareOutput(otf, otfTraits, mDeinterlace, structure);
  // Goes by AddPicture's answer, so the start notice and the count come once per new frame.
  if (newFrame) {
    destination->NotifyPictureStart();
    if (type >= 1 && type <= 4) ++mPreparedCounts[type - 1];
  }
  mPendingOutput = true;

  // In display order a new reference pushes out the held one, so that frame's tag is reported. A B
  // picture, or a reference with none held, reports its own.
  if (reported != nullptr) {
    if (type == kMDPictureB || !mRoles.HoldsReference()) {
      *reported = destination->mTag;
    } else {
      *reported = latest->mTag;
    }
  }

  // A reference buffer that never got planes (nothing decoded into it yet,
  // or its allocation failed) is read from the destination instead: the
  // second field of a stream's first P frame may still select the field
  // the missing frame would have given. What it predicts is damaged, but
  // nothing is read outside a picture.
  const auto planes = [destination](MDPictureBuffer* buffer) {
    const bool usable = buffer->mOrigins[0] != nullptr && buffer->mOrigins[1] != nullptr && buffer->mOrigins[2] != nullptr;
    return usable ? buffer : destination;
  };
  next = planes(next);
  latest = planes(latest);
  MDReferenceFields fields;
  if (type == kMDPictureP) {
    if (secondField) {
      // The first field of this frame is the opposite-parity reference;
      // the latest reference gives the field of this parity.
      const bool top = structure == kPictureTopField;
      fields.forwardTop = top ? latest : destination;
      fields.forwardBottom = top ? destination : latest;
    } else {
      fields.forwardTop = fields.forwardBottom = latest;
    }
  } else if (type == kMDPictureB) {
    fields.forwardTop = fields.forwardBottom = next;
    fields.backwardTop = fields.backwardBottom = latest;
  }
  MDBuildDecodeTargets(targets, mOTFFormat.mFormat, fields, destination);
  // Runs after MDBuildDecodeTargets because it ORs bits into mTargetWord and reads mOutputPlanes,
  // which it sets only when there is an output buffer.
  BuildOutputTargets(targets, *destination);
}

void MDBufferStore::BuildOutputTargets(MDSliceTargets* targets, const MDPictureBuffer& destination) const {
  const CImageBufferSpec& out = destination.mOutputSpec;
  if (mOTFFormat.mFormat != 0 && destination.mOutputBuffer) {
    for (int32_t p = 0; p < 3; ++p) targets->mOutputPlanes[p] = out.GetPlane(p);
  }
  const int64_t padX = out.GetPadX(), padY = out.GetPadY();
  targets->mOutputLeft = int32_t(padX);
  targets->mOutputTop = int32_t(padY);
  targets->mOutputAllocWidth = int32_t(std::clamp<int64_t>(out.GetPlaneAllocationWidth(0), 0, INT32_MAX));
  // A flipped frame is described by a negative pitch and a row pointer at its last row in memory.
  // With 1088 rows and a pitch of 1920, the first row is at plane + 1087 x 1920 and the next lies
  // 1920 bytes lower. mOutputPlanes keeps the plane's own address.
  const bool flipped = out.IsFlipped();
  for (int32_t p = 0; p < 3; ++p) {
    const int64_t pitch = out.GetPlanePitch(p);
    const int32_t bounded = int32_t(std::clamp<int64_t>(pitch, 0, INT32_MAX));
    targets->mOutputPitches[p] = flipped ? -bounded : bounded;
    uint8_t* plane = targets->mOutputPlanes[p];
    if (plane == nullptr || !flipped) {
      targets->mOutputRows[p] = plane;
      continue;
    }
    // The allocation height is halved for 4:2:0 chroma: 1088 gives 544 rows, so the start is 543
    // pitches in.
    const int32_t shift = p == 0 || mChromaFormat != 1 ? 0 : 1;
    const int64_t rows = out.GetPlaneAllocationHeight(p) >> shift;
    targets->mOutputRows[p] = rows > 0 ? plane + (rows - 1) * pitch : plane;
  }
  // Adds the geometry in the low bits, the flip in bit 8, and bits 8 to 15 of the geometry word in
  // bits 24 to 31: a word of 0x0300 adds 0x03000000.
  targets->mTargetWord |= uint32_t(out.GetGeometry()) | (flipped ? 1u << 8 : 0u) |
                          ((out.GetGeometryWord() >> 8 & 0xFFu) << 24);
  // An output frame smaller than the window (an allocation size forced
  // below the picture's) gets no direct output: the decoded picture is
  // converted into it instead.
  if (targets->mOutputPlanes[0] != nullptr &&
      !OutputHoldsWindow(out, mWidth, mHeight, targets->mOutputLeft, targets->mOutputTop, mOTFFormat.mFormat)) {
    for (int32_t p = 0; p < 3; ++p) targets->mOutputPlanes[p] = targets->mOutputRows[p] = nullptr;
  }
}

void MDBufferStore::EmitCachedBuffers(const MDSliceTargets& targets, bool noOTFOutput, int32_t emitMode,
                                      int32_t furthest) {
  MDPictureBuffer* decoded = targets.mDestBuffer;
  const int32_t index = IndexOf(decoded);
  if (index == kMDNoBuffer) return;
  // Judged for each picture, a first field included, so it comes before the return for a frame
  // that still lacks a field.
  if (!mCompleteness.Judge(furthest)) decoded->mFrameTraits.ClearIntegrityFlags(kIntegrityComplete);
  if (decoded->mFrameTraits.GetFieldContents() != 3) return;

  // With no direct output the frame is converted here, before FrameDecoded can send this same
  // buffer out. Ticks count as 8 ns each, so 125000 ticks add 0.001 s to each statistic.
  if (noOTFOutput) {
    const int64_t start = GetPerfTicks();
    decoded->ConvertToOutput(mProgressiveSequence);
    const double seconds = double(GetPerfTicks() - start) * 8e-9;
    for (int32_t s = 0; s < kPictureStatisticCount; ++s) {
      decoded->mFrameTraits.SetStatistic(s, decoded->mFrameTraits.GetStatistic(s) + seconds);
    }
  }
  const bool reference = index != kMDBPictureBuffer;
  int32_t show = mRoles.FrameDecoded(index, mDecodingOrder);
  if (reference) decoded->mFrameTraits.mDPBDepth = mDecodingOrder ? 0 : 1;
  // Has to come before Output, which logs an error for an unprepared buffer; show can be this very
  // buffer.
  decoded->MarkPrepared(mProgressiveSequence, mOTFFormat.mFormat == 0);
  if (show != kMDNoBuffer) Output(mBuffers[show].get(), decoded, emitMode);
}

void MDBufferStore::Output(MDPictureBuffer* result, const MDPictureBuffer* decoded, int32_t emitMode) {
  if (!result->mPrepared) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, kEmitFunction, kLogError, "MDBufferStore state error: result not prepared (res=%p cur=%p.)",
              static_cast<const void*>(result), static_cast<const void*>(decoded));
  }
  // An unprepared result is logged above but still delivered.
  result->MarkDisplayOrderSet();
  DeliverBuffer(result, emitMode);
}

void MDBufferStore::DeliverBuffer(MDPictureBuffer* buffer, int32_t emitMode) {
  // Needed because a flush of kind 1 delivers the held reference, and FrameDecoded names it again
  // when the next reference completes in display order.
  if (buffer->mEmitted) return;
  const int64_t start = GetPerfTicks();
  if (mTracker) mTracker->AddPicture(buffer->mFrameTraits);
  // Emit gets a pointer to a local copy, so a change it makes ends with this call.
  int32_t decision = emitMode;
  buffer->Emit(&decision, mProgressiveSequence, mOTFFormat.mFormat == 0);
  buffer->ReleaseOutput();
  mEmitTicks += GetPerfTicks() - start;
  ++mEmitCount;
}

// Kind 1 delivers the held reference and recycles nothing, so decoding can go on from the same
// references. Kind 2 recycles all three buffers, which has to follow the delivery.
void MDBufferStore::FlushBuffers(int32_t kind, int32_t emitMode) {
  const int32_t show = mRoles.Flush(kind, mDecodingOrder);
  if (show != kMDNoBuffer) DeliverBuffer(mBuffers[show].get(), emitMode);
  if (kind != 2) return;
  for (auto& buffer : mBuffers) buffer->Recycle();
  mPendingOutput = false;
}
