#include "convert/converter_search.h"

#include "convert/converter_function_set.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kSearchTag = "MDBasicConverterSearch::MDBasicConverterSearch";
// Fixed log tag: tests and log readers match it.
constexpr const char* kSpecCheckTag = "MDConverterSpecCheck::~MDConverterSpecCheck";

bool IsUsableFunction(const MDConverterFunction* f) { return f != nullptr && IsUsable(*f) >= 0; }

// Formats the resampler and the rotator cannot take: packed 4:2:2, RGB
// 5-6-5 and the tiled layouts.
bool IsPackedOrTiled(int32_t format) {
  return format == kFormatUYVY || format == kFormatRGB565 || format == kFormatNV12Tiled64x32 ||
         format == kFormatNV12Tiled64x16 || format == kFormatYUYV;
}

// An RGB side's alpha is opaque when its top depth bits are all ones.
bool IsAlphaOpaque(const CImageTraits& traits) {
  if (!traits.IsRGB()) return true;
  const int32_t depth = GetConverterComponentDepth(traits.GetFormatId());
  if (depth <= 0 || depth > 16) return true;
  return (traits.GetAlpha() >> (16 - depth)) == (uint32_t(1) << depth) - 1;
}

bool NeedsMatrix(const CImageTraits& source, const CImageTraits& destination,
                 const CImageConversionPars& pars) {
  bool needed;
  if (source.IsRGB() && destination.IsRGB()) {
    needed = false;
  } else if (source.GetImageFormat().IsYUV() && destination.GetImageFormat().IsYUV()) {
    needed = !source.mColorSpec.HasSameMatrix(destination.mColorSpec);
  } else {
    needed = !(source.mColorSpec.IsDefaultLimitedRange() && destination.mColorSpec.IsDefaultLimitedRange());
  }
  return needed || pars.GetColorAdjustment().IsNonZero();
}

bool IsSlow(const CImageBufferSpec& spec) { return spec.IsSlowMemory() && spec.GetPlane(3) != nullptr; }

// --- The last searches of a thread ---------------------------------------------
//
// A stream of pictures asks the same question every frame (a delivery into
// the camera driver's buffer one to three times), and the answer costs
// about a thousand instructions. A search reads the two pictures' traits,
// which of their planes are present (never where they are: the drop field
// and the crop move a plane by a whole number of its rows and elements),
// the parameter record, and which functions are usable; the last few
// answers of the thread are kept with all of that. The traits and the
// record are compared byte for byte, so equal keys mean equal inputs (a
// padding byte or a negative zero that differs only misses). A reporting
// search is answered only from reporting ones (it also checks the planes),
// and one that found nothing is run again, so that it logs again.

constexpr int32_t kMemoEntries = 4;

constexpr size_t kTraitsKeyBytes = kConverterTraitsKeyBytes;
constexpr size_t kParsKeyBytes = kConverterParsKeyBytes;
static_assert(kTraitsKeyBytes == sizeof(CImageTraits) && kTraitsKeyBytes == 120);
static_assert(kParsKeyBytes == 132 && sizeof(CImageConversionPars) == 136);

struct CKeptKernelPicture {
  MDKernelRegion region;
  int64_t rowBytes[3];
  intptr_t offsets[3];
};

CKeptKernelPicture KeepKernelPicture(const MDKernelPicture& picture, const CImageBufferSpec& spec) {
  CKeptKernelPicture kept{picture.region, {}, {}};
  for (int32_t p = 0; p < 3; ++p) {
    kept.rowBytes[p] = picture.rowBytes[p];
    kept.offsets[p] =
        intptr_t(reinterpret_cast<uintptr_t>(picture.planes[p]) - reinterpret_cast<uintptr_t>(spec.mPlanes[p]));
  }
  return kept;
}

// The kept picture over spec's planes. A plane the picture lacks has a
// null kernel plane, kept as offset 0: it stays null (a hit has the same
// planes present as the answer it finds).
// Written field by field into its place: a picture made on the stack and
// copied over would be read back in wider pieces than it was just written
// in, which the stores cannot hand on to the loads.
void PlaceKernelPicture(const CKeptKernelPicture& kept, const CImageBufferSpec& spec, MDKernelPicture* picture) {
  picture->region = kept.region;
  for (int32_t p = 0; p < 3; ++p) {
    picture->rowBytes[p] = kept.rowBytes[p];
    picture->planes[p] =
        reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(spec.mPlanes[p]) + uintptr_t(kept.offsets[p]));
  }
}

