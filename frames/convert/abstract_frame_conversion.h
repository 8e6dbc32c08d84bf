#pragma once
// One frame-conversion request as a plain value: what the source frame is and
// whether it may be viewed in place (alias) or must be copied (blit), what the
// destination must become and whether it is written into an existing frame
// or made anew, the picture transform on the way, and how long aliasing may
// wait. The converter keys its cached trees by the request's MD5 digest
// (CAbstractFrameConversionKey), the search splits requests into halves, and
// every conversion node keeps a copy of the step it performs.
//
// Stores are held as counted references: copies reference them, moves take
// them over. A conversion is not locked; share it between threads read-only.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/text/md5_hash.h"
#include "frames/abstract_frame_spec.h"
#include "media/image_conversion_pars.h"

class CAbstractFrameStore;
class CStringBuilder;
using CAbstractFrameStorePtr = CCountedPtr<CAbstractFrameStore>;

// The source's permission to reuse the source frame.
enum CAbstractFrameAliasKind : int32_t {
  kAliasKindNone = 0,         // unset
  kAliasKindAlias = 1,        // view the source frame without copying
  kAliasKindBlit = 2,         // copy the pixels
  kAliasKindAliasOrBlit = 3,  // either; the node's factory decides
};

// How the destination frame may be obtained.
enum CAbstractFrameOpKind : int32_t {
  kOpKindNone = 0,               // unset
  kOpKindAssign = 1,             // write into an existing destination frame
  kOpKindConstruct = 2,          // make a new destination frame
  kOpKindAssignOrConstruct = 3,  // either; the node's factory decides
};

// "<NoAliasing>", "Alias", "Blit", "AliasOrBlit"; "<Unknown>" otherwise.
const char* GetAliasKindName(int32_t kind);
// "<NoOp>", "Assign", "Construct", "AssignOrConstruct"; "<Unknown>" otherwise.
const char* GetOpKindName(int32_t kind);

// The frame spec that says nothing: any type, subtype Default, no adapter, any map
// mode, no traits. Parts whose spec equals it print no spec.
const CAbstractFrameSpec& GetDefaultConversionSpec();

// One half of a conversion: a kind, a spec and a store. The source half's
// kind is a CAbstractFrameAliasKind, the destination half's a
// CAbstractFrameOpKind; both halves behave alike.
template <class Kind>
class TAbstractFrameConversionPart {
 public:
  // Kind 0, the default spec, no store.
  TAbstractFrameConversionPart();
  TAbstractFrameConversionPart(Kind kind, const CAbstractFrameSpec& spec,
                               CAbstractFrameStore* store = nullptr);
  TAbstractFrameConversionPart(const TAbstractFrameConversionPart& other);
  TAbstractFrameConversionPart(TAbstractFrameConversionPart&& other) noexcept;
  TAbstractFrameConversionPart& operator=(const TAbstractFrameConversionPart& other);
  TAbstractFrameConversionPart& operator=(TAbstractFrameConversionPart&& other) noexcept;
  // Releases the store, then the frame spec's adapter.
  ~TAbstractFrameConversionPart();

  // Same object; or kinds agree under kindRule (0 is unset), the stores are
  // one object or either is empty, and the specs match.
  bool Matches(const TAbstractFrameConversionPart& other, bool abstractMatchesAll, int32_t kindRule,
               const CImageTraitsMatchRules& specRules) const;
  // The other's non-zero kind, set store and set spec parts replace these.
  void OverrideFrom(const TAbstractFrameConversionPart& other);
  // Only what is unset here is filled from other.
  void MergeFrom(const TAbstractFrameConversionPart& other);
  // Source: "Alias:<kind>", " Source:<spec>" unless the frame spec is the default
  // one, " SourceStore:<store>" when a store is set. Destination: "Op:",
  // " Dest:", " DestStore:".
  void PrintFields(CStringBuilder& text) const;
  void Print(CStringBuilder& text) const;  // "[" fields "]"
  // The kind (32 bits), the frame spec, the store as a counted object.
  void UpdateHash(CMD5Hash& hash) const;

  Kind mKind = Kind(0);
  CAbstractFrameSpec mSpec;
  CAbstractFrameStorePtr mStore;  // may be empty
};

// The source half of a conversion.
class CAbstractFrameConversionSource : public TAbstractFrameConversionPart<CAbstractFrameAliasKind> {
 public:
  using TAbstractFrameConversionPart::TAbstractFrameConversionPart;
};

// The destination half of a conversion.
class CAbstractFrameConversionDest : public TAbstractFrameConversionPart<CAbstractFrameOpKind> {
 public:
  using TAbstractFrameConversionPart::TAbstractFrameConversionPart;
};

