/*
 * Turns a picture's headers and output targets into the state that slice kernels read, then runs
 * one kernel per slice and interprets its result word. PreparePicture must succeed first; it
 * stores tables, flags and a kernel record in the context. Each job is then set up with Init,
 * SetSlice and PrepareBits, and Decode calls back into the context's RunSliceKernel, which
 * dispatches by record and build level. The addresses Decode leaves behind steer FillAfterSlice,
 * which has the context paint black where no picture was written. Preferred build levels, the
 * kernel table and the struct-check flag are shared by the whole process.
 */
#include "mpeg/md_slice_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codec/bit_source.h"
#include "media/image_traits.h"
#include "mpeg/kernels/md_mpeg1_kernels.h"
#include "mpeg/kernels/md_mpeg2_kernels.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_constants.h"

namespace {

// Constant initialisation gives both preferences their values before any dynamic initialiser runs,
// so the registration below and lookups made during start-up see a complete object.
constinit CKernelUnitPreference gMPEG1{"MD_MPEG1", 2};
constinit CKernelUnitPreference gMPEG2{"MD_MPEG2", 2};
// The comma expression exists for its side effect: both units are registered during static
// initialisation, and the bool is merely something to initialise.
[[maybe_unused]] const bool gRegistered = (RegisterKernelUnit(&gMPEG1), RegisterKernelUnit(&gMPEG2), true);

struct CKernelTable {
  TKernelBuildRecord<MDSliceEntry> records[kMDKernelRecords];
  TKernelBuildRecord<MDStructReport> reports[2];  // MPEG-1, MPEG-2
};

// Built on first use; the language makes initialisation of the local static thread-safe. Each unit
// fills 28 records, which is 4 slots times the 7 output variants 0 to 6 that PreparePicture can
// choose. Records 28 to 39 and 68 to 79 are left unassigned.
const CKernelTable& KernelTable() {
  static const CKernelTable table = [] {
    CKernelTable t;
    for (int32_t i = 0; i < 28; ++i) {
      t.records[kMDMPEG2FirstRecord + i].builds[kBuildAvx2] = UMDMPEG2::build2::kBuild.entries[i];
      t.records[kMDMPEG2FirstRecord + i].builds[kBuildSse] = UMDMPEG2::build3::kBuild.entries[i];
    }
    for (int32_t i = 0; i < 28; ++i) {
      t.records[i].builds[kBuildAvx2] = UMDMPEG1::build2::kBuild.entries[i];
      t.records[i].builds[kBuildSse] = UMDMPEG1::build3::kBuild.entries[i];
    }
    t.reports[0].builds[kBuildAvx2] = UMDMPEG1::build2::kBuild.structReport;
    t.reports[0].builds[kBuildSse] = UMDMPEG1::build3::kBuild.structReport;
    t.reports[1].builds[kBuildAvx2] = UMDMPEG2::build2::kBuild.structReport;
    t.reports[1].builds[kBuildSse] = UMDMPEG2::build3::kBuild.structReport;
    return t;
  }();
  return table;
}

// Limits from above only. A negative level passes through unchanged, so MDLookUpKernel has to
// replace its "use the preferred build" value before calling this.
int32_t Capped(int32_t level) { return level > 3 ? 3 : level; }

std::atomic<bool> gStructsChecked{false};

// Image formats and geometries of the target word: kFormatUYVY,
// kFormatRGB565 and kGeometryOneFourth are the media layer's own.
constexpr int32_t kFormatPlanar420 = 1;

// Deinterlace modes.
constexpr int32_t kModeNowhere = 1;
constexpr int32_t kModeDropField = 2;
constexpr int32_t kModeEverywhere = 4;
constexpr int32_t kModeWeave = 5;

}  // namespace

// The lower bounds matter as well as the caps: PreparePicture computes (width - 1) / 16 + 1, which
// is meant for sizes of at least 1.
bool MDSequenceFitsKernels(const MDSequenceHeader& s) {
  return s.width > 0 && s.height > 0 && s.width <= kMDMaxPictureWidth && s.height <= kMDMaxPictureHeight;
}

