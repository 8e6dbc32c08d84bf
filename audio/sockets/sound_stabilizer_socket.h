#pragma once
// CStabilizerSocket: sits in front of a source whose output depends on what
// it produced before (a filter, a resampler, a decoder with history). A read
// that jumps first reads up to a lead-in of frames just before the wanted
// position and drops them, so the source has settled when the wanted frames
// come; sequential reads pass straight through.
#include <cstdint>

#include "audio/sockets/sound_socket.h"

class CStabilizerSocket : public CSoundPullSocket {
 public:
  // The source's traits; a missing source throws 0x8C000005, a negative
  // lead-in 0x8C000004. The source is taken to stand at its start.
  CStabilizerSocket(const CSoundPullSocketPtr& source, int64_t leadIn);

  // The position that follows the last frame read from the source.
  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mSource->GetLength(); }

 private:
  CSoundPullSocketPtr mSource;
  // Lead-ins longer than a request land here; kept for later jumps.
  CFrameArray mScratch;
  int64_t mLeadIn;
  int64_t mPosition = 0;
};
