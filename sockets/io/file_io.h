#pragma once
// The platform's file calls behind the file sockets, with 64-bit offsets
// everywhere (files of recorded streams pass 2 GiB) and UTF-8 paths on every
// platform. Origins are those of fseek: 0 start, 1 current, 2 end.
#include <cstdint>
#include <cstdio>

// C runtime streams.
FILE* OpenFileStream(const char* path, const char* mode);
// True when the stream now stands at offset bytes from origin.
bool SeekFileStream(FILE* stream, int64_t offset, int32_t origin);
// The stream's offset in bytes, -1 on error.
int64_t TellFileStream(FILE* stream);
// The length in bytes of the file under the stream (by its descriptor), -1
// on error.
int64_t GetFileStreamLength(FILE* stream);

// Descriptor numbers (see CPOSIXFileDescriptor).
// The new offset in bytes, -1 on error.
int64_t SeekFileDescriptor(int32_t number, int64_t offset, int32_t origin);
// One read of up to bytes (split only where the platform's call takes less
// at once); the bytes read, 0 at the end, -1 on error.
int64_t ReadFileDescriptor(int32_t number, void* buffer, int64_t bytes);
// Writes up to bytes; the bytes written, -1 on error.
int64_t WriteFileDescriptor(int32_t number, const void* buffer, int64_t bytes);

// True on success.
bool RenameFile(const char* oldPath, const char* newPath);
bool RemoveFile(const char* path);
