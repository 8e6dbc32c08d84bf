#pragma once
// The records the decoder core and the separately built MPEG-2 slice kernel
// unit share: the constant table block, the picture targets, the per-picture
// slice-decoding context and the per-slice job. Both sides compile these
// declarations, and the core compares the sizes each kernel build reports
// with its own before it calls any kernel (the kernels index the records at
// offsets fixed when they were compiled).
//
// Plain data only: no inline code, so that nothing here can be kept from the
// wrong vector build by the linker.
#include <cstdint>

#include "base/objects/counted_object.h"

class CBitSource;
class CRelayLogger;
class MDPictureBuffer;
struct MDPictureHeader;
struct MDSliceBlitterUnit;

// ---- The constant table block ------------------------------------------

// A macroblock_modes table: 2^width entries indexed by the next width bits.
struct MDMacroblockTypeTable {
  int64_t width;
  const uint16_t* entries;
};

// A dct_dc_size table: the size by the first 3 bits of a width-bit window
// (9: a long code, sized by its leading ones), and the code length by size.
struct MDDCSizeTable {
  int64_t width;
  const uint8_t* sizes;    // 8 entries
  const uint8_t* lengths;  // 10 entries
};

// The block order and placement of a macroblock: list A for frame-DCT
// macroblocks and field pictures, list B for field-DCT macroblocks (null in
// field pictures).
struct MDBlockLayout {
  const uint16_t* frameDCT;
  const uint16_t* fieldDCT;
};

struct alignas(16) MDSliceBlitterConstants {
  int32_t mRowRounders[8][4];
  int16_t mColumnMultipliers[4][8];
  int16_t mRowCoefficients[4][32];
  int16_t mSlot0Reference[8];
  const uint8_t* mInverseScans;  // 2 x 64: raster position -> scan index
  const uint8_t* mScans;         // 2 x 64: scan index -> raster position
  const uint8_t* mAddressIncrementCodes;    // 1024
  const uint8_t* mAddressIncrementLengths;  // 37
  MDMacroblockTypeTable mMacroblockTypeTables[3][3];  // [I, P, B][column]
  const uint8_t* mCodedBlockPatternCodes;    // 512
  const uint8_t* mCodedBlockPatternLengths;  // 65
  const uint8_t* mMotionCodes;               // 1024
  const uint8_t* mMotionCodeLengths;         // 34
  const uint16_t* mCoefficientTables[2];     // 768 each: the zero table, then the one table
  MDDCSizeTable mDCSizeTables[3];            // Y, Cb, Cr
  const uint8_t* mQuantiserScales;           // 64
  MDBlockLayout mBlockLayouts[3][2];         // [frame, top, bottom][4:2:0, other]
};

// Values of the tables that stop the kernel or stand for a special code.
constexpr uint8_t kMDAddressStuffing = 34;
constexpr uint8_t kMDAddressEscape = 35;
constexpr uint8_t kMDAddressInvalid = 36;
constexpr uint8_t kMDPatternInvalid = 64;
constexpr uint8_t kMDMotionInvalid = 33;
constexpr uint16_t kMDInvalidEntry = 0xFFFF;
constexpr uint16_t kMDCoefficientEscape = 0xFFFB;
constexpr uint16_t kMDCoefficientEOB2 = 0xFFFC;    // "10" of the zero table
constexpr uint16_t kMDCoefficientOne = 0xFFFD;     // "11s" of the zero table
constexpr uint16_t kMDCoefficientEOB4 = 0xFFFE;    // "0110" of the one table
constexpr uint16_t kMDCoefficientInvalid = 0xFFFF;

// MacroblockTypeEntry bits.
constexpr uint16_t kMBIntra = 1u << 0;
constexpr uint16_t kMBPattern = 1u << 1;
constexpr uint16_t kMBBackward = 1u << 2;
constexpr uint16_t kMBForward = 1u << 3;
constexpr uint16_t kMBQuant = 1u << 4;
constexpr int32_t kMBKindShift = 5;
constexpr uint16_t kMBTwoVectors = 1u << 7;
constexpr uint16_t kMBFieldFormat = 1u << 8;
constexpr uint16_t kMBFieldSelect = 1u << 9;
constexpr uint16_t kMBDualPrime = 1u << 10;
constexpr uint16_t kMBFieldDCT = 1u << 11;

// ---- Picture targets and the slice-decoding context ---------------------

// The margin every reference plane carries, in lines of its own pitch. The
// prediction tests only where a source starts (inside the plane's first
// 16 x rows - 15 luma lines); from there a field macroblock's reads reach
// 19 luma lines below the last line, chroma in proportion, and rounding
// of the halved chroma vector can start a chroma source a few samples
// before the plane.
constexpr int32_t kMDReferenceMarginAbove = 2;
constexpr int32_t kMDReferenceMarginBelow = 24;

