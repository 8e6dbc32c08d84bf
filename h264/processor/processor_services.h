#pragma once
// What the frame buffers, their pools and the on-the-fly conversion ask of
// the processor that owns them. H2Processor implements it; tests use a small
// fake. Calls come from the run thread, from conversion tasks on the
// processor's workers and (NotifyFrameBufferReleased) from whichever thread
// lets a frame buffer go.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/tasks/task.h"
#include "codec/video_codec.h"
#include "media/color_spec.h"
#include "media/image_traits.h"

class CScheduler;
class CSchedulerTaskSpec;
class H2FrameBuffer;
class XDStatTracker;

class H2ProcessorServices {
 public:
  virtual ~H2ProcessorServices();

  // The pool the frame buffers' dependencies come from.
  virtual CDependencyStore* GetDependencyStore() = 0;
  // The emitter, which allocates the planes and receives the pictures; null
  // when the processor has none.
  virtual XDVideoEmitterPtr GetEmitter() = 0;
  // The active SPS's colour description (kDefaultColorSpec without one).
  virtual uint32_t GetActiveColorSpec() = 0;
  // The on-the-fly output format (format 0: off) and plane order.
  virtual void GetOTFFormat(int32_t format[2]) = 0;
  virtual CPreImageTraits GetOTFImagingTraits() = 0;
  // Standard and high-definition deinterlace modes.
  virtual void GetDeinterlaceModes(int32_t modes[2]) = 0;
  // The active SPS's frame cropping in pixels: left, right, top, bottom.
  virtual void GetFrameCropping(int32_t crop[4]) = 0;
  virtual const CRelayLoggerPtr& GetProcessorLogger() = 0;
  // The "h2clientevts" debug channel (66) when open, else null.
  virtual CRelayLoggerPtr GetClientEventsChannel() = 0;
  // Null without a tracker.
  virtual XDStatTracker* GetStatTracker() = 0;
  // Frames in the output ring plus frame records not yet fully output.
  virtual int32_t GetOutputBacklog() = 0;
  // Relays FrameBufferReleased to every attached blitter.
  virtual void NotifyFrameBufferReleased(H2FrameBuffer* buffer) = 0;
  // Pipelined output mode (conversion as tasks at storage).
  virtual bool IsPipelinedOutput() = 0;
  // The primary blitter's IsHardware answer.
  virtual bool PrimaryWantsConversionTask() = 0;
  // Queues a task on the processor's scheduler, adding the time spent to the
  // processor's statistics; 0 when queued.
  virtual int32_t QueueConversionTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec) = 0;
  // Performance ticks and the seconds of one tick (the program clock here).
  virtual int64_t GetPerfTicks();
  virtual double GetPerfTickSeconds();
  // The scheduler whose lock guards the frame buffers' accounting (its
  // workers add the times of a buffer's tasks there); null without one.
  virtual CScheduler* GetScheduler();
};
