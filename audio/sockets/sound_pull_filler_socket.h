#pragma once
// CSoundPullFillerSocket: the audio gap filler of live streams. It reads a
// source of counted CSoundBuffer objects that arrive with holes and at
// uneven times and delivers gapless sample frames on the time line of the
// stream's tag manager, one sample frame per frame duration:
//
//   - each source buffer is one segment, played out over exactly its
//     presentation interval: the buffer goes into an internal pipe and a
//     part-time phase vocoder reads it back time-stretched to that length
//     (a buffer presented in less time than its samples last plays faster;
//     one presented longer, or in no time at all, plays at speed 1 over its
//     own length);
//   - a hole becomes zeroed frames under one makeshift tag (a copy of the
//     last tag stamped with the hole's start);
//   - copied frames keep the tags that sit on the time line and get the
//     others re-stamped onto it; a copied range always has a tag at its
//     first frame.
//
//   CCountedPtr<CSoundPullFillerSocket> filler(new CSoundPullFillerSocket(
//       buffers, CSoundTraits(2, 2, 48000), tagManager, logger, era,
//       CTimeValue(int64_t{1}), 0, "Live audio", 0.02, false, {2048, 32}, 4096, -0.1));
//   static_cast<CSoundPullSocket&>(*filler).Read(frames, n, kSeqPosition, &tags, deadline, nullptr);
//
// The read-back chain never waits: the frames of a segment are made from the
// audio already written. Reads come from one thread at a time.
#include <atomic>
#include <cstdint>

#include "audio/phase_vocoder.h"
#include "audio/sockets/part_time_vocoder_socket.h"
#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_socket.h"
#include "sockets/filler/data_pull_filler_socket.h"
#include "sockets/queues/data_pipe.h"

class CSoundReadBackTags;

class CSoundPullFillerSocket : public CSoundPullSocket, public CDataPullFillerSocket {
 public:
  // source: a stream of counted CSoundBuffer pointers (another element kind
  // throws 0x8C000004). traits: the frames delivered; a sample rate of 0 or
  // less throws 0x8C000004. logger: the socket's lines (the tag manager's
  // logger). sourceStart: the stream position of the first source read
  // (kSeqPosition: read sequentially). toleranceSeconds: how far off the line
  // a segment may be and still move the line to itself. vocoderSpec,
  // vocoderKnee and cacheFrames go to the part-time vocoder (knee in dB,
  // cacheFrames its chunk); the read-back cache keeps 128 x cacheFrames
  // frames behind the vocoder (cacheFrames below 1, or too large to count
  // that, throws 0x8C000004), but their tags only as far back as the output
  // can still take them. A null source or tag manager throws E_POINTER.
  CSoundPullFillerSocket(const CDataPullSocketPtr& source, const CSoundTraits& traits,
                         const CCountedPtr<CBitstreamTagManager>& tagManager, const CRelayLoggerPtr& logger,
                         const CCountedPtr<CFillerEra>& era, const CTimeValue& initialDefaultTimestamp,
                         int64_t sourceStart, const char* name, double toleranceSeconds, bool normalizeSideband,
                         const CPhaseVocoderSpec& vocoderSpec, int64_t cacheFrames, double vocoderKnee);
  ~CSoundPullFillerSocket() override;

  // Both views print as a sound pull socket.
  void Print(CStringBuilder& text) const override;
  void PrintFields(CStringBuilder& text) const override;

  // A last tag is held.
  bool HasFillInContent() override;
  // Zeroes the requested frames under one makeshift tag at position 0,
  // stamped start.
  int64_t FillInFrames(CDataSocketRequest& request, const CTimeValue& start, const CTimeValue& reference) override;
  // Reads source buffers until one yields frames: it goes into the pipe and
  // its presentation interval's worth of frames is read back from the
  // vocoder into the output buffer. 0 frames when the source fails or runs
  // dry; E_FAIL when the vocoder refuses the speed or cannot make the frames
  // from what was written; 0x8C000005 when the pipe refuses the buffer.
  int64_t AcquireSegment(CDataSocketRequest& request, CTimeValue& segmentTimestamp,
                         const CTimeValue& reference) override;
  // Frames of the output buffer from the request's position, the first
  // stamped timestamp; tags off the time line are re-stamped onto it, and
  // the first frame gets a clone of the last tag when it has none.
  int64_t CopyFrames(CDataSocketRequest& request, const CTimeValue& timestamp) override;

  int64_t GetSourcePosition() const { return mSourcePosition; }
  // Vocoder frames read so far (the position of the next vocoder read).
  int64_t GetOutputPosition() const { return mOutputPosition; }
  // The current segment's frames: the first GetLastReadCount() frames.
  const CSoundBufferPtr& GetOutputBuffer() const { return mOutputBuffer; }
  int64_t GetLastReadCount() const { return mLastReadCount; }
  // Source frames written into the pipe since construction.
  int64_t GetFramesWritten() const { return mFramesWritten; }
  const CPartTimeVocoderPullSocketPtr& GetVocoder() const { return mVocoder; }

 protected:
  // Both views read the filler's time line.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length.
  int64_t DoGetLength() override;

 private:
  // Whether a source buffer's frames can travel the read-back chain: the
  // debufferizer hands out frames of one format and channel count only.
  bool FitsReadBack(const CSoundBuffer& buffer) const;

  int64_t mSourcePosition;
  int64_t mOutputPosition = 0;
  CSoundBufferPtr mOutputBuffer;
  int64_t mLastReadCount = 0;
  int64_t mFramesWritten = 0;
  CDataPipePtr mPipe;
  CPartTimeVocoderPullSocketPtr mVocoder;
  CCountedPtr<CSoundReadBackTags> mReadBackTags;
  CSoundPullSocketPtr mAdaptedOutput;
  std::atomic<bool> mHasFillIn{false};  // a last tag is held
};
using CSoundPullFillerSocketPtr = CCountedPtr<CSoundPullFillerSocket>;
