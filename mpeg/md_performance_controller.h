#pragma once
// MDPerformanceController: fits a video decoder's output to the machine.
// Attached to one decoder, it decides from the picture size, the frame
// rate, the wanted output size and the processor count whether the decoder
// writes its output at one-fourth size (half width, half height) and
// whether weaving interlaced fields is inhibited, and writes both decisions
// into the decoder's on-the-fly output settings before each reference
// picture. The decoder then reads them where it picks its slice kernels:
// the geometry byte of its output traits (7 selects the one-fourth-size
// writers) and its effective deinterlace modes (with weaving inhibited a
// "weave" mode answers "adaptive").
//
// Beside it, CalcTargetLatencyAndBufferSizes sizes a decoder's coded-picture
// buffer, its output buffer count and the end-to-end transit latency from
// the stream's bit rate, the picture size, the decoder's measured decoding
// times and the processor's estimated speed, and logs its reasoning.
//
// Threads: the decoder calls SequenceChanged/ApplyChanges on its run
// thread; the constructor, SetTargetSize and SetEnabled refresh on the
// caller's thread. Every member is a relaxed atomic, written and read
// whole; the decoder itself is changed only through its commands.
#include <atomic>
#include <cstdint>

#include "codec/video_codec.h"

class MDPerformanceController : public XDVideoPerformanceController {
 public:
  // Registers with decoder (which keeps a counted reference), then
  // refreshes once. noQuarterSize: the one-fourth decision is never applied.
  MDPerformanceController(XDVideoDecoder* decoder, bool noQuarterSize);
  ~MDPerformanceController() override;
  MDPerformanceController(const MDPerformanceController&) = delete;
  MDPerformanceController& operator=(const MDPerformanceController&) = delete;

  // --- What the decoder calls -------------------------------------------------
  // When the decoder sets up the store of a new sequence: Refresh.
  void SequenceChanged() override;
  // Before each I or P picture: Apply.
  void ApplyChanges() override;
  // False: every picture is decoded.
  bool ShouldDiscardPicture(const CPictureTraits& traits, const CCountedPtr<CBitstreamTag>& tag,
                            int32_t depth, void* picture) override;
  // False: the run goes on.
  bool ShouldAbort() override;

  // Recomputes both decisions from the decoder's picture size and frame
  // rate; without a decoder, a size or a positive rate the controller holds
  // no decision (IsValid false).
  void Refresh();
  // With a valid decision and a decoder: the decoder's output traits with
  // the geometry byte set to one-fourth (7) or normal (0) go back through
  // "SetOTFImagingTraits", then "SetInhibitWeaveMode" carries the weave
  // decision; both commands are synchronous.
  void Apply();

  // --- The owner's settings ---------------------------------------------------
  // The wanted output size (0 x 0 at construction, so every picture counts
  // as at least four times it); a negative width or height turns the
  // one-fourth decision off. Refreshes.
  void SetTargetSize(int32_t width, int32_t height);
  // Whether one-fourth decisions are made; refreshes only on a change.
  void SetEnabled(bool enabled);
  // True when the output is at one-fourth size and that makes it smaller
  // than the target in width or in height.
  bool IsReducedBelowTarget();

  int32_t GetTargetWidth() const { return mTargetWidth.load(std::memory_order_relaxed); }
  int32_t GetTargetHeight() const { return mTargetHeight.load(std::memory_order_relaxed); }
  bool IsValid() const { return mValid.load(std::memory_order_relaxed); }
  bool IsEnabled() const { return mEnabled.load(std::memory_order_relaxed); }
  bool GetInhibitWeave() const { return mInhibitWeave.load(std::memory_order_relaxed); }
  bool GetQuarterSize() const { return mQuarterSize.load(std::memory_order_relaxed); }
  bool GetNoQuarterSize() const { return mNoQuarterSize; }

  // --- Processor facts, once per process ------------------------------------
  // The first call keeps noSingleCoreFallback (large pictures then stay at
  // full size on a single processor) and copies the processor count and
  // clock of the CPU feature word; later calls do nothing. Until then every
  // controller decides as on one processor.
  static void InitializeProcessorInfo(bool noSingleCoreFallback);
  // The count the decisions use (1 until initialised) and the fallback flag.
  static int32_t GetDecisionProcessorCount();
  static bool GetNoSingleCoreFallback();
  // The CPU feature word's count and clock (built first when needed).
  static int32_t GetProcessorCount();
  static uint32_t GetProcessorMHz();
  // The clock InitializeProcessorInfo kept (0 before it ran), initialising
  // nothing.
  static uint32_t GetStoredProcessorMHz();
  // Forgets what InitializeProcessorInfo kept, so that a test can set the
  // feature word and initialise again.
  static void ResetProcessorInfoForTesting();

  // --- Latency and buffer sizes -----------------------------------------------
  // From decoder's answers (start-up delay, buffer size needed, pipeline
  // depth, bit rate, frame rate, mean decoding times, picture size) and the
  // processor's estimated capacity: the transit latency (s), the CPB
  // latency (s), the CPB size and a small CPB size (bytes), the buffer
  // count (bufCount raised for a heavy load and for many cores) and the
  // capacity (GHz). Each result is written only where its pointer is set.
  // Each step's reasoning goes to the decoder's logger at level 3. Always
  // true.
  static bool CalcTargetLatencyAndBufferSizes(XDVideoDecoder* decoder, bool highCost, int32_t bufCount,
                                              double extraLatency, double* transitLatency,
                                              double* cpbLatency, int32_t* cpbSize,
                                              int32_t* smallCpbSize, int32_t* bufferCount,
                                              double* capacityGHz, bool checkSizeRatio);

 private:
  std::atomic<int32_t> mTargetWidth{0};
  std::atomic<int32_t> mTargetHeight{0};
  std::atomic<bool> mValid{false};
  std::atomic<bool> mInhibitWeave{false};
  std::atomic<bool> mQuarterSize{false};
  std::atomic<bool> mEnabled{true};
  const bool mNoQuarterSize;

  // The processor facts the decisions use, taken once per process: written
  // by the first InitializeProcessorInfo, read by every Refresh on any
  // thread.
  static std::atomic<int32_t> sProcessorCount;
  static std::atomic<uint32_t> sProcessorMHz;
  static std::atomic<bool> sNoSingleCoreFallback;
  static std::atomic<bool> sProcessorInfoTaken;
};
using MDPerformanceControllerPtr = CCountedPtr<MDPerformanceController>;
