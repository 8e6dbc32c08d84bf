#pragma once
// The video pump: moves frames one at a time from a video pull socket to a
// video push socket and converts each on the way into what the destination
// wants. Before a run, and again for every frame, it negotiates with both
// ends: the source proposes (GetVideoPullSource), the frame's own description
// overrides the proposal, the destination decides (GetVideoPushDest), and the
// converter bridges the two. A frame that fails to convert is dropped (a null
// frame is written in its place) unless stop-on-error is set, when the first
// failure ends the run.
//
//   CVideoPumpSocketPtr pump = source->MakeVideoPumpSocket(target, converter,
//                                                           GetDefaultVideoConversion(),
//                                                           nullptr, "Preview", false);
//   CDataSocketRequest r(CFramePointer(), -1, kCurPosition, nullptr, deadline, agent, 0);
//   pump->Pump(r, kCurPosition);
//
// A pump whose source is no video pull socket, or whose target is no video
// push socket, has nothing to negotiate with: its runs fail with 0x8C000005.
#include <cstdint>

#include "video/image_sockets.h"
#include "video/video_sockets.h"

// The state of one pump run: the destination's latest answer.
class CVideoPumpIterationHelper : public virtual CCountedObject {
 public:
  CVideoPumpIterationHelper() = default;
  explicit CVideoPumpIterationHelper(const CAbstractFrameConversionDest& dest) : mDest(dest) {}

  CAbstractFrameConversionDest mDest;
};
using CVideoPumpIterationHelperPtr = CCountedPtr<CVideoPumpIterationHelper>;

class CVideoPumpSocket : public CImagePumpSocket {
 public:
  // A null source throws E_POINTER, traits that differ 0x8C000004. converter
  // may be empty (frames pass unconverted); conversion is copied and never
  // changed; name may be null.
  CVideoPumpSocket(const CDataPullSocketPtr& source, const CDataPushSocketPtr& target,
                   const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                   Progress* progress, const char* name, bool stopOnError);
  ~CVideoPumpSocket() override;

  // "[VideoPump " fields "]".
  void Print(CStringBuilder& text) const override;
  void MakeIterationHelper(CCountedObjectPtr& out, CDataSocketRequest& request) override;
  // Negotiates anew for every frame and converts it in place; 0 or the first
  // failure (only with stop-on-error).
  int32_t ProcessIteration(CCountedObject* context, const CFramePointer& frames, int64_t count) override;
  // The pump loop; 0x8C000005 at once when the ends are not video sockets.
  int64_t DoPump(CDataSocketRequest& request, int64_t targetPosition, CDataSocket* hook) override;
  // One negotiation pass: fills conversion and state's destination answer.
  // forcedSource (may be null) replaces what the source proposed.
  virtual void NegotiateSpecs(CVideoPumpIterationHelper& state, CVideoPullSocket& source, CVideoPushSocket& destination,
                              CAbstractFrameConversion& conversion, const CAbstractFrameSpec* forcedSource);

  const CAbstractFrameConverterPtr& GetConverter() const { return mConverter; }
  const CAbstractFrameConversion& GetConversion() const { return mConversion; }
  bool GetStopOnError() const { return mStopOnError; }
  // Whether the pump only passes frames on (no converter, or the default
  // conversion).
  bool IsTransparent() const;
  // The ends as video sockets; null when they are not.
  CVideoPullSocket* GetVideoSource() const;
  CVideoPushSocket* GetVideoTarget() const;

 private:
  // The pump's name, "<null>" without one.
  const char* NameForLog() const;
  // Two negotiation passes on a copy of the conversion; logs the outcome.
  void LogNegotiation(const char* function, const char* what);

  CAbstractFrameConverterPtr mConverter;
  CAbstractFrameConversion mConversion;
  // The ends as video sockets, found once: they are fixed for the pump's
  // life and held by its base.
  CVideoPullSocket* mVideoSource = nullptr;
  CVideoPushSocket* mVideoTarget = nullptr;
  bool mStopOnError;
};
using CVideoPumpSocketPtr = CCountedPtr<CVideoPumpSocket>;

// The base of video pump filters: runs its target pump's loop with itself as
// the hook socket.
class CVideoForwardPumpSocket : public CVideoPumpSocket {
 public:
  // Built over the target pump's ends, converter, conversion and progress,
  // without a name and with stop-on-error clear; a null target throws
  // E_POINTER.
  explicit CVideoForwardPumpSocket(const CVideoPumpSocketPtr& target);
  ~CVideoForwardPumpSocket() override;

  void PrintFields(CStringBuilder& text) const override;
  // "[VideoForwardPump " fields "]".
  void Print(CStringBuilder& text) const override;
  // The target pump's DoPump with this socket as hook; 0x8C000005 without a
  // target.
  int64_t Pump(CDataSocketRequest& request, int64_t targetPosition) override;
  virtual CVideoPumpSocketPtr& GetTarget() { return mTarget; }

 private:
  CVideoPumpSocketPtr mTarget;
};
