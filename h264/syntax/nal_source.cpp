#include "h264/syntax/nal_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/bit_source_search.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kFetch = "CNALSource::GetBufferWithExternalRef";

// Copies n payload bytes to out without their emulation-prevention bytes:
// a 03 goes when the two bytes before it are 00 00 and neither of them
// follows a removed 03 (a removed byte opens no escape of its own, so
// 00 00 03 03 loses only its first 03). The runs between the 03 bytes are
// moved whole. Answers the bytes written; *removed counts the bytes dropped.
int32_t CopyWithoutEscapes(const uint8_t* in, int32_t n, uint8_t* out, int32_t* removed) {
  int32_t from = 0;  // the first byte not copied yet, and the first that may open an escape
  int32_t written = 0;
  int32_t search = 2;
  while (search < n) {
    const void* hit = std::memchr(in + search, 3, static_cast<size_t>(n - search));
    if (hit == nullptr) break;
    const int32_t k = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - in);
    if (k - 2 >= from && in[k - 1] == 0 && in[k - 2] == 0) {
      std::memcpy(out + written, in + from, static_cast<size_t>(k - from));
      written += k - from;
      from = k + 1;
      ++*removed;
      search = k + 3;
    } else {
      search = k + 1;
    }
  }
  if (n > from) std::memcpy(out + written, in + from, static_cast<size_t>(n - from));
  return written + std::max(0, n - from);
}

CCountedPtr<CRelayLogger> LoggerOf(const CBitSource* source) {
  if (source == nullptr || source->manager == nullptr) return nullptr;
  return source->manager->GetLogger();
}

}  // namespace

CNALSource::CNALSource(CBitSource* upstream, int32_t maxBits, int32_t copyThreshold)
    : CBitSource(static_cast<CBitBufferSource*>(this), LoggerOf(upstream)),
      mUpstream(upstream),
      mMaxBits(maxBits),
      mCopyThreshold(copyThreshold) {}

CNALSource::CNALSource(const CNALSource& other)
    : CBitSource(static_cast<CBitBufferSource*>(this),
                 other.manager != nullptr ? other.manager->GetLogger() : nullptr),
      mUpstream(other.mUpstream != nullptr ? new CBitSource(*other.mUpstream) : nullptr),
      mCopyBlock(other.mCopyBlock),
      mHeaderByte(other.mHeaderByte),
      mPayloadLength(other.mPayloadLength),
      mRemovedCount(other.mRemovedCount),
      mStartCodeLength(other.mStartCodeLength),
      mSkippedBytes(other.mSkippedBytes),
      mEmptyUnits(other.mEmptyUnits),
      mMaxBits(other.mMaxBits),
      mCopyThreshold(other.mCopyThreshold),
      mPayloadStart(other.mPayloadStart),
      mPayloadEnd(other.mPayloadEnd),
      mCopyLength(other.mCopyLength),
      mOwnsUpstream(1),
      mRedeliver(other.mPayloadEnd > 0 ? 1 : 0) {
  if (mRedeliver) {
    EnsureBits(0x7FFF);  // loads the re-delivered payload as the current buffer
    position = other.position;
    bitOffset = std::min(other.bitOffset, bitCount);
  }
}

CNALSource::~CNALSource() {
  // The buffer manager hands the payload back to this object while it goes,
  // so it must go while the upstream reader is still here.
  if (reader >= 0) Detach();
  manager = nullptr;
  if (mOwnsUpstream) delete mUpstream;
  mUpstream = nullptr;
  mCopyBlock = nullptr;
}

void CNALSource::ReportError(const char* function) const {
  if (mUpstream != nullptr && mUpstream->manager != nullptr) {
    mUpstream->manager->ReportProgrammingError(function);
  } else if (manager != nullptr) {
    manager->ReportProgrammingError(function);
  }
}

void CNALSource::ClearUnitFields() {
  mHeaderByte = 0;
  mPayloadLength = 0;
  mRemovedCount = 0;
  mStartCodeLength = 0;
  mSkippedBytes = 0;
  mEmptyUnits = 0;
}

uint8_t* CNALSource::GetCurrentPayload(int32_t* length) {
  if (length != nullptr) *length = 0;
  if (mPayloadEnd <= 0 || mUpstream == nullptr) return nullptr;
  if (mUpstream->bitOffset < mPayloadStart || mUpstream->bitCount < mPayloadEnd ||
      mUpstream->data == nullptr) {
    ReportError(TARNIX_FUNCTION_NAME);
    return nullptr;
  }
  if (mCopyBlock != nullptr) {
    if (length != nullptr) *length = mCopyLength;
    return mCopyBlock->GetData();
  }
  if (length != nullptr) *length = (mPayloadEnd - mPayloadStart) / 8;
  return mUpstream->data + mPayloadStart / 8;
}

