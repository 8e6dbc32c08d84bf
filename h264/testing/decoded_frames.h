#pragma once
// Runs the whole decoder (processor, software blitter, loop filter, frame
// store) over a raw H.264 stream, on one thread or on workers in a chosen
// threading mode, and keeps every emitted frame as tight 8-bit 4:2:0
// planes, cropped as the processor's active SPS says. Shared by the
// decoding tests, the fuzz targets and the benchmark.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "codec/bit_source_managers.h"
#include "h264/blitter/blitter_base.h"
#include "h264/processor/processor.h"
#include "h264/testing/fake_processor_services.h"

// One emitted frame: Y, then Cb and Cr at half size, rows packed.
struct H2DecodedFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> samples;
  int32_t picturesBegun = -1;  // pictures the decoder had begun at the emission
};

// Planes left as the heap gives them: not zeroed.
class CUntouchedPlaneMemory : public virtual CCountedObject {
 public:
  std::unique_ptr<uint8_t[]> planes[3];
};

class CFrameCapturingEmitter : public CFakePlaneEmitter {
 public:
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* spec, int32_t* flags) override {
    if (untouchedPlanes) {
      // As the service's emitter allocates: the first writes to the planes
      // are the decoder's, and the buffer does not fill them black.
      *flags = 0;
      CCountedPtr<CUntouchedPlaneMemory> memory(new CUntouchedPlaneMemory());
      for (int32_t p = 0; p < 3; ++p) {
        const int64_t bytes = FakePlaneBytes(*spec, p);
        if (bytes == 0) continue;
        memory->planes[p].reset(new uint8_t[size_t(bytes) + 64]);
        spec->SetPlane(p, memory->planes[p].get());
      }
      *block = memory;
      return;
    }
    CFakePlaneEmitter::AllocatePicture(block, spec, flags);
    auto* memory = dynamic_cast<CFakePlaneMemory*>(block->Get());
    if (freshPlaneFill < 0 || memory == nullptr) return;
    // Planes as an emitter may hand them out: holding anything, not filled
    // black by the buffer.
    *flags &= ~int32_t(MDPictureBuffer::kAllocFillBlack);
    for (std::vector<uint8_t>& plane : memory->planes) std::fill(plane.begin(), plane.end(), uint8_t(freshPlaneFill));
  }

  void EmitPicture(XDPictureRecord* record, const CImageRect& overscan, const XDOTFBufferPtr& buffer,
                   const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                   const CCountedPtr<CCountedObject>& owner) override {
    CFakePlaneEmitter::EmitPicture(record, overscan, buffer, frame, tag, force, owner);
    if (record == nullptr) return;
    H2DecodedFrame out;
    // How many pictures the decoder had begun when this one came out.
    if (processor != nullptr) out.picturesBegun = processor->GetPictureCount();
    if (!keepSamples) {
      frames.push_back(out);  // counted, no samples
      return;
    }
    // Frames a closing processor flushes keep the last cropping seen.
    if (processor != nullptr) processor->GetCropping(&crop[0], &crop[1], &crop[2], &crop[3]);
    const int32_t left = crop[0], right = crop[1], top = crop[2], bottom = crop[3];
    out.width = record->GetWidth() - left - right;
    out.height = record->GetHeight() - top - bottom;
    if (out.width <= 0 || out.height <= 0) {
      frames.push_back(out);
      return;
    }
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t shift = p == 0 ? 0 : 1;
      const uint8_t* plane = record->GetPlane(p);
      const int64_t pitch = record->GetPlanePitch(p);
      const int32_t w = (out.width + shift) >> shift, h = (out.height + shift) >> shift;
      for (int32_t y = 0; y < h; ++y) {
        if (plane == nullptr) {
          out.samples.insert(out.samples.end(), size_t(w), 0);
          continue;
        }
        const uint8_t* row = plane + ((top >> shift) + y) * pitch + (left >> shift);
        out.samples.insert(out.samples.end(), row, row + w);
      }
    }
    frames.push_back(std::move(out));
  }

  bool keepSamples = true;
  int32_t freshPlaneFill = -1;  // the byte new planes hold; -1: filled black
  bool untouchedPlanes = false;  // new planes neither zeroed nor filled
  H2Processor* processor = nullptr;  // for the cropping; not counted
  int32_t crop[4] = {0, 0, 0, 0};     // left, right, top, bottom
  std::vector<H2DecodedFrame> frames;
};

