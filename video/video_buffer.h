#pragma once
// Video buffers: a run of counted CAbstractFrame pointers with its sideband,
// held as one counted object that is at once a data buffer and a video pull
// and push socket over the same storage. Every item of a video queue or pipe
// and every buffer of the splitter and joiner is one. The bufferizers pack
// each write (or each read) of frames into one CVideoBuffer; the
// debufferizers hand the frames of buffers on to a video socket.
//
//   CVideoBufferPtr buffer(new CVideoBuffer(n, frames, logger, 0, &sideband));
//   CDataSocketRequest r(ViewOfPointer(buffer, MakeVideoBufferTraits()), 1, ...);
//
// Frames are shared, never copied: a buffer holds references to them. A
// filled buffer that was handed on is only read, by any number of threads.
#include <cstdint>

#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/data_debufferizer.h"
#include "video/video_sockets.h"

class CVideoBuffer : public CDataBuffer, public CVideoPullSocket, public CVideoPushSocket {
 public:
  // count frames of frames' traits; with storage the first count frames are
  // taken (referenced), otherwise they are cleared (unless kNoClear). The
  // sideband (may be null) is copied. flags as CDataBuffer's (kGrowable:
  // writes past the end extend the buffer). Throws as CDataBuffer does.
  CVideoBuffer(int64_t count, const CFramePointer& frames, const CRelayLoggerPtr& logger, int32_t flags,
               const CSidebandList* sideband);
  ~CVideoBuffer() override;

  // Both socket views and the data views reach the same frames.
  void Print(CStringBuilder& text) const override;
  int64_t GetResourceUsage(int32_t kind, void* context) const override;
  // Unambiguous entry points for callers holding the buffer itself.
  int64_t Read(CDataSocketRequest& request) override { return CVideoPullSocket::Read(request); }
  int64_t GetLength() override { return CVideoPullSocket::GetLength(); }
  int64_t Write(CDataSocketRequest& request) override { return CVideoPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CVideoPushSocket::Flush(complete); }

  // The buffer's frame count and the frame at content index i (null when
  // out of range or not a frame array).
  int64_t GetFrameCount() const { return GetDataLength(); }
  CAbstractFramePtr GetFrame(int64_t i) const;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};

// A stream element of a buffer costs one buffer object besides what the
// buffer holds.
template <>
inline constexpr int64_t kCountedPtrElementOverhead<CVideoBuffer> = sizeof(CVideoBuffer);
using CVideoBufferPtr = CCountedPtr<CVideoBuffer>;

// {8, object elements, CCountedPtrFrameOps<CVideoBuffer>}: runs of buffers.
CDataTraits MakeVideoBufferTraits();

// The buffer a data buffer is, or null.
CVideoBuffer* AsVideoBuffer(CDataBuffer* buffer);

// Makes a CVideoBuffer through SafeNew: the creation's code (0,
// E_OUTOFMEMORY, 0x8007023E or the code thrown), out left null on failure.
UlqResult MakeVideoBuffer(CVideoBufferPtr& out, int64_t count, const CFramePointer& frames,
                          const CRelayLoggerPtr& logger, int32_t flags, const CSidebandList* sideband);

// The video side of the push bufferizer: answers format questions through
// the socket that finally receives the frames.
class CVideoBufferizerPushHelper : public CVideoPushSocket {
 public:
  // downstream may be null; its logger becomes this socket's.
  explicit CVideoBufferizerPushHelper(const CVideoPushSocketPtr& downstream);
  ~CVideoBufferizerPushHelper() override;

  // The downstream socket's answer; the default without one.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* offered) override;
  virtual CVideoPushSocketPtr GetTarget() const { return mDownstream; }

 private:
  CVideoPushSocketPtr mDownstream;
};

// Each write of frames becomes one CVideoBuffer written as one element (of
// MakeVideoBufferTraits) to the buffer target.
class CVideoBufferizerPushSocket : public CVideoBufferizerPushHelper, public CDataBufferizerPushSocket {
 public:
  // downstream: answers format questions (may be null); bufferTarget:
  // receives the buffers (may be null: writes then fail with 0x8C000005);
  // outputPosition and stamp as CDataBufferizerPushSocket's.
  CVideoBufferizerPushSocket(const CVideoPushSocketPtr& downstream, const CDataPushSocketPtr& bufferTarget,
                             int64_t outputPosition, bool stamp);
  ~CVideoBufferizerPushSocket() override;

  void Print(CStringBuilder& text) const override;
  // Both views write through the same bufferizer.
  int64_t Write(CDataSocketRequest& request) override { return CVideoPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CVideoPushSocket::Flush(complete); }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
  int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request) override;
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t targetPosition) override;
};
using CVideoBufferizerPushSocketPtr = CCountedPtr<CVideoBufferizerPushSocket>;

// Hands out one CVideoBuffer of framesPerBuffer frames read from a video
// source per element read.
class CVideoBufferizerPullSocket : public CDataBufferizerPullSocket {
 public:
  // logger: given to every buffer made (may be null).
  CVideoBufferizerPullSocket(const CDataPullSocketPtr& source, int64_t framesPerBuffer, int64_t sourcePosition,
                             const CRelayLoggerPtr& logger);
  ~CVideoBufferizerPullSocket() override;

 protected:
  UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count, const CFramePointer& descriptor,
                       const CSidebandList& sideband) override;
  UlqResult StoreBuffer(CDataSocketRequest& request, int64_t index, const CDataBufferPtr& buffer) override;

 private:
  CRelayLoggerPtr mLogger;
};

// Writes the frames of every CVideoBuffer written to it on to a video push
// socket. A buffer it cannot hand on (no video target, not a video buffer)
// is consumed without frames and without an error.
class CVideoDebufferizerPushSocket : public CDataDebufferizerPushSocket {
 public:
  CVideoDebufferizerPushSocket(const CDataPushSocketPtr& target, int64_t outputPosition, bool adopt);
  ~CVideoDebufferizerPushSocket() override;

 protected:
  CDataBufferPtr GetBuffer(const CFramePointer& descriptor) override;
  int64_t WriteFrames(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t targetPosition) override;
};
using CVideoDebufferizerPushSocketPtr = CCountedPtr<CVideoDebufferizerPushSocket>;

// Reads CVideoBuffers from a source of buffers and hands out their frames;
// format questions go to the video source.
class CVideoDebufferizerPullSocket : public CVideoPullSocket, public CDataDebufferizerPullSocket {
 public:
  CVideoDebufferizerPullSocket(const CDataPullSocketPtr& bufferSource, const CVideoPullSocketPtr& videoSource,
                               int64_t sourcePosition, int64_t length, const CRelayLoggerPtr& logger);
  ~CVideoDebufferizerPullSocket() override;

  void Print(CStringBuilder& text) const override;
  int64_t Read(CDataSocketRequest& request) override { return CVideoPullSocket::Read(request); }
  int64_t GetLength() override { return CVideoPullSocket::GetLength(); }
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;
  virtual CVideoPullSocketPtr GetVideoSource() const { return mVideoSource; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  CDataBufferPtr ReadBuffer(CDataSocketRequest& request, CDataPullSocket* source, int64_t sourcePosition) override;

 private:
  CVideoPullSocketPtr mVideoSource;
};
