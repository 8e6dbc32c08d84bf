/*
 * Keeps one decoded picture in memory obtained from an emitter, converts it into an output buffer
 * and hands it back to the emitter. Three specs share the work: mAllocSpec describes the
 * allocation with its margins, mPictureSpec the picture inside it, and mOutputSpec the
 * conversion's target. AddPicture records the arriving fields, AllocPlanarBuffer obtains the
 * memory, and PrepareOutput fixes the output's shape and requests its buffer before
 * ConvertToOutput runs. MarkPrepared and Emit then report the result, reading success from the
 * output's pixel aspect ratio. ReleaseOutput and Recycle ready the object for the next picture.
 */
#include "convert/md_picture_buffer.h"

#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>

#include "convert/kernel_frame.h"
#include "convert/md_basic_converter.h"
#include "media/bitstream_tag.h"

namespace {

constexpr uint32_t kPictureSpecFlags = kImageFlagAlphaMask;  // alpha all ones, nothing else
// Set in the frame's flags, this has the same effect as passing force to ConvertToOutput,
// MarkPrepared or Emit.
constexpr uint32_t kFrameForceBit = 1u << 10;

// Atomic, so that buffers built on different threads still get distinct serials; the first one
// gets 1.
std::atomic<int32_t> gPictureBufferSerial{0};

// Toward zero like a C cast, defined for every double.
int32_t BufferTruncate(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// Decode formats 1 to 3 are allocated as they are; any other value falls back to 0.
int32_t AllocFormatOf(int32_t decodeFormat) { return decodeFormat >= 1 && decodeFormat <= 3 ? decodeFormat : 0; }

// Assigns mFlags as a whole, so flags a caller wants to add have to be set afterwards. The
// alignment of 4 bits means multiples of 16 samples.
void SetDefaultTraits(CImageTraits& traits, double pixelAspectRatio) {
  traits.SetDeinterlaceModes(CDeinterlaceMode());
  CDeinterlaceMode modes;
  modes.mStandardMode = 1;
  modes.mHighDefinitionMode = 1;
  traits.SetDeinterlaceModes(modes);
  traits.SetPixelAspectRatio(pixelAspectRatio);
  traits.mFlags = kPictureSpecFlags;
  traits.SetAlignBits(4, 4);
  for (int32_t p = 0; p < 4; ++p) traits.mPlaneAllocWidth[p] = traits.mPlaneAllocHeight[p] = 0;
}

void ApplyPreImage(CImageTraits& traits, const CPreImageTraits& pre) {
  traits.SetOverscan(pre.mOverscan);
  traits.SetForcedAllocSize(pre.mForcedAllocWidth, pre.mForcedAllocHeight);
  traits.mColorSpec = pre.mColorSpec;
  traits.mGeometry = pre.mGeometry;
}

void SetFormatAndOrder(CImageTraits& traits, int32_t format, uint32_t order) {
  traits.SetFormat(CImageFormat(format));
  traits.SetPlaneOrder(order);
}

// Subtracting 1 first keeps exact multiples unchanged: with 4 bits, 1080 becomes 1072 + 16 = 1088,
// 1088 stays 1088, and 0 gives -16 + 16 = 0.
int64_t RoundUpToAlignment(int64_t v, uint32_t bits) {
  const int64_t align = int64_t{1} << bits;
  return ((v - 1) & -align) + align;
}

// The margin scales of a geometry byte: 2 along a halved direction.
double MarginScaleX(int32_t geometry) { return (uint32_t(geometry) & 0xFFu) >= 4 ? 2.0 : 1.0; }
// Any of the low two bits halves the height, while a value from 4 up halves the width. Geometry 1
// thus scales only vertical margins, 4 only horizontal ones, and 5 both.
double MarginScaleY(int32_t geometry) { return (uint32_t(geometry) & 3u) != 0 ? 2.0 : 1.0; }

}  // namespace

// --- User data -------------------------------------------------------------

MDUserData::~MDUserData() {
  // The container owns its items. The successor is read before the delete, since the link lives
  // inside the item being freed.
  while (mFirst != nullptr) {
    MDUserDataItem* next = mFirst->mNext;
    delete mFirst;
    mFirst = next;
  }
}

// Takes ownership of the item, which must not be in a list already: its link is cleared here, and
// two owners would both delete it. A null item is ignored.
void MDUserData::Append(MDUserDataItem* item) {
  if (item == nullptr) return;
  item->mNext = nullptr;
  if (mLast != nullptr) {
    mLast->mNext = item;
  } else {
    mFirst = item;
  }
  mLast = item;
}

void MDUserData::TakeItemsOf(MDUserData& other) {
  // A container cannot take its own items: the list would close on itself.
  if (&other == this || other.mFirst == nullptr) return;
  if (mLast != nullptr) {
    mLast->mNext = other.mFirst;
  } else {
    mFirst = other.mFirst;
  }
  // The whole chain moves by relinking its ends, without walking or copying items. Emptying the
  // other container afterwards leaves its destructor nothing to delete.
  mLast = other.mLast;
  other.mFirst = other.mLast = nullptr;
}

// --- Picture buffer --------------------------------------------------------

MDPictureBuffer::MDPictureBuffer(const int32_t* outputFormat, const int32_t* decodeFormat, int32_t width,
                                 int32_t height, double pixelAspectRatio, const XDVideoEmitterPtr& emitter,
                                 bool outputAlignTo64, const CPreImageTraits& pictureTraits,
                                 const CPreImageTraits& outputTraits, const int32_t* outputDeinterlaceModes,
                                 bool outputDecoderOverscan, int32_t leftMargin, int32_t topMargin,
                                 int32_t rightMargin, int32_t bottomMargin, bool allocateNow,
                                 const CRelayLoggerPtr& logger)
    : mDecodeFormat(decodeFormat != nullptr ? *decodeFormat : 0),
      mEmitter(emitter),
      mLogger(logger),
      mConverter(new MDBasicConverter(logger)),
      mMargins{leftMargin, topMargin, rightMargin, bottomMargin},
      mSerial(gPictureBufferSerial.fetch_add(1) + 1) {
  for (CImageBufferSpec* spec : {&mAllocSpec, &mPictureSpec, &mOutputSpec}) {
    SetDefaultTraits(*spec, pixelAspectRatio);
    for (int32_t p = 0; p < 4; ++p) spec->SetPlane(p, nullptr);
  }
  const int32_t allocFormat = AllocFormatOf(mDecodeFormat);
  ApplyPreImage(mAllocSpec, pictureTraits);
  SetFormatAndOrder(mAllocSpec, allocFormat, 0x123);
  // The allocation is the picture plus its margins: 1920 columns with 16 on either side make 1952.
  // mPictureSpec below keeps the bare size.
  mAllocSpec.SetSize(width + leftMargin + rightMargin, height + topMargin + bottomMargin);
  ApplyPreImage(mPictureSpec, pictureTraits);
  SetFormatAndOrder(mPictureSpec, allocFormat, 0x123);
  mPictureSpec.SetSize(width, height);

  ApplyPreImage(mOutputSpec, outputTraits);
  if (outputDeinterlaceModes != nullptr) {
    CDeinterlaceMode modes;
    modes.mStandardMode = outputDeinterlaceModes[0];
    modes.mHighDefinitionMode = outputDeinterlaceModes[1];
    mOutputSpec.SetDeinterlaceModes(modes);
  }
  SetFormatAndOrder(mOutputSpec, outputFormat != nullptr ? outputFormat[0] : 0,
                    outputFormat != nullptr ? uint32_t(outputFormat[1]) : 0x123u);
  mOutputSpec.SetSize(width, height);
  mOutputSpec.mFlags = kPictureSpecFlags | (outputAlignTo64 ? kImageFlagAlignTo64 : 0u) |
                       (outputDecoderOverscan ? kImageFlagDecoderOverscan : 0u);

  mFrameTraits.mFlags = 0x18101;
  mFrameTraits.mFieldTraits[0].mFlags = 0x8101;
  mFrameTraits.mFieldTraits[1].mFlags = 0x10101;

  // This comes last because it reads the margins and mAllocSpec, and may add the margins to the
  // output overscan set above. The qualified name spells out that no override in a derived class
  // runs during construction.
  if (allocateNow) MDPictureBuffer::AllocPlanarBuffer();
}

// Order matters: the output buffer and the allocation are both given back through mEmitter, so
// that pointer is dropped only after them. mConverter is owned outright and deleted here.
MDPictureBuffer::~MDPictureBuffer() {
  MDPictureBuffer::ReleaseOutput();
  if (mAllocation) {
    if (mEmitter) mEmitter->ReleasePicture(&mAllocSpec, mAllocation);
    mAllocation = nullptr;
  }
  delete mConverter;
  mConverter = nullptr;
  mUserData = nullptr;
  mTag = nullptr;
  mLogger = nullptr;
  mEmitter = nullptr;
  mOutputBuffer = nullptr;
  mAllocation = nullptr;
}

// With kAllocWholePicture the conversion reads the allocation including its margins, which the
// output overscan then crops; otherwise it reads the picture inside them.
const CImageBufferSpec& MDPictureBuffer::SourceSpec() const {
  return (mAllocFlags & kAllocWholePicture) != 0 ? mAllocSpec : mPictureSpec;
}

// Returns a copy, so taking over the output's overscan and clearing the decoder overscan flag
// leaves the stored specs as they were.
CImageBufferSpec MDPictureBuffer::ConversionSource() const {
  CImageBufferSpec source = SourceSpec();
  source.SetOverscan(mOutputSpec.GetOverscan());
  source.mFlags &= ~kImageFlagDecoderOverscan;
  return source;
}

// ConvertToOutput stores its result as the output's aspect ratio, so a failed conversion's 0 makes
// MarkPrepared and Emit fall back to the source. The buffer is tested too, because ReleaseOutput
// drops it without resetting the ratio.
bool MDPictureBuffer::IsConverted(bool raw) const {
  return mOutputBuffer && mOutputSpec.GetPixelAspectRatio() > 0.0 && !raw;
}

// Callers check that an allocation is held. mMarginsInOutputOverscan is deliberately not touched:
// the next AllocPlanarBuffer needs it to tell whether the margins are already counted.
void MDPictureBuffer::FreeAllocation() {
  if (mEmitter) mEmitter->ReleasePicture(&mAllocSpec, mAllocation);
  mAllocation = nullptr;
  mAllocFlags = 0;
}

// A sign of 1 adds the margins and -1 takes them out again. For geometry 5, a left margin of 16
// and a top margin of 8 change the overscan by 32 and 16. Both calls must see the same geometry to
// cancel out.
void MDPictureBuffer::AddMarginsToOutputOverscan(double sign) {
  const int32_t geometry = mOutputSpec.GetGeometry();
  const double sx = MarginScaleX(geometry), sy = MarginScaleY(geometry);
  CImageRect overscan = mOutputSpec.GetOverscan();
  overscan.left += sign * mMargins[0] * sx;
  overscan.top += sign * mMargins[1] * sy;
  overscan.right += sign * mMargins[2] * sx;
  overscan.bottom += sign * mMargins[3] * sy;
  mOutputSpec.SetOverscan(overscan);
}

// Returns whether this picture begins a new frame instead of completing the field already held.
bool MDPictureBuffer::AddPicture(const CPictureTraits& picture, MDUserDataPtr* userData) {
  const int32_t kind = picture.GetStructure();
  const bool starts = StartsNewPicture(&kind);
  if (starts) {
    // Only a new picture may free the memory; a second field still has to be decoded into the
    // allocation that holds the first.
    if (mAllocation && (mAllocFlags & kAllocFreeOnReuse) != 0) FreeAllocation();
    mFrameTraits.Reset();
    mPrepared = false;
    mEmitted = false;
  }
  mFrameTraits.AddPictureTraits(picture);
  if (userData != nullptr && *userData) {
    // The first container is adopted as it is, and later ones hand over their items. Passing the
    // adopted container again is harmless, as TakeItemsOf ignores itself.
    if (!mUserData) {
      mUserData = *userData;
    } else {
      mUserData->TakeItemsOf(**userData);
    }
  }
  return starts;
}

// Returns false only when an allocation is already held. True also covers an emitter that supplied
// nothing, so mAllocation is what tells whether there is memory.
bool MDPictureBuffer::AllocPlanarBuffer() {
  if (mAllocation) return false;
  int32_t flags = 0;
  if (mEmitter) mEmitter->AllocatePicture(&mAllocation, &mAllocSpec, &flags);
  mAllocFlags = uint32_t(flags);
  if (!mAllocation) {
    // Stale origins from an earlier allocation must not survive, and the picture spec keeps the
    // traits but no plane addresses.
    for (int32_t p = 0; p < 3; ++p) mOrigins[p] = mSecondRowOrigins[p] = nullptr;
    mPictureSpec = mAllocSpec;
    for (int32_t p = 0; p < 3; ++p) mPictureSpec.SetPlane(p, nullptr);
    return true;
  }

  const MDKernelFormatLayout& layout = KernelFormatLayout(mAllocSpec.GetFormatId());
  for (int32_t p = 0; p < 3; ++p) {
    const MDKernelPlaneLayout& plane = layout.planes[p];
    // The layout codes become right shifts: code 3 means full size, code 2 half. Values outside 0
    // to 3 are refused below because they are no usable shift.
    const int32_t hs = 3 - plane.widthCode, vs = 3 - plane.heightCode;
    uint8_t* address = mAllocSpec.GetPlane(p);
    if (plane.bytes == 0 || hs < 0 || hs > 3 || vs < 0 || vs > 3) {
      // A plane the format lacks: zero bytes per element, no offset.
      mOrigins[p] = address;
      mSecondRowOrigins[p] = address;
      continue;
    }
    // Bytes per row of this plane: an allocation width of 1952 with shift 1 and one byte per
    // element gives 976.
    const int64_t pitch = (mAllocSpec.GetPlaneAllocationWidth(p) >> hs) * plane.bytes;
    // Video black is luma 16 and chroma 128. Filling starts at the plane's address, not at the
    // picture's origin, so the margins are blackened too.
    if (address != nullptr && (mAllocFlags & kAllocFillBlack) != 0) {
      const int64_t bytes = (mAllocSpec.GetPlaneAllocationHeight(p) >> vs) * pitch;
      if (bytes > 0) std::memset(address, p == 0 ? 16 : 128, size_t(bytes));
    }
    if (address == nullptr) {
      mOrigins[p] = mSecondRowOrigins[p] = nullptr;
      continue;
    }
    // The left margin is rounded down to a multiple of 16 before it is scaled. With pitch 976,
    // margins 20 left and 8 top, both shifts 1 and one byte per element, the offset is 976 * 4 + 8
    // = 3912.
    const int64_t offset = pitch * (int64_t(mMargins[1]) >> vs) + ((int64_t(mMargins[0]) & ~int64_t{15}) >> hs) * plane.bytes;
    mOrigins[p] = address + offset;
    mSecondRowOrigins[p] = mOrigins[p] + pitch;
  }

  if ((mAllocFlags & kAllocWholePicture) != 0) {
    // The flag keeps the margins from being added again when a later allocation is also a whole
    // picture.
    if (!mMarginsInOutputOverscan) {
      AddMarginsToOutputOverscan(1.0);
      mMarginsInOutputOverscan = true;
    }
    return true;
  }

  CImageBufferSpec picture;
  picture.SetOverscan(mAllocSpec.GetOverscan());
  picture.SetForcedAllocSize(mAllocSpec.GetForcedAllocWidth(), mAllocSpec.GetForcedAllocHeight());
  picture.mColorSpec = mAllocSpec.mColorSpec;
  picture.mGeometry = mAllocSpec.mGeometry;
  SetDefaultTraits(picture, mAllocSpec.GetPixelAspectRatio());
  SetFormatAndOrder(picture, AllocFormatOf(mDecodeFormat), 0x123);
  picture.SetSize(mAllocSpec.GetWidth() - mMargins[0] - mMargins[2], mAllocSpec.GetHeight() - mMargins[1] - mMargins[3]);
  // The picture is a window into the allocation, so its rows lie as far apart as the allocation's.
  // Giving its planes the full allocation width preserves that pitch although the picture itself
  // is narrower.
  const int32_t w0 = int32_t(mAllocSpec.GetPlaneAllocationWidth(0));
  for (int32_t p = 0; p < 4; ++p) picture.mPlaneAllocWidth[p] = w0;
  for (int32_t p = 0; p < 3; ++p) picture.SetPlane(p, mOrigins[p]);
  picture.SetPlane(3, nullptr);
  mPictureSpec = picture;

  if (mOrigins[0] == nullptr) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "MDPictureBuffer::AllocPlanarBuffer", kLogError, "MDPictureBuffer's planar buffers missing.");
  }
  // An earlier allocation was a whole picture and this one is not: mPictureSpec already leaves the
  // margins out, so cropping them again would lose picture content.
  if (mMarginsInOutputOverscan) {
    AddMarginsToOutputOverscan(-1.0);
    mMarginsInOutputOverscan = false;
  }
  return true;
}

