/*
 * Drives H.264 decoding through an IDirectXVideoDecoder, from creating the decoder to reading back
 * its status reports. The manager owns the decoder and the pools of jobs and results; a job takes
 * one of the decoder's surfaces into its tag while it is prepared, and later issues its buffers
 * against that surface. Each decoder call passes through one helper and comes back as a code,
 * which the buffer and frame records either return or throw, as their noRaise argument says. An
 * issue runs in the order begin, fill and describe buffers, execute, end, and the destructors undo
 * what an exception leaves open. Completion is learned separately, by status queries whose records
 * are matched to jobs by surface index.
 */
#include "libhwcodec/h2_dxva_manager_win32.h"

#include <algorithm>
#include <cstring>

#include "libhwcodec/h2_dxva_operation_common.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/dxva_decoder.h"
#include "frames/dxva/dxva_device_manager.h"
#include "frames/dxva/dxva_library.h"
#include "frames/dxva/dxva_signatures.h"
#include "frames/frame_kinds.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"

namespace {

// The function names under which this back-end's log lines are written.
constexpr const char* kDxva2StartLib = "H2DXVAManager::StartLib";
constexpr const char* kDxva2Poll = "H2DXVAManager::CheckForPendingResults";
constexpr const char* kDxva2Prepare = "H2DXVAPicture::CheckPreparation";
constexpr const char* kDxva2Issue = "H2DXVAPicture::PerformTask";



// A decoder call's code; E_POINTER when the manager has no decoder.
template <class Call>
UlqResult CallDecoder(const H2DXVAManager* manager, Call&& call) {
  // The interface is asked for anew on each call, so a record that outlives the decoder gets a
  // failure code instead of using a stale pointer. Callers compare the result with 0, so any other
  // code counts as a failure.
  IDirectXVideoDecoder* decoder = manager->GetVideoDecoder();
  if (decoder == nullptr) return kResultPointer;
  return UlqResult(call(decoder));
}

}  // namespace

// ---- Parameters

H2DXVAManagerParameters::H2DXVAManagerParameters(const CCountedPtr<CDXVALibrary>& library,
                                                 const CAbstractFrameDevicePtr& device, bool reuseManagerAfterFlush,
                                                 const H2HardwarePixelRetrieverPtr& pixelRetriever,
                                                 const CDependencyStorePtr& dependencies, int32_t mode,
                                                 bool minimumIssueRequirement, int64_t dependencyBypassTime,
                                                 const H2HardwareRefTagHubPtr& tagHub, const char* name,
                                                 int32_t extraSurfaces)
    : H2HardwareManagerParameters(device, reuseManagerAfterFlush, pixelRetriever, dependencies, mode,
                                  minimumIssueRequirement, dependencyBypassTime, tagHub, name, 1),
      mLibrary(library),
      mExtraSurfaces(extraSurfaces) {}

// Defined here because the header only forward-declares CDXVALibrary, which the mLibrary pointer
// refers to.
H2DXVAManagerParameters::~H2DXVAManagerParameters() = default;

UlqResult H2DXVAManagerParameters::MakeManager(CCountedPtr<H2HardwareManager>* out,
                                               const H2HardwareRunningStatsPtr& stats, const CNALParSetsPtr&) {
  // The output is emptied before anything is made, so after a failure the caller does not keep an
  // earlier manager. The new manager holds a counted pointer to these parameters, which therefore
  // must themselves be owned by counted pointers.
  if (out == nullptr) return kResultPointer;
  out->Clear();
  H2DXVAManagerPtr made;
  const UlqResult result = SafeNew(made, H2DXVAManagerParametersPtr(this), stats);
  if (result == kResultSuccess) *out = H2HardwareManagerPtr(made.Get());
  return result;
}

CAbstractFrameSpec H2DXVAManagerParameters::GetDecodedFrameSpec(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeDirect3D9, GetFrameDevice()->GetAdapterID().Get(), traits, kMapModeTarget,
                            kFrameSubtypeD3D9VideoDecoder);
}

// ---- Buffer and frame records

H2DXVABufferOperation::~H2DXVABufferOperation() {
  // Gives back a buffer still held when an exception unwinds the issue. It must not raise, since
  // throwing from a destructor during unwinding ends the program.
  if (mData != nullptr) Release(true);
}

