#pragma once
// What a decoder knows about one coded picture (CPictureTraits) and about a
// whole decoded frame (CFrameTraits): the frame's own traits plus those of
// its two fields, which fields have arrived and in which order they were
// coded. The frame's values are kept consistent with its fields as fields
// arrive or lose integrity.
//
// Plain values without virtual operations; a frame tag carries one with
// every decoded frame.
#include <atomic>
#include <cstdint>

// Bits of CPictureTraits::mFlags.
constexpr uint32_t kPictureKindMask = 0x303u;           // set by the decoders, carried unchanged
constexpr uint32_t kPictureReferenceBit = 1u << 11;     // used for reference by later pictures
constexpr int32_t kPictureIntegrityShift = 12;
constexpr uint32_t kPictureIntegrityMask = 7u << 12;    // three integrity bits
constexpr int32_t kPictureStructureShift = 15;
constexpr uint32_t kPictureStructureMask = 3u << 15;
constexpr int32_t kPictureCodingTypeShift = 17;
constexpr uint32_t kPictureCodingTypeMask = 7u << 17;

// The three integrity bits as masks of the integrity operations (bit 0 is
// flag bit 12). A picture keeps a bit only while every picture it depends
// on has it.
constexpr uint32_t kIntegrityComplete = 1u;  // no macroblock is missing
constexpr uint32_t kIntegrityDecoded = 2u;   // decoded, not dropped
constexpr uint32_t kIntegrityFromIdr = 4u;   // reached from an IDR picture since the last flush
constexpr uint32_t kIntegrityAll = kIntegrityComplete | kIntegrityDecoded | kIntegrityFromIdr;
// The same bits in place in CPictureTraits::mFlags.
constexpr uint32_t kPictureCompleteBit = kIntegrityComplete << kPictureIntegrityShift;
constexpr uint32_t kPictureDecodedBit = kIntegrityDecoded << kPictureIntegrityShift;

// Picture structures (bits 15-16) and parts of a frame.
constexpr int32_t kPictureTopField = 1;
constexpr int32_t kPictureBottomField = 2;
constexpr int32_t kPictureFrame = 3;

// mStreamOrder values.
constexpr uint32_t kStreamOrderNone = 0;
constexpr uint32_t kStreamOrderFrame = 1;
constexpr uint32_t kStreamOrderTopFirst = 2;
constexpr uint32_t kStreamOrderBottomFirst = 3;

constexpr int32_t kPictureStatisticCount = 8;

class CPictureTraits {
public:
  int64_t mInclusiveBitPos = 0;  // bit position counting the data that belongs to the picture
  int64_t mSpecificBitPos = 0;   // bit position of the picture's own data
  double mStatistics[kPictureStatisticCount] = {};
  uint32_t mFlags = 0;
  int32_t mID = 0;
  uint16_t mOrder = 0;
  uint16_t mVBVDelay = 0;
  uint16_t mDependencyDepth = 0;  // one more than the deepest reference it uses
  uint16_t mDPBDepth = 0;

  int32_t GetID() const { return mID; }
  void SetID(int32_t id) { mID = id; }
  uint16_t GetDependencyDepth() const { return mDependencyDepth; }
  void SetDependencyDepth(uint16_t depth) { mDependencyDepth = depth; }

  // Statistic i (0-7); an index outside that range reads 0 and stores nothing.
  double GetStatistic(int32_t i) const {
    return i >= 0 && i < kPictureStatisticCount ? mStatistics[i] : 0.0;
  }
  void SetStatistic(int32_t i, double value) {
    if (i >= 0 && i < kPictureStatisticCount) mStatistics[i] = value;
  }

  // A hardware decoder's worker clears the integrity bits of a failed frame
  // while the decoding thread reads and marks the frames that refer to it,
  // so the accessors below go through atomic accesses of the word.
  uint32_t LoadFlags() const {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(mFlags)).load(std::memory_order_relaxed);
  }
  // Replaces the bits of mask with those of value, leaving the others.
  void StoreFlags(uint32_t mask, uint32_t value) {
    std::atomic_ref<uint32_t> flags(mFlags);
    uint32_t old = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(old, (old & ~mask) | (value & mask), std::memory_order_relaxed)) {
    }
  }

  // The three integrity bits as a mask (bit 0 = flag bit 12).
  uint32_t GetIntegrityBits() const { return (LoadFlags() & kPictureIntegrityMask) >> kPictureIntegrityShift; }
  // Replaces the integrity bits with the low three bits of the value.
  void SetIntegrityBits(uint32_t bits) {
    StoreFlags(kPictureIntegrityMask, (bits & kIntegrityAll) << kPictureIntegrityShift);
  }
  bool HasIntegrity(uint32_t mask) const {
    return (GetIntegrityBits() & (mask & kIntegrityAll)) == (mask & kIntegrityAll);
  }

  int32_t GetStructure() const { return int32_t((LoadFlags() & kPictureStructureMask) >> kPictureStructureShift); }
  void SetStructure(int32_t structure) {
    StoreFlags(kPictureStructureMask, (uint32_t(structure) & 3u) << kPictureStructureShift);
  }

  bool IsReference() const { return (LoadFlags() & kPictureReferenceBit) != 0; }
  void SetReference(bool on) { StoreFlags(kPictureReferenceBit, on ? kPictureReferenceBit : 0u); }

  int32_t GetCodingType() const {
    return int32_t((LoadFlags() & kPictureCodingTypeMask) >> kPictureCodingTypeShift);
  }
};

class CFrameTraits : public CPictureTraits {
public:
  CPictureTraits mFieldTraits[2];  // [0] top field, [1] bottom field
  uint32_t mStreamOrder = kStreamOrderNone;
  uint32_t mFieldContents = 0;  // 1 top, 2 bottom, 3 both

  // Part 1 the top field, 2 the bottom field, any other value the frame.
  CPictureTraits& GetPictureTraits(int32_t part);
  const CPictureTraits& GetPictureTraits(int32_t part) const;
  // The field coded last (the only field when one has arrived), else the frame.
  const CPictureTraits& GetCodedPictureTraits() const;
  // The first of frame (with both fields), top, bottom whose integrity bits
  // include the mask; GetPictureTraits(mFieldContents) when none does.
  const CPictureTraits& FindPictureWithIntegrity(uint32_t mask) const;

  // Records a decoded frame or field picture.
  void AddPictureTraits(const CPictureTraits& picture);

  // Integrity bits taken by mask (bit 0 = flag bit 12). The frame's bits are
  // always re-derived from its fields.
  void ClearIntegrityFlags(uint32_t mask);
  void ClearFieldIntegrityFlags(int32_t part, uint32_t mask);
  void SetIntegrityFlags(uint32_t mask);

  // Statistic i of the picture coded last, keeping the frame's value the sum
  // of its fields'.
  void SetStatistic(int32_t i, double value);
  using CPictureTraits::GetStatistic;

  void SetPictureID(int32_t part, int32_t id) { GetPictureTraits(part).mID = id; }
  int32_t GetPictureID(int32_t part) const { return GetPictureTraits(part).mID; }

  uint32_t GetFieldContents() const { return mFieldContents; }
  void SetFieldContents(uint32_t contents) { mFieldContents = contents; }
  uint32_t GetStreamOrder() const { return mStreamOrder; }
  void SetStreamOrder(uint32_t order) { mStreamOrder = order; }

  // Readies the traits for a new picture: integrity bits, statistics, stream
  // order and field contents cleared; everything else kept.
  void Reset();

private:
  void DeriveFrameIntegrity();
};
