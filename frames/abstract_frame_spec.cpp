/*
 * Holds the rules for matching, combining, ordering, printing and hashing frame specs. An unset
 * type, subtype, adapter or map mode is marked by its own "any" or null value, while traits count
 * as set only through a bit in mFlags that shares the word with the map mode. Matches treats unset
 * parts as wildcards, OverrideFrom lets the other spec win, and MergeFrom fills only the gaps.
 * Compare, UpdateHash and HasSameHashInput must cover the same fields, so a new member has to be
 * added to each of them.
 */
#include "frames/abstract_frame_spec.h"

#include <cstring>
#include <type_traits>

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "media/media_trait_names.h"

namespace {

// Both alignment exponents as one word: x in the low half, y in the high one.
uint32_t AlignmentWord(const CImageTraits& traits) {
  // Width bits 4 and height bits 5 give 0x00050004, so in an ordered comparison the height
  // exponent outweighs the width exponent.
  return uint32_t(traits.mWidthAlignBits) | (uint32_t(traits.mHeightAlignBits) << 16);
}

// Doubles: -1 when a is smaller, 1 for any other difference, unordered
// pairs included.
int32_t CompareDoubles(double a, double b) {
  // Equality is tested first, so 0.0 and -0.0 count as the same value. A NaN fails both tests and
  // ends at 1 whichever side it is on.
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// Short adapter text for PrintDifferences; Print uses the adapter's own full Print instead.
void AppendAdapterSide(CStringBuilder& text, const CAbstractAdapterID* adapter) {
  if (adapter == nullptr)
    text << "Null";
  else if (adapter->IsCPU())
    text << "CPU";
  else
    adapter->PrintName(text);
}

}  // namespace

// The mask keeps a stray high bit of the mode from reading as the traits flag: mode 17 (0x11) is
// stored as 1, and HasTraits stays false.
CAbstractFrameSpec::CAbstractFrameSpec(CAbstractFrameType type, CAbstractAdapterID* adapterId,
                                       CAbstractFrameMapMode mapMode, CAbstractFrameSubtype subtype)
    : mType(type), mSubtype(subtype), mAdapterID(adapterId), mFlags(uint32_t(mapMode) & kMapModeMask) {}

// Mode 0x1F is cut to 0xF before the flag is added, so traits are marked present by this
// constructor and not by the caller's mode value.
CAbstractFrameSpec::CAbstractFrameSpec(CAbstractFrameType type, CAbstractAdapterID* adapterId,
                                       const CImageTraits& traits, CAbstractFrameMapMode mapMode,
                                       CAbstractFrameSubtype subtype)
    : mTraits(traits),
      mType(type),
      mSubtype(subtype),
      mAdapterID(adapterId),
      mFlags((uint32_t(mapMode) & kMapModeMask) | kTraitsPresentFlag) {}

bool CAbstractFrameSpec::Matches(const CAbstractFrameSpec& other, bool abstractMatchesAll,
                                 const CImageTraitsMatchRules& rules) const {
  // Subtypes are compared only inside this block: once either type is unset, or other is Abstract
  // under the flag, differing subtypes no longer matter. The flag lifts nothing but type and
  // subtype; adapter, map mode and traits are still checked below.
  if (!(abstractMatchesAll && other.mType == kFrameTypeAbstract) && mType != kFrameTypeAny &&
      other.mType != kFrameTypeAny) {
    if (mType != other.mType) return false;
    if (mSubtype != kFrameSubtypeAny && other.mSubtype != kFrameSubtypeAny && mSubtype != other.mSubtype)
      return false;
  }
  // Asks for the same adapter identity rather than the same object, so two objects describing one
  // adapter can match.
  if (mAdapterID != nullptr && other.mAdapterID != nullptr && !mAdapterID->IsSameAdapter(other.mAdapterID))
    return false;
  const CAbstractFrameMapMode mode = GetMapMode(), otherMode = other.GetMapMode();
  if (mode != kMapModeAny && otherMode != kMapModeAny && mode != otherMode) return false;
  // Traits take part only when both specs carry them; how unset fields inside the traits are
  // treated is decided by the rules.
  if (HasTraits() && other.HasTraits() && !mTraits.Matches(other.mTraits, rules)) return false;
  return true;
}

void CAbstractFrameSpec::OverrideFrom(const CAbstractFrameSpec& other) {
  // The subtype travels with the type, even when it is unset: Cuda/Default overridden by
  // Direct3D9/Any becomes Direct3D9/Any, not Direct3D9/Default. A subtype set in a spec without a
  // type is ignored.
  if (other.mType != kFrameTypeAny) {
    mType = other.mType;
    mSubtype = other.mSubtype;
  }
  if (other.mAdapterID != nullptr && other.mAdapterID != mAdapterID) mAdapterID = other.mAdapterID;
  // The old mode bits must be cleared first, or Write over Read would leave a mix of both. The
  // traits flag lies outside the mask and survives.
  if (other.GetMapMode() != kMapModeAny) mFlags = (mFlags & ~kMapModeMask) | uint32_t(other.GetMapMode());
  if (other.HasTraits()) {
    if (HasTraits()) {
      // With traits on both sides the picture-traits rules decide field by field; a plain copy is
      // made only when this spec had none.
      mTraits.OverrideLayoutFrom(other.mTraits);
    } else {
      mTraits = other.mTraits;
      mFlags |= kTraitsPresentFlag;
    }
  }
}

// Tells MergeFrom which kind of adapter suits the current type and subtype. An unset type answers
// false, so such a spec accepts a GPU adapter but not the CPU one.
bool CAbstractFrameSpec::NeedsCPUAdapter() const {
  return mType == kFrameTypeMemoryBuffer || (mType == kFrameTypeQXAV && mSubtype == kFrameSubtypeDefault);
}

void CAbstractFrameSpec::MergeFrom(const CAbstractFrameSpec& other) {
  // Must come before the adapter step, which judges by the resulting type. An empty spec merged
  // with MemoryBuffer on the CPU first becomes MemoryBuffer and then accepts the adapter; in the
  // reverse order the CPU adapter would be refused.
  if (mType == kFrameTypeAny) {
    mType = other.mType;
    mSubtype = other.mSubtype;
  }
  if (mAdapterID == nullptr && other.mAdapterID != nullptr && other.mAdapterID->IsCPU() == NeedsCPUAdapter())
    mAdapterID = other.mAdapterID;
  // Or-ing is enough here, since an unset map mode has all four bits zero.
  if (GetMapMode() == kMapModeAny) mFlags |= uint32_t(other.GetMapMode());
  if (other.HasTraits()) {
    if (HasTraits()) {
      mTraits.CompleteLayoutFrom(other.mTraits);
    } else {
      mTraits = other.mTraits;
      mFlags |= kTraitsPresentFlag;
    }
  }
}

int32_t CAbstractFrameSpec::CompareImageTraits(const CImageTraits& a, const CImageTraits& b) {
  // More than a shortcut: traits holding a NaN compare equal to themselves only through this test.
  if (&a == &b) return 0;
  const auto alignment = [](const CImageTraits& t) { return int32_t(AlignmentWord(t)); };
  CChainedComparison order;
  order.ThenResult(CompareDoubles(a.mOverscan.left, b.mOverscan.left))
      .ThenResult(CompareDoubles(a.mOverscan.top, b.mOverscan.top))
      .ThenResult(CompareDoubles(a.mOverscan.right, b.mOverscan.right))
      .ThenResult(CompareDoubles(a.mOverscan.bottom, b.mOverscan.bottom))
      .Then(a.mForcedAllocWidth, b.mForcedAllocWidth)
      .Then(a.mForcedAllocHeight, b.mForcedAllocHeight)
      .Then(a.mColorSpec.mSpec, b.mColorSpec.mSpec)  // unsigned
      .Then(int32_t(a.mGeometry), int32_t(b.mGeometry))
      .Then(a.mDeinterlaceModes.mStandardMode, b.mDeinterlaceModes.mStandardMode)
      .Then(a.mDeinterlaceModes.mHighDefinitionMode, b.mDeinterlaceModes.mHighDefinitionMode)
      .ThenResult(CompareDoubles(a.mPixelAspectRatio, b.mPixelAspectRatio))
      .Then(uint32_t(a.mFormat.mFormat), uint32_t(b.mFormat.mFormat))
      .Then(a.mFormat.mPlaneOrder, b.mFormat.mPlaneOrder)  // unsigned
      .Then(a.mWidth, b.mWidth)
      .Then(a.mHeight, b.mHeight)
      .Then(int32_t(a.mFlags), int32_t(b.mFlags))
      .Then(alignment(a), alignment(b));
  // All four widths rank before the first height, the same sequence in which UpdateHash feeds
  // them.
  for (int32_t i = 0; i < 4; ++i) order.Then(a.mPlaneAllocWidth[i], b.mPlaneAllocWidth[i]);
  for (int32_t i = 0; i < 4; ++i) order.Then(a.mPlaneAllocHeight[i], b.mPlaneAllocHeight[i]);
  return order.Result();
}

// Returns at the first part that differs. For adapter and traits, the spec lacking the part sorts
// before the one having it, so the detailed comparisons run only when both sides have it.
int32_t CAbstractFrameSpec::Compare(const CAbstractFrameSpec& a, const CAbstractFrameSpec& b) {
  if (&a == &b) return 0;
  if (const int32_t c = CompareThreeWay(int32_t(a.mType), int32_t(b.mType))) return c;
  if (const int32_t c = CompareThreeWay(int32_t(a.mSubtype), int32_t(b.mSubtype))) return c;
  const bool aAdapter = a.mAdapterID != nullptr, bAdapter = b.mAdapterID != nullptr;
  if (aAdapter != bAdapter) return aAdapter ? 1 : -1;
  if (aAdapter)
    if (const int32_t c = CompareAdapterIDs(a.mAdapterID, b.mAdapterID)) return c;
  if (a.HasTraits() != b.HasTraits()) return a.HasTraits() ? 1 : -1;
  if (a.HasTraits())
    if (const int32_t c = CompareImageTraits(a.mTraits, b.mTraits)) return c;
  // The mode is compared without the traits flag, whose equality was settled above.
  return CompareThreeWay(int32_t(a.GetMapMode()), int32_t(b.GetMapMode()));
}

void CAbstractFrameSpec::Print(CStringBuilder& text) const {
  text << "[Type:" << GetFrameTypeName(mType) << " Subtype:" << GetFrameSubtypeName(mSubtype);
  if (mAdapterID != nullptr) {
    text << " AdapterID:";
    mAdapterID->Print(text);
  }
  if (HasTraits()) text << " Traits:" << mTraits;
  if (GetMapMode() != kMapModeAny) text << " MapMode:" << GetMapModeName(GetMapMode());
  text << "]";
}

// Each clause starts with a comma and a space, so the text is meant to follow something the caller
// has already written; without differences nothing is appended.
void CAbstractFrameSpec::PrintDifferences(CStringBuilder& text, const CAbstractFrameSpec& newer) const {
  if (mType != newer.mType)
    text << ", Type: " << GetFrameTypeName(mType) << " -> " << GetFrameTypeName(newer.mType);
  if (mSubtype != newer.mSubtype)
    text << ", Subtype: " << GetFrameSubtypeName(mSubtype) << " -> " << GetFrameSubtypeName(newer.mSubtype);
  if (mAdapterID != newer.mAdapterID) {
    text << ", Adapter: ";
    AppendAdapterSide(text, mAdapterID);
    text << " -> ";
    AppendAdapterSide(text, newer.mAdapterID);
  }
  // One side with traits is enough. The other side then contributes its stored traits, which are
  // the defaults unless changed, so adding default traits prints no change.
  if ((HasTraits() || newer.HasTraits()) && this != &newer && CompareImageTraits(mTraits, newer.mTraits) != 0)
    AppendImageTraitsChanges(text, mTraits, newer.mTraits);
  if (GetMapMode() != newer.GetMapMode())
    text << ", MapMode: " << GetMapModeName(GetMapMode()) << " -> " << GetMapModeName(newer.GetMapMode());
}

// The sequence of fields is part of the digest: moving a line changes every digest of a spec with
// traits. Five doubles and twenty 32-bit words make 120 bytes, the size of CImageTraits that the
// assertion below pins.
void CAbstractFrameSpec::UpdateHash(CMD5Hash& hash) const {
  if (HasTraits()) {
    const CImageTraits& t = mTraits;
    hash.UpdateDouble(t.mOverscan.left);
    hash.UpdateDouble(t.mOverscan.top);
    hash.UpdateDouble(t.mOverscan.right);
    hash.UpdateDouble(t.mOverscan.bottom);
    hash.UpdateInt32(&t.mForcedAllocWidth);
    hash.UpdateInt32(&t.mForcedAllocHeight);
    hash.UpdateInt32(&t.mColorSpec.mSpec);
    hash.UpdateInt32(&t.mGeometry);
    hash.UpdateInt32(&t.mDeinterlaceModes.mStandardMode);
    hash.UpdateInt32(&t.mDeinterlaceModes.mHighDefinitionMode);
    hash.UpdateDouble(t.mPixelAspectRatio);
    hash.UpdateInt32(&t.mFormat.mFormat);
    hash.UpdateInt32(&t.mFormat.mPlaneOrder);
    hash.UpdateInt32(&t.mWidth);
    hash.UpdateInt32(&t.mHeight);
    hash.UpdateInt32(&t.mFlags);
    const uint32_t alignment = AlignmentWord(t);
    hash.UpdateInt32(&alignment);
    for (const int32_t& width : t.mPlaneAllocWidth) hash.UpdateInt32(&width);
    for (const int32_t& height : t.mPlaneAllocHeight) hash.UpdateInt32(&height);
  }
  // Copied into 32-bit locals because UpdateInt32 takes an address.
  const int32_t type = mType, subtype = mSubtype;
  hash.UpdateInt32(&type);
  hash.UpdateInt32(&subtype);
  UpdateCountedObject(hash, mAdapterID.Get());
  // The whole word goes in, so both the map mode and the presence of traits reach the digest.
  hash.UpdateInt32(&mFlags);
}

// Bit for bit: the traits hold no padding, and a double hashes as its bytes
// (so 0.0 and -0.0 differ here as they do in the digest). A member added to
// the traits changes their size, and this comparison must be looked at
// again.
static_assert(std::is_trivially_copyable_v<CImageTraits> && sizeof(CImageTraits) == 120,
              "HasSameHashInput compares the traits' bytes: check it against UpdateHash");

bool CAbstractFrameSpec::HasSameHashInput(const CAbstractFrameSpec& other) const {
  // Equal flags also mean that traits are present on both sides or on neither, which lets the last
  // line ask only this spec.
  if (mFlags != other.mFlags || mType != other.mType || mSubtype != other.mSubtype) return false;
  // One object is not enough: an adapter may hash what changes over its
  // life (its index in a set), or by its address, which a new adapter can
  // take over once the old one is gone.
  if (mAdapterID.Get() != other.mAdapterID.Get()) return false;
  // Two specs without an adapter pass here; with one, the shared object must also promise a hash
  // that does not change.
  if (mAdapterID && !mAdapterID->HasConstantHash()) return false;
  return !HasTraits() || std::memcmp(&mTraits, &other.mTraits, sizeof(CImageTraits)) == 0;
}