// Size and pointer are valid only until Release, while mAcquired stays set after it. That flag
// both refuses a second Acquire and lets Describe accept a buffer that has already been given
// back.
UlqResult H2DXVABufferOperation::Acquire(uint32_t minimumSize, bool noRaise) {
  if (mAcquired) return H2Dxva::FinishOperation(kD2BufferAlreadyAcquired, noRaise);
  void* data = nullptr;
  UINT size = 0;
  const UlqResult r =
      CallDecoder(mManager, [&](IDirectXVideoDecoder* d) { return d->GetBuffer(UINT(mType), &data, &size); });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  if (data == nullptr) return H2Dxva::FinishOperation(kD2NoBufferReturned, noRaise);
  mData = static_cast<uint8_t*>(data);
  mSize = size;
  // mAcquired is still false here, so a buffer that proved too small can never be described to the
  // decoder. If giving it back fails, that code is reported instead of kD2BufferTooSmall.
  if (mSize < minimumSize) {
    const UlqResult released = Release(noRaise);
    if (released != 0) return released;
    return H2Dxva::FinishOperation(kD2BufferTooSmall, noRaise);
  }
  mAcquired = true;
  return 0;
}

// On failure the pointer is kept, so the destructor tries once more. On success the size drops to
// 0, after which SetUsed refuses every length but 0.
UlqResult H2DXVABufferOperation::Release(bool noRaise) {
  if (mData == nullptr) return H2Dxva::FinishOperation(kD2BufferAlreadyReleased, noRaise);
  const UlqResult r = CallDecoder(mManager, [&](IDirectXVideoDecoder* d) { return d->ReleaseBuffer(UINT(mType)); });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  mData = nullptr;
  mSize = 0;
  return 0;
}

void H2DXVABufferOperation::Copy(const void* data, uint32_t length) {
  // The length is checked before the copy, so an oversized record throws without a byte being
  // written.
  SetUsed(length);
  if (length != 0) std::memcpy(mData, data, length);
}

// Must run between Acquire and Release, while mSize holds the real size. The used size itself
// survives Release, because Describe reads it afterwards.
void H2DXVABufferOperation::SetUsed(uint32_t length) {
  if (length > mSize) ThrowIfFailed(kD2UsedSizeTooBig);
  mUsed = length;
}

UlqResult H2DXVABufferOperation::Send(const void* data, uint32_t length, bool noRaise) {
  const UlqResult r = Acquire(length, noRaise);
  if (r != 0) return r;
  Copy(data, length);
  return Release(noRaise);
}

UlqResult H2DXVABufferOperation::Describe(DXVA2_DecodeBufferDesc& description, uint32_t macroblocks) const {
  // A used size of 0 is refused, so an empty bitstream or a slice buffer without entries fails the
  // issue here. The code is only returned; AddBuffer decides whether to throw it.
  if (!mAcquired || mUsed == 0) return kD2BufferNotFilled;
  description = DXVA2_DecodeBufferDesc{};
  description.CompressedBufferType = DWORD(mType);
  description.DataSize = mUsed;
  description.NumMBsInBuffer = macroblocks;
  return 0;
}

H2DXVAFrameOperation::~H2DXVAFrameOperation() {
  // State 1 means begun and not yet ended. A frame abandoned by an exception is ended here,
  // without raising.
  if (mState == 1) End(true);
}

UlqResult H2DXVAFrameOperation::Begin(bool noRaise) {
  // States run from 0 (new) through 1 (begun) to 2 (ended) and never go back, so one record serves
  // one frame. A record made for status queries has no surface and is refused here.
  if (mState != 0 || mSurface == nullptr) return H2Dxva::FinishOperation(kD2BadSurfaceOrState, noRaise);
  const UlqResult r =
      CallDecoder(mManager, [&](IDirectXVideoDecoder* d) { return d->BeginFrame(mSurface, nullptr); });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  mState = 1;
  return 0;
}

UlqResult H2DXVAFrameOperation::AddBuffer(const H2DXVABufferOperation& buffer, uint32_t macroblocks, bool noRaise) {
  if (mState != 1) return H2Dxva::FinishOperation(kD2FrameOpNotBegun, noRaise);
  if (mCount < 0 || mCount >= kMaxBuffers) return H2Dxva::FinishOperation(kD2BadSurfaceOrState, noRaise);
  // The count rises only after a successful description, so a refused buffer leaves its slot to
  // the next one.
  const UlqResult r = buffer.Describe(mDescriptions[mCount], macroblocks);
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  ++mCount;
  return 0;
}

