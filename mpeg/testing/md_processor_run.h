#pragma once
// Runs the MPEG-1/2 video decoder (MDProcessor) over an elementary stream
// held in memory, through its XDVideoDecoder interface, and keeps every
// emitted picture as tight planes of the display size. Shared by the
// processor's tests, the fuzz target and the benchmark.
#include <algorithm>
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
#include "mpeg/md_processor.h"

struct CMDEmittedPicture {
  std::vector<uint8_t> planes[3];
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
  void EmitPicture(XDPictureRecord* record, const CImageRect&, const XDOTFBufferPtr&, const CFrameTraits& frame,
                   const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    CMDEmittedPicture out;
    out.type = frame.GetCodingType();
    out.id = frame.mID;
    out.integrity = frame.GetIntegrityBits();
    if (record == nullptr) return;
    out.width = record->GetWidth();
    out.height = record->GetHeight();
    if (keepSamples) {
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
  const CDeinterlaceMode deinterlace(1, 1);
  const CTaskSpec here(false, umWait);
  CMDProcessorRun run;
  {
    MDProcessorPtr processor(new MDProcessor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(0), &deinterlace, nullptr, 0,
                                             0, 0, options.maxThreads, 0, 0, 0, options.tolerance, nullptr, nullptr));
    if (options.decodingOrder) processor->SetOutputInDecodingOrder(true, mdSkipNone, here);
    run.startResult = processor->Start(false, here);
    CStringBuilder text;
    processor->PrintStats(text, true);
    run.stats = text.GetText() != nullptr ? text.GetText() : "";
    run.abortedSlices = processor->GetAbortedSliceCount();
    run.macroblocks = processor->GetDecodedMacroblockCount();
    run.slices = processor->GetSliceCount();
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
