#pragma once
// Splitting and joining channels of interleaved sound.
//
//   CSoundChannelDeinterleaver     reads frames from a source and scatters
//                                  each channel into a run of its own
//   CSoundChannelInterleaver       gathers one run per channel into frames
//   CSoundChannelSelectorSocket    picks channels of a source by a map (a
//                                  source channel may appear several times)
//   CSoundChannelInterleaverSocket joins mono sources into one stream
//
// The copying runs in the channel loop kernels. Scratch storage is sized at
// construction; a read allocates nothing.
#include <cstdint>
#include <vector>

#include "audio/sockets/sound_socket.h"

class CSoundChannelDeinterleaver : public virtual CCountedObject, public CDataTraits {
 public:
  // A null source throws E_POINTER; a step below 1 0x8C000004.
  CSoundChannelDeinterleaver(const CSoundPullSocketPtr& source, int64_t stepFrames);

  // Reads request.requested frames from the source in steps and writes
  // channel c of each frame to the run at channels[c] (a null entry drops
  // the channel); completes the request with the frames done. The
  // request's frames are not used.
  virtual int64_t Deinterleave(CDataSocketRequest& request, void* const* channels);
  virtual CSoundPullSocketPtr GetSource() { return mSource; }

 private:
  CSoundPullSocketPtr mSource;
  CFrameArray mScratch;
};

class CSoundChannelInterleaver : public virtual CCountedObject, public CSoundTraits, public CDataTraits {
 public:
  explicit CSoundChannelInterleaver(const CSoundTraits& traits);

  // count frames from the runs at channels (one per channel) into
  // destination; the frames done.
  virtual int64_t Interleave(const CFramePointer& destination, const void* const* channels,
                             int64_t count);
};

class CSoundChannelSelectorSocket : public CSoundPullSocket {
 public:
  // outputChannels entries of map, each a channel of the source; more than
  // 64 channels on either side or an entry outside the source's channels
  // throws 0x8C000004.
  CSoundChannelSelectorSocket(const CSoundPullSocketPtr& source, int32_t outputChannels,
                              const int32_t* map, int64_t chunk);

  // Map entry outputChannel = sourceChannel; 0x8C000004 thrown for either
  // out of range (map unchanged).
  void SelectSourceChannel(int32_t sourceChannel, int32_t outputChannel);
  // A source with the output channel count and rate: a new deinterleaver
  // over it; the map stays.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  CCountedPtr<CSoundChannelDeinterleaver> mDeinterleaver;
  CCountedPtr<CSoundChannelInterleaver> mInterleaver;
  int32_t mMap[kSoundMaxChannels] = {};
  int64_t mChunk;
  CFrameArray mPlanar;  // chunk x output channels samples
};

class CSoundChannelInterleaverSocket : public CSoundPullSocket {
 public:
  // count mono sources of one rate (else 0x8C000004); the first gives the
  // format and rate.
  CSoundChannelInterleaverSocket(int32_t count, const CSoundPullSocketPtr* sources, int64_t chunk);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  std::vector<CSoundPullSocketPtr> mSources;
  CCountedPtr<CSoundChannelInterleaver> mInterleaver;
  int64_t mChunk;
  CFrameArray mPlanar;  // chunk samples per channel
};
