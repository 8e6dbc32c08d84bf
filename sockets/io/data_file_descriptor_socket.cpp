/*
 * Turns frame requests into raw reads, writes and seeks on an operating-system descriptor. DoRead
 * and DoWrite both begin with PrepareTransfer, which finds the descriptor's number, moves to an
 * explicit position and works out the byte count, or answers the request itself. One call then
 * moves the bytes, and their count is divided back into whole frames. The sockets hold no position
 * of their own: the offset lives in the descriptor, so a pull and a push side over one descriptor
 * also share it.
 */
#include "sockets/io/data_file_descriptor_socket.h"

#include "base/text/string_builder.h"
#include "sockets/sources/stream_arithmetic.h"
#include "sockets/io/file_io.h"

namespace {

// Runs inside the constructors' initializer lists, so a bad unit size is refused before the base
// socket is built. Later code divides by the unit size and relies on it being at least 1.
const CDataTraits& CheckedTraits(const CDataTraits& traits) {
  if (traits.unitSize < 1) ThrowIfFailed(kSocketParameterError);
  return traits;
}

// The descriptor's number, or -1 when there is no valid file descriptor.
int32_t NumberOf(const CAbstractIODescriptorPtr& descriptor) {
  if (descriptor == nullptr || !descriptor->IsValid()) return -1;
  const auto* file = dynamic_cast<const CPOSIXFileDescriptor*>(descriptor.Get());
  return file != nullptr ? file->GetNumber() : -1;
}

// The offset of an explicit position, or false (the request then completed
// with 0x8C000004) when it cannot be reached.
bool SeekRequest(int32_t number, int32_t unit, CDataSocketRequest& request) {
  if (request.position == kSeqPosition) return true;
  // The bound is tested before the multiplication, which could otherwise overflow. With a unit of
  // 4 the last position let through is 2305843009213693951, whose byte offset 9223372036854775804
  // still fits 64 bits.
  if (request.position >= 0 && request.position <= INT64_MAX / unit &&
      SeekFileDescriptor(number, request.position * unit, 0) >= 0) {
    return true;
  }
  request.Complete(kSocketParameterError, 0);
  return false;
}

void PrintDescriptor(CStringBuilder& text, const CAbstractIODescriptorPtr& descriptor) {
  if (descriptor != nullptr) descriptor->Print(text);
}

// What a read and a write check before moving bytes: a usable descriptor, the
// request's seek and a byte count that fits. False when the request is already
// answered; done then holds what the transfer returns.
bool PrepareTransfer(const CAbstractIODescriptorPtr& descriptor, int32_t unit,
                     CDataSocketRequest& request, int32_t& number, int64_t& bytes,
                     int64_t& done) {
  number = NumberOf(descriptor);
  if (number < 0) {
    done = request.Complete(kSocketParameterError, 0);
    return false;
  }
  if (!SeekRequest(number, unit, request)) {
    done = request.transferred;
    return false;
  }
  // Comes after the seek, so a request for no frames at an explicit position still moves the
  // offset, and before the buffer test, so it may carry a null buffer.
  if (request.requested <= 0) {
    done = request.Complete(kResultSuccess, 0);
    return false;
  }
  bytes = CheckedByteCount(request.requested, unit);
  if (bytes < 0 || request.frames.data == nullptr) {
    done = request.Complete(kSocketParameterError, 0);
    return false;
  }
  return true;
}

}  // namespace

// ---- CDataFilePullSocket

CDataFilePullSocket::CDataFilePullSocket(const CDataTraits& traits,
                                         CAbstractIODescriptorPtr descriptor)
    : CDataPullSocket(CheckedTraits(traits)), mDescriptor(std::move(descriptor)) {}

void CDataFilePullSocket::Print(CStringBuilder& text) const {
  text << "[FilePull ";
  PrintDescriptor(text, mDescriptor);
  text << "]";
}

int64_t CDataFilePullSocket::DoRead(CDataSocketRequest& request) {
  const int32_t unit = CDataPullSocket::GetTraits().unitSize;
  int32_t number = -1;
  int64_t bytes = 0;
  int64_t done = 0;
  if (!PrepareTransfer(mDescriptor, unit, request, number, bytes, done)) return done;
  int64_t got = ReadFileDescriptor(number, request.frames.data, bytes);
  if (got < 0) got = 0;
  // Bytes of a frame cut short stay in the file for the next read.
  if (got % unit != 0) SeekFileDescriptor(number, -(got % unit), 1);
  // With a unit of 4 and 10 bytes read, the offset has gone back by 2 and 2 frames are reported.
  return request.Complete(kResultSuccess, got / unit);
}

int64_t CDataFilePullSocket::DoGetLength() {
  const int32_t number = NumberOf(mDescriptor);
  if (number < 0) return 0;
  // A move of 0 from the current offset just tells where it stands. The offset is away from its
  // place until it is restored below, so no other transfer may use the descriptor meanwhile.
  const int64_t saved = SeekFileDescriptor(number, 0, 1);
  if (saved < 0) return kSeqPosition;
  const int64_t end = SeekFileDescriptor(number, 0, 2);
  SeekFileDescriptor(number, saved, 0);
  return end < 0 ? kSeqPosition : end / CDataPullSocket::GetTraits().unitSize;
}

// ---- CDataFilePushSocket

CDataFilePushSocket::CDataFilePushSocket(const CDataTraits& traits,
                                         CAbstractIODescriptorPtr descriptor)
    : CDataPushSocket(CheckedTraits(traits)), mDescriptor(std::move(descriptor)) {}

CDataFilePushSocket::~CDataFilePushSocket() { Flush(true); }

void CDataFilePushSocket::Print(CStringBuilder& text) const {
  text << "[FilePush ";
  PrintDescriptor(text, mDescriptor);
  text << "]";
}

int64_t CDataFilePushSocket::DoWrite(CDataSocketRequest& request) {
  const int32_t unit = CDataPushSocket::GetTraits().unitSize;
  int32_t number = -1;
  int64_t bytes = 0;
  int64_t done = 0;
  if (!PrepareTransfer(mDescriptor, unit, request, number, bytes, done)) return done;
  int64_t put = WriteFileDescriptor(number, request.frames.data, bytes);
  if (put < 0) put = 0;
  return request.Complete(kResultSuccess, put / unit);
}

// ---- CDataFileSocket

CDataFileSocket::CDataFileSocket(const CDataTraits& traits, CAbstractIODescriptorPtr pull,
                                 CAbstractIODescriptorPtr push)
    : CDataFilePullSocket(traits, std::move(pull)), CDataFilePushSocket(traits, std::move(push)) {}

void CDataFileSocket::Print(CStringBuilder& text) const {
  const CAbstractIODescriptorPtr& pull = GetPullDescriptor();
  const CAbstractIODescriptorPtr& push = GetPushDescriptor();
  text << "[File";
  // Compares the descriptor objects, not their numbers: two objects over number 5 print as a pair.
  // With both null the text is just "[File]".
  if (pull != nullptr && push != nullptr && pull.Get() != push.Get()) {
    text << "Pull:[";
    pull->Print(text);
    text << "] Push:[";
    push->Print(text);
    text << "]";
  } else {
    PrintDescriptor(text, pull != nullptr ? pull : push);
  }
  text << "]";
}
