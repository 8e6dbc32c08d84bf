/*
 * Wraps the Direct3D 11 video-context calls for one decoder buffer, one frame or one status query.
 * A buffer is acquired, filled and released; its type and used size outlive the release, and the
 * frame record turns them into descriptions that Execute submits between Begin and End. Driver
 * calls pass through CallContext, which turns exceptions into result codes, and
 * H2Dxva::FinishOperation then applies the noRaise choice. Small state fields enforce the order of
 * calls, and the destructors use them to decide whether a release or an end is still owed.
 */
#include "libhwcodec/h2_d3d11_operations_win32.h"

#include <comdef.h>

#include <cstring>
#include <string>

#include "libhwcodec/h2_dxva_operation_common.h"
#include "h264/blitter/blitter_results.h"

namespace {

// The wrappers' unit as the log lines name it, each separator doubled.
constexpr const char* kLinkUnit = "libhwcodec\\\\H2D3D11Link";

// Reported in the log as the place of each call; these are fixed values, so moving code in this
// file does not change them.
constexpr int32_t kAcquireLine = 202;
constexpr int32_t kReleaseLine = 240;
constexpr int32_t kBeginLine = 322;
constexpr int32_t kExecuteLine = 346;
constexpr int32_t kEndLine = 360;
constexpr int32_t kReadStatusLine = 380;



// The description the error's error information carries, empty without
// one (read through the interface, so no COM support library is needed).
std::string DescriptionOf(const _com_error& error) {
  IErrorInfo* info = error.ErrorInfo();  // a reference of our own
  if (info == nullptr) return std::string();
  BSTR wide = nullptr;
  std::string text;
  if (SUCCEEDED(info->GetDescription(&wide)) && wide != nullptr) {
    // With -1 as input length the count includes the terminating zero: "abc" gives 4, the string
    // is sized to 4 for the conversion, then cut to 3. An empty description gives 1 and is
    // skipped.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length > 1) {
      text.resize(size_t(length));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
      text.resize(size_t(length - 1));
    }
    SysFreeString(wide);
  }
  info->Release();
  return text;
}

// One video-context call: its HRESULT, or the code of what it threw with a
// line naming the call's place, so a driver's exception never leaves the
// job.
template <class Call>
UlqResult CallContext(const H2D3D11VideoLink* link, const char* function, int32_t line, Call&& call) {
  try {
    return UlqResult(call());
  } catch (const _com_error& error) {
    const HRESULT code = error.Error();
    const std::string text = DescriptionOf(error);
    LogPrintf(link->GetLinkLogger(), function, kLogError, "D3D11Video: Caught _com_error %08X (%s) at \"%s\":%d.",
              unsigned(code), text.empty() ? "(null)" : text.c_str(), kLinkUnit, line);
    return UlqResult(code);
  } catch (...) {
    LogPrintf(link->GetLinkLogger(), function, kLogError, "D3D11Video: Caught unknown exception at \"%s\":%d.",
              kLinkUnit, line);
    return UlqResult(E_UNEXPECTED);
  }
}

}  // namespace

H2D3D11BufferOperation::~H2D3D11BufferOperation() {
  // Passes true because an exception leaving a destructor would end the process; a failure code is
  // dropped here.
  if (mData != nullptr) Release(true);
}

UlqResult H2D3D11BufferOperation::Acquire(uint32_t minimumSize, bool noRaise) {
  // Release does not clear mFilled, so a record that acquired successfully once refuses a second
  // try. A failed attempt leaves it false.
  if (mFilled) return H2Dxva::FinishOperation(kD2BufferAlreadyAcquired, noRaise);
  UINT size = 0;
  void* data = nullptr;
  const UlqResult r = CallContext(mLink, "H2D3D11BufferOperation::Acquire", kAcquireLine, [&] {
    return mLink->GetVideoContext()->GetDecoderBuffer(mLink->GetVideoDecoder(),
                                                      D3D11_VIDEO_DECODER_BUFFER_TYPE(mType), &size, &data);
  });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  // A call can report success yet hand out no pointer; mData then stays null, so the destructor
  // has nothing to release.
  if (data == nullptr) return H2Dxva::FinishOperation(kD2NoBufferReturned, noRaise);
  mData = static_cast<uint8_t*>(data);
  mSize = size;
  // Asked for 1000 bytes and given 800, the buffer goes back and kD2BufferTooSmall results. mData
  // has to be set before this point, since Release refuses a null one. If the release itself
  // fails, its code is reported instead.
  if (mSize < minimumSize) {
    const UlqResult released = Release(noRaise);
    if (released != 0) return released;
    return H2Dxva::FinishOperation(kD2BufferTooSmall, noRaise);
  }
  mFilled = true;
  return 0;
}

UlqResult H2D3D11BufferOperation::Release(bool noRaise) {
  if (mData == nullptr) return H2Dxva::FinishOperation(kD2BufferAlreadyReleased, noRaise);
  const UlqResult r = CallContext(mLink, "H2D3D11BufferOperation::Release", kReleaseLine, [&] {
    return mLink->GetVideoContext()->ReleaseDecoderBuffer(mLink->GetVideoDecoder(),
                                                          D3D11_VIDEO_DECODER_BUFFER_TYPE(mType));
  });
  // On failure mData is kept, so the destructor tries the release once more.
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  mData = nullptr;
  // With the size at 0, a later CopyIn of any bytes throws instead of writing through the null
  // pointer. mUsedSize stays, because FillDescription needs it after the release.
  mSize = 0;
  return 0;
}

void H2D3D11BufferOperation::CopyIn(const void* data, uint32_t length) {
  // Checks the length before any byte is written, so an oversized copy throws with the buffer
  // untouched.
  SetUsedSize(length);
  if (length != 0) std::memcpy(mData, data, length);
}