// The range check comes first because the record indexes the table directly. The record also
// decides whose preference applies: 39 still belongs to the MPEG-1 unit, 40 is the first of
// MPEG-2.
MDSliceEntry MDLookUpKernel(int32_t record, int32_t level) {
  if (record < 0 || record >= kMDKernelRecords) return nullptr;
  const CKernelUnitPreference& unit = record < kMDMPEG2FirstRecord ? gMPEG1 : gMPEG2;
  const int32_t wanted = level < 0 ? Capped(unit.preferred) : Capped(level);
  return SelectKernelBuild(KernelTable().records[record], wanted, unit);
}

CKernelUnitPreference& MDMPEG1Preference() { return gMPEG1; }
CKernelUnitPreference& MDMPEG2Preference() { return gMPEG2; }

// Uses the same selection rule and capped preference as the slice kernels, so the sizes checked
// come from the build that would be dispatched under the current preference.
MDStructReport MDChooseStructReport(bool mpeg2) {
  const CKernelUnitPreference& unit = mpeg2 ? gMPEG2 : gMPEG1;
  return SelectKernelBuild(KernelTable().reports[mpeg2 ? 1 : 0], Capped(unit.preferred), unit);
}

// MDCheckStructs compares by position, so the order here is part of the contract with the kernel
// builds. Adding, removing or moving an entry needs the same change in their reports, and count
// must follow.
void MDLocalStructSizes(MDStructSizes* sizes) {
  sizes->count = 8;
  sizes->sizes[0] = int32_t(sizeof(uint32_t));
  sizes->sizes[1] = int32_t(sizeof(float));
  sizes->sizes[2] = int32_t(sizeof(CBitSource));
  sizes->sizes[3] = int32_t(sizeof(MDSliceTargets));
  sizes->sizes[4] = int32_t(sizeof(MDMacroblockTypeTable[3]));
  sizes->sizes[5] = int32_t(sizeof(MDSliceBlitterUnit));
  sizes->sizes[6] = int32_t(sizeof(MDSliceContext));
  sizes->sizes[7] = int32_t(sizeof(MDSliceBlitterConstants));
}

void MDCheckStructs(const CCountedPtr<CRelayLogger>& logger, MDStructReport report, const char* unitName) {
  if (report == nullptr) return;
  MDStructSizes local{};
  MDLocalStructSizes(&local);
  MDStructSizes remote{};
  report(&remote);
  if (remote.count != local.count) {
    LogPrintf(logger, "CheckStructs", kLogError, "BUILD ERROR: Struct list doesn't match for MD unit %s!", unitName);
  } else {
    // The counts are equal here, so one index serves both lists. The loop stops at the first
    // difference, and if it reaches the end the function returns without logging or throwing.
    int32_t i = 0;
    while (i < local.count && remote.sizes[i] == local.sizes[i]) ++i;
    if (i == local.count) return;
    LogPrintf(logger, "CheckStructs", kLogError,
              "BUILD ERROR: Size for struct \"%s\" doesn't match for MD unit %s: local=%d remote=%d!", "UNNAMED",
              unitName, local.sizes[i], remote.sizes[i]);
  }
  throw int(kMDStructCheckFailed);
}

void MDRunStructChecksOnce(const CCountedPtr<CRelayLogger>& logger) {
  // The exchange sets the flag and reads its old value in one step, so of several contexts
  // constructed at the same time just one goes on to the checks.
  if (gStructsChecked.exchange(true, std::memory_order_acq_rel)) return;
  MDCheckStructs(logger, MDChooseStructReport(false), "MPEG-1");
  MDCheckStructs(logger, MDChooseStructReport(true), "MPEG-2");
}

void MDResetStructChecksForTesting() { gStructsChecked.store(false, std::memory_order_release); }

// ---- MDSliceContext ----------------------------------------------------------

