#include "convert/md_basic_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "base/system/cpu_features.h"
#include "convert/converter_function_set.h"
#include "convert/converter_kernel_call.h"
#include "convert/converter_search.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/plane_scan_kernels.h"
#include "convert/resampling_coefficients.h"
#include "media/color_matrix.h"
#include "media/color_packing.h"

// --- MDConverter ---------------------------------------------------------------

bool MDConverter::CanConvert(const CImageTraits&, const CImageTraits&, const CImageConversionPars&) const {
  return true;
}

double MDConverter::Convert(const CImageBufferSpec&, const CImageBufferSpec&, const CImageConversionPars&) {
  return 0.0;
}

double MDConverter::Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination) {
  const CImageConversionPars defaults;
  return Convert(source, destination, defaults);
}

// --- Conversion ------------------------------------------------------------------

namespace {

// The taps of one part of a resample kind (1 Low, 2 Medium, 3 High).
int32_t HorizontalTaps(int32_t part) { return part == 3 ? 8 : 4; }
int32_t VerticalTaps(int32_t part) { return part == 3 ? 8 : (part == 2 ? 4 : 2); }

// The cached table for resizing inputSize samples into outputSize; empty
// when either size is not positive.
CCountedPtr<MDResamplingTable> FilterFor(double inputSize, int64_t outputSize, int32_t taps) {
  const int32_t in = TruncToInt32(inputSize);
  if (in <= 0 || outputSize <= 0 || outputSize > INT32_MAX) return nullptr;
  return LookUpResamplingTable(CResamplingFilterSpec(in, int32_t(outputSize), taps, HannWindow));
}

// --- Remainder columns ------------------------------------------------------------
//
// The kernels of the conversion table convert whole blocks of 16 source
// columns (32 for the halving variants) and leave the columns right of the
// last whole block as they were: a picture whose width is no multiple of
// the block would keep a stripe of stale bytes at its right edge (a 98-wide
// decoded picture two columns of its YUY2 copy). The converter converts
// those columns with the same kernel once more, from a copy of them into a
// picture one block wide, and copies the result into the destination. The
// block starts at a multiple of 32 columns, where every block, chroma pair
// and 2x2 group of the kernels starts, so its pixels are the ones the
// kernel would have written had the row gone on.

// Source columns of the widest block a table kernel converts.
constexpr int32_t kRemainderBlock = 32;
// Row pitch of the block-wide pictures, in pixels: whole 16-byte rows in
// every format, and room beyond the block.
constexpr int32_t kRemainderPitch = 64;

bool IsTiledFormat(int32_t format) { return format == kFormatNV12Tiled64x32 || format == kFormatNV12Tiled64x16; }

// A picture of like's format (and constant alpha), width x height pixels,
// its plane p at offsets[p] of a block still to be given, rows
// rowBytes[p] apart and rows[p] of them. Answers the bytes it needs.
struct CBlockPicture {
  CImageBufferSpec spec;
  int64_t offsets[3] = {0, 0, 0};
  int64_t rowBytes[3] = {0, 0, 0};
  int32_t rows[3] = {0, 0, 0};

