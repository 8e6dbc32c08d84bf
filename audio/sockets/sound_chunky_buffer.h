#pragma once
// Reading a source differently rather than changing what it carries.
//
//   CSoundChunkyInputBuffer       reads its source in fixed chunks into a
//                                 sliding window with silent margins and
//                                 hands out whole chunks by index; reads
//                                 at a position are served at that position,
//                                 sequential reads at its own read position,
//                                 so several readers can share one buffer
//   CSoundReRandomizerPullSocket  gives every read of its source an
//                                 explicit position, keeping a running one
//                                 for sequential readers
#include <cstdint>

#include "audio/sockets/sound_socket.h"
#include "sockets/filters/data_re_randomizer_socket.h"

class CSoundChunkyInputBuffer : public CSoundPullSocket {
 public:
  // A null source throws E_POINTER, a window or chunk below 1 0x8C000004;
  // with fillNow the first fill runs at once and its failure is thrown.
  CSoundChunkyInputBuffer(const CSoundPullSocketPtr& source, int32_t window, int64_t chunk,
                          bool fillNow);

  // The frames of chunk index (silence up to two chunks before the first
  // and after the last); the chunk's sideband goes into the request's list.
  // Null data on failure, which is set on the request.
  CFramePointer GetChunk(CDataSocketRequest& request, int32_t index);
  // The first fill (once; later calls answer 0).
  UlqResult Prime(CDataSocketRequest& request);

  int32_t GetChunkCount() const { return mChunkCount; }
  int32_t GetFirstChunk() const { return mFirst; }
  int64_t GetReadPosition() const { return mReadPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mLength; }

 private:
  // Reads count chunks from chunk index into the window slot of that chunk.
  bool LoadChunks(CDataSocketRequest& request, int32_t index, int32_t count);
  void ClearWindowFrames(int64_t from, int64_t count);
  void SetChunkCount();

  CSoundPullSocketPtr mSource;
  int64_t mLength;
  int64_t mMargin;
  int32_t mFirst = 0;
  int32_t mWindow;
  CFrameArray mFrames;
  int64_t mChunk;
  int32_t mChunkCount = 0;
  int64_t mReadPosition = 0;
  CSidebandList mSideband;
  bool mPrimed = false;
};

class CSoundReRandomizerPullSocket : public CSoundPullSocket, public CDataReRandomizerPullSocket {
 public:
  // A null source throws E_POINTER.
  explicit CSoundReRandomizerPullSocket(const CSoundPullSocketPtr& source);

  void Print(CStringBuilder& text) const override { CSoundPullSocket::Print(text); }
  void PrintFields(CStringBuilder& text) const override { CSoundPullSocket::PrintFields(text); }
  int64_t Read(CDataSocketRequest& request) override {
    return CDataReRandomizerPullSocket::Read(request);
  }
  int64_t GetLength() override { return CDataReRandomizerPullSocket::GetLength(); }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    return CDataReRandomizerPullSocket::DoRead(request);
  }
  int64_t DoGetLength() override { return CDataReRandomizerPullSocket::DoGetLength(); }

 private:
  CSoundPullSocketPtr mSource;
};