void MDPictureBuffer::NotifyPictureStart() {
  if (mEmitter) mEmitter->EmitterHookB(&mPictureSpec, mTag);
}

void MDPictureBuffer::MarkDisplayOrderSet() {
  if (mEmitter) mEmitter->DisplayOrderSet(&mPictureSpec, mTag);
}

// The false passed to the hook says that the buffer goes back without having been emitted. Zeroing
// the field contents makes StartsNewPicture true for whatever arrives next.
void MDPictureBuffer::ReleaseOutput() {
  mFrameTraits.mStreamOrder = 0;
  mFrameTraits.mFieldContents = 0;
  mUserData = nullptr;
  if (mOutputBuffer) {
    if (mEmitter) mEmitter->EmitterHookA(mOutputBuffer, false);
    mOutputBuffer = nullptr;
  }
  mPrepared = false;
}

void MDPictureBuffer::Recycle() {
  ReleaseOutput();
  mFrameTraits.Reset();
  // An allocation without kAllocFreeOnReuse stays and serves the next picture.
  if (mAllocation && (mAllocFlags & kAllocFreeOnReuse) != 0) FreeAllocation();
}

void MDPictureBuffer::SetOutputPreImage(const CPreImageTraits& traits) {
  CImageRect overscan = traits.mOverscan;
  // The new overscan replaces the old one entirely, so margins counted in it have to be added
  // again, scaled by the incoming geometry and not by the one still stored in mOutputSpec.
  if (mMarginsInOutputOverscan) {
    const int32_t geometry = int32_t(traits.mGeometry & kGeometryByteMask);
    const double sx = MarginScaleX(geometry), sy = MarginScaleY(geometry);
    overscan.left += mMargins[0] * sx;
    overscan.top += mMargins[1] * sy;
    overscan.right += mMargins[2] * sx;
    overscan.bottom += mMargins[3] * sy;
  }
  mOutputSpec.SetOverscan(overscan);
  mOutputSpec.SetForcedAllocSize(traits.mForcedAllocWidth, traits.mForcedAllocHeight);
  mOutputSpec.mColorSpec = traits.mColorSpec;
  mOutputSpec.mGeometry = traits.mGeometry;
}

