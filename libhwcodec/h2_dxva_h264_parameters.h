#pragma once
// The accelerator buffers of one H.264 picture in the bitstream-level mode:
// picture parameters, inverse-quantisation matrices, and one slice-control
// entry per slice (short or long), filled field by field from the parsed
// parameter sets, the slices, the decoded picture buffer and the reference
// tags. Both hardware back-ends' decode jobs own one of these and differ
// only in how a surface frame maps to its surface index.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "libhwcodec/h2_dxva_h264_structs.h"

class CAbstractFrame;
class CStringBuilder;
class H2HardwareRefTagHub;
class H2Picture;
class H2Slice;
class H2PictureParSet;
struct H2RefPicLists;

// A slice-entry array that grows to exactly the entries it needs, keeps its
// storage (16-byte aligned) between pictures and zeroes new entries. A grow
// that cannot be had leaves the array as it was.
template <typename Entry>
class H2DxvaEntryArray {
 public:
  H2DxvaEntryArray() = default;
  H2DxvaEntryArray(const H2DxvaEntryArray&) = delete;
  H2DxvaEntryArray& operator=(const H2DxvaEntryArray&) = delete;
  ~H2DxvaEntryArray();

  // Makes at least count entries addressable; false (nothing changed) when
  // the storage cannot grow.
  bool Reserve(int32_t count);
  // Sets the number of entries in use (at most the capacity).
  void SetCount(int32_t count);
  int32_t GetCount() const { return mCount; }
  int32_t GetCapacity() const { return mCapacity; }
  Entry* Data() { return mItems; }
  const Entry* Data() const { return mItems; }
  // Null outside [0, capacity).
  Entry* At(int32_t i) { return i >= 0 && i < mCapacity ? mItems + i : nullptr; }
  // Growth beyond this many entries fails as an exhausted heap would.
  void SetGrowthLimit(int32_t limit) { mLimit = limit; }

 private:
  Entry* mItems = nullptr;
  int32_t mCount = 0;
  int32_t mCapacity = 0;
  int32_t mLimit = kMaxEntries;
  // Far beyond any picture's slice count; keeps the byte size in range.
  static constexpr int32_t kMaxEntries = 1 << 16;
};

// What a back-end tells the fillers of its surfaces.
class H2DxvaSurfaceMap {
 public:
  virtual ~H2DxvaSurfaceMap() = default;
  // The surface index of frame; false when frame is not the back-end's kind.
  virtual bool GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const = 0;
};

class H2DxvaH264Parameters {
 public:
  H2DxvaH264Parameters();

  // The picture parameters that come from the first slice of the picture,
  // its parameter sets and the picture itself, and the matrices; the
  // reference part is left for FillReferenceFrames.
  void FillPictureParameters(const H2Slice& firstSlice, const H2Picture& picture,
                             uint32_t reportNumber);
  void FillQMatrix(const H2PictureParSet& pps);
  // The reference frame list, POC lists, frame numbers and used-for-
  // reference flags from the first slice's lists, once the target surface
  // index is known. Throws kResultPointer when a listed reference's surface
  // frame is not of the back-end's kind.
  void FillReferenceFrames(H2HardwareRefTagHub& hub, const H2Picture& picture,
                           const H2RefPicLists* lists, uint32_t reportNumber,
                           int32_t targetSurfaceIndex, const H2DxvaSurfaceMap& surfaces);
  // Long entry n (n = slices already added); kResultOutOfMemory when the
  // array cannot hold it, with nothing written.
  UlqResult FillLongFormatSlicePars(int32_t n, const H2Slice& slice, int32_t bitOffset,
                                    const H2RefPicLists* lists, const H2HardwareRefTagHub& hub,
                                    const CRelayLoggerPtr& logger, const char* function);
  // IntraPicFlag drops with the first slice that is neither I nor SI.
  void NoteSliceType(int32_t sliceType);
  // Long format: the entry count and every entry's macroblock count.
  void EndLongSlices(int32_t sliceCount, int32_t macroblockCount);
  // The buffer locations of every slice entry of the format in use: offsets
  // holds sliceCount + 1 positions, the last the rounded used size. The short
  // array grows here; kResultOutOfMemory when it cannot.
  UlqResult SetSliceLocations(bool longFormat, const int32_t* offsets, int32_t sliceCount);

  H2Dxva::DXVA_PicParams_H264 mPicParams;
  H2Dxva::DXVA_Qmatrix_H264 mQMatrix;
  H2DxvaEntryArray<H2Dxva::DXVA_Slice_H264_Short> mShortSlices;
  H2DxvaEntryArray<H2Dxva::DXVA_Slice_H264_Long> mLongSlices;
};

// What the back-end's picture result keeps of one status record.
struct H2DxvaStatusReport {
  int32_t reportNumber = 0;
  int32_t status = 0;
  bool resetFlag = false;
  uint8_t currPic = 0;
  int32_t fieldPicFlag = 0;
  int32_t function = 0;
  int32_t bufferType = 0;
  int32_t reserved = 0;
  int32_t macroblocksAffected = 0;
};

// Reads record i of a status block of size bytes; false for an empty
// record (report number 0) or one that does not lie inside the block.
bool H2DxvaReadStatusRecord(const uint8_t* block, int32_t size, int32_t i,
                            H2DxvaStatusReport& out);
// The completion line's level for a report (2: not logged); appends the
// wrong-surface remark when the report names another surface than expected
// (expected below 0: none to check).
LogLevel H2DxvaStatusReportLevel(uint8_t currPic, int32_t expectedIndex, CStringBuilder& text);
