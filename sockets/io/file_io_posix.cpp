#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "sockets/io/file_io.h"
#include "sockets/io/file_io_pieces.h"

namespace {

int WhenceOf(int32_t origin) { return origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET; }

// One call moves at most this much, so that the count fits every platform's
// ssize_t.
constexpr int64_t kMaxCall = 1LL << 30;

}  // namespace

FILE* OpenFileStream(const char* path, const char* mode) { return fopen(path, mode); }

bool SeekFileStream(FILE* stream, int64_t offset, int32_t origin) {
  if (origin < 0 || origin > 2) return false;
  return fseeko(stream, static_cast<off_t>(offset), WhenceOf(origin)) == 0;
}

int64_t TellFileStream(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

int64_t GetFileStreamLength(FILE* stream) {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t SeekFileDescriptor(int32_t number, int64_t offset, int32_t origin) {
  if (origin < 0 || origin > 2) return -1;
  return static_cast<int64_t>(lseek(number, static_cast<off_t>(offset), WhenceOf(origin)));
}

// A call cut short by a signal is made again.
int64_t ReadFileDescriptor(int32_t number, void* buffer, int64_t bytes) {
  return TransferInPieces(bytes, kMaxCall, [&](int64_t offset, int64_t piece) -> int64_t {
    ssize_t got;
    do {
      got = read(number, static_cast<char*>(buffer) + offset, static_cast<size_t>(piece));
    } while (got < 0 && errno == EINTR);
    return got;
  });
}

int64_t WriteFileDescriptor(int32_t number, const void* buffer, int64_t bytes) {
  return TransferInPieces(bytes, kMaxCall, [&](int64_t offset, int64_t piece) -> int64_t {
    ssize_t put;
    do {
      put = write(number, static_cast<const char*>(buffer) + offset, static_cast<size_t>(piece));
    } while (put < 0 && errno == EINTR);
    return put;
  });
}

bool RenameFile(const char* oldPath, const char* newPath) { return rename(oldPath, newPath) == 0; }

bool RemoveFile(const char* path) { return remove(path) == 0; }
