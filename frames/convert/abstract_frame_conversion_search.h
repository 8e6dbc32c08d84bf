#pragma once
// The search for the cheapest tree of conversion nodes that turns a frame of
// one spec into a frame of another with a given transform.
//
// The search first asks the factory registry for a single step. When none
// applies, it splits the conversion at an intermediate frame spec (a branch
// point) into a left half (source to point) and a right half (point to
// destination), places each of the transform's operations (scaling, colour,
// rotation) in one half, and searches each half the same way, down to a fixed
// depth. Costs add up along the tree; the cheapest tree wins, and among equal
// costs the first one found stays. The best branch point of every split
// sub-search is cached for the rest of the search, so a half met again is
// rebuilt from its point without trying every candidate anew.
//
//   CAbstractFrameConversionSearch search(converter, converterLogger, 4);
//   CAbstractFrameConversionNodePtr none;
//   CAbstractFrameConversionNodePtr root = search.BuildTree(request, none, none);
//
// A search object lives for one tree search on one thread; its cache and
// everything not kept in the final tree go with it.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "frames/abstract_frame_spec.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/counted_hash_table.h"

class CStringBuilder;

// How a branch point's picture relates to the conversion's ends.
enum CAbstractFrameRectKind : int32_t {
  kRectKindDest = 0,                  // the destination's picture
  kRectKindDestTransposed = 1,        // the destination's, width and height exchanged
  kRectKindDestInset = 2,             // the size of the destination rectangle
  kRectKindDestInsetTransposed = 3,   // the same, exchanged
  kRectKindSource = 4,                // the source's picture
  kRectKindSourceTransposed = 5,      // the source's, exchanged
};

// "Dest", "DestTransposed", "DestInset", "DestInsetTransposed", "Source",
// "SourceTransposed"; "<Unknown>" otherwise.
const char* GetRectKindName(int32_t kind);

// Scheme word: where each kind of operation of a transform is done.
// Side values (2 bits each): 0 right half (point to destination), 1 left half
// (source to point), 2 not needed.
inline constexpr int32_t kSchemeSideRight = 0;
inline constexpr int32_t kSchemeSideLeft = 1;
inline constexpr int32_t kSchemeSideTrivial = 2;
inline constexpr uint32_t kSchemeNothingOnLeft = 0x40;   // no side is 1
inline constexpr uint32_t kSchemeNothingOnRight = 0x80;  // no side is 0
// No branch point; never produced by EnumerateSchemes.
inline constexpr uint32_t kSchemeNoBranchPoint = 0x70000000;
inline constexpr int32_t kMaxConversionSchemes = 8;

constexpr int32_t SchemeColorSide(uint32_t scheme) { return int32_t(scheme & 3); }
constexpr int32_t SchemeScalingSide(uint32_t scheme) { return int32_t((scheme >> 2) & 3); }
constexpr int32_t SchemeRotationSide(uint32_t scheme) { return int32_t((scheme >> 4) & 3); }
constexpr int32_t SchemeRectKind(uint32_t scheme) { return int32_t((scheme >> 8) & 7); }

// Where a conversion is split: the intermediate frame's spec and how the
// transform is shared between the halves. The default point (the frame spec that
// says nothing, kSchemeNoBranchPoint) stands for no point.
struct CAbstractFrameConversionBranchPoint {
  CAbstractFrameSpec mSpec{kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault};
  uint32_t mScheme = kSchemeNoBranchPoint;
};

// "[Scheme:<rect kind> " then "Scaling: ", "Color: ", "Rotation: " with
// "Right ", "Left " or "Invalid " for each side that is needed, then
// "Point:<spec>]".
void PrintScheme(CStringBuilder& text, const CAbstractFrameConversionBranchPoint& point);
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameConversionBranchPoint& point);

// One cached sub-search: the conversion split, its best branch point
// (kSchemeNoBranchPoint when no split worked) and the remaining depth it was
// searched with.
class CAbstractFrameConversionSearchCache : public virtual CCountedObject {
 public:
  // No branch point worked.
  CAbstractFrameConversionSearchCache(const CAbstractFrameConversion& conversion, int32_t depth);
  CAbstractFrameConversionSearchCache(const CAbstractFrameConversion& conversion, int32_t depth,
                                      const CAbstractFrameConversionBranchPoint& found);

