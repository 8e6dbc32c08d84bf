#pragma once
// Conversion sockets: video sockets that convert every frame passing through
// them with a frame converter according to a conversion they carry. A pull
// conversion reads frames from its source and hands out converted ones; a
// push conversion converts the frames written to it and writes the results
// to its target. The managed variants carry a CManagedFrameConversion, which
// also names the converter and may be re-targeted by its owner.
//
//   CCountedPtr<CVideoPushManagedConversion> stage(
//       new CVideoPushManagedConversion(sink, managed, "Output", false));
//   stage->Write(frames, 1, kSeqPosition, nullptr, deadline, agent);
//
// A frame that fails to convert is logged and replaced by a frame of the
// negotiated description cleared to black (or by null when none is described
// or it cannot be cleared); with stop-on-error the call fails instead with
// the first failure and reports 0 frames.
#include <cstdint>

#include "base/text/string_builder.h"
#include "frames/convert/managed_frame_conversion.h"
#include "video/video_sockets.h"

// The frame-by-frame worker of the conversion sockets: scratch frames (one
// inline slot for the common one-frame call, an array for more), the
// conversion of each frame and the replacement of frames that failed.
class CVideoConversionHelper {
 public:
  // Exactly one socket is set: its RunConversion converts and its answers
  // describe replacement frames.
  CVideoConversionHelper(int64_t capacity, CVideoPullSocket* source);
  CVideoConversionHelper(int64_t capacity, CVideoPushSocket* destination);
  ~CVideoConversionHelper();
  CVideoConversionHelper(const CVideoConversionHelper&) = delete;
  CVideoConversionHelper& operator=(const CVideoConversionHelper&) = delete;

  // Converts count frames of the caller's array into scratch slots 0..count-1;
  // 0 or the first failure (every slot is converted even after one).
  // E_POINTER when frames are not counted frame pointers.
  UlqResult ConvertFrom(const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                        const CFramePointer& frames, int64_t count, const char* name);
  UlqResult ConvertFrom(const CManagedFrameConversion& conversion, const CFramePointer& frames, int64_t count,
                        const char* name);
  // Converts scratch slots 0..count-1 into the caller's array.
  UlqResult ConvertTo(const CFramePointer& frames, const CAbstractFrameConverterPtr& converter,
                      const CAbstractFrameConversion& conversion, int64_t count, const char* name);
  UlqResult ConvertTo(const CFramePointer& frames, const CManagedFrameConversion& conversion, int64_t count,
                      const char* name);

  // The scratch frames as an array view.
  CFramePointer GetFrames();
  int64_t GetCapacity() const { return mCapacity; }

 private:
  // To count slots when fewer exist; keep says whether the frames survive.
  UlqResult Reserve(int64_t count, bool keep);
  UlqResult ConvertOne(const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                       const CAbstractFramePtr& in, CAbstractFramePtr& out, const char* name, const char* function);
  // Converts count frames between frames and the scratch slots: into the
  // scratch (toFrames false, the scratch need not keep its frames) or out of
  // it into frames. The first failure is answered; every frame is tried.
  UlqResult ConvertEach(const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                        const CFramePointer& frames, int64_t count, const char* name, bool toFrames,
                        const char* function);
  // A blank frame of the description the sockets answer, or null.
  void MakeReplacement(const CAbstractFrameConverterPtr& converter, CAbstractFramePtr& out);

  CFrameArray mFrames;
  CAbstractFramePtr mSingle;
  int64_t mCapacity;
  CVideoPullSocket* mSource = nullptr;       // not owned
  CVideoPushSocket* mDestination = nullptr;  // not owned
};

// Fills a frame with opaque black through a CPU mapping; false when the
// frame cannot be mapped for writing at once.
bool ClearFrameToBlack(CAbstractFrame& frame);

class CVideoPullConversion : public CVideoPullSocket, public CAbstractFrameConversion {
 public:
  // A null source throws E_POINTER; the logger is the source's.
  CVideoPullConversion(const CVideoPullSocketPtr& source, const CAbstractFrameConverterPtr& converter,
                       const CAbstractFrameConversion& conversion, const char* name, bool stopOnError);
  ~CVideoPullConversion() override;

  // The socket's print forms and logger (the conversion has its own).
  using CVideoPullSocket::GetLogger;
  using CVideoPullSocket::Print;
  using CVideoPullSocket::PrintFields;

  // What the conversion produces, completed by what it was asked for and by
  // what the source offers.
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;

  const CAbstractFrameConversionSource& GetLastSourceAnswer() const { return mLastSource; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length.
  int64_t DoGetLength() override;

 private:
  CVideoPullSocketPtr mSourceSocket;
  CAbstractFrameConverterPtr mConverter;
  CAbstractFrameConversionSource mLastSource;
  CAbstractFrameConversionDest mLastWanted;
  CStringBuilder mName;
  bool mStopOnError;
};

class CVideoPullManagedConversion : public CVideoPullSocket, public CManagedFrameConversion {
 public:
  // Copies the managed conversion (its request, hub and converter in use).
  CVideoPullManagedConversion(const CVideoPullSocketPtr& source, const CManagedFrameConversion& conversion,
                              const char* name, bool stopOnError);
  ~CVideoPullManagedConversion() override;

  // The socket's print forms and logger (the conversion has its own).
  using CVideoPullSocket::GetLogger;
  using CVideoPullSocket::Print;
  using CVideoPullSocket::PrintFields;

  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  CVideoPullSocketPtr mSourceSocket;
  CAbstractFrameConversionSource mLastSource;
  CAbstractFrameConversionDest mLastWanted;
  CStringBuilder mName;
  bool mStopOnError;
};

class CVideoPushConversion : public CVideoPushSocket, public CAbstractFrameConversion {
 public:
  // A null target throws E_POINTER; the logger is the target's.
  CVideoPushConversion(const CVideoPushSocketPtr& target, const CAbstractFrameConverterPtr& converter,
                       const CAbstractFrameConversion& conversion, const char* name, bool stopOnError);
  ~CVideoPushConversion() override;

  // The socket's print forms and logger (the conversion has its own).
  using CVideoPushSocket::GetLogger;
  using CVideoPushSocket::Print;
  using CVideoPushSocket::PrintFields;

  // The conversion's destination, its unset parts filled from wanted.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // The target's flush; 0.
  int32_t DoFlush(bool complete) override;

 private:
  CVideoPushSocketPtr mTargetSocket;
  CAbstractFrameConverterPtr mConverter;
  CStringBuilder mName;
  bool mStopOnError;
};

class CVideoPushManagedConversion : public CVideoPushSocket, public CManagedFrameConversion {
 public:
  // A null target throws E_POINTER. Asks the target what it wants (with the
  // conversion's source half when that describes something) and fills the
  // unset parts of the destination from a telling answer.
  CVideoPushManagedConversion(const CVideoPushSocketPtr& target, const CManagedFrameConversion& conversion,
                              const char* name, bool stopOnError);
  ~CVideoPushManagedConversion() override;

  // The socket's print forms and logger (the conversion has its own).
  using CVideoPushSocket::GetLogger;
  using CVideoPushSocket::Print;
  using CVideoPushSocket::PrintFields;

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CVideoPushSocketPtr mTargetSocket;
  CStringBuilder mName;
  bool mStopOnError;
};
