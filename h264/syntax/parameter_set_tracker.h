#pragma once
// A blitter that reconstructs nothing: it watches what the processor hands
// its blitters and keeps the raw parameter-set units (with an "avcC"
// configuration record built from them at every picture start), the parsed
// SPS and PPS objects, on request the first intra slice after a picture
// start, and a flush counter. A replacement blitter takes all of it over
// with InheritState. The hardware blitter and the stream-info tracker derive
// from it.
#include <cstdint>

#include "codec/bit_source_managers.h"
#include "h264/blitter/blitter_base.h"
#include "h264/syntax/nal_block.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"

class H2ParameterSetTracker : public D2IduroriBase {
 public:
  // startCodesInRecord: the record carries 00 00 00 01 before each unit.
  explicit H2ParameterSetTracker(bool startCodesInRecord);
  ~H2ParameterSetTracker() override;

  int32_t BeginRunSession(H2Processor* processor) override;
  void NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed) override;
  void NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool changed) override;
  int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                    int32_t lookAhead) override;
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t threadingMode, int32_t threadCount, int32_t deblockingMode,
                       H2RefPicLists& lists) override;
  int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                       const CCountedPtr<H2Slice>& slice, int64_t bitPosition,
                       H2RefPicLists& lists) override;
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* damaged,
                     int32_t primaryPicType) override;
  void PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record) override;
  void BeginFlush(const int32_t* flushCode) override;
  void EndFlush(const int32_t* flushCode) override;
  void BitstreamPictureStart(int32_t level) override;
  bool InheritState(const CCountedPtr<D2IduroriBase>& other) override;
  void CompleteRunSession(const int32_t* endCode) override;
  void CleanupRunSession() override;
  bool IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) override;
  D2IduroriStats* GetStats() override;
  void ResetStats() override;
  void SetPrimary(bool primary) override;
  void BeginApplyChanges() override;

  // The stored configuration record; false with null and 0 when none.
  bool GetConfigRecord(const uint8_t** data, int32_t* length) const;

  H2Processor* processor = nullptr;
  D2IduroriStats stats;
  bool isPrimary = false;
  bool keepIntraSlice = false;
  bool pictureStartSeen = false;
  CCountedPtr<H2SequenceParSet> sps;
  CCountedPtr<H2PictureParSet> ppsById[CNALParSets::kMaxPPS];
  int32_t flushCount = 1;
  CNALParSetsPtr parSets;
  CNALBlockPtr pendingSps;
  CNALBlockPtr pendingSpsExtension;
  CNALBlockPtr pendingPps;
  bool configRecordBuilt = false;
  const bool startCodesInRecord;
  CCountedPtr<CBitSourceInlineManager> inlineManager;
  CNALBlockPtr intraSlice;
  int32_t intraSliceFirstMb = -1;

 protected:
  void RebuildConfigRecord();

 private:
  // An escaped copy of a unit; null when it cannot be made.
  static CNALBlockPtr CopyUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record);
  void ExamineSliceUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record);
};
using H2ParameterSetTrackerPtr = CCountedPtr<H2ParameterSetTracker>;
