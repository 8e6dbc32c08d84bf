/*
 * Runs H.264 decoding on a Direct3D 11 video decoder by filling in the steps that the shared
 * hardware manager and DXVA picture classes leave open. StartLib makes the decoder and its
 * surfaces, and StopLib releases them. In between, a job from the picture pool takes a surface
 * when it is prepared and keeps it in its tag, then PerformTask submits the buffers for that
 * surface. CheckForPendingResults later collects the status reports. Jobs and polls share one
 * video context, so both take the device's context lock around their calls to it.
 */
#include "libhwcodec/h2_d3d11_manager_win32.h"

#include <algorithm>
#include <cstring>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d11_video_decoder.h"
#include "frames/frame_kinds.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"

namespace {

// These names go into the log as the function of a line, and the tests look lines up by name and
// text together, so a change here has to be made there too.
constexpr const char* kStartLib = "H2D3D11Manager::StartLib";
constexpr const char* kPoll = "H2D3D11Manager::CheckForPendingResults";
constexpr const char* kPrepare = "H2D3D11Picture::CheckPreparation";
constexpr const char* kIssue = "H2D3D11Picture::PerformTask";

// Shared by GetDecodedFrameSpec and StartLib, so that the frames announced to callers and the
// surfaces really made have the same specification.
CAbstractFrameSpec DecoderFrameSpec(const CAbstractFrameDevicePtr& device, const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeDirect3D11, device->GetAdapterID().Get(), traits, kMapModeTarget,
                            kFrameSubtypeD3D11VideoDecoder);
}

// Called while the base class is being constructed, so missing parameters throw here before the
// member initializers read them. A device without an adapter gives 0.
int32_t ManufacturerOf(const H2D3D11ManagerParametersPtr& parameters) {
  const CAbstractAdapterIDPtr adapter = ThrowIfNull(parameters)->GetFrameDevice()->GetAdapterID();
  return adapter ? int32_t(adapter->GetManufacturer()) : 0;
}

}  // namespace

// ---- Parameters

H2D3D11ManagerParameters::H2D3D11ManagerParameters(const CAbstractFrameDevicePtr& device, bool reuseManagerAfterFlush,
                                                   const H2HardwarePixelRetrieverPtr& pixelRetriever,
                                                   const CDependencyStorePtr& dependencies, int32_t mode,
                                                   bool minimumIssueRequirement, int64_t dependencyBypassTime,
                                                   const H2HardwareRefTagHubPtr& tagHub, const char* name,
                                                   int32_t extraSurfaces)
    : H2HardwareManagerParameters(device, reuseManagerAfterFlush, pixelRetriever, dependencies, mode,
                                  minimumIssueRequirement, dependencyBypassTime, tagHub, name, 1),
      mExtraSurfaces(extraSurfaces) {}

UlqResult H2D3D11ManagerParameters::MakeManager(CCountedPtr<H2HardwareManager>* out,
                                                const H2HardwareRunningStatsPtr& stats, const CNALParSetsPtr&) {
  if (out == nullptr) return kResultPointer;
  // Emptied first, so a failed construction leaves the caller with an empty pointer and not an
  // earlier manager.
  out->Clear();
  H2D3D11ManagerPtr made;
  // The manager takes a counted pointer to these parameters and keeps them alive for as long as it
  // exists.
  const UlqResult result = SafeNew(made, H2D3D11ManagerParametersPtr(this), stats);
  if (result == kResultSuccess) *out = H2HardwareManagerPtr(made.Get());
  return result;
}

CAbstractFrameSpec H2D3D11ManagerParameters::GetDecodedFrameSpec(const CImageTraits& traits) {
  return DecoderFrameSpec(GetFrameDevice(), traits);
}

H2HardwarePixelRetrieverPtr H2D3D11ManagerParameters::MakePixelRetriever() {
  // The inner retriever is chosen by the device's adapter; the staging one wraps it and hands on
  // to it, so the adapter's choice holds with or without a converter.
  const H2HardwarePixelRetrieverPtr inner = MakeAdapterPixelRetriever(GetFrameDevice());
  if (!mConverter) return inner;
  return H2HardwarePixelRetrieverPtr(new H2HardwareStagingPixelRetriever(inner, mConverter));
}

// ---- Manager

