/*
 * Moves frames through a C runtime stream, which keeps both the offset and the buffer. A transfer
 * runs in a fixed order: PrepareTransfer seeks and checks sizes, TurnTo readies the stream for the
 * direction, then fread or fwrite moves bytes that are counted back into whole frames. mLast
 * carries the direction from one transfer to the next, and a successful SeekTo clears it because a
 * seek already permits either direction.
 */
#include "sockets/io/data_file_socket.h"

#include "base/text/string_builder.h"
#include "sockets/sources/stream_arithmetic.h"

namespace {

// Both base sockets are built from this before mStream is set, so a bad unit size throws before a
// file is opened or created.
CDataTraits FileTraits(int32_t unitSize) {
  if (unitSize < 1) ThrowIfFailed(kSocketParameterError);
  return CDataTraits::Raw(unitSize);
}

FILE* OpenOrThrow(const char* path, const char* mode) {
  FILE* stream = path != nullptr ? OpenFileStream(path, mode != nullptr ? mode : "ab+") : nullptr;
  if (stream == nullptr) ThrowIfFailed(kSocketIOError);
  return stream;
}

FILE* NonNull(FILE* stream) {
  if (stream == nullptr) ThrowIfFailed(kSocketIOError);
  return stream;
}

}  // namespace

CDataFILESocket::CDataFILESocket(const char* path, const char* mode, int32_t unitSize,
                                 bool flushAfterWrite)
    : CDataPullSocket(FileTraits(unitSize)),
      CDataPushSocket(FileTraits(unitSize)),
      mStream(OpenOrThrow(path, mode)),
      mOwned(true),
      mFlushAfterWrite(flushAfterWrite) {}

// When this constructor throws, the destructor does not run, so even a stream passed as owned
// stays with the caller.
CDataFILESocket::CDataFILESocket(FILE* stream, bool owned, int32_t unitSize, bool flushAfterWrite)
    : CDataPullSocket(FileTraits(unitSize)),
      CDataPushSocket(FileTraits(unitSize)),
      mStream(NonNull(stream)),
      mOwned(owned),
      mFlushAfterWrite(flushAfterWrite) {}

CDataFILESocket::~CDataFILESocket() {
  if (mOwned) fclose(mStream);
}

void CDataFILESocket::Print(CStringBuilder& text) const {
  text << "[FILE Handle:"
       << "("
       << "void";
  text.AppendFormat(32, " *) %p", static_cast<void*>(mStream));
  text.AppendFormat(16, " Owned:%s", mOwned ? "true" : "false");
  text << "]";
}

int64_t CDataFILESocket::Tell() {
  const int64_t offset = TellFileStream(mStream);
  // The sign is tested first because -1 / 4 is 0, which would pass for the start of the file.
  return offset < 0 ? -1 : offset / UnitSize();
}

bool CDataFILESocket::SeekTo(int64_t position, int32_t origin) {
  const int32_t unit = UnitSize();
  if (position > INT64_MAX / unit || position < INT64_MIN / unit) return false;
  if (!SeekFileStream(mStream, position * unit, origin)) return false;
  mLast = LastTransfer::kNone;
  return true;
}

void CDataFILESocket::TurnTo(LastTransfer next) {
  if (mLast == LastTransfer::kWrite && next == LastTransfer::kRead) {
    fflush(mStream);
  } else if (mLast == LastTransfer::kRead && next == LastTransfer::kWrite) {
    // A move by 0 keeps the offset and still counts as the seek required here; fflush would not
    // do, being undefined after input.
    SeekFileStream(mStream, 0, 1);
  }
  mLast = next;
}

bool CDataFILESocket::SeekRequest(CDataSocketRequest& request) {
  if (request.position == kSeqPosition || SeekTo(request.position, 0)) return true;
  request.Complete(kSocketParameterError, -1);
  return false;
}

bool CDataFILESocket::PrepareTransfer(CDataSocketRequest& request, int64_t& bytes, int64_t& done) {
  if (!SeekRequest(request)) {
    done = request.transferred;
    return false;
  }
  if (request.requested <= 0) {
    done = request.Complete(kResultSuccess, 0);
    return false;
  }
  bytes = CheckedByteCount(request.requested, UnitSize());
  // The last test matters where size_t has 32 bits: the cast in fread and fwrite would cut a
  // larger count.
  if (request.frames.data == nullptr || bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) {
    done = request.Complete(kSocketParameterError, 0);
    return false;
  }
  return true;
}

int64_t CDataFILESocket::DoRead(CDataSocketRequest& request) {
  int64_t bytes = 0;
  int64_t done = 0;
  if (!PrepareTransfer(request, bytes, done)) return done;
  const int32_t unit = UnitSize();
  // Has to follow PrepareTransfer, whose seek clears mLast; called earlier, the read would go
  // unrecorded and a write after it would skip its seek.
  TurnTo(LastTransfer::kRead);
  // An item size of 1 makes fread count bytes, so a frame cut short shows up: 10 bytes at a unit
  // of 4 give 2 frames and a step back of 2.
  const int64_t got =
      static_cast<int64_t>(fread(request.frames.data, 1, static_cast<size_t>(bytes), mStream));
  // Bytes of a frame cut short stay in the file for the next read.
  if (got % unit != 0) SeekFileStream(mStream, -(got % unit), 1);
  return request.Complete(kResultSuccess, got / unit);
}

int64_t CDataFILESocket::DoGetLength() {
  // Frames still in the stream's buffer belong to the file already.
  if (mLast == LastTransfer::kWrite) fflush(mStream);
  const int64_t length = GetFileStreamLength(mStream);
  return length < 0 ? kSeqPosition : length / UnitSize();
}

int64_t CDataFILESocket::DoWrite(CDataSocketRequest& request) {
  int64_t bytes = 0;
  int64_t done = 0;
  if (!PrepareTransfer(request, bytes, done)) return done;
  const int32_t unit = UnitSize();
  TurnTo(LastTransfer::kWrite);
  const int64_t put =
      static_cast<int64_t>(fwrite(request.frames.data, 1, static_cast<size_t>(bytes), mStream));
  if (mFlushAfterWrite) fflush(mStream);
  return request.Complete(kResultSuccess, put / unit);
}

int32_t CDataFILESocket::DoFlush(bool) {
  fflush(mStream);
  return kResultSuccess;
}
