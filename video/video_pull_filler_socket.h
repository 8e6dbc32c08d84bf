#pragma once
// CVideoPullFillerSocket: the video gap filler of live streams. It reads a
// live video source whose frames arrive with holes and at uneven times and
// delivers a gapless stream on the time line of the stream's tag manager,
// one frame per frame period:
//
//   - every source frame passes a rate limiter at the nominal frame period
//     first: frames that come more often than that are dropped before they
//     reach the time line (a 60 frames/s source into a 30 frames/s filler
//     loses about every second frame);
//   - a hole is noticed when the frame after it arrives; it is filled by
//     repeating that frame, each repeat under a makeshift tag (a copy of the
//     frame's tag re-stamped to the repeat's place, numbered on from the last
//     sequence number when that is above 0); then the frame follows under
//     its own tag;
//   - an initial fill-in marker frame (a tag that withholds its creation
//     time) is never delivered: it only supplies the content and the tag to
//     fill with until a real frame comes.
//
//   CCountedPtr<CVideoPullFillerSocket> filler(new CVideoPullFillerSocket(
//       source, 30.0, tagManager, logger, era, CTimeValue(int64_t{1}), 0, "Live video",
//       0.5 / 30.0, false));
//   filler->Read(frames, n, kSeqPosition, &tags, deadline, nullptr);
//
// Frames are counted CAbstractFrame pointers; a repeat is one more
// reference to the same frame object. Reads come from one thread at a time.
#include <atomic>
#include <cstdint>

#include "sockets/filler/data_pull_filler_socket.h"
#include "sockets/filters/rate_limiter_logic.h"
#include "video/video_sockets.h"

class CVideoPullFillerSocket : public CVideoPullSocket, public CDataPullFillerSocket, public CRateLimiterLogic {
 public:
  // frameRate: frames per second; the frame duration is the tag manager's
  // time scale / frameRate ticks. A frame rate that is not a positive finite
  // number, or a duration that rounds to 0 ticks or less, is refused with
  // 0x8C000004 (every fill-in and skip divides by the duration). logger:
  // the socket's lines (the tag manager's logger). sourceStart: the stream
  // position of the first source read (kSeqPosition: read sequentially).
  // toleranceSeconds: how far off the line a frame may be and still move the
  // line to itself. A null source or tag manager throws E_POINTER.
  CVideoPullFillerSocket(const CVideoPullSocketPtr& source, double frameRate,
                         const CCountedPtr<CBitstreamTagManager>& tagManager, const CRelayLoggerPtr& logger,
                         const CCountedPtr<CFillerEra>& era, const CTimeValue& initialDefaultTimestamp,
                         int64_t sourceStart, const char* name, double toleranceSeconds, bool normalizeSideband);
  // Logs name + " video filler destructed.".
  ~CVideoPullFillerSocket() override;

  // Both views print as a video pull socket.
  void Print(CStringBuilder& text) const override;
  // Once a frame was read: kind AliasOrBlit with that frame's description;
  // before, the base answer (kind 0).
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;

  // A last frame and a last tag are held; safe to ask from any thread.
  bool HasFillInContent() override;
  // Repeats the last frame into every requested slot (never more), under
  // makeshift tags one frame duration apart from start.
  int64_t FillInFrames(CDataSocketRequest& request, const CTimeValue& start, const CTimeValue& reference) override;
  // Reads the source until a frame with a usable tag passes the rate
  // limiter (1 frame), or the source fails or runs dry (0 frames).
  int64_t AcquireSegment(CDataSocketRequest& request, CTimeValue& segmentTimestamp,
                         const CTimeValue& reference) override;
  // The segment's one frame under its own tag, re-stamped to timestamp when
  // that differs.
  int64_t CopyFrames(CDataSocketRequest& request, const CTimeValue& timestamp) override;

  const CAbstractFramePtr& GetLastFrame() const { return mLastFrame; }
  int64_t GetSourcePosition() const { return mSourcePosition; }

 protected:
  // Both views read the filler's time line.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length.
  int64_t DoGetLength() override;

 private:
  int64_t mSourcePosition;
  CAbstractFramePtr mLastFrame;
  std::atomic<bool> mHasFillIn{false};  // a last frame and a last tag are held
};
using CVideoPullFillerSocketPtr = CCountedPtr<CVideoPullFillerSocket>;
