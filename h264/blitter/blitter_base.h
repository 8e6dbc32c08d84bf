#pragma once
// The blitter interface: what the H.264 processor drives to turn parsed
// pictures into output. The software blitter reconstructs; the parameter-set
// tracker only watches; the hardware blitter hands pictures to a GPU. The
// processor keeps up to four blitters, one of them primary: only the primary
// answers the questions (CanDecode, GetPipelineDepth, IsHardware, GetStats).
//
// The 30 virtual operations keep their slot order; an implementation may add
// operations after slot 29.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "h264/kernels/d2idurori_records.h"

class CNALSource;
class H2Frame;
class H2FrameBuffer;
class H2Picture;
class H2PictureParSet;
class H2Processor;
class H2SequenceParSet;
class H2Slice;
struct H2NALUnitRecord;

// The reference picture lists of the current slice: list 0 and list 1.
struct H2RefPicLists {
  // 32 entries plus the one the list modification shifts out.
  static constexpr int32_t kMaxEntries = 33;
  CCountedPtr<H2Picture> entries[2][kMaxEntries];
  int32_t counts[2] = {0, 0};
  // Lengths of the initial lists before they were cut to the active sizes.
  int32_t available[2] = {0, 0};

  void Clear();
};

// CanDecode dispositions.
enum D2Disposition : int32_t {
  kD2Keep = 0,
  kD2Ask = 1,
  kD2Drop = 2,
};

// Threading modes of BeginPicture: how a picture's slice tasks and its loop
// filter run, inline on the decoder thread or queued on its scheduler.
enum D2ThreadingMode : int32_t {
  kD2ThreadSingleInline = 0,        // single-pass tasks and loop filter inline
  kD2ThreadSingleQueued = 1,        // single-pass tasks and loop filter queued
  kD2ThreadSplitInline = 2,         // parse, then reconstruction, all inline
  kD2ThreadSplitWaitEachSlice = 3,  // reconstruction queued, each slice done before the next
  kD2ThreadSplitQueuedFilter = 4,   // reconstruction and loop filter queued
  kD2ThreadSplitQueued = 5,         // parse, reconstruction and loop filter queued
};

// Levels of a possible picture start (BitstreamPictureStart): the lower the
// level, the surer the sign. Every slice resets the level to kPicStartNone.
enum D2PicStartLevel : int32_t {
  kPicStartDelimiter = 1,   // access-unit delimiter
  kPicStartSps = 2,
  kPicStartSeiOrPps = 3,
  kPicStartNewPicture = 4,  // first slice of a new picture
  kPicStartNone = 5,
};

class D2IduroriBase : public virtual CCountedObject {
 public:
  // Slot 0: once per run, with the processor; 0 is success.
  virtual int32_t BeginRunSession(H2Processor* processor);
  // Slot 1: after every SPS the processor accepted.
  virtual void NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed);
  // Slot 2: before a differing SPS replaces the current one.
  virtual void SequenceParSetChanging(const CCountedPtr<H2SequenceParSet>& sps);
  // Slot 3: after every PPS the processor accepted and stored.
  virtual void NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool changed);
  // Slot 4: kD2Drop when a drop is requested, else kD2Ask.
  virtual int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                            int32_t lookAhead);
  // Slot 5: 0 means the blitter takes the picture's slices.
  virtual int32_t BeginPicture(const CCountedPtr<H2Picture>& picture,
                               const CCountedPtr<H2Slice>& slice, int32_t threadingMode,
                               int32_t threadCount, int32_t deblockingMode,
                               H2RefPicLists& lists) = 0;
  // Slot 6: the NAL source stands at the first bit of the slice data.
  virtual int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                               const CCountedPtr<H2Slice>& slice, int64_t bitPosition,
                               H2RefPicLists& lists) = 0;
  // Slot 7: *damaged was cleared by the caller; primaryPicType 0-7.
  virtual int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* damaged,
                             int32_t primaryPicType) = 0;
  // Slot 8: the unit's bytes from its header byte on.
  virtual void PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record);
  // Slot 9.
  virtual void EndNALUnit();
  // Slots 10-15: frame-store and frame-buffer events.
  virtual void FrameBufferAdded(const CCountedPtr<H2FrameBuffer>& buffer);
  virtual void FrameAdded(const CCountedPtr<H2Frame>& frame);
  virtual void FrameQueuedForOutput(const CCountedPtr<H2Frame>& frame);
  virtual void FrameRemoved(const CCountedPtr<H2Frame>& frame);
  // On whichever thread lets the buffer go.
  virtual void FrameBufferReleased(H2FrameBuffer* buffer);
  virtual void FrameReady(const CCountedPtr<H2FrameBuffer>& buffer);
  // Slots 16, 17: around a flush of the decoded picture buffer.
  virtual void BeginFlush(const int32_t* flushCode);
  virtual void EndFlush(const int32_t* flushCode);
  // Slot 18: a D2PicStartLevel from kPicStartDelimiter to kPicStartNewPicture.
  virtual void BitstreamPictureStart(int32_t level);
  // Slot 19: false here.
  virtual bool InheritState(const CCountedPtr<D2IduroriBase>& other);
  // Slot 20: *endCode is 3 when the run was aborted.
  virtual void CompleteRunSession(const int32_t* endCode);
  // Slot 21.
  virtual void CleanupRunSession();
  // Slot 22: pictures kept in flight beyond the processor's own; 0 here.
  virtual int32_t GetPipelineDepth();
  // Slot 23: whether conversion tasks of finished frames may be queued now;
  // true here.
  virtual bool IsHardware();
  // Slots 24-27.
  virtual bool IsOwnedBy(const CCountedPtr<H2FrameBuffer>& buffer) = 0;
  virtual D2IduroriStats* GetStats() = 0;
  virtual void ResetStats() = 0;
  virtual void SetPrimary(bool primary) = 0;
  // Slots 28, 29: around the emitter's change handling at an I picture.
  virtual void BeginApplyChanges();
  virtual void EndApplyChanges();
};
using D2IduroriBasePtr = CCountedPtr<D2IduroriBase>;
