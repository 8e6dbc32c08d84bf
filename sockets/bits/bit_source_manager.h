#pragma once
// CBitSourceManager: the owner of the bytes that bit readers (CBitSource) read.
// A reader holds only an index into the manager's reader table; the table
// keeps each reader's position in the manager's own unit (a byte offset or a
// buffer index), relative to the oldest data the manager still holds. A
// manager drops data once every reader has passed it and then shifts all
// positions down (ShiftReaders).
//
//   reader 0            registered by RegisterMainReader (position 0)
//   further readers     CloneReader copies a reader's position into a free slot
//   release             ReleaseReader frees the slot (-1)
//
// Positions change through atomic operations only, so readers on several
// threads may clone, release and advance at the same time. A caller that
// breaks the reader protocol (an unknown or free reader, a second main
// reader) is reported to the logger and gets the operation's empty answer;
// the table is then left as it was.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"

class CBitSourceManager : public virtual CCountedObject {
 public:
  static constexpr int32_t kMaxReaders = 80;
  static constexpr int32_t kFreeReader = -1;

  // One slot in use, every position free; reserve 0.
  explicit CBitSourceManager(const CCountedPtr<CRelayLogger>& logger);
  CBitSourceManager(const CBitSourceManager&) = delete;
  CBitSourceManager& operator=(const CBitSourceManager&) = delete;
  ~CBitSourceManager() override;

  // Reader 0 starts at position 0; it must be free.
  virtual void RegisterMainReader();
  // A new reader at reader's position: its index, or -1 when reader is not
  // registered or all 80 slots are taken.
  virtual int32_t CloneReader(int32_t reader);
  // Frees the reader's slot. Releasing reader 0 while clones are registered
  // is reported, and the release stands.
  virtual void ReleaseReader(int32_t reader);

  // The bytes available at the reader's position; data points at the first.
  virtual int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) = 0;
  // Moves the reader on by *consumed bytes (a manager may lower *consumed to
  // what it really moved) and asks that wanted bytes be available from there;
  // answers the bytes available at the new position (fewer at the end).
  virtual int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                               uint8_t** data) = 0;
  // As RequestBytes, but a manager that waits for input waits only until
  // least bytes are available, then answers what it has, up to wanted (least
  // 0: never waits). The base asks RequestBytes for wanted.
  virtual int32_t RequestSomeBytes(int32_t reader, int32_t* consumed, int32_t least, int32_t wanted,
                                   uint8_t** data);
  // The bytes of the reader's next buffer; 0 when there is none.
  virtual int32_t NextBuffer(int32_t reader) = 0;
  virtual uint8_t* GetReaderData(int32_t reader) = 0;
  // The external reference that goes with the byte offset bytes after the
  // reader's position, and where its block starts (-1 without a block).
  virtual void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader, int32_t offset,
                              int32_t* blockStart) = 0;
  // True when one request may span the whole stream.
  virtual bool IsContinuous() = 0;
  // True when readers may read past the end of a buffer.
  virtual bool AllowsOverread() { return false; }
  virtual bool LimitsLookahead() { return !IsContinuous(); }
  // -1: the manager has nothing to unblock or reset.
  virtual int32_t BeginUnblock(bool hard);
  virtual int32_t EndUnblock(bool hard);
  virtual int32_t Reset();

  // Adds delta to every registered position (computed in 64 bits and held
  // within 0 ... INT32_MAX, so a registered reader never turns into a free
  // slot); slots that are or become free are skipped.
  void ShiftReaders(int64_t delta);
  // The smallest registered position, -1 when no reader is registered.
  int32_t GetLowestReaderPosition() const;
  // The reader's position; -1 for a free slot or an index out of range.
  int32_t GetReaderPosition(int32_t reader) const;
  int32_t GetReaderSlots() const { return mReaderSlots.load(std::memory_order_acquire); }
  int32_t GetReserve() const { return mReserve; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

  // Tells the logger that a caller broke the reader protocol.
  void ReportProgrammingError(const char* function) const;

 protected:
  // True when reader indexes a registered slot; otherwise reported.
  bool CheckReader(int32_t reader, const char* function) const;
  // Raises the reader's position by delta atomically (64-bit arithmetic,
  // held within 0 ... INT32_MAX); answers the new position, -1 when the slot
  // is free.
  int64_t AddToReader(int32_t reader, int64_t delta);

  std::atomic<int32_t>& Slot(int32_t reader) { return mReaderPos[reader]; }

 private:
  CCountedPtr<CRelayLogger> mLogger;
  int32_t mReserve = 0;
  std::atomic<int32_t> mReaderSlots;
  std::atomic<int32_t> mReaderPos[kMaxReaders];
};

using CBitSourceManagerPtr = CCountedPtr<CBitSourceManager>;