struct MDSliceTargets {
  uint8_t* mForwardPlanes[6];   // Y, Cb, Cr of the top field (= frame), then of the bottom field
  uint8_t* mBackwardPlanes[6];
  uint8_t* mDestPlanes[3];
  uint8_t* mOutputPlanes[3];
  uint8_t* mOutputRows[3];
  MDPictureBuffer* mDestBuffer;
  int32_t mDestLumaPitch;
  int32_t mDestChromaPitch;
  int32_t mOutputLeft;
  int32_t mOutputTop;
  int32_t mOutputAllocWidth;
  int32_t mOutputPitches[3];
  int32_t mReserved;
  uint32_t mTargetWord;  // geometry, flipped bit, output format, dither byte
};

// mPictureFlags bits.
constexpr uint32_t kMDFlagQScaleType = 1u << 2;
constexpr uint32_t kMDFlagAlternateScan = 1u << 3;
constexpr uint32_t kMDFlagIntraVLC = 1u << 4;
constexpr uint32_t kMDFlagConcealment = 1u << 5;
constexpr uint32_t kMDFlagFramePicture = 1u << 6;
constexpr uint32_t kMDFlagTopFieldFirst = 1u << 7;
constexpr uint32_t kMDFlagNot444 = 1u << 8;
constexpr uint32_t kMDFlag420 = 1u << 9;
constexpr int32_t kMDFlagStructureShift = 10;
constexpr uint32_t kMDFlagProgressiveFrame = 1u << 13;
constexpr uint32_t kMDFlagProgressiveSequence = 1u << 14;
constexpr uint32_t kMDFlagDeinterlace = 1u << 15;
constexpr uint32_t kMDFlagNoDirectOutput = 1u << 16;
constexpr uint32_t kMDFlagSeveralWorkers = 1u << 17;

// The operations are the core's (mpeg/md_slice_context.cpp); the kernels
// only read the fields.
struct alignas(16) MDSliceContext {
  explicit MDSliceContext(const CCountedPtr<CRelayLogger>& logger);
  MDSliceContext(const MDSliceContext&) = delete;
  MDSliceContext& operator=(const MDSliceContext&) = delete;

  // Zeroes the reserved words and the macroblock counter.
  void Clear();
  // Fills the per-picture fields from the headers (the picture's group and
  // sequence) and the targets, and chooses the kernel record. deinterlace:
  // the SD and the HD mode. False, and no record chosen (0), for a picture
  // the kernels cannot serve: no sequence, a picture type other than I, P
  // or B, no destination planes, or pitches that do not fit their 16-bit
  // plane pitch.
  bool PreparePicture(const MDPictureHeader& picture, const MDSliceTargets& targets,
                      const int32_t deinterlace[2], bool severalWorkers);
  // Calls the kernel of the picture's record for one slice; its result, or 0
  // when no kernel exists for the record.
  int32_t RunSliceKernel(MDSliceBlitterUnit& job) const;
  // Paints macroblocks first .. end - 1 of the direct-output frame black:
  // kind 2 whole macroblocks, kind 1 their top four lines.
  void FillOutputMacroblocks(int32_t kind, int32_t first, int32_t end) const;

  uint64_t mReserved0[4];
  MDSliceTargets mTargets;
  const MDSliceBlitterConstants* mConstants;
  const uint8_t* mScanMatrices;  // 4 x 64, in the picture's scan order
  const MDMacroblockTypeTable* mMacroblockTypeTable;
  uint64_t mReserved1;
  const MDBlockLayout* mBlockLayout;
  CCountedPtr<CRelayLogger> mLogger;
  float mBlendWeight;
  int32_t mMotionThreshold;
  int32_t mMBWidth;
  int32_t mMBHeight;       // rows of the picture's window: (vertical_size - 1) / 16 + 1
  // Rows the frame is coded with: a sequence that may hold field pictures
  // codes an even number, so a picture can carry a row below its window
  // that later pictures predict from.
  int32_t mCodedMBHeight;
  int32_t mMBCount;
  uint32_t mPictureFlags;
  uint32_t mFullPelMask;
  uint32_t mFCodeNibbles;
  int32_t mPictureCodingType;
  int32_t mIsMPEG2;
  int32_t mKernelRecord;
  int32_t mMacroblocksDecoded;  // added to atomically by concurrent slices
  int32_t mReserved2;
  int32_t mDitherAmplitude;
  int32_t mReserved3[4];
  uint16_t mDitherSeeds[8];
};

