#pragma once
// Re-randomizers: sequential requests turned into requests at explicit
// positions, so that the socket behind always knows where a transfer lies.
// The position follows every transfer; a request at an explicit position
// moves it there first.
#include <cstdint>

#include "sockets/core/data_socket.h"

class CDataReRandomizerPullSocket : public CDataForwardPullSocket {
 public:
  explicit CDataReRandomizerPullSocket(const CDataPullSocketPtr& target, int64_t position = 0)
      : CDataForwardPullSocket(target), mPosition(position) {}

  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;

 private:
  int64_t mPosition;
};

class CDataReRandomizerPushSocket : public CDataForwardPushSocket {
 public:
  explicit CDataReRandomizerPushSocket(const CDataPushSocketPtr& target, int64_t position = 0)
      : CDataForwardPushSocket(target), mPosition(position) {}

  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  int64_t mPosition;
};
