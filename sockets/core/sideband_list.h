#pragma once
// Sideband lists: the tags that travel beside the frames of a stream. Each
// entry attaches a counted tag to a frame position and a band; a list keeps
// its entries sorted by position (entries of equal position in the order they
// were inserted) and a base position that advances as frames are consumed.
//
// A list is a plain value used by one thread at a time. Its items come from a
// small per-thread cache of released items, so moving sideband through the
// sockets of a running pipeline allocates nothing once the cache is warm.
// Handing entries from one list to another (MoveAll, ExtractBefore) relinks
// items instead of copying them.
#include <cstdint>
#include <utility>

#include "base/objects/counted_object.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag.h"
#include "sockets/core/stream_position.h"

class CStringBuilder;

// One entry: a tag (may be null) at a frame position in a band (0 is the
// default band). The empty entry is {null, kSeqPosition, 0}.
struct CSidebandEntry {
  CCountedPtr<CBitstreamTag> tag;
  int64_t position = kSeqPosition;
  int32_t band = 0;

  CSidebandEntry() = default;
  CSidebandEntry(CCountedPtr<CBitstreamTag> t, int64_t p, int32_t b = 0)
      : tag(std::move(t)), position(p), band(b) {}

  bool IsEmpty() const { return position == kSeqPosition && tag == nullptr && band == 0; }

  // "[Pos:" position ("Seq" for kSeqPosition), " Data:" and the tag's print
  // form when a tag is set, " Band:" band when it is not 0, "]".
  void Print(CStringBuilder& text) const;
};

// A linked item of a list. Owned by the list that links it; read-only for
// everyone else.
struct CSidebandListItem {
  CCountedPtr<CBitstreamTag> tag;
  int64_t position = kSeqPosition;
  int32_t band = 0;
  CSidebandListItem* next = nullptr;
  CSidebandListItem* prev = nullptr;

  CSidebandEntry GetEntry() const { return CSidebandEntry(tag, position, band); }
};

class CSidebandList {
 public:
  // Walks the items head to tail (for range-for over a const list).
  class ConstIterator {
   public:
    explicit ConstIterator(const CSidebandListItem* item) : mItem(item) {}
    const CSidebandListItem& operator*() const { return *mItem; }
    const CSidebandListItem* operator->() const { return mItem; }
    ConstIterator& operator++() {
      mItem = mItem->next;
      return *this;
    }
    friend bool operator==(const ConstIterator&, const ConstIterator&) = default;

   private:
    const CSidebandListItem* mItem;
  };

  CSidebandList() noexcept = default;
  explicit CSidebandList(const CSidebandEntry& entry);
  // Every entry of other; the base position starts at 0.
  CSidebandList(const CSidebandList& other);
  // Takes other's items over (other is left empty); the base starts at 0.
  CSidebandList(CSidebandList&& other) noexcept;
  // Clear, then InsertAll of other; nothing when other is this list. The
  // base position is kept.
  CSidebandList& operator=(const CSidebandList& other);
  // Clear, then takes other's items over (other is left empty). The base
  // position is kept.
  CSidebandList& operator=(CSidebandList&& other) noexcept;
  // Lists are made and dropped on every transfer, nearly always empty: the
  // empty case stays inline.
  ~CSidebandList() {
    if (mHead != nullptr) ReleaseRange(mHead, mTail, mCount);
  }

  int32_t GetCount() const { return mCount; }
  bool IsEmpty() const { return mCount == 0; }
  const CSidebandListItem* GetHead() const { return mHead; }
  const CSidebandListItem* GetTail() const { return mTail; }
  ConstIterator begin() const { return ConstIterator(mHead); }
  ConstIterator end() const { return ConstIterator(nullptr); }

  // The position from which CopyNext, ExtractAdvance and the kSeqPosition
  // starts of CopyAdvance and InsertAdvance count. Not part of the contents.
  int64_t GetBasePosition() const { return mBase; }
  void SetBasePosition(int64_t base) { mBase = base; }

  // Releases every entry; the base position is kept.
  void Clear() {
    if (mHead != nullptr) ReleaseRange(mHead, mTail, mCount);
  }

  // Inserts every entry of other, head to tail (a list into itself doubles
  // its entries). Returns this list.
  CSidebandList& InsertAll(const CSidebandList& other);
  // Moves every item of other into this list as InsertAll would place copies
  // of them, without copying; other is left empty (its base is kept).
  void MoveAll(CSidebandList& other);