// Settles the output's traits, format and crop first and requests the buffer last, because the
// emitter sizes it from mOutputSpec.
void MDPictureBuffer::PrepareOutput(const int32_t* format, const CPreImageTraits& traits,
                                    const int32_t* deinterlaceModes, int32_t kind) {
  SetOutputPreImage(traits);
  if (deinterlaceModes != nullptr) {
    CDeinterlaceMode modes = mOutputSpec.GetDeinterlaceModes();
    modes.mStandardMode = deinterlaceModes[0];
    modes.mHighDefinitionMode = deinterlaceModes[1];
    mOutputSpec.SetDeinterlaceModes(modes);
  }

  // Format 0 means no output is wanted: the spec is still worked out, as format 4, but the method
  // returns before it touches a buffer.
  const int32_t given = format != nullptr ? format[0] : 0;
  const int32_t newFormat = given != 0 ? given : 4;
  const int32_t oldPlanes = KernelFormatLayout(mOutputSpec.GetFormatId()).planeCount;
  const int32_t newPlanes = KernelFormatLayout(newFormat).planeCount;
  // Planes the old format lacked inherit the allocation size of the plane before them. Going from
  // one plane to three, planes 1 and 2 both end up with plane 0's size.
  for (int32_t p = oldPlanes; p < newPlanes && p < 4; ++p) {
    mOutputSpec.mPlaneAllocWidth[p] = p == 0 ? 0 : mOutputSpec.mPlaneAllocWidth[p - 1];
    mOutputSpec.mPlaneAllocHeight[p] = p == 0 ? 0 : mOutputSpec.mPlaneAllocHeight[p - 1];
  }
  SetFormatAndOrder(mOutputSpec, newFormat, format != nullptr ? uint32_t(format[1]) : 0x123u);

  // The size the output needs for the source, and what its allocation holds.
  const CImageBufferSpec& source = SourceSpec();
  const int64_t aw = RoundUpToAlignment(source.GetWidth(), source.GetWidthAlignBits());
  const int64_t ah = RoundUpToAlignment(source.GetHeight(), source.GetHeightAlignBits());
  CImageRect overscan = mOutputSpec.GetOverscan();
  // The alignment padding is counted as part of the right and bottom crop. For height 1080 aligned
  // to 1088 and no overscan, the result is 1088 - 8 = 1080, or 544 - 4 = 540 when halved.
  auto needed = [&](bool halfW, bool halfH, int32_t* w, int32_t* h) {
    const double hs = halfW ? 0.5 : 1.0, vs = halfH ? 0.5 : 1.0;
    *w = BufferTruncate(double(aw >> (halfW ? 1 : 0)) - overscan.left * hs -
                        (double(aw - source.GetWidth()) + overscan.right) * hs);
    *h = BufferTruncate(double(ah >> (halfH ? 1 : 0)) - overscan.top * vs -
                        (double(ah - source.GetHeight()) + overscan.bottom) * vs);
  };
  const int32_t geometry = mOutputSpec.GetGeometry();
  int32_t neededW = 0, neededH = 0;
  needed(geometry >= 4, (geometry & 3) != 0, &neededW, &neededH);
  const int64_t availableW = mOutputSpec.GetPlaneAllocationWidth(0);
  const int64_t availableH = mOutputSpec.GetPlaneAllocationHeight(0);
  // A picture too large for the output is halved both ways first; only what still does not fit is
  // cropped below.
  if (neededW > availableW || neededH > availableH) {
    mOutputSpec.SetGeometry(7);
    needed(true, true, &neededW, &neededH);
  }
  // Crop around the centre: the odd sample goes to the right and bottom.
  // The excess is counted in output samples and the overscan in picture
  // samples: where the output halves the picture, each output sample cut
  // takes two of the picture's (else the cropped picture would still not
  // fit, and the conversion would write past the output allocation).
  const int32_t finalGeometry = mOutputSpec.GetGeometry();
  const double perOutputW = finalGeometry >= 4 ? 2.0 : 1.0;
  const double perOutputH = (finalGeometry & 3) != 0 ? 2.0 : 1.0;
  const int64_t excessW = neededW - availableW, excessH = neededH - availableH;
  if (excessW > 0) {
    // An excess of 5 cuts 2 on the left and 3 on the right, entered as 4 and 6 where the output
    // halves the width.
    overscan.left += double(excessW >> 1) * perOutputW;
    overscan.right += double(excessW - (excessW >> 1)) * perOutputW;
  }
  if (excessH > 0) {
    overscan.top += double(excessH >> 1) * perOutputH;
    overscan.bottom += double(excessH - (excessH >> 1)) * perOutputH;
  }
  mOutputSpec.SetOverscan(overscan);

  if (given == 0) return;
  if (mOutputBuffer) {
    // The second field of a frame keeps the buffer its first field obtained.
    if (kind != 3 && (uint32_t(kind) ^ mFrameTraits.mFieldContents) == 3) return;
    // The replaced buffer is reported as not emitted, and clearing it also clears the plane
    // addresses before a new one is requested.
    if (mEmitter) mEmitter->EmitterHookA(mOutputBuffer, false);
    SetOutputBuffer(nullptr);
  }
  XDOTFBufferPtr buffer;
  if (mEmitter) mEmitter->MakeOTFBuffer(&buffer, mOutputSpec);
  SetOutputBuffer(buffer);
}

