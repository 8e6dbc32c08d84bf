/*
 * Takes one picture at a time through the software blitter. BeginPicture draws a record from a
 * pool, ProcessSlice counts slices against it and EndPicture drops it; the open record,
 * currentPicture, is the state that enforces this order. Beside that, PeekNALUnit gathers one text
 * line about the units it is shown, which EndPicture writes out and empties.
 */
#include "h264/d2idurori.h"

#include "h264/d2idurori_struct_check.h"
#include "h264/frame_buffer.h"
#include "h264/par_set_log.h"
#include "h264/picture.h"

namespace {

// Size hint of one NAL list entry.
constexpr int32_t kNalListEntryHint = 64;
// Header value listed for a unit without bytes.
constexpr int32_t kNoNalHeader = 256;

}  // namespace

D2Idurori::D2Idurori(H2Processor* decoder_, const CRelayLoggerPtr& logger_)
    : logChannels(this, logger_),
      pictureStore(new D2IduroriPicturePool(CRecycledCountedObjectStorePtr())),
      decoder(decoder_),
      logger(logger_) {
  stats.Clear();
  // Without a logger both channels stay empty, and PeekNALUnit then returns before doing any work.
  if (logger) {
    qmatrixChannel = logger->OpenDumpLogger(kQmatrixChannel, "mdqmatrix", false, false);
    nalListChannel = logger->OpenDumpLogger(kNalListChannel, "h2nallist", false, false);
  }
  D2IduroriRunStructChecksOnce(logger);
}

D2Idurori::~D2Idurori() = default;

void D2Idurori::NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed) {
  if (!changed || !sps) return;
  LogChangedSequenceParSet(logger, "D2Idurori::NewSequenceParSet", *sps);
}

void D2Idurori::NewPictureParSet(const CCountedPtr<H2PictureParSet>&, bool) {}

int32_t D2Idurori::CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                             int32_t lookAhead) {
  // The kernels write into the picture's planes: they must exist before the
  // first slice.
  if (isPrimary != 0 && picture && picture->frameBuffer && picture->frameBuffer->planar) {
    picture->frameBuffer->planar->AllocPlanarBuffer();
  }
  return D2IduroriBase::CanDecode(picture, dropRequested, lookAhead);
}

int32_t D2Idurori::BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>&,
                                int32_t threadingMode_, int32_t threadCount, int32_t,
                                H2RefPicLists&) {
  // A second picture is refused until EndPicture has dropped the first.
  if (currentPicture) return kD2PipelineAlreadySetUp;
  // With one thread every mode except kModeSplitInline falls back to kModeSingleInline.
  if (threadCount <= 1 && threadingMode_ != kModeSplitInline) threadingMode_ = kModeSingleInline;
  threadingMode = threadingMode_;
  D2IduroriPicturePtr taken = pictureStore->Take(true);
  if (!taken) return kD2OutOfMemory;
  taken->Prepare(picture);
  // Set last, so a failed call leaves no picture open and BeginPicture can be tried again.
  currentPicture = taken;
  return 0;
}

int32_t D2Idurori::ProcessSlice(CNALSource*, const CCountedPtr<H2Picture>&, const CCountedPtr<H2Slice>&,
                                int64_t, H2RefPicLists&) {
  if (!currentPicture) return kD2PipelineNotSetUp;
  // Indexes 0 to 254 pass; the 256th slice gets -1 and is refused.
  if (currentPicture->CountSlice() < 0) return kD2TooManySlices;
  return 0;
}

int32_t D2Idurori::EndPicture(const CCountedPtr<H2Picture>&, uint8_t* damaged, int32_t) {
  if (nalListChannel && !nalListLine.IsEmpty()) {
    LogText(nalListChannel, "", kLogInfo, nalListLine);
    nalListLine.Truncate(0);
  }
  if (damaged != nullptr) *damaged = 0;
  // The decoder's picture is let go at once; the frame buffer stays held until the record itself
  // goes back to the pool.
  if (currentPicture) currentPicture->picture.Clear();
  currentPicture.Clear();
  // The primary ends a picture by submitting its loop-filter task; a picture
  // opened without one (no task has been taken yet) cannot be finished here.
  if (isPrimary != 0) return kD2CompleteAfterFailedSetup;
  return 0;
}

void D2Idurori::PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord*) {
  if (!nalListChannel) return;
  if (data == nullptr) length = 0;
  uint32_t hash = 0;
  // Rotates left by two bits, then mixes in the byte: 67 42 (hex) gives 67, then 19c ^ 42 = 1de,
  // listed as "67(2:1de) ".
  for (int32_t i = 0; i < length; ++i) hash = ((hash << 2) | (hash >> 30)) ^ data[i];
  // 256 lies outside the range of a byte, so an empty unit, listed as "100(0:0) ", can't be
  // mistaken for a real header.
  const int32_t header = length > 0 ? int32_t(data[0]) : kNoNalHeader;
  nalListLine.AppendFormat(kNalListEntryHint, "%s%.2x(%d:%x) ", nalListLine.IsEmpty() ? "" : " ",
                           unsigned(header), length, unsigned(hash));
}

void D2Idurori::CompleteRunSession(const int32_t*) {}

void D2Idurori::CleanupRunSession() {}

bool D2Idurori::IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) {
  return buffer && buffer->owningBlitter == this;
}

D2IduroriStats* D2Idurori::GetStats() { return &stats; }

void D2Idurori::ResetStats() { stats.Clear(); }

void D2Idurori::SetPrimary(bool primary) { isPrimary = primary ? 1 : 0; }
