#pragma once
// Folding many channels into one and spreading one into many.
//
//   CSoundMixdownSocket / CSoundPushMixdownSocket
//       mono from several channels, in a working format (16-bit when the
//       other side is 16-bit, else 32-bit float): two channels take the mean
//       of the pair, more channels the mean of all of a frame's samples
//   CSoundReplicatorSocket / CSoundPushReplicatorSocket
//       every output channel carries the mono sample
#include <cstdint>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_socket.h"

// Mean of each frame's channels into one sample, for formats 2, 6 and 14
// (14 is read byte-swapped and written native); the frames done, 0 for
// another format or fewer than two channels.
int64_t MixFrameMeans(void* output, const void* input, CSoundSampleType type, int32_t channels,
                      int64_t frames);
// Writes every input sample channels times in a row. backwards walks from
// the last frame, so that output may start at input (in-place widening).
int64_t ReplicateSamples(void* output, const void* input, int32_t sampleSize, int32_t channels,
                         int64_t frames, bool backwards);

class CSoundMixdownSocket : public CSoundPullSocket {
 public:
  // A null source throws E_POINTER; fewer than two source channels or a
  // chunk below 1 0x8C000004.
  CSoundMixdownSocket(const CSoundPullSocketPtr& source, int64_t chunk);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mConverted->GetLength(); }

 private:
  CSoundPullSocketPtr mConverted;
  CCountedPtr<CSoundBuffer> mBuffer;
};

class CSoundPushMixdownSocket : public CSoundPushSocket {
 public:
  CSoundPushMixdownSocket(const CSoundPushSocketPtr& target, int32_t channels, int64_t chunk);

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CSoundPushSocketPtr mConverter;
  CCountedPtr<CSoundBuffer> mBuffer;
  int64_t mPosition = 0;
};

class CSoundReplicatorSocket : public CSoundPullSocket {
 public:
  // A source that is not mono, or a channel count below 1, throws
  // 0x8C000004.
  CSoundReplicatorSocket(const CSoundPullSocketPtr& source, int32_t channels);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mSource->GetLength(); }

 private:
  CSoundPullSocketPtr mSource;
};

class CSoundPushReplicatorSocket : public CSoundPushSocket {
 public:
  CSoundPushReplicatorSocket(const CSoundPushSocketPtr& target, int64_t chunk);

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CSoundPushSocketPtr mTarget;
  CFrameArray mStaging;
  int64_t mPosition = 0;
};
