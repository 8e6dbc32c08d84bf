#pragma once
// CVideoEncoderSocket joins the video pipeline to a video encoder session:
// frames written to it are converted (when the encoder wants another
// description) and queued with their sideband tags and time stamps; the
// encoded access units leave it either pulled (the socket is also a pull
// socket of counted CDataBuffer byte buffers, one per access unit) or
// forwarded as bytes to an output byte socket (after every write and flush
// in auto-forward mode, else when the owner calls ForwardOutput).
//
// Each access unit may be followed by the socket's own H.264 SEI units: a
// user-data marker whose 16-byte identifier tells our decoder that the
// access unit is complete (marker mode 1 and up), and a filler unit (mode 2
// and up). Pulled buffers always carry at least the marker.
//
// A frame's sideband entries travel through the encoder inside a
// CVideoEncoderSideband tag and come back on its access unit: at the
// buffer's first byte when pulled, at the unit's byte position in the
// output when forwarded.
//
// Threads: DoRead and DoForwardOutput take output under the socket's lock,
// so one thread at a time takes units from the encoder; DoWrite takes no
// lock. An abort of a blocked read interrupts the encoder's wait where the
// encoder can (UnblockLocked), else the read polls in 3 ms slices.
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "encode/video_encoder.h"
#include "media/image_conversion_pars.h"
#include "sockets/buffers/data_buffer.h"
#include "video/video_sockets.h"

// The sideband entries of one frame, positions from 0, as a tag that passes
// through an encoder with the frame.
class CVideoEncoderSideband : public CBitstreamTag {
 public:
  explicit CVideoEncoderSideband(const CSidebandList& list) : mList(list) {}
  CSidebandList& GetList() { return mList; }
  const CSidebandList& GetList() const { return mList; }

 private:
  CSidebandList mList;
};

// The leading part of CImageConversionPars that an encoder socket may
// impose on every conversion: the two rectangles and the four mode words.
struct CEncoderParameterOverride {
  CImageRect overscan;
  CImageRect destRect;
  int32_t dropField = 3;
  int32_t overscanMode = 3;
  uint32_t modeWord = 0;
  int32_t scaling = 16;

  bool IsDefault() const;
  void ApplyTo(CImageConversionPars& pars) const;
};

// The marker SEI units: the 23-byte user-data unit, and the 160-byte filler
// unit that follows it from marker mode 2 on.
inline constexpr int32_t kEncoderMarkerUnitSize = 23;
inline constexpr int32_t kEncoderFillerUnitSize = 160;
// The bytes the markers of a mode add after an access unit (23 below mode
// 2, 183 from mode 2 on).
int32_t GetEncoderMarkerLength(int32_t markerMode);
// Writes those bytes at out.
void WriteEncoderMarkers(uint8_t* out, int32_t markerMode);

class CVideoEncoderSocket : public CVideoPushSocket, public CDataPullSocket, public CUnblockingMechanism {
 public:
  // The long form. outputPosition kSeqPosition leaves the output position
  // untracked. Throws the encoder's failure when it cannot describe its
  // input.
  CVideoEncoderSocket(const CDataPushSocketPtr& output, const XDVideoEncoderPtr& encoder,
                      const CAbstractFrameConverterPtr& converter, int64_t outputPosition,
                      const CEncoderParameterOverride& override, int32_t markerMode, bool autoForward);
  // No output target, output position 0, no auto-forward.
  CVideoEncoderSocket(const XDVideoEncoderPtr& encoder, const CAbstractFrameConverterPtr& converter,
                      const CEncoderParameterOverride& override, int32_t markerMode);
  ~CVideoEncoderSocket() override;

  void Print(CStringBuilder& text) const override { CVideoPushSocket::Print(text); }
  // Remembers wanted (when given) and answers the destination the encoder
  // wants for it; an encoder's refusal is thrown.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;
  // The encoder's GetInputDest, with the parameter override applied
  // when it answers 0 or 0x8BFA0800; its answer unchanged.
  virtual UlqResult GetEncoderConversion(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& source,
                                         CAbstractFrameStore* store);
  // E_FAIL in auto-forward mode, else DoForwardOutput.
  virtual UlqResult ForwardOutput(UlqTimeout<0> deadline);
  // Forwards every access unit the encoder delivers before deadline to the
  // output target (0 without one); a failed output write is raised.
  virtual UlqResult DoForwardOutput(UlqTimeout<0> deadline);
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;

  int64_t GetInputPosition() const { return mInputPosition; }
  int64_t GetReadPosition() const { return mReadPosition; }
  int64_t GetOutputPosition() const { return mOutputPosition; }
  int32_t GetBuffersOutput() const { return mBuffersOutput; }
  const CAbstractFrameConversionSource& GetRememberedSource() const { return mRemembered; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return kSeqPosition; }
  // The tag that carries a frame's sideband through the encoder; null when
  // it cannot be made (the code in *result).
  virtual CCountedPtr<CVideoEncoderSideband> MakeEncoderSideband(const CSidebandList& list, UlqResult* result);

 private:
  // One attempt at an output buffer for a read request.
  UlqResult ReceiveForRead(CDataSocketRequest& request, XDVideoEncoderOutputBufferPtr& unit);
  void LogReceiveFailure(const char* function, UlqResult r);

  CAbstractFrameConverterPtr mConverter;
  XDVideoEncoderPtr mEncoder;
  CDataPushSocketPtr mOutput;
  CAbstractFrameConversionSource mRemembered;
  CEncoderParameterOverride mOverride;
  MxCriticalSection mLock;
  int32_t mMarkerMode;
  CFrameArray mScratch;
  int64_t mInputPosition = kSeqPosition;
  int64_t mReadPosition = kSeqPosition;
  int64_t mOutputPosition;
  int32_t mBuffersOutput = 0;
  bool mAutoForward;
};
using CVideoEncoderSocketPtr = CCountedPtr<CVideoEncoderSocket>;
