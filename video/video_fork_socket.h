#pragma once
// CVideoForkSocket: a fork (every write goes whole to each destination in
// turn) presented as a video push socket, so that one video producer feeds
// several video consumers and can still negotiate. The fork wants what its
// first destination wants; the others receive the same frames and convert
// for themselves.
//
//   CCountedPtr<CVideoForkSocket> fork(new CVideoForkSocket(logger));
//   fork->AddVideoDest(preview);
//   fork->AddVideoDest(recorder);
//   pump from the source to fork
//
// The destination list is changed and written by the thread that drives
// the fork.
#include <cstdint>

#include "sockets/fork/data_fork_socket.h"
#include "video/video_sockets.h"

class CVideoForkSocket : public CVideoPushSocket, public CDataForkSocket {
 public:
  // The destination list starts empty; blockIfNone as CDataForkSocket's.
  explicit CVideoForkSocket(const CRelayLoggerPtr& logger, bool blockIfNone = false);
  ~CVideoForkSocket() override;

  // The video push socket's "[VideoPush " fields "]".
  void Print(CStringBuilder& text) const override;
  // Both views write to the same destinations.
  int64_t Write(CDataSocketRequest& request) override { return CVideoPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CVideoPushSocket::Flush(complete); }
  // The first destination's wish; the default when it is not a video push
  // socket (or there is none).
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* offered) override;
  // The destination at index as a video push socket; null when out of range
  // or not a video push socket.
  virtual CVideoPushSocketPtr GetVideoDest(int32_t index);
  // Adds a destination; the new number of destinations. Other traits throw
  // 0x8C000004.
  virtual int32_t AddVideoDest(const CVideoPushSocketPtr& destination);

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};
using CVideoForkSocketPtr = CCountedPtr<CVideoForkSocket>;
