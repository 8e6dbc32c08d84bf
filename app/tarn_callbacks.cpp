#include "app/tarn_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "app/audio_device_client.h"
#include "app/camera_device_client.h"
#include "app/camera_frame_info.h"
#include "audio/sockets/sound_buffer.h"
#include "base/objects/result.h"
#include "base/objects/scope_guard.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "h264/syntax/sequence_par_set.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"
#include "media/sound_traits.h"
#include "streaming/client/channel_client.h"
#include "streaming/receive/reframer_specs.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kForwardVideoTag = "ZPTarnCallbacks::ForwardVideoSample";
// Fixed log tag: tests and log readers match it.
constexpr const char* kForwardAudioTag = "ZPTarnCallbacks::ForwardAudioSample";

// The largest picture side the H.264 decoder accepts (level 5.2's limit).
constexpr int32_t kTarnMaxStreamSide = kH2MaxSideMbs * 16;

constexpr int64_t kMisalignedWarningPeriod = 5'000'000'000;  // program-clock ns
// One time stamp for the whole process: the warning is about the driver,
// not about one client.
std::atomic<int64_t> gLastMisalignedWarning{0};

constexpr uint64_t PackImageFormat(const CImageFormat& format) {
  return uint64_t(format.mPlaneOrder) << 32 | uint32_t(format.mFormat);
}
constexpr CImageFormat UnpackImageFormat(uint64_t word) {
  return CImageFormat(int32_t(uint32_t(word)), uint32_t(word >> 32));
}
constexpr uint64_t kInitialDriverFormat = PackImageFormat(CImageFormat(kFormatAny, kNormalPlaneOrder));

// The delivery's request: any frame type on either side, resampled if the
// sizes differ, rows kept as they are or (flipped, for the driver's RGB
// rows, which run bottom up) turned upside down. Made once: a delivery
// would otherwise build and drop one every frame.
const CAbstractFrameConversion& DeliveryConversion(bool flipped) {
  static const CAbstractFrameConversion kConversions[2] = {
      [] {
        CAbstractFrameConversion plain;
        plain.mTransform.SetScaling(kScalingResampleLow);
        plain.mTransform.SetRotation(kRotationUnchanged);
        return plain;
      }(),
      [] {
        CAbstractFrameConversion flip;
        flip.mTransform.SetScaling(kScalingResampleLow);
        flip.mTransform.SetRotation(FlipRotationVertically(kRotationUnchanged));
        return flip;
      }(),
  };
  return kConversions[flipped ? 1 : 0];
}

// Copies picture's planes into the same picture laid out adjacently over
// buffer, never past bufferBytes.
void CopyPlanesIntoBuffer(const CImageBufferSpec& picture, uint8_t* buffer, uint32_t bufferBytes) {
  CImageBufferSpec into(static_cast<const CImageTraits&>(picture));
  if (!into.AssignAdjacentPlanes(buffer, 0, 0, 0)) return;
  const uint8_t* end = buffer + bufferBytes;
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    const uint8_t* from = picture.GetPlane(p);
    uint8_t* to = into.GetPlane(p);
    const int64_t bytes = picture.GetPlaneAllocationSize(p, 0, 0);
    if (from == nullptr || to == nullptr || bytes <= 0 || to < buffer || to >= end) continue;
    const int64_t room = end - to;
    std::memcpy(to, from, size_t(std::min(bytes, room)));
  }
}

// Copies picture's visible rows into the same rows of into (same format;
// the smaller of the two sizes), never at or past end when end is given.
// For a frame the converter handed back in place of the one it was asked to
// write: its pitches and allocation need not be the destination's.
void CopyVisibleRows(const CImageBufferSpec& picture, const CImageBufferSpec& into, const uint8_t* end) {
  if (picture.GetFormatId() != into.GetFormatId()) return;
  const int64_t width = std::min<int64_t>(picture.GetWidth(), into.GetWidth());
  const int64_t height = std::min<int64_t>(picture.GetHeight(), into.GetHeight());
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    const uint8_t* from = picture.GetPlane(p);
    uint8_t* to = into.GetPlane(p);
    if (from == nullptr || to == nullptr) continue;
    const int64_t rows = picture.GetPlaneElementHeight(height, p, false);
    const int64_t rowBytes = picture.GetPlaneRowBytes(width, p, false);
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* row = to + y * into.GetPlanePitch(p);
      if (end != nullptr && row + rowBytes > end) break;
      std::memcpy(row, from + y * picture.GetPlanePitch(p), size_t(rowBytes));
    }
  }
}

}  // namespace

