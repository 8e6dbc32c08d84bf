#pragma once
// The contexts of the four kernel units: each kernel takes exactly one
// pointer, its unit's context, and finds everything else through it. The
// host fills a context per picture and per slice (d2idurori_units.cpp,
// d2idurori_setup_slice.cpp); the kernel builds only read and write fields.
//
// Plain data plus declarations: the member functions are defined in host
// files only, so a kernel build that includes this header emits no code of
// its own for them. Host objects that carry C++ state (log rows, the cached
// slice-group record) are reached through pointers. Fields that the parse
// and reconstruction sides of one slice share across threads are plain
// int32 words accessed with std::atomic_ref (acquire loads, release stores).
#include <cstdint>

#include "base/objects/result.h"
#include "h264/kernels/d2idurori_records.h"

class CBitSource;
class CNALSource;
class CRelayLogger;
class H2Picture;
class H2Slice;
class H2SliceGroupInfo;
class MDLogChannels;
class MDLogRows;
struct H2RefPicLists;

struct D2IduroriBackUnit;
struct D2IduroriDeblockUnit;
// The kernel-visible part of a blitter picture (d2idurori_picture_block.h).
struct D2IduroriPictureBlock;

// An interpolation kernel: fetches one prediction block for the
// reconstruction kernels and answers the end of what it wrote.
using D2IduroriInterpKernel = uint8_t* (*)(uint8_t* destination, const D2IduroriPredOp* operation,
                                           int32_t stride);

// The growable arrays of the contexts share CShortArray's layout: items is the
// first element (16-byte aligned), itemsCopy the same pointer again, block the
// heap block as allocated. Operations: d2idurori_setup_arrays.h.
struct CByteArray {
  uint8_t* items;
  uint8_t* itemsCopy;
  void* block;
  int32_t count;
  int32_t capacity;
};

struct CIntArray {
  int32_t* items;
  int32_t* itemsCopy;
  void* block;
  int32_t count;
  int32_t capacity;
};

// Loop-filter grid; new elements are 0xFF000000 (slice 255: not decoded).
struct CMacroblockArray {
  D2IduroriMacroblock* items;
  D2IduroriMacroblock* itemsCopy;
  void* block;
  int32_t count;
  int32_t capacity;
};

// Ring of fixed-size units through which a parse kernel hands records to a
// reconstruction kernel. A record occupies consecutive units and is never
// split: one that ends at or past size sets wrapMark to its end and the next
// record starts at unit 0. Free room: readPos - writePos, plus size when that
// is not positive. Invariant: capacity >= size + reserve + 2.
//
// The writer and the reader of a ring run on two cores at once: each
// position lies at least a cache line away from every other field, so that
// the writer's store of writePos and the reader's store of readPos, one of
// each per macroblock, do not take the line of the other position (and of
// the layout that both read per macroblock) away from the other core.
// wrapMark, written once a lap and read at every record, has a line of its
// own too.
struct D2IduroriRing {
  uint8_t* storage;  // 32-byte aligned, capacity * unitSize bytes
  int32_t unitSize;
  int32_t initialSize;
  int32_t size;
  int32_t capacity;
  int32_t reserve;
  uint8_t readLine[64];
  int32_t readPos;  // written by the reader only
  uint8_t writeLine[60];
  int32_t writePos;  // written by the writer only
  uint8_t wrapLine[60];
  int32_t wrapMark;
  uint8_t tailLine[60];

  // capacity := max(minCapacity, size + reserve + 2); storage zeroed.
  // Returns 0 or kD2OutOfMemory (storage null then).
  UlqResult Create(int32_t unitSizeBytes, int32_t sizeUnits, int32_t reserveUnits,
                   int32_t minCapacity);
  void Destroy();
  // Changes the modulus to newSize keeping the used units in order; grows
  // the storage to at least minCapacity units. 0, kD2OutOfMemory (ring
  // unchanged) or kD2RingTooFull (newSize not above reserve + used).
  UlqResult Resize(int32_t newSize, int32_t minCapacity);
  int64_t ByteCapacity() const;
};

// The unit sizes of the reconstruction context's rings: mbRing 16 bytes
// (records are whole units), predOpRing one operation a unit. The kernels
// address the rings' slots by these, and refuse rings laid out otherwise.
constexpr int32_t kD2MbRingUnit = 16;
constexpr int32_t kD2PredOpRingUnit = 32;

