#pragma once
// Runs the MPEG-1/2 video decoder (MDProcessor) over an elementary stream
// held in memory, through its XDVideoDecoder interface, and keeps every
// emitted picture as tight planes of the display size, or, with an
// on-the-fly output format, the output frame the decoder wrote (its planes
// with guard bytes around them). Shared by the processor's tests, the fuzz
// target and the benchmark.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "codec/bit_source_managers.h"
#include "convert/kernel_frame.h"
#include "convert/md_picture_buffer.h"
#include "mpeg/md_performance_controller.h"
#include "mpeg/md_processor.h"

struct CMDEmittedPicture {
  std::vector<uint8_t> planes[3];
  // The on-the-fly output frame: each plane's rows as laid out (pitch
  // bytes each), and whether the guard bytes around them held.
  std::vector<uint8_t> output[3];
  int64_t outputPitch[3] = {0, 0, 0};
  bool outputGuardsIntact = true;
  int32_t width = 0;
  int32_t height = 0;
  int32_t type = 0;       // picture_coding_type of the frame
  int32_t id = 0;         // the decoder's picture number (decoding order)
  uint32_t integrity = 0;  // the frame's three integrity bits
};

class CMDPlaneBlock : public virtual CCountedObject {
 public:
  std::vector<uint8_t> planes[3];
};

// An on-the-fly output frame of exactly the size its traits lay out, each
// plane between guard bytes of a known fill (which the frame's rows start
// with too).
class CMDGuardedOutputBuffer : public XDOTFBuffer {
 public:
  static constexpr int32_t kGuard = 64;
  static constexpr uint8_t kFill = 0x5A;

  explicit CMDGuardedOutputBuffer(const CImageTraits& traits) {
    const CImageBufferSpec spec(traits);
    const int32_t count = KernelFormatLayout(spec.GetFormatId()).planeCount;
    for (int32_t p = 0; p < 3 && p < count; ++p) {
      pitches[p] = std::max<int64_t>(spec.GetPlanePitch(p), 0);
      sizes[p] = size_t(std::max<int64_t>(spec.GetPlaneRows(p), 0) * pitches[p]);
      planes[p].assign(sizes[p] + 2 * kGuard, kFill);
    }
  }
  void* GetPlaneAddress(int32_t plane) override {
    return plane >= 0 && plane < 3 && !planes[plane].empty() ? planes[plane].data() + kGuard : nullptr;
  }
  bool GuardsIntact() const {
    for (int32_t p = 0; p < 3; ++p) {
      const std::vector<uint8_t>& v = planes[p];
      for (size_t i = 0; i < v.size(); ++i) {
        if ((i < size_t(kGuard) || i >= kGuard + sizes[p]) && v[i] != kFill) return false;
      }
    }
    return true;
  }
  std::vector<uint8_t> planes[3];
  size_t sizes[3] = {0, 0, 0};
  int64_t pitches[3] = {0, 0, 0};
};

