#pragma once
// Raw video files: the frames' plane memory, frame after frame, with no
// header and no per-frame record. Every frame of one picture layout takes
// the same S bytes (each plane its whole allocated block, planes in index
// order), so frame n lies at data start + n x S and can be read back by
// index.
//
//   CVideoFileOutputSocketPtr out(new CVideoFileOutputSocket(file, logger, 0, 0));
//   pump frames into out
//   CVideoFileInputSocketPtr in(new CVideoFileInputSocket(file, traits, device, 0, 0));
//   read frames from in (positioned reads: frame n whatever came before)
//
// Derived sockets put a header in front of the frames through the two hooks
// PrepareFrameWrite and PrepareRead (video_dump_file_sockets.h).
//
// One thread drives a socket at a time.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "video/video_sockets.h"

// Bytes of plane i of a frame of traits as the frame library allocates it;
// -1 when the plane is absent or its size does not fit in 63 bits.
int64_t GetVideoFramePlaneBytes(const CImageTraits& traits, int32_t plane);
// S: the bytes of all planes; -1 when a plane's size is unusable or the sum
// does not fit in 63 bits.
int64_t GetVideoFrameBytes(const CImageTraits& traits);

class CVideoFileOutputSocket : public CVideoPushSocket {
 public:
  // runningPosition kSeqPosition makes every write sequential. A target
  // whose unit is not 1 byte throws 0x8C000004.
  CVideoFileOutputSocket(const CDataPushSocketPtr& target, const CRelayLoggerPtr& logger,
                         int64_t dataStartOffset, int64_t runningPosition);
  // Flushes with the final flag, then releases the target.
  ~CVideoFileOutputSocket() override;

  // Runs before the planes of every frame; a negative answer ends the write
  // at that frame. 0 here.
  virtual UlqResult PrepareFrameWrite(CDataSocketRequest& request, const CAbstractFramePtr& frame);

  const CDataPushSocketPtr& GetTarget() const { return mTarget; }
  int64_t GetDataStartOffset() const { return mDataStartOffset; }
  int64_t GetFrameIndex() const { return mFrameIndex; }
  int64_t GetRunningPosition() const { return mRunningPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // The target's Flush; 0x8C000005 without a target.
  int32_t DoFlush(bool complete) override;
  void SetDataStartOffset(int64_t offset) { mDataStartOffset = offset; }

 private:
  // Writes the planes of one frame; the request's result says how it went.
  void WriteFrame(CDataSocketRequest& request, const CAbstractFramePtr& frame);

  CDataPushSocketPtr mTarget;
  int64_t mDataStartOffset;
  int64_t mFrameIndex = 0;
  int64_t mRunningPosition;
};
using CVideoFileOutputSocketPtr = CCountedPtr<CVideoFileOutputSocket>;

class CVideoFileInputSocket : public CVideoPullSocket {
 public:
  // fixedLength 0 derives the length from the source. A source whose unit
  // is not 1 byte throws 0x8C000004.
  CVideoFileInputSocket(const CDataPullSocketPtr& source, const CImageTraits& traits,
                        const CAbstractFrameDevicePtr& device, int64_t dataStartOffset,
                        int64_t fixedLength);
  ~CVideoFileInputSocket() override;

  // {AliasOrBlit, MemoryBuffer frames of the socket's traits on the
  // device's adapter, ReadWrite, Default}; wanted is not consulted.
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;
  // Runs at the start of every read; a negative answer fails the read with
  // no frames. 0 here.
  virtual UlqResult PrepareRead(CDataSocketRequest& request);

  const CImageTraits& GetTraits() const { return mTraits; }
  int64_t GetDataStartOffset() const { return mDataStartOffset; }
  int64_t GetFrameIndex() const { return mFrameIndex; }
  const CDataPullSocketPtr& GetSource() const { return mSource; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  void SetTraits(const CImageTraits& traits) { mTraits = traits; }
  void SetDataStartOffset(int64_t offset) { mDataStartOffset = offset; }

 private:
  CAbstractFrameDevicePtr mDevice;
  CImageTraits mTraits;
  CDataPullSocketPtr mSource;
  int64_t mFixedLength;
  int64_t mDataStartOffset;
  int64_t mFrameIndex = 0;
};
using CVideoFileInputSocketPtr = CCountedPtr<CVideoFileInputSocket>;