CImageTraits MakeDeliveryTraits(const CImageFormat& format, int32_t width, int32_t height,
                                const CColorSpec& colorSpec) {
  CImageTraits traits;
  traits.SetOverscan(CImageRect());
  traits.SetForcedAllocSize(0, 0);
  traits.mColorSpec = colorSpec;
  traits.mGeometry = kDefaultGeometryWord;
  traits.SetDeinterlaceModes(CDeinterlaceMode(kDeinterlaceNowhere, kDeinterlaceNowhere));
  traits.SetPixelAspectRatio(1.0);
  traits.SetFormat(format);
  traits.SetSize(width, height);
  traits.mFlags = kDefaultImageFlags;
  traits.SetAlignBits(0, 0);
  traits.SetPlaneAllocSize(-1, width, height);
  return traits;
}

const char* ZPTarnLinkLevelName(int32_t level) {
  switch (level) {
    case llNone:
      return "llNone";
    case llAccepted:
      return "llAccepted";
    case llEstabilished:
      return "llEstabilished";
    default:
      return "<Unknown>";
  }
}

CImageFormat CameraPixelFormatToImageFormat(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kCameraARGB32:
      return CImageFormat(kFormatBGRA, kNormalPlaneOrder);
    case kCameraNV12:
      return CImageFormat(kFormatNV12, kNormalPlaneOrder);
    case kCameraYUY2:
      return CImageFormat(kFormatYUYV, kNormalPlaneOrder);
    default:
      return CImageFormat(kFormatAny, kNormalPlaneOrder);
  }
}

uint32_t DriverBufferBytes(int32_t width, int32_t height, int32_t pixelFormat) {
  const uint32_t bits = pixelFormat >= 0 && pixelFormat < 3 ? uint32_t(kCameraBitsPerPixel[pixelFormat]) : 32u;
  return (uint32_t(width) * uint32_t(height) * bits) >> 3;
}

bool IsUsableStreamFormat(int32_t width, int32_t height, double frameRate) {
  if (width <= 0 || height <= 0 || width > kTarnMaxStreamSide || height > kTarnMaxStreamSide) return false;
  // The rate is truncated into a 32-bit count: anything else has no value.
  return std::isfinite(frameRate) && frameRate >= 0.0 && frameRate < 4294967296.0;
}

