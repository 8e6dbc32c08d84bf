/*
 * Answers a frame buffer's questions from public fields that a test sets beforehand, and notes
 * what it is told in counters and vectors that the test reads afterwards. The emitter makes zeroed
 * planes sized from the picture's format and puts their bare addresses into the picture record,
 * while the counted block it returns owns the bytes. Conversion tasks are only held, not run, and
 * time moves when the test changes the tick count.
 */
#pragma once
// A processor stand-in for the frame buffers, their pools and the output
// path: a real dependency pool, an emitter that hands out plain memory and
// records what it is given, settable answers, a clock the test sets, and a
// record of released buffers and queued conversion tasks.
#include <cstring>
#include <vector>

#include "base/tasks/scheduler.h"
#include "base/testing/recording_logger.h"
#include "convert/kernel_frame.h"
#include "convert/md_picture_buffer.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/processor/processor_services.h"

// Owns the bytes behind a picture's plane pointers: they stay valid only while a reference to this
// block is held.
class CFakePlaneMemory : public virtual CCountedObject {
 public:
  std::vector<uint8_t> planes[3];
};

class CFakeTargetBuffer : public XDOTFBuffer {
 public:
  // Only plane 0 has memory, a fixed 262144 bytes whatever the image traits ask for; the other
  // planes answer null.
  void* GetPlaneAddress(int32_t plane) override { return plane == 0 ? memory.data() : nullptr; }
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 18, 0);
};

// The bytes plane p of the picture takes (0 for a plane its format lacks).
inline int64_t FakePlaneBytes(const XDPictureRecord& spec, int32_t p) {
  const MDKernelPlaneLayout& plane = KernelFormatLayout(spec.GetFormatId()).planes[p];
  if (plane.bytes == 0) return 0;
  // A code of 3 keeps the full size and each step below halves it: codes of 2, bytes of 1 and a 64
  // x 48 allocation give (48 >> 1) * (32 * 1) = 768.
  return (spec.GetPlaneAllocationHeight(p) >> (3 - plane.heightCode)) *
         ((spec.GetPlaneAllocationWidth(p) >> (3 - plane.widthCode)) * plane.bytes);
}

class CFakePlaneEmitter : public XDVideoEmitter {
 public:
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* spec, int32_t* flags) override {
    *flags = int32_t(MDPictureBuffer::kAllocFillBlack);
    CCountedPtr<CFakePlaneMemory> memory(new CFakePlaneMemory());
    for (int32_t p = 0; p < 3; ++p) {
      const int64_t bytes = FakePlaneBytes(*spec, p);
      if (bytes == 0) continue;
      // The 64 bytes of slack lie past the size the layout gives. The vector must not grow after
      // this, since the record keeps its data pointer.
      memory->planes[p].assign(size_t(bytes) + 64, 0);
      spec->SetPlane(p, memory->planes[p].data());
    }
    *block = memory;
  }
  void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits&) override {
    // Without giveTarget the caller's pointer is left as it was, not cleared.
    if (giveTarget) *out = new CFakeTargetBuffer();
  }
  bool PicturePrepared(XDPictureRecord*, const XDPictureRecord&, XDOTFBufferPtr*, const CFrameTraits&,
                       const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    ++prepared;
    return true;
  }
  void DisplayOrderSet(XDPictureRecord*, const CCountedPtr<CBitstreamTag>&) override { ++displayOrderSet; }
  void EmitPicture(XDPictureRecord*, const CImageRect&, const XDOTFBufferPtr&, const CFrameTraits& frame,
                   const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    emittedIds.push_back(frame.mID);
  }

  bool giveTarget = false;
  int32_t prepared = 0;
  int32_t displayOrderSet = 0;
  std::vector<int32_t> emittedIds;
};

class CFakeProcessorServices : public virtual H2ProcessorServices {
 public:
  CDependencyStore* GetDependencyStore() override { return dependencies.Get(); }
  XDVideoEmitterPtr GetEmitter() override {
    return hasEmitter ? XDVideoEmitterPtr(emitter.Get()) : XDVideoEmitterPtr();
  }
  uint32_t GetActiveColorSpec() override { return activeColorSpec; }
  void GetOTFFormat(int32_t format[2]) override {
    format[0] = otfFormat[0];
    format[1] = otfFormat[1];
  }
  CPreImageTraits GetOTFImagingTraits() override { return imagingTraits; }
  void GetDeinterlaceModes(int32_t modes[2]) override { modes[0] = modes[1] = 1; }
  // The size is taken from the member array (16 bytes); crop is a pointer here, so its own sizeof
  // would be the pointer's.
  void GetFrameCropping(int32_t crop[4]) override { std::memcpy(crop, cropping, sizeof(cropping)); }
  const CRelayLoggerPtr& GetProcessorLogger() override { return logger; }
  CRelayLoggerPtr GetClientEventsChannel() override { return clientEvents; }
  XDStatTracker* GetStatTracker() override { return nullptr; }
  int32_t GetOutputBacklog() override { return backlog; }
  void NotifyFrameBufferReleased(H2FrameBuffer* buffer) override { released.push_back(buffer); }
  bool IsPipelinedOutput() override { return pipelined; }
  bool PrimaryWantsConversionTask() override { return wantsTask; }
  int32_t QueueConversionTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec) override {
    // The task is recorded even when queueResult is set to a failure, and the dependency count is
    // that of the latest call only.
    queued.push_back(task);
    queuedDependencies = spec.mDependencies.GetCount();
    return queueResult;
  }
  int64_t GetPerfTicks() override { return now; }
  double GetPerfTickSeconds() override { return tickSeconds; }

  CDependencyStorePtr dependencies{new CDependencyStore(CRecycledCountedObjectStorePtr())};
  CCountedPtr<CFakePlaneEmitter> emitter{new CFakePlaneEmitter()};
  bool hasEmitter = true;
  uint32_t activeColorSpec = kDefaultColorSpec;
  int32_t otfFormat[2] = {0, 0x123};
  CPreImageTraits imagingTraits;
  int32_t cropping[4] = {0, 0, 0, 0};
  // Must stay declared before logger, whose initializer reads it: members are initialized in
  // declaration order.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CRelayLoggerPtr clientEvents;
  int32_t backlog = 0;
  // Bare pointers that keep no buffer alive; good for comparing identities and counting releases.
  std::vector<H2FrameBuffer*> released;
  bool pipelined = false;
  bool wantsTask = true;
  std::vector<CTaskPtr> queued;
  int32_t queuedDependencies = 0;
  int32_t queueResult = 0;
  int64_t now = 0;
  // At this default, advancing now by 1500 ticks is 1.5 seconds.
  double tickSeconds = 0.001;
};