UlqResult H2DXVAFrameOperation::Execute(bool noRaise) {
  if (mState != 1 || mCount <= 0) return H2Dxva::FinishOperation(kD2NothingToExecute, noRaise);
  mExecute = DXVA2_DecodeExecuteParams{};
  mExecute.NumCompBuffers = UINT(mCount);
  // The decoder reads the descriptions straight from this record's own array. The count is reset
  // only on success, so a failed call leaves the list as it was.
  mExecute.pCompressedBuffers = mDescriptions;
  const UlqResult r = CallDecoder(mManager, [&](IDirectXVideoDecoder* d) { return d->Execute(&mExecute); });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  mCount = 0;
  return 0;
}

UlqResult H2DXVAFrameOperation::End(bool noRaise) {
  if (mState != 1) return H2Dxva::FinishOperation(kD2FrameOpNotBegun, noRaise);
  // Ended before the call, so a failing end is never repeated on unwinding.
  mState = 2;
  return H2Dxva::FinishOperation(
      CallDecoder(mManager, [](IDirectXVideoDecoder* d) { return d->EndFrame(nullptr); }), noRaise);
}

UlqResult H2DXVAFrameOperation::ReadStatus(bool noRaise) {
  // A query goes through Execute with extension data alone and does not change the state, which is
  // why it can be repeated and the destructor has no frame to end.
  if (mState != 0) return H2Dxva::FinishOperation(kD2BadStatusState, noRaise);
  // Records the driver leaves unwritten then carry report number 0, which the poll skips. Without
  // the clearing, reports of the previous query would be read again and the poll could go on
  // finding them.
  std::memset(mStatusArea, 0, sizeof mStatusArea);
  mExtension = DXVA2_DecodeExtensionData{};
  mExtension.Function = H2Dxva::kStatusReportFunction;
  mExtension.pPrivateOutputData = mStatusArea;
  mExtension.PrivateOutputDataSize = sizeof mStatusArea;
  mExecute = DXVA2_DecodeExecuteParams{};
  mExecute.pExtensionData = &mExtension;
  return H2Dxva::FinishOperation(
      CallDecoder(mManager, [&](IDirectXVideoDecoder* d) { return d->Execute(&mExecute); }), noRaise);
}

UlqResult H2DXVAFrameOperation::GetStatus(int32_t index, H2Dxva::DXVA_Status_H264& entry) const {
  if (index < 0 || index >= kStatusRecords) return kD2StatusIndexTooBig;
  // Records are 12 bytes and lie back to back: index 16 starts at byte 192 and ends at 204, the
  // size of the area.
  std::memcpy(&entry, mStatusArea + size_t(index) * sizeof entry, sizeof entry);
  return 0;
}

// ---- Status result

void H2DXVAPictureResult::Assign(const H2Dxva::DXVA_Status_H264& record) {
  reportedPicture = record.CurrPic.bPicEntry;
  fieldPic = record.field_pic_flag;
  function = record.bDXVA_Func;
  bufferType = record.bBufType;
  reserved = record.bReserved8Bits;
  macroblocks = record.wNumMbsAffected;
  // Number 0 marks an empty record, so the number, status and reset flag keep their earlier
  // values.
  if (record.StatusReportFeedbackNumber == 0) return;
  reportNumber = static_cast<int32_t>(record.StatusReportFeedbackNumber);
  status = record.bStatus;
  resetFlag = record.bStatus >= 3;
}

void H2DXVAPictureResult::Print(CStringBuilder& text) {
  CStringBuilder line;
  // The picture byte is split into index and flag: 133 prints as 5/1.
  line.AppendFormat(200, "[DXVAPicResult Report:%d Status:%d Pic:%d/%d Field:%d Func:%d Type:%d Rsvd:%d MBs:%d]",
                    reportNumber, status, reportedPicture & 127, reportedPicture >> 7, fieldPic, function, bufferType,
                    reserved, macroblocks);
  text << line;
}

UlqResult H2DXVAPictureResult::MatchPicture(H2HardwarePicture& job) {
  auto* dxvaJob = dynamic_cast<H2DXVAPicture*>(&job);
  if (dxvaJob == nullptr) return kResultPointer;
  // A job without a tag leaves the expected surface as it was, which is -1 after Clear. The index
  // is not cut to 7 bits here, so a surface the decoder does not know also stays -1.
  if (job.tag) {
    auto* manager = dynamic_cast<H2DXVAManager*>(job.GetManager());
    expectedSurface = manager != nullptr ? manager->IndexOfSurface(job.tag->surfaceFrame.Get()) : -1;
  }
  return kResultSuccess;
}

LogLevel H2DXVAPictureResult::GetReportLevel(CStringBuilder& text) {
  return H2DxvaStatusReportLevel(reportedPicture, expectedSurface, text);
}

