#pragma once
// Pump sockets: move frames by themselves from a source pull socket to a
// target push socket, chunk by chunk through a buffer of their own, keeping
// the frames' sideband (translated from source to target positions).
//
//   CCountedPtr<CDataPumpSocket> pump(new CDataPumpSocket(source, target, 16,
//                                                        nullptr, false, "pump"));
//   CDataSocketRequest r(CFramePointer(), 100, 0, nullptr, deadline, agent, 0);
//   pump->Pump(r, 0);   // 100 frames from source position 0 to target position 0
//
// The request's position is where the source is read and moves on as frames
// are read; its count is the number of frames to move (negative: all that
// the source has). Frames the target did not take stay buffered and are
// written first, uncounted, by the next call. A hook socket may see and
// filter every chunk (the forward pump socket is the base of such filters).
#include <cstdint>

#include "base/text/string_builder.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

class CDataPumpSocket : public CDataSocket {
 public:
  // A null source throws E_POINTER; a target whose traits do not match the
  // source's throws 0x8C000004. A maximum chunk below 1 counts as 1.
  CDataPumpSocket(const CDataPullSocketPtr& source, const CDataPushSocketPtr& target,
                  int64_t maxChunk, Progress* progress, bool clearAfterWrite,
                  const char* name);
  ~CDataPumpSocket() override;

  // "[Pump " fields "]".
  void Print(CStringBuilder& text) const override;

  // Moves request.requested frames from the source at request.position to
  // the target at targetPosition; answers the frames written by this call.
  virtual int64_t Pump(CDataSocketRequest& request, int64_t targetPosition);
  // A per-call context for ProcessIteration (released when the call ends);
  // none in the base.
  virtual void MakeIterationHelper(CCountedObjectPtr& out, CDataSocketRequest& request);
  // Converts a chunk after it was read; a negative code ends the call with
  // it. 0 in the base.
  virtual int32_t ProcessIteration(CCountedObject* context, const CFramePointer& frames,
                                   int64_t count);
  // The pump loop, with hook (may be null) seeing every chunk.
  virtual int64_t DoPump(CDataSocketRequest& request, int64_t targetPosition,
                         CDataSocket* hook);

  // The operation that drives the pump (not owned; may be null).
  void SetProgress(Progress* progress) { mProgress = progress; }
  Progress* GetProgress() const { return mProgress; }
  const CDataPullSocketPtr& GetSource() const { return mSource; }
  const CDataPushSocketPtr& GetPumpTarget() const { return mTarget; }
  int64_t GetMaxChunk() const { return mMaxChunk; }
  bool GetClearAfterWrite() const { return mClearAfterWrite; }
  const CStringBuilder& GetName() const { return mName; }
  // Stream position of the next frame written to the target.
  int64_t GetTargetPosition() const { return mTargetPosition; }
  // Frames read and not yet taken by the target.
  int64_t GetBufferedCount() const { return mFillCount - mReadIndex; }

 private:
  // What a call learns once about the sockets it moves frames between.
  struct CallEnds;
  // How a write of the buffered frames left the call.
  enum class WriteOutcome { kStop, kGoOn, kChunkDone };
  // Writes the buffered frames through the call's write record (rest holds
  // the sideband of a partly written chunk's rest): kStop when the call must
  // end, kGoOn when the read that filled the buffer is still to be looked
  // at. kFresh: the buffer holds a chunk just read by read and nothing of it
  // was written yet; kChunkDone: that chunk is done, read included.
  template <bool kHooked, bool kFresh>
  WriteOutcome WriteBuffered(CDataSocketRequest& request, const CDataSocketRequest& read,
                         CDataSocketRequest& write, CSidebandList& rest, CallEnds& ends,
                         CDataSocket* hook, bool counted, int64_t& total, bool& writeFailed);
  // DoPump's loop over the chunks; kHooked: hook (not null) sees them.
  template <bool kHooked>
  int64_t PumpChunks(CDataSocketRequest& request, int64_t count, int64_t chunk,
                     int64_t targetPosition, CCountedObject* context, bool converts,
                     CDataSocket* hook);

  CDataPullSocketPtr mSource;
  CDataPushSocketPtr mTarget;
  int64_t mTargetPosition = kSeqPosition;
  int64_t mReadIndex = 0;
  int64_t mFillCount = 0;
  CFrameArray mBuffer;
  // Sideband of the buffered frames in target positions (a sequential target
  // counts from the next unwritten frame).
  CSidebandList mSideband;
  int64_t mMaxChunk;
  Progress* mProgress;
  CStringBuilder mName;
  bool mClearAfterWrite;
};

using CDataPumpSocketPtr = CCountedPtr<CDataPumpSocket>;

// The base of pump filters: runs its target pump's loop with itself as the
// hook socket.
class CDataForwardPumpSocket : public CDataPumpSocket {
 public:
  // Built over the target pump's source and target with its maximum chunk,
  // progress and clear-after-write flag; a null target throws E_POINTER.
  explicit CDataForwardPumpSocket(const CDataPumpSocketPtr& target);

  // "Target: " target " " before the base fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[ForwardPump " fields "]".
  void Print(CStringBuilder& text) const override;
  // The target pump's DoPump with this socket as hook; 0x8C000005 without a
  // target.
  int64_t Pump(CDataSocketRequest& request, int64_t targetPosition) override;
  virtual CDataPumpSocketPtr& GetTarget() { return mTargetPump; }

 private:
  CDataPumpSocketPtr mTargetPump;
};
