/*
 * Turns H.264 payloads into escaped NAL units, joins units into one framed buffer, splits such
 * buffers again, and reads and writes the avcC configuration record. A CNALBlock owns its bytes or
 * borrows them, and its constructors report failure only by leaving data null, which the Create
 * functions turn into a result code for owning blocks. Serialization first measures, then writes,
 * and both passes take their prefix lengths from the same helper. CNALBlockArray holds the blocks
 * and lends out a raw pointer table for that work. CNALParSets keeps one SPS with its dependent
 * sets, so the SPS has to arrive before its extension and PPS units.
 */
#include "h264/syntax/nal_block.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/objects/safe_new.h"
#include "codec/fast_sync_search.h"
#include "h264/syntax/nal_source.h"

namespace {

// Takes a 64-bit size so that callers can add lengths without overflow. Anything above INT32_MAX
// is refused, which keeps the later casts to int32_t exact.
uint8_t* Allocate(int64_t bytes) {
  if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
  uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// The first escape site in [p, p + length) without reading past the range:
// callers' payloads need not carry the scanners' 16 bytes of slack, so the
// last 18 positions are scanned byte by byte.
const uint8_t* FindEscapeSiteWithin(const uint8_t* p, int64_t length) {
  // The fast scan gets all but the last 16 bytes, and the bytewise scan restarts two bytes before
  // that edge. With length 20 they cover bytes 0 to 3 and 2 to 19, so a three-byte pattern across
  // the edge is still found.
  if (length > 18) {
    const uint8_t* hit = UFASTSYNCSEARCH::FindEscapeSite(p, length - 16);
    if (hit != nullptr) return hit;
    return UFASTSYNCSEARCH::FindEscapeSiteBytewise(p + length - 18, 18);
  }
  return UFASTSYNCSEARCH::FindEscapeSiteBytewise(p, length);
}

// Bytes to put before a unit. Already framed units get none, and side data gets a length prefix
// but never a start code. Framing 3 mixes start codes: four bytes for the first unit, SPS and PPS,
// three for the rest.
int32_t PrefixSize(const CNALUnitRef& unit, int32_t framing, bool first) {
  if (unit.kind == kNALFramed) return 0;
  if (unit.kind == kNALSideData && framing >= 3) return 0;
  switch (framing) {
    case 1: return 2;
    case 2: return 4;
    case 3: {
      // An empty unit has no header byte to read; -1 matches neither parameter-set type.
      const int32_t type = unit.length > 0 ? NalUnitTypeOf(unit.data[0]) : -1;
      return (first || type == kNalSps || type == kNalPps) ? 4 : 3;
    }
    case 4: return 4;
    case 5: return 3;
    default: return 0;
  }
}

// Fills from the last byte backwards, so 300 in two bytes becomes 01 2C.
void PutBE(uint8_t* p, uint32_t value, int32_t bytes) {
  for (int32_t i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// The inverse of PutBE: 01 2C gives 300. It does no bounds check, so callers make sure that the
// bytes are there.
uint32_t GetBE(const uint8_t* p, int32_t bytes) {
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// GetPPS returns a reference, so its answer for an id out of range needs an object that outlives
// the call.
const CNALBlockPtr kNoBlock;

}  // namespace

// ---------------------------------------------------------------------------
// CNALBlock

CNALBlock::CNALBlock(const uint8_t* payload, int32_t len, int32_t k, int32_t headroom) {
  // Set before Escape, which can return early. A null payload or a negative length counts as
  // empty.
  kind = k;
  Escape(payload, payload != nullptr ? std::max(0, len) : 0, std::max(0, headroom));
}

// Copies the payload and inserts a 3 after two zeros wherever the scanner finds a site, so 00 00
// 01 becomes 00 00 03 01. The space for insertions is a guess from headroom and grows on demand.
void CNALBlock::Escape(const uint8_t* payload, int32_t len, int32_t headroom) {
  int64_t capacity = static_cast<int64_t>(headroom) + len + kSlack;
  uint8_t* out = Allocate(capacity);
  if (out == nullptr) return;
  int64_t allowance = static_cast<int64_t>(headroom) + 32;
  int64_t insertions = 0;
  int64_t written = 0;
  int64_t at = 0;
  while (len - at >= 3) {
    const uint8_t* site = FindEscapeSiteWithin(payload + at, len - at);
    if (site == nullptr) break;
    // An insertion costs one byte. Capacity and allowance grow by the same 32, so the reserve
    // behind the payload stays the same however many sites turn up. The check comes before the
    // write that needs the room.
    if (++insertions > allowance) {
      uint8_t* grown = Allocate(capacity + 32);
      if (grown == nullptr) {
        delete[] out;
        return;
      }
      // Only the written part moves; Allocate has already zeroed the rest.
      std::memcpy(grown, out, static_cast<size_t>(written));
      delete[] out;
      out = grown;
      capacity += 32;
      allowance += 32;
    }
    const int64_t stretch = site - (payload + at);
    if (stretch > 0) std::memcpy(out + written, payload + at, static_cast<size_t>(stretch));
    written += stretch;
    out[written++] = 0;
    out[written++] = 0;
    out[written++] = 3;
    // Steps over the two zeros but not the byte after them, because that byte may start the next
    // site: 00 00 00 00 01 becomes 00 00 03 00 00 03 01.
    at += stretch + 2;
  }
  if (len > at) std::memcpy(out + written, payload + at, static_cast<size_t>(len - at));
  written += len - at;
  // A trailing zero must never run into a following start code.
  if (written > 1 && out[written - 1] == 0) {
    // A single trailing zero is first made a pair: 80 00 ends up as 80 00 00 03, and so does 80 00
    // 00.
    if (out[written - 2] != 0) out[written++] = 0;
    out[written++] = 3;
  }
  std::memset(out + written, 0, static_cast<size_t>(capacity - written));
  // The members are set only once the buffer is complete. The early returns above leave data
  // untouched, and CreateBlock takes a null there as out of memory.
  data = out;
  length = static_cast<int32_t>(written);
  mCapacity = static_cast<int32_t>(capacity);
  mOwnsData = 1;
}

// Makes a zeroed block for the caller to fill. Nothing is escaped here, so this is the way to
// store bytes that are already in their final form.
CNALBlock::CNALBlock(int32_t len, int32_t k) {
  kind = k;
  const int32_t n = std::max(0, len);
  uint8_t* out = Allocate(static_cast<int64_t>(n) + kSlack);
  if (out == nullptr) return;
  data = out;
  length = n;
  mCapacity = n + kSlack;
  mOwnsData = 1;
}

// Borrows the bytes without copying them: they must outlive this block. The capacity equals the
// length, so no slack is promised behind them.
CNALBlock::CNALBlock(const CNALUnitRef& ref) {
  data = ref.data;
  length = ref.length;
  kind = ref.kind;
  mCapacity = ref.length;
}

CNALBlock::CNALBlock(const CNALBlockArray& array, int32_t framing, int32_t* offsets) {
  Serialize(nullptr, 0, true, array.GetUnits(), array.GetCount(), framing, offsets);
}

CNALBlock::CNALBlock(uint8_t* buffer, int32_t bufferSize, const CNALBlockArray& array,
                     int32_t framing, int32_t* offsets) {
  Serialize(buffer, bufferSize, false, array.GetUnits(), array.GetCount(), framing, offsets);
}

CNALBlock::CNALBlock(const CNALUnitRef* const* units, int32_t count, int32_t framing,
                     int32_t* offsets) {
  Serialize(nullptr, 0, true, units, count, framing, offsets);
}

CNALBlock::CNALBlock(uint8_t* buffer, int32_t bufferSize, const CNALUnitRef* const* units,
                     int32_t count, int32_t framing, int32_t* offsets) {
  Serialize(buffer, bufferSize, false, units, count, framing, offsets);
}

namespace {

// SafeNew's result; an owning block left without bytes counts as out of
// memory.
template <class... Args>
UlqResult CreateBlock(CNALBlockPtr& out, bool owning, Args&&... args) {
  // Changes out only on success. A borrowing block may have null data, for instance when the
  // caller's buffer was too small, and the result is still success.
  TSafeNewRecord<CNALBlock> record;
  const UlqResult code = SafeNew(record, std::forward<Args>(args)...);
  if (code != kResultSuccess) return code;
  CNALBlockPtr made(record.object);
  if (owning && made->data == nullptr) return kResultOutOfMemory;
  out = std::move(made);
  return kResultSuccess;
}

}  // namespace

UlqResult CNALBlock::Create(CNALBlockPtr& out, const uint8_t* payload, int32_t length, int32_t kind,
                            int32_t headroom) {
  return CreateBlock(out, true, payload, length, kind, headroom);
}

UlqResult CNALBlock::Create(CNALBlockPtr& out, int32_t length, int32_t kind) {
  return CreateBlock(out, true, length, kind);
}

UlqResult CNALBlock::Create(CNALBlockPtr& out, const CNALUnitRef& ref) { return CreateBlock(out, false, ref); }

UlqResult CNALBlock::Create(CNALBlockPtr& out, const CNALBlockArray& array, int32_t framing, int32_t* offsets) {
  return CreateBlock(out, true, array, framing, offsets);
}

UlqResult CNALBlock::Create(CNALBlockPtr& out, uint8_t* buffer, int32_t bufferSize, const CNALBlockArray& array,
                            int32_t framing, int32_t* offsets) {
  return CreateBlock(out, false, buffer, bufferSize, array, framing, offsets);
}

UlqResult CNALBlock::Create(CNALBlockPtr& out, const CNALUnitRef* const* units, int32_t count, int32_t framing,
                            int32_t* offsets) {
  return CreateBlock(out, true, units, count, framing, offsets);
}

UlqResult CNALBlock::Create(CNALBlockPtr& out, uint8_t* buffer, int32_t bufferSize,
                            const CNALUnitRef* const* units, int32_t count, int32_t framing,
                            int32_t* offsets) {
  return CreateBlock(out, false, buffer, bufferSize, units, count, framing, offsets);
}

CNALBlock::~CNALBlock() {
  // Borrowed bytes and caller buffers stay with their owner.
  if (mOwnsData) delete[] data;
}

// Measures the framed result without writing it. An offset points at the unit's own bytes, behind
// its prefix: units of 5 and 3 bytes in framing 2 give offsets 4 and 13 and a size of 16.
int64_t CNALBlock::SerializedSize(const CNALUnitRef* const* units, int32_t count, int32_t framing,
                                  int32_t* offsets) {
  if (framing < 0 || framing > 5) return 0;
  int64_t size = 0;
  for (int32_t i = 0; i < count; ++i) {
    const CNALUnitRef& unit = *units[i];
    size += PrefixSize(unit, framing, i == 0);
    // The running size has 64 bits but an offset only 32, so it is capped instead of wrapping.
    // Serialize refuses sizes that large.
    if (offsets != nullptr) offsets[i] = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    size += std::max(0, unit.length);
  }
  return size;
}

// Offsets are filled in by the measuring pass, so they are set even when the buffer then turns out
// too small. A caller's buffer must hold the size plus kSlack, although length reports the size
// alone.
void CNALBlock::Serialize(uint8_t* buffer, int32_t bufferSize, bool owning,
                          const CNALUnitRef* const* units, int32_t count, int32_t framing,
                          int32_t* offsets) {
  kind = kNALFramed;
  const int64_t size = SerializedSize(units, count, framing, offsets);
  if (size + kSlack > INT32_MAX) return;
  uint8_t* out = buffer;
  if (owning) {
    out = Allocate(size + kSlack);
    if (out == nullptr) return;
  } else if (buffer == nullptr || bufferSize < size + kSlack) {
    return;
  }
  // A caller's buffer comes with arbitrary contents, so the slack has to be cleared here too.
  std::memset(out + size, 0, kSlack);
  int64_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const CNALUnitRef& unit = *units[i];
    // Must be asked with the same arguments as in SerializedSize, or the units would not fit the
    // measured size.
    const int32_t prefix = PrefixSize(unit, framing, i == 0);
    const int32_t n = std::max(0, unit.length);
    if (framing == 1 && prefix > 0) {
      PutBE(out + at, static_cast<uint32_t>(n), 2);
    } else if (framing == 2 && prefix > 0) {
      PutBE(out + at, static_cast<uint32_t>(n), 4);
    } else if (prefix > 0) {
      // Zeros and a final 1 make the start code, 00 00 01 or 00 00 00 01 depending on the prefix
      // length.
      std::memset(out + at, 0, static_cast<size_t>(prefix));
      out[at + prefix - 1] = 1;
    }
    at += prefix;
    if (n > 0) std::memcpy(out + at, unit.data, static_cast<size_t>(n));
    at += n;
  }
  data = out;
  length = static_cast<int32_t>(size);
  mCapacity = static_cast<int32_t>(owning ? size + kSlack : bufferSize);
  mOwnsData = owning ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CNALBlockArray

CNALBlockArray::CNALBlockArray(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

CNALBlockArray::~CNALBlockArray() {
  delete[] mItems;
  delete[] mUnits;
}

// Drops the references but keeps the storage, so a recycled array starts empty with its old
// capacity.
void CNALBlockArray::Clear() {
  for (int32_t i = 0; i < mCount; ++i) mItems[i] = nullptr;
  mCount = 0;
}

bool CNALBlockArray::PrepareToRecycle() {
  Clear();
  return true;
}

// Never shrinks. A failed allocation leaves the array as it was.
UlqResult CNALBlockArray::Grow(int32_t capacity) {
  if (capacity <= mCapacity) return kResultSuccess;
  CNALBlockPtr* items = new (std::nothrow) CNALBlockPtr[static_cast<size_t>(capacity)];
  if (items == nullptr) return kResultOutOfMemory;
  for (int32_t i = 0; i < mCount; ++i) items[i] = mItems[i];
  delete[] mItems;
  delete[] mUnits;
  // The pointer table is sized by the capacity, so it goes with the old storage and GetUnits
  // builds a new one. Tables handed out earlier become invalid here.
  mUnits = nullptr;
  mItems = items;
  mCapacity = capacity;
  return kResultSuccess;
}

UlqResult CNALBlockArray::Reserve(int32_t capacity) {
  // A negative capacity asks for doubling, which changes nothing while the array has no storage.
  if (capacity < 0) capacity = mCapacity > INT32_MAX / 2 ? INT32_MAX : mCapacity * 2;
  return Grow(capacity);
}

UlqResult CNALBlockArray::Append(const CNALBlockPtr& block) { return InsertAt(block, mCount); }

// An index equal to the count appends. Capacity runs 16, 32, 64 and so on when the array grows by
// itself.
UlqResult CNALBlockArray::InsertAt(const CNALBlockPtr& block, int32_t index) {
  if (index < 0 || index > mCount) return kResultFail;
  if (mCount == mCapacity) {
    if (mCount >= INT32_MAX / 2) return kResultOutOfMemory;
    const UlqResult result = Grow(std::max(16, mCount * 2));
    if (result != kResultSuccess) return result;
  }
  // Runs from the back so that no entry is overwritten before it has moved: inserting at 1 of 3
  // moves 2 to 3, then 1 to 2.
  for (int32_t i = mCount; i > index; --i) mItems[i] = mItems[i - 1];
  mItems[index] = block;
  ++mCount;
  return kResultSuccess;
}

// The table is refilled on every call because the items may have changed, and it stays the array's
// property. Without storage the answer is null, which goes with a count of zero.
const CNALUnitRef* const* CNALBlockArray::GetUnits() const {
  if (mCapacity == 0) return nullptr;
  if (mUnits == nullptr) mUnits = new const CNALUnitRef*[static_cast<size_t>(mCapacity)];
  for (int32_t i = 0; i < mCount; ++i) mUnits[i] = mItems[i].Get();
  return mUnits;
}

int64_t CNALBlockArray::SerializedSize(int32_t framing, int32_t* offsets) const {
  return CNALBlock::SerializedSize(GetUnits(), mCount, framing, offsets);
}

// Cuts the buffer into units, appends them and returns how many bytes were left over. The verbatim
// flag matters only for length-prefixed framing; without it the unit's bytes pass through Escape.
int32_t CNALBlockArray::AppendFromBuffer(const uint8_t* data, int32_t length, int32_t framing,
                                         bool verbatim) {
  if (data == nullptr || length <= 0) return std::max(0, length);
  if (framing == 1 || framing == 2) {
    const int32_t prefix = framing == 1 ? 2 : 4;
    int32_t at = 0;
    while (length - at >= prefix) {
      const uint32_t n = GetBE(data + at, prefix);
      // Compared as unsigned, so a huge announced length cannot turn negative. With 10 bytes left
      // and a 4-byte prefix, n may be at most 6. A truncated unit ends the loop and counts as left
      // over, prefix included.
      if (n > static_cast<uint32_t>(length - at - prefix)) break;
      const uint8_t* unit = data + at + prefix;
      CNALBlockPtr block(verbatim ? new (std::nothrow) CNALBlock(static_cast<int32_t>(n), kNALUnit)
                                  : new (std::nothrow) CNALBlock(unit, static_cast<int32_t>(n),
                                                                 kNALUnit, 0));
      if (block == nullptr || (n > 0 && block->data == nullptr)) return length - at - prefix;
      if (verbatim && n > 0) std::memcpy(block->data, unit, n);
      if (Append(block) != kResultSuccess) return length - at - prefix;
      at += prefix + static_cast<int32_t>(n);
    }
    return length - at;
  }
  if (framing >= 3 && framing <= 5) {
    // The readers load words past the end of what they read: they run over a
    // padded copy, never over the caller's bytes.
    std::vector<uint8_t> padded(static_cast<size_t>(length) + 64, 0);
    std::memcpy(padded.data(), data, static_cast<size_t>(length));
    CBitSource upstream(padded.data(), length, nullptr);
    // The bit count has to fit an int32_t. Lengths above 268435391 bytes get the fixed limit
    // 2147483128, which is exactly eight times that length.
    const int32_t maxBits = length > INT32_MAX / 8 - 64 ? INT32_MAX / 8 * 8 - 512 : length * 8;
    CNALSource nal(&upstream, maxBits, 2048);
    int64_t left = length;
    bool first = true;
    for (;;) {
      // EnsureBits loads the first unit; NextBuffer moves on to the later ones.
      const bool ok = first ? nal.EnsureBits(8) > 0 : nal.NextBuffer();
      first = false;
      if (!ok) break;
      const int32_t n = nal.bitCount / 8;
      // Copies the unit through Escape before the source moves to its next buffer, so the stored
      // block has its emulation-prevention bytes.
      CNALBlockPtr block(new (std::nothrow) CNALBlock(nal.data, n, kNALUnit, 0));
      if (block == nullptr || block->data == nullptr || Append(block) != kResultSuccess) break;
      left -= n + 4;
    }
    // A unit was counted with a four-byte start code, so shorter codes can push the remainder
    // below zero: a 10-byte unit behind three bytes counts as 14, not 13.
    return static_cast<int32_t>(std::max<int64_t>(0, left));
  }
  return length;
}

// ---------------------------------------------------------------------------
// CNALParSets

CNALParSets::~CNALParSets() = default;

void CNALParSets::Clear() {
  mConfigRecord = nullptr;
  mSPS = nullptr;
  mSPSExtension = nullptr;
  for (CNALBlockPtr& pps : mPPS) pps = nullptr;
  mPPSCount = 0;
}

// The extension and the PPS units belong to the SPS they came with, so a new SPS discards them.
void CNALParSets::SetSPS(const CNALBlockPtr& block) {
  mSPS = block;
  mSPSExtension = nullptr;
  for (CNALBlockPtr& pps : mPPS) pps = nullptr;
  mPPSCount = 0;
}

int32_t CNALParSets::SetSPSExtension(const CNALBlockPtr& block) {
  // Needs an SPS and accepts only the first extension after it.
  if (mSPS == nullptr || mSPSExtension != nullptr) return 0;
  mSPSExtension = block;
  return 1;
}

int32_t CNALParSets::SetPPS(int32_t id, const CNALBlockPtr& block) {
  if (id < 0 || id >= kMaxPPS) return 0;
  // This is the highest id plus one, not the number of sets: storing id 5 first gives 6 with empty
  // slots below. Loops over it therefore test for null.
  mPPSCount = std::max(mPPSCount, id + 1);
  mPPS[id] = block;
  return 1;
}

const CNALBlockPtr& CNALParSets::GetPPS(int32_t id) const {
  return id >= 0 && id < kMaxPPS ? mPPS[id] : kNoBlock;
}

// Reads one ue(v) code and moves the position only on success. The bits 00110 have two leading
// zeros, so five bits are used, the value is 110 or 6, and the result is 5.
uint32_t CNALParSets::ReadUE(const uint8_t* data, int32_t length, int32_t* bitPosition) {
  // Bits past the unit read as zero: the code must end inside the unit.
  const int64_t totalBits = data != nullptr ? static_cast<int64_t>(std::max(0, length)) * 8 : 0;
  const int64_t start = *bitPosition;
  auto bitAt = [&](int64_t bit) -> uint32_t {
    if (bit < 0 || bit >= totalBits) return 0;
    return (data[bit >> 3] >> (7 - (bit & 7))) & 1;
  };
  int32_t zeros = 0;
  while (zeros < 32 && bitAt(start + zeros) == 0) ++zeros;
  if (zeros > 24) return 0xFFFFFFFFu;
  const int64_t end = start + 2 * zeros + 1;
  if (end > totalBits) return 0xFFFFFFFFu;
  uint32_t value = 0;
  for (int64_t bit = start + zeros; bit < end; ++bit) value = value << 1 | bitAt(bit);
  *bitPosition = static_cast<int32_t>(end);
  return value - 1;
}

bool CNALParSets::AddParameterSet(const CNALBlockPtr& block) {
  // A PPS needs its header byte and at least one byte for the id.
  if (block == nullptr || block->length < 2) return false;
  switch (NalUnitTypeOf(block->data[0])) {
    case kNalSps:
      SetSPS(block);
      return true;
    case kNalPps: {
      // Starts behind the one-byte NAL header. ReadUE's error value is above 255 too, so the one
      // comparison covers both cases.
      int32_t bit = 8;
      const uint32_t id = ReadUE(block->data, block->length, &bit);
      if (id > 255) return false;
      SetPPS(static_cast<int32_t>(id), block);
      return true;
    }
    case kNalSpsExtension:
      return SetSPSExtension(block) != 0;
    default:
      return false;
  }
}

// Adds the SPS, its extension and then the PPS units by rising id. A failure midway leaves the
// sets added so far in the array.
bool CNALParSets::AppendTo(CNALBlockArray& array, int32_t index) const {
  if (mSPS == nullptr || mSPS->length < 8 || mPPSCount <= 0) return false;
  std::vector<CNALBlockPtr> sets;
  sets.push_back(mSPS);
  if (mSPSExtension != nullptr) sets.push_back(mSPSExtension);
  for (int32_t id = 0; id < mPPSCount; ++id) {
    if (mPPS[id] != nullptr) sets.push_back(mPPS[id]);
  }
  // Decided once, before the loop changes the array's count.
  const bool append = index < 0 || index >= array.GetCount();
  for (size_t i = 0; i < sets.size(); ++i) {
    const UlqResult result = append ? array.Append(sets[i])
                                    : array.InsertAt(sets[i], index + static_cast<int32_t>(i));
    if (result != kResultSuccess) return false;
  }
  return true;
}

// Builds the avcC record in mConfigRecord. The refusals all come before the first byte is written,
// so a failed call keeps the previous record.
bool CNALParSets::MakeConfigRecord(bool fourByteLengths, bool withBoxHeader, bool withStartCodes) {
  if (mSPS == nullptr || mSPS->length < 8) return false;
  const int32_t startCode = withStartCodes ? 4 : 0;
  // Units are announced with 16-bit lengths: a longer one would wrap and
  // corrupt the record, so such a record is refused.
  if (mSPS->length + startCode > 0xFFFF) return false;
  // The 9 fixed bytes are six of header, two for the SPS length and one for the PPS count. A
  // 20-byte SPS and one 6-byte PPS without options make 20 + 9 + 6 + 2 = 37.
  int64_t size = mSPS->length + 9 + startCode + (withBoxHeader ? 8 : 0);
  int32_t ppsWritten = 0;
  // The record stores the PPS count in a single byte, hence the stop at 255.
  for (int32_t id = 0; id < mPPSCount && ppsWritten < 255; ++id) {
    if (mPPS[id] == nullptr) continue;
    if (mPPS[id]->length + startCode > 0xFFFF) return false;
    size += mPPS[id]->length + 2 + startCode;
    ++ppsWritten;
  }
  if (size > INT32_MAX - CNALBlock::kSlack) return false;
  // A record of the same size is overwritten in place, so other holders of that block see the new
  // contents.
  if (mConfigRecord == nullptr || mConfigRecord->length != size) {
    CNALBlockPtr record(new (std::nothrow) CNALBlock(static_cast<int32_t>(size), kNALSideData));
    if (record == nullptr || record->data == nullptr) return false;
    mConfigRecord = record;
  }
  uint8_t* p = mConfigRecord->data;
  if (withBoxHeader) {
    // The box size includes its own 8-byte header.
    PutBE(p, static_cast<uint32_t>(size), 4);
    std::memcpy(p + 4, "avcC", 4);
    p += 8;
  }
  *p++ = 1;
  *p++ = mSPS->data[1];
  *p++ = mSPS->data[2];
  *p++ = mSPS->data[3];
  *p++ = fourByteLengths ? 0xFF : 0xFD;
  *p++ = 0xE1;
  // Writes one unit at p and advances it. The announced length includes the start code: 20 bytes
  // with one are announced as 24.
  auto putUnit = [&](const CNALBlock& unit) {
    PutBE(p, static_cast<uint32_t>(unit.length + startCode), 2);
    p += 2;
    if (withStartCodes) {
      PutBE(p, 1, 4);
      p += 4;
    }
    std::memcpy(p, unit.data, static_cast<size_t>(unit.length));
    p += unit.length;
  };
  putUnit(*mSPS);
  *p++ = static_cast<uint8_t>(ppsWritten);
  int32_t written = 0;
  // Has to pick the same units as the measuring loop above, since the block was sized for exactly
  // those.
  for (int32_t id = 0; id < mPPSCount && written < ppsWritten; ++id) {
    if (mPPS[id] == nullptr) continue;
    putUnit(*mPPS[id]);
    ++written;
  }
  return true;
}

// Reads a record with or without its box header. Parsing stops at the first bad part and keeps
// what was stored before it, so an SPS can remain without any PPS.
CNALParSets::CNALParSets(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return;
  const uint8_t* p = data;
  int32_t left = length;
  if (left >= 8 && std::memcmp(p + 4, "avcC", 4) == 0) {
    const uint32_t boxSize = GetBE(p, 4);
    // A smaller box size narrows the range; zero or a larger one leaves the given length in force.
    // A size below 8 makes left negative, which the next check rejects.
    if (boxSize != 0 && boxSize < static_cast<uint32_t>(length)) left = static_cast<int32_t>(boxSize);
    p += 8;
    left -= 8;
  }
  // Accepts version 1 with two-byte (0xFD) or four-byte (0xFF) unit lengths and exactly one SPS
  // (0xE1).
  if (left < 8 || p[0] != 1 || (p[4] != 0xFD && p[4] != 0xFF) || p[5] != 0xE1) return;
  int32_t at = 6;
  // One announced unit: its bytes (a leading start code skipped), null when
  // it does not fit.
  auto nextUnit = [&](int32_t* unitLength) -> const uint8_t* {
    if (left - at < 2) return nullptr;
    int32_t n = static_cast<int32_t>(GetBE(p + at, 2));
    at += 2;
    if (n > left - at) return nullptr;
    const uint8_t* unit = p + at;
    // Advances by the full announced length before a start code is stripped, so the next unit is
    // found either way.
    at += n;
    if (n >= 4 && GetBE(unit, 4) == 1) {
      unit += 4;
      n -= 4;
    } else if (n >= 3 && GetBE(unit, 3) == 1) {
      unit += 3;
      n -= 3;
    }
    *unitLength = n;
    return n > 0 ? unit : nullptr;
  };
  // The record's units are stored as they stand: they already carry their
  // emulation-prevention bytes, and escaping them again would double them.
  auto copyOf = [](const uint8_t* unit, int32_t n) {
    CNALBlockPtr block(new (std::nothrow) CNALBlock(n, kNALUnit));
    if (block != nullptr && block->data != nullptr) std::memcpy(block->data, unit, static_cast<size_t>(n));
    return block;
  };
  int32_t n = 0;
  const uint8_t* sps = nextUnit(&n);
  if (sps == nullptr || NalUnitTypeOf(sps[0]) != kNalSps) return;
  CNALBlockPtr spsBlock = copyOf(sps, n);
  if (spsBlock == nullptr || spsBlock->data == nullptr) return;
  SetSPS(spsBlock);
  if (left - at < 1) return;
  const int32_t ppsAnnounced = p[at++];
  for (int32_t i = 0; i < ppsAnnounced; ++i) {
    const uint8_t* pps = nextUnit(&n);
    if (pps == nullptr || NalUnitTypeOf(pps[0]) != kNalPps) return;
    int32_t bit = 8;
    const uint32_t id = ReadUE(pps, n, &bit);
    // A repeated id ends the parsing, and the first PPS with that id stays.
    if (id > 255 || mPPS[id] != nullptr) return;
    CNALBlockPtr block = copyOf(pps, n);
    if (block == nullptr || block->data == nullptr) return;
    SetPPS(static_cast<int32_t>(id), block);
  }
}
