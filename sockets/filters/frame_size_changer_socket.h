#pragma once
// Frame-size changers: a stream of one element size seen as a stream of
// another, the bytes unchanged (bytes as 4-byte samples, say).
//
//   CFrameSizeChangerPullSocket  reads its source: c frames of s bytes at p
//                                are c x s / t source frames at p x s / t
//   CFrameSizeChangerPushSocket  the same towards a target
//
// Counts and positions that do not convert to whole frames of the other
// size complete the request with 0x8C000004. Sideband positions are scaled
// between the two element sizes. Both element sizes must be at least 1
// byte; the changers are for raw streams.
#include <cstdint>

#include "sockets/core/data_socket.h"

class CFrameSizeChangerPullSocket : public CDataPullSocket {
 public:
  // Frames of traits' unit size read from source. A null source raises
  // E_POINTER, a unit size below 1 on either side 0x8C000004.
  CFrameSizeChangerPullSocket(const CDataTraits& traits, const CDataPullSocketPtr& source);

  const CDataPullSocketPtr& GetSource() const { return mSource; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length in own frames; 0 when it is no whole number of
  // them, kSeqPosition when unknown.
  int64_t DoGetLength() override;

 private:
  CDataPullSocketPtr mSource;
};

class CFrameSizeChangerPushSocket : public CDataPushSocket {
 public:
  // Frames of traits' unit size written to target. A null target raises
  // E_POINTER, a unit size below 1 on either side 0x8C000004.
  CFrameSizeChangerPushSocket(const CDataTraits& traits, const CDataPushSocketPtr& target);

  const CDataPushSocketPtr& GetTarget() const { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // The target's flush; 0.
  int32_t DoFlush(bool complete) override;

 private:
  CDataPushSocketPtr mTarget;
};