  int64_t Lay(const CImageTraits& like, int32_t width, int32_t height, int32_t storedRows) {
    spec.SetFormat(like.GetImageFormat());
    spec.mColorSpec = like.mColorSpec;
    spec.SetSize(width, height);
    spec.SetAlignBits(0, 0);
    spec.SetAlpha(like.GetAlpha());
    spec.SetForcedAllocSize(kRemainderPitch, storedRows);
    const MDKernelFormatLayout& layout = KernelFormatLayout(like.GetFormatId());
    int64_t at = 0;
    for (int32_t p = 0; p < layout.planeCount && p < 3; ++p) {
      const MDKernelPlaneLayout& plane = layout.planes[p];
      if (plane.bytes <= 0) continue;
      const int32_t vs = 3 - plane.heightCode;
      offsets[p] = at;
      rowBytes[p] = int64_t(kRemainderPitch >> (3 - plane.widthCode)) * plane.bytes;
      rows[p] = (storedRows + (1 << vs) - 1) >> vs;
      at += (rowBytes[p] * rows[p] + 63) & ~int64_t{63};
    }
    return at;
  }
  void Place(uint8_t* block) {
    for (int32_t p = 0; p < 3; ++p) spec.SetPlane(p, rowBytes[p] != 0 ? block + offsets[p] : nullptr);
  }
};

// The columns a table kernel left in its call (which succeeded), covered
// being the part of the destination it was to fill. The rows every kernel
// writes are done: all of them, less an odd last row.
void ConvertRemainderColumns(MDConverterKernel entry, const MDConverterKernelCall& done, int32_t tableSlot,
                             const CImageRect& covered) {
  const CImageBufferSpec& source = *done.source;
  const CImageBufferSpec& destination = *done.destination;
  if (tableSlot < 0 || IsTiledFormat(source.GetFormatId()) || IsTiledFormat(destination.GetFormatId())) return;
  // Most pictures have no remainder: the region alone tells, before the
  // planes are laid out (the call carries the source's kernel picture).
  const MDKernelPicture in = MakeKernelSource(done);
  const int32_t width = in.region.width, height = in.region.height;
  if (width <= 0 || height < 2) return;
  const int32_t whole = width & -kRemainderBlock;
  if (whole == width) return;
  const int32_t xScale = tableSlot == kSlotHalfWidth || tableSlot == kSlotOneFourth ? 2 : 1;
  const int32_t yScale = tableSlot == kSlotHalfHeight || tableSlot == kSlotOneFourth ? 2 : 1;
  const int32_t outLeft = whole / xScale;
  const int32_t outRight = std::min(TruncToInt32(covered.Width()), width / xScale);
  const int32_t outRows = std::min(TruncToInt32(covered.Height()), (height & ~1) / yScale);
  if (outRight <= outLeft || outRows <= 0) return;

  CBlockPicture from, to;
  const int64_t fromBytes = from.Lay(source, kRemainderBlock, height, height);
  const int64_t toBytes = to.Lay(destination, kRemainderBlock / xScale, height / yScale, height);
  // Kept by the thread: a steady stream of pictures of one size allocates
  // once.
  thread_local std::vector<uint8_t> memory;
  const size_t need = size_t(fromBytes + toBytes + 64);
  if (memory.size() < need) memory.resize(need);
  uint8_t* block =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t{63});
  from.Place(block);
  to.Place(block + fromBytes);

  // The remainder's elements of every source row, the last one repeated
  // to the end of the block.
  const MDKernelFormatLayout& sourceLayout = KernelFormatLayout(source.GetFormatId());
  for (int32_t p = 0; p < sourceLayout.planeCount && p < 3; ++p) {
    const MDKernelPlaneLayout& plane = sourceLayout.planes[p];
    if (from.rowBytes[p] == 0 || in.planes[p] == nullptr) continue;
    const int32_t hs = 3 - plane.widthCode, bytes = plane.bytes;
    const int32_t first = whole >> hs, blockElements = kRemainderBlock >> hs;
    const int32_t count = std::min(((width + (1 << hs) - 1) >> hs) - first, blockElements);
    for (int32_t r = 0; r < from.rows[p]; ++r) {
      const uint8_t* row = in.planes[p] + r * in.rowBytes[p] + int64_t(first) * bytes;
      uint8_t* copy = from.spec.GetPlane(p) + r * from.rowBytes[p];
      std::memcpy(copy, row, size_t(count) * size_t(bytes));
      for (int32_t e = count; e < blockElements; ++e) {
        std::memcpy(copy + e * bytes, copy + (count - 1) * bytes, size_t(bytes));
      }
    }
  }

  MDConverterKernelCall call = done;
  call.source = &from.spec;
  call.destination = &to.spec;
  call.pictures = nullptr;
  call.result = kKernelCannotHandle;
  entry(&call);
  if (call.result != kKernelConverted && call.result != kKernelConvertedDoubleAspect &&
      call.result != kKernelConvertedHalfAspect) {
    return;
  }

