#pragma once
// The two simple bit-source managers:
//   CBitSourceBufferManager  a queue of separate buffers pulled one by one
//                            from a CBitBufferSource (one NAL unit each);
//                            reader positions are queue indexes.
//   CBitSourceInlineManager  one caller-supplied buffer; reader positions are
//                            byte offsets into it.
// Neither locks: the queue and the buffer are used from one thread at a time;
// reader positions change atomically (base class).
#include <cstdint>

#include "codec/bit_source.h"

class CBitSourceBufferManager : public CBitSourceManager {
 public:
  static constexpr int32_t kMaxBuffers = 32;

  // source is not owned (it owns the manager's reader).
  CBitSourceBufferManager(CBitBufferSource* source, const CCountedPtr<CRelayLogger>& logger);
  ~CBitSourceBufferManager() override;

  int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) override;
  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                       uint8_t** data) override;
  int32_t NextBuffer(int32_t reader) override;
  uint8_t* GetReaderData(int32_t reader) override;
  void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader, int32_t offset,
                      int32_t* blockStart) override;
  bool IsContinuous() override { return false; }
  bool AllowsOverread() override { return true; }
  int32_t BeginUnblock(bool hard) override;
  int32_t EndUnblock(bool hard) override;
  // Every buffer goes back to the source, every reader to buffer 0.
  int32_t Reset() override;

  int32_t GetLoadedCount() const { return mLoadedCount; }

 private:
  struct Entry {
    uint8_t* data = nullptr;
    int32_t length = 0;
    CCountedPtr<CCountedObject> ref;
  };
  // Drops the buffers every reader has passed, then loads up to the reader's
  // buffer; its length, 0 when there is none.
  int32_t LoadBuffer(int32_t reader);
  void ShiftReadersOf(int32_t reader, int32_t position);

  CBitBufferSource* mSource;
  int32_t mLoadedCount = 0;
  Entry mQueue[kMaxBuffers];
};

class CBitSourceInlineManager : public CBitSourceManager {
 public:
  CBitSourceInlineManager(const uint8_t* data, int32_t length,
                          const CCountedPtr<CRelayLogger>& logger);
  ~CBitSourceInlineManager() override;

  // A new buffer; readers shift so the leading one starts at 0.
  void SetBuffer(const uint8_t* data, int32_t length);
  // The reference answered for every position.
  void SetExternalRef(const CCountedPtr<CCountedObject>& ref) { mRef = ref; }

  int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) override;
  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                       uint8_t** data) override;
  int32_t NextBuffer(int32_t reader) override;
  uint8_t* GetReaderData(int32_t reader) override;
  void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader, int32_t offset,
                      int32_t* blockStart) override;
  bool IsContinuous() override { return false; }

 private:
  CCountedPtr<CCountedObject> mRef;
  uint8_t* mData;
  int32_t mLength;
};
