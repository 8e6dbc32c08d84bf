#pragma once
// CDataFILESocket: a pull and push socket over a C runtime file stream.
// Frames are raw elements of a fixed unit size; a frame position is a file
// offset of position x unit size bytes.
//
//   CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path, "rb", 4, false));
//   file->Read(frames, 100, 0, nullptr, deadline, nullptr);   // from the start
//
// An explicit position is sought first (from the start of the file); a
// sequential request goes on where the stream stands. A read that ends
// inside a frame delivers the whole frames and leaves the stream at the end
// of the last of them, so the next read starts at a frame boundary.
#include <cstdint>
#include <cstdio>

#include "sockets/core/data_socket.h"
#include "sockets/io/file_io.h"

class CDataFILESocket : public CDataPullSocket, public CDataPushSocket {
 public:
  // Opens path with mode ("ab+" when none is given); the socket owns the
  // stream. A failed open raises 0x8C000003, a unit size below 1
  // 0x8C000004.
  CDataFILESocket(const char* path, const char* mode, int32_t unitSize, bool flushAfterWrite);
  // Over an open stream; a null stream raises 0x8C000003.
  CDataFILESocket(FILE* stream, bool owned, int32_t unitSize, bool flushAfterWrite);
  // Closes an owned stream.
  ~CDataFILESocket() override;
  CDataFILESocket(const CDataFILESocket&) = delete;
  CDataFILESocket& operator=(const CDataFILESocket&) = delete;

  // "[FILE Handle:(void *) " stream " Owned:" true or false "]".
  void Print(CStringBuilder& text) const override;

  // The stream's offset in frames (whole frames); -1 when it cannot be told.
  virtual int64_t Tell();
  // True when the stream now stands at position x unit size bytes from
  // origin (0 start, 1 current, 2 end).
  virtual bool SeekTo(int64_t position, int32_t origin);

  const CDataTraits& GetTraits() const { return CDataPullSocket::GetTraits(); }
  FILE* GetStream() const { return mStream; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The file's length in whole frames (buffered writes included).
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes the stream; 0.
  int32_t DoFlush(bool complete) override;

 private:
  enum class LastTransfer { kNone, kRead, kWrite };
  // The stream between a read and a write: the C runtime asks for a flush
  // or a seek whenever an update stream changes direction.
  void TurnTo(LastTransfer next);
  // Seeks an explicit position of the request; false (the request then
  // completed with 0x8C000004) when the seek fails.
  bool SeekRequest(CDataSocketRequest& request);
  // The seek and size checks a read and a write share. False when the request
  // is already answered; done then holds what the transfer returns.
  bool PrepareTransfer(CDataSocketRequest& request, int64_t& bytes, int64_t& done);
  int32_t UnitSize() const { return GetTraits().unitSize; }

  FILE* mStream;
  bool mOwned;
  bool mFlushAfterWrite;
  LastTransfer mLast = LastTransfer::kNone;
};

using CDataFILESocketPtr = CCountedPtr<CDataFILESocket>;
