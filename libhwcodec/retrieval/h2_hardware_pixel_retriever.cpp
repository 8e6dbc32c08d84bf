/*
 * Brings a decoded hardware surface into CPU memory and converts it into a destination picture.
 * The basic path maps the surface, fits the crop to the largest size allowed, converts and unmaps;
 * the map lock lives in the retriever between begin and end, so one object handles one retrieval
 * at a time. The other retrievers vary this path: one adds a scratch buffer for reading slow
 * memory, one first copies a surface the CPU can't read and leaves the mapping to an inner
 * retriever, and one attaches the surface itself to the output buffer, with or without a
 * conversion.
 */
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"

#include <cstdlib>
#include <limits>

#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "codec/video_decoder_emitter.h"
#include "convert/md_basic_converter.h"
#include "frames/convert/abstract_frame_conversion.h"

namespace {

// The Intel scratch area is page aligned and eight rows of the first plane.
constexpr int64_t kScratchAlignment = 4096;
constexpr int64_t kScratchRows = 8;

// Visible extent of one axis of the source after crop, in the units the
// maximum is given in: the aligned size (halved when the geometry halves
// it) less the left/top overscan and the alignment slack plus right/bottom
// overscan, both weighed by the geometry's factor.
double VisibleExtent(int64_t size, uint32_t alignBits, bool halved, double before, double after) {
  // Rounds the size up to a multiple of the alignment: 1080 with 4 align bits becomes 1088, a
  // slack of 8. Without crop the result is 1088 - 8 = 1080, or 544 - 4 = 540 when halved.
  const int64_t alignment = int64_t(1) << alignBits;
  const int64_t aligned = (size + alignment - 1) / alignment * alignment;
  const double factor = halved ? 0.5 : 1.0;
  const double whole = halved ? double(aligned) * 0.5 : double(aligned);
  return whole - before * factor - (double(aligned - size) + after) * factor;
}

}  // namespace

// Left and top crop stay as given; only the right and bottom overscan grow to take up an excess. A
// source that already fits keeps the crop unchanged.
void FitRetrievedSource(CImageTraits* source, const CImageRect& crop, int32_t maxWidth, int32_t maxHeight) {
  CImageRect overscan = crop;
  const double visibleWidth =
      VisibleExtent(source->GetWidth(), source->GetWidthAlignBits(), source->HalvesWidth(), crop.left, crop.right);
  // For an unhalved width of 1920 with a right crop of 8, 1912 is visible; a maximum of 1900 makes
  // the right overscan 1912 + 8 - 1900 = 20.
  if (visibleWidth > double(maxWidth)) overscan.right = visibleWidth + crop.right - double(maxWidth);
  const double visibleHeight = VisibleExtent(source->GetHeight(), source->GetHeightAlignBits(),
                                             source->HalvesHeight(), crop.top, crop.bottom);
  if (visibleHeight > double(maxHeight)) overscan.bottom = visibleHeight + crop.bottom - double(maxHeight);
  source->SetOverscan(overscan);
}

H2HardwarePixelRetriever::H2HardwarePixelRetriever(const CRelayLoggerPtr& logger) : mLogger(logger) {}

H2HardwarePixelRetriever::~H2HardwarePixelRetriever() = default;

int32_t H2HardwarePixelRetriever::BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                                                  const CImageRect& /*crop*/) {
  if (surface == nullptr || source == nullptr) return kResultPointer;
  // Drops a mapping still held from an earlier retrieval before the lock is used again. After a
  // successful Map the lock stays in the member, because source describes the mapped memory and is
  // read until EndRetrieving.
  mMapLock.Reset();
  UlqResult result = kResultSuccess;
  surface->Map(mMapLock, kMapModeRead, 0, &result);
  if (result < 0) {
    mMapLock.Reset();
    // Fixed log tag: log readers match it.
    LogPrintf(mLogger, "H2HardwarePixelRetriever::BeginRetrieving", kLogError,
              "Error %d (%s) while mapping source surface.", result, ResultName(result));
    return result;
  }
  *source = mMapLock.GetMapping();
  return result;
}

