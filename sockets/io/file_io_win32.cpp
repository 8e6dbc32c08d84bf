#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "sockets/io/file_io.h"
#include "sockets/io/file_io_pieces.h"

namespace {

// UTF-8 text as the wide text of the runtime's W calls; false for text that
// is not UTF-8.
bool Widen(const char* text, std::wstring& out) {
  if (text == nullptr) return false;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return false;
  out.assign(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), length) <= 0) {
    return false;
  }
  out.resize(static_cast<size_t>(length - 1));
  return true;
}

// _read and _write take an unsigned int count that must stay below INT_MAX.
constexpr int64_t kMaxCall = 1LL << 30;

}  // namespace

FILE* OpenFileStream(const char* path, const char* mode) {
  std::wstring widePath, wideMode;
  if (!Widen(path, widePath) || !Widen(mode, wideMode)) return nullptr;
  return _wfopen(widePath.c_str(), wideMode.c_str());
}

bool SeekFileStream(FILE* stream, int64_t offset, int32_t origin) {
  if (origin < 0 || origin > 2) return false;
  // The runtime's seek to a point before the start of the file fails but
  // still moves the stream: such a seek is refused before it is tried.
  int64_t base = 0;
  if (origin == 1) {
    base = _ftelli64(stream);
  } else if (origin == 2) {
    fflush(stream);
    base = GetFileStreamLength(stream);
  }
  if (base < 0 || (offset < 0 && (offset == INT64_MIN || base < -offset)) ||
      (offset > 0 && offset > INT64_MAX - base)) {
    return false;
  }
  return _fseeki64(stream, base + offset, SEEK_SET) == 0;
}

int64_t TellFileStream(FILE* stream) { return _ftelli64(stream); }

int64_t GetFileStreamLength(FILE* stream) {
  struct _stat64 info {};
  if (_fstat64(_fileno(stream), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t SeekFileDescriptor(int32_t number, int64_t offset, int32_t origin) {
  if (origin < 0 || origin > 2) return -1;
  return _lseeki64(number, offset, origin);
}

int64_t ReadFileDescriptor(int32_t number, void* buffer, int64_t bytes) {
  return TransferInPieces(bytes, kMaxCall, [&](int64_t offset, int64_t piece) -> int64_t {
    return _read(number, static_cast<char*>(buffer) + offset, static_cast<unsigned>(piece));
  });
}

int64_t WriteFileDescriptor(int32_t number, const void* buffer, int64_t bytes) {
  return TransferInPieces(bytes, kMaxCall, [&](int64_t offset, int64_t piece) -> int64_t {
    return _write(number, static_cast<const char*>(buffer) + offset, static_cast<unsigned>(piece));
  });
}

bool RenameFile(const char* oldPath, const char* newPath) {
  std::wstring from, to;
  return Widen(oldPath, from) && Widen(newPath, to) && _wrename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const char* path) {
  std::wstring wide;
  return Widen(path, wide) && _wremove(wide.c_str()) == 0;
}