void H2D3D11BufferOperation::SetUsedSize(uint32_t length) {
  if (length > mSize) ThrowIfFailed(kD2UsedSizeTooBig);
  mUsedSize = length;
}

UlqResult H2D3D11BufferOperation::Upload(const void* data, uint32_t length, bool noRaise) {
  const UlqResult r = Acquire(length, noRaise);
  if (r != 0) return r;
  // Cannot throw for size here: a successful Acquire guarantees at least length bytes.
  CopyIn(data, length);
  return Release(noRaise);
}

UlqResult H2D3D11BufferOperation::FillDescription(D3D11_VIDEO_DECODER_BUFFER_DESC& description,
                                                  uint32_t macroblocks) const {
  // Tests mFilled rather than mData, so a buffer already released can still be described. One with
  // no used bytes is refused.
  if (!mFilled || mUsedSize == 0) return kD2BufferNotFilled;
  description = D3D11_VIDEO_DECODER_BUFFER_DESC{};
  description.BufferType = D3D11_VIDEO_DECODER_BUFFER_TYPE(mType);
  description.DataSize = mUsedSize;
  description.NumMBsInBuffer = macroblocks;
  return 0;
}

H2D3D11FrameOperation::~H2D3D11FrameOperation() {
  // State 1 means begun and not ended. A frame that never began, or whose end was already
  // attempted, is left alone.
  if (mState == 1) End(true);
}

UlqResult H2D3D11FrameOperation::Begin(bool noRaise) {
  // The state never returns to 0, so a record carries one frame at most.
  if (mState != 0 || mView == nullptr) return H2Dxva::FinishOperation(kD2BadSurfaceOrState, noRaise);
  const UlqResult r = CallContext(mLink, "H2D3D11FrameOperation::Begin", kBeginLine, [&] {
    return mLink->GetVideoContext()->DecoderBeginFrame(mLink->GetVideoDecoder(), mView, 0, nullptr);
  });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  // Set only after success, so a failed begin is not followed by an end from the destructor.
  mState = 1;
  return 0;
}

UlqResult H2D3D11FrameOperation::AddBuffer(const H2D3D11BufferOperation& buffer, uint32_t macroblocks,
                                           bool noRaise) {
  if (mState != 1) return H2Dxva::FinishOperation(kD2FrameOpNotBegun, noRaise);
  if (mBufferCount < 0 || mBufferCount >= kMaxBuffers) return H2Dxva::FinishOperation(kD2BadSurfaceOrState, noRaise);
  // Fills the next free slot but counts it only on success, so a refused buffer leaves the count
  // as it was and the next one reuses the slot.
  const UlqResult r = buffer.FillDescription(mDescriptions[mBufferCount], macroblocks);
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  ++mBufferCount;
  return 0;
}

UlqResult H2D3D11FrameOperation::Execute(bool noRaise) {
  if (mState != 1 || mBufferCount <= 0) return H2Dxva::FinishOperation(kD2NothingToExecute, noRaise);
  const UlqResult r = CallContext(mLink, "H2D3D11FrameOperation::Execute", kExecuteLine, [&] {
    return mLink->GetVideoContext()->SubmitDecoderBuffers(mLink->GetVideoDecoder(), UINT(mBufferCount),
                                                          mDescriptions);
  });
  if (r != 0) return H2Dxva::FinishOperation(r, noRaise);
  // Emptying the list lets the same frame take another batch of up to kMaxBuffers before End. A
  // failed submit keeps the descriptions.
  mBufferCount = 0;
  return 0;
}

UlqResult H2D3D11FrameOperation::End(bool noRaise) {
  // State 2 is accepted as well, so an explicit second End reaches the driver again; only the
  // destructor holds back.
  if (mState != 1 && mState != 2) return H2Dxva::FinishOperation(kD2FrameOpNotBegun, noRaise);
  // Ended before the call, so a failing end is never repeated on unwinding.
  mState = 2;
  const UlqResult r = CallContext(mLink, "H2D3D11FrameOperation::End", kEndLine, [&] {
    return mLink->GetVideoContext()->DecoderEndFrame(mLink->GetVideoDecoder());
  });
  return H2Dxva::FinishOperation(r, noRaise);
}

UlqResult H2D3D11FrameOperation::ReadStatus(bool noRaise) {
  if (mState != 0) return H2Dxva::FinishOperation(kD2BadStatusState, noRaise);
  mStatusRequest = D3D11_VIDEO_DECODER_EXTENSION{};
  mStatusRequest.Function = H2Dxva::kStatusReportFunction;
  mStatusRequest.pPrivateOutputData = mStatusArea;
  mStatusRequest.PrivateOutputDataSize = sizeof mStatusArea;
  // Cleared before every query, so records the driver does not write read as zeros and not as
  // results of the previous query.
  std::memset(mStatusArea, 0, sizeof mStatusArea);
  const UlqResult r = CallContext(mLink, "H2D3D11FrameOperation::ReadStatus", kReadStatusLine, [&] {
    return mLink->GetVideoContext()->DecoderExtension(mLink->GetVideoDecoder(), &mStatusRequest);
  });
  return H2Dxva::FinishOperation(r, noRaise);
}

UlqResult H2D3D11FrameOperation::GetStatusEntry(int32_t index, H2Dxva::DXVA_Status_H264& entry) const {
  if (index < 0 || index >= kStatusRecords) return kD2StatusIndexTooBig;
  // Records lie back to back, so index 2 starts at twice the entry size and index 16 is the last
  // that fits. Copying avoids reading the byte array through a struct pointer.
  std::memcpy(&entry, mStatusArea + size_t(index) * sizeof entry, sizeof entry);
  return 0;
}
