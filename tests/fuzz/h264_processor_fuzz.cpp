// The H.264 processor over an arbitrary byte stream, with the stream-info
// tracker as its primary blitter (pictures pass through the decoded picture
// buffer and out without reconstruction) and the software blitter beside it.
// Whatever the stream holds, the run must reach the end of the input, keep
// its pending user data bounded and emit no more frames than it created.
//
// Input: one option byte (bit 0 output in decoding order, bit 1 a marker SEI
// nudges), then the Annex-B stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bit_source_managers.h"
#include "h264/processor/processor.h"
#include "h264/syntax/stream_info_tracker.h"
#include "h264/testing/fake_processor_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t options = data[0];
  // Word loads may touch a few bytes behind the stream.
  std::vector<uint8_t> stream(data + 1, data + size);
  const int32_t length = static_cast<int32_t>(stream.size());
  stream.resize(stream.size() + 16, 0);
  CCountedPtr<CBitSourceInlineManager> input(
      new CBitSourceInlineManager(stream.data(), length, CRelayLoggerPtr()));
  CCountedPtr<CFakePlaneEmitter> emitter(new CFakePlaneEmitter());
  const CDeinterlaceMode deinterlace(1, 1);
  H2ProcessorPtr processor(new H2Processor(
      CBitSourceManagerPtr(input.Get()), XDVideoEmitterPtr(emitter.Get()), CRelayLoggerPtr(),
      CImageFormat(0), &deinterlace, nullptr, false, 1, 0, 0, -1, 0, nullptr, nullptr));
  H2StreamInfoTrackerPtr tracker(new H2StreamInfoTracker(CRelayLoggerPtr()));
  const int32_t slot = processor->AddBlitter(D2IduroriBasePtr(tracker.Get()));
  if (slot != 1) std::abort();
  processor->SetPrimaryBlitterIndex(slot);
  processor->SetNudgeOnMarker((options & 2) != 0);
  if ((options & 1) != 0) {
    processor->SetOutputInDecodingOrder(true, mdSkipNone, CTaskSpec(false, umWait));
  }
  if (processor->Start(false, CTaskSpec(false, umWait)) != 0) std::abort();
  if (processor->IsRunning()) std::abort();
  const H2BitstreamUserDataPtr& pending = processor->GetPendingUserData();
  if (pending && (pending->itemCount > H2Processor::kMaxPendingUserDataItems ||
                  pending->byteCount > H2Processor::kMaxPendingUserDataBytes)) {
    std::abort();
  }
  if (static_cast<int32_t>(emitter->emittedIds.size()) > processor->GetPictureCount()) std::abort();
  if (processor->GetFrameStore()->GetPendingOutputCount() != 0) std::abort();
  return 0;
}
