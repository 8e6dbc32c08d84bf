/*
 * Fills in decoded pictures, groups them into frame records and keeps the frame and field forms of
 * one buffer in step. A picture goes through Init and then AddPicture, which refuses what does not
 * fit, takes pool pictures for the missing views, links all forms to the record and last spreads
 * the long-term index and the order counts. The views share the pixels but hold copies of the
 * numbers and marking, so a later change has to be made on each of them. The pool hooks drop
 * references on the way in and renew serials and record state on the way out.
 */
#include "h264/dpb/picture.h"

#include <algorithm>
#include <atomic>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "h264/dpb/frame_buffer.h"

namespace {

// Relaxed ordering is enough, since the counter has to give distinct numbers and no other data is
// published through it.
std::atomic<int32_t> gPictureSerial{0};

H2PlaneBlock* PlaneBlockOf(const CCountedPtr<H2FrameBuffer>& buffer) {
  return buffer && buffer->planar ? &buffer->planar->planeBlock : nullptr;
}

// Null is accepted because a record with a single field has neither the other field nor a frame
// view.
void SetLongTerm(H2Picture* picture, int32_t frameIdx, int32_t picNum) {
  if (picture == nullptr) return;
  picture->longTermFrameIdx = frameIdx;
  picture->longTermPicNum = picNum;
}

}  // namespace