// Hands out one zeroed heap block per plane, exactly as large as the
// layout asks, and copies what it is given to emit.
class CMDCapturingEmitter : public XDVideoEmitter {
 public:
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* spec, int32_t* flags) override {
    *flags = 0;
    CCountedPtr<CMDPlaneBlock> planes(new CMDPlaneBlock());
    const MDKernelFormatLayout& layout = KernelFormatLayout(spec->GetFormatId());
    for (int32_t p = 0; p < 3; ++p) {
      const MDKernelPlaneLayout& plane = layout.planes[p];
      if (plane.bytes == 0) continue;
      planes->planes[p].assign(size_t(spec->GetPlaneAllocationHeight(p) >> (3 - plane.heightCode)) *
                                   size_t((spec->GetPlaneAllocationWidth(p) >> (3 - plane.widthCode)) * plane.bytes),
                               0);
      spec->SetPlane(p, planes->planes[p].data());
    }
    *block = planes;
  }
  void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& traits) override {
    *out = XDOTFBufferPtr(new CMDGuardedOutputBuffer(traits));
  }
  void EmitPicture(XDPictureRecord* record, const CImageRect&, const XDOTFBufferPtr& buffer, const CFrameTraits& frame,
                   const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    CMDEmittedPicture out;
    out.type = frame.GetCodingType();
    out.id = frame.mID;
    out.integrity = frame.GetIntegrityBits();
    const auto* output = dynamic_cast<const CMDGuardedOutputBuffer*>(buffer.Get());
    if (output != nullptr) {
      out.outputGuardsIntact = output->GuardsIntact();
      for (int32_t p = 0; p < 3 && keepSamples; ++p) {
        if (output->sizes[p] == 0) continue;
        const auto first = output->planes[p].begin() + CMDGuardedOutputBuffer::kGuard;
        out.output[p].assign(first, first + std::ptrdiff_t(output->sizes[p]));
        out.outputPitch[p] = output->pitches[p];
      }
    }
    if (record == nullptr) return;
    out.width = record->GetWidth();
    out.height = record->GetHeight();
    // The decoded planes; an output frame was kept above, as laid out.
    if (keepSamples && output == nullptr) {
      const int32_t format = record->GetFormatId();
      for (int32_t p = 0; p < 3; ++p) {
        const int32_t hs = p == 0 || format == 3 ? 0 : 1;
        const int32_t vs = p == 0 || format != 1 ? 0 : 1;
        const int32_t w = (out.width + hs) >> hs, h = (out.height + vs) >> vs;
        const uint8_t* plane = record->GetPlane(p);
        const int64_t pitch = record->GetPlanePitch(p);
        for (int32_t y = 0; y < h && plane != nullptr; ++y) {
          out.planes[p].insert(out.planes[p].end(), plane + y * pitch, plane + y * pitch + w);
        }
      }
    }
    pictures.push_back(std::move(out));
  }

  // Sequence-level user data the decoder hands over: each item's length.
  void EmitterHookD(const CCountedPtr<CCountedObject>& object) override {
    const MDUserData* data = dynamic_cast<const MDUserData*>(object.Get());
    for (const MDUserDataItem* item = data != nullptr ? data->mFirst : nullptr; item != nullptr; item = item->mNext) {
      const MDBitstreamUserItem* block = dynamic_cast<const MDBitstreamUserItem*>(item);
      userDataLengths.push_back(block != nullptr ? block->length : -1);
    }
  }
  // Called at the first slice of every I and P picture: what the decoder
  // then answers for the start-up delay.
  void ApplyEmitterChanges(XDVideoDecoder* decoder) override {
    if (decoder != nullptr) startUpDelays.push_back(decoder->GetInitialDelay(0));
  }

  bool keepSamples = true;
  std::vector<CMDEmittedPicture> pictures;
  std::vector<int32_t> userDataLengths;
  std::vector<double> startUpDelays;
};

struct CMDRunOptions {
  int32_t maxThreads = 1;
  bool decodingOrder = false;
  bool keepSamples = true;
  int32_t tolerance = 0;
  // The on-the-fly output (format 0: none), its geometry and overscan, and
  // the deinterlace modes (SD, HD).
  int32_t otfFormat = 0;
  int32_t otfGeometry = 0;
  bool otfFlipped = false;  // the output frame stored bottom-up
  CImageRect otfOverscan;
  int32_t otfForcedWidth = 0, otfForcedHeight = 0;
  int32_t deinterlace[2] = {1, 1};
  // Attach a controller that notes each picture's kernel record and slice
  // workers: the performance controller with this target size when its
  // width is not INT32_MIN, otherwise one that only watches.
  bool recordChoices = false;
  int32_t controllerTarget[2] = {INT32_MIN, 0};
};

// One picture's slice kernel record and slice workers, as the decoder
// chose them.
struct CMDPictureChoice {
  int32_t record = 0;
  int32_t workers = 0;
};

// A performance controller that, after each picture's preparation, notes
// the processor's choices; it decides as MDPerformanceController does, or
// (watchOnly) not at all.
class CMDChoiceRecorder : public MDPerformanceController {
 public:
  CMDChoiceRecorder(MDProcessor* processor, bool watchOnly)
      : MDPerformanceController(processor, false), mProcessor(processor), mWatchOnly(watchOnly) {}
  void SequenceChanged() override {
    if (!mWatchOnly) MDPerformanceController::SequenceChanged();
  }
  void ApplyChanges() override {
    if (!mWatchOnly) MDPerformanceController::ApplyChanges();
  }
  bool ShouldDiscardPicture(const CPictureTraits&, const CCountedPtr<CBitstreamTag>&, int32_t, void*) override {
    choices.push_back({mProcessor->GetKernelRecord(), mProcessor->GetWorkerCount()});
    return false;
  }
  std::vector<CMDPictureChoice> choices;