void H2DXVAPictureResult::Clear() {
  expectedSurface = -1;
  reportedPicture = 0;
  fieldPic = 0;
  function = 0;
  bufferType = 0;
  reserved = 0;
  macroblocks = 0;
  H2HardwarePictureResult::Clear();
}

bool H2DXVAPictureResult::PrepareToRecycle() {
  // The record's own fields are reset before it goes back to the pool, so the surface expected for
  // one job cannot be compared with the report of another.
  Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}

// ---- Manager

H2DXVAManager::H2DXVAManager(const H2DXVAManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats)
    : H2HardwareManager(parameters, stats ? stats : H2HardwareRunningStatsPtr(new H2HardwareRunningStats()),
                        [&] {
                          // Runs before any member is initialised, so it reads the constructor's
                          // argument and not mDXVAParameters. A device without an adapter ID gives
                          // manufacturer 0.
                          const CAbstractAdapterIDPtr adapter =
                              ThrowIfNull(ThrowIfNull(parameters)->GetFrameDevice().Get())->GetAdapterID();
                          return adapter ? int32_t(adapter->GetManufacturer()) : 0;
                        }()),
      mDXVAParameters(parameters),
      mPicturePool(new TRecycledCountedObjectStore<H2DXVAPicture, H2DXVAManager*>(nullptr, this)),
      mResultPool(new TRecycledCountedObjectStore<H2DXVAPictureResult>(nullptr)),
      mSurfaceCount(parameters->GetExtraSurfaces() + kDecoderSurfaces) {}

// The decoder goes before the pools, and both calls reach this class's versions even if a derived
// class overrides them. The picture pool was given a raw pointer to this manager, so it is emptied
// while the manager still exists.
H2DXVAManager::~H2DXVAManager() {
  Stop(true);
  StopLib();
  mResultPool.Clear();
  mPicturePool.Clear();
}

H2HardwarePicturePtr H2DXVAManager::TakePicture() { return H2HardwarePicturePtr(mPicturePool->Take(true).Get()); }

// Until the decoder and its back buffers exist, the surface count passed on is 0.
int32_t H2DXVAManager::GetMaxPicturesInFlight() {
  const int32_t surfaces = mDecoder && mDecoder->GetBackBuffers() ? mDecoder->GetBackBuffers()->GetSurfaceCount() : 0;
  return H2DxvaMaxPicturesInFlight(H2HardwareManager::GetMaxPicturesInFlight(), surfaces);
}

IDirectXVideoDecoder* H2DXVAManager::GetVideoDecoder() const { return mDecoder ? mDecoder->GetDecoder() : nullptr; }

int32_t H2DXVAManager::IndexOfSurface(CAbstractFrame* frame) const {
  // -1 also stands for no frame and no decoder; the decode job masks it to 7 bits, which makes it
  // 127.
  if (frame == nullptr || !mDecoder || !mDecoder->GetBackBuffers()) return -1;
  return mDecoder->GetBackBuffers()->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(frame));
}

UlqResult H2DXVAManager::StartLib() {
  if (mDecoder) return kResultSuccess;
  // This code is what gets logged and returned when the time base denominator is still 0, in which
  // case no device object is made.
  UlqResult result = kD2StreamSpecNotSet;
  if (GetTimeBaseDenominator() != 0) {
    LogPrintf(GetLogger(), kDxva2StartLib, kLogInfo, "Starting DXVA decoder.");
    const CDirect3D9DevicePtr d3d9 = SignatureDynamicCast<CDirect3D9Device>(mDXVAParameters->GetFrameDevice());
    result = CDXVADeviceManagerCreator::New(mDeviceManager, mDXVAParameters->GetLibrary(), d3d9);
    if (result == kResultSuccess) {
      // The surface count is the fixed 28 plus the extra ones from the parameters: 20 extra ask
      // for 48.
      result = CDXVADecoderCreator::New(mDecoder, mDeviceManager, GetOutputTraits(), mSurfaceCount,
                                        GetTimeBaseNumerator(), GetTimeBaseDenominator());
      if (result == kResultSuccess) return kResultSuccess;
      // Dropped so that a later start begins with a new device manager.
      mDeviceManager.Clear();
    }
  }
  LogPrintf(GetLogger(), kDxva2StartLib, kLogError, "Error %d (%s) starting DXVA decoder.", result, ResultName(result));
  return result;
}