bool InsertVideoFormat(std::vector<VideoFormat>& list, const VideoFormat& entry) {
  for (const VideoFormat& listed : list)
    if (listed.width == entry.width && listed.height == entry.height) return true;
  const auto at = std::find_if(list.begin(), list.end(), [&](const VideoFormat& f) { return f.height > entry.height; });
  const ptrdiff_t index = at - list.begin();
  try {
    // Capacity 16 on first growth, doubled when full.
    if (list.capacity() == list.size()) list.reserve(list.empty() ? 16 : list.size() * 2);
    list.insert(list.begin() + index, entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::shared_ptr<CameraClientSink> MakeCameraClientSink(const ZPTarnCallbacksPtr& callbacks) {
  if (!callbacks) return nullptr;
  ZPTarnCallbacksPtr held = callbacks;
  return std::shared_ptr<CameraClientSink>(held.Get(), [held](CameraClientSink*) mutable { held.Clear(); });
}

// ---- Construction ---------------------------------------------------------------

ZPTarnCallbacks::ZPTarnCallbacks(const CCountedPtr<CRelayLogger>& forwardingLogger,
                                 const CCountedPtr<CRelayLogger>& clientLogger, bool threadedForwarding)
    : ZPChannelClientCallbacks("Tarnix", forwardingLogger, clientLogger, threadedForwarding),
      mDriverFormat(kInitialDriverFormat) {
  UpdateReframerSpecs();
}

ZPTarnCallbacks::~ZPTarnCallbacks() = default;

// ---- Seams over the owning client ------------------------------------------------

// References through HoldClient: the plain pointer would bring a client
// that is being destroyed back to life.
CCountedPtr<CCountedObject> ZPTarnCallbacks::HoldOwningClient() {
  return CCountedPtr<CCountedObject>(HoldClient());
}

CNetworkAddress ZPTarnCallbacks::GetOwningClientPeerAddress() {
  const CCountedPtr<ZPChannelClient> client = HoldClient();
  return client ? client->GetPeerAddress() : CNetworkAddress::Unspecified();
}

void ZPTarnCallbacks::ApplyOwningClientPipelineChanges() {
  const CCountedPtr<ZPChannelClient> client = HoldClient();
  if (client) client->ApplyPipelineChanges(false);
}

uint8_t* ZPTarnCallbacks::GetDriverBuffer(CameraDeviceClient* client, int32_t* width, int32_t* height,
                                          int32_t* format) {
  return client->GetOutputBuffer(width, height, format);
}

void ZPTarnCallbacks::CommitDriverBuffer(CameraDeviceClient* client, uint8_t* buffer, uint32_t size) {
  client->CommitOutputBuffer(buffer, size);
}

void ZPTarnCallbacks::SignalVideoProcessor(CameraObject* processor, bool started) {
  if (started) {
    processor->SignalStreamingStarted();
  } else {
    processor->SignalStreamingStopped();
  }
}

// ---- Engine and camera thread ---------------------------------------------------

void ZPTarnCallbacks::SetVideoProcessor(CameraObject* processor) {
  std::lock_guard<std::mutex> hold(mLock);
  mVideoProcessor.store(processor);
}

void ZPTarnCallbacks::AttachDeviceClients(CameraDeviceClient* camera, ZPTarnVideoTracker* tracker,
                                          AudioDeviceClient* audio) {
  CDirectTarget stale;  // released after the lock
  std::lock_guard<std::mutex> hold(mLock);
  mCameraClient.store(camera);
  mVideoTracker.store(tracker);
  mAudioClient.store(audio);
  // Another client's buffers may sit where the last one's did.
  stale = std::exchange(mDirectTarget, CDirectTarget());
}

void ZPTarnCallbacks::ForgetDirectTarget() {
  CDirectTarget stale;  // released after the lock
  std::lock_guard<std::mutex> hold(mLock);
  stale = std::exchange(mDirectTarget, CDirectTarget());
}

void ZPTarnCallbacks::StartStreaming(const VideoFormat& format, bool keepPipeline) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPTarnCallbacks::StartStreaming")
      << "Callbacks start streaming with format " << FormatVideoFormat(format).c_str() << ".";
  {
    std::lock_guard<std::mutex> hold(mFormatLock);
    mRequestedFormat = format;
  }
  UpdateReframerSpecs();
  if (!keepPipeline) ApplyOwningClientPipelineChanges();
}

VideoFormat ZPTarnCallbacks::GetRequestedFormat() const {
  std::lock_guard<std::mutex> hold(mFormatLock);
  return mRequestedFormat;
}

CImageFormat ZPTarnCallbacks::GetPipelineFormat() const {
  std::lock_guard<std::mutex> hold(mFormatLock);
  return mPipelineFormat;
}

CImageFormat ZPTarnCallbacks::GetDriverFormat() const { return UnpackImageFormat(mDriverFormat.load()); }

// ---- Reframer target and upkeep -------------------------------------------------

void ZPTarnCallbacks::UpdateReframerSpecs() {
  VideoFormat requested;
  CImageFormat format;
  {
    std::lock_guard<std::mutex> hold(mFormatLock);
    requested = mRequestedFormat;
    format = mPipelineFormat;
  }
  const int32_t width = int32_t(requested.width), height = int32_t(requested.height);
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPTarnCallbacks::UpdateReframerSpecs")
      << "Setting requested pipeline resolution to " << width << "x" << height << ".";
  // The memory reframer cannot make packed 4:2:2: it would pass the
  // decoder's own frames through, which then stay held downstream until the
  // decoder runs out of them and the camera gets only fill-ins. It makes NV12
  // instead, as the GPU reframer does, and the delivery converts that into
  // the driver's YUY2.
  if (format.mFormat == kFormatYUYV || format.mFormat == kFormatUYVY) format = CImageFormat(kFormatNV12);
  // For the driver's BGRA the pipeline keeps the decoder's I420 and the
  // delivery converts it straight into the driver's buffer, flipping the
  // rows as it writes them. A BGRA pipeline would convert into a frame of
  // its own that the delivery then copies and flips into the driver's:
  // 8 MB more written and read per 1080p frame on the way to the camera.
  if (format.mFormat == kFormatBGRA) format = CImageFormat(kFormatYUV420P);
  CImageTraits traits = MakeDeliveryTraits(format, width, height, CColorSpec(0x2020285u));
  // Rows and planes padded to 16 pixels; a size that would overflow by it
  // stays as it is.
  const int32_t allocWidth = width > INT32_MAX - 15 ? width : (width + 15) & ~15;
  const int32_t allocHeight = height > INT32_MAX - 15 ? height : (height + 15) & ~15;
  traits.SetPlaneAllocSize(-1, allocWidth, allocHeight);
  const CAbstractFrameSpec spec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                                kFrameSubtypeDefault);
  const ZPReframerSpecsPtr specs = GetReframerSpecs();
  ThrowIfFailed(specs != nullptr ? kResultSuccess : kResultPointer);
  ThrowIfFailed(specs->SetArray(std::span<const CAbstractFrameSpec>(&spec, 1), false));
  ZPChannelClientCallbacks::UpdateReframerSpecs();
}

uint32_t ZPTarnCallbacks::PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>& endpoint,
                                                      MxCriticalSection& lock) {
  ZPTarnVideoTracker* tracker = mVideoTracker.load();
  const int32_t width = mDriverWidth.load(), height = mDriverHeight.load();
  if (mSizeReportPending.load() && tracker != nullptr && width > 0 && height > 0) {
    mSizeReportPending.store(false);
    tracker->VideoResolutionChanged(uint32_t(width), uint32_t(height));
  }
  uint32_t added = 0;
  const uint64_t driver = mDriverFormat.load();
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(mFormatLock);
    if (driver != kInitialDriverFormat && PackImageFormat(mPipelineFormat) != driver) {
      mPipelineFormat = UnpackImageFormat(driver);
      changed = true;
    }
  }
  if (changed) {
    UpdateReframerSpecs();
    added = 0x100;
  }
  return ZPChannelClientCallbacks::PerformNotifierUpkeepLocked(endpoint, lock) + added;
}

