#pragma once
// NAL units kept beyond the moment they were read: CNALBlock holds a unit in
// its escaped form (emulation-prevention bytes inserted), ready to be written
// again behind a start code or a length prefix; CNALBlockArray writes a list
// of blocks as one buffer in one of six framings; CNALParSets keeps the
// current parameter sets and converts them to and from the "avcC" decoder
// configuration record.
//
// Framings (kind-0 units; kind 1 is written as it is, kind 2 gets the length
// prefix of framings 1 and 2 and no start code):
//   0 nothing   1 16-bit length   2 32-bit length
//   3 00 00 01, with one more 00 before the first unit and before SPS/PPS
//   4 00 00 00 01   5 00 00 01
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"
#include "codec/nal_unit_types.h"

enum ENALUnitKind : int32_t {
  kNALUnit = 0,       // a NAL unit
  kNALFramed = 1,     // already framed data (a serialized array)
  kNALSideData = 2,   // side data (a configuration record)
};

struct CNALUnitRef {
  uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t kind = kNALUnit;
};

class CNALBlockArray;
class CNALBlock;
using CNALBlockPtr = CCountedPtr<CNALBlock>;

class CNALBlock : public CNALUnitRef, public virtual CCountedObject {
 public:
  static constexpr int32_t kSlack = 64;

  // Escaped copy of a payload, with room for headroom more insertions.
  CNALBlock(const uint8_t* payload, int32_t length, int32_t kind, int32_t headroom);
  // Owning block of length zero bytes (64 more zero bytes behind them).
  CNALBlock(int32_t length, int32_t kind);
  // Non-owning block over the same bytes.
  explicit CNALBlock(const CNALUnitRef& ref);
  // Owning kind-1 block holding the array in the framing; offsets (count
  // entries, or null) receive each unit's start.
  CNALBlock(const CNALBlockArray& array, int32_t framing, int32_t* offsets);
  // The same written into a caller buffer; empty when it lacks size + 64.
  CNALBlock(uint8_t* buffer, int32_t bufferSize, const CNALBlockArray& array, int32_t framing,
            int32_t* offsets);
  // The same two over a plain list of units.
  CNALBlock(const CNALUnitRef* const* units, int32_t count, int32_t framing, int32_t* offsets);
  CNALBlock(uint8_t* buffer, int32_t bufferSize, const CNALUnitRef* const* units, int32_t count,
            int32_t framing, int32_t* offsets);
  // Fallible creation forms of the constructors above: out takes the new
  // block only on success. The result is E_OUTOFMEMORY when the object or the
  // bytes of an owning block cannot be had (the constructor would leave such
  // a block empty), the code a constructor throws, or 0. A caller buffer
  // that is too small still gives an empty block and 0, as the constructor.
  static UlqResult Create(CNALBlockPtr& out, const uint8_t* payload, int32_t length, int32_t kind,
                          int32_t headroom);
  static UlqResult Create(CNALBlockPtr& out, int32_t length, int32_t kind);
  static UlqResult Create(CNALBlockPtr& out, const CNALUnitRef& ref);
  static UlqResult Create(CNALBlockPtr& out, const CNALBlockArray& array, int32_t framing, int32_t* offsets);
  static UlqResult Create(CNALBlockPtr& out, uint8_t* buffer, int32_t bufferSize, const CNALBlockArray& array,
                          int32_t framing, int32_t* offsets);
  static UlqResult Create(CNALBlockPtr& out, const CNALUnitRef* const* units, int32_t count, int32_t framing,
                          int32_t* offsets);
  static UlqResult Create(CNALBlockPtr& out, uint8_t* buffer, int32_t bufferSize,
                          const CNALUnitRef* const* units, int32_t count, int32_t framing,
                          int32_t* offsets);
  CNALBlock(const CNALBlock&) = delete;
  CNALBlock& operator=(const CNALBlock&) = delete;
  ~CNALBlock() override;

  int32_t GetCapacity() const { return mCapacity; }
  bool OwnsData() const { return mOwnsData != 0; }
  // The NAL type of the first byte; -1 for an empty block.
  int32_t GetNALType() const { return length > 0 ? NalUnitTypeOf(data[0]) : -1; }

