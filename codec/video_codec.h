#pragma once
// The interfaces through which a video decoder, the code that drives it and
// the code that receives its pictures talk to each other, whatever the codec:
//
//   XDVideoDecoder               the decoder as its owner sees it: output
//                                settings (sent as commands), flushing, start
//                                and stop, stream facts and statistics
//   XDVideoEmitter               the decoder's output side: picture memory
//                                (AllocatePicture lays out the planes) and
//                                finished pictures
//   XDOTFBuffer                  one on-the-fly conversion target
//   XDVideoPerformanceController an optional observer that may veto
//                                sequences, discard pictures or abort a run
//
// Every command operation takes a CTaskSpec: a synchronous spec waits for the
// command's result, an asynchronous one returns once it is queued.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/tasks/task.h"
#include "codec/stat_tracker.h"
#include "media/color_spec.h"
#include "media/image_format.h"
#include "media/image_buffer_spec.h"
#include "media/image_rect.h"
#include "media/image_traits.h"
#include "media/video_emitter.h"

class CBitstreamTag;
class CFrameTraits;
class CPictureTraits;
class CStringBuilder;

// What a flush or the end of a run does with pictures still waiting.
enum XDSkipOutput : int32_t {
  mdSkipNone = 0,
  mdSkipIncomplete = 1,
  mdSkipAllButOne = 2,
  mdSkipAll = 3,
};
// "mdSkipNone" ...; "<UnknownSkipOutputMode>" for any other value.
const char* GetSkipOutputName(int32_t mode);

enum XDFlushMode : int32_t {
  mdFlushNone = 0,
  mdFlushDecodingOrder = 1,
  mdFlushAll = 2,
};
// "mdFlushNone" ...; "<UnknownFlushMode>" for any other value.
const char* GetFlushModeName(int32_t mode);

// An optional observer of a decoder's run. It keeps a plain pointer to its
// decoder; the decoder owns it through its counted pointer.
class XDVideoPerformanceController : public virtual CCountedObject {
 public:
  XDVideoPerformanceController();
  // Registers with the decoder when it is not null.
  explicit XDVideoPerformanceController(XDVideoDecoder* decoder);
  // Unregisters from a decoder that still points back at it.
  ~XDVideoPerformanceController() override;

  // Unregisters from the old decoder, registers with the new one.
  void SetDecoder(XDVideoDecoder* decoder);
  XDVideoDecoder* GetDecoder() const { return mDecoder; }
  // Told by a decoder that lets go of this controller (it is replaced or
  // the decoder goes): the back pointer is forgotten, so the controller
  // never calls a decoder that no longer holds it or no longer exists.
  void DecoderReleased(XDVideoDecoder* decoder) {
    if (mDecoder == decoder) mDecoder = nullptr;
  }

  // False turns a successfully parsed sequence into a failure. True here.
  virtual bool AcceptSequence(bool parsedOK);
  virtual void SequenceChanged() = 0;
  virtual void ApplyChanges() = 0;
  virtual bool ShouldDiscardPicture(const CPictureTraits& traits,
                                    const CCountedPtr<CBitstreamTag>& tag, int32_t depth,
                                    void* picture) = 0;
  virtual bool ShouldAbort() = 0;
  virtual void BitstreamPictureStart();
  virtual void RunStarted();
  virtual void RunEnding(XDSkipOutput* skip);
  virtual void RunEnded();

 protected:
  XDVideoDecoder* mDecoder = nullptr;
};
using XDVideoPerformanceControllerPtr = CCountedPtr<XDVideoPerformanceController>;

// Process-wide empty pointers answered where a decoder has no tracker or
// logger of its own.
XDStatTrackerPtr& GetEmptyStatTracker();
CRelayLoggerPtr& GetEmptyLogger();