// A hit reads the first two lines and the keys; the pictures afterwards
// only when the search changed one (most requests change neither, and
// their copies would be four more cold lines per hit).
struct alignas(64) CSearchMemo {
  bool valid = false;
  bool report = false;
  uint8_t sourcePlanes = 0, destinationPlanes = 0;  // bit p: plane p present
  // Whether the search changed that picture's traits or moved a plane:
  // otherwise its copy of the request's picture is already the answer.
  bool sourceChanged = false, destinationChanged = false;
  uint32_t generation = 0, featureWord = 0;
  // The answer's own fields.
  int32_t operation = 0;
  bool found = false;
  int32_t capabilities = 0, request = 0, tableSlot = -1;
  uint32_t usableBuilds = 0;
  MDConverterFunction function;
  CImageRect covered;
  alignas(8) unsigned char sourceKey[kTraitsKeyBytes] = {};
  alignas(8) unsigned char destinationKey[kTraitsKeyBytes] = {};
  alignas(8) unsigned char parsKey[kParsKeyBytes] = {};
  // The kernel pictures of a found answer, their planes as offsets from the
  // answer's planes (the same traits always give the same offsets).
  CKeptKernelPicture pictures[2];
  // A changed picture's traits afterwards and how far each plane moved.
  CImageTraits sourceAfter, destinationAfter;
  intptr_t sourceMoves[4] = {}, destinationMoves[4] = {};
};
static_assert(offsetof(CSearchMemo, sourceKey) <= 128, "a hit's own fields fit in two lines");

struct CSearchMemos {
  CSearchMemo entries[kMemoEntries];
  int32_t next = 0;  // the entry the next new answer replaces
  // The entry that answered or was filled last, looked at first: a stream
  // asks one question again and again, and every entry passed over costs
  // its keys' lines (cold after a frame's pixels went through the cache).
  int32_t last = 0;
};

thread_local CSearchMemos tSearchMemos;

uint8_t PresentPlanes(const CImageBufferSpec& spec) {
  return uint8_t(unsigned(spec.mPlanes[0] != nullptr) | unsigned(spec.mPlanes[1] != nullptr) << 1 |
                 unsigned(spec.mPlanes[2] != nullptr) << 2 | unsigned(spec.mPlanes[3] != nullptr) << 3);
}

bool SameBytes(const unsigned char* key, const void* object, size_t bytes) {
  return std::memcmp(key, object, bytes) == 0;
}

// The plane pointers of a picture that started as before and moved as the
// kept answer says.
void MovePlanes(CImageBufferSpec* spec, const CImageBufferSpec& before, const intptr_t* moves) {
  for (int32_t p = 0; p < 4; ++p) {
    spec->mPlanes[p] = before.mPlanes[p] == nullptr
                           ? nullptr
                           : reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(before.mPlanes[p]) +
                                                        uintptr_t(moves[p]));
  }
}

// Keeps what the search made of a picture (after) from the request's
// (before) in *traits and moves; false, keeping nothing, when it is the
// request's picture still (same traits bytes, no plane moved).
bool KeepChange(const CImageBufferSpec& after, const CImageBufferSpec& before, CImageTraits* traits,
                intptr_t* moves) {
  bool moved = false;
  for (int32_t p = 0; p < 4; ++p) {
    moves[p] = intptr_t(reinterpret_cast<uintptr_t>(after.mPlanes[p]) - reinterpret_cast<uintptr_t>(before.mPlanes[p]));
    moved = moved || moves[p] != 0;
  }
  const CImageTraits& afterTraits = after;
  const CImageTraits& beforeTraits = before;
  if (!moved && std::memcmp(&afterTraits, &beforeTraits, kTraitsKeyBytes) == 0) return false;
  *traits = afterTraits;
  return true;
}

}  // namespace

int32_t GetConverterComponentDepth(int32_t format) { return CImageFormat(format).GetBitsPerSample(0); }