  // Places the entry after the last entry whose position is not greater
  // (searching from the tail, so appending in order costs one comparison).
  // Throws kResultOutOfMemory (ThrowIfFailed) when no item can be had; the
  // list is then unchanged.
  void Insert(const CSidebandEntry& entry);
  void Insert(CCountedPtr<CBitstreamTag> tag, int64_t position, int32_t band = 0);

  // The entry at index from the head, or the empty entry out of range.
  CSidebandEntry GetAt(int32_t index) const;
  // Replaces the entry at index in place (the list is not re-sorted); false
  // out of range.
  bool SetAt(int32_t index, const CSidebandEntry& entry);
  // The first entry at or after position, or the empty entry.
  CSidebandEntry FindAtOrAfter(int64_t position) const;
  // The last entry at or before position, or the empty entry.
  CSidebandEntry FindAtOrBefore(int64_t position) const;

  // Releases the entries below limit.
  void DropBefore(int64_t limit);
  // Keeps the entries in [from, to).
  void TrimToRange(int64_t from, int64_t to);

  // Copies of the entries in [from, to), in their order in this list. The
  // walk starts from the nearer end of the list.
  CSidebandList CopyRange(int64_t from, int64_t to) const;
  // Moves the entries below limit, with their links, into the returned list.
  CSidebandList ExtractBefore(int64_t limit);
  // base += count; out = ExtractBefore(base). Returns count.
  int64_t ExtractAdvance(CSidebandList& out, int64_t count);
  // out = CopyRange(base, base + count); base += count. Returns count.
  int64_t CopyNext(CSidebandList& out, int64_t count);
  // out = CopyRange(start, start + count) (kSeqPosition: start at the base);
  // base = start + count. Returns count.
  int64_t CopyAdvance(CSidebandList& out, int64_t count, int64_t start);
  // Inserts the entries of source in [start, start + count) (kSeqPosition:
  // start at this list's base); base = start + count. This is how a socket
  // adopts the sideband of frames written to it. Most frames travel without
  // tags: from an empty list only the base moves, inline.
  void InsertAdvance(const CSidebandList& source, int64_t count, int64_t start) {
    if (source.mHead == nullptr) {
      mBase = SaturatedClockAdd(start == kSeqPosition ? mBase : start, count);
      return;
    }
    InsertEntriesAdvance(source, count, start);
  }

  // Every position becomes offset + trunc(position x factor). A factor of 1
  // shifts exactly; results beyond the int64 range are held at its limits.
  // A negative or non-finite factor throws kSocketParameterError
  // (ThrowIfFailed) before anything changes.
  void TransformPositions(int64_t offset, double factor);
  // Every position becomes trunc(position x factor + offset); limits as
  // above. A NaN offset throws kSocketParameterError too.
  void TransformPositions(double offset, double factor);

  // "[" then "<index>:<entry>" separated by " ", then "]"; "[]" when empty.
  void Print(CStringBuilder& text) const;

 private:
  // InsertAdvance from a list with entries.
  void InsertEntriesAdvance(const CSidebandList& source, int64_t count, int64_t start);
  // Links item after `after` (as the head when after is null).
  void LinkAfter(CSidebandListItem* item, CSidebandListItem* after);
  // Links item after the last item whose position is not greater.
  void LinkSorted(CSidebandListItem* item);
  // Unlinks the chain [first, last] of count items and releases it.
  void ReleaseRange(CSidebandListItem* first, CSidebandListItem* last, int32_t count);
  // Applies f to every position.
  template <class F>
  void MapPositions(F f);

  CSidebandListItem* mHead = nullptr;
  CSidebandListItem* mTail = nullptr;
  int32_t mCount = 0;
  int64_t mBase = 0;
};

CStringBuilder& operator<<(CStringBuilder& text, const CSidebandEntry& entry);
CStringBuilder& operator<<(CStringBuilder& text, const CSidebandList& list);

// The delay a regulating socket added to a stream at a position.
class CAddedDelayTag : public CBitstreamTag {
 public:
  explicit CAddedDelayTag(int64_t delay = 0) : mDelay(delay) {}
  int64_t GetDelay() const { return mDelay; }
  void SetDelay(int64_t delay) { mDelay = delay; }

 private:
  int64_t mDelay;
};
