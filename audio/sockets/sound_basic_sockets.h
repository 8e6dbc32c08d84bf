#pragma once
// Four small sound sockets:
//   CSilencePullSocket            zeroed samples of a fixed length
//   CSoundTossSocket              takes everything and drops it
//   CSoundForkSocket              copies every write to sound destinations,
//                                 each in its own sample format
//   CSampleRateChangerPullSocket  its source's samples under another rate
//                                 (a relabelling, not a resampling)
#include <cstdint>

#include "audio/sockets/sound_forward_socket.h"
#include "sockets/fork/data_fork_socket.h"

class CSilencePullSocket : public CSoundPullSocket {
 public:
  CSilencePullSocket(const CSoundTraits& traits, int64_t length)
      : CSoundPullSocket(traits), mLength(length) {}

 protected:
  // Clears the requested frames (when the request has frame data) and
  // completes with all of them.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mLength; }

 private:
  int64_t mLength;
};

class CSoundTossSocket : public CSoundPushSocket {
 public:
  explicit CSoundTossSocket(const CSoundTraits& traits) : CSoundPushSocket(traits) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// Writes go to every destination through a CSoundConverterOutputSocket
// that turns the fork's format into the destination's. The data fork part
// keeps the list (and may be used to remove destinations).
class CSoundForkSocket : public CSoundPushSocket, public CDataForkSocket {
 public:
  explicit CSoundForkSocket(const CSoundTraits& traits, bool blockIfNone = false);
  ~CSoundForkSocket() override;

  // "[SoundPush " fields "]" on the sound face.
  void Print(CStringBuilder& text) const override { CSoundPushSocket::Print(text); }
  int64_t Write(CDataSocketRequest& request) override { return CDataForkSocket::Write(request); }
  int32_t Flush(bool complete) override { return CDataForkSocket::Flush(complete); }

  // The destination added at index (the converter's target); empty for an
  // index out of range or a destination of another class.
  virtual CSoundPushSocketPtr GetSoundDestination(int32_t index);
  // destination must have the fork's channel count and rate (else
  // 0x8C000004 is thrown).
  virtual void AddSoundDestination(const CSoundPushSocketPtr& destination);

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override { return CDataForkSocket::DoWrite(request); }
  int32_t DoFlush(bool complete) override { return CDataForkSocket::DoFlush(complete); }
};

class CSampleRateChangerPullSocket : public CSoundForwardPullSocket {
 public:
  // The source's traits announced at rate.
  CSampleRateChangerPullSocket(const CSoundPullSocketPtr& source, int32_t rate);

  // Does nothing: a replaced source keeps the announced rate.
  void SetSampleRate(int32_t) override {}
  virtual void SetOutputSampleRate(int32_t rate) { mSampleRate = rate; }
};