MDBasicConverterSearch::MDBasicConverterSearch(const CImageBufferSpec& sourceSpec,
                                               const CImageBufferSpec& destinationSpec,
                                               const CImageConversionPars& pars,
                                               const CRelayLoggerPtr& logger, bool report,
                                               CImageRect* coveredRect)
    : mSource(&sourceSpec), mDestination(&destinationSpec) {
  const uint32_t generation = GetConverterTablesGeneration(), featureWord = GetFeatureWord();
  const uint8_t sourcePlanes = PresentPlanes(sourceSpec), destinationPlanes = PresentPlanes(destinationSpec);
  const CImageTraits& sourceTraits = sourceSpec;
  const CImageTraits& destinationTraits = destinationSpec;
  CSearchMemos& memos = tSearchMemos;
  for (int32_t k = 0; k < kMemoEntries; ++k) {
    const int32_t index = (memos.last + k) % kMemoEntries;
    const CSearchMemo& m = memos.entries[index];
    if (!m.valid || m.generation != generation || m.featureWord != featureWord ||
        m.report != report || m.sourcePlanes != sourcePlanes || m.destinationPlanes != destinationPlanes ||
        (!m.found && coveredRect != nullptr) || !SameBytes(m.sourceKey, &sourceTraits, kTraitsKeyBytes) ||
        !SameBytes(m.destinationKey, &destinationTraits, kTraitsKeyBytes) ||
        !SameBytes(m.parsKey, &pars, kParsKeyBytes)) {
      continue;
    }
    memos.last = index;
    if (m.sourceChanged) {
      CImageBufferSpec* const source = new (mSourcePlace) CImageBufferSpec(sourceSpec);
      static_cast<CImageTraits&>(*source) = m.sourceAfter;
      MovePlanes(source, sourceSpec, m.sourceMoves);
      mSource = source;
    }
    if (m.destinationChanged) {
      CImageBufferSpec* const destination = new (mDestinationPlace) CImageBufferSpec(destinationSpec);
      static_cast<CImageTraits&>(*destination) = m.destinationAfter;
      MovePlanes(destination, destinationSpec, m.destinationMoves);
      mDestination = destination;
    }
    if (coveredRect != nullptr) *coveredRect = m.covered;
    operation = m.operation;
    found = m.found;
    function = m.function;
    capabilities = m.capabilities;
    request = m.request;
    tableSlot = m.tableSlot;
    usableBuilds = m.usableBuilds;
    if (found) {
      PlaceKernelPicture(m.pictures[0], *mSource, &kernelPictures[0]);
      PlaceKernelPicture(m.pictures[1], *mDestination, &kernelPictures[1]);
    }
    return;
  }

  CImageBufferSpec& source = *new (mSourcePlace) CImageBufferSpec(sourceSpec);
  CImageBufferSpec& destination = *new (mDestinationPlace) CImageBufferSpec(destinationSpec);
  mSource = &source;
  mDestination = &destination;
  Run(source, destination, pars, logger, report, coveredRect);
  if (found) {
    usableBuilds = MDBasicConverterSet::UsableBuilds(function);
    kernelPictures[0] = MakeKernelSource(source);
    kernelPictures[1] = MakeKernelDestination(destination);
  }
  // A reported failure is not kept: the next one logs it again. Nor is one
  // asked for the covered rectangle, which a search that gives up early
  // leaves as it was. Nor an answer that moved a plane the search did not
  // have or dropped one it had (none does).
  if (!found && (report || coveredRect != nullptr)) return;
  if (PresentPlanes(source) != sourcePlanes || PresentPlanes(destination) != destinationPlanes) return;
  CSearchMemo& m = memos.entries[memos.next];
  memos.last = memos.next;
  memos.next = (memos.next + 1) % kMemoEntries;
  m.valid = true;
  m.report = report;
  m.sourcePlanes = sourcePlanes;
  m.destinationPlanes = destinationPlanes;
  m.generation = generation;
  m.featureWord = featureWord;
  std::memcpy(m.sourceKey, &sourceTraits, kTraitsKeyBytes);
  std::memcpy(m.destinationKey, &destinationTraits, kTraitsKeyBytes);
  std::memcpy(m.parsKey, &pars, kParsKeyBytes);
  m.sourceChanged = KeepChange(source, sourceSpec, &m.sourceAfter, m.sourceMoves);
  m.destinationChanged = KeepChange(destination, destinationSpec, &m.destinationAfter, m.destinationMoves);
  if (coveredRect != nullptr) m.covered = *coveredRect;
  m.operation = operation;
  m.found = found;
  m.function = function;
  m.capabilities = capabilities;
  m.request = request;
  m.tableSlot = tableSlot;
  m.usableBuilds = usableBuilds;
  if (found) {
    m.pictures[0] = KeepKernelPicture(kernelPictures[0], source);
    m.pictures[1] = KeepKernelPicture(kernelPictures[1], destination);
  }
}

