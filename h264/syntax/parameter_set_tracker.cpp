/*
 * Keeps raw copies of a stream's parameter sets and one intra slice, and builds a configuration
 * record from the sets, without decoding anything. PeekNALUnit stores each unit as pending; the
 * NewSequenceParSet and NewPictureParSet callbacks then move the pending copies into parSets, so a
 * unit has to be peeked before its callback. BeginPicture, BeginApplyChanges and InheritState
 * rebuild the record that GetConfigRecord hands out. BitstreamPictureStart arms the intra-slice
 * check for the next slice unit only.
 */
#include "h264/syntax/parameter_set_tracker.h"

#include <algorithm>
#include <cstring>

#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sei_payloads.h"
#include "codec/nal_unit_types.h"

namespace {

// The slice header's first two codes need at most 1 + 2 x 49 bits; the
// reader looks at a bounded, zero-padded copy of the unit's start so that it
// never loads bytes past the unit, whatever slack the caller left behind it.
constexpr int32_t kSliceHeadBytes = 16;
// Zero bytes behind the copied start, which the reader's look-ahead may load.
constexpr int32_t kSliceHeadPadding = 16;

}  // namespace

H2ParameterSetTracker::H2ParameterSetTracker(bool startCodesInRecord_)
    : parSets(new CNALParSets()),
      startCodesInRecord(startCodesInRecord_),
      inlineManager(new CBitSourceInlineManager(nullptr, 0, CCountedPtr<CRelayLogger>())) {
  stats.Clear();
}

H2ParameterSetTracker::~H2ParameterSetTracker() = default;

void H2ParameterSetTracker::RebuildConfigRecord() {
  // The flag records that a build has succeeded in this session; a later failure does not clear
  // it.
  if (parSets && parSets->MakeConfigRecord(true, false, startCodesInRecord)) configRecordBuilt = true;
}

CNALBlockPtr H2ParameterSetTracker::CopyUnit(const uint8_t* data, int32_t length,
                                             const H2NALUnitRecord* record) {
  CNALBlockPtr copy;
  // As much spare room as bytes were removed from the unit; without a record, or with a negative
  // count, none.
  const int32_t headroom = record != nullptr ? std::max(record->removedCount, 0) : 0;
  if (CNALBlock::Create(copy, data, length, kNALUnit, headroom) != 0) copy.Clear();
  return copy;
}

int32_t H2ParameterSetTracker::BeginRunSession(H2Processor* processor_) {
  processor = processor_;
  configRecordBuilt = false;
  parSets->Clear();
  sps.Clear();
  pendingSps.Clear();
  pendingSpsExtension.Clear();
  // -1 means that no slice number is held, so the next intra slice is accepted whatever its first
  // macroblock.
  intraSliceFirstMb = -1;
  return 0;
}

void H2ParameterSetTracker::NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps_, bool) {
  sps = sps_;
  // The raw unit comes from the last peek, not from the parsed object passed in.
  parSets->SetSPS(pendingSps);
  for (auto& pps : ppsById) pps.Clear();
}

void H2ParameterSetTracker::NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool) {
  if (pendingSpsExtension) parSets->SetSPSExtension(pendingSpsExtension);
  // The id indexes ppsById, so it is checked before use.
  if (!pps || pps->id < 0 || pps->id >= CNALParSets::kMaxPPS) return;
  parSets->SetPPS(pps->id, pendingPps);
  ppsById[pps->id] = pps;
}

int32_t H2ParameterSetTracker::CanDecode(const CCountedPtr<H2Picture>&, bool, int32_t) {
  return kD2Ask;
}

int32_t H2ParameterSetTracker::BeginPicture(const CCountedPtr<H2Picture>&, const CCountedPtr<H2Slice>&,
                                            int32_t, int32_t, int32_t, H2RefPicLists&) {
  RebuildConfigRecord();
  return 0;
}

int32_t H2ParameterSetTracker::ProcessSlice(CNALSource*, const CCountedPtr<H2Picture>&,
                                            const CCountedPtr<H2Slice>&, int64_t, H2RefPicLists&) {
  return 0;
}

int32_t H2ParameterSetTracker::EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t*, int32_t) {
  // Only the primary tracker claims a frame buffer, and only one without an owner, so an existing
  // owner is never displaced. IsOwnedBy tests this same field.
  if (isPrimary && picture && picture->frameBuffer && picture->frameBuffer->owningBlitter == nullptr) {
    picture->frameBuffer->owningBlitter = this;
  }
  return 0;
}

void H2ParameterSetTracker::PeekNALUnit(const uint8_t* data, int32_t length,
                                        const H2NALUnitRecord* record) {
  if (data == nullptr || length <= 0 || IsNalForbiddenBitSet(data[0])) return;
  switch (NalUnitTypeOf(data[0])) {
    case kNalSps:
      pendingSps = CopyUnit(data, length, record);
      break;
    case kNalPps:
      pendingPps = CopyUnit(data, length, record);
      break;
    case kNalSpsExtension:
      pendingSpsExtension = CopyUnit(data, length, record);
      break;
    case kNalSliceNonIdr:
    case kNalSliceIdr:
      if (pictureStartSeen && keepIntraSlice) ExamineSliceUnit(data, length, record);
      // Cleared even if the slice was not examined, so later slices of the same picture are
      // ignored.
      pictureStartSeen = false;
      break;
    default:
      break;
  }
}

