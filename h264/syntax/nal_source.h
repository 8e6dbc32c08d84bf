#pragma once
// CNALSource: cuts an Annex-B byte stream (00 00 01 start codes, optionally
// preceded by zero bytes) into NAL-unit payloads, without start codes and
// without emulation-prevention bytes. It is the CBitBufferSource of its own
// NAL-unit reader (the CBitSource base): each payload is one buffer, and
// moving the reader to the next buffer hands the previous payload back.
//
// A payload is handed out in place unless it holds 00 00 03 or lies within
// copyThreshold bits of the end of the upstream view (the parsers' 32-bit
// look-ahead would read past the data); then it is copied into a private
// block with the 03 bytes removed and six zero bytes behind it.
#include <cstdint>

#include "base/objects/memory_buffer_block.h"
#include "codec/bit_source.h"

class CNALSource : public CBitSource, public CBitBufferSource {
 public:
  // upstream stays the caller's and must outlive this object.
  CNALSource(CBitSource* upstream, int32_t maxBits, int32_t copyThreshold);
  // An independent reader: its own upstream reader on the same manager; a
  // payload checked out by other is delivered again first, at other's bit
  // offset.
  CNALSource(const CNALSource& other);
  CNALSource& operator=(const CNALSource&) = delete;
  ~CNALSource() override;

  uint8_t* GetBufferWithExternalRef(int32_t* length, CCountedPtr<CCountedObject>* ref) override;
  uint8_t* RefreshBuffer(int32_t relativeIndex) override;
  void ReturnBuffer(uint8_t* data, int32_t length) override;

  // The checked-out payload (null without one).
  uint8_t* GetCurrentPayload(int32_t* length);
  // The buffer manager's Reset (hands the payload back); 0 is followed by
  // invalidating the NAL-unit reader.
  int32_t ResetManager();
  // Forgets the views of both readers (the upstream manager was reset).
  void Invalidate();

  CBitSource* GetUpstream() const { return mUpstream; }
  // The largest unit, in bits, for the units cut from now on.
  void SetMaxBits(int32_t bits) { mMaxBits = bits; }
  int32_t GetHeaderByte() const { return mHeaderByte; }
  int32_t GetPayloadLength() const { return mPayloadLength; }
  int32_t GetRemovedCount() const { return mRemovedCount; }
  int32_t GetStartCodeLength() const { return mStartCodeLength; }
  int32_t GetSkippedBytes() const { return mSkippedBytes; }
  int32_t GetEmptyUnits() const { return mEmptyUnits; }

 private:
  void ClearUnitFields();
  void ReportError(const char* function) const;

  CBitSource* mUpstream;
  CMemoryBufferBlockPtr mCopyBlock;
  int32_t mHeaderByte = 0;
  int32_t mPayloadLength = 0;
  int32_t mRemovedCount = 0;
  int32_t mStartCodeLength = 0;
  int32_t mSkippedBytes = 0;
  int32_t mEmptyUnits = 0;
  int32_t mMaxBits;
  int32_t mCopyThreshold;
  int32_t mPayloadStart = 0;
  int32_t mPayloadEnd = 0;
  int32_t mCopyLength = 0;
  uint8_t mOwnsUpstream = 0;
  uint8_t mRedeliver = 0;
};