void MDBasicConverterSearch::Run(CImageBufferSpec& source, CImageBufferSpec& destination,
                                 const CImageConversionPars& parsIn, const CRelayLoggerPtr& logger, bool report,
                                 CImageRect* coveredRect) {
  if (report) {
    for (int32_t p = 0; p < source.GetPlaneCount() && p < 4; ++p) {
      if (source.GetPlane(p) == nullptr) {
        LogPrintf(logger, kSearchTag, kLogError, "Source has a null buffer pointer for plane %d!", p);
        return;
      }
    }
    for (int32_t p = 0; p < destination.GetPlaneCount() && p < 4; ++p) {
      if (destination.GetPlane(p) == nullptr) {
        LogPrintf(logger, kSearchTag, kLogError, "Destination has a null buffer pointer for plane %d!", p);
        return;
      }
    }
  }

  // The record's automatic modes are resolved on a copy: the caller's stays.
  CImageConversionPars pars = parsIn;
  const bool mayDropMatrix = pars.IsApproxColorsOK();
  const bool mayReplace = pars.IsApproxScalingOK();

  bool matrix = NeedsMatrix(source, destination, pars);
  if (matrix && (!IsAlphaOpaque(source) || !IsAlphaOpaque(destination))) {
    // A matrix would change the alpha: drop it when allowed, else refuse.
    if (!mayDropMatrix) return;
    matrix = false;
  }
  request = (matrix ? kPathMatrix : 0) | (IsSlow(source) ? kPathSlowSource : 0) |
            (IsSlow(destination) ? kPathSlowDestination : 0) |
            (pars.GetRotation() != kRotationUnchanged ? kPathRotation : 0);

  pars.ApplyDropField(&source, destination, true);
  pars.ApplyOverscan(&source, true);

  CImageRect target;
  operation = pars.ComputeDestRect(source, destination, &target, pars.GetRotation(), true);
  if (operation == kScalingImpossible) {
    if (report) {
      if (target.IsEmpty()) {
        LogPrintf(logger, kSearchTag, kLogError, "Target dest rect is empty.");
      } else if (destination.GetAllocationRect().Contains(target)) {
        LogPrintf(logger, kSearchTag, kLogError, "Unknown scaling adjustment error.");
      } else {
        LogPrintf(logger, kSearchTag, kLogError,
                  "Converter can't fit %dx%d into a %dx%d buffer as per the given scaling options.",
                  TruncToInt32(target.Width()), TruncToInt32(target.Height()),
                  int32_t(destination.GetAllocationWidth()), int32_t(destination.GetAllocationHeight()));
      }
    }
    return;
  }

  // The table scan: the first row of the pair that offers every wanted
  // option and whose function for the operation is usable. Rows passed over
  // still lend their plain and quarter functions as fallbacks.
  const int32_t sourceFormat = source.GetFormatId(), destinationFormat = destination.GetFormatId();
  const int32_t slot = ConverterSlotOfOperation(operation);
  const MDConverterTableRecord* table = GetConverterTable();
  const MDConverterFunction* entry = nullptr;
  int32_t entryCaps = 0, entrySlot = -1;
  bool entryUsable = false;
  const MDConverterFunction* plain = nullptr;
  int32_t plainCaps = 0, plainSlot = -1;
  const MDConverterFunction* quarter = nullptr;
  int32_t quarterCaps = 0, quarterSlot = -1;
  int32_t wanted = request;
  const int32_t firstRow = FirstConverterTableRow(sourceFormat, destinationFormat);
  for (;;) {
    for (int32_t r = firstRow; r >= 0; r = NextConverterTableRow(r)) {
      const MDConverterTableRecord& row = table[r];
      if ((row.capabilities & wanted) != wanted) continue;
      entry = &row.functions[slot];
      entryCaps = row.capabilities;
      entrySlot = slot;
      entryUsable = IsUsableFunction(entry);
      if (entryUsable) break;
      if (!IsUsableFunction(plain) && IsUsableFunction(&row.functions[kSlotPlain])) {
        plain = &row.functions[kSlotPlain];
        plainCaps = row.capabilities;
        plainSlot = kSlotPlain;
      }
      if (!IsUsableFunction(quarter) && IsUsableFunction(&row.functions[kSlotOneFourth])) {
        quarter = &row.functions[kSlotOneFourth];
        quarterCaps = row.capabilities;
        quarterSlot = kSlotOneFourth;
      }
    }
    if (entryUsable || (wanted & 7) == 0) break;
    // Relax: a matrix with a slow source first gives up the slow source,
    // then (when the matrix may go) keeps the slow source alone; anything
    // else drops every option at once, a slow destination's matrix included.
    const int32_t asked = request & 7;
    if (asked == (kPathMatrix | kPathSlowSource)) {
      if ((wanted & 7) == (kPathMatrix | kPathSlowSource)) {
        wanted &= ~(kPathSlowSource | kPathSlowDestination);
      } else if (wanted == kPathMatrix) {
        if (!mayDropMatrix) break;
        wanted = kPathSlowSource;
      } else {
        wanted &= ~7;
      }
    } else if (asked == kPathMatrix) {
      if (!mayDropMatrix) break;
      wanted &= ~7;
    } else {
      wanted &= ~7;
    }
  }

  // Same-format fallbacks from the identity entries.
  const MDConverterFunction* identity = GetConverterIdentityTable();
  const bool sameFormat = sourceFormat == destinationFormat;
  // Only same-format requests look at the depth.
  const bool depth8 = sameFormat && GetConverterComponentDepth(sourceFormat) == 8;
  const bool rotated = (request & kPathRotation) != 0;
  bool alignLeft = true;
  if (!rotated) {
    if (sameFormat && (!IsUsableFunction(plain) ||
                       ((request & kPathSlowSource) != 0 && (plainCaps & kPathSlowSource) == 0))) {
      plain = &identity[kIdentityCopy];
      plainCaps = kPathSlowSource;
      plainSlot = -1;
      alignLeft = false;
    }
    if (sameFormat && depth8 && !IsUsableFunction(quarter)) {
      quarter = &identity[kIdentityOneFourth];
      quarterCaps = 0;
      quarterSlot = -1;
    }
  } else if (sameFormat && !IsUsableFunction(plain) && !IsPackedOrTiled(sourceFormat) && depth8) {
    plain = &identity[kIdentityRotate];
    plainCaps = kPathRotation;
    plainSlot = -1;
  }

  if (!entryUsable) {
    const bool identityOK = !rotated && sameFormat && depth8;
    switch (operation) {
      case kScalingNone:
        if (IsUsableFunction(plain)) entry = plain, entryCaps = plainCaps, entrySlot = plainSlot;
        break;
      case kScalingDeinterlace:
        if (identityOK) entry = &identity[kIdentityDeint], entryCaps = 0, entrySlot = -1;
        if (!IsUsableFunction(entry) && IsUsableFunction(plain) && mayReplace)
          entry = plain, entryCaps = plainCaps, entrySlot = plainSlot;
        break;
      case kScalingHalfWidth:
      case kScalingHalfHeight:
        if (identityOK) {
          entry = &identity[operation == kScalingHalfWidth ? kIdentityHalfWidth : kIdentityHalfHeight];
          entryCaps = 0;
          entrySlot = -1;
        }
        if (!IsUsableFunction(entry) && IsUsableFunction(quarter) && mayReplace) {
          entry = quarter, entryCaps = quarterCaps, entrySlot = quarterSlot;
        }
        break;
      case kScalingOneFourth:
        if (IsUsableFunction(quarter)) entry = quarter, entryCaps = quarterCaps, entrySlot = quarterSlot;
        break;
      default:
        if (identityOK && !IsPackedOrTiled(sourceFormat)) {
          entry = &identity[kIdentityResample];
          entryCaps = 0;
          entrySlot = -1;
          alignLeft = false;
        }
        break;
    }
    entryUsable = IsUsableFunction(entry);
  }

  // The kernel writes from the crop's origin: a table kernel's from a
  // 16-pixel boundary at or left of the target, the plain copy and the
  // resampler's from the target's own edge.
  CImageRect covered;
  destination.CropToRect(target, alignLeft ? 4 : 0, 0, &covered);
  if (coveredRect != nullptr) *coveredRect = covered;

  if (entryUsable) {
    function = *entry;
    capabilities = entryCaps;
    tableSlot = entrySlot;
    found = true;
  }
}