MDSliceContext::MDSliceContext(const CCountedPtr<CRelayLogger>& logger) : mLogger(logger) {
  std::memset(&mTargets, 0, sizeof mTargets);
  mConstants = GetMDSliceBlitterConstants();
  mScanMatrices = nullptr;
  mMacroblockTypeTable = nullptr;
  mReserved1 = 0;
  mBlockLayout = nullptr;
  mBlendWeight = 0.0f;
  mMotionThreshold = 0;
  mMBWidth = mMBHeight = mCodedMBHeight = mMBCount = 0;
  mPictureFlags = mFullPelMask = mFCodeNibbles = 0;
  mPictureCodingType = mIsMPEG2 = 0;
  mKernelRecord = 0;
  mDitherAmplitude = 0;
  std::memset(mDitherSeeds, 0, sizeof mDitherSeeds);
  Clear();
  // Runs last and may throw, in which case the constructor does not complete and the caller gets
  // no context.
  MDRunStructChecksOnce(mLogger);
}

// Resets the running count and the reserved areas only. Targets, tables, flags and the kernel
// record from PreparePicture stay in force.
void MDSliceContext::Clear() {
  std::memset(mReserved0, 0, sizeof mReserved0);
  mMacroblocksDecoded = 0;
  mReserved2 = 0;
  std::memset(mReserved3, 0, sizeof mReserved3);
}