void H2ParameterSetTracker::ExamineSliceUnit(const uint8_t* data, int32_t length,
                                             const H2NALUnitRecord* record) {
  uint8_t head[kSliceHeadBytes + kSliceHeadPadding] = {};
  // The unit header and both codes take at most 8 + 99 = 107 bits, which fit into these 16 bytes
  // (128 bits).
  const int32_t headLength = std::min(length, kSliceHeadBytes);
  std::memcpy(head, data, size_t(headLength));
  inlineManager->SetBuffer(head, headLength);
  int32_t firstMb = kExpGolombError;
  int32_t sliceType = kExpGolombError;
  try {
    CBitSource reader(CBitSourceManagerPtr(inlineManager.Get()), 0);
    reader.EnsureBits(headLength * 8);
    if (reader.HasBits(8)) {
      reader.ReadBits(8);
      firstMb = ReadExpGolomb(reader);
      if (firstMb != kExpGolombError) sliceType = ReadExpGolomb(reader);
    }
  } catch (int) {
    // Marks the whole parse as failed, even if the first number had already been read.
    firstMb = kExpGolombError;
  }
  // The manager outlives this call but head does not, so its pointer is dropped once the reader is
  // gone.
  inlineManager->SetBuffer(nullptr, 0);
  // Slice types 2 and 7 are the intra ones, both leaving 2 modulo 5. The upper bound is needed as
  // well, because 12 would pass the modulo test.
  if (firstMb == kExpGolombError || sliceType == kExpGolombError || sliceType > 9 ||
      sliceType % 5 != 2) {
    return;
  }
  // The lowest first macroblock wins, and an equal one replaces the older slice: with 40 held, 0
  // is taken; with 0 held, 40 is dropped.
  if (intraSliceFirstMb >= 0 && intraSliceFirstMb < firstMb) return;
  CNALBlockPtr copy = CopyUnit(data, length, record);
  if (!copy) return;
  intraSlice = copy;
  intraSliceFirstMb = firstMb;
}

void H2ParameterSetTracker::BeginFlush(const int32_t*) { ++flushCount; }

void H2ParameterSetTracker::EndFlush(const int32_t*) { ++flushCount; }

void H2ParameterSetTracker::BitstreamPictureStart(int32_t) { pictureStartSeen = true; }

bool H2ParameterSetTracker::InheritState(const CCountedPtr<D2IduroriBase>& other) {
  auto* from = dynamic_cast<H2ParameterSetTracker*>(other.Get());
  // Another kind of object, null or this tracker itself is refused before anything changes; going
  // on with itself would clear the very sets to be copied.
  if (from == nullptr || from == this) return false;
  processor = from->processor;
  stats = from->stats;
  sps = from->sps;
  // Cleared first so that no PPS survives under an id the other tracker does not have.
  parSets->Clear();
  if (from->parSets) {
    const CNALParSets& source = *from->parSets;
    parSets->SetSPS(source.GetSPS());
    if (source.GetSPSExtension()) parSets->SetSPSExtension(source.GetSPSExtension());
    for (int32_t id = 0; id < source.GetPPSCount() && id < CNALParSets::kMaxPPS; ++id) {
      if (source.GetPPS(id)) parSets->SetPPS(id, source.GetPPS(id));
    }
  }
  pendingSps = from->pendingSps;
  pendingSpsExtension = from->pendingSpsExtension;
  pendingPps = from->pendingPps;
  intraSlice = from->intraSlice;
  intraSliceFirstMb = from->intraSliceFirstMb;
  // The record is not taken over but built anew from the sets just copied.
  RebuildConfigRecord();
  return true;
}

void H2ParameterSetTracker::CompleteRunSession(const int32_t*) {}

void H2ParameterSetTracker::CleanupRunSession() {}

bool H2ParameterSetTracker::IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) {
  return buffer && buffer->owningBlitter == this;
}

D2IduroriStats* H2ParameterSetTracker::GetStats() { return &stats; }

void H2ParameterSetTracker::ResetStats() { stats.Clear(); }

void H2ParameterSetTracker::SetPrimary(bool primary) { isPrimary = primary; }

void H2ParameterSetTracker::BeginApplyChanges() { RebuildConfigRecord(); }

// Either output pointer may be null. Without a record they receive null and 0; otherwise data
// points into the record block itself, not to a copy.
bool H2ParameterSetTracker::GetConfigRecord(const uint8_t** data, int32_t* length) const {
  const CNALBlockPtr& record = parSets ? parSets->GetConfigRecord() : CNALBlockPtr();
  const bool present = record && record->data != nullptr && record->length > 0;
  if (data != nullptr) *data = present ? record->data : nullptr;
  if (length != nullptr) *length = present ? record->length : 0;
  return present;
}
