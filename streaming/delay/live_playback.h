#pragma once
// Live playbacks: the receiving end of one decoded media stream. A playback
// takes the stream's samples on its input face, buffers them in a sample
// pipe and gives them out at playback time through a live stream
// (live_stream_media.h) and an optional conditioning filler:
//
//   input face -> sample pipe -> live filler + live stream -> conditioning -> output
//
//   - push mode (an output socket given): the playback's thread pumps the
//     conditioned stream into the output until the operation is aborted or
//     the stream ends;
//   - pull mode (no output): the thread only idles, and the owner reads the
//     conditioned stream through the playback's own pull face.
//
//   ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(governor, spec, 1, output, nullptr,
//                                                           "ZP Video", 0.001));
//   playback->StartOperation();
//   decoder thread: playback->Write(frames, n, kSeqPosition, &tags, deadline, agent);
//   ...
//   playback->AbortOperation();
//
// Writes are forwarded to the pipe up to Running and swallowed from Aborting
// on (counted as written), so producers never block on a playback that is
// going away. The governor must have accepted the stream's spec before the
// playback is made (else construction fails with E_POINTER).
//
// Threads: producers write on their own threads; the playback thread (push)
// or the owner (pull) reads; the pipe's queue is the only hand-over.
#include <atomic>
#include <cstdint>

#include "audio/sockets/sound_socket.h"
#include "sockets/core/data_socket.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/live_stream_media.h"
#include "streaming/delay/regulator_spec.h"
#include "streaming/delay/sample_pipes.h"
#include "streaming/session/streaming_operation.h"
#include "video/video_sockets.h"

// The fill seconds of a video conditioning filler: half a frame period (0
// without a positive frame rate).
double ZPConditioningFillSeconds(const CFrameRate& frameRate);
// The chunk of an audio conditioning bufferizer for a pump chunk: a quarter
// when that is at least 64 frames, else min(pump chunk, 64).
int64_t ZPConditioningChunk(int64_t pumpChunk);

class ZPLivePlayback : public ZPThreadedOperation {
 public:
  // The operation logs to the governor's endpoint's logger; a null agent
  // gets a new wakable network agent. governor and liveStream must be set
  // (else E_POINTER).
  ZPLivePlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                 const ZPLiveStreamPtr& liveStream, const CAbstractControlAgentPtr& agent);

  // Whether input is waiting; E_UNEXPECTED once the thread has started,
  // E_NOTIMPL here.
  virtual UlqResult WaitForInput(int64_t deadline);
  // Whether the live filler holds content to fill in with.
  virtual bool HasLiveInput();
  // The push side of the sample pipe (null here).
  virtual CDataPushSocketPtr GetInputSocket();
  virtual void SetRegulatorSettings(const CRegulatorSpec& settings);

  const ZPLiveStreamPtr& GetLiveStream() const { return mLiveStream; }
  const ZPDelayGovernorPtr& GetGovernor() const { return mGovernor; }
  const ZPLiveStreamSpec& GetSpec() const { return mSpec; }
  const CRegulatorSpec& GetRegulatorSettings() const { return mRegulatorSettings; }
  bool HasStarted() const { return mStarted.load(); }

  // The pump's checkpoint before each chunk: the agent's pending code, and
  // then the operation's own state. A layer below can take the stop code
  // from the agent and answer it as a result that a caller above drops (a
  // caching source turns the thrown code into its read's result, and a
  // reader that the frames already read satisfy reports nothing); without
  // the state the open-ended pump would go on filling in silence for ever,
  // and the abort waiting for the thread would never return.
  void PumpIteration() override;

 protected:
  ~ZPLivePlayback() override;
  void DoRunThreadLoop() override {}
  // Marks the thread started (WaitForInput refuses from then on).
  void MarkStarted() { mStarted.store(true); }
  // True from Aborting on: writes are swallowed.
  bool IsGoingAway() const { return GetState() >= kStateAborting; }
  // The idle loop of pull mode: sleeps in 200 ms steps until aborted.
  void IdleUntilAborted();
  // Polls a pipe's queue every millisecond until it holds a buffer, the
  // deadline passes (0x8C000001) or the thread starts (E_UNEXPECTED).
  UlqResult WaitForQueue(CDataQueue& queue, int64_t deadline);

  ZPDelayGovernorPtr mGovernor;
  ZPLiveStreamSpec mSpec;
  ZPLiveStreamPtr mLiveStream;
  CRegulatorSpec mRegulatorSettings;
  std::atomic<bool> mStarted{false};
};
using ZPLivePlaybackPtr = CCountedPtr<ZPLivePlayback>;