bool MDSliceContext::PreparePicture(const MDPictureHeader& picture, const MDSliceTargets& targets,
                                    const int32_t deinterlace[2], bool severalWorkers) {
  // Cleared before validation, so a refused picture does not keep the previous picture's record.
  // The refusals below return before any other field is changed.
  mKernelRecord = 0;
  const MDSequenceHeader* s = picture.GetSequence();
  const int32_t type = picture.GetCodingType();
  if (s == nullptr || type < kMDPictureI || type > kMDPictureB || !MDSequenceFitsKernels(*s)) return false;
  // The kernels keep pitches in 16 bits; a target they cannot address is
  // refused here rather than written out of place.
  if (targets.mDestLumaPitch <= 0 || targets.mDestLumaPitch > kMDMaxKernelPitch ||
      targets.mDestChromaPitch <= 0 || targets.mDestChromaPitch > kMDMaxKernelPitch ||
      targets.mDestPlanes[0] == nullptr || targets.mDestPlanes[1] == nullptr || targets.mDestPlanes[2] == nullptr) {
    return false;
  }

  // Rounds up to whole macroblocks: 1080 lines give 1079 / 16 + 1 = 68 rows.
  mMBWidth = (s->width - 1) / 16 + 1;
  mMBHeight = (s->height - 1) / 16 + 1;
  mCodedMBHeight = s->GetCodedHeight() / 16;
  const int32_t structure = picture.GetStructure();
  const bool frame = structure == kPictureFrame;

  // Points into the sequence header instead of copying, so the header must stay alive and
  // unchanged while slices of this picture are decoded.
  mScanMatrices = &s->scanMatrices[picture.alternateScan != 0 ? kMDAlternateScan : kMDZigzagScan][0][0];
  // Column 0 is for frame pictures with framePredFrameDCT set, 1 for other frame pictures and 2
  // for field pictures. The row is type - 1, which is why the coding type was range-checked above.
  const int32_t column = !frame ? 2 : picture.framePredFrameDCT != 0 ? 0 : 1;
  mMacroblockTypeTable = &mConstants->mMacroblockTypeTables[type - 1][column];
  const int32_t layoutRow = frame ? 0 : structure == kPictureTopField ? 1 : 2;
  mBlockLayout = &mConstants->mBlockLayouts[layoutRow][s->chromaFormat == 1 ? 0 : 1];
  mFullPelMask = (picture.fullPelForward != 0 ? 0xAu : 0u) | (picture.fullPelBackward != 0 ? 0xA0000u : 0u);
  // Stores each f_code less one in four bits. Every direction's pair forms one byte, which is
  // written twice: forward in the low half of the word, backward in the high half.
  const auto nibble = [](uint8_t code) { return uint32_t(code - 1) & 15u; };
  const uint32_t forward = nibble(picture.fCode[0][0]) | nibble(picture.fCode[0][1]) << 4;
  const uint32_t backward = nibble(picture.fCode[1][0]) | nibble(picture.fCode[1][1]) << 4;
  mFCodeNibbles = forward | forward << 8 | backward << 16 | backward << 24;

  uint32_t flags = uint32_t(3 - (picture.intraDCPrecision & 3));
  flags |= picture.qScaleType != 0 ? kMDFlagQScaleType : 0;
  flags |= picture.alternateScan != 0 ? kMDFlagAlternateScan : 0;
  flags |= picture.intraVLCFormat != 0 ? kMDFlagIntraVLC : 0;
  flags |= picture.concealmentMotionVectors != 0 ? kMDFlagConcealment : 0;
  flags |= frame ? kMDFlagFramePicture : 0;
  flags |= picture.GetTopFieldFirst() ? kMDFlagTopFieldFirst : 0;
  flags |= s->chromaFormat != 3 ? kMDFlagNot444 : 0;
  flags |= s->chromaFormat == 1 ? kMDFlag420 : 0;
  flags |= uint32_t(structure & 3) << kMDFlagStructureShift;
  flags |= picture.GetProgressiveFrame() ? kMDFlagProgressiveFrame : 0;
  flags |= s->progressiveSequence != 0 ? kMDFlagProgressiveSequence : 0;
  flags |= severalWorkers ? kMDFlagSeveralWorkers : 0;

  mTargets = targets;
  mPictureCodingType = type;
  mIsMPEG2 = s->mpeg2 != 0 ? 1 : 0;
  mMBCount = mMBWidth * (frame ? mCodedMBHeight : mCodedMBHeight / 2);

  const int32_t format = int32_t(targets.mTargetWord >> 16 & 0xFF);
  const int32_t geometry = int32_t(targets.mTargetWord & 0xFF);
  int32_t variant = 0;
  if (format != 0) {
    // Judged on the size rounded up to macroblocks: 720 wide is 45 * 16 = 720 and stays SD, while
    // 736 is HD and takes the second mode.
    const bool hd = mMBWidth * 16 > 720 || mMBHeight * 16 > 576;
    const int32_t mode = deinterlace[hd ? 1 : 0];
    const bool d = s->progressiveSequence == 0 && mode != kModeNowhere && mode != kModeDropField && mode != kModeWeave;
    bool n;
    // From here n means that the kernel cannot write the output itself. Planar output needs a
    // 4:2:0 sequence, and either a frame picture or a full-size field without deinterlacing. UYVY
    // takes every frame picture, but fields only under that same condition.
    if (targets.mOutputPlanes[0] == nullptr) {
      n = true;
    } else if (d && geometry == 0 && severalWorkers) {
      n = true;
    } else if (format == kFormatPlanar420) {
      n = frame || (!d && geometry == 0) ? s->chromaFormat != 1 : true;
    } else if (format == kFormatUYVY) {
      n = frame ? false : (d || geometry != 0);
    } else {
      n = true;
    }
    if (geometry != 0 && geometry != kGeometryOneFourth) n = true;
    flags |= d ? kMDFlagDeinterlace : 0;
    flags |= n ? kMDFlagNoDirectOutput : 0;
    if (!n) {
      // Planar output uses variants 1 to 3 and UYVY 4 to 6: plain, deinterlaced, one-fourth.
      // One-fourth wins over deinterlacing, although the deinterlace flag stays set.
      variant = format == kFormatPlanar420 ? 1 : 4;
      if (geometry == kGeometryOneFourth) {
        variant += 2;
      } else if (d) {
        variant += 1;
        if (mode == kModeEverywhere) {
          mBlendWeight = 1.0f;
          mMotionThreshold = 0;
        } else {
          // Works out to (0.02 * 3 + 1) * 0.25 = 0.265, and the threshold to 327.52, cut to 327.
          mBlendWeight = float(((1.0 - 0.98) * 3.0 + 1.0) * 0.25);
          mMotionThreshold = int32_t(0.005 * 65504.0);
        }
      }
    }
  }
  mPictureFlags = flags;
  mKernelRecord = type + 4 * variant + (mIsMPEG2 != 0 ? kMDMPEG2FirstRecord : 0);
  return true;
}

