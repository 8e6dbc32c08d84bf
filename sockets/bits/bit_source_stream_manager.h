#pragma once
// CBitSourceStreamManager: bit readers over the bytes of a data pull socket.
// The bytes pass through a CDataCachingBuffer; readers ask for bytes at their
// positions, the cache reads ahead from the socket as they need more, and
// its front is dropped as the slowest registered reader moves on:
//
//   CCountedPtr<CBitSourceStreamManager> manager(
//       new CBitSourceStreamManager(source, 4096, 1, 1, 16, logger));
//   manager->RegisterMainReader();
//   uint8_t* data = nullptr;
//   int32_t n = manager->GetBuffer(0, &data);          // at least 4096 bytes
//   n = manager->Advance(0, 100, 4096, &data);          // 100 bytes on
//
// Reader positions are bytes from the cache front (int32); the stream
// position of a reader is the base offset (bytes dropped so far) plus its
// position. Frames of u bytes (the source's unit size) are dropped and read
// whole.
//
// Readers on several threads may advance at once: dropping, filling and
// looking at the cache happen under the manager's lock. A pointer handed out
// stays valid until the next Advance or GetBuffer of any reader (a fill may
// move or grow the cache); readers on other threads must not hold one across
// that.
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "media/bitstream_tag.h"
#include "sockets/bits/bit_source_manager.h"
#include "sockets/buffers/data_caching_buffer.h"
#include "sockets/core/data_socket.h"

class CBitSourceStreamManager : public CBitSourceManager {
 public:
  // The cache is made over source with window frames of capacity, the given
  // granularity, minimum blocks and tail room and no head room; a reader is
  // offered at least window frames by GetBuffer. A null source throws
  // E_POINTER; a unit size below 1 or a negative window 0x8C000004.
  CBitSourceStreamManager(const CDataPullSocketPtr& source, int32_t window, int64_t granularity,
                          int32_t minimumBlocks, int64_t tailRoom,
                          const CCountedPtr<CRelayLogger>& logger);
  ~CBitSourceStreamManager() override;

  // Advance by 0 with a minimum of window frames.
  int32_t GetBuffer(int32_t reader, uint8_t** data);
  // Moves the reader advance bytes on, drops what every reader has passed
  // and fills the cache until minimum bytes are available from the reader's
  // new position (blocking, without deadline). Answers the bytes available
  // there (fewer at the end of the stream, at most INT32_MAX); data points at
  // the first. An unknown or free reader is reported and answers 0 with a
  // null pointer; a negative advance is reported and not applied. Source
  // failures are raised by the cache.
  int32_t Advance(int32_t reader, int32_t advance, int32_t minimum, uint8_t** data);
  // The byte at the reader's position in the cache; null for object frames,
  // unknown readers and positions that are not cached.
  uint8_t* GetDataPointer(int32_t reader);
  // The sideband tag at or before stream byte (base offset + lookahead +
  // the reader's position), with a reference of its own, or null. *offset
  // (when given) gets the tag's distance in bytes from the reader's position
  // when that lies in 0 ... lookahead, else -1.
  void GetTag(CCountedPtr<CBitstreamTag>* out, int32_t reader, int32_t lookahead, int32_t* offset);

  // Stream bytes dropped from the front so far.
  int64_t GetBaseOffset();
  int32_t GetWindow() const { return mWindow; }

  int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) override;
  // Advance by *consumed (left as it is, 0 when it was negative).
  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted, uint8_t** data) override;
  // One continuous stream: there is no next buffer.
  int32_t NextBuffer(int32_t reader) override;
  uint8_t* GetReaderData(int32_t reader) override;
  // GetTag at offset bytes ahead; *blockStart gets GetTag's offset.
  void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader, int32_t offset,
                      int32_t* blockStart) override;
  // The manager can block for data.
  bool IsContinuous() override { return true; }

 private:
  uint8_t* GetDataPointerLocked(int32_t reader);

  // The lock serialises every use of the cache and of the base offset.
  MxCriticalSection mLock;
  int64_t mBaseOffset = 0;
  CDataCachingBuffer mCache;
  // Bytes held from the cache front.
  int64_t mCachedBytes = 0;
  int32_t mWindow;
  int32_t mUnit;
};

using CBitSourceStreamManagerPtr = CCountedPtr<CBitSourceStreamManager>;