H2D3D11Manager::H2D3D11Manager(const H2D3D11ManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats)
    : H2HardwareManager(parameters, stats ? stats : H2HardwareRunningStatsPtr(new H2HardwareRunningStats()),
                        ManufacturerOf(parameters)),
      mD3D11Parameters(parameters),
      mPicturePool(new TRecycledCountedObjectStore<H2D3D11Picture, H2D3D11Manager*>(nullptr, this)),
      mResultPool(new TRecycledCountedObjectStore<H2D3D11PictureResult>(nullptr)),
      mSurfaceCount(parameters->GetExtraSurfaces() + kDecoderSurfaces) {}

H2D3D11Manager::~H2D3D11Manager() {
  // The worker stops the library on its way out while this part is alive.
  Stop(true);
  // Returns at once when the worker has already released the decoder, so the second call costs
  // nothing.
  StopLib();
  // Pooled jobs hold a plain pointer to this manager, so the pools are emptied while it still
  // exists.
  mResultPool.Clear();
  mPicturePool.Clear();
}

H2HardwarePicturePtr H2D3D11Manager::TakePicture() { return H2HardwarePicturePtr(mPicturePool->Take(true).Get()); }

int32_t H2D3D11Manager::GetMaxPicturesInFlight() {
  // Counts as 0 surfaces before the start. The tests expect 9 pictures for 10 surfaces, but 15 for
  // 48, where the surfaces are no longer the limit.
  const int32_t surfaces = mDecoder && mDecoder->GetStore() ? mDecoder->GetStore()->GetOutstandingCount() : 0;
  return H2DxvaMaxPicturesInFlight(H2HardwareManager::GetMaxPicturesInFlight(), surfaces);
}

UlqResult H2D3D11Manager::StartLib() {
  if (mDecoder) return kResultSuccess;
  LogPrintf(GetLogger(), kStartLib, kLogInfo, "Starting D3D11 video decoder.");
  const CAbstractFrameDevicePtr& device = mD3D11Parameters->GetFrameDevice();
  CAbstractFrameSpec spec = DecoderFrameSpec(device, GetOutputTraits());
  // Empty when the device is of another kind; the creation below then answers kResultPointer,
  // which becomes the start's failure code.
  const CDirect3D11DevicePtr d3d = SignatureDynamicCast<CDirect3D11Device>(device);
  int surfaces = mSurfaceCount;
  CDirect3D11VideoDecoderPtr made;
  const UlqResult result = CDirect3D11VideoDecoderCreator::New(made, d3d, spec, surfaces);
  if (result != kResultSuccess) {
    LogPrintf(GetLogger(), kStartLib, kLogError, "Error %d (%s) starting D3D11 decoder.", result, ResultName(result));
    return result;
  }
  // Set on success alone, so after a failure IsLibraryStarted stays false and a later call tries
  // again.
  mDecoder = made;
  return kResultSuccess;
}

UlqResult H2D3D11Manager::StopLib() {
  if (!mDecoder) return kResultSuccess;
  // Tags carry surfaces of this decoder's store. They are unbound and the retriever is stopped
  // while the decoder still exists; the decoder goes last.
  GetTagHub().WipeAllTags();
  if (const H2HardwarePixelRetrieverPtr& retriever = mD3D11Parameters->GetPixelRetriever()) retriever->StopRetrieving();
  mDecoder.Clear();
  return kResultSuccess;
}

ID3D11VideoContext* H2D3D11Manager::GetVideoContext() const {
  return mDecoder ? mDecoder->GetVideoContext() : nullptr;
}

ID3D11VideoDecoder* H2D3D11Manager::GetVideoDecoder() const { return mDecoder ? mDecoder->GetDecoder() : nullptr; }

void H2D3D11Manager::CheckForPendingResults() {
  const CAbstractFrameDevicePtr& device = mD3D11Parameters->GetFrameDevice();
  // No output view: this operation reads status and begins no frame.
  H2D3D11FrameOperation status(this, nullptr);
  H2DxvaPollStatus(
      *this, *mResultPool, H2D3D11FrameOperation::kStatusRecords,
      [&] {
        // The lock covers the read alone. The records are taken out and handled after it is
        // released, so handling reports does not keep a job from issuing.
        CDeviceContextGuard lock(device);
        status.ReadStatus(false);
      },
      [&](int32_t i, H2Dxva::DXVA_Status_H264& record) { status.GetStatusEntry(i, record); }, kPoll);
}

