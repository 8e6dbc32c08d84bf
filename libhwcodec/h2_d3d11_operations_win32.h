#pragma once
// Every call the Direct3D 11 decode jobs make on a video context goes through
// these two records: one decoder buffer (get, fill, release) and one frame
// (begin, add buffers, submit, end) or one status query. They keep the calls
// in order with workflow codes, turn exceptions thrown inside a call into
// codes with a log line, and undo a half-done buffer or frame when they go
// out of scope. They hold no lock: the caller holds the device context lock
// around the whole sequence. Windows only.
//
// With noRaise false an operation throws its failure code (ThrowIfFailed)
// and returns only 0; with noRaise true it returns the code.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "frames/directx/directx_platform.h"
#include "libhwcodec/h2_dxva_h264_structs.h"

// What the records need of their decoder: its video context, the decoder
// and where exceptions caught in a call are logged.
class H2D3D11VideoLink {
 public:
  virtual ~H2D3D11VideoLink() = default;
  virtual ID3D11VideoContext* GetVideoContext() const = 0;
  virtual ID3D11VideoDecoder* GetVideoDecoder() const = 0;
  virtual const CRelayLoggerPtr& GetLinkLogger() const = 0;
};

class H2D3D11BufferOperation {
 public:
  // type is a D3D11_VIDEO_DECODER_BUFFER_TYPE.
  H2D3D11BufferOperation(const H2D3D11VideoLink* link, int32_t type) : mLink(link), mType(type) {}
  ~H2D3D11BufferOperation();
  H2D3D11BufferOperation(const H2D3D11BufferOperation&) = delete;
  H2D3D11BufferOperation& operator=(const H2D3D11BufferOperation&) = delete;

  // Once in the record's life; a driver buffer below minimumSize is given
  // back at once.
  UlqResult Acquire(uint32_t minimumSize, bool noRaise);
  UlqResult Release(bool noRaise);
  // Both throw kD2UsedSizeTooBig for a length beyond the buffer.
  void CopyIn(const void* data, uint32_t length);
  void SetUsedSize(uint32_t length);
  // Acquire with length as the minimum, CopyIn, Release.
  UlqResult Upload(const void* data, uint32_t length, bool noRaise);
  UlqResult FillDescription(D3D11_VIDEO_DECODER_BUFFER_DESC& description, uint32_t macroblocks) const;

  uint8_t* GetData() const { return mData; }
  uint32_t GetSize() const { return mSize; }
  uint32_t GetUsedSize() const { return mUsedSize; }
  int32_t GetType() const { return mType; }

 private:
  const H2D3D11VideoLink* mLink;
  int32_t mType;
  uint8_t* mData = nullptr;
  uint32_t mSize = 0;
  uint32_t mUsedSize = 0;
  bool mFilled = false;
};

class H2D3D11FrameOperation {
 public:
  static constexpr int32_t kMaxBuffers = 8;
  static constexpr int32_t kStatusRecords = 17;

  // view is the target surface's view; null for a status query.
  H2D3D11FrameOperation(const H2D3D11VideoLink* link, ID3D11VideoDecoderOutputView* view)
      : mLink(link), mView(view) {}
  ~H2D3D11FrameOperation();
  H2D3D11FrameOperation(const H2D3D11FrameOperation&) = delete;
  H2D3D11FrameOperation& operator=(const H2D3D11FrameOperation&) = delete;

  UlqResult Begin(bool noRaise);
  // A description beyond kMaxBuffers since the last Execute is refused
  // with kD2BadSurfaceOrState: the array is never written past.
  UlqResult AddBuffer(const H2D3D11BufferOperation& buffer, uint32_t macroblocks, bool noRaise);
  UlqResult Execute(bool noRaise);
  UlqResult End(bool noRaise);
  // Only before Begin; the record can query again.
  UlqResult ReadStatus(bool noRaise);
  // Copies record index (0..16) of the last ReadStatus into entry.
  UlqResult GetStatusEntry(int32_t index, H2Dxva::DXVA_Status_H264& entry) const;

  int32_t GetState() const { return mState; }
  int32_t GetBufferCount() const { return mBufferCount; }
  const D3D11_VIDEO_DECODER_BUFFER_DESC& GetDescription(int32_t i) const { return mDescriptions[i]; }

 private:
  const H2D3D11VideoLink* mLink;
  ID3D11VideoDecoderOutputView* mView;
  int32_t mState = 0;
  int32_t mBufferCount = 0;
  D3D11_VIDEO_DECODER_BUFFER_DESC mDescriptions[kMaxBuffers] = {};
  D3D11_VIDEO_DECODER_EXTENSION mStatusRequest = {};
  uint8_t mStatusArea[kStatusRecords * sizeof(H2Dxva::DXVA_Status_H264)] = {};
};