class XDVideoDecoder : public virtual CCountedObject {
 public:
  virtual int32_t SetOTFMode(const CImageFormat& mode, const CTaskSpec& spec) = 0;
  virtual CImageFormat GetOTFMode() = 0;
  virtual XDVideoEmitterPtr& GetEmitter() = 0;
  virtual bool IsProcessor() = 0;
  virtual CPreImageTraits GetOTFImagingTraits() = 0;
  virtual int32_t SetOTFImagingTraits(const CPreImageTraits* traits, const CTaskSpec& spec) = 0;
  virtual CDeinterlaceMode GetDeinterlaceMode() = 0;
  virtual CDeinterlaceMode GetEffectiveDeinterlaceMode() = 0;
  virtual int32_t SetDeinterlaceMode(const CDeinterlaceMode* mode, const CTaskSpec& spec) = 0;
  virtual int32_t SetInhibitWeaveMode(bool inhibit, const CTaskSpec& spec) = 0;
  virtual bool GetInhibitWeaveMode() = 0;
  virtual int32_t Flush(XDSkipOutput skip, const CTaskSpec& spec) = 0;
  // 0x8BF90006 here.
  virtual int32_t Nudge(const CTaskSpec& spec);
  // 0xFFFFFFFF here.
  virtual int32_t FlushCPB(const CTaskSpec& spec);
  // 0 here.
  virtual int32_t BitsourceManagerWasReset(const CTaskSpec& spec);
  virtual void SetDefaultPictureTag(const CCountedPtr<CBitstreamTag>& tag) = 0;
  virtual int32_t GetMaxBlitters() = 0;
  virtual int32_t Start(bool flag, const CTaskSpec& spec) = 0;
  // 0x8BF90006 here.
  virtual int32_t Stop(XDSkipOutput skip, const CTaskSpec& spec);
  virtual bool IsRunning() = 0;
  virtual bool GetPictureSize(int32_t* width, int32_t* height) = 0;
  // False here.
  virtual bool GetCropping(int32_t* left, int32_t* right, int32_t* top, int32_t* bottom);
  virtual double GetFrameRate() = 0;
  virtual double GetPixelAspectRatio() = 0;
  virtual double GetBitRate() = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual bool IsProgressive() = 0;
  virtual CImageFormat GetNativeFormat() = 0;
  // The default colour spec here.
  virtual CColorSpec GetColorSpec();
  virtual double GetInitialDelay(double cap) = 0;
  virtual int32_t GetPictureLatency() = 0;
  virtual int32_t GetPendingPictureCount() = 0;
  virtual void SetPerformanceController(const XDVideoPerformanceControllerPtr& controller) = 0;
  virtual int32_t SetMaxThreads(int32_t threads, const CTaskSpec& spec) = 0;
  virtual int32_t GetMaxThreads() = 0;
  // The load getters answer 0 here.
  virtual double GetWorkerLoad();
  virtual double GetPreYieldLoad();
  virtual double GetYieldLoad();
  virtual double GetExtraLoad();
  virtual double GetStoreLoad();
  virtual bool HasSequenceError() = 0;
  // 0 here.
  virtual int32_t ResetLoadStats(const CTaskSpec& spec);
  virtual int32_t ResetStats(const CTaskSpec& spec) = 0;
  // Nothing here.
  virtual void SetMaxChunkSize(int32_t bytes);
  // The counters answer 0 here.
  virtual int32_t GetAbortedSliceCount();
  virtual int32_t GetStructureCount(int32_t structure);
  virtual int32_t GetTypeCount(int32_t type);
  virtual int32_t GetStructureTypeCount(int32_t structure, int32_t type);
  virtual int32_t GetProcessorTypeCount(int32_t type);
  virtual double GetAverageDependencyDepth(int32_t type);
  virtual int32_t GetDecodedMacroblockCount();
  virtual int32_t GetSliceCount();
  virtual int32_t GetPictureStartCount();
  virtual int32_t GetFramesProcessed();
  // The process-wide empty pointer here.
  virtual XDStatTrackerPtr& GetStatTracker();
  // Null here.
  virtual const char* GetFormatDescription(const char** profile, const char** level);
  // Nothing here.
  virtual void SetDecodeOptions(int32_t bits);
  virtual int32_t SetOutputInDecodingOrder(bool inDecodingOrder, XDSkipOutput skip,
                                           const CTaskSpec& spec) = 0;
  virtual bool GetOutputInDecodingOrder() = 0;
  // The process-wide empty pointer here.
  virtual CRelayLoggerPtr& GetLogger();
};
using XDVideoDecoderPtr = CCountedPtr<XDVideoDecoder>;
