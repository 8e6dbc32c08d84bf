#pragma once
// CDataLoopingPullSocket: plays a range [loop start, loop end) of a source
// over and over, as a stream of its own that may be endless. A read is split
// at the loop's end into reads of the source; their sideband comes back in
// the looping stream's positions.
#include <cstdint>

#include "sockets/core/data_socket.h"

class CDataLoopingPullSocket : public CDataPullSocket {
 public:
  // loopEnd kSeqPosition: the source's length (asked at every turn);
  // length kSeqPosition: endless. A null source raises E_POINTER.
  CDataLoopingPullSocket(const CDataPullSocketPtr& source, int64_t loopStart, int64_t loopEnd,
                         int64_t length);

  int64_t GetPosition() const { return mPosition; }
  int64_t GetSourcePosition() const { return mSourcePosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The own length; kSeqPosition when endless.
  int64_t DoGetLength() override { return mLength; }

 private:
  CDataPullSocketPtr mSource;
  int64_t mLoopStart;
  int64_t mSourcePosition;
  int64_t mPosition = 0;
  int64_t mLoopEnd;
  int64_t mLength;
};