int32_t MDSliceContext::RunSliceKernel(MDSliceBlitterUnit& job) const {
  int32_t record = mKernelRecord;
  if (record % 4 == 1 && job.mContentMap != nullptr) record -= 1;
  job.mDither = mDitherSeeds;
  const MDSliceEntry entry = MDLookUpKernel(record, -1);
  // With no runnable build the result is 0. Decode finds no start-code bit in it and records an
  // error at the slice row's first macroblock.
  if (entry == nullptr) return 0;
  const CKernelUnitPreference& unit = record < kMDMPEG2FirstRecord ? gMPEG1 : gMPEG2;
  entry(job, &KernelTable().records[record], Capped(unit.preferred));
  return job.mResult;
}

// Paints macroblocks first up to but not including end. Kind 2 blacks out whole macroblocks; kind
// 1 covers just the top four lines, and applies only to full-size UYVY that the kernel
// deinterlaces directly.
void MDSliceContext::FillOutputMacroblocks(int32_t kind, int32_t first, int32_t end) const {
  if ((mPictureFlags & kMDFlagFramePicture) == 0 || mTargets.mOutputRows[0] == nullptr) return;
  const int32_t format = int32_t(mTargets.mTargetWord >> 16 & 0xFF);
  const int32_t geometry = int32_t(mTargets.mTargetWord & 0xFF);
  if (kind == 1 && ((mPictureFlags & kMDFlagDeinterlace) == 0 || (mPictureFlags & kMDFlagNoDirectOutput) != 0 ||
                    geometry != 0)) {
    return;
  }
  if (format != kFormatUYVY && format != kFormatRGB565) return;
  if (kind == 1 && format == kFormatRGB565) return;
  if (geometry != 0 && geometry != kGeometryOneFourth) return;
  if (mMBWidth <= 0) return;
  first = std::max(first, 0);
  end = std::min(end, mMBWidth * mMBHeight);
  if (first >= end) return;
  uint8_t fill[16];
  // UYVY alternates chroma and luma bytes, so black is 0x80, 0x10; for RGB 565 it is all zeros.
  for (int32_t i = 0; i < 16; ++i) fill[i] = format == kFormatUYVY ? ((i & 1) == 0 ? 0x80 : 0x10) : 0;
  const int32_t left = mTargets.mOutputLeft / 16;
  const int32_t top = mTargets.mOutputTop / 16;
  const intptr_t pitch = mTargets.mOutputPitches[0];
  for (int32_t a = first; a < end; ++a) {
    const int32_t c = a % mMBWidth;
    const int32_t r = a / mMBWidth;
    // Only places of the window: the row below it (where a top band of the
    // row after a picture's last slice would go when the window is cut at
    // the bottom) lies outside the output frame.
    if (c < left || c >= mMBWidth - left || r < top || r >= mMBHeight - top) continue;
    if (geometry == 0) {
      // A macroblock is 16 pixels of 2 bytes, hence 32 bytes across. At one-fourth geometry it
      // shrinks to 16 bytes by 8 lines.
      uint8_t* p = mTargets.mOutputRows[0] + intptr_t(c - left) * 32 + intptr_t(r - top) * 16 * pitch;
      const int32_t lines = kind == 1 ? 4 : 16;
      for (int32_t y = 0; y < lines; ++y) {
        std::memcpy(p + y * pitch, fill, 16);
        std::memcpy(p + y * pitch + 16, fill, 16);
      }
    } else if (kind == 2) {
      uint8_t* p = mTargets.mOutputRows[0] + intptr_t(c - left) * 16 + intptr_t(r - top) * 8 * pitch;
      for (int32_t y = 0; y < 8; ++y) std::memcpy(p + y * pitch, fill, 16);
    }
  }
}

// ---- MDSliceBlitterUnit ------------------------------------------------------