  // The elements that hold the remainder's pixels, in the rows every kernel
  // writes.
  const MDKernelPicture out = MakeKernelDestination(done);
  const MDKernelFormatLayout& destinationLayout = KernelFormatLayout(destination.GetFormatId());
  for (int32_t p = 0; p < destinationLayout.planeCount && p < 3; ++p) {
    const MDKernelPlaneLayout& plane = destinationLayout.planes[p];
    if (to.rowBytes[p] == 0 || out.planes[p] == nullptr) continue;
    const int32_t hs = 3 - plane.widthCode, vs = 3 - plane.heightCode, bytes = plane.bytes;
    const int32_t first = outLeft >> hs, end = (outRight + (1 << hs) - 1) >> hs;
    if (end <= first) continue;
    for (int32_t r = 0; r < (outRows >> vs); ++r) {
      std::memcpy(out.planes[p] + r * out.rowBytes[p] + int64_t(first) * bytes,
                  to.spec.GetPlane(p) + r * to.rowBytes[p], size_t(end - first) * size_t(bytes));
    }
  }
}

// --- Turning, then the rest --------------------------------------------------------
//
// The rotate kernel turns a picture without changing its format or its
// size, and no other kernel turns; a request that turns and also scales,
// places or changes the format has no kernel of its own. It is done in two
// conversions: the source's visible area (its drop field and overscan
// applied, as the request says) turned into a picture of its own format,
// then that picture into the destination with the rest of the request.
// A flip of whole rows whose second step's kernel writes rows bottom up
// skips the picture in between: that kernel reads the source and writes the
// rows the two steps would have written.

struct CTurnSteps {
  CImageConversionPars turn, rest;
  CImageBufferSpec turned;  // the picture in between, without planes
};

// The two steps of a turning request; false when it does not turn or its
// visible area is empty.
bool PlanTurnSteps(const CImageTraits& source, const CImageTraits& destination, const CImageConversionPars& pars,
                   CTurnSteps* steps) {
  const int32_t rotation = pars.GetRotation();
  if (rotation == kRotationUnchanged) return false;
  // The source as a one-call search sees it; the drop field is resolved
  // against the destination here, as the picture in between has no fields.
  CImageBufferSpec seen(source);
  CImageConversionPars resolved = pars;
  resolved.ApplyDropField(&seen, destination, true);
  resolved.ApplyOverscan(&seen, true);
  const double visibleWidth = seen.GetVisibleWidth(), visibleHeight = seen.GetVisibleHeight();
  // Bounded well inside 32 bits, as every allocation a frame has.
  constexpr double kLargest = 1 << 15;
  if (!(visibleWidth >= 1.0 && visibleHeight >= 1.0 && visibleWidth <= kLargest && visibleHeight <= kLargest))
    return false;
  const int64_t width = TruncToInt64(visibleWidth), height = TruncToInt64(visibleHeight);
  const bool transposes = RotationTransposes(rotation);
  const int32_t turnedWidth = int32_t(transposes ? height : width);
  const int32_t turnedHeight = int32_t(transposes ? width : height);

  CImageBufferSpec& turned = steps->turned;
  turned = CImageBufferSpec();
  turned.SetFormat(source.GetImageFormat());
  turned.mColorSpec = source.mColorSpec;
  turned.SetAlpha(source.GetAlpha());
  turned.SetDeinterlaceModes(source.GetDeinterlaceModes());
  turned.SetPixelAspectRatio(seen.GetPixelAspectRatio());
  turned.SetSize(turnedWidth, turnedHeight);
  turned.SetAlignBits(0, 0);
  // Rows a whole number of 64-pixel runs apart: aligned for every kernel.
  turned.SetForcedAllocSize((turnedWidth + 63) & ~63, (turnedHeight + 1) & ~1);

  CImageConversionPars& turn = steps->turn;
  turn = pars;
  turn.SetDropField(resolved.GetDropField());
  // The kernels take whole pixels of a crop; the turned picture holds
  // exactly those, so a fraction of a pixel goes to the right and bottom
  // margins, over the source's whole overscan.
  if (double(width) != visibleWidth || double(height) != visibleHeight) {
    seen.ResolveDecoderOverscan();
    CImageRect overscan = seen.GetOverscan();
    overscan.right += visibleWidth - double(width);
    overscan.bottom += visibleHeight - double(height);
    turn.SetOverscan(kOverscanOverride, overscan);
  }
  turn.SetScaling(kScalingNone);
  turn.SetDestRect(CImageRect());
  turn.SetColorAdjustment(CColorAdjustment());
  turn.mReserved = kFillNone;
  turn.SetBlend(kBlendNone);

  CImageConversionPars& rest = steps->rest;
  rest = pars;
  rest.SetRotation(kRotationUnchanged);
  rest.SetDropField(kDropFieldNone);
  rest.SetOverscan(kOverscanUnapplied, CImageRect());
  return true;
}