  // Bytes of the units in the framing (0 for a selector above 5); offsets
  // (or null) receive each unit's start.
  static int64_t SerializedSize(const CNALUnitRef* const* units, int32_t count, int32_t framing,
                                int32_t* offsets);

 private:
  void Escape(const uint8_t* payload, int32_t length, int32_t headroom);
  void Serialize(uint8_t* buffer, int32_t bufferSize, bool owning,
                 const CNALUnitRef* const* units, int32_t count, int32_t framing,
                 int32_t* offsets);

  int32_t mCapacity = 0;
  uint8_t mOwnsData = 0;
};

class CNALBlockArray : public CRecycledCountedObject {
 public:
  explicit CNALBlockArray(const CRecycledCountedObjectStorePtr& store = nullptr);
  ~CNALBlockArray() override;

  UlqResult Append(const CNALBlockPtr& block);
  // kResultFail for an index below 0 or above the count.
  UlqResult InsertAt(const CNALBlockPtr& block, int32_t index);
  // A negative capacity doubles the present one.
  UlqResult Reserve(int32_t capacity);
  int64_t SerializedSize(int32_t framing, int32_t* offsets) const;
  // Cuts data into blocks (framings 1-5) and appends them; answers the bytes
  // left over (see the source).
  int32_t AppendFromBuffer(const uint8_t* data, int32_t length, int32_t framing, bool verbatim);

  int32_t GetCount() const { return mCount; }
  int32_t GetCapacity() const { return mCapacity; }
  CNALBlock* GetAt(int32_t index) const {
    return index >= 0 && index < mCount ? mItems[index].Get() : nullptr;
  }
  // The items as unit references (valid until the array changes).
  const CNALUnitRef* const* GetUnits() const;

  bool PrepareToRecycle() override;
  void Clear();

 private:
  UlqResult Grow(int32_t capacity);

  CNALBlockPtr* mItems = nullptr;
  int32_t mCount = 0;
  int32_t mCapacity = 0;
  mutable const CNALUnitRef** mUnits = nullptr;
};
using CNALBlockArrayPtr = CCountedPtr<CNALBlockArray>;

class CNALParSets : public virtual CCountedObject {
 public:
  static constexpr int32_t kMaxPPS = 256;

  CNALParSets() = default;
  // Reads an "avcC" record (with or without its box header); stops at the
  // first bad unit and keeps what was read.
  CNALParSets(const uint8_t* data, int32_t length);
  ~CNALParSets() override;

  void Clear();
  // Also empties the extension and every PPS (even for the same block).
  void SetSPS(const CNALBlockPtr& block);
  // 1 when stored (an SPS is set and no extension is); otherwise 0.
  int32_t SetSPSExtension(const CNALBlockPtr& block);
  // ids above 255 are ignored (0); 1 when stored.
  int32_t SetPPS(int32_t id, const CNALBlockPtr& block);
  bool AddParameterSet(const CNALBlockPtr& block);
  bool AppendTo(CNALBlockArray& array, int32_t index) const;
  bool MakeConfigRecord(bool fourByteLengths, bool withBoxHeader, bool withStartCodes);

  const CNALBlockPtr& GetSPS() const { return mSPS; }
  const CNALBlockPtr& GetSPSExtension() const { return mSPSExtension; }
  const CNALBlockPtr& GetPPS(int32_t id) const;
  int32_t GetPPSCount() const { return mPPSCount; }
  const CNALBlockPtr& GetConfigRecord() const { return mConfigRecord; }

  // ue(v) at *bitPosition of the length bytes at data, at most 24 leading
  // zeros; 0xFFFFFFFF for more, for 32 zero bits, or when the code does not
  // end inside the bytes. The position moves past the code.
  static uint32_t ReadUE(const uint8_t* data, int32_t length, int32_t* bitPosition);

 private:
  CNALBlockPtr mSPS;
  CNALBlockPtr mSPSExtension;
  CNALBlockPtr mPPS[kMaxPPS];
  CNALBlockPtr mConfigRecord;
  int32_t mPPSCount = 0;
};
using CNALParSetsPtr = CCountedPtr<CNALParSets>;