// Swaps the buffer and its plane addresses together; a null buffer clears all four, which makes
// ConvertToOutput return early.
void MDPictureBuffer::SetOutputBuffer(const XDOTFBufferPtr& buffer) {
  mOutputBuffer = buffer;
  for (int32_t p = 0; p < 4; ++p) mOutputSpec.SetPlane(p, mOutputBuffer ? static_cast<uint8_t*>(mOutputBuffer->GetPlaneAddress(p)) : nullptr);
}

void MDPictureBuffer::ConvertToOutput(bool force) {
  // ReleaseOutput leaves the output's plane addresses behind: without a
  // held buffer they name memory the buffer no longer owns.
  if (!mAllocation || !mOutputBuffer || mOutputSpec.GetPlane(0) == nullptr) return;
  const CImageBufferSpec source = ConversionSource();
  const int32_t geometry = mOutputSpec.GetGeometry();
  const int32_t part = geometry == 1 || geometry == 5 ? 2 : (geometry == 2 || geometry == 6 ? 1 : 3);
  double result;
  if ((mFrameTraits.GetPictureTraits(part).mFlags & kPictureDecodedBit) == 0) {
    // Nothing is converted when the needed part was not decoded. The source's ratio is stored
    // instead, so a positive one still makes IsConverted true.
    result = SourceSpec().GetPixelAspectRatio();
  } else {
    // The forced deinterlace modes go into a copy, so they apply to this conversion only and
    // mOutputSpec keeps its own.
    CImageBufferSpec destination = mOutputSpec;
    if ((force || (mFrameTraits.mFlags & kFrameForceBit) != 0) &&
        mOutputSpec.GetDeinterlaceModes().mStandardMode != 1) {
      CDeinterlaceMode modes = destination.GetDeinterlaceModes();
      modes.mStandardMode = modes.mHighDefinitionMode = 1;
      destination.SetDeinterlaceModes(modes);
    }
    result = mConverter->Convert(source, destination);
  }
  mOutputSpec.mFlags |= kImageFlagDecoderOverscan;
  mOutputSpec.SetPixelAspectRatio(result);
}