  CAbstractFrameConversion mConversion;
  CAbstractFrameConversionBranchPoint mBranchPoint;
  int32_t mDepth;
};
using CAbstractFrameConversionSearchCachePtr = CCountedPtr<CAbstractFrameConversionSearchCache>;

class CAbstractFrameConversionSearch {
 public:
  // The depth the converter searches with: a tree splits at most three
  // levels deep.
  static constexpr int32_t kDefaultMaxDepth = 4;
  static constexpr int32_t kCacheSizeHint = 1000;

  // Searches with converter's factories (their GetCost receives converter).
  // converterLogger is the converter's own logger (may be empty): when it
  // opens a trace logger, the search traces its steps there, and a cached
  // point that no longer works is reported on it.
  CAbstractFrameConversionSearch(CAbstractFrameConverter* converter, const CRelayLoggerPtr& converterLogger,
                                 int32_t maxDepth = kDefaultMaxDepth);
  CAbstractFrameConversionSearch(const CAbstractFrameConversionSearch&) = delete;
  CAbstractFrameConversionSearch& operator=(const CAbstractFrameConversionSearch&) = delete;

  // The cheapest tree for conversion, or null. The new nodes take their
  // children from sourceChild and destChild (either may be empty); the
  // converter calls it with both empty.
  CAbstractFrameConversionNodePtr BuildTree(const CAbstractFrameConversion& conversion,
                                            CAbstractFrameConversionNodePtr& sourceChild,
                                            CAbstractFrameConversionNodePtr& destChild);
  // The tree for conversion split at point, or null; called with the
  // remaining depth already lowered for the halves.
  CAbstractFrameConversionNodePtr BranchTree(const CAbstractFrameConversion& conversion,
                                             const CAbstractFrameConversionBranchPoint& point,
                                             CAbstractFrameConversionNodePtr& sourceChild,
                                             CAbstractFrameConversionNodePtr& destChild);

  // Tree-building steps run so far.
  int32_t GetIterations() const { return mIterations; }
  int32_t GetRemainingDepth() const { return mRemainingDepth; }
  // The cached sub-search results, for diagnostics and tests.
  const TCountedHashTable<CAbstractFrameConversionSearchCache>& GetCache() const { return mCache; }
  // The cache key of conversion searched with depth remaining.
  static CMD5Hash MakeCacheKey(const CAbstractFrameConversion& conversion, int32_t depth);

 private:
  // Writes one trace line: the indent of depth, then text.
  void Trace(const char* function, int32_t depth, const CStringBuilder& text) const;

  TCountedHashTable<CAbstractFrameConversionSearchCache> mCache{kCacheSizeHint};
  CAbstractFrameConverterPtr mConverter;
  CRelayLoggerPtr mLogger;  // the converter's
  CRelayLoggerPtr mTrace;   // may be empty
  int32_t mIterations = 0;
  int32_t mRemainingDepth;
};

// The scheme words worth trying for conversion, at most 8, into schemes;
// returns their count.
int32_t EnumerateSchemes(const CAbstractFrameConversion& conversion, uint32_t schemes[kMaxConversionSchemes]);
// The frame spec of the intermediate frame of scheme's rectangle kind, before its
// kind, format, map mode and adapter are chosen.
CAbstractFrameSpec MakeBranchPointSpec(const CAbstractFrameConversion& conversion, uint32_t scheme);

// Side selectors of MakeHalfConversion.
inline constexpr int32_t kHalfSidePoint = 0;
inline constexpr int32_t kHalfSideSource = 1;  // the conversion's source spec
inline constexpr int32_t kHalfSideDest = 2;    // the conversion's destination spec

// One half of conversion split at point: from the frame spec of sourceSide to the
// spec of destSide, with the operations the scheme gives to that half
// (rightHalf: the half towards the destination).
CAbstractFrameConversion MakeHalfConversion(const CAbstractFrameConversionBranchPoint& point,
                                            const CAbstractFrameConversion& conversion, int32_t destSide,
                                            int32_t sourceSide, bool rightHalf);

// The last 3 * min(depth, 5) characters of "*--*--*--*--*--"; empty at 0 and
// below.
const char* GetTraceIndent(int32_t depth);
