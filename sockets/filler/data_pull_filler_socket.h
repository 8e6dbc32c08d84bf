#pragma once
// CDataPullFillerSocket: reads a live source with holes as a gapless stream
// whose frames follow each other at one fixed duration on a time line.
//
// The source is read one segment at a time (AcquireSegment, a run of frames
// with the time stamp of its first frame). Every delivered frame takes the
// next place on the time line: a segment that is late by whole frames is
// preceded by synthesised frames (FillInFrames), content that comes too early
// is skipped, and a segment off the line by less than a frame is put onto it
// (or, with an alignment tolerance, moves the line to itself). The subclass
// supplies the four hooks; the video and audio fillers repeat frames and
// write silence.
//
// The first time stamp registers the socket as a channel of its era
// (CFillerEra), which may move it so that the channels of a group start
// together. The expected timestamp is then always the time of the next frame
// the socket will deliver.
//
// Time stamps and durations count ticks of the tag manager's time scale.
// Reads come from one thread at a time; the socket holds no lock.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "media/bitstream_tag_manager.h"
#include "sockets/core/data_socket.h"
#include "sockets/filler/filler_era.h"

class CDataPullFillerSocket : public CDataPullSocket {
 public:
  // The answers of ProcessSideband.
  static constexpr int32_t kSidebandTaken = 2;
  static constexpr int32_t kSidebandFillInMarker = 3;
  static constexpr int32_t kSidebandError = 4;

  // traits: the frames' kind (from the subclass). logger: where the socket's
  // lines go (the tag manager's logger; managers carry none themselves).
  // era: null makes a private CFillerEra on the logger. A null source or tag
  // manager throws E_POINTER; a frame duration that is not above 0 and below
  // 2^62 ticks throws 0x8C000004. name may be null (the class name is used).
  CDataPullFillerSocket(const CDataTraits& traits, const CDataPullSocketPtr& source,
                        const CCountedPtr<CBitstreamTagManager>& tagManager,
                        const CRelayLoggerPtr& logger, const CTimeValue& frameDuration,
                        const CCountedPtr<CFillerEra>& era,
                        const CTimeValue& initialDefaultTimestamp,
                        const CTimeValue& alignmentTolerance, const char* name,
                        bool normalizeSideband);

  // Whether content can be synthesised (DoRead does not ask).
  virtual bool HasFillInContent() = 0;
  // Synthesises the requested frames into the request's frames, the first
  // at start, with their tags in the request's own sideband at positions
  // from 0; completes the request and answers its count.
  virtual int64_t FillInFrames(CDataSocketRequest& request, const CTimeValue& start,
                               const CTimeValue& reference) = 0;
  // The name, set to the class name first when it is empty.
  virtual const char* GetName();
  // Takes the next segment from the source: sets segmentTimestamp (unset on
  // failure), completes the request (which carries no frames) and answers
  // the segment's length in frames.
  virtual int64_t AcquireSegment(CDataSocketRequest& request, CTimeValue& segmentTimestamp,
                                 const CTimeValue& reference) = 0;
  // Copies frames of the current segment from the request's position (the
  // segment read position), the first stamped timestamp, with their tags at
  // segment positions; completes the request and answers its count.
  virtual int64_t CopyFrames(CDataSocketRequest& request, const CTimeValue& timestamp) = 0;
  // Takes a segment's sideband (count frames from firstPosition): every tag
  // is noted as filled; an initial fill-in marker becomes the last tag
  // (kSidebandFillInMarker; a second one while a last tag is held is an
  // error); otherwise the segment's playback mapping and its tag become the
  // time mapping and the last tag (kSidebandTaken). kSidebandError when no
  // valid mapping with a tag results.
  virtual int32_t ProcessSideband(const CSidebandList& sideband, int64_t count,
                                  int64_t firstPosition, const CTimeValue& reference);

  // Replaces the request's sideband target by one tag at position: its first
  // tag, or a clone of the last tag, stamped timestamp. 0, or 0x8C000005
  // when no tag can be made.
  UlqResult NormalizeSideband(CDataSocketRequest& request, const CTimeValue& timestamp,
                              int64_t position);
  // Starts the time line at t (an unset or unusable t: at the initial
  // default timestamp) and registers with the era, which may move it.
  void ComputeFirstInputTimestamp(const CTimeValue& t);
  // The time of the next frame; with startIfUnset an unstarted line starts
  // with fill-in content at the initial default timestamp.
  CTimeValue GetExpectedTimestamp(bool startIfUnset);

  const CTimeValue& GetFrameDuration() const { return mFrameDuration; }
  // The fill seconds the socket was built with, in ticks.
  const CTimeValue& GetAlignmentTolerance() const { return mAlignmentTolerance; }
  const CTimeValue& GetFirstTimestamp() const { return mFirstTimestamp; }
  const CTimeMapping& GetTimeMapping() const { return mTimeMapping; }
  int64_t GetRunningTotal() const { return mRunningTotal; }
  const CCountedPtr<CBitstreamTag>& GetLastTag() const { return mLastTag; }
  int32_t GetLastSequenceNumber() const { return mLastSequenceNumber; }
  const CCountedPtr<CFillerEra>& GetEra() const { return mEra; }
  const CCountedPtr<CBitstreamTagManager>& GetTagManager() const { return mTagManager; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  // Logs name + " destructed.", leaves the era, then releases the rest.
  ~CDataPullFillerSocket() override;

  int64_t DoRead(CDataSocketRequest& request) override;

  CCountedPtr<CBitstreamTag> mLastTag;
  CTimeMapping mTimeMapping;
  int32_t mLastSequenceNumber = -1;
  CDataPullSocketPtr mSource;
  CCountedPtr<CFillerEra> mEra;
  CCountedPtr<CFillerEraRegistration> mEraRegistration;
  CTimeValue mFrameDuration;
  CTimeValue mAlignmentTolerance;
  CTimeValue mInitialDefaultTimestamp;
  CTimeValue mSegmentTimestamp;
  CTimeValue mExpectedTimestamp;
  CTimeValue mFirstTimestamp;
  int64_t mRunningTotal = 0;
  int64_t mSegmentReadPosition = 0;
  int64_t mSegmentLength = 0;
  CCountedPtr<CBitstreamTagManager> mTagManager;
  CRelayLoggerPtr mLogger;
  CStringBuilder mName;
  bool mNormalizeSideband;

 private:
  // Moves a hook's own sideband into the read's target, positions shifted.
  static void AdoptSideband(CDataSocketRequest& request, CDataSocketRequest& sub, int64_t shift);
};
