#pragma once
// Runs the whole decoder over a raw H.264 stream fed as a phone feeds it:
// one access unit at a time through the live ring, with the end-of-picture
// marker behind each, the next unit written only once the decoder has done
// all it can with those before (its run thread waits for bytes beyond them
// and no task is left on its workers). What comes out then is what the
// decoder must be fed before it lets a frame go: its output delay, free of
// the pictures it takes in ahead while earlier ones still decode on its
// workers when the input is there already. Shared by the decoding tests and
// the benchmark.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/ring_buffer_manager.h"
#include "h264/testing/access_units.h"
#include "h264/testing/decoded_frames.h"

// The live ring between the feeder and the decoder; it also keeps where the
// written end stood when the run thread's reader last asked for bytes
// beyond it, and so had to wait for input.
class CAskedRing : public CRingBufferManager {
 public:
  static constexpr int32_t kRingBytes = 1 << 25;
  static constexpr int32_t kMaxRequestBytes = 1 << 22;

  CAskedRing() : CRingBufferManager(nullptr, CRelayLoggerPtr(), kRingBytes, kMaxRequestBytes, 0.6f) {}

  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted, uint8_t** data) override {
    NoteAsk(reader, consumed, wanted);
    return CRingBufferManager::RequestBytes(reader, consumed, wanted, data);
  }
  int32_t RequestSomeBytes(int32_t reader, int32_t* consumed, int32_t least, int32_t wanted,
                           uint8_t** data) override {
    NoteAsk(reader, consumed, least);
    return CRingBufferManager::RequestSomeBytes(reader, consumed, least, wanted, data);
  }

  // The bytes written when the main reader last asked beyond them; -1 before.
  std::atomic<int64_t> askedBeyond{-1};

 private:
  void NoteAsk(int32_t reader, const int32_t* consumed, int32_t wanted) {
    if (reader != 0) return;
    // The window moves under the ring's lock: a position read between two
    // equal origins belongs to that origin.
    int64_t origin = 0, position = 0;
    do {
      origin = GetOrigin();
      position = GetReaderPosition(reader);
    } while (origin != GetOrigin());
    const int64_t written = GetTotalWritten();
    const int64_t end =
        origin + position + (consumed != nullptr ? std::max(0, *consumed) : 0) + std::max(0, wanted);
    if (end > written) askedBeyond.store(written, std::memory_order_release);
  }
};

// Keeps the delay of every frame that comes out while feeding is open: the
// units fed beyond n when the n-th frame came out.
class CFedDelayEmitter : public CFakePlaneEmitter {
 public:
  void EmitPicture(XDPictureRecord* record, const CImageRect& overscan, const XDOTFBufferPtr& buffer,
                   const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                   const CCountedPtr<CCountedObject>& owner) override {
    CFakePlaneEmitter::EmitPicture(record, overscan, buffer, frame, tag, force, owner);
    if (record == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (open) delays.push_back(fed - 1 - int32_t(delays.size()));
  }

  std::mutex mutex;
  int32_t fed = 0;   // units written
  bool open = true;  // false once the stream has ended
  std::vector<int32_t> delays;
};

// The delay of every frame that came out before the end of the stream (a
// decoder that holds d pictures back has d for each; the first frame's is
// the units fed beyond the first), with options' workers, threading mode and
// output; none when the decoder did not start or a unit was not taken
// within 10 s.
inline std::optional<std::vector<int32_t>> DecodeFedOneUnitAtATime(const std::vector<uint8_t>& stream,
                                                                   const H2DecodeOptions& options) {
  std::vector<std::vector<uint8_t>> pieces = AccessUnitBytes(stream);
  const std::vector<uint8_t> marker = PictureEndMarker();
  CCountedPtr<CFedDelayEmitter> emitter(new CFedDelayEmitter());
  CCountedPtr<CAskedRing> ring(new CAskedRing());
  const CDeinterlaceMode deinterlace(1, 1);
  H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(ring.Get()), XDVideoEmitterPtr(emitter.Get()),
                                           CRelayLoggerPtr(), CImageFormat(0), &deinterlace, nullptr,
                                           options.pipelinedOutput, options.threadLimit, 0, 0, -1, 0, nullptr,
                                           nullptr));
  if (options.threadMode != 0) processor->SetThreadModeSetting(options.threadMode);
  processor->SetNudgeOnMarker(true);
  processor->SetMaxChunkSize(CAskedRing::kMaxRequestBytes);
  // Whether until() came true within 10 s.
  auto waitFor = [](auto until) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!until()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  };
  // The decoder has done all it can with what was written: its run thread
  // waits for more (it cannot go on without it, so it queues no task while
  // the workers are joined) and its workers have nothing left.
  auto settle = [&] {
    return waitFor([&] {
             return ring->askedBeyond.load(std::memory_order_acquire) == ring->GetTotalWritten() ||
                    !processor->IsRunning();
           }) &&
           processor->IsRunning() && processor->GetScheduler()->Join(false, 0, CRelativeTimeout(10'000'000'000)) == 0;
  };
  // The run starts on the processor's own thread.
  bool ok = processor->Start(false, CTaskSpec(true, umWait)) == 0 && waitFor([&] { return processor->IsRunning(); });
  for (size_t k = 0; k < pieces.size() && ok; ++k) {
    std::vector<uint8_t>& piece = pieces[k];
    piece.insert(piece.end(), marker.begin(), marker.end());
    {
      std::lock_guard<std::mutex> lock(emitter->mutex);
      emitter->fed = int32_t(k + 1);
    }
    ok = ring->Write(piece.data(), int32_t(piece.size())) == int32_t(piece.size()) && settle();
  }
  {
    std::lock_guard<std::mutex> lock(emitter->mutex);
    emitter->open = false;
  }
  ring->Interrupt();
  processor->Stop(mdSkipAll, CTaskSpec(false, umHardUnblock));
  processor.Clear();
  if (!ok) return std::nullopt;
  return std::move(emitter->delays);
}