class CAbstractFrameConversion {
 public:
  // Aliasing time-outs: below 0 no limit, 0 no waiting, above 0 a deadline on
  // the program clock.
  static constexpr int64_t kAliasingTimeoutInfinite = -1;

  // Both halves unset with the default spec, the default transform.
  CAbstractFrameConversion();
  // The source has no store; the destination is copied.
  CAbstractFrameConversion(const CAbstractFrameConversionDest& dest, CAbstractFrameAliasKind aliasKind,
                           const CAbstractFrameSpec& sourceSpec, const CImageConversionPars& transform);
  CAbstractFrameConversion(const CAbstractFrameConversionSource& source, CAbstractFrameOpKind opKind,
                           const CAbstractFrameSpec& destSpec, CAbstractFrameStore* destStore,
                           const CImageConversionPars& transform);
  // The source spec is the default spec; no stores.
  CAbstractFrameConversion(CAbstractFrameAliasKind aliasKind, CAbstractFrameOpKind opKind,
                           const CAbstractFrameSpec& destSpec, const CImageConversionPars& transform);
  CAbstractFrameConversion(const CAbstractFrameConversion& other);
  CAbstractFrameConversion(CAbstractFrameConversion&& other) noexcept;
  CAbstractFrameConversion& operator=(const CAbstractFrameConversion& other);
  CAbstractFrameConversion& operator=(CAbstractFrameConversion&& other) noexcept;
  ~CAbstractFrameConversion();  // the destination half first, then the source

  // Same object; or both halves match, the transforms match and the
  // time-outs are equal.
  bool Matches(const CAbstractFrameConversion& other, bool abstractMatchesAll, int32_t opRule,
               int32_t aliasRule, const CImageTraitsMatchRules& sourceSpecRules,
               const CImageTraitsMatchRules& destSpecRules) const;
  // Half by half; the other's transform over this one; the other's time-out
  // unless it is 0.
  void OverrideFrom(const CAbstractFrameConversion& other);
  // Half by half; the transform's unset parts; the time-out when this one is 0.
  void MergeFrom(const CAbstractFrameConversion& other);
  // Resolves a request against the frames given (null: none given): the
  // specs take what the stores and frames say, a destination without a type
  // or traits takes the source's, and unset kinds become "either".
  void CompleteFromFrames(const CAbstractFrameSpec* sourceSpec, const CAbstractFrameSpec* destSpec);

  // Source fields, " ", destination fields, then " " and the transform unless
  // it is the identity, then " AliasingTimeout:" and the time-out unless it is 0.
  void PrintFields(CStringBuilder& text) const;
  void Print(CStringBuilder& text) const;  // "[" fields "]"
  // Feeds what makes two requests distinct; the digest is the conversion key.
  void UpdateHash(CMD5Hash& hash) const;
  // True only when this request and other feed UpdateHash the same bytes,
  // so that the digest of one is the digest of the other: neither has a
  // store, the kinds, time-outs and transforms are equal bit for bit, and
  // the specs pass CAbstractFrameSpec::HasSameHashInput. Stricter than
  // Compare (which takes every negative time-out, and stores by address, as
  // equal); false says nothing about the digests.
  bool HasSameHashInput(const CAbstractFrameConversion& other) const;
  // -1, 0 or 1, the first difference deciding: source kind (unsigned), spec,
  // store (by address), the same for the destination, transform, time-out
  // (non-negative ascending; every negative after them, equal to each other).
  static int32_t Compare(const CAbstractFrameConversion& a, const CAbstractFrameConversion& b);
  bool operator==(const CAbstractFrameConversion& other) const {
    return this == &other || Compare(*this, other) == 0;
  }
  bool operator!=(const CAbstractFrameConversion& other) const { return !(*this == other); }

  CAbstractFrameConversionSource mSource;
  CAbstractFrameConversionDest mDest;
  CImageConversionPars mTransform;
  int64_t mAliasingTimeout = kAliasingTimeoutInfinite;
};

// The converter's cache key: the MD5 context fed with a conversion.
class CAbstractFrameConversionKey : public CMD5Hash {
 public:
  CAbstractFrameConversionKey() = default;
  explicit CAbstractFrameConversionKey(const CAbstractFrameConversion& conversion) {
    conversion.UpdateHash(*this);
  }
};

// "<Infinite>" below 0, "<Instantaneous>" at 0, else the whole milliseconds
// left as "%dms", or "<Expired>" when none are left.
void PrintAliasingTimeout(CStringBuilder& text, int64_t timeout);

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameConversion& conversion);
