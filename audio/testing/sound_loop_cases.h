#pragma once
// Random jobs for the records of the sound loop unit, over memory with
// guard bytes around every written buffer; input buffers end where their
// allocation ends, so a record that reads past its block shows under
// AddressSanitizer. A case is run on a kernel and on the plain model; every
// run starts from the same bytes at the same addresses, so the buffers and
// the parameter record (pointers included) compare byte for byte.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/kernels/sound_loop_kernels.h"

class CSoundLoopCase {
 public:
  // count: frames for the gain, channel, mixdown and replicate loops, output
  // frames for the polyphase loops, the block's frames for the meters and
  // taps for the dot products. variant (0-3) steers the edge choices
  // (variant 0: the aligned layout the callers use).
  CSoundLoopCase(int32_t record, int32_t count, uint64_t seed, int32_t variant);
  ~CSoundLoopCase();
  CSoundLoopCase(const CSoundLoopCase&) = delete;
  CSoundLoopCase& operator=(const CSoundLoopCase&) = delete;

  struct CRun {
    std::vector<std::vector<uint8_t>> memory;  // every buffer with its guards
    std::vector<uint8_t> pars;                 // the parameter record after the call
    std::vector<float> limitedParts;           // the model's, for the vector limiters
  };

  CRun Run(SoundLoopKernel kernel);
  CRun RunReference(int32_t build);

  // Empty when build matches reference: exactly, except that a sample the
  // vector classes' soft limiter changed may differ by the approximate
  // reciprocal's bound (1.5 x 2^-12 of the limited part, plus one float32
  // ulp; in LSB for the 16-bit formats), and a float32 NaN result may carry
  // another sign or payload (the compilers may swap the operands of a sum,
  // and the first NaN operand wins). Such samples are set to the
  // reference's bytes, so that build then equals reference byte for byte.
  std::string Compare(const CRun& reference, CRun* build) const;
  std::string Describe() const;

 private:
  struct CRegion;
  int32_t AddRegion(int64_t payloadBytes, int32_t misalign, bool written);
  uint8_t* Payload(int32_t region) const;
  void MakeGain(uint64_t seed, int32_t count, int32_t variant);
  void MakeChannels(uint64_t seed, int32_t count, int32_t variant);
  void MakeMixdownOrReplicate(uint64_t seed, int32_t count, int32_t variant);
  void MakeMeter(uint64_t seed, int32_t count, int32_t variant);
  void MakeRate(uint64_t seed, int32_t count, int32_t variant);
  CRun Finish();

  int32_t record_;
  std::vector<std::unique_ptr<CRegion>> regions_;
  alignas(64) uint8_t pars_[256];
  alignas(64) uint8_t pristinePars_[256];
  int32_t parsBytes_ = 0;
  int32_t limitedRegion_ = -1;  // the destination of a vector limiter record
  int32_t sampleBytes_ = 0;
  int32_t limitedFormat_ = 0;
  int32_t floatRegion_ = -1;  // float32 results, where any NaN equals any NaN
  std::string description_;
};