void ZPTarnCallbacks::ChooseFrameRate(CFrameRate& chosen, const CFrameRate&, const CFrameRate&,
                                      const CCountedPtr<ZPStreamInfoTable>&) {
  chosen.numerator = 30;
  chosen.denominator = 1;
  chosen.value = 30.0;
}

// ---- Delivery sections ----------------------------------------------------------

void ZPTarnCallbacks::Attach(const CCountedPtr<ZPEndpoint>& endpoint) {
  ZPChannelClientCallbacks::Attach(endpoint);
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPTarnCallbacks::Attach") << "Tarn callbacks attaching.";
}

void ZPTarnCallbacks::StoreLatencyStats(const std::vector<uint8_t>&) {}

void ZPTarnCallbacks::BeginDeliverySection() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogVerbose, "ZPTarnCallbacks::BeginDeliverySection") << "Begin delivery section.";
}

void ZPTarnCallbacks::FirstBlockedFrame() {}

void ZPTarnCallbacks::DeliverNotification(const CCountedPtr<ZPEndpoint>&, const CCountedPtr<ZPNotificationTag>&) {}

// ---- Video ----------------------------------------------------------------------

bool ZPTarnCallbacks::ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when,
                                         const CTimeValue& timestamp, const CTimeValue& duration,
                                         const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag) {
  ZPChannelClientCallbacks::ForwardVideoSample(frame, when, timestamp, duration, offset, tag);
  CheckMetadataDelivery();
  const CCountedPtr<CCountedObject> client = HoldOwningClient();
  if (mConnectionLink.load() == nullptr) {
    CLogLine(mLogger, kLogError, kForwardVideoTag) << "Error, video buffer while there is no connection link!";
    return true;
  }
  if (!client || mLinkLevel.load() < llEstabilished) {
    CLogLine(mLogger, kLogInfo, kForwardVideoTag) << "Dropping video buffer while connection isn't completed yet.";
    return true;
  }
  try {
    const UAbstractHubPtr hub = GetClientHub();
    DeliverVideoFrame(frame, hub);
  } catch (int code) {
    CLogLine(mLogger, kLogError, kForwardVideoTag)
        << "Caught exception " << int32_t(code) << " (" << ResultName(code) << ") delivering video frame.";
  } catch (...) {
    CLogLine(mLogger, kLogError, kForwardVideoTag) << "Caught unknown exception delivering video frame.";
  }
  return true;
}

