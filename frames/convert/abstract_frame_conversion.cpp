/*
 * Combines, completes, prints, hashes and orders conversion requests. A request is two halves
 * built from one template, plus a transform and an aliasing time-out, and the whole-request
 * methods call the same method on each half before they deal with the other two.
 * CompleteFromFrames fills the gaps of a request from its stores and frames, and a factory search
 * needs the kinds it sets. UpdateHash, HasSameHashInput and Compare each judge sameness by their
 * own rules, so a field added to a request has to be considered in all three.
 */
#include "frames/convert/abstract_frame_conversion.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "atoms/registry/counted_serialization.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_store.h"
#include "media/image_traits.h"
#include "media/media_trait_names.h"

namespace {

// N is deduced from the table, so adding a name widens the accepted range by itself. With four
// names, kinds 0 to 3 index the table, and 4 or -1 gives "<Unknown>".
template <int32_t N>
const char* NameOf(const char* const (&names)[N], int32_t kind) {
  return kind >= 0 && kind < N ? names[kind] : "<Unknown>";
}

// Through the hasher registered for the store's class when there is one that
// accepts it, else the store's own; an empty store feeds a null pointer.
void UpdateStoreHash(CMD5Hash& hash, CAbstractFrameStore* store) {
  if (store == nullptr)
    hash.UpdatePointer(nullptr);
  else if (!HashCountedObject(hash, store))
    store->UpdateHash(hash);
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 would give
// 4294967295 and not a negative number.
int32_t CompareUnsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Goes through integers because < on pointers to unrelated objects has no specified result. The
// order depends on where the objects happen to lie, so it holds within one run of the program
// only.
int32_t CompareAddresses(const void* a, const void* b) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Non-negative time-outs ascending; every negative one (no limit) after
// them, all negative ones equal.
int32_t CompareTimeouts(int64_t a, int64_t b) {
  // For a = -1 and b = 5 the result is 1, for -1 and -7 it is 0, and 0 against 5 falls through to
  // the plain comparison and gives -1.
  if (a < 0 || b < 0) return (a < 0) == (b < 0) ? 0 : (a < 0 ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Brings a comparison result of whatever size down to -1, 0 or 1, the values Compare promises to
// its callers.
int32_t Sign(int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Takes the value by copy so that enum fields and computed flags have an address to pass, since
// the hash reads through a pointer.
void UpdateInt32(CMD5Hash& hash, int32_t value) { hash.UpdateInt32(&value); }

// What of the transform makes two requests distinct. Parts that have no
// effect under the transform's modes are left out, so that requests that
// differ only there share a key.
void UpdateTransformHash(CMD5Hash& hash, const CImageConversionPars& pars) {
  UpdateInt32(hash, pars.mDropField);
  UpdateInt32(hash, pars.mOverscanMode);
  // Both modes are fed before the values that depend on them, so bytes already in the digest tell
  // whether the rectangle or the overscan follows. Feeding the optional values first would let
  // different requests produce the same byte sequence.
  UpdateInt32(hash, pars.mScaling);
  if (pars.mScaling != kScalingAuto) {
    hash.UpdateDouble(pars.mDestRect.left);
    hash.UpdateDouble(pars.mDestRect.top);
    hash.UpdateDouble(pars.mDestRect.right);
    hash.UpdateDouble(pars.mDestRect.bottom);
  }
  if (!pars.IsOverscanUnappliedOrAuto()) {
    hash.UpdateDouble(pars.mOverscan.left);
    hash.UpdateDouble(pars.mOverscan.top);
    hash.UpdateDouble(pars.mOverscan.right);
    hash.UpdateDouble(pars.mOverscan.bottom);
  }
  const CColorAdjustment& colors = pars.mColorAdjustment;
  hash.UpdateDouble(colors.mBrightness);
  hash.UpdateDouble(colors.mContrast);
  hash.UpdateDouble(colors.mSaturation);
  UpdateInt32(hash, pars.mRotation);
  // The approximation flag matters only if the picture is resampled: a field is dropped, overscan
  // is applied, or scaling is set explicitly. kScalingNone with an empty mDestRect does not count,
  // but kScalingNone with a rectangle does.
  const bool scaling =
      !pars.IsDropFieldNoneOrAuto() || !pars.IsOverscanUnappliedOrAuto() ||
      (pars.mScaling != kScalingAuto && (pars.mScaling != kScalingNone || !pars.mDestRect.IsEmpty()));
  if (scaling) UpdateInt32(hash, pars.IsApproxScalingOK() ? 1 : 0);
  // With all three adjustments at 0.0 there are no colours to approximate, so requests that differ
  // only in this permission keep one digest.
  if (colors.mBrightness != 0.0 || colors.mContrast != 0.0 || colors.mSaturation != 0.0)
    UpdateInt32(hash, pars.IsApproxColorsOK() ? 1 : 0);
}

}  // namespace

const char* GetAliasKindName(int32_t kind) {
  static const char* const kNames[] = {"<NoAliasing>", "Alias", "Blit", "AliasOrBlit"};
  return NameOf(kNames, kind);
}

const char* GetOpKindName(int32_t kind) {
  static const char* const kNames[] = {"<NoOp>", "Assign", "Construct", "AssignOrConstruct"};
  return NameOf(kNames, kind);
}

// The object is built on the first call, so a conversion constructed during static initialisation
// in another file still finds it ready. Callers share this one instance.
const CAbstractFrameSpec& GetDefaultConversionSpec() {
  // Holds no adapter, so it owns nothing that needs destroying in order.
  static const CAbstractFrameSpec sSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault);
  return sSpec;
}

void PrintAliasingTimeout(CStringBuilder& text, int64_t timeout) {
  if (timeout < 0) {
    text << "<Infinite>";
  } else if (timeout == 0) {
    text << "<Instantaneous>";
  } else {
    // The division turns nanoseconds into whole milliseconds and drops the rest: 2500000 left
    // prints 2ms, while 999999 left becomes 0 and prints <Expired>. Values above INT32_MAX are
    // capped before the cast, so a far deadline does not print as a negative number.
    const int64_t left = SaturatedClockDifference(timeout, UTimeBase::Now()) / 1000000;
    if (left <= 0)
      text << "<Expired>";
    else
      text.AppendFormat(16, "%dms", int32_t(left > INT32_MAX ? INT32_MAX : left));
  }
}

// ---- Halves ------------------------------------------------------------------

namespace {

// Holds what differs between the halves when they are printed, so that PrintFields needs no
// specialisation for either.
struct CPartTexts {
  const char* kind;
  const char* spec;
  const char* store;
  const char* (*kindName)(int32_t);
};

// The overload is chosen by the type of the kind alone and its value is ignored, which is why
// PrintFields can pass a freshly made Kind().
constexpr CPartTexts TextsOf(CAbstractFrameAliasKind) {
  return {"Alias:", " Source:", " SourceStore:", GetAliasKindName};
}
constexpr CPartTexts TextsOf(CAbstractFrameOpKind) { return {"Op:", " Dest:", " DestStore:", GetOpKindName}; }

}  // namespace

template <class Kind>
TAbstractFrameConversionPart<Kind>::TAbstractFrameConversionPart() : mSpec(GetDefaultConversionSpec()) {}

template <class Kind>
TAbstractFrameConversionPart<Kind>::TAbstractFrameConversionPart(Kind kind, const CAbstractFrameSpec& spec,
                                                                 CAbstractFrameStore* store)
    : mKind(kind), mSpec(spec), mStore(store) {}

// The copy, move and destroy members add and drop store references. They are defaulted here, where
// the store's full class is included; the header only forward-declares it.
template <class Kind>
TAbstractFrameConversionPart<Kind>::TAbstractFrameConversionPart(const TAbstractFrameConversionPart&) =
    default;
template <class Kind>
TAbstractFrameConversionPart<Kind>::TAbstractFrameConversionPart(TAbstractFrameConversionPart&&) noexcept =
    default;
template <class Kind>
TAbstractFrameConversionPart<Kind>& TAbstractFrameConversionPart<Kind>::operator=(
    const TAbstractFrameConversionPart&) = default;
template <class Kind>
TAbstractFrameConversionPart<Kind>& TAbstractFrameConversionPart<Kind>::operator=(
    TAbstractFrameConversionPart&&) noexcept = default;
template <class Kind>
TAbstractFrameConversionPart<Kind>::~TAbstractFrameConversionPart() = default;

template <class Kind>
bool TAbstractFrameConversionPart<Kind>::Matches(const TAbstractFrameConversionPart& other,
                                                 bool abstractMatchesAll, int32_t kindRule,
                                                 const CImageTraitsMatchRules& specRules) const {
  if (this == &other) return true;
  // An empty store acts as a wildcard, so matching is not transitive: a half with store A matches
  // one without a store, which in turn matches one with store B, yet A and B do not match. Use
  // Compare, not Matches, for sorting or grouping.
  return MatchValue(kindRule, mKind, other.mKind, 0) &&
         (!mStore || !other.mStore || mStore.Get() == other.mStore.Get()) &&
         mSpec.Matches(other.mSpec, abstractMatchesAll, specRules);
}

// A zero kind or an empty store in other says nothing, so an override can replace those fields but
// cannot set them back to unset.
template <class Kind>
void TAbstractFrameConversionPart<Kind>::OverrideFrom(const TAbstractFrameConversionPart& other) {
  if (other.mKind != 0) mKind = other.mKind;
  // The new store is referenced before the old one is released.
  if (other.mStore && other.mStore.Get() != mStore.Get()) mStore = other.mStore;
  mSpec.OverrideFrom(other.mSpec);
}

// What is already set here wins. When several halves are merged in turn, the first one that sets a
// field decides it, so the order of the calls is an order of priority.
template <class Kind>
void TAbstractFrameConversionPart<Kind>::MergeFrom(const TAbstractFrameConversionPart& other) {
  if (mKind == 0) mKind = other.mKind;
  if (!mStore) mStore = other.mStore;
  mSpec.MergeFrom(other.mSpec);
}

template <class Kind>
void TAbstractFrameConversionPart<Kind>::PrintFields(CStringBuilder& text) const {
  const CPartTexts texts = TextsOf(Kind());
  text << texts.kind << texts.kindName(mKind);
  if (CAbstractFrameSpec::Compare(mSpec, GetDefaultConversionSpec()) != 0) {
    text << texts.spec;
    mSpec.Print(text);
  }
  if (mStore) {
    text << texts.store;
    mStore->Print(text);
  }
}

template <class Kind>
void TAbstractFrameConversionPart<Kind>::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << "]";
}

// The order of these feeds is part of the digest. Whatever is added here must also be covered by
// HasSameHashInput, which promises equal bytes without running the hash.
template <class Kind>
void TAbstractFrameConversionPart<Kind>::UpdateHash(CMD5Hash& hash) const {
  UpdateInt32(hash, mKind);
  mSpec.UpdateHash(hash);
  UpdateStoreHash(hash, mStore.Get());
}

// The member bodies are in this file only, so other files can link against just the kinds
// instantiated here. A half with a new kind type needs its own line and its own TextsOf overload.
template class TAbstractFrameConversionPart<CAbstractFrameAliasKind>;
template class TAbstractFrameConversionPart<CAbstractFrameOpKind>;

// ---- Whole conversion ------------------------------------------------------------

CAbstractFrameConversion::CAbstractFrameConversion() = default;

// The constructors take no time-out: it starts at kAliasingTimeoutInfinite, and a caller that
// wants a deadline or no waiting sets mAliasingTimeout afterwards.
CAbstractFrameConversion::CAbstractFrameConversion(const CAbstractFrameConversionDest& dest,
                                                   CAbstractFrameAliasKind aliasKind,
                                                   const CAbstractFrameSpec& sourceSpec,
                                                   const CImageConversionPars& transform)
    : mSource(aliasKind, sourceSpec), mDest(dest), mTransform(transform) {}

CAbstractFrameConversion::CAbstractFrameConversion(const CAbstractFrameConversionSource& source,
                                                   CAbstractFrameOpKind opKind,
                                                   const CAbstractFrameSpec& destSpec,
                                                   CAbstractFrameStore* destStore,
                                                   const CImageConversionPars& transform)
    : mSource(source), mDest(opKind, destSpec, destStore), mTransform(transform) {}

CAbstractFrameConversion::CAbstractFrameConversion(CAbstractFrameAliasKind aliasKind,
                                                   CAbstractFrameOpKind opKind,
                                                   const CAbstractFrameSpec& destSpec,
                                                   const CImageConversionPars& transform)
    : mSource(aliasKind, GetDefaultConversionSpec()), mDest(opKind, destSpec), mTransform(transform) {}

CAbstractFrameConversion::CAbstractFrameConversion(const CAbstractFrameConversion&) = default;
CAbstractFrameConversion::CAbstractFrameConversion(CAbstractFrameConversion&&) noexcept = default;
CAbstractFrameConversion& CAbstractFrameConversion::operator=(const CAbstractFrameConversion&) = default;
CAbstractFrameConversion& CAbstractFrameConversion::operator=(CAbstractFrameConversion&&) noexcept = default;
CAbstractFrameConversion::~CAbstractFrameConversion() = default;

// opRule comes before aliasRule although the source half is tested first and takes aliasRule. Both
// are int32_t, so the compiler does not notice if a caller swaps them.
bool CAbstractFrameConversion::Matches(const CAbstractFrameConversion& other, bool abstractMatchesAll,
                                       int32_t opRule, int32_t aliasRule,
                                       const CImageTraitsMatchRules& sourceSpecRules,
                                       const CImageTraitsMatchRules& destSpecRules) const {
  if (this == &other) return true;
  // The time-outs must be equal as numbers: -1 and -2 both mean no limit and are equal to Compare,
  // but they do not match here.
  return mSource.Matches(other.mSource, abstractMatchesAll, aliasRule, sourceSpecRules) &&
         mDest.Matches(other.mDest, abstractMatchesAll, opRule, destSpecRules) &&
         mTransform.Matches(other.mTransform) && mAliasingTimeout == other.mAliasingTimeout;
}

void CAbstractFrameConversion::OverrideFrom(const CAbstractFrameConversion& other) {
  mSource.OverrideFrom(other.mSource);
  mDest.OverrideFrom(other.mDest);
  mTransform.OverrideFrom(other.mTransform);
  // Only 0 counts as unset. A default-constructed other carries -1, so overriding from it replaces
  // a deadline here with no limit.
  if (other.mAliasingTimeout != 0) mAliasingTimeout = other.mAliasingTimeout;
}

void CAbstractFrameConversion::MergeFrom(const CAbstractFrameConversion& other) {
  mSource.MergeFrom(other.mSource);
  mDest.MergeFrom(other.mDest);
  mTransform.CompleteFrom(other.mTransform);
  // A default-constructed request starts at -1 and therefore keeps it; only a time-out that was
  // set to 0 is filled from other.
  if (mAliasingTimeout == 0) mAliasingTimeout = other.mAliasingTimeout;
}

void CAbstractFrameConversion::CompleteFromFrames(const CAbstractFrameSpec* sourceSpec,
                                                  const CAbstractFrameSpec* destSpec) {
  // Merging fills gaps only, so the request's own values come first, then the store's, then the
  // frame's. Swapping these lines would let a frame overrule the store it is combined with.
  if (mSource.mStore) mSource.mSpec.MergeFrom(mSource.mStore->GetSpec());
  if (sourceSpec != nullptr) mSource.mSpec.MergeFrom(*sourceSpec);
  if (mDest.mStore) mDest.mSpec.MergeFrom(mDest.mStore->GetSpec());
  if (destSpec != nullptr) mDest.mSpec.MergeFrom(*destSpec);
  // Read after the merges, because the destination's store or frame may have supplied the type.
  const CAbstractFrameType destType = mDest.mSpec.GetFrameType();
  if (destType == kFrameTypeInvalid) {
    // An invalid type says no more than an unset one: the destination takes
    // the source's kind with everything else it leaves unset. Merging alone
    // would keep the invalid type, and no conversion could ever reach it.
    const CAbstractFrameSpec& dest = mDest.mSpec;
    // Carries over the adapter, the map mode and, if there are any, the traits. The type starts
    // again at kFrameTypeAny and the old subtype is not passed on, so the merge below can fill
    // both from the source.
    CAbstractFrameSpec untyped =
        dest.HasTraits()
            ? CAbstractFrameSpec(kFrameTypeAny, dest.GetAdapterID(), dest.GetTraits(), dest.GetMapMode())
            : CAbstractFrameSpec(kFrameTypeAny, dest.GetAdapterID(), dest.GetMapMode());
    untyped.MergeFrom(mSource.mSpec);
    mDest.mSpec = std::move(untyped);
  } else if (destType == kFrameTypeAny || !mDest.mSpec.HasTraits()) {
    // A destination with both a type and traits is not merged here. The source spec has already
    // taken in its own store and frame, so the destination inherits the resolved values.
    mDest.mSpec.MergeFrom(mSource.mSpec);
  }
  // The factory search tests kinds as bit masks, and an unset kind of 0 would be turned down by
  // every factory. The "either" value 3 has both bits set and leaves the choice to the factory.
  if (mSource.mKind == kAliasKindNone) mSource.mKind = kAliasKindAliasOrBlit;
  if (mDest.mKind == kOpKindNone) mDest.mKind = kOpKindAssignOrConstruct;
}

void CAbstractFrameConversion::PrintFields(CStringBuilder& text) const {
  mSource.PrintFields(text);
  text << " ";
  mDest.PrintFields(text);
  if (!mTransform.IsIdentity(nullptr)) text << " " << mTransform;
  // A default request prints <Infinite> here. For a deadline the text shows the time still left,
  // so printing the same request twice can give different texts, and the text is no use as a key.
  if (mAliasingTimeout != 0) {
    text << " AliasingTimeout:";
    PrintAliasingTimeout(text, mAliasingTimeout);
  }
}

void CAbstractFrameConversion::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << "]";
}

void CAbstractFrameConversion::UpdateHash(CMD5Hash& hash) const {
  mSource.UpdateHash(hash);
  mDest.UpdateHash(hash);
  UpdateTransformHash(hash, mTransform);
  // The raw value is fed, so time-outs of -1 and -2 give different digests although Compare calls
  // them equal, and requests with different deadlines do not share a key.
  hash.UpdateInt64(&mAliasingTimeout);
}

// The transform's bytes up to its last member: the four after it are
// padding, which copies need not keep. A member added to the transform
// changes its size, and this comparison must be looked at again.
constexpr size_t kTransformHashedBytes = offsetof(CImageConversionPars, mBlend) + sizeof(int32_t);
// mBlend starts at byte 128, and 128 + 4 = 132, which leaves 136 - 132 = 4 bytes outside the
// comparison. Comparing raw bytes also relies on the type being trivially copyable.
static_assert(std::is_trivially_copyable_v<CImageConversionPars> && sizeof(CImageConversionPars) == 136 &&
                  kTransformHashedBytes == 132,
              "HasSameHashInput compares the transform's bytes: check it against UpdateHash");

bool CAbstractFrameConversion::HasSameHashInput(const CAbstractFrameConversion& other) const {
  // A store hashes through its own state.
  if (mSource.mStore || mDest.mStore || other.mSource.mStore || other.mDest.mStore) return false;
  // Comparing bits is stricter than the hash needs: 0.0 and -0.0 differ, and so do rectangles that
  // UpdateHash leaves out under kScalingAuto. Such pairs give false, which callers must read as
  // "not known" and not as "different".
  return mSource.mKind == other.mSource.mKind && mDest.mKind == other.mDest.mKind &&
         mAliasingTimeout == other.mAliasingTimeout &&
         std::memcmp(&mTransform, &other.mTransform, kTransformHashedBytes) == 0 &&
         mSource.mSpec.HasSameHashInput(other.mSource.mSpec) && mDest.mSpec.HasSameHashInput(other.mDest.mSpec);
}

int32_t CAbstractFrameConversion::Compare(const CAbstractFrameConversion& a,
                                          const CAbstractFrameConversion& b) {
  if (&a == &b) return 0;
  // Kinds are compared as unsigned, so an out-of-range -1 becomes 4294967295 and sorts after the
  // named kinds. Each later step runs only while order is still 0, which makes the sequence of
  // these lines the sort order.
  int32_t order = CompareUnsigned(uint32_t(a.mSource.mKind), uint32_t(b.mSource.mKind));
  if (order == 0) order = Sign(CAbstractFrameSpec::Compare(a.mSource.mSpec, b.mSource.mSpec));
  if (order == 0) order = CompareAddresses(a.mSource.mStore.Get(), b.mSource.mStore.Get());
  if (order == 0) order = CompareUnsigned(uint32_t(a.mDest.mKind), uint32_t(b.mDest.mKind));
  if (order == 0) order = Sign(CAbstractFrameSpec::Compare(a.mDest.mSpec, b.mDest.mSpec));
  if (order == 0) order = CompareAddresses(a.mDest.mStore.Get(), b.mDest.mStore.Get());
  if (order == 0) order = Sign(a.mTransform.Compare(b.mTransform));
  if (order == 0) order = CompareTimeouts(a.mAliasingTimeout, b.mAliasingTimeout);
  return order;
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameConversion& conversion) {
  conversion.Print(text);
  return text;
}
