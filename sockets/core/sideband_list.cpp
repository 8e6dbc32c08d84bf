/*
 * Keeps tags with their stream positions in a doubly linked list that inserts by position, with
 * equal positions in order of arrival. Items come from a per-thread cache and go back to it when
 * released, so steady traffic rarely allocates. Ranges are half-open, and the searches and range
 * walks stop early by relying on the order. The advancing calls share mBase as a cursor: they
 * handle the stretch of count positions and leave mBase at its end.
 */
#include "sockets/core/sideband_list.h"

#include <cmath>
#include <new>
#include <utility>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"

namespace {

// ---- The per-thread item cache
//
// Released items wait here for the next Insert on the same thread. The cache
// itself is trivially destructible (so it is reachable until the thread's
// very end); a second thread-local object, registered when the first item
// enters, empties it at thread exit and closes it, after which released items
// are deleted at once.

constexpr int32_t kMaxCachedItems = 1024;

// A stack linked through next alone. The count never exceeds kMaxCachedItems.
struct CItemCache {
  CSidebandListItem* head;
  int32_t count;
  bool registered;
  bool closed;
};
// Constant initialization means that no constructor has to run before a thread's first access.
constinit thread_local CItemCache tItemCache = {nullptr, 0, false, false};

struct CItemCacheCloser {
  ~CItemCacheCloser() {
    CItemCache& cache = tItemCache;
    // Set before the items go, so an item given back from here on is deleted instead of cached.
    cache.closed = true;
    while (cache.head != nullptr) {
      CSidebandListItem* item = cache.head;
      cache.head = item->next;
      delete item;
    }
    cache.count = 0;
  }
};
thread_local CItemCacheCloser tItemCacheCloser;

// Returns an unlinked item. One from the cache has an empty tag but still holds its old position
// and band, so the caller must set both.
CSidebandListItem* TakeItem() {
  CItemCache& cache = tItemCache;
  if (CSidebandListItem* item = cache.head) {
    cache.head = item->next;
    --cache.count;
    item->next = nullptr;
    return item;
  }
  // The nothrow form lets a failed allocation be reported through ThrowIfFailed like other errors,
  // not as std::bad_alloc.
  auto* item = new (std::nothrow) CSidebandListItem;
  if (item == nullptr) ThrowIfFailed(kResultOutOfMemory);
  return item;
}

// The copy shares the counted tag with the original and is not linked into a list yet.
CSidebandListItem* CopyItem(const CSidebandListItem& item) {
  CSidebandListItem* copy = TakeItem();
  copy->tag = item.tag;
  copy->position = item.position;
  copy->band = item.band;
  return copy;
}

// The item must be unlinked; its tag is released here.
void GiveBackItem(CSidebandListItem* item) {
  // Cleared first, so a waiting item keeps no tag alive, and whatever the tag's destructor does to
  // the cache is over before the limit is checked.
  item->tag.Clear();
  CItemCache& cache = tItemCache;
  if (cache.closed || cache.count >= kMaxCachedItems) {
    delete item;
    return;
  }
  if (!cache.registered) {
    cache.registered = true;
    static_cast<void>(&tItemCacheCloser);  // registers the closer's destructor
  }
  item->prev = nullptr;
  item->next = cache.head;
  cache.head = item;
  ++cache.count;
}

// The int64 nearest to a truncated double, held at the limits.
int64_t SaturatedTruncate(double value) {
  // INT64_MAX has no exact double, so the upper test uses 2^63 itself and includes it. The lower
  // limit, -2^63, is a valid int64 and goes through the cast.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return INT64_MAX;
  if (value < -kLimit) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Written as a negated >= so that NaN fails too. A negative factor would reverse the order of the
// list; 0 is allowed and puts the entries on one position.
void CheckFactor(double factor) {
  if (!(factor >= 0.0) || !std::isfinite(factor)) ThrowIfFailed(kSocketParameterError);
}

}  // namespace

// ---- CSidebandEntry

void CSidebandEntry::Print(CStringBuilder& text) const {
  // Position 5 with band 2 and no tag prints as [Pos:5 Band:2]. A null tag and band 0 are left
  // out.
  text << "[Pos:";
  if (position == kSeqPosition) {
    text << "Seq";
  } else {
    text.AppendFormat(24, "%lld", static_cast<long long>(position));
  }
  if (tag != nullptr) {
    text << " Data:";
    tag->Print(text);
  }
  if (band != 0) text.AppendFormat(24, " Band:%d", band);
  text << "]";
}

CStringBuilder& operator<<(CStringBuilder& text, const CSidebandEntry& entry) {
  entry.Print(text);
  return text;
}

// ---- CSidebandList: construction

CSidebandList::CSidebandList(const CSidebandEntry& entry) { Insert(entry); }

CSidebandList::CSidebandList(const CSidebandList& other) {
  try {
    InsertAll(other);
  } catch (...) {
    Clear();  // no destructor runs for a constructor that throws
    throw;
  }
}

// Takes over the chain and the count; the other list's mBase is not carried along.
CSidebandList::CSidebandList(CSidebandList&& other) noexcept
    : mHead(other.mHead), mTail(other.mTail), mCount(other.mCount) {
  other.mHead = other.mTail = nullptr;
  other.mCount = 0;
}

CSidebandList& CSidebandList::operator=(const CSidebandList& other) {
  // Without this test, a self-assignment would clear the entries it is about to copy.
  if (&other != this) {
    Clear();
    // If an insertion throws, the old entries are already gone and those copied so far remain.
    InsertAll(other);
  }
  return *this;
}

CSidebandList& CSidebandList::operator=(CSidebandList&& other) noexcept {
  if (&other != this) {
    Clear();
    mHead = other.mHead;
    mTail = other.mTail;
    mCount = other.mCount;
    other.mHead = other.mTail = nullptr;
    other.mCount = 0;
  }
  return *this;
}

// ---- Linking

void CSidebandList::LinkAfter(CSidebandListItem* item, CSidebandListItem* after) {
  // A null after links the item at the front. The item's own pointers are set first, while mHead
  // and after->next still name the old neighbour.
  item->prev = after;
  item->next = after != nullptr ? after->next : mHead;
  if (item->next != nullptr) {
    item->next->prev = item;
  } else {
    mTail = item;
  }
  if (after != nullptr) {
    after->next = item;
  } else {
    mHead = item;
  }
  ++mCount;
}

// Searches from the tail, so appending in order takes one step. Inserting 5 into 1, 5, 5, 9 passes
// the 9 and stops at the second 5, which puts the new item behind its equals.
void CSidebandList::LinkSorted(CSidebandListItem* item) {
  CSidebandListItem* after = mTail;
  while (after != nullptr && after->position > item->position) after = after->prev;
  LinkAfter(item, after);
}

// The range must be linked in this list, and count must be its exact length, as it is subtracted
// unchecked.
void CSidebandList::ReleaseRange(CSidebandListItem* first, CSidebandListItem* last,
                                 int32_t count) {
  // Unlink the whole range before any tag is released: a tag's destructor
  // then never sees a half-changed list.
  CSidebandListItem* before = first->prev;
  CSidebandListItem* after = last->next;
  if (before != nullptr) {
    before->next = after;
  } else {
    mHead = after;
  }
  if (after != nullptr) {
    after->prev = before;
  } else {
    mTail = before;
  }
  mCount -= count;
  // Cuts the range off from the rest, so the loop below ends after last.
  last->next = nullptr;
  while (first != nullptr) {
    // Read before the item is given back, since that deletes it or links it into the cache.
    CSidebandListItem* next = first->next;
    GiveBackItem(first);
    first = next;
  }
}

// ---- Entries

void CSidebandList::Insert(const CSidebandEntry& entry) { Insert(entry.tag, entry.position, entry.band); }

void CSidebandList::Insert(CCountedPtr<CBitstreamTag> tag, int64_t position, int32_t band) {
  // The only step that allocates comes before the linking, so a failure leaves the list as it was.
  CSidebandListItem* item = TakeItem();
  item->tag = std::move(tag);
  item->position = position;
  item->band = band;
  LinkSorted(item);
}

CSidebandList& CSidebandList::InsertAll(const CSidebandList& other) {
  if (&other == this) {
    // Inserting while walking the same list would put a copy behind its original, where the loop
    // would meet it again and never end. Going through a copy turns 1, 5 into 1, 1, 5, 5.
    CSidebandList copy(other);
    MoveAll(copy);
    return *this;
  }
  for (const CSidebandListItem& item : other) Insert(item.tag, item.position, item.band);
  return *this;
}

// Relinks the existing items and allocates nothing. At equal positions the moved entries go behind
// those already here.
void CSidebandList::MoveAll(CSidebandList& other) {
  if (&other == this || other.mHead == nullptr) return;
  if (mTail == nullptr || mTail->position <= other.mHead->position) {
    // Everything goes behind this list's entries: splice the whole chain.
    other.mHead->prev = mTail;
    if (mTail != nullptr) {
      mTail->next = other.mHead;
    } else {
      mHead = other.mHead;
    }
    mTail = other.mTail;
    mCount += other.mCount;
  } else {
    CSidebandListItem* item = other.mHead;
    while (item != nullptr) {
      // Saved first, because LinkSorted overwrites the item's next pointer.
      CSidebandListItem* next = item->next;
      LinkSorted(item);
      item = next;
    }
  }
  // The items belong to this list now, so the other one forgets them without releasing them.
  other.mHead = other.mTail = nullptr;
  other.mCount = 0;
}

CSidebandEntry CSidebandList::GetAt(int32_t index) const {
  // An index out of range yields a default entry and no error.
  if (index < 0 || index >= mCount) return CSidebandEntry();
  const CSidebandListItem* item = mHead;
  while (index-- > 0) item = item->next;
  return item->GetEntry();
}

// Overwrites the item where it stands, so its index and the count stay the same. An index out of
// range changes nothing and answers false.
bool CSidebandList::SetAt(int32_t index, const CSidebandEntry& entry) {
  if (index < 0 || index >= mCount) return false;
  CSidebandListItem* item = mHead;
  while (index-- > 0) item = item->next;
  item->tag = entry.tag;
  item->position = entry.position;
  item->band = entry.band;
  return true;
}

CSidebandEntry CSidebandList::FindAtOrAfter(int64_t position) const {
  for (const CSidebandListItem& item : *this) {
    if (item.position >= position) return item.GetEntry();
  }
  return CSidebandEntry();
}

// Among equal positions the last one wins: with 2, 5, 5, 9 and a position of 6, the second 5 is
// returned.
CSidebandEntry CSidebandList::FindAtOrBefore(int64_t position) const {
  const CSidebandListItem* found = nullptr;
  for (const CSidebandListItem& item : *this) {
    if (item.position > position) break;
    found = &item;
  }
  return found != nullptr ? found->GetEntry() : CSidebandEntry();
}

void CSidebandList::DropBefore(int64_t limit) {
  // The entries leave the list first and are released when the local list goes out of scope.
  CSidebandList dropped = ExtractBefore(limit);
}

// Keeps positions from <= p < to. Trimming 1, 4, 8, 9 to 2 and 8 drops the 1, then walks back from
// 9 to 8 and releases those two.
void CSidebandList::TrimToRange(int64_t from, int64_t to) {
  DropBefore(from);
  CSidebandListItem* first = mTail;
  int32_t count = 0;
  while (first != nullptr && first->position >= to) {
    ++count;
    if (first->prev == nullptr || first->prev->position < to) break;
    first = first->prev;
  }
  if (count > 0) ReleaseRange(first, mTail, count);
}

// ---- Ranges

CSidebandList CSidebandList::CopyRange(int64_t from, int64_t to) const {
  CSidebandList out;
  if (mHead == nullptr || from >= to) return out;
  const int64_t headDistance = SaturatedClockDifference(from, mHead->position);
  const int64_t tailDistance = SaturatedClockDifference(mTail->position, to);
  // Chooses the end to start from by distance in positions, not by number of items. With entries
  // from 0 to 100 and the range 90 to 95, the distances are 90 and 5, so the walk starts at the
  // tail. A range reaching past the tail counts as distance 0.
  if (headDistance > (tailDistance > 0 ? tailDistance : 0)) {
    // Nearer the tail: walk backwards and build the copy from its end, so the
    // copy keeps the order of equal positions.
    for (const CSidebandListItem* item = mTail; item != nullptr && item->position >= from;
         item = item->prev) {
      if (item->position < to) out.LinkAfter(CopyItem(*item), nullptr);
    }
  } else {
    for (const CSidebandListItem* item = mHead; item != nullptr && item->position < to;
         item = item->next) {
      if (item->position >= from) out.LinkAfter(CopyItem(*item), out.mTail);
    }
  }
  return out;
}

// Cuts off the front of the chain and hands it over without copying or allocating. Entries exactly
// at limit stay: 1, 3, 5 with limit 5 gives away 1 and 3.
CSidebandList CSidebandList::ExtractBefore(int64_t limit) {
  CSidebandList out;
  if (mHead == nullptr || mHead->position >= limit) return out;
  CSidebandListItem* last = mHead;
  int32_t count = 1;
  while (last->next != nullptr && last->next->position < limit) {
    last = last->next;
    ++count;
  }
  out.mHead = mHead;
  out.mTail = last;
  out.mCount = count;
  mHead = last->next;
  if (mHead != nullptr) {
    mHead->prev = nullptr;
  } else {
    mTail = nullptr;
  }
  last->next = nullptr;
  mCount -= count;
  return out;
}

// Takes everything before the new mBase, late entries included: from mBase 10 with count 5, an
// entry at 8 goes out along with those from 10 to 14.
int64_t CSidebandList::ExtractAdvance(CSidebandList& out, int64_t count) {
  mBase = SaturatedClockAdd(mBase, count);
  out = ExtractBefore(mBase);
  return count;
}

int64_t CSidebandList::CopyNext(CSidebandList& out, int64_t count) {
  const int64_t start = mBase;
  out = CopyRange(start, SaturatedClockAdd(start, count));
  // Moved only after the copy succeeded, so an exception leaves the cursor in place.
  mBase = SaturatedClockAdd(start, count);
  return count;
}

// An explicit start moves the cursor as well: with mBase at 100, start 40 and count 10, it copies
// 40 to 49 and leaves mBase at 50. kSeqPosition continues from mBase.
int64_t CSidebandList::CopyAdvance(CSidebandList& out, int64_t count, int64_t start) {
  if (start == kSeqPosition) start = mBase;
  const int64_t end = SaturatedClockAdd(start, count);
  out = CopyRange(start, end);
  mBase = end;
  return count;
}

void CSidebandList::InsertEntriesAdvance(const CSidebandList& source, int64_t count,
                                         int64_t start) {
  if (start == kSeqPosition) start = mBase;
  const int64_t end = SaturatedClockAdd(start, count);
  // The list cannot be walked while it receives its own entries, so the range is copied first and
  // then merged.
  if (&source == this) {
    CSidebandList copy = CopyRange(start, end);
    MoveAll(copy);
  } else {
    for (const CSidebandListItem* item = source.mHead; item != nullptr && item->position < end;
         item = item->next) {
      if (item->position >= start) Insert(item->tag, item->position, item->band);
    }
  }
  mBase = end;
}

// ---- Position arithmetic

template <class F>
void CSidebandList::MapPositions(F f) {
  // Items are not relinked, so f must never map a later position before an earlier one.
  for (CSidebandListItem* item = mHead; item != nullptr; item = item->next) {
    item->position = f(item->position);
  }
}

void CSidebandList::TransformPositions(int64_t offset, double factor) {
  CheckFactor(factor);
  // Without scaling the sum stays in integers, as a double cannot hold every position beyond 2^53.
  if (factor == 1.0) {
    MapPositions([offset](int64_t p) { return SaturatedClockAdd(p, offset); });
  } else {
    MapPositions([offset, factor](int64_t p) {
      // Truncates before adding the offset: position 7 with factor 0.5 and offset 10 gives 3 + 10
      // = 13.
      return SaturatedClockAdd(SaturatedTruncate(static_cast<double>(p) * factor), offset);
    });
  }
}

void CSidebandList::TransformPositions(double offset, double factor) {
  CheckFactor(factor);
  if (std::isnan(offset)) ThrowIfFailed(kSocketParameterError);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The strict limits keep the cast to int64 within range; other offsets take the floating-point
  // path below.
  if (factor == 1.0 && offset == std::trunc(offset) && offset > -kLimit && offset < kLimit) {
    TransformPositions(static_cast<int64_t>(offset), 1.0);  // a whole shift stays exact
    return;
  }
  MapPositions([offset, factor](int64_t p) {
    // The offset is added before truncating, so its fraction counts: position 7 with factor 0.5
    // and offset 0.5 gives 4, not 3.
    return SaturatedTruncate(static_cast<double>(p) * factor + offset);
  });
}

// ---- Printing

void CSidebandList::Print(CStringBuilder& text) const {
  // Two untagged entries at 3 and 8 with band 0 print as [0:[Pos:3] 1:[Pos:8]], and an empty list
  // as [].
  text << "[";
  int32_t index = 0;
  for (const CSidebandListItem& item : *this) {
    if (index > 0) text << " ";
    text.AppendFormat(16, "%d:", index++);
    item.GetEntry().Print(text);
  }
  text << "]";
}

CStringBuilder& operator<<(CStringBuilder& text, const CSidebandList& list) {
  list.Print(text);
  return text;
}
