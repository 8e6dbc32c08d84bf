#pragma once
// CAbstractFrameSpec: what a frame is or must be. Which interface owns it
// (frame type and subtype), on which adapter it lives, how it is mapped, and
// optionally its picture layout. Every part may be left unset; unset parts
// act as wildcards in Matches and are filled from other specs by OverrideFrom
// and MergeFrom. Devices decide by specs what they can serve, stores pool
// frames of one frame spec, and the conversion graph keys its caches by the
// frame spec's hash and orders its candidates by Compare.
//
// A spec is a plain value; the only resource it holds is one reference on its
// adapter identity. A spec shared between threads is read-only.
#include <cstdint>

#include "frames/abstract_adapter_id.h"
#include "frames/frame_kinds.h"
#include "media/image_traits.h"

class CMD5Hash;
class CStringBuilder;

class CAbstractFrameSpec {
 public:
  static constexpr uint32_t kTraitsPresentFlag = 0x10u;

  // Without traits; the map mode is kept to its low 4 bits.
  CAbstractFrameSpec(CAbstractFrameType type = kFrameTypeAny, CAbstractAdapterID* adapterId = nullptr,
                     CAbstractFrameMapMode mapMode = kMapModeAny,
                     CAbstractFrameSubtype subtype = kFrameSubtypeAny);
  // With a copy of the traits.
  CAbstractFrameSpec(CAbstractFrameType type, CAbstractAdapterID* adapterId, const CImageTraits& traits,
                     CAbstractFrameMapMode mapMode = kMapModeAny,
                     CAbstractFrameSubtype subtype = kFrameSubtypeAny);

  // Copies add a reference to the adapter identity; moves take it over and
  // leave the source without one.
  CAbstractFrameSpec(const CAbstractFrameSpec&) = default;
  CAbstractFrameSpec(CAbstractFrameSpec&&) noexcept = default;
  CAbstractFrameSpec& operator=(const CAbstractFrameSpec&) = default;
  CAbstractFrameSpec& operator=(CAbstractFrameSpec&&) = default;
  ~CAbstractFrameSpec() = default;

  // The default traits while the frame spec carries none.
  const CImageTraits& GetTraits() const { return mTraits; }
  const CAbstractAdapterIDPtr& GetAdapterID() const { return mAdapterID; }
  CAbstractFrameType GetFrameType() const { return mType; }
  CAbstractFrameSubtype GetSubtype() const { return mSubtype; }
  CAbstractFrameMapMode GetMapMode() const { return CAbstractFrameMapMode(mFlags & kMapModeMask); }
  bool HasTraits() const { return (mFlags & kTraitsPresentFlag) != 0; }

  // Part by part changes, for code that derives one spec from another (the
  // conversion search's intermediate frames).
  void SetFrameKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) {
    mType = type;
    mSubtype = subtype;
  }
  void SetAdapterID(CAbstractAdapterID* adapterId) { mAdapterID = adapterId; }
  void SetMapMode(CAbstractFrameMapMode mapMode) {
    mFlags = (mFlags & ~kMapModeMask) | (uint32_t(mapMode) & kMapModeMask);
  }
  // Replaces the traits and marks them present.
  void SetTraits(const CImageTraits& traits) {
    mTraits = traits;
    mFlags |= kTraitsPresentFlag;
  }
  // The traits to change in place; whether they count as present stays as it is.
  CImageTraits& GetMutableTraits() { return mTraits; }

  // Whether this spec and other can describe the same frame: set parts must
  // agree, unset parts match anything. With abstractMatchesAll, an other spec
  // of type Abstract matches any type and subtype.
  bool Matches(const CAbstractFrameSpec& other, bool abstractMatchesAll,
               const CImageTraitsMatchRules& rules = CImageTraitsMatchRules()) const;
  // The set parts of other replace this spec's.
  void OverrideFrom(const CAbstractFrameSpec& other);
  // The unset parts of this spec are filled from other. An adapter is taken
  // only when it fits the type: the CPU adapter exactly for frames in system
  // memory.
  void MergeFrom(const CAbstractFrameSpec& other);

  // A total order (-1, 0, 1): type, subtype, adapter, traits, map mode.
  static int32_t Compare(const CAbstractFrameSpec& a, const CAbstractFrameSpec& b);
  // The order of picture traits that Compare uses: the fields in record order.
  static int32_t CompareImageTraits(const CImageTraits& a, const CImageTraits& b);
  bool operator==(const CAbstractFrameSpec& other) const { return Compare(*this, other) == 0; }
  bool operator!=(const CAbstractFrameSpec& other) const { return Compare(*this, other) != 0; }

  // "[Type:MemoryBuffer Subtype:Default MapMode:Read]", with " AdapterID:"
  // and " Traits:" clauses when those are set.
  void Print(CStringBuilder& text) const;
  // ", Type: old -> new" and the like for every part that differs in newer.
  void PrintDifferences(CStringBuilder& text, const CAbstractFrameSpec& newer) const;
  // Equal specs give equal digests; digests are compared within one run only
  // (the adapter may hash by its address).
  void UpdateHash(CMD5Hash& hash) const;
  // True only when this spec and other feed UpdateHash the same bytes:
  // every hashed field bit for bit, and one adapter (or none) whose hash is
  // constant. False says nothing about the digests.
  bool HasSameHashInput(const CAbstractFrameSpec& other) const;

 private:
  bool NeedsCPUAdapter() const;

  CImageTraits mTraits;
  CAbstractFrameType mType = kFrameTypeAny;
  CAbstractFrameSubtype mSubtype = kFrameSubtypeAny;
  CAbstractAdapterIDPtr mAdapterID;
  uint32_t mFlags = 0;  // bits 0-3 the map mode, kTraitsPresentFlag
};