// Offsets of the regions of the parse context's scratch block.
constexpr int32_t kD2ScratchLeftMvd = 0;         // 32 bytes
constexpr int32_t kD2ScratchConstVectors = 32;   // 4 x 8 int16: 1; 2; 2,0..; 1,0..
constexpr int32_t kD2ScratchLeftBytes = 96;      // 32 bytes
constexpr int32_t kD2ScratchFurtherLeft = 128;   // 16 bytes
constexpr int32_t kD2ScratchWork = 144;          // 1280 bytes
constexpr int32_t kD2ScratchBytes = 1424;
constexpr int32_t kD2BackWorkBytes = 3168;
// The loop-filter context's block for the tables a walk builds per picture.
constexpr int32_t kD2DeblockTablesBytes = 12288;

// Context of the parse kernels.
struct D2IduroriFrontUnit {
  MDLogRows* logRows;
  CByteArray topNeighbourBytes;  // 16 bytes per column (two rows of 8)
  CByteArray topCabacBytes;      // 32 bytes per column
  CByteArray mbPairBytes;        // 8 bytes per padded column
  CShortArray columnWords;       // 2 words per padded column
  uint8_t* scratch;              // kD2ScratchBytes, 64-byte aligned
  CBitSource* bitSource;
  D2IduroriPictureBlock* directModeVars;
  const D2IduroriConstants* constants;
  D2IduroriBackUnit* backUnit;
  D2IduroriDeblockUnit* deblockUnit;
  CNALSource* ownedNalSource;
  int32_t sliceIndex;
  int32_t widthInMbs;
  int32_t heightInMbs;
  int32_t heightInMapUnits;
  int32_t picSizeInMbs;
  int32_t lastMbInRow;
  int32_t firstMbAddr;
  int32_t sliceQp;
  int32_t sliceMode;
  int32_t chromaQpOffset;        // chroma_qp_index_offset + 12
  int32_t secondChromaQpOffset;  // second_chroma_qp_index_offset + 12
  int32_t maxRefIdxL0;
  int32_t maxRefIdxL1;
  int32_t paddedWidthInMbs;
  int32_t result;
  uint8_t qpDeltaTracker;
  uint8_t topLeftUnavailable;  // 0x40: top-left neighbour not available
  // 1 when no other slice of the picture decodes while this one does (the
  // task runs inline, as every slice does): its loop-filter grid claims
  // then need no locked exchange, whose drain of the stores before it cost
  // more than the rest of the macroblock's entry. Set by the task after
  // Prepare, which clears it.
  uint8_t claimsAlone;
  // 1 when the slice's reconstruction bounds the reference rows that an
  // inter macroblock reads by the vectors its record notes (kD2BackRowRefs):
  // the frame kernels then note them. Set by the task after Prepare, which
  // clears it.
  uint8_t notesVectors;
  uint16_t topLeftInfo[2];
  uint16_t leftInfo[2];
  // One 1408-byte block: six bytes per state (rangeTabLPS[4], transIdxLPS
  // and transIdxMPS per valMPS), then one (pStateIdx << 1 | valMPS) byte per
  // ctxIdx.
  alignas(16) uint8_t cabacTransition[64][6];
  uint8_t cabacStates[1024];
  uint64_t cabacWindow;
  int32_t cabacRange;
  int32_t cabacLookahead;
  int32_t cabacResume;
  int32_t nextMbAddr;
  int32_t lastResult;      // -10,000,000 until the slice has one
  int32_t pendingSkipRun;  // -1: none
  int32_t pairFieldFlag;
  int32_t suspended;       // 0 none, 1 mbRing full, 2 predOpRing full, 3 (kD2FrontRowStop) co-located stop
  // What the frame kernels (not the pair kernels) do between two
  // macroblocks for the task. rowDone, when set, is called as the next
  // macroblock begins a row other than the call's first: the macroblocks
  // before parsedEnd are whole (records published, motion written); it may
  // move colocatedMbEnd on. At macroblock colocatedMbEnd and after, the call
  // ends (suspended 3): its co-located motion is not final yet (the
  // picture's size: never). Set by the task after Prepare, which clears
  // them.
  void (*rowDone)(D2IduroriFrontUnit* unit, int32_t parsedEnd);
  void* rowOwner;
  int32_t colocatedMbEnd;

  explicit D2IduroriFrontUnit(MDLogChannels* logOwner);
  ~D2IduroriFrontUnit();
  D2IduroriFrontUnit(const D2IduroriFrontUnit&) = delete;
  D2IduroriFrontUnit& operator=(const D2IduroriFrontUnit&) = delete;