// A vertical flip that turns whole rows of a plain picture is done in two
// calls: the rows above the last multiple of 64 and the rest. The rotate
// entry picks its copy width from the row count of the plane it is given
// (a count with few trailing zero bits, as 1080 or 360, gets 8- or 4-byte
// copies); 64 rows and their multiples get its widest copies in every
// plane. false, with nothing written, when the picture is not such a one.
struct CFlipBands {
  CImageBufferSpec source[2], turned[2];
};

// Whether turn, the first step of a turning request, only flips the rows of
// the whole source into turned, a picture of the source's format and size:
// no overscan (the decoder-overscan flag then pads nothing), no field
// geometry or dropped field, no slow memory. Even heights only: the chroma
// rows of 4:2:0 then split where the luma rows do, and the row pairs of the
// kernels are the source's pairs in reverse order.
bool IsWholeRowFlip(const CImageBufferSpec& source, const CImageBufferSpec& turned, const CImageConversionPars& turn) {
  const int32_t width = source.GetWidth(), height = source.GetHeight();
  if (turn.GetRotation() != kRotationVertical || !turn.IsDropFieldNoneOrAuto() || !turn.IsOverscanUnappliedOrAuto())
    return false;
  if (!source.GetOverscan().IsZero() || source.GetGeometry() != 0 || source.IsSlowMemory()) return false;
  if (turned.GetWidth() != width || turned.GetHeight() != height || turned.GetFormatId() != source.GetFormatId())
    return false;
  return width >= 1 && height >= 2 && (height & 1) == 0;
}

bool CutFlipBands(const CImageBufferSpec& source, const CImageBufferSpec& turned, const CImageConversionPars& turn,
                  CFlipBands* bands) {
  constexpr int32_t kBandRows = 64;
  const int32_t width = source.GetWidth(), height = source.GetHeight();
  if (!IsWholeRowFlip(source, turned, turn) || source.GetHeightAlignBits() > 6 || height < 2 * kBandRows)
    return false;
  const int32_t bulk = height & ~(kBandRows - 1), rest = height - bulk;
  const CImageFormat& format = source.GetImageFormat();
  const int32_t planes = format.GetPlaneCount();
  if (planes < 1 || planes > 3) return false;
  for (int32_t p = 0; p < planes; ++p) {
    if (source.GetPlane(p) == nullptr || turned.GetPlane(p) == nullptr) return false;
  }
  // Band 0: source rows 0..bulk, turned into the bottom bulk rows; band 1:
  // the rest, turned into the top rows. Each band keeps its picture's
  // pitches (the allocation widths are kept as they are). The bulk is a
  // whole number of the source's row alignment, so band 1 ends where the
  // picture's visible rows end, as the picture's own alignment had it.
  const int32_t rows[2] = {bulk, rest};
  for (int32_t b = 0; b < 2; ++b) {
    CImageBufferSpec& from = bands->source[b];
    CImageBufferSpec& into = bands->turned[b];
    from = source;
    into = turned;
    for (int32_t p = 0; p < 4; ++p) {
      from.mPlaneAllocWidth[p] = int32_t(source.GetPlaneAllocationWidth(p));
      from.mPlaneAllocHeight[p] = 0;
    }
    from.SetForcedAllocSize(0, 0);
    from.SetSize(width, rows[b]);
    into.SetSize(width, rows[b]);
    into.SetForcedAllocSize(turned.GetForcedAllocWidth(), rows[b]);
    for (int32_t p = 0; p < planes; ++p) {
      if (from.GetPlanePitch(p) != source.GetPlanePitch(p) || into.GetPlanePitch(p) != turned.GetPlanePitch(p))
        return false;
      const int64_t all = format.GetPlaneElementHeight(height, p, true);
      const int64_t above = format.GetPlaneElementHeight(bulk, p, true);
      const int64_t sourceRows = b == 0 ? 0 : above;
      const int64_t turnedRows = b == 0 ? all - above : 0;
      from.SetPlane(p, source.GetPlane(p) + sourceRows * source.GetPlanePitch(p));
      into.SetPlane(p, turned.GetPlane(p) + turnedRows * turned.GetPlanePitch(p));
    }
  }
  return true;
}

