#pragma once
// Video sockets: image sockets whose frames are counted CAbstractFrame
// pointers. Before frames move, the two ends of a link agree on a frame
// description: a pull socket answers which frames it can deliver for what
// the asker wants (GetVideoPullSource), a push socket which frames it wants
// (GetVideoPushDest). An answer of kind 0 says nothing; the asker then falls
// back on its own defaults. A video pump (video_pump_socket.h) asks both and
// converts every frame between them.
//
// The forward variants pass reads and writes to a target around the filter
// hooks and call ProcessFrame once per frame, in stream order, with its
// position and sideband tag; they pass the negotiation questions to their
// target, so a chain of filters is transparent to negotiation:
//
//   class CDropOdd : public CVideoForwardPushSocket {
//     using CVideoForwardPushSocket::CVideoForwardPushSocket;
//     int32_t ProcessFrame(CAbstractFramePtr& frame, int64_t position,
//                          CCountedPtr<CBitstreamTag>& tag) override {
//       if (position & 1) frame = nullptr;   // written on as a null frame
//       return kResultSuccess;
//     }
//   };
//
// No locks: one thread drives a socket at a time.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"  // abstract_frame.h holds device pointers by value
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/convert/abstract_frame_converter.h"
#include "media/bitstream_tag.h"
#include "video/image_sockets.h"

class CVideoPumpSocket;
class CVideoPushSocket;

// The traits of every run of video frames: unit size 8, object elements, the
// process-wide table of counted CAbstractFrame pointers.
CDataTraits MakeVideoFrameTraits();
// Whether frames is an array of counted CAbstractFrame pointers with storage.
bool IsVideoFrameArray(const CFramePointer& frames);
// Slot i of such an array, as the counted pointer it holds.
inline CAbstractFramePtr& VideoFrameSlot(const CFramePointer& frames, int64_t i) {
  return *reinterpret_cast<CAbstractFramePtr*>(frames.GetElement(i));
}

// The conversion that asks for nothing: both halves of kind 0 with the
// default description, no stores, the default transform, no aliasing limit.
const CAbstractFrameConversion& GetDefaultVideoConversion();

class CVideoPullSocket : public CImagePullSocket {
 public:
  // logger may be empty.
  explicit CVideoPullSocket(const CRelayLoggerPtr& logger);

  // "[VideoPull " fields "]".
  void Print(CStringBuilder& text) const override;
  // Through GetVideoPullSource: with wanted traits, asks with a MemoryBuffer
  // description of them (kind 3, no store); without, asks with null.
  // Answers the traits of the answer's description.
  CImageTraits NegotiateSpec(const CImageTraits* wanted) override;
  // TryCombineWithVideo when other is a video pull socket, else false.
  bool TryCombineWith(const CCountedPtr<CImagePullSocket>& other) override;

  // The frames this socket can deliver given wanted (may be null); kind 0
  // (nothing to say) in the base.
  virtual CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted);
  // A video pump from this socket to target; null when it cannot be made.
  virtual CCountedPtr<CVideoPumpSocket> MakeVideoPumpSocket(const CCountedPtr<CVideoPushSocket>& target,
                                                            const CAbstractFrameConverterPtr& converter,
                                                            const CAbstractFrameConversion& conversion,
                                                            Progress* progress, const char* name, bool stopOnError);
  // Makes a pump and runs it once; 0x8C000005 when none was made.
  virtual int64_t PumpToVideo(const CCountedPtr<CVideoPushSocket>& target, CDataSocketRequest& request,
                              int64_t targetPosition, const CAbstractFrameConverterPtr& converter,
                              const CAbstractFrameConversion& conversion, Progress* progress, const char* name,
                              bool stopOnError);
  // False in the base.
  virtual bool TryCombineWithVideo(const CCountedPtr<CVideoPullSocket>& other);
  // Converts source into a frame the converter makes (handed back in out);
  // the converter's code unchanged.
  virtual UlqResult RunConversion(const CAbstractFrameConverterPtr& converter, const CAbstractFramePtr& source,
                                  const CAbstractFrameConversion& conversion, CAbstractFramePtr& out, const char* name);

  // A video pump (the maximum chunk and the option are ignored: a video pump
  // moves one frame per chunk); target is taken only when it is a video push
  // socket. flag is the pump's stop-on-error flag.
  CCountedPtr<CDataPumpSocket> MakePumpSocket(const CCountedPtr<CDataPushSocket>& target, int64_t maxChunk,
                                              Progress* progress, int32_t option, const char* name, bool flag) override;

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
};
using CVideoPullSocketPtr = CCountedPtr<CVideoPullSocket>;

class CVideoPushSocket : public CImagePushSocket {
 public:
  explicit CVideoPushSocket(const CRelayLoggerPtr& logger);

  // "[VideoPush " fields "]".
  void Print(CStringBuilder& text) const override;
  // As the pull socket's, through GetVideoPushDest.
  CImageTraits NegotiateSpec(const CImageTraits* wanted) override;
  bool TryCombineWith(const CCountedPtr<CImagePushSocket>& other) override;

  // The frames this socket wants given what the asker offers (may be null);
  // kind 0 in the base.
  virtual CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted);
  virtual bool TryCombineWithVideo(const CCountedPtr<CVideoPushSocket>& other);
  virtual UlqResult RunConversion(const CAbstractFrameConverterPtr& converter, const CAbstractFramePtr& source,
                                  const CAbstractFrameConversion& conversion, CAbstractFramePtr& out, const char* name);

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
};
using CVideoPushSocketPtr = CCountedPtr<CVideoPushSocket>;

class CVideoForwardPullSocket : public CVideoPullSocket {
 public:
  // A null target throws E_POINTER; the target's logger becomes this one's.
  explicit CVideoForwardPullSocket(const CVideoPullSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[VideoForwardPull " fields "]".
  void Print(CStringBuilder& text) const override;
  // ProcessFrame for every frame of the sub-request (see video_sockets.cpp).
  int64_t ProcessTransfer(CDataSocketRequest& sub) override;
  // The target's answer; kind 0 without a target.
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;
  // other becomes the target (null clears it); true.
  bool TryCombineWithVideo(const CVideoPullSocketPtr& other) override;
  virtual CVideoPullSocketPtr& GetTarget() { return mTarget; }
  // The per-frame hook: may look at, replace or drop (null) the frame; a
  // negative answer ends the transfer at this frame. 0 in the base.
  virtual int32_t ProcessFrame(CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>& tag);

  // Stream position of the next frame the hook sees.
  int64_t GetRunningPosition() const { return mPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  CVideoPullSocketPtr mTarget;
  int64_t mPosition = 0;
};
using CVideoForwardPullSocketPtr = CCountedPtr<CVideoForwardPullSocket>;

class CVideoForwardPushSocket : public CVideoPushSocket {
 public:
  explicit CVideoForwardPushSocket(const CVideoPushSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[VideoForwardPush " fields "]".
  void Print(CStringBuilder& text) const override;
  int64_t ProcessTransfer(CDataSocketRequest& sub) override;
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;
  bool TryCombineWithVideo(const CVideoPushSocketPtr& other) override;
  virtual CVideoPushSocketPtr& GetTarget() { return mTarget; }
  virtual int32_t ProcessFrame(CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>& tag);

  int64_t GetRunningPosition() const { return mPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes the target and returns 0; 0x8C000005 without a target.
  int32_t DoFlush(bool complete) override;

 private:
  CVideoPushSocketPtr mTarget;
  int64_t mPosition = 0;
};
using CVideoForwardPushSocketPtr = CCountedPtr<CVideoForwardPushSocket>;