class ZPLiveVideoPlayback : public CVideoPushSocket, public CVideoPullSocket, public ZPLivePlayback {
 public:
  // Push mode into output. conditioningOption bit 0: a conditioning video
  // filler over the live stream (bit 1 too: its sideband is normalised).
  ZPLiveVideoPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                      int32_t conditioningOption, const CVideoPushSocketPtr& output,
                      const CAbstractControlAgentPtr& agent, const char* name, double fillSeconds);
  // Pull mode.
  ZPLiveVideoPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                      int32_t conditioningOption, const CAbstractControlAgentPtr& agent, const char* name,
                      double fillSeconds);

  UlqResult WaitForInput(int64_t deadline) override;
  CDataPushSocketPtr GetInputSocket() override;
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;

  const ZPVideoSamplePipePtr& GetSamplePipe() const { return mSamplePipe; }
  const CVideoPullSocketPtr& GetConditioning() const { return mConditioning; }

 protected:
  // Logs "ZPLiveVideoPlayback destructed.".
  ~ZPLiveVideoPlayback() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  void DoRunThreadLoop() override;

 private:
  struct Chain {
    ZPVideoSamplePipePtr pipe;
    ZPLiveStreamPtr stream;
  };
  static Chain MakeChain(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                         const CAbstractControlAgentPtr& agent, const char* name, double fillSeconds);
  ZPLiveVideoPlayback(const Chain& chain, const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                      int32_t conditioningOption, const CVideoPushSocketPtr& output,
                      const CAbstractControlAgentPtr& agent, const char* name);

  ZPVideoSamplePipePtr mSamplePipe;
  CVideoPushSocketPtr mOutput;
  CVideoPullSocketPtr mConditioning;
};
using ZPLiveVideoPlaybackPtr = CCountedPtr<ZPLiveVideoPlayback>;

class ZPLiveAudioPlayback : public CDataPushSocket, public CSoundPullSocket, public ZPLivePlayback {
 public:
  // Push mode into output. Counted CSoundBuffer pointers are written to the
  // input face; the pull face and the output carry raw frames of traits.
  // conditioningOption bit 0: a tag bufferizer over the live stream cutting
  // ZPConditioningChunk(pumpChunk) frames and a conditioning sound filler
  // over it (bit 1 too: its sideband is normalised). pumpChunk: the most
  // frames of each pump step; it must be at least 1 when conditioning is on
  // (else construction fails with 0x8C000004).
  ZPLiveAudioPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                      int32_t conditioningOption, const CSoundPushSocketPtr& output,
                      const CAbstractControlAgentPtr& agent, const char* name, double fillSeconds,
                      int64_t pumpChunk);
  // Pull mode.
  ZPLiveAudioPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                      int32_t conditioningOption, const CAbstractControlAgentPtr& agent, const char* name,
                      double fillSeconds, int64_t pumpChunk);

  UlqResult WaitForInput(int64_t deadline) override;
  CDataPushSocketPtr GetInputSocket() override;
  const ZPDataSamplePipePtr& GetSamplePipe() const { return mSamplePipe; }
  const CSoundPullSocketPtr& GetConditioning() const { return mConditioning; }
  int64_t GetPumpChunk() const { return mPumpChunk; }

 protected:
  ~ZPLiveAudioPlayback() override;
  // Each non-null sound buffer of the write is reported delivered with its
  // own sideband before the write goes to the pipe.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  void DoRunThreadLoop() override;

 private:
  struct Chain {
    ZPDataSamplePipePtr pipe;
    ZPLiveStreamPtr stream;
  };
  static Chain MakeChain(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                         const CSoundTraits& traits, const CAbstractControlAgentPtr& agent, const char* name,
                         double fillSeconds);
  ZPLiveAudioPlayback(const Chain& chain, const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                      const CSoundTraits& traits, int32_t conditioningOption, const CSoundPushSocketPtr& output,
                      const CAbstractControlAgentPtr& agent, const char* name, int64_t pumpChunk);

  ZPDataSamplePipePtr mSamplePipe;
  CSoundPushSocketPtr mOutput;
  CSoundPullSocketPtr mConditioning;
  int64_t mPumpChunk;
};
using ZPLiveAudioPlaybackPtr = CCountedPtr<ZPLiveAudioPlayback>;