// The steps of the thread's last turning request, kept with the request
// (PlanTurnSteps reads the two pictures' traits and the record alone): the
// camera driver's RGB frames ask the same every frame.
struct CTurnStepsMemo {
  bool valid = false;
  bool planned = false;
  alignas(8) unsigned char sourceKey[kConverterTraitsKeyBytes] = {};
  alignas(8) unsigned char destinationKey[kConverterTraitsKeyBytes] = {};
  alignas(8) unsigned char parsKey[kConverterParsKeyBytes] = {};
  CTurnSteps steps;
};

thread_local CTurnStepsMemo tTurnSteps;

bool PlanTurnStepsKept(const CImageTraits& source, const CImageTraits& destination, const CImageConversionPars& pars,
                       CTurnSteps* steps) {
  CTurnStepsMemo& m = tTurnSteps;
  if (m.valid && std::memcmp(m.sourceKey, &source, kConverterTraitsKeyBytes) == 0 &&
      std::memcmp(m.destinationKey, &destination, kConverterTraitsKeyBytes) == 0 &&
      std::memcmp(m.parsKey, &pars, kConverterParsKeyBytes) == 0) {
    *steps = m.steps;
    return m.planned;
  }
  const bool planned = PlanTurnSteps(source, destination, pars, steps);
  m.valid = true;
  m.planned = planned;
  std::memcpy(m.sourceKey, &source, kConverterTraitsKeyBytes);
  std::memcpy(m.destinationKey, &destination, kConverterTraitsKeyBytes);
  std::memcpy(m.parsKey, &pars, kConverterParsKeyBytes);
  m.steps = *steps;
  return planned;
}

bool TurnStepsFound(const CImageBufferSpec& source, const CImageBufferSpec& destination, const CTurnSteps& steps,
                    const CRelayLoggerPtr& logger) {
  return MDBasicConverterSearch(source, steps.turned, steps.turn, logger, false, nullptr).found &&
         MDBasicConverterSearch(steps.turned, destination, steps.rest, logger, false, nullptr).found;
}

}  // namespace

bool MDBasicConverter::CanConvert(const CImageTraits& source, const CImageTraits& destination,
                                  const CImageConversionPars& pars) const {
  // Named, not temporaries: a search may point at the pictures it was given.
  const CImageBufferSpec sourceSpec(source), destinationSpec(destination);
  const MDBasicConverterSearch search(sourceSpec, destinationSpec, pars, mLogger, false, nullptr);
  if (search.found || CanCopyPlainly(source, destination, pars)) return true;
  CTurnSteps steps;
  return PlanTurnSteps(source, destination, pars, &steps) &&
         TurnStepsFound(sourceSpec, destinationSpec, steps, mLogger);
}

double MDBasicConverter::Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                 const CImageConversionPars& pars) {
  // An unturned request (every frame of most streams) never builds the
  // steps: their two records and picture are a dozen stack lines to fill.
  if (pars.GetRotation() == kRotationUnchanged) return ConvertOnce(source, destination, pars, false);
  return ConvertTurning(source, destination, pars);
}

double MDBasicConverter::ConvertTurning(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                        const CImageConversionPars& pars) {
  CTurnSteps steps;
  if (MDBasicConverterSearch(source, destination, pars, mLogger, false, nullptr).found ||
      !PlanTurnStepsKept(source, destination, pars, &steps)) {
    return ConvertOnce(source, destination, pars, false);
  }
  // A flip of the whole source on the way into another format: in the
  // conversion's own pass, when its kernel writes rows bottom up. That
  // pass's own search is the only one such a frame pays for (every frame
  // the camera driver takes in RGB is one); the two steps are looked up
  // only when it cannot be done so.
  if (IsWholeRowFlip(source, steps.turned, steps.turn)) {
    const double ratio = ConvertOnce(source, destination, steps.rest, true);
    if (ratio >= 0.0) return ratio;
  }
  if (!TurnStepsFound(source, destination, steps, mLogger)) return ConvertOnce(source, destination, pars, false);
  return ConvertTurnedThenRest(source, destination, steps.turn, steps.rest, steps.turned);
}