 private:
  MDProcessor* mProcessor;
  bool mWatchOnly;
};

struct CMDProcessorRun {
  std::vector<CMDEmittedPicture> pictures;
  std::vector<CRecordedLine> lines;
  std::string stats;  // PrintStats with the analysis
  int32_t startResult = 0;
  int32_t abortedSlices = 0;
  int32_t macroblocks = 0;
  int32_t slices = 0;
  std::vector<int32_t> userDataLengths;
  std::vector<double> startUpDelays;
  std::vector<CMDPictureChoice> choices;
};

inline CMDProcessorRun RunMDProcessor(const uint8_t* data, size_t size, const CMDRunOptions& options = {}) {
  // The readers load words behind the last byte.
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize(size + 64, 0);
  CCountedPtr<CMDCapturingEmitter> emitter(new CMDCapturingEmitter());
  emitter->keepSamples = options.keepSamples;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(bytes.data(), int32_t(size), CRelayLoggerPtr()));
  const CDeinterlaceMode deinterlace(options.deinterlace[0], options.deinterlace[1]);
  CPreImageTraits otfTraits;
  otfTraits.mGeometry = (otfTraits.mGeometry & ~kGeometryByteMask) | uint32_t(options.otfGeometry) |
                        (options.otfFlipped ? kGeometryFlipBit : 0u);
  otfTraits.mOverscan = options.otfOverscan;
  otfTraits.mForcedAllocWidth = options.otfForcedWidth;
  otfTraits.mForcedAllocHeight = options.otfForcedHeight;
  const CTaskSpec here(false, umWait);
  CMDProcessorRun run;
  {
    MDProcessorPtr processor(new MDProcessor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(options.otfFormat),
                                             &deinterlace, &otfTraits, 0, 0, 0, options.maxThreads, 0, 0, 0,
                                             options.tolerance, nullptr, nullptr));
    CCountedPtr<CMDChoiceRecorder> recorder;
    if (options.recordChoices) {
      const bool watchOnly = options.controllerTarget[0] == INT32_MIN;
      recorder = new CMDChoiceRecorder(processor.Get(), watchOnly);
      if (!watchOnly) recorder->SetTargetSize(options.controllerTarget[0], options.controllerTarget[1]);
    }
    if (options.decodingOrder) processor->SetOutputInDecodingOrder(true, mdSkipNone, here);
    run.startResult = processor->Start(false, here);
    CStringBuilder text;
    processor->PrintStats(text, true);
    run.stats = text.GetText() != nullptr ? text.GetText() : "";
    run.abortedSlices = processor->GetAbortedSliceCount();
    run.macroblocks = processor->GetDecodedMacroblockCount();
    run.slices = processor->GetSliceCount();
    if (recorder) run.choices = recorder->choices;
    processor.Clear();
  }
  run.pictures = std::move(emitter->pictures);
  run.userDataLengths = std::move(emitter->userDataLengths);
  run.startUpDelays = std::move(emitter->startUpDelays);
  run.lines = logger->Lines();
  return run;
}

inline CMDProcessorRun RunMDProcessor(const std::vector<uint8_t>& stream, const CMDRunOptions& options = {}) {
  return RunMDProcessor(stream.data(), stream.size(), options);
}

// How close one plane of ours is to a reference decode: the largest sample
// difference and the PSNR (99 for identical planes).
struct CMDPlaneAgreement {
  int32_t worst = 0;
  double psnr = 99.0;
};

inline CMDPlaneAgreement CompareMDPlane(const uint8_t* mine, const uint8_t* theirs, size_t count) {
  CMDPlaneAgreement result;
  double squared = 0;
  for (size_t s = 0; s < count; ++s) {
    const int32_t d = std::abs(int32_t(mine[s]) - int32_t(theirs[s]));
    result.worst = std::max(result.worst, d);
    squared += double(d) * d;
  }
  const double mse = count > 0 ? squared / double(count) : 0.0;
  result.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return result;
}