// ---- Decode job

H2D3D11Picture::H2D3D11Picture(const CRecycledCountedObjectStorePtr& store, H2D3D11Manager* manager)
    : H2DxvaH264Picture(store, manager), mD3D11Manager(manager) {}

// Preparation asks this first; without a decoder it ends with kD2PrepareStateInvalid, before
// AcquireTarget uses the decoder's store.
bool H2D3D11Picture::HasDecoder() { return mD3D11Manager != nullptr && mD3D11Manager->GetDecoder(); }

bool H2D3D11Picture::UsesLongFormat() const {
  const CDirect3D11VideoDecoderPtr& decoder = mD3D11Manager->GetDecoder();
  // A raw value of 2 selects the short slice entries of 10 bytes; other values, and a missing
  // decoder, give the long ones of 864 bytes.
  return !decoder || decoder->GetConfig().ConfigBitstreamRaw != 2;
}

// A surface is named by its slice in the decoder's texture array. For a frame of another kind the
// index is left untouched.
bool H2D3D11Picture::GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const {
  const auto* d3d = dynamic_cast<const CDirect3D11Frame*>(&frame);
  if (d3d == nullptr) return false;
  index = d3d->GetArraySlice();
  return true;
}

UlqResult H2D3D11Picture::AcquireTarget(const CCountedPtr<H2Picture>&, int32_t& surfaceIndex) {
  // A re-prepared job (the second field of a frame) keeps its surface.
  CAbstractFramePtr frame = tag->surfaceFrame;
  if (!frame) {
    const UlqResult taken = TakeSurface(*mD3D11Manager->GetDecoder()->GetStore(), kPrepare, frame);
    if (taken != kResultSuccess) return taken;
  }
  // The frame's kind is checked before it is stored, so a newly taken frame of the wrong kind does
  // not end up in the tag.
  const CCountedPtr<CDirect3D11Frame> d3d = SignatureDynamicCast<CDirect3D11Frame>(frame);
  if (!d3d) return kResultPointer;
  tag->surfaceFrame = frame;
  surfaceIndex = d3d->GetArraySlice();
  return kResultSuccess;
}

int32_t H2D3D11Picture::PerformTask() {
  ChangeState(kH2PicQueued, kH2PicQueued);
  if (!tag || !tag->surfaceFrame) return kD2TagOrFrameMissing;
  // Taken before the lock, so the time given to MarkIssued includes any wait for the context.
  const int64_t start = mD3D11Manager->Now();
  const CCountedPtr<CDirect3D11Frame> frame = SignatureDynamicCast<CDirect3D11Frame>(tag->surfaceFrame);
  if (!frame) {
    LogPrintf(Logger(), kIssue, kLogError, "Invalid frame type issuing picture.");
    return kResultPointer;
  }
  // Taken after the checks, so a rejected job does not touch the context, and released on each way
  // out, including the error returns.
  CDeviceContextGuard lock(mD3D11Manager->GetD3D11Parameters()->GetFrameDevice());
  // Issue reports failures by throwing their codes. They are turned into return values here, and
  // MarkIssued is skipped, so a failed job is not marked as issued.
  try {
    Issue(frame->GetDecoderOutputView());
  } catch (UlqResult code) {
    LogPrintf(Logger(), kIssue, kLogError, "Error %d (%s) while issuing picture.", code, ResultName(code));
    return code;
  } catch (...) {
    LogPrintf(Logger(), kIssue, kLogError, "Error %d (%s) while issuing picture.", kResultUnexpected,
              ResultName(kResultUnexpected));
    return kResultUnexpected;
  }
  MarkIssued(start);
  return kResultSuccess;
}

void H2D3D11Picture::Issue(ID3D11VideoDecoderOutputView* view) {
  H2D3D11FrameOperation frame(mD3D11Manager, view);
  // The shared code decides the buffers and their order. The first function copies a finished
  // block into a buffer; the second sets the length of one that was filled in place.
  IssueBuffers<H2D3D11BufferOperation>(
      frame, static_cast<const H2D3D11VideoLink*>(mD3D11Manager),
      [](H2D3D11BufferOperation& buffer, const void* data, uint32_t length) { buffer.Upload(data, length, false); },
      [](H2D3D11BufferOperation& buffer, uint32_t length) { buffer.SetUsedSize(length); });
}