void ZPTarnCallbacks::WarnMisalignedBuffer() {
  const int64_t now = ReadClock();
  int64_t last = gLastMisalignedWarning.load();
  if (last != 0 && now - last < kMisalignedWarningPeriod) return;
  // Two forwarders at one boundary: the one that moves the stamp warns.
  if (!gLastMisalignedWarning.compare_exchange_strong(last, now)) return;
  CLogLine(mLogger, kLogWarning, kForwardVideoTag)
      << "Driver's buffer is misaligned! Performing additional frame copy on delivery.";
}

void ZPTarnCallbacks::DeliverVideoFrame(const CCountedPtr<CAbstractFrame>& frame, const UAbstractHubPtr& hub) {
  ThrowIfFailed(hub && hub->GetConverter() ? kResultSuccess : kResultPointer);
  // The hub keeps its converter for its whole life, and the caller holds
  // the hub for the delivery.
  const CAbstractFrameConverterPtr& converter = hub->GetConverter();
  CDirectTarget stale;  // a kept frame replaced below goes after the lock
  std::unique_lock<std::mutex> hold(mLock);
  CameraDeviceClient* camera = mCameraClient.load();
  if (mVideoProcessor.load() == nullptr || camera == nullptr) {
    hold.unlock();
    CLogLine(mLogger, kLogInfo, kForwardVideoTag) << "Callbacks dropping video frame while waiting for VideoProcessor.";
    return;
  }
  int32_t width = 0, height = 0, pixelFormat = kCameraOtherFormat;
  uint8_t* held = GetDriverBuffer(camera, &width, &height, &pixelFormat);
  if (held == nullptr) return;
  uint32_t bytes = DriverBufferBytes(width, height, pixelFormat);
  // A held buffer goes back to the driver on every way out, a throw
  // included: one left out would keep the client's hand-out count raised,
  // and every later frame would be logged as a second hand-out.
  const auto commitHeld = [&] {
    uint8_t* const buffer = std::exchange(held, nullptr);
    if (buffer != nullptr) CommitDriverBuffer(camera, buffer, bytes);
  };
  TScopeGuard commitOnThrow(commitHeld);
  const CImageFormat format = CameraPixelFormatToImageFormat(pixelFormat);

  const bool formatChange = PackImageFormat(format) != mDriverFormat.load() || width != mDriverWidth.load() ||
                            height != mDriverHeight.load();
  // The sink is their only writer: a delivery of the same shape leaves them
  // as they are (each store is a full barrier on the way to the converter).
  if (formatChange) {
    mDriverFormat.store(PackImageFormat(format));
    mDriverWidth.store(width);
    mDriverHeight.store(height);
  }

  bool offline = false;
  if (formatChange) {
    commitHeld();
    offline = true;
    CLogLine(mLogger, kLogInfo, kForwardVideoTag)
        << "Processing the first frame offline since the driver's format has changed.";
  } else if ((reinterpret_cast<uintptr_t>(held) & 15u) != 0) {
    offline = true;
    WarnMisalignedBuffer();
  }

  CColorSpec colorSpec;
  if (frame) colorSpec = frame->GetSpec().GetTraits().mColorSpec;
  CCountedPtr<CAbstractFrame> made;
  const CDirectTargetKey directKey{hub.Get(), camera, held, PackImageFormat(format), width, height, colorSpec};
  // The delivery's picture is made only for a frame that needs one: the
  // kept frame over the driver's buffer already has it, and is converted
  // into as the sink keeps it (the sink lock is held until the delivery
  // ends and nothing else replaces it), without a reference of its own.
  const bool kept = !offline && mDirectTarget.frame && mDirectTarget.key == directKey &&
                    mDirectTarget.frame->GetReferenceCount() == 1;
  const CCountedPtr<CAbstractFrame>& dest = kept ? mDirectTarget.frame : made;
  if (offline) {
    const CAbstractFrameSpec destSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(),
                                      MakeDeliveryTraits(format, width, height, colorSpec), kMapModeReadWrite,
                                      kFrameSubtypeDefault);
    converter->GetTempFrame(made, destSpec);
    ThrowIfFailed(made ? kResultSuccess : kResultPointer);
  } else if (!kept) {
    stale = std::exchange(mDirectTarget, CDirectTarget());
    CImageBufferSpec over(MakeDeliveryTraits(format, width, height, colorSpec));
    over.AssignAdjacentPlanes(held, 0, 0, 0);
    const CAbstractFrameSpec deviceSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), kMapModeAny,
                                        kFrameSubtypeDefault);
    CAbstractFrameDevicePtr device;
    if (hub->GetDeviceSet()) device = hub->GetDeviceSet()->FindOrMakeDeviceForSpec(deviceSpec, true, true);
    CMemoryBufferDevicePtr memoryDevice(dynamic_cast<CMemoryBufferDevice*>(device.Get()));
    made = CCountedPtr<CAbstractFrame>(new CMemoryBufferFrame(over, memoryDevice, kMapModeReadWrite));
  }

  const CAbstractFrameConversion& conversion = DeliveryConversion(format.IsRGB());

  const auto convert = [&](const CCountedPtr<CAbstractFrame>& from, const CCountedPtr<CAbstractFrame>& into,
                           const CAbstractFrameConversion& how, CCountedPtr<CAbstractFrame>* made) -> UlqResult {
    try {
      return converter->Convert(from, into, how, made, "ZPTarnCallbacksDelivery", nullptr,
                                 CFrameConversionNodeDebugHelperPtr());
    } catch (int code) {
      return code;
    } catch (...) {
      return kResultUnexpected;
    }
  };
  CCountedPtr<CAbstractFrame> converted;
  UlqResult result = convert(frame, dest, conversion, &converted);
  // Not every pair of formats has a conversion of its own (RGB into packed
  // 4:2:2 has none): such a frame goes through NV12 at the driver's size,
  // which every format of the driver is made from. Without it a pipeline
  // still delivering RGB when the reader takes YUY2 would give the camera
  // no picture at all.
  if (result == kResultNotImpl && frame && format.mFormat != kFormatNV12 &&
      frame->GetSpec().GetTraits().GetFormatId() != kFormatNV12) {
    const CAbstractFrameSpec nv12Spec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(),
                                      MakeDeliveryTraits(CImageFormat(kFormatNV12), width, height, colorSpec),
                                      kMapModeReadWrite, kFrameSubtypeDefault);
    CCountedPtr<CAbstractFrame> between;
    converter->GetTempFrame(between, nv12Spec);
    CCountedPtr<CAbstractFrame> first;
    if (between && convert(frame, between, conversion, &first) >= 0) {
      converted.Clear();
      result = convert(first ? first : between, dest, DeliveryConversion(false), &converted);
    }
  }
  // A frame that already has the driver's format may come back as itself
  // (the converter aliases instead of copying): dest was not written, and
  // the frame's rows go into the driver's buffer, or the temporary frame,
  // by hand.
  if (result >= 0 && converted && converted.Get() != dest.Get()) {
    const auto* made = dynamic_cast<const CMemoryBufferFrame*>(converted.Get());
    auto* into = dynamic_cast<CMemoryBufferFrame*>(dest.Get());
    if (made == nullptr || into == nullptr) {
      result = kResultNotImpl;
    } else {
      CopyVisibleRows(made->GetBufferSpec(), into->GetBufferSpec(), offline ? nullptr : held + bytes);
    }
  }

  if (offline && result >= 0) {
    auto* temp = dynamic_cast<CMemoryBufferFrame*>(dest.Get());
    ThrowIfFailed(temp != nullptr ? kResultSuccess : kResultPointer);
    if (held != nullptr) {
      CopyPlanesIntoBuffer(temp->GetBufferSpec(), held, bytes);
    } else if (formatChange) {
      int32_t secondWidth = 0, secondHeight = 0, secondFormat = kCameraOtherFormat;
      held = GetDriverBuffer(camera, &secondWidth, &secondHeight, &secondFormat);
      if (held != nullptr) {
        bytes = DriverBufferBytes(secondWidth, secondHeight, secondFormat);
        // A buffer of another shape goes back unfilled.
        if (secondWidth == width && secondHeight == height && secondFormat == pixelFormat)
          CopyPlanesIntoBuffer(temp->GetBufferSpec(), held, bytes);
      }
    }
  }
  if (!offline) {
    if (result >= 0 && mDirectTarget.frame.Get() != dest.Get()) {
      stale = std::exchange(mDirectTarget, CDirectTarget{directKey, hub, dest});
    } else if (result < 0) {
      stale = std::exchange(mDirectTarget, CDirectTarget());
    }
  }
  if (result < 0) {
    CLogLine(mLogger, kLogError, kForwardVideoTag)
        << "Callbacks error " << int32_t(result) << " (" << ResultName(result) << ") converting delivery frame.";
  }
  commitHeld();
  if (width > 0 && height > 0 && mVideoTracker.load() != nullptr) mSizeReportPending.store(true);
}