// ---- The slice job -------------------------------------------------------

// Kernel result words: the low 30 bits are a macroblock address.
constexpr uint32_t kMDSliceNoMacroblock = 0x40000000u;
constexpr uint32_t kMDSliceAtStartCode = 0x80000000u;
constexpr uint32_t kMDSliceAddressMask = 0x3FFFFFFFu;

struct MDSliceBlitterUnit;
// An entry stub: runs the kernel of its record on the job and leaves the
// result in mResult. record and build are the dispatcher's; stubs ignore them.
using MDSliceEntry = void (*)(MDSliceBlitterUnit& job, const void* record, int32_t build);

// The work area behind mBlockBuffer.
constexpr int32_t kMDCoefficientBlock = 0;     // 64 x int16, raster order
constexpr int32_t kMDPredictionBlock = 128;    // 64 x int16, row-major 8x8
constexpr int32_t kMDScratchMacroblock = 256;  // the output variants' macroblock
constexpr int32_t kMDBlendWeights = 1984;      // 4 x float
constexpr int32_t kMDWorkAreaBytes = 2000;

struct MDSliceBlitterUnit {
  // The core's operations around one kernel call (mpeg/md_slice_context.cpp).
  void Init(const MDSliceContext* context);
  void SetSlice(int32_t sliceRow, int32_t quantiserScale, uint8_t* contentMap);
  // Makes the slice's bits readable (expectedBits: the expected size, or
  // less than 1024 when unknown); false when no bit is.
  bool PrepareBits(CBitSource* reader, int32_t expectedBits);
  // Runs the slice once; a second call does nothing.
  void Decode();
  // Paints what the slice left undecoded in the direct-output frame; next:
  // the first macroblock of the next slice, or -1 after the last.
  void FillAfterSlice(bool topBandOnly, int32_t next);

  const MDSliceContext* mContext;
  CBitSource* mBitSource;
  const uint16_t* mDither;
  uint8_t* mContentMap;  // one bit per macroblock (0x80 >> (a & 7) of byte a >> 3), or null
  uint8_t* mBlockBuffer;
  int32_t mSliceRow;        // slice_vertical_position, 1 for the first row
  int32_t mQuantiserScale;  // the value, replaced at every quantiser_scale_code
  int32_t mErrorAddress;
  int32_t mFirstAddress;  // the kernel's: the slice's first macroblock
  int32_t mEndAddress;
  int32_t mBitsConsumed;
  int32_t mDone;
  int32_t mResult;
  // The kernel treats addresses from here on as past the picture: the first
  // macroblock of the next slice when slices run at the same time, so that
  // a damaged slice cannot write into a slice running beside it. Set by the
  // core; no limit is INT32_MAX.
  int32_t mAddressLimit;
  // The core's part before the work area.
  uint8_t mCoreArea[124];
  // The work area lies at the first 64-byte boundary in here.
  uint8_t mArea[2080];
};

// The struct-size report: count, then the sizes in the order of the check
// list (two 4-byte words, the bit reader, the targets, the 48-byte table
// descriptor group, the job, the context, the constants).
struct MDStructSizes {
  int32_t count;
  int32_t sizes[8];
};
using MDStructReport = void (*)(MDStructSizes* answer);

// One block's coefficients as its decoder meets them, for the checker:
// (run, level) pairs after the DC (intra) or from the start (non-intra).
struct MDBlockCheckInput {
  int32_t intra;
  int32_t dc;  // intra: the stored DC, bias included
  int32_t quantiserScale;
  const uint8_t* weights;  // 64, in scan order
  const uint8_t* scan;     // scan index -> raster position
  int32_t count;
  const int32_t* runs;
  const int32_t* levels;  // -2048..2047
};

// What one build of the MPEG-2 unit exports: its 28 entry stubs (record 40 +
// slot + 4 x variant), its struct-size report, and its inverse transform and
// block store for the checker (the kernels inline their own copies).
struct MDMPEG2Build {
  MDSliceEntry entries[28];
  MDStructReport structReport;
  // In place on 64 coefficients (16-byte aligned).
  void (*transform)(int16_t* block, const MDSliceBlitterConstants* constants);
  // residual + prediction, clamped, into 8 lines of 8 bytes step apart.
  void (*store)(const int16_t* residual, const int16_t* prediction, uint8_t* destination, int32_t step);
  // Inverse quantisation, saturation and mismatch control into block (64,
  // 16-byte aligned); false when a run passes the last position.
  bool (*dequantise)(const MDBlockCheckInput* input, int16_t* block);
};