int32_t H2HardwarePixelRetriever::EndRetrieving() {
  mMapLock.Reset();
  return kResultSuccess;
}

int32_t H2HardwarePixelRetriever::RetrieveAndConvert(const CAbstractFramePtr& surface,
                                                     const CImageBufferSpec& destination, const CImageRect& crop,
                                                     int32_t maxWidth, int32_t maxHeight,
                                                     const XDOTFBufferPtr& /*buffer*/) {
  CImageBufferSpec source;
  const int32_t begun = BeginRetrieving(surface, &source, crop);
  if (begun != 0) return begun;
  // The source takes over the destination's pixel aspect ratio, so the two specs don't differ in
  // it when the converter gets them.
  source.SetPixelAspectRatio(destination.GetPixelAspectRatio());
  source.SetDecoderOverscan(false);
  FitRetrievedSource(&source, crop, maxWidth, maxHeight);
  MDBasicConverter converter(mLogger);
  // A result of 0 counts as failure too. The mapping is ended on this path as well, so the surface
  // doesn't stay mapped after an error.
  if (!(converter.Convert(source, destination) > 0)) {
    LogPrintf(mLogger, "H2HardwarePixelRetriever::RetrieveAndConvert", kLogError,
              "Conversion from GPU surface failed.");
    EndRetrieving();
    return kResultFail;
  }
  return EndRetrieving();
}

H2HardwareIntelPixelRetriever::H2HardwareIntelPixelRetriever(const CRelayLoggerPtr& logger)
    : H2HardwarePixelRetriever(logger) {}

// Frees the block malloc returned, not mScratchArea, which is an aligned address inside it.
H2HardwareIntelPixelRetriever::~H2HardwareIntelPixelRetriever() { std::free(mScratchBlock); }

int32_t H2HardwareIntelPixelRetriever::BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                                                       const CImageRect& crop) {
  const int32_t result = H2HardwarePixelRetriever::BeginRetrieving(surface, source, crop);
  // The scratch area is an optional extra: without SSE4.1, or with a fourth plane already in use,
  // the plain mapping is returned as it is. The same holds below for an unusable width or a failed
  // allocation.
  if (result < 0 || !HasFeature(kFeatureSSE4_1) || source->GetPlaneCount() >= 4) return result;
  // The traits come from the mapping; a width no block of int32 size can
  // serve is treated like a failed allocation.
  const int64_t width = source->GetPlaneAllocationWidth(0);
  // The largest width let through is 268434944, for which need is exactly the int32_t maximum, so
  // the cast when mScratchSize is stored loses nothing.
  if (width <= 0 || width > (std::numeric_limits<int32_t>::max() - (kScratchAlignment - 1)) / kScratchRows) {
    return result;
  }
  // The 4095 extra bytes leave room to move the start up to a page boundary: a width of 1920 needs
  // 8 * 1920 + 4095 = 19455 bytes.
  const int64_t need = kScratchRows * width + (kScratchAlignment - 1);
  // The block is kept between calls and only replaced by a larger one; its old contents aren't
  // carried over. After a failed allocation the size is 0 and the area null, so the next call
  // tries again.
  if (mScratchSize < need) {
    std::free(mScratchBlock);
    mScratchBlock = std::malloc(size_t(need));
    mScratchSize = mScratchBlock != nullptr ? int32_t(need) : 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(mScratchBlock);
    // Rounds up to the next multiple of 4096: address 0x12345010 becomes 0x12346000.
    mScratchArea = mScratchBlock != nullptr
                       ? reinterpret_cast<uint8_t*>((address + (kScratchAlignment - 1)) & ~uintptr_t(kScratchAlignment - 1))
                       : nullptr;
  }
  if (mScratchArea != nullptr) {
    // The converter reads slow memory through the fourth plane's address,
    // which a format of at most three planes leaves free.
    source->SetSlowMemory(true);
    // This retriever owns the scratch memory, so the plane address holds only until a later call
    // replaces the block or the retriever is destroyed.
    source->SetPlane(3, mScratchArea);
  }
  return result;
}