// ---- Audio ----------------------------------------------------------------------

bool ZPTarnCallbacks::ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                         const CTimeValue& timestamp, const CTimeValue& duration,
                                         const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag) {
  try {
    ZPAutoCallbacks::ForwardAudioSample(buffer, when, timestamp, duration, offset, tag);
    CheckMetadataDelivery();
    ThrowIfFailed(buffer ? kResultSuccess : kResultPointer);
    if (mConnectionLink.load() == nullptr) {
      CLogLine(mLogger, kLogError, kForwardAudioTag) << "Error, audio buffer while there is no connection link!";
      return true;
    }
    if (mLinkLevel.load() < llEstabilished) {
      CLogLine(mLogger, kLogInfo, kForwardAudioTag) << "Dropping audio buffer while connection isn't completed yet.";
      return true;
    }
    // The audio device client lives for the engine's whole run: a pointer
    // read just before a detach is still valid.
    AudioDeviceClient* audio = mAudioClient.load();
    if (audio == nullptr) {
      CLogLine(mLogger, kLogInfo, kForwardAudioTag) << "Callbacks dropping audio buffer while waiting for VideoProcessor.";
      return true;
    }
    const CSoundTraits& traits = buffer->GetSoundTraits();
    if (traits.GetSampleType() != 2 || traits.GetChannelCount() != 2 || traits.GetSampleRate() != 44100) {
      CLogLine(mLogger, kLogError, kForwardAudioTag)
          << "Callbacks dropping audio buffer with invalid traits: [SampleType:" << GetSampleTypeName(traits.GetSampleType())
          << " Channels:" << traits.GetChannelCount() << " SampleRate:" << traits.GetSampleRate() << "].";
      return true;
    }
    const CFramePointer first = buffer->GetData();
    if (first.data == nullptr) return true;
    const int64_t frames = buffer->GetDataLength();
    // The device takes whole 4-byte frames: the count is the valid bytes / 4,
    // never the byte count (which would read four times past the samples).
    const int64_t validBytes = frames > 0 ? first.GetByteSize(frames) : 0;
    const int64_t count = std::min<int64_t>(validBytes / 4, int64_t(0xFFFFFFFFu / 4));
    audio->WriteAudioFrames(frames != 0 ? reinterpret_cast<const int16_t*>(first.data) : nullptr, uint32_t(count));
  } catch (int code) {
    CLogLine(mLogger, kLogError, kForwardAudioTag)
        << "Caught exception " << int32_t(code) << " (" << ResultName(code) << ") delivering audio frame.";
  } catch (...) {
    CLogLine(mLogger, kLogError, kForwardAudioTag) << "Caught unknown exception delivering audio frame.";
  }
  return true;
}