  // Records the picture block and its dimensions and grows the top arrays.
  // 0, or E_OUTOFMEMORY when an array cannot grow to the picture's width.
  UlqResult SizeForPicture(D2IduroriPictureBlock* picture);
  // 0 or kD2QpOutOfRange. dumpChannel: the open "mdqmatrix" channel or null.
  UlqResult SetUpSlice(const H2Slice& slice, int32_t sliceNumber, CRelayLogger* dumpChannel);
  void SetTargets(D2IduroriBackUnit* back, D2IduroriDeblockUnit* deblock);
  // SizeForPicture, SetUpSlice, SetTargets; the first failure is returned.
  UlqResult Prepare(D2IduroriPictureBlock* picture, const H2Slice& slice, int32_t sliceNumber,
                    CRelayLogger* dumpChannel, D2IduroriBackUnit* back,
                    D2IduroriDeblockUnit* deblock);
  // The kernel record 0-15 of the slice, or kD2InvalidSliceType.
  int32_t GetKernelRecord() const;
  // Makes source's bit reader (or, with privateCopy, that of an owned copy
  // of source) the slice's bitSource.
  void BindSliceData(CNALSource* source, bool privateCopy);
  // Reports the macroblocks first..end to the deblock unit (when end > 0)
  // and lets go of the slice data.
  void FinishSlice(int32_t firstAddr, int32_t endAddr);
};

// The record number of a slice-mode word (shared by all three kernel
// tables), or kD2InvalidSliceType for SP and SI slices.
int32_t D2KernelRecordForSliceMode(int32_t sliceMode);

// D2IduroriFrontUnit::suspended when the call ended before a macroblock
// whose co-located rows are not final.
constexpr int32_t kD2FrontRowStop = 3;

// Bits of D2IduroriBackUnit::rowFollow and its starved codes.
constexpr int32_t kD2BackRowStops = 1;      // stop at the end of every row
constexpr int32_t kD2BackRowRefs = 2;       // test the reference rows of inter macroblocks
constexpr int32_t kD2BackRowBothLists = 4;  // the vectors of list 1 count too (B slices)
constexpr int32_t kD2BackWaitRows = 2;
constexpr int32_t kD2BackRowEnd = 3;

// What a slice's weighted-prediction table of one structure leaves to
// decide per macroblock, as the reconstruction kernels plan it (their
// BackWeightPlan). Plain data: the unit is zeroed with memset.
struct D2IduroriWeightPlan {
  bool weighted;
  bool plainOne[3][2];
  bool plainBoth[3];
  int32_t list0Limit;
  uint32_t plainAlone[2];
};

// Context of the reconstruction kernels.
struct D2IduroriBackUnit {
  D2IduroriRing mbRing;      // 16-byte units
  D2IduroriRing predOpRing;  // 32-byte units
  MDLogRows* logRows;
  H2SliceGroupInfo* sliceGroupCache;
  CIntArray sliceGroupMap;
  CIntArray nextMbMaps[3];  // 0 frame, 1 field, 2 MBAFF frame
  H2WeightedPredVars weightedPred[3];  // 0 picture, 1 top-field MBs, 2 bottom
  D2IduroriDeblockUnit* deblockUnit;
  const D2IduroriConstants* constants;
  const int32_t* nextMbMap;
  uint8_t* work;  // kD2BackWorkBytes, 64-byte aligned
  int32_t sliceMode;
  int32_t widthInMbs;
  int32_t picSizeInMbs;
  int32_t firstMbAddr;
  int32_t paddedWidthInMbs;
  int32_t sliceIndex;
  int32_t numRefIdxL0;
  int32_t progressPos;
  int32_t starved;
  int32_t reconWords[2];
  int32_t parseEndPos;
  int32_t busyFlag;  // claimed 0 -> 1 by compare-exchange
  int32_t result;
  // Row following (kD2BackRow... bits; 0 off). The kernel stops after the
  // last macroblock of each row with starved kD2BackRowEnd when asked to,
  // and before an inter macroblock whose reference reads need more final
  // rows than refRowsReady with starved kD2BackWaitRows and rowsNeeded set.
  // doneMbEnd: one past the last macroblock reconstructed.
  int32_t rowFollow;
  int32_t heightInMbs;
  int32_t refRowsReady;
  int32_t rowsNeeded;
  int32_t doneMbEnd;
  // The plans of weightedPred's structures, made by the kernel's first call
  // of a slice and kept for the calls after it (a kernel that follows the
  // rows returns at every row it waits for and is called again).
  // weightPlansMade: how many structures weightPlans holds (0 none); kept
  // only while weightPlansKept is set, which SetUpSlice does once it has
  // filled the tables, clearing weightPlansMade. Whoever changes the tables
  // of a unit set up so clears weightPlansMade; a unit never set up (zeroed)
  // is planned on every call.
  D2IduroriWeightPlan weightPlans[3];
  int32_t weightPlansKept;
  int32_t weightPlansMade;
  D2IduroriInterpKernel lumaInterp[32];   // xFrac + 4 yFrac + 16 edge
  D2IduroriInterpKernel chromaInterp[8];  // (xFrac>0) + 2 (yFrac>0) + 4 edge