// --- MDConverterSpecCheck ----------------------------------------------------

namespace {

constexpr uintptr_t kPageSize = 4096;

bool EndsPage(const uint8_t* p) {
  return (reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) == kPageSize - 1;
}
bool StartsPage(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) == 0; }

}  // namespace

const char* GetAlignmentClassName(int32_t alignmentClass) {
  switch (alignmentClass) {
    case 0:
      return "fully-aligned";
    case 1:
      return "subsample-aligned";
    case 2:
      return "half-aligned";
    case 3:
      return "fully-misaligned";
    default:
      return "<unknown>";
  }
}

void MDConverterSpecCheck::Add(CByte* list, int32_t* count, const uint8_t* address) {
  if (*count >= kMaxBytes) return;
  list[*count] = {address, *address};
  ++*count;
}

MDConverterSpecCheck::MDConverterSpecCheck(const CImageBufferSpec& spec, const CRelayLoggerPtr& loggerIn,
                                           bool spyOnContent, const char* nameIn)
    : name(nameIn), logger(loggerIn) {
  const int32_t planes = spec.GetPlaneCount() < 4 ? spec.GetPlaneCount() : 4;
  for (int32_t p = 0; p < planes; ++p) {
    const uint32_t low = uint32_t(reinterpret_cast<uintptr_t>(spec.GetPlane(p)));
    if ((low & 7) != 0) {
      alignmentClass = 3;
    } else if (alignmentClass < 2 && (low & 15) != 0) {
      alignmentClass = spec.IsPlaneHalfWidth(p) ? 1 : 2;
    }
  }

  const double left = spec.GetAllocationOverscanLeft(), top = spec.GetAllocationOverscanTop();
  const int64_t width = TruncToInt64(spec.GetVisibleWidth()), height = TruncToInt64(spec.GetVisibleHeight());
  const uint8_t* previousLast = nullptr;
  for (int32_t p = 0; p < planes; ++p) {
    if (spec.GetPlane(p) == nullptr) continue;
    const int64_t rows = spec.GetPlaneElementHeight(height, p, false);
    const int64_t elements = spec.GetPlaneElementWidth(width, p, false);
    if (rows < 2 || elements < 2) continue;
    const uint8_t* first = spec.GetPixelPointer(TruncToInt32(left), TruncToInt32(top), p, 0, 0, false);
    const uint8_t* last =
        first + spec.GetPlanePitch(p) * (rows - 1) + elements * spec.GetBytesPerElement(p) - 1;
    Add(edges, &edgeCount, first);
    if (previousLast != nullptr && first != previousLast + 1) {
      if (!EndsPage(previousLast)) Add(spies, &spyCount, previousLast + 1);
      if (!StartsPage(first)) Add(spies, &spyCount, first - 1);
    } else if (previousLast == nullptr && !StartsPage(first)) {
      Add(spies, &spyCount, first - 1);
    }
    if (spyOnContent) Add(spies, &spyCount, first);
    if (last > first) {
      Add(edges, &edgeCount, last);
      if (spyOnContent) Add(spies, &spyCount, last);
      previousLast = last;
    } else {
      previousLast = nullptr;
    }
  }
  if (previousLast != nullptr && !EndsPage(previousLast)) Add(spies, &spyCount, previousLast + 1);
}

MDConverterSpecCheck::~MDConverterSpecCheck() {
  if (logger) {
    for (int32_t i = 0; i < spyCount; ++i) {
      const uint8_t now = *spies[i].address;
      if (now == spies[i].value) continue;
      LogPrintf(logger, kSpecCheckTag, kLogWarning, "Spy check failed for %s: [%p] == %d != %d!",
                name != nullptr ? name : "(UnknownName)", static_cast<const void*>(spies[i].address),
                int32_t(now), int32_t(spies[i].value));
      logger->Flush();
    }
  }
  logger.Clear();
}