H2HardwareStagingPixelRetriever::H2HardwareStagingPixelRetriever(
    const H2HardwarePixelRetrieverPtr& inner, const CCountedPtr<CAbstractFrameConverter>& converter)
    : H2HardwarePixelRetriever(CRelayLoggerPtr()), mInner(inner), mConverter(converter) {
  // Both are required from the start, since the methods below use them without a null check.
  if (mInner == nullptr || mConverter == nullptr) ThrowIfFailed(kResultPointer);
}

H2HardwareStagingPixelRetriever::~H2HardwareStagingPixelRetriever() = default;

int32_t H2HardwareStagingPixelRetriever::BeginRetrieving(const CAbstractFramePtr& surface,
                                                         CImageBufferSpec* source, const CImageRect& crop) {
  if (surface == nullptr) return kResultPointer;
  // A surface the CPU can already read needs no copy and goes straight to the inner retriever.
  if ((uint32_t(surface->GetSpec().GetMapMode()) & uint32_t(kMapModeRead)) != 0) {
    return mInner->BeginRetrieving(surface, source, crop);
  }
  // A CPU-readable copy of the surface on its own device.
  CAbstractFrameSpec readable = surface->GetSpec();
  // The copy keeps the surface's frame type but drops its subtype, and read access replaces the
  // original map mode.
  readable.SetFrameKind(readable.GetFrameType(), kFrameSubtypeDefault);
  readable.SetMapMode(kMapModeRead);
  CAbstractFrameConversion conversion;
  conversion.mSource = CAbstractFrameConversionSource(kAliasKindBlit, CAbstractFrameSpec());
  conversion.mDest = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, readable);
  CAbstractFramePtr copy;
  const UlqResult converted = mConverter->Convert(surface, CAbstractFramePtr(), conversion, &copy,
                                                  "H2HardwareStagingPixelRetriever", nullptr,
                                                  CFrameConversionNodeDebugHelperPtr());
  // Only kResultSuccess itself passes, and success without a copy is turned into a failure, so the
  // inner retriever isn't given a null frame from here.
  if (converted != kResultSuccess) return converted;
  if (copy == nullptr) return kResultFail;
  // The inner retriever's mapping keeps the copy alive until it ends.
  return mInner->BeginRetrieving(copy, source, crop);
}

int32_t H2HardwareStagingPixelRetriever::EndRetrieving() {
  H2HardwarePixelRetriever::EndRetrieving();
  // The mapping was made by the inner retriever, so this call is the one that releases it, and its
  // result is returned.
  return mInner->EndRetrieving();
}

H2HardwareRemotePixelRetriever::H2HardwareRemotePixelRetriever(const H2HardwarePixelRetrieverPtr& inner,
                                                               const CRelayLoggerPtr& logger)
    : H2HardwarePixelRetriever(logger), mInner(inner) {}

H2HardwareRemotePixelRetriever::~H2HardwareRemotePixelRetriever() = default;

int32_t H2HardwareRemotePixelRetriever::RetrieveAndConvert(const CAbstractFramePtr& surface,
                                                           const CImageBufferSpec& destination,
                                                           const CImageRect& crop, int32_t maxWidth,
                                                           int32_t maxHeight, const XDOTFBufferPtr& buffer) {
  // A null buffer and one of another type both end here, before anything is converted.
  auto* remote = dynamic_cast<H2HardwareRemoteOTFBuffer*>(buffer.Get());
  if (remote == nullptr) return kResultPointer;
  // With no inner retriever no pixels are copied: destination stays untouched and the buffer only
  // receives the surface.
  if (mInner == nullptr) {
    remote->SetRemoteFrame(surface);
    return kResultSuccess;
  }
  const int32_t result = mInner->RetrieveAndConvert(surface, destination, crop, maxWidth, maxHeight, buffer);
  // The surface is attached only after the conversion succeeded; on an error the buffer's remote
  // frame isn't set here.
  if (result == 0) remote->SetRemoteFrame(surface);
  return result;
}

void H2HardwareRemotePixelRetriever::StopRetrieving() { ClearAllOutstandingRemoteFramePointers(); }