UlqResult H2DXVAManager::StopLib() {
  if (!mDecoder) return kResultSuccess;
  // Tags carry frames of the decoder's surfaces, so they are wiped and the pixel retriever is
  // stopped while the decoder still exists. The decoder then goes before the device manager it was
  // made from. A second call finds no decoder and does nothing.
  GetTagHub().WipeAllTags();
  if (const H2HardwarePixelRetrieverPtr& retriever = mDXVAParameters->GetPixelRetriever()) retriever->StopRetrieving();
  mDecoder.Clear();
  mDeviceManager.Clear();
  return kResultSuccess;
}

void H2DXVAManager::CheckForPendingResults() {
  // No surface is needed, since the record is never begun. ReadStatus raises so that the shared
  // poll can catch the code and log it; GetStatus needs no check because the poll stays below
  // kStatusRecords.
  H2DXVAFrameOperation status(this, nullptr);
  H2DxvaPollStatus(
      *this, *mResultPool, H2DXVAFrameOperation::kStatusRecords, [&] { status.ReadStatus(false); },
      [&](int32_t i, H2Dxva::DXVA_Status_H264& record) { status.GetStatus(i, record); }, kDxva2Poll);
}

// ---- Decode job

H2DXVAPicture::H2DXVAPicture(const CRecycledCountedObjectStorePtr& store, H2DXVAManager* manager)
    : H2DxvaH264Picture(store, manager), mDXVAManager(manager) {}

bool H2DXVAPicture::HasDecoder() { return mDXVAManager != nullptr && mDXVAManager->GetDecoder(); }

bool H2DXVAPicture::UsesLongFormat() const {
  const CDXVADecoderPtr& decoder = mDXVAManager->GetDecoder();
  // Only a raw bitstream setting of 2 selects the short slice records; every other value, and a
  // missing decoder, selects the long ones.
  return !decoder || decoder->GetConfig().ConfigBitstreamRaw != 2;
}

bool H2DXVAPicture::GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const {
  // A frame of another kind leaves index untouched.
  if (dynamic_cast<CDirect3D9Frame*>(&frame) == nullptr) return false;
  index = mDXVAManager->IndexOfSurface(&frame) & 0x7F;
  return true;
}

UlqResult H2DXVAPicture::AcquireTarget(const CCountedPtr<H2Picture>&, int32_t& surfaceIndex) {
  // The second field of a frame decodes into its first field's target.
  CAbstractFramePtr frame = tag->surfaceFrame;
  if (!frame) {
    // Needs a tag and a started decoder, as both are used unchecked. The wait for a free surface
    // is bounded by kSurfaceWait, 20 ms, and the tag receives the frame only on success.
    const UlqResult taken = TakeSurface(*mDXVAManager->GetDecoder()->GetBackBuffers(), kDxva2Prepare, frame);
    if (taken != kResultSuccess) return taken;
    tag->surfaceFrame = frame;
  }
  surfaceIndex = mDXVAManager->IndexOfSurface(frame.Get()) & 0x7F;
  return kResultSuccess;
}

int32_t H2DXVAPicture::PerformTask() {
  ChangeState(kH2PicQueued, kH2PicQueued);
  if (!tag || !tag->surfaceFrame) return kD2TagOrFrameMissing;
  // Taken before any decoder call, so the time handed to MarkIssued includes the whole issue.
  const int64_t start = mDXVAManager->Now();
  const CCountedPtr<CDirect3D9Frame> frame = SignatureDynamicCast<CDirect3D9Frame>(tag->surfaceFrame);
  if (!frame) {
    LogPrintf(Logger(), kDxva2Issue, kLogError, "Invalid frame type issuing picture.");
    return kResultPointer;
  }
  try {
    Issue(frame->GetSurface());
  } catch (UlqResult code) {
    // By now Issue has unwound: its buffers are released and a begun frame is ended, so only the
    // code is left to report.
    LogPrintf(Logger(), kDxva2Issue, kLogError, "Error %d (%s) while issuing picture.", code, ResultName(code));
    return code;
  }
  MarkIssued(start);
  return kResultSuccess;
}

void H2DXVAPicture::Issue(IDirect3DSurface9* surface) {
  H2DXVAFrameOperation frame(mDXVAManager, surface);
  // Sending with noRaise false turns a failed upload into an exception, so the lambda can ignore
  // the returned code.
  IssueBuffers<H2DXVABufferOperation>(
      frame, mDXVAManager,
      [](H2DXVABufferOperation& buffer, const void* data, uint32_t length) { buffer.Send(data, length, false); },
      [](H2DXVABufferOperation& buffer, uint32_t length) { buffer.SetUsed(length); });
}