int32_t NextPictureSerial() { return gPictureSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

// --- H2Picture ---------------------------------------------------------------

H2Picture::H2Picture(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store), serial(NextPictureSerial()) {}

H2Picture::~H2Picture() = default;

// Leaves the record link, views, long-term numbers, colPoc, slice types and reference serials
// alone, so it relies on a picture that is new or was cleared by PrepareToRecycle.
void H2Picture::Init(int32_t structure_, const CCountedPtr<H2FrameBuffer>& frameBuffer_,
                     int32_t picNum_, int32_t frameNum_, int32_t topPoc_, int32_t bottomPoc_,
                     bool reference, int32_t idrCount_, const H2PicTiming& picTiming_) {
  structure = structure_;
  frameBuffer = frameBuffer_;
  planes = PlaneBlockOf(frameBuffer);
  picNum = picNum_;
  frameNum = frameNum_;
  topPoc = topPoc_;
  bottomPoc = bottomPoc_;
  poc = structure == kH2TopField      ? topPoc
        : structure == kH2BottomField ? bottomPoc
                                      : std::min(topPoc, bottomPoc);
  // A picture that is not a reference gets 1, not 0, because 0 in a record's marking means that
  // the field is absent.
  marking = reference ? kH2MarkingShortTerm : kH2MarkingUnused;
  codedAsFrame = structure == kH2Frame ? 1 : 0;
  idrCount = idrCount_;
  picTiming = picTiming_;
}

void H2Picture::MakeFieldView(const H2Picture& framePicture, bool top) {
  structure = top ? kH2TopField : kH2BottomField;
  // For a newly decoded frame this is still null, as AddPicture makes the views before it sets the
  // link; its linking loop fills it in.
  frame = framePicture.frame;
  frameBuffer = framePicture.frameBuffer;
  planes = framePicture.planes;
  // frame_num travels with the view so that a dump or a look-up by frame
  // number sees the frame's value rather than a reset 0.
  frameNum = framePicture.frameNum;
  longTermFrameIdx = framePicture.longTermFrameIdx;
  colPoc = framePicture.colPoc;
  topPoc = framePicture.topPoc;
  bottomPoc = framePicture.bottomPoc;
  marking = framePicture.marking;
  idrCount = framePicture.idrCount;
  sliceTypesSeen = framePicture.sliceTypesSeen;
  picTiming = framePicture.picTiming;
  poc = top ? framePicture.topPoc : framePicture.bottomPoc;
  codedAsFrame = 1;
}

void H2Picture::MakeFrameView(const H2Picture& topField, const H2Picture& bottomField) {
  structure = kH2Frame;
  frame = topField.frame;
  frameBuffer = topField.frameBuffer;
  planes = topField.planes;
  frameNum = topField.frameNum;
  // If just the bottom field has an index, this copies 0, and the PropagateLongTermFrameIdx call
  // at the end of AddPicture puts the right one in.
  longTermFrameIdx = topField.longTermFrameIdx;
  colPoc = topField.colPoc;
  topPoc = topField.poc;
  bottomPoc = bottomField.poc;
  poc = std::min(topPoc, bottomPoc);
  // Relies on the numeric order of the marking values: short-term 2 with long-term 3 gives 2, and
  // unused 1 with short-term 2 gives 1.
  marking = std::min(topField.marking, bottomField.marking);
  idrCount = std::min(topField.idrCount, bottomField.idrCount);
  sliceTypesSeen = topField.sliceTypesSeen | bottomField.sliceTypesSeen;
  picTiming = topField.picTiming;
}

// A picture with an index pushes it to the record and all present views; a field without one takes
// its partner's. Frames use the index itself as picture number. For fields, this picture's parity
// gets 2 * index + 1 and the other 2 * index, so a top field with index 3 gives 7 for top and 6
// for bottom.
void H2Picture::PropagateLongTermFrameIdx() {
  H2Frame* record = frame;
  if (record == nullptr) return;
  const int32_t index = longTermFrameIdx;
  if (index != 0) {
    record->longTermFrameIdx = index;
    if (structure == kH2Frame) {
      longTermPicNum = index;
      SetLongTerm(record->top.Get(), index, index);
      SetLongTerm(record->bottom.Get(), index, index);
    } else {
      const bool isTop = structure == kH2TopField;
      SetLongTerm(record->framePicture.Get(), index, index);
      SetLongTerm(record->top.Get(), index, isTop ? 2 * index + 1 : 2 * index);
      SetLongTerm(record->bottom.Get(), index, isTop ? 2 * index : 2 * index + 1);
    }
    return;
  }
  if (!IsField()) return;
  const H2Picture* other = structure == kH2TopField ? record->bottom.Get() : record->top.Get();
  if (other == nullptr || other->longTermFrameIdx == 0) return;
  const int32_t otherIndex = other->longTermFrameIdx;
  longTermFrameIdx = otherIndex;
  longTermPicNum = 2 * otherIndex + 1;
  SetLongTerm(record->framePicture.Get(), otherIndex, otherIndex);
}

void H2Picture::ClearRefIds() {
  std::fill(std::begin(refIds0), std::end(refIds0), 0);
  std::fill(std::begin(refIds1), std::end(refIds1), 0);
  refIdCount0 = refIdCount1 = 0;
}

void H2Picture::AddRefId(int32_t list, int32_t serialNumber) {
  int32_t* ids = list == 0 ? refIds0 : refIds1;
  int32_t& count = list == 0 ? refIdCount0 : refIdCount1;
  if (count < kMaxRefIds) ids[count++] = serialNumber;
}

void H2Picture::Print(const CCountedPtr<CRelayLogger>& channel) const {
  if (!channel) return;
  const char* name = structure == kH2TopField ? "TOP" : structure == kH2BottomField ? "BOTTOM" : "FRAME";
  CStringBuilder line;
  line.AppendFormat(64, "%s pn%d ltpn%d ltfi%d fn%d poc%d colpoc%d", name, picNum, longTermPicNum,
                    longTermFrameIdx, frameNum, poc, colPoc);
  if (structure != kH2BottomField) line.AppendFormat(16, " toc%d", topPoc);
  if (structure != kH2TopField) line.AppendFormat(16, " boc%d", bottomPoc);
  LogText(channel, "", kLogInfo, line);

  const H2PlanarBuffer* planar = frameBuffer ? frameBuffer->planar.Get() : nullptr;
  if (planar == nullptr || planar->RefWords(0) == nullptr) return;
  // Side arrays in frame layout: two border macroblock rows above the
  // picture and one border macroblock column on its left.
  const int64_t padded = planar->layout.paddedWidth;
  const int32_t blockRows = planar->heightMbs * 4;
  const int32_t blockColumns = planar->widthMbs * 4;
  // A field reads alternate rows of the frame layout: the bottom field prints rows 1, 3, 5 and so
  // on, numbered 0, 1, 2.
  const int32_t first = structure == kH2BottomField ? 1 : 0;
  const int32_t step = IsField() ? 2 : 1;
  int32_t rowNumber = 0;
  for (int32_t r = first; r < blockRows; r += step, ++rowNumber) {
    line.Truncate(0);
    line.AppendFormat(16, "%d:\t", rowNumber);
    for (int32_t c = 0; c < blockColumns; ++c) {
      // There is one reference word per 8 x 8 block, two per macroblock each way, so the borders
      // take 4 rows and 2 columns; motion has one word per 4 x 4 block and skips 8 rows and 4
      // columns. Row 1, column 2 gives 8 * padded + 3 here and 36 * padded + 6 for motion.
      const int64_t refIndex = (4 + r / 2) * 2 * padded + 2 + c / 2;
      const int64_t motionIndex = (8 + int64_t(r)) * 4 * padded + 4 + c;
      int32_t values[6];
      for (int32_t list = 0; list < 2; ++list) {
        const uint32_t word = uint32_t(planar->MotionWords(list)[motionIndex]);
        // The index is stored plus one above six low bits: 2 << 6 prints as 1, and an unwritten
        // 0xFFFF as 1022.
        values[list * 3] = int32_t(planar->RefWords(list)[refIndex] >> 6) - 1;
        values[list * 3 + 1] = int16_t(word >> 16);
        values[list * 3 + 2] = int16_t(word & 0xFFFFu);
      }
      line.AppendFormat(48, "[%d:%d,%d]+[%d:%d,%d]\t", values[0], values[1], values[2], values[3],
                        values[4], values[5]);
    }
    LogText(channel, "", kLogInfo, line);
  }
}

bool H2Picture::PrepareToReuse() {
  if (!CRecycledCountedObject::PrepareToReuse()) return false;
  // A new serial per reuse keeps serials recorded by other pictures from matching this object in
  // its next role.
  serial = NextPictureSerial();
  return true;
}

bool H2Picture::PrepareToRecycle() {
  structure = 0;
  // A plain pointer, like the view links below. The record holds its pictures by counted pointers,
  // so counted links back would form a ring that never returns to the pools.
  frame = nullptr;
  frameBuffer.Clear();
  planes = nullptr;
  picNum = longTermPicNum = longTermFrameIdx = frameNum = 0;
  poc = topPoc = bottomPoc = colPoc = marking = 0;
  codedAsFrame = 0;
  topView = bottomView = frameView = nullptr;
  serial = 0;
  idrCount = 0;
  sliceTypesSeen = 0;
  ClearRefIds();
  return CRecycledCountedObject::PrepareToRecycle();
}

// --- H2Frame -----------------------------------------------------------------

H2Frame::H2Frame(const CRecycledCountedObjectStorePtr& pool, H2FrameStore* store_,
                 H2PicturePool* pictures_)
    : CRecycledCountedObject(pool), store(store_), pictures(pictures_) {}

H2Frame::~H2Frame() = default;

void H2Frame::RecomputeMarking() {
  const int32_t topMarking = top ? top->marking : 0;
  const int32_t bottomMarking = bottom ? bottom->marking : 0;
  marking = uint8_t(((topMarking & 15) << 4) | (bottomMarking & 15));
}

// The checks and pool requests come before the first change, so a refused picture leaves the
// record as it was.
bool H2Frame::AddPicture(const H2PicturePtr& picture) {
  if (!picture) return false;
  H2Picture* p = picture.Get();
  H2PicturePtr topView, bottomView, frameView;
  switch (p->structure) {
    case kH2TopField:
      // A second field must lie in the same buffer as the first. A stored frame refuses fields
      // too, since its views occupy both places.
      if (top || (bottom && bottom->frameBuffer.Get() != p->frameBuffer.Get())) return false;
      if (bottom) {
        if (pictures == nullptr || !(frameView = pictures->Take(true))) return false;
      }
      top = picture;
      storedMarking = uint8_t((storedMarking & 0x0F) | ((p->marking & 15) << 4));
      break;
    case kH2BottomField:
      if (bottom || (top && top->frameBuffer.Get() != p->frameBuffer.Get())) return false;
      if (top) {
        if (pictures == nullptr || !(frameView = pictures->Take(true))) return false;
      }
      bottom = picture;
      storedMarking = uint8_t((storedMarking & 0xF0) | (p->marking & 15));
      break;
    case kH2Frame:
      if (top || bottom || framePicture || pictures == nullptr) return false;
      topView = pictures->Take(true);
      bottomView = pictures->Take(true);
      if (!topView || !bottomView) return false;
      framePicture = picture;
      topView->MakeFieldView(*p, true);
      bottomView->MakeFieldView(*p, false);
      top = topView;
      bottom = bottomView;
      break;
    default:
      return false;
  }

  // Has to be set before PropagateLongTermFrameIdx, which returns at once for a picture without a
  // record.
  p->frame = this;
  RecomputeMarking();
  frameBuffer = p->frameBuffer;
  frameNum = p->picNum;
  poc = p->poc;

  if (top && bottom) {
    if (frameView) {
      frameView->MakeFrameView(*top, *bottom);
      framePicture = frameView;
      // Replaces the second field's own count set above: fields with 12 and 11 give the record 11.
      poc = frameView->poc;
    }
    for (H2Picture* each : {top.Get(), bottom.Get(), framePicture.Get()}) {
      each->frame = this;
      each->topView = top.Get();
      each->bottomView = bottom.Get();
      each->frameView = framePicture.Get();
    }
  }

  p->PropagateLongTermFrameIdx();

  if (frameBuffer && frameBuffer->planar) {
    CFrameTraits& traits = frameBuffer->planar->mFrameTraits;
    if (top) traits.mFieldTraits[0].mID = top->poc;
    if (bottom) traits.mFieldTraits[1].mID = bottom->poc;
    traits.mID = poc;
  }
  return true;
}

// Absent fields stay 0, so a lone top field ends as 0x10 and a full record as 0x11.
void H2Frame::Unmark() {
  if (top) top->marking = kH2MarkingUnused;
  if (bottom) bottom->marking = kH2MarkingUnused;
  if (top && bottom && framePicture) framePicture->marking = kH2MarkingUnused;
  RecomputeMarking();
}

void H2Frame::SetConversionMode(int32_t mode) { conversionMode = mode; }

bool H2Frame::PrepareToReuse() {
  if (!CRecycledCountedObject::PrepareToReuse()) return false;
  marking = storedMarking = 0;
  frameNum = frameNumWrap = longTermFrameIdx = poc = 0;
  outputState = conversionMode = 0;
  return true;
}

// Pictures and buffer are released here and not in PrepareToReuse, so that a record waiting in the
// pool does not keep pixels in use.
bool H2Frame::PrepareToRecycle() {
  top.Clear();
  bottom.Clear();
  framePicture.Clear();
  frameBuffer.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}