double MDBasicConverter::ConvertTurnedThenRest(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                               const CImageConversionPars& turn, const CImageConversionPars& rest,
                                               const CImageBufferSpec& turnedTraits) {
  CImageBufferSpec turned = turnedTraits;
  const uint32_t bytes = turned.GetAdjacentAllocationSize(6, 0, 0);
  if (bytes == 0) return 0.0;
  // Kept by the thread: a stream of pictures of one size allocates once.
  thread_local std::vector<uint8_t> memory;
  if (memory.size() < size_t(bytes) + 64) memory.resize(size_t(bytes) + 64);
  uint8_t* block =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t{63});
  if (!turned.AssignAdjacentPlanes(block, 6, 0, 0)) return 0.0;
  CFlipBands bands;
  double ratio = 0.0;
  if (CutFlipBands(source, turned, turn, &bands)) {
    ratio = ConvertOnce(bands.source[0], bands.turned[0], turn, false);
    if (ratio > 0.0 && !(ConvertOnce(bands.source[1], bands.turned[1], turn, false) > 0.0)) ratio = 0.0;
  } else {
    ratio = ConvertOnce(source, turned, turn, false);
  }
  if (!(ratio > 0.0)) return 0.0;
  turned.SetPixelAspectRatio(ratio);
  return ConvertOnce(turned, destination, rest, false);
}

double MDBasicConverter::ConvertOnce(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                     const CImageConversionPars& pars, bool bottomUp) {
  CImageRect covered;
  MDBasicConverterSearch search(source, destination, pars, mLogger, true, &covered);
  const double refused = bottomUp ? -1.0 : 0.0;
  if (!search.found) return refused;
  // The search found a usable function: the pick is null only when no
  // build is.
  const MDConverterKernel entry =
      MDBasicConverterSet::PickBestFunction(search.function, search.usableBuilds, mLogger, search.capabilities,
                                            search.request);
  if (entry == nullptr) return refused;
  // Only a plain kernel's rows are each made from their own source row: the
  // other slots blend or drop rows, whose order a flip would change.
  if (bottomUp && (search.tableSlot != kSlotPlain || !KernelWritesRowsBottomUp(entry))) return -1.0;

  alignas(32) uint8_t scratch[kConverterScratchBytes];
  MDConverterKernelCall call;
  call.source = &search.Source();
  call.destination = &search.Destination();
  call.flags = (HasFeature(kFeatureSSSE3) != 0 ? kKernelCallSSSE3 : 0u) |
               ((bottomUp ? kKernelCallVerticalFlip : uint32_t(pars.GetRotation())) << kKernelCallRotationShift);
  call.result = kKernelCannotHandle;
  call.work = scratch + kConverterMatrixBytes;
  call.pictures = search.kernelPictures;

  // The resampling filters, held for the call, and their work record, made
  // in its place only for a resampling kind: clearing its 96 bytes is a
  // string store, whose start-up costs more than the rest of the call's
  // setup, and every other call would pay it.
  CCountedPtr<MDResamplingTable> horizontal, vertical;
  static_assert(std::is_trivially_destructible_v<MDConverterResampling>);
  alignas(MDConverterResampling) unsigned char resamplingPlace[sizeof(MDConverterResampling)];
  if (search.operation >= 1 && search.operation <= 15) {
    const int32_t across = search.operation & 3, down = (search.operation >> 2) & 3;
    if (across != 0) {
      horizontal = FilterFor(search.Source().GetVisibleWidth(), search.Destination().GetAllocationWidth(),
                             HorizontalTaps(across));
      if (!horizontal) return 0.0;
    }
    if (down != 0) {
      vertical = FilterFor(search.Source().GetVisibleHeight(), search.Destination().GetAllocationHeight(),
                           VerticalTaps(down));
      if (!vertical) return 0.0;
    }
    MDConverterResampling* const resampling = new (resamplingPlace) MDConverterResampling();
    resampling->horizontal = horizontal.Get();
    resampling->vertical = vertical.Get();
    resampling->scratch = scratch + kConverterMatrixBytes;
    call.work = resampling;
  }

  if ((search.capabilities & kPathMatrix) != 0) {
    CMatrix4x4 matrix;
    ComposeColorConversionMatrix(search.Source().mColorSpec, &matrix, search.Source().GetImageFormat(),
                                 search.Destination().GetImageFormat(), search.Destination().mColorSpec,
                                 MakeColorAdjustmentMatrix(pars.GetColorAdjustment()));
    int16_t* factors = reinterpret_cast<int16_t*>(scratch);
    CColorSpec::ScaleMatrixToMulHigh(factors, matrix, search.Source().GetImageFormat(),
                                     search.Destination().GetImageFormat());
    call.matrix = factors;
  }

  entry(&call);
  if (call.result == kKernelConverted || call.result == kKernelConvertedDoubleAspect ||
      call.result == kKernelConvertedHalfAspect) {
    ConvertRemainderColumns(entry, call, search.tableSlot, covered);
  }

  double ratio = 0.0;
  switch (call.result) {
    case kKernelConverted:
      ratio = search.Source().GetPixelAspectRatio();
      break;
    case kKernelConvertedDoubleAspect:
      ratio = 2.0 * search.Source().GetPixelAspectRatio();
      break;
    case kKernelConvertedHalfAspect:
      ratio = 0.5 * search.Source().GetPixelAspectRatio();
      break;
    default:
      break;
  }

  const uint32_t fillMode = pars.mReserved;
  if (ratio > 0.0 && fillMode != kFillNone) {
    const CColor4F color = fillMode == kFillWhite ? CColor4F(1, 1, 1, 1) : CColor4F(0, 0, 0, 1);
    const uint64_t value = PackColorComponents(destination.GetImageFormat(), color,
                                               GetConverterComponentDepth(destination.GetFormatId()),
                                               destination.mColorSpec, CColorAdjustment(), true);
    CImageBufferSpec whole = destination;
    whole.FillOutsideRect(value, covered);
  }
  return ratio;
}

