#pragma once
// CDataMemoryStoreSocket: a stream kept in memory pages of a fixed number
// of frames, written and read at any position. Reads and writes share one
// position; a transfer first grows the store with cleared pages to cover
// it, so frames never written read as cleared frames. Pages keep the
// sideband of their frames. The store never shrinks.
#include <cstdint>

#include "sockets/buffers/data_buffer.h"
#include "sockets/core/data_socket.h"

class CDataMemoryStoreSocket : public CDataPullSocket, public CDataPushSocket {
 public:
  // A page size below 1 raises 0x8C000004.
  CDataMemoryStoreSocket(const CDataTraits& traits, int64_t pageSize);
  ~CDataMemoryStoreSocket() override;
  CDataMemoryStoreSocket(const CDataMemoryStoreSocket&) = delete;
  CDataMemoryStoreSocket& operator=(const CDataMemoryStoreSocket&) = delete;

  const CDataTraits& GetTraits() const { return CDataPullSocket::GetTraits(); }
  int64_t GetPosition() const { return mPosition; }
  int64_t GetPageSize() const { return mPageSize; }
  int32_t GetPageCount() const { return mPageCount; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // Frames in all pages.
  int64_t DoGetLength() override { return mLength; }
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  // The position of the request (which becomes the store's) and growth to
  // cover it; false (the request then completed with 0x8C000004) for a
  // negative position or one beyond what the pages can index.
  bool Prepare(CDataSocketRequest& request, int64_t& count);
  void AddPage();

  int64_t mPosition = 0;
  int64_t mPageSize;
  int64_t mLength = 0;
  CDataBufferPtr* mPages = nullptr;
  int32_t mPageCount = 0;
  int32_t mPageCapacity = 0;
};

using CDataMemoryStoreSocketPtr = CCountedPtr<CDataMemoryStoreSocket>;
