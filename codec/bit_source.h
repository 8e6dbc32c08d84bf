#pragma once
// CBitSource: the bit reader every parser of the decoder reads through. A
// reader sees a window of bytes (its current buffer) and asks its manager for
// more when the window runs short; the manager owns the bytes, the reader only
// holds a position in them.
//
// Parsers make bits readable once (EnsureBits / RequireBits) and then read
// several syntax elements straight from the record: the big-endian 32-bit
// word at byte bitOffset / 8 of data, shifted by bitOffset % 8. Every buffer a
// manager hands out has readable bytes behind its end for the kernels' loads;
// PeekBits itself loads inside the buffer only.
//
// The record's members are public and in this order because the kernel units
// of the slice parsers read data, bitOffset and bitCount and write bitOffset
// back. Shortage of data inside a parser is signalled by throwing the integer
// kBitSourceShortage (-111).
#include <cstdint>

#include "base/objects/counted_object.h"
#include "sockets/bits/bit_source_manager.h"

class CRelayLogger;

inline constexpr int kBitSourceShortage = -111;

// What a CBitSourceBufferManager pulls its buffers from (CNALSource).
class CBitBufferSource {
 public:
  virtual ~CBitBufferSource();
  // The next buffer and its length in bytes; null in the base (no input).
  virtual uint8_t* GetBuffer(int32_t* length);
  // The same with the external reference that goes with the buffer; the base
  // clears the reference and calls GetBuffer.
  virtual uint8_t* GetBufferWithExternalRef(int32_t* length, CCountedPtr<CCountedObject>* ref);
  // A new data pointer for an outstanding buffer (-1: the newest), null when
  // unchanged.
  virtual uint8_t* RefreshBuffer(int32_t relativeIndex);
  // A buffer no reader needs any more; each comes back exactly once.
  virtual void ReturnBuffer(uint8_t* data, int32_t length);
};

class CBitSource {
 public:
  // A reader over a manager: index 0 registers the main reader, other
  // indexes must already be registered (CloneReader).
  CBitSource(const CBitSourceManagerPtr& manager, int32_t reader);
  // Main reader of a new buffer manager over source.
  CBitSource(CBitBufferSource* source, const CCountedPtr<CRelayLogger>& logger);
  // Main reader of a new inline manager over [data, data + length); the
  // caller keeps readable bytes behind the range (the reader loads 32-bit
  // words at any byte offset).
  CBitSource(const uint8_t* data, int32_t length, const CCountedPtr<CRelayLogger>& logger);
  // Same manager, same position, a new reader cloned from other's.
  CBitSource(const CBitSource& other);
  CBitSource& operator=(const CBitSource&) = delete;
  ~CBitSource();

  // Releases the reader; the manager reference is dropped.
  void Detach();

  // Makes n bits readable when the manager can; answers min(n, readable
  // bits), never below 0.
  int32_t EnsureBits(int32_t n) {
    if (bitCount - bitOffset >= n + reserve) return n;
    return EnsureBitsSlow(n);
  }
  bool HasBits(int32_t n) { return EnsureBits(n) >= n; }
  // As EnsureBits, but waits for input only until least bits are readable
  // (least 0: takes what the manager has without waiting); answers min(n,
  // readable bits).
  int32_t EnsureSomeBits(int32_t least, int32_t n);
  // As EnsureBits; throws kBitSourceShortage when fewer than n bits remain.
  void RequireBits(int32_t n) {
    if (EnsureBits(n) < n) throw kBitSourceShortage;
  }
  // Moves to the manager's next buffer; false (and an empty view) at the end.
  bool NextBuffer();
  // Forgets the current buffer; the position and the reader stay.
  void Invalidate();
  // The manager's Reset; 0 is followed by Invalidate.
  int32_t ResetManager();
  // The manager's unblock steps; 1 is followed by Invalidate.
  int32_t BeginUnblock(bool hard);
  int32_t EndUnblock(bool hard);
  // Lets the manager drop the whole bytes before the read position.
  void CommitWholeBytes();
  // The external reference for the byte (bitOffset + distance) / 8; when
  // blockStart is given, the bit distance from the read position to the start
  // of the block carrying it (-1 without a block, 0 when it starts at or
  // before the read position).
  CCountedPtr<CCountedObject> GetExternalRefAt(int32_t distance, int32_t* blockStart = nullptr);

  // Big-endian bits at the read position (n <= 25); the caller made them
  // readable first. The word is loaded from the current buffer only: bytes
  // past it read as zero (past a live ring's view lie the bytes its writer
  // may be copying in at that moment).
  uint32_t PeekBits(int32_t n) const {
    const int32_t byte = bitOffset >> 3;
    const uint32_t word = byte >= 0 && byte + 4 <= (bitCount >> 3) ? WordAt(data + byte) : TailWordAt(byte);
    return n == 0 ? 0 : (word << (bitOffset & 7)) >> (32 - n);
  }
  uint32_t ReadBits(int32_t n) {
    const uint32_t value = PeekBits(n);
    bitOffset += n;
    return value;
  }
  void AlignToByte() { bitOffset = (bitOffset + 7) & ~7; }
  int64_t GetBitPosition() const { return position + bitOffset; }
  // Fetches data again after the manager moved its storage.
  void RefreshData();
  // Exchanges the big-endian word in the last four bytes of the current
  // buffer with value; throws kBitSourceShortage with fewer than 32 readable
  // bits.
  uint32_t SwapLastWord(uint32_t value);
  // Copies n whole bytes from the byte holding the read position on,
  // crossing into following buffers; answers the bytes copied.
  int32_t ReadBytes(uint8_t* out, int32_t n);
  // "<<" + up to count bits of data[startBit, endBit) as '0'/'1' + ">>", in
  // one static buffer (a debugging aid; not for several threads).
  static const char* DumpBits(int32_t count, const uint8_t* data, int32_t startBit,
                              int32_t endBit);

  CBitSourceManager* GetManager() const { return manager.Get(); }

  // The record (order shared with the kernel units).
  int64_t position = 0;
  CBitSourceManagerPtr manager;
  uint8_t* data = nullptr;
  int32_t reader = -1;
  int32_t bitOffset = 0;
  int32_t bitCount = 0;
  int32_t reserve = 0;
  uint32_t loaded = 0;
  uint8_t frozen = 0;

 private:
  static uint32_t WordAt(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  // The word at byte of the buffer whose last bytes lie past its end.
  uint32_t TailWordAt(int32_t byte) const;
  int32_t EnsureBitsSlow(int32_t n);
  void Request(int32_t bits);
  // Request with a wait for least bits only.
  void RequestSome(int32_t leastBits, int32_t bits);
  // Applies a manager's answer: consumed bytes dropped from the view, the
  // view grown to available bytes.
  void TakeAnswer(int32_t consumed, int32_t available, uint8_t* p);
};