void MDPictureBuffer::MarkPrepared(bool force, bool raw) {
  const bool effectiveForce = force || (mFrameTraits.mFlags & kFrameForceBit) != 0;
  const bool converted = IsConverted(raw);
  CImageBufferSpec source;
  if (converted) {
    // An output built from one field whose own entry was not decoded reports the integrity of the
    // other field.
    const uint32_t fieldBits = uint32_t(mOutputSpec.GetGeometry()) & 3u;
    const CPictureTraits& top = mFrameTraits.mFieldTraits[0];
    const CPictureTraits& bottom = mFrameTraits.mFieldTraits[1];
    if (fieldBits == 1 && (top.mFlags & kPictureDecodedBit) == 0) {
      mFrameTraits.SetIntegrityFlags(bottom.GetIntegrityBits());
    } else if (fieldBits == 2 && (bottom.mFlags & kPictureDecodedBit) == 0) {
      mFrameTraits.SetIntegrityFlags(top.GetIntegrityBits());
    }
    source = mOutputSpec;
  } else {
    source = ConversionSource();
  }
  // The emitter gets the address of a local pointer and may exchange the buffer. Going through
  // SetOutputBuffer afterwards updates the plane addresses with it.
  XDOTFBufferPtr buffer = mOutputBuffer;
  const bool accepted =
      mEmitter ? mEmitter->PicturePrepared(&source, mOutputSpec, &buffer, mFrameTraits, mTag, effectiveForce, mAllocation)
               : true;
  if (buffer.Get() != mOutputBuffer.Get()) SetOutputBuffer(buffer);
  // A refused picture gives up its memory at once, unless it is a reference that later pictures
  // may still be predicted from or its allocation is not to be freed.
  if (!accepted && (mFrameTraits.mFlags & kPictureReferenceBit) == 0 && mAllocation &&
      (mAllocFlags & kAllocFreeOnReuse) != 0) {
    FreeAllocation();
  }
  mPrepared = true;
}

