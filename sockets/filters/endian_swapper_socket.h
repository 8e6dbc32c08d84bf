#pragma once
// Endian swappers: the byte order of every element of a raw stream
// reversed on its way through.
//
//   CEndianSwapperPushSocket  copies the frames written into a scratch array
//                             reversed, piece by piece, and writes the pieces
//                             at explicit positions to its target (the
//                             caller's frames stay as they were)
//   CEndianSwapperPullSocket  reverses the frames read from its target in
//                             place
//
// Elements of 1 byte, and streams of objects, pass unchanged.
#include <cstdint>

#include "sockets/core/data_socket.h"

// Writes count elements of size bytes from `from` to `to` with each
// element's bytes reversed (sizes 2, 3 and 4 exchange their bytes, larger
// sizes reverse all of them, size 1 copies). to may equal from.
void SwapElementBytes(uint8_t* to, const uint8_t* from, int64_t count, int32_t size);

class CEndianSwapperPushSocket : public CDataForwardPushSocket {
 public:
  // scratchCapacity: frames reversed at a time (at least 1); position: the
  // stream position of the next frame (requests at explicit positions set
  // it). A null target raises E_POINTER.
  explicit CEndianSwapperPushSocket(const CDataPushSocketPtr& target,
                                    int64_t scratchCapacity = 4096, int64_t position = 0);

  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  CFrameArray mScratch;
  int64_t mPosition;
};

class CEndianSwapperPullSocket : public CDataForwardPullSocket {
 public:
  // A null target raises E_POINTER.
  explicit CEndianSwapperPullSocket(const CDataPullSocketPtr& target)
      : CDataForwardPullSocket(target) {}

  // Reverses the delivered elements in place.
  int64_t ProcessTransfer(CDataSocketRequest& sub) override;
};
