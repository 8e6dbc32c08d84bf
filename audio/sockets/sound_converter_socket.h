#pragma once
// Sample-format converter sockets: the channel count and rate stay, the
// sample format changes, in steps of at most `chunk` frames through one
// scratch array, so reads and writes of any size allocate nothing.
//
//   CSoundConverterInputSocket   reads its source and hands out samples in
//                                its own format
//   CSoundConverterOutputSocket  takes samples in its own format and writes
//                                them to its target in the target's format
//
// With equal formats and no filter a request is passed whole to the far
// side. A socket keeps its own format when the far side is replaced (a pump
// sized its frames for it) and rebuilds its funnel for the new far side.
#include <cstdint>
#include <memory>

#include "audio/sample_funnel.h"
#include "audio/sockets/sound_forward_socket.h"

class CSoundConverterInputSocket : public CSoundForwardPullSocket {
 public:
  // A null source throws E_POINTER; a chunk below 1, a format without a
  // funnel from the source's or a frame size that does not fit throws
  // 0x8C000004.
  CSoundConverterInputSocket(const CSoundPullSocketPtr& source, CSoundSampleType format,
                             const CSampleFunnelFilterPtr& filter, int64_t chunk);
  ~CSoundConverterInputSocket() override;

  // A source with this socket's channel count and rate replaces the old one
  // and the funnel is rebuilt for its format; anything else: false, nothing
  // changed.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;

  bool HasFunnel() const { return mFunnel != nullptr; }
  int64_t GetScratchFrames() const { return mScratch.count; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;

 private:
  void RebuildFunnel(const CSoundPullSocket& source);

  CSampleFunnelFilterPtr mFilter;
  std::unique_ptr<CSampleFunnel> mFunnel;
  CFrameArray mScratch;
  int64_t mChunk;
};

class CSoundConverterOutputSocket : public CSoundForwardPushSocket {
 public:
  CSoundConverterOutputSocket(const CSoundPushSocketPtr& target, CSoundSampleType format,
                              const CSampleFunnelFilterPtr& filter, int64_t chunk);
  ~CSoundConverterOutputSocket() override;

  bool ReplaceTarget(const CSoundPushSocketPtr& target) override;

  bool HasFunnel() const { return mFunnel != nullptr; }
  int64_t GetScratchFrames() const { return mScratch.count; }
  // Stream position of the next frame written.
  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  void RebuildFunnel(const CSoundPushSocket& target);

  CSampleFunnelFilterPtr mFilter;
  std::unique_ptr<CSampleFunnel> mFunnel;
  CFrameArray mScratch;
  int64_t mPosition = 0;
  int64_t mChunk;
};