bool MDBasicConverter::DoubleFieldLines(const CImageBufferSpec& picture, int32_t field) {
  const int32_t left = TruncToInt32(picture.GetAllocationOverscanLeft());
  const int32_t top = TruncToInt32(picture.GetAllocationOverscanTop());
  const int64_t width = TruncToInt64(picture.GetVisibleWidth());
  const int64_t height = TruncToInt64(picture.GetVisibleHeight());
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    uint8_t* start = picture.GetPixelPointer(left, top, p, 0, 0, false);
    if (start == nullptr) continue;
    const int64_t pitch = picture.GetPlanePitch(p);
    const int64_t length = picture.GetPlaneRowBytes(width, p, false);
    const int64_t rows = picture.GetPlaneElementHeight(height, p, false);
    if (rows < 2 || length <= 0) continue;
    for (int64_t k = 0; k < rows / 2; ++k) {
      uint8_t* even = start + 2 * k * pitch;
      uint8_t* odd = even + pitch;
      if (field == 0) {
        std::memmove(odd, even, size_t(length));
      } else {
        std::memmove(even, odd, size_t(length));
      }
    }
  }
  return true;
}

// --- Plane scans -----------------------------------------------------------------

// Both records hold the base unit's two builds from the start.
TKernelBuildRecord<MDPictureScanKernel>& PlaneChecksumKernel() {
  static TKernelBuildRecord<MDPictureScanKernel> record{
      {nullptr, nullptr, UMDCONVERTERBASE::build2::VU_PictureChecksum, UMDCONVERTERBASE::build3::VU_PictureChecksum}};
  return record;
}

TKernelBuildRecord<MDPictureScanKernel>& PlaneHistogramKernel() {
  static TKernelBuildRecord<MDPictureScanKernel> record{{nullptr, nullptr,
                                                         UMDCONVERTERBASE::build2::Scalar_PictureHistogram,
                                                         UMDCONVERTERBASE::build3::Scalar_PictureHistogram}};
  return record;
}

MDPictureScanKernel PickPlaneScanBuild(const TKernelBuildRecord<MDPictureScanKernel>& record) {
  return PickUnitBuild(record, kConverterUnitBase);
}