  explicit D2IduroriBackUnit(MDLogChannels* logOwner);
  ~D2IduroriBackUnit();
  D2IduroriBackUnit(const D2IduroriBackUnit&) = delete;
  D2IduroriBackUnit& operator=(const D2IduroriBackUnit&) = delete;

  // Whether both rings and the work block were allocated.
  bool IsValid() const;
  UlqResult SizeForPicture(int32_t width, int32_t height);
  // 0 or E_OUTOFMEMORY. lists: this slice's own reference lists (null: none).
  UlqResult SetUpSlice(const H2Picture& current, const H2Slice& slice, int32_t sliceMode,
                       int32_t sliceNumber, const H2RefPicLists* lists);
  UlqResult Prepare(int32_t width, int32_t height, const H2Picture& current, const H2Slice& slice,
                    int32_t sliceMode, int32_t sliceNumber, const H2RefPicLists* lists,
                    D2IduroriDeblockUnit* deblock);
  void SetDeblockUnit(D2IduroriDeblockUnit* deblock);
};

// Context of the single-pass kernels: a parse context followed by a
// reconstruction context.
struct D2IduroriSingleUnit {
  D2IduroriFrontUnit front;
  D2IduroriBackUnit back;

  explicit D2IduroriSingleUnit(MDLogChannels* logOwner);
};

// Context of the loop-filter kernel, one per picture in flight.
struct D2IduroriDeblockUnit {
  D2IduroriStats stats;
  MDLogRows* logRows;
  // paddedWidth x ((height + 3) & ~1) entries; macroblock (x, y) at
  // (y + 1) * paddedWidth + x + 1 (a border row above, a column at the left).
  CMacroblockArray macroblocks;
  uint8_t* varSets;  // the header before the picture's three D2IduroriVarSet
  const D2IduroriConstants* constants;
  int32_t maxMbEnd;    // atomic
  int32_t decodedMbs;  // atomic
  int32_t pictureStructure;  // bit 5 field_pic_flag, bit 6 bottom_field_flag, bit 7 MBAFF frame
  int32_t widthInMbs;
  int32_t sliceCount;
  int32_t pictureFlag;
  int32_t filterSkipLevel;
  // Macroblock rows [filterRows[0], filterRows[1]) for the next kernel call
  // (filterRows[1] 0: the whole picture; negative: from filterRows[0] to
  // maxMbEnd).
  int32_t filterRows[2];
  CIntArray refIdentities[2];
  D2IduroriSlice slices[256];
  // One byte per entry of macroblocks: 1 when the macroblock was coded with
  // the 8x8 transform, whose luma edges 1 and 3 are not filtered. Zeroed
  // with the grid; empty (null items) reads as 0 everywhere.
  CByteArray transformSizes;
  // The tables a walk builds from the picture (reference identities, codes,
  // thresholds), kept in walkTables (kD2DeblockTablesBytes, owned) for the
  // next walk of the same picture: a walk that follows the rows is called
  // once per row or two. SetUpPicture gives every picture a new, non-zero
  // tablesSerial; 0 keeps nothing.
  void* walkTables;
  uint32_t tablesSerial;

  explicit D2IduroriDeblockUnit(MDLogChannels* logOwner);
  ~D2IduroriDeblockUnit();
  D2IduroriDeblockUnit(const D2IduroriDeblockUnit&) = delete;
  D2IduroriDeblockUnit& operator=(const D2IduroriDeblockUnit&) = delete;

  // Sizes the grid for the picture and resets every entry to 0xFF000000, so
  // that no macroblock of an earlier picture looks decoded. 0 or
  // E_OUTOFMEMORY.
  UlqResult SetUpPicture(const H2Picture& picture, const H2Slice& firstSlice, int32_t width,
                         int32_t height);
  // list: the slice's own reference lists (null: none).
  UlqResult AddSlice(const H2Slice& slice, int32_t sliceNumber, const H2RefPicLists* list);
  void AddProgress(int32_t firstAddr, int32_t endAddr);
};