// Runs once per picture: mEmitted blocks further calls until AddPicture sees a new picture start.
void MDPictureBuffer::Emit(int32_t* decision, bool force, bool raw) {
  if (mEmitted) return;
  const bool effectiveForce = force || (mFrameTraits.mFlags & kFrameForceBit) != 0;
  const bool converted = IsConverted(raw);
  // Code 1 emits complete pictures only, and 3 emits nothing. Code 2 emits this one and turns the
  // caller's value into 3, so the following pictures are held back. A null pointer counts as 0,
  // which emits.
  const int32_t code = decision != nullptr ? *decision : 0;
  bool emit = true;
  if (code == 1) {
    emit = (mFrameTraits.mFlags & kPictureCompleteBit) != 0;
  } else if (code == 2) {
    *decision = 3;
  } else if (code == 3) {
    emit = false;
  }
  if (emit && mEmitter) {
    // User data goes out ahead of the picture it came with.
    if (mUserData) mEmitter->EmitterHookD(CCountedPtr<CCountedObject>(mUserData.Get()));
    if (converted) {
      // The payload is whichever object owns the samples being emitted: the output buffer here,
      // the decoder's allocation in the other branch.
      const CCountedPtr<CCountedObject> payload(mOutputBuffer);
      XDPictureRecord picture = mOutputSpec;
      mEmitter->EmitPicture(&picture, mOutputSpec.GetOverscan(), mOutputBuffer, mFrameTraits, mTag, effectiveForce,
                            payload);
    } else {
      XDPictureRecord picture = SourceSpec();
      mEmitter->EmitPicture(&picture, mOutputSpec.GetOverscan(), mOutputBuffer, mFrameTraits, mTag, effectiveForce,
                            mAllocation);
    }
  }
  if (mOutputBuffer) {
    // The buffer is given up even when the picture was held back; the flag tells the emitter which
    // of the two happened.
    if (mEmitter) mEmitter->EmitterHookA(mOutputBuffer, emit);
    SetOutputBuffer(nullptr);
  }
  mEmitted = true;
}

// Only the opposite field completes a frame: contents 1 with kind 2 gives 3 - 2 = 1, so nothing
// new starts, while a repeated kind 1 does start one. The test for 0 is needed because a whole
// frame, kind 3, also gives 0 and would otherwise seem to complete an empty buffer. A null kind
// counts as 3.
bool MDPictureBuffer::StartsNewPicture(const int32_t* kind) {
  const uint32_t contents = mFrameTraits.mFieldContents;
  return !(contents != 0 && int64_t(contents) == 3 - int64_t(kind != nullptr ? *kind : 3));
}

// A second field that arrives after MarkPrepared comes too late, since the frame has already been
// reported to the emitter.
bool MDPictureBuffer::ShouldIgnorePicture(const int32_t* kind) { return !StartsNewPicture(kind) && mPrepared; }
