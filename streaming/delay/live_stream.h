#pragma once
// ZPLiveStream: the pull socket that hands a live stream's samples to
// playback at their time. It reads a live gap filler (which reads the sample
// pipe the network side fills and can synthesise substitute frames) and, per
// read:
//
//   1. throws away what the filler now delivers for positions an earlier read
//      already filled in (each tag reported to the governor as Discard-Other);
//   2. reads live frames, waiting for each batch no longer than its release
//      time (the governor's; without time stamps: the untimed delay);
//   3. fills in, through the filler, the frames that did not come in time;
//   4. books a fade when the first returned frame is already late;
//   5. holds the read back until the read slack has passed since the first
//      returned frame's presentation time on the program clock;
//   6. reports the read to the governor (TrackFilled).
//
// The video and audio forms (live_stream_media.h) are what gets built; they
// forward their reads here. Positions: mOutputPosition counts the frames
// returned, mSourcePosition the frames the filler delivered; filled-in frames
// put the output ahead until their late live counterparts are discarded.
//
// Time sums (t + D x k, release and deadline arithmetic) saturate, and a
// sample duration D that is 0 or not finite never divides: the untimed frame
// cap and the fade are then one frame.
//
// One thread reads at a time; the stream holds no lock (the governor locks
// itself). The release sleep ends early when the request's agent is aborted.
#include <cstdint>

#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/data_socket.h"
#include "sockets/filler/data_pull_filler_socket.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/delay_governor_vocabulary.h"

// A live stream's frame counters (they only grow).
struct ZPLiveStats {
  int64_t mTotalFrames = 0;      // returned by reads, live and filled in
  int64_t mUnderflowFrames = 0;  // filled in
  int64_t mOverflowFrames = 0;   // booked for fading because data came late

  // "[ZPLiveStats mTotalFrames:%lld mUnderflowFrames:%lld mOverflowFrames:%lld]".
  void Print(CStringBuilder& text) const;
};

class ZPLiveStream : public CDataPullSocket {
 public:
  // source and governor are referenced (null: E_POINTER); the time base maps
  // stream units to the program clock (null: E_POINTER); name may be null.
  ZPLiveStream(const CCountedPtr<CDataPullFillerSocket>& source, const CBitstreamTimeBasePtr& timeBase,
               const ZPLiveStreamSpec& spec, const ZPDelayGovernorPtr& governor, int64_t startPosition,
               const char* name);
  ZPLiveStream(const ZPLiveStream&) = delete;
  ZPLiveStream& operator=(const ZPLiveStream&) = delete;

  // mName when set, else the object's class name.
  virtual CStringBuilder GetStreamName() const;

  const CCountedPtr<CDataPullFillerSocket>& GetSource() const { return mSource; }
  const ZPDelayGovernorPtr& GetGovernor() const { return mGovernor; }
  const ZPLiveStreamSpec& GetSpec() const { return mSpec; }
  // Written by the reading thread only; read them from there or after it.
  const ZPLiveStats& GetStats() const { return mStats; }
  int64_t GetOutputPosition() const { return mOutputPosition; }
  int64_t GetSourcePosition() const { return mSourcePosition; }

 protected:
  ~ZPLiveStream() override;

  int64_t DoRead(CDataSocketRequest& request) override;
  // The filler's length.
  int64_t DoGetLength() override;
  // The program clock; every time the read takes goes through here (the
  // release sleep itself waits on the real clock).
  virtual int64_t CurrentTime() const;

 private:
  struct ReadContext;

  // The latest program-clock time the batch starting at t (k frames; an
  // unknown t lowers k to the untimed cap) may wait for.
  int64_t ComputeReadDeadline(const CTimeValue& t, int64_t t0, int64_t& k);
  // The frames the filler may be asked for at once without time stamps:
  // fill span / D truncated, at least 1.
  int64_t UntimedFrameCap() const;
  // t + D x k, saturated; an unknown t stays unknown.
  CTimeValue OffsetByFrames(const CTimeValue& t, int64_t k) const;
  void DiscardStage(CDataSocketRequest& request, ReadContext& read);
  void DirectStage(CDataSocketRequest& request, ReadContext& read);
  void FillInStage(CDataSocketRequest& request, ReadContext& read);
  void ReleaseStage(CDataSocketRequest& request, ReadContext& read);
  void LogDiscard(const CStringBuilder& name, int64_t count, const CDataSocketRequest& sub, int64_t t0,
                  int64_t deadline);
  void PrintReadTrace(CStringBuilder& text, const CDataSocketRequest& sub, int64_t t0) const;
  // Appends a stream-unit difference in ms ("%.3f").
  void AppendUnitMs(CStringBuilder& text, const CTimeValue& difference) const;

  CCountedPtr<CDataPullFillerSocket> mSource;
  CBitstreamTimeBasePtr mTimeBase;
  ZPDelayGovernorPtr mGovernor;
  ZPLiveStreamSpec mSpec;
  ZPLiveStats mStats;
  int64_t mOutputPosition;
  int64_t mSourcePosition;
  const char* mName;
  // GetStreamName's text, made by the first read (the virtual call needs the
  // whole object) and kept: neither the name nor the class changes, and a
  // copy per read cost an allocation on every chunk.
  CStringBuilder mReadName;
  int64_t mDiscardLogWindowStart = 0;
  int32_t mDiscardLogCount = 0;
};
using ZPLiveStreamPtr = CCountedPtr<ZPLiveStream>;