void MDSliceBlitterUnit::Init(const MDSliceContext* context) {
  mContext = context;
  mBitSource = nullptr;
  mDither = nullptr;
  mContentMap = nullptr;
  mSliceRow = mQuantiserScale = mErrorAddress = mFirstAddress = mEndAddress = -1;
  mBitsConsumed = 0;
  mDone = 0;
  mResult = -222;
  mAddressLimit = INT32_MAX;
  std::memset(mCoreArea, 0, sizeof mCoreArea);
  // Rounds up to the next 64-byte boundary. The assertion below guarantees that mArea has begun by
  // offset 200. As the pointer depends on the object's own address, a job must not be copied or
  // moved after Init.
  const uintptr_t start = reinterpret_cast<uintptr_t>(this) + 200;
  mBlockBuffer = reinterpret_cast<uint8_t*>((start + 63) & ~uintptr_t(63));
  static_assert(offsetof(MDSliceBlitterUnit, mArea) <= 200);
}

void MDSliceBlitterUnit::SetSlice(int32_t sliceRow, int32_t quantiserScale, uint8_t* contentMap) {
  mSliceRow = sliceRow;
  mQuantiserScale = quantiserScale;
  mContentMap = contentMap;
}

bool MDSliceBlitterUnit::PrepareBits(CBitSource* reader, int32_t expectedBits) {
  mBitSource = reader;
  // An expectation below 1024 bits, including 0 for unknown, is replaced by 57344 bits, or 7168
  // bytes.
  const int32_t want = expectedBits >= 1024 ? expectedBits : 57344;
  if (reader->bitCount - reader->bitOffset < reader->reserve + want) reader->EnsureBits(want);
  // A stream's last slice may be shorter than a word: the kernels read
  // through a window that sees zeros past the readable bits, where the
  // next start code's prefix would be, so any readable bit will do.
  return reader->bitCount - reader->bitOffset > 0;
}

void MDSliceBlitterUnit::Decode() {
  // A finished job stays finished: SetSlice does not clear mDone, so reusing the object for
  // another slice takes a new Init.
  if (mDone != 0) return;
  // The kernels read through a bounded window (zeros past the readable
  // bytes), so nothing is planted into the shared buffer.
  const int64_t before = mBitSource->GetBitPosition();
  mFirstAddress = -1;
  const uint32_t r = uint32_t(mContext->RunSliceKernel(*this));
  // Without the start-code bit the slice failed. The error address is the one the kernel reports,
  // or the row's first macroblock if it has none: row 3 at 4 macroblocks per row gives 2 * 4 = 8.
  if ((r & kMDSliceAtStartCode) == 0) {
    mErrorAddress = (r & kMDSliceAddressMask) != 0 && (r & kMDSliceNoMacroblock) == 0
                        ? int32_t(r & kMDSliceAddressMask)
                        : (mSliceRow - 1) * mContext->mMBWidth;
    mEndAddress = mErrorAddress;
  } else {
    mEndAddress = (r & kMDSliceNoMacroblock) == 0 ? int32_t(r & kMDSliceAddressMask) : 0;
  }
  mBitsConsumed = int32_t(mBitSource->GetBitPosition() - before);
  mDone = 1;
}

void MDSliceBlitterUnit::FillAfterSlice(bool topBandOnly, int32_t next) {
  const MDSliceContext& c = *mContext;
  if ((c.mTargets.mTargetWord >> 16 & 0xFF) == 0) return;
  // With a following address known, only the gap after an error is filled. With -1 there is no
  // next slice: an error blackens everything to the picture's end, while a clean stop paints one
  // row's worth of top bands, and topBandOnly is not consulted.
  if (next != -1) {
    if (mErrorAddress >= 0) c.FillOutputMacroblocks(topBandOnly ? 1 : 2, mErrorAddress, next);
    return;
  }
  const int32_t total = c.mMBWidth * c.mMBHeight;
  if (mErrorAddress >= 0) {
    c.FillOutputMacroblocks(2, mErrorAddress, total);
  } else if (mEndAddress > 0 && mEndAddress < total) {
    c.FillOutputMacroblocks(1, mEndAddress, std::min(total, mEndAddress + c.mMBWidth));
  }
}