uint8_t* CNALSource::GetBufferWithExternalRef(int32_t* length, CCountedPtr<CCountedObject>* ref) {
  if (length != nullptr) *length = 0;
  if (ref != nullptr) *ref = nullptr;
  if (mUpstream == nullptr) return nullptr;
  CBitSource& up = *mUpstream;
  if (mRedeliver) {
    mRedeliver = 0;
    uint8_t* p = GetCurrentPayload(length);
    if (p == nullptr) {
      ReportError(kFetch);
      return nullptr;
    }
    if (ref != nullptr && up.manager != nullptr) {
      up.manager->GetExternalRef(ref, up.reader, up.bitOffset / 8, nullptr);
    }
    return p;
  }
  if (mPayloadEnd > 0) {
    LogPrintf(LoggerOf(&up), kFetch, kLogError, "PROGRAMMING ERROR: checked out request.");
    ReportError(kFetch);
    return nullptr;
  }
  ClearUnitFields();
  int64_t start = up.position + up.bitOffset;
  bool emulation = false;
  int32_t n = UBitSource::NextNALUnit(up, mMaxBits, &emulation);
  if (n < 24) return nullptr;
  up.bitOffset += 24;
  while (n == 24) {
    ++mEmptyUnits;
    start = up.position + up.bitOffset;
    n = UBitSource::NextNALUnit(up, mMaxBits, &emulation);
    if (n < 24) return nullptr;
    up.bitOffset += 24;
  }
  const int32_t d = up.bitOffset;
  const int32_t payloadBits = n - 24;
  if (d % 8 != 0 || up.data == nullptr || up.bitCount - d < payloadBits) {
    LogPrintf(LoggerOf(&up), kFetch, kLogError, "PROGRAMMING ERROR: misaligned request.");
    ReportError(kFetch);
    return nullptr;
  }
  const int64_t skipped = (up.position + d) - start;
  mStartCodeLength = skipped == 32 ? 4 : 3;
  mSkippedBytes = skipped == 32 ? 0 : static_cast<int32_t>(std::max<int64_t>(0, (skipped - 24) / 8));
  const uint8_t* payload = up.data + d / 8;
  const int32_t payloadBytes = payloadBits / 8;
  mHeaderByte = payloadBytes > 0 ? payload[0] : 0;

  uint8_t* out = nullptr;
  int32_t handed = 0;
  if (emulation || up.bitCount - d - payloadBits < mCopyThreshold) {
    // The block holds the payload, its six zero bytes and some slack, not
    // the rest of the view: over a view of a whole file that would be the
    // whole file again for every escaped unit (and a failed allocation
    // would end the stream).
    try {
      mCopyBlock = new CMemoryBufferBlock(payloadBytes + 1024, 6);
    } catch (const std::bad_alloc&) {
      mCopyBlock = nullptr;
      return nullptr;
    }
    uint8_t* copy = mCopyBlock->GetData();
    const int32_t written = CopyWithoutEscapes(payload, payloadBytes, copy, &mRemovedCount);
    std::fill(copy + written, copy + written + 6, 0);
    mCopyLength = written;
    handed = written;
    out = copy;
  } else {
    handed = payloadBytes;
    out = up.data + d / 8;
  }
  mPayloadLength = handed;
  mPayloadStart = d;
  mPayloadEnd = d + payloadBits;
  if (length != nullptr) *length = handed;
  if (ref != nullptr && up.manager != nullptr) {
    up.manager->GetExternalRef(ref, up.reader, d / 8, nullptr);
  }
  return out;
}

uint8_t* CNALSource::RefreshBuffer(int32_t relativeIndex) {
  if (relativeIndex != -1 || mUpstream == nullptr) return nullptr;
  if (mUpstream->data != nullptr) mUpstream->RefreshData();
  int32_t length = 0;
  return GetCurrentPayload(&length);
}

void CNALSource::ReturnBuffer(uint8_t*, int32_t) {
  if (mPayloadEnd <= 0 || mUpstream == nullptr) {
    ReportError(TARNIX_FUNCTION_NAME);
    return;
  }
  mUpstream->bitOffset = mPayloadEnd;
  mPayloadStart = 0;
  mPayloadEnd = 0;
  mCopyBlock = nullptr;
  mCopyLength = 0;
}

int32_t CNALSource::ResetManager() { return CBitSource::ResetManager(); }

void CNALSource::Invalidate() {
  if (mUpstream != nullptr) mUpstream->Invalidate();
  ClearUnitFields();
  mRedeliver = 0;
  CBitSource::Invalidate();
}