struct H2DecodeRun {
  std::vector<H2DecodedFrame> frames;
  std::vector<CRecordedLine> lines;  // the processor's log
  int32_t startResult = 0;
  D2IduroriStats stats{};  // the software blitter's totals after the run
  // The share of the workers' time spent running tasks, from the first
  // task's start to the last one's end (1 when nothing ran).
  double workerLoad = 1.0;
  // The workers the processor ran: the thread limit, but at most one a
  // usable processor.
  int32_t workers = 1;

  // Whether a run in split mode took the two-pass kernels: the inline split
  // mode does on one worker too; every other split mode needs two workers,
  // which a machine with one usable processor does not give.
  bool TookTwoPasses(int32_t splitMode) const { return splitMode == 2 || workers > 1; }

  // Whether some line at level or above holds text.
  bool HasLine(LogLevel level, const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const CRecordedLine& line) {
      return line.level >= level && line.text.find(text) != std::string::npos;
    });
  }
};

// How a stream is decoded: workers, the processor's configured threading
// mode (0: its own) and whether its output is pipelined as the service
// runs it. With several workers the mode follows the configured one only
// with pipelined output (else 3); with one worker it is 2 when configured
// so, else 0 (ForMode picks the options that give a mode).
struct H2DecodeOptions {
  int32_t threadLimit = 1;
  int32_t threadMode = 0;
  bool pipelinedOutput = false;
  bool keepSamples = true;
  // The byte the emitter's new planes hold (-1: they are filled black).
  int32_t freshPlaneFill = -1;
  // The emitter's new planes left as the heap gives them, as the service's
  // emitter leaves them (only for runs whose samples are not looked at).
  bool untouchedPlanes = false;

  static H2DecodeOptions ForMode(int32_t threads, int32_t mode) {
    H2DecodeOptions options;
    options.threadLimit = threads;
    options.threadMode = mode;
    options.pipelinedOutput = mode != 3;
    return options;
  }
};

// Decodes stream with the processor's own software blitter as primary.
inline H2DecodeRun DecodeWithSoftwareBlitter(const uint8_t* data, size_t size, const H2DecodeOptions& options) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize(size + 64, 0);  // word loads behind the end
  CCountedPtr<CFrameCapturingEmitter> emitter(new CFrameCapturingEmitter());
  emitter->keepSamples = options.keepSamples;
  emitter->freshPlaneFill = options.freshPlaneFill;
  emitter->untouchedPlanes = options.untouchedPlanes;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(bytes.data(), int32_t(size), CRelayLoggerPtr()));
  const CDeinterlaceMode deinterlace(1, 1);
  const CTaskSpec here(false, umWait);
  H2DecodeRun run;
  {
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()),
                                             XDVideoEmitterPtr(emitter.Get()), CRelayLoggerPtr(logger.Get()),
                                             CImageFormat(0), &deinterlace, nullptr, options.pipelinedOutput,
                                             options.threadLimit, 0, 0, -1, 0, nullptr, nullptr));
    if (options.threadMode != 0) processor->SetThreadModeSetting(options.threadMode);
    emitter->processor = processor.Get();
    run.startResult = processor->Start(false, here);
    emitter->processor = nullptr;
    const D2IduroriBasePtr& primary = processor->GetBlitter(processor->GetPrimaryBlitterIndex());
    if (primary) {
      // Every task has ended once the run is over; what the pools hold is
      // the run's whole.
      processor->GetScheduler()->Join(false, 0, CRelativeTimeout::Infinite());
      if (const D2IduroriStats* stats = primary->GetStats()) run.stats = *stats;
      run.workerLoad = processor->GetWorkerLoad();
    }
    run.workers = processor->GetWorkerCount();
    processor.Clear();
  }
  run.frames = std::move(emitter->frames);
  run.lines = logger->Lines();
  return run;
}

// threadLimit workers (1: everything inline, threading mode 0; several:
// mode 3, the output not pipelined).
inline H2DecodeRun DecodeWithSoftwareBlitter(const uint8_t* data, size_t size, int32_t threadLimit = 1,
                                             bool keepSamples = true) {
  H2DecodeOptions options;
  options.threadLimit = threadLimit;
  options.keepSamples = keepSamples;
  return DecodeWithSoftwareBlitter(data, size, options);
}

inline H2DecodeRun DecodeWithSoftwareBlitter(const std::vector<uint8_t>& stream, int32_t threadLimit = 1) {
  return DecodeWithSoftwareBlitter(stream.data(), stream.size(), threadLimit);
}

inline H2DecodeRun DecodeWithSoftwareBlitter(const std::vector<uint8_t>& stream, const H2DecodeOptions& options) {
  return DecodeWithSoftwareBlitter(stream.data(), stream.size(), options);
}