uint32_t MDBasicConverter::Checksum(const CImageBufferSpec& picture, int32_t trimWidth, int32_t trimHeight) {
  // A negative trim would widen the scan past the region (and the plane's
  // rows), and the kernels' width - trim would overflow at INT32_MIN.
  if (trimWidth < 0 || trimHeight < 0) return 0;
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    if (picture.GetPlane(p) == nullptr) return 0;
  }
  const MDPictureScanKernel kernel = PickPlaneScanBuild(PlaneChecksumKernel());
  if (kernel == nullptr) return 0;
  MDPictureScanJob job;
  job.source = &picture;
  job.result = 0;
  job.trimWidth = trimWidth;
  job.trimHeight = trimHeight;
  kernel(&job);
  return uint32_t(job.result);
}

bool MDBasicConverter::Histogram(uint64_t* histograms, const CImageBufferSpec& picture, int32_t trimWidth,
                                 int32_t trimHeight) {
  const MDPictureScanKernel kernel = PickPlaneScanBuild(PlaneHistogramKernel());
  if (kernel == nullptr || histograms == nullptr || trimWidth < 0 || trimHeight < 0) return false;
  MDPictureScanJob job;
  job.source = &picture;
  job.counters = histograms;
  job.result = -1;
  job.trimWidth = trimWidth;
  job.trimHeight = trimHeight;
  kernel(&job);
  return job.result == 0;
}

// --- The plain copy --------------------------------------------------------------

bool MDBasicConverter::CanCopyPlainly(const CImageTraits& source, const CImageTraits& destination,
                                      const CImageConversionPars& pars) const {
  if (source.GetFormatId() != destination.GetFormatId() ||
      source.GetPlaneOrder() != destination.GetPlaneOrder()) {
    return false;
  }
  if (source.GetPlaneCount() <= 0 || destination.GetWidth() <= 0 || destination.GetHeight() <= 0)
    return false;
  if (destination.GetWidth() > source.GetWidth() || destination.GetHeight() > source.GetHeight())
    return false;
  // Both pictures must start at the same place in their allocations.
  if (!(source.GetOverscan() == destination.GetOverscan()) ||
      source.HasDecoderOverscan() != destination.HasDecoderOverscan()) {
    return false;
  }
  return pars.GetRotation() == kRotationUnchanged && pars.GetColorAdjustment().IsZero() &&
         (pars.GetBlend() == kBlendNone || pars.GetBlend() == kBlendOpaque);
}

double MDBasicConverter::ConvertWithPars(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                         const CImageConversionPars& pars) {
  if (!CanCopyPlainly(source, destination, pars)) return 0.0;
  const int32_t planes = destination.GetPlaneCount();
  // The rows both allocations hold, each as wide as both pitches allow: the
  // picture and its padding (a crop keeps the source's top-left corner).
  // Every plane is checked before any is written, so a refused picture is
  // left untouched.
  for (int32_t p = 0; p < planes && p < 4; ++p) {
    if (source.GetPlane(p) == nullptr || destination.GetPlane(p) == nullptr) return 0.0;
    const int64_t rows = std::min(source.GetPlaneRows(p), destination.GetPlaneRows(p));
    const int64_t bytes = std::min(source.GetPlanePitch(p), destination.GetPlanePitch(p));
    // The picture itself must fit in what is copied.
    if (rows < destination.GetPlaneElementHeight(destination.GetHeight(), p, true) ||
        bytes < destination.GetPlaneRowBytes(destination.GetWidth(), p, true)) {
      return 0.0;
    }
  }
  for (int32_t p = 0; p < planes && p < 4; ++p) {
    const int64_t rows = std::min(source.GetPlaneRows(p), destination.GetPlaneRows(p));
    const size_t bytes = size_t(std::min(source.GetPlanePitch(p), destination.GetPlanePitch(p)));
    const int64_t from = source.GetPlanePitch(p);
    const int64_t to = destination.GetPlanePitch(p);
    const uint8_t* s = source.GetPlane(p);
    uint8_t* d = destination.GetPlane(p);
    for (int64_t y = 0; y < rows; ++y) std::memmove(d + y * to, s + y * from, bytes);
  }
  return 1.0;
}
