/*
 * Turns a record number, a count, a seed and a variant into a repeatable input for one sound loop
 * kernel, runs a kernel or the reference model on it, and reports the first byte where the two
 * differ. The constructor picks a Make function, which lays out buffers through AddRegion and
 * fills the parameter record, and then takes a snapshot of both. Run and RunReference restore that
 * snapshot in place, so they work on the same bytes at the same addresses, and Finish copies the
 * outcome out. Compare expects two runs of the same case and edits the build's run while it
 * accepts permitted differences.
 */
#include "audio/testing/sound_loop_cases.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "audio/sound_loop_reference.h"

namespace {

// Bytes behind the payload of a written buffer. A kernel that writes up to 32 bytes too far
// changes them, and Compare reports it as a difference in the back guard.
constexpr int32_t kGuard = 32;
// The period of seven does not divide a vector size, so neighbouring 16-byte blocks start at
// different places in the pattern and a guard block copied onto the next one shows.
constexpr uint8_t kGuardFill[7] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0};

// A splitmix64 generator: the sequence depends on the seed alone, so the same four constructor
// arguments rebuild the same case. Adding, dropping or reordering a draw in a Make function
// changes what follows it for that seed.
class CCaseRandom {
 public:
  explicit CCaseRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A bound of zero or less returns 0 without taking a draw, while a bound of 1 returns 0 and does
  // take one.
  int32_t Below(int32_t bound) { return bound <= 0 ? 0 : int32_t(Next() % uint64_t(bound)); }
  // The shift keeps the top 53 bits, which a double holds exactly, and the factor 2^-53 brings
  // them into the range from 0 up to but not including 1.
  double Uniform(double low, double high) { return low + (high - low) * double(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

float RandomSample(CCaseRandom& rng) {
  static const float kEdges[] = {0.0f,   -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 1e30f,  1e-40f, 32767.0f / 32768.0f, -1.0f - 1.0f / 32768.0f, 0.5f};
  // About one sample in 16 is an edge value: signed zeros, NaN, infinities, a denormal, or values
  // at and next to full scale. The rest go to 1.5 in magnitude, so clipping and limiting are
  // reached too.
  if (rng.Below(16) == 0) return kEdges[rng.Below(int32_t(sizeof(kEdges) / sizeof(kEdges[0])))];
  return float(rng.Uniform(-1.5, 1.5));
}

int16_t RandomInt16(CCaseRandom& rng) {
  static const int16_t kEdges[] = {-32768, 32767, -1, 0, 1, 16384, -16384};
  if (rng.Below(8) == 0) return kEdges[rng.Below(7)];
  return int16_t(uint16_t(rng.Next()));
}

// Sizes other than 4 and 2 are filled with raw random bytes, and samples then counts bytes:
// callers with 3-byte or 8-byte samples pass the byte total and a size of 1.
void FillSamples(CCaseRandom& rng, uint8_t* p, int64_t samples, int32_t sampleBytes) {
  for (int64_t i = 0; i < samples; ++i) {
    if (sampleBytes == 4) {
      const float f = RandomSample(rng);
      std::memcpy(p + 4 * i, &f, 4);
    } else if (sampleBytes == 2) {
      const int16_t s = RandomInt16(rng);
      std::memcpy(p + 2 * i, &s, 2);
    } else {
      p[i] = uint8_t(rng.Next());
    }
  }
}

// A misalignment (0-63) that keeps samples of this size whole.
int32_t RandomMisalign(CCaseRandom& rng, int32_t sampleBytes) { return rng.Below(64 / sampleBytes) * sampleBytes; }

// Matches the format rule in MakeGain: remainders 0 and 1 are float32, 2 to 5 the two int16
// layouts. It works on the full record number because 24 is a multiple of 6.
int32_t GainSampleBytes(int32_t record) { return (record % 6) / 2 == 0 ? 4 : 2; }

}  // namespace

// One buffer: 64-byte aligned storage; the payload starts misalign bytes
// past a 64-byte boundary after the front guard; a written buffer has a
// back guard, an input ends at the end of its allocation.
struct CSoundLoopCase::CRegion {
  uint8_t* base = nullptr;
  int64_t size = 0;
  // Offset of the payload from base, 64 + misalign, so at least 64 guard bytes lie in front.
  // Compare subtracts it to report positions relative to the payload.
  int64_t payload = 0;
  int64_t payloadBytes = 0;
  // Image of the whole allocation, guards included, taken once the case is complete and copied
  // back before each run.
  std::vector<uint8_t> pristine;
  // Memory from the aligned operator new[] has to go back through the delete with the same
  // alignment.
  ~CRegion() { ::operator delete[](base, std::align_val_t(64)); }
};

// Defined here, where CRegion is a complete type, because the owning pointers in regions_ need
// that to delete their regions.
CSoundLoopCase::~CSoundLoopCase() = default;

// Returns an index, which is also the buffer's place in CRun::memory. The payload is left holding
// the guard pattern until the caller fills it, so output bytes that a kernel should have written
// but did not stand out.
int32_t CSoundLoopCase::AddRegion(int64_t payloadBytes, int32_t misalign, bool written) {
  auto region = std::make_unique<CRegion>();
  region->payload = 64 + misalign;
  region->payloadBytes = payloadBytes;
  region->size = region->payload + payloadBytes + (written ? kGuard : 0);
  region->base = static_cast<uint8_t*>(::operator new[](size_t(region->size), std::align_val_t(64)));
  // Every case of the kernel checker fills its buffers: through plain
  // pointers and a running phase (this library is built unoptimised).
  uint8_t* const base = region->base;
  const int64_t size = region->size;
  for (int64_t i = 0, phase = 0; i < size; ++i) {
    base[i] = kGuardFill[phase];
    if (++phase == 7) phase = 0;
  }
  regions_.push_back(std::move(region));
  return int32_t(regions_.size()) - 1;
}

// The pointer stays valid while more regions are added: the vector moves its owning pointers, not
// the storage they own. The parameter records rely on this.
uint8_t* CSoundLoopCase::Payload(int32_t region) const {
  return regions_[size_t(region)]->base + regions_[size_t(region)]->payload;
}

CSoundLoopCase::CSoundLoopCase(int32_t record, int32_t count, uint64_t seed, int32_t variant) : record_(record) {
  std::memset(pars_, 0, sizeof(pars_));
  if (record < 288) {
    MakeGain(seed, count, variant);
  } else if (record <= kSoundLoopInterleave) {
    MakeChannels(seed, count, variant);
  } else if (record <= kSoundLoopReplicate) {
    MakeMixdownOrReplicate(seed, count, variant);
  } else if (record < kSoundLoopFirstDotProduct) {
    MakeMeter(seed, count, variant);
  } else {
    MakeRate(seed, count, variant);
  }
  // The snapshot has to come after the Make function, which is still filling buffers and storing
  // pointers. Those pointers refer to the live regions, so later runs copy bytes back and never
  // allocate anew.
  for (auto& region : regions_) region->pristine.assign(region->base, region->base + region->size);
  std::memcpy(pristinePars_, pars_, sizeof(pars_));
}

// Takes the record number apart. Record 103 is class 4 with offset 7: not additive, since 7 < 12;
// a mix, since 7 >= 6; limited, since 7 is odd; and format (7 % 6) / 2 + 1 = 1, float32.
void CSoundLoopCase::MakeGain(uint64_t seed, int32_t count, int32_t variant) {
  CCaseRandom rng(seed);
  const int32_t gainClass = record_ / 24, offset = record_ % 24;
  const bool additive = offset >= 12, mix = offset % 12 >= 6, limit = (offset & 1) != 0;
  const int32_t format = (offset % 6) / 2 + 1;
  const int32_t bytes = GainSampleBytes(record_);
  // Classes 4 to 11 are bound to one channel count each, 1 to 8. The lower classes draw 1, 2, 4 or
  // 8, the counts that divide a block of eight samples evenly.
  int32_t channels = gainClass >= 4 ? gainClass - 3 : 1 << rng.Below(4);
  if (gainClass < 4 && variant == 3 && rng.Below(2)) channels = 3 + rng.Below(3);  // declined counts
  const int64_t samples = int64_t{count} * channels;
  const int32_t misalign = variant == 0 ? 32 * rng.Below(2) : RandomMisalign(rng, bytes);
  const int32_t destination = AddRegion(samples * bytes, misalign, true);
  FillSamples(rng, Payload(destination), samples, bytes);
  int32_t source = -1;
  bool sameBuffer = false;
  // Mix records lack a source when variant % 4 is 1; the others have one only in odd variants.
  // Variant 2 of a mix reads the destination itself, so it adds no region and source stays -1.
  if (mix ? variant % 4 != 1 : variant % 2 == 1) {
    if (mix && variant == 2) {
      sameBuffer = true;
    } else {
      source = AddRegion(samples * bytes, variant == 0 ? misalign : RandomMisalign(rng, bytes), false);
      FillSamples(rng, Payload(source), samples, bytes);
    }
  }
  SoundGainLoopPars p{};
  for (int32_t c = 0; c < channels && c < 8; ++c) {
    p.gains[c] = rng.Below(8) == 0 ? 1.0 : rng.Uniform(-2.0, 2.0);
    if (additive) {
      p.steps[c] = rng.Below(8) == 0 ? 0.0 : rng.Uniform(-0.05, 0.05);
    } else {
      static const double kSteps[] = {1.0, 2.0, 0.5, 1.5};
      // A factor applies once per frame, so 2.0 multiplies the gain by 1024 in ten frames. Three
      // draws in four therefore stay between 0.98 and 1.02, where long blocks keep usable levels.
      p.steps[c] = rng.Below(4) == 0 ? kSteps[rng.Below(4)] : 1.0 + rng.Uniform(-0.02, 0.02);
    }
  }
  // Repeats the channels through the unused slots: three channels fill slots 3 to 7 with the
  // values of 0, 1, 2, 0, 1.
  for (int32_t j = channels; j < 8; ++j) p.gains[j] = p.gains[j % channels], p.steps[j] = p.steps[j % channels];
  p.threshold = rng.Uniform(0.0, 0.95);
  // With this knee the limiter curve approaches threshold + 1 / knee = 1.0 and so stays at full
  // scale for large input: a threshold of 0.8 gives a knee of 5. The cap of 0.95 on the threshold
  // keeps the divisor at 0.05 or more.
  p.knee = 1.0 / (1.0 - p.threshold);
  p.limiterConstant = variant == 3 ? 0.5 : 1.0;
  p.destination = Payload(destination);
  p.source = sameBuffer ? Payload(destination) : source >= 0 ? Payload(source) : nullptr;
  p.frames = count;
  p.channels = channels;
  p.format = format;
  // A preset no sample count can equal, so a result that is left unwritten shows up in the
  // comparison.
  p.result = -7;
  p.options = (limit ? kSoundLoopLimit : 0) | (additive ? kSoundLoopAdditive : 0);
  p.reserved = 0x5A5A;
  std::memcpy(pars_, &p, sizeof(p));
  parsBytes_ = sizeof(p);
  // Only the vector classes get the reciprocal tolerance in Compare. Limited records of class 4
  // and up have to match the model exactly, apart from the bits of a NaN.
  if (limit && gainClass < 4) limitedRegion_ = destination, sampleBytes_ = bytes, limitedFormat_ = format;
  if (format == kSoundLoopFloat32) floatRegion_ = destination;
  std::ostringstream text;
  text << "record " << record_ << " frames " << count << " channels " << channels << " misalign " << misalign
       << (p.source == nullptr ? " no source" : sameBuffer ? " source = destination" : " source")
       << " variant " << variant;
  description_ = text.str();
}

// Serves both directions. For a split the block is the input and the channel buffers are written;
// for a join it is the reverse, so the written flag of AddRegion flips between them.
void CSoundLoopCase::MakeChannels(uint64_t seed, int32_t count, int32_t variant) {
  CCaseRandom rng(seed);
  static const int32_t kSizes[] = {1, 2, 3, 4, 8};
  static const int32_t kChannels[] = {1, 2, 2, 3, 4, 6, 8};
  const int32_t size = variant == 0 ? (rng.Below(2) ? 2 : 4) : kSizes[rng.Below(5)];
  const int32_t channels = variant == 3 ? 1 + rng.Below(16) : kChannels[rng.Below(7)];
  const bool split = record_ == kSoundLoopDeinterleave;
  const int64_t bytes = int64_t{count} * size;
  const int32_t blockMisalign = variant == 0 ? 0 : rng.Below(64);
  const int32_t block = AddRegion(bytes * channels, blockMisalign, !split);
  if (split) FillSamples(rng, Payload(block), bytes * channels, 1);
  // The pointer array and the block cursor are regions of their own because the kernels advance
  // them; Compare then checks the final pointer values like other output.
  const int32_t array = AddRegion(int64_t{channels} * sizeof(void*), 0, true);
  const int32_t cursor = AddRegion(sizeof(void*), 0, true);
  std::vector<void*> buffers(size_t(channels), nullptr);
  for (int32_t c = 0; c < channels; ++c) {
    // A dropped channel keeps a null entry in the array. Joins never get one: the test of split
    // comes first, and they take no draw here either.
    if (split && rng.Below(channels == 1 ? 8 : 5) == 0) continue;  // a dropped channel
    const int32_t b = AddRegion(bytes, variant == 0 ? 16 * rng.Below(4) : rng.Below(64), split);
    if (!split) FillSamples(rng, Payload(b), bytes, 1);
    buffers[size_t(c)] = Payload(b);
  }
  std::memcpy(Payload(array), buffers.data(), buffers.size() * sizeof(void*));
  void* blockStart = Payload(block);
  std::memcpy(Payload(cursor), &blockStart, sizeof(void*));
  if (split) {
    SoundDeinterleavePars p{reinterpret_cast<void**>(Payload(array)), reinterpret_cast<const void**>(Payload(cursor)),
                            count, channels, size, -7};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
  } else {
    SoundInterleavePars p{reinterpret_cast<void**>(Payload(cursor)), reinterpret_cast<const void**>(Payload(array)),
                          count, channels, size, -7};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
  }
  std::ostringstream text;
  text << "record " << record_ << " frames " << count << " channels " << channels << " sample size " << size
       << " block misalign " << blockMisalign << " variant " << variant;
  description_ = text.str();
}

// Variant 3 adds requests outside the usual ones: three channels, format 4, sample size 3, or a
// destination off the 16-byte grid. The buffers are sized for two channels even when three are
// asked for, so a kernel has to decline before it touches them.
void CSoundLoopCase::MakeMixdownOrReplicate(uint64_t seed, int32_t count, int32_t variant) {
  CCaseRandom rng(seed);
  const bool mixdown = record_ == kSoundLoopMixdown;
  const int32_t channels = variant == 3 && rng.Below(3) == 0 ? 3 : 2;
  const int32_t misalign = variant == 3 && rng.Below(2) ? 2 + 2 * rng.Below(7) : 16 * rng.Below(4);
  std::ostringstream text;
  text << "record " << record_ << " frames " << count << " channels " << channels << " misalign " << misalign;
  if (mixdown) {
    int32_t format = 1 + rng.Below(3);
    if (variant == 3 && rng.Below(4) == 0) format = 4;
    const int32_t bytes = format == 1 ? 4 : 2;
    const int32_t source = AddRegion(int64_t{count} * 2 * bytes, RandomMisalign(rng, bytes), false);
    FillSamples(rng, Payload(source), int64_t{count} * 2, bytes);
    const int32_t destination = AddRegion(int64_t{count} * bytes, misalign, true);
    SoundMixdownPars p{Payload(destination), Payload(source), count, channels, format, bytes, 0};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
    text << " format " << format;
  } else {
    int32_t size = rng.Below(2) ? 2 : 4;
    if (variant == 3 && rng.Below(4) == 0) size = 3;
    const bool inPlace = variant == 1;
    // In-place widening has to run backwards, since going forwards would overwrite frames not yet
    // read. With separate buffers the direction is drawn.
    const int32_t direction = inPlace || rng.Below(2) ? -1 : 0;
    const int32_t destination = AddRegion(int64_t{count} * 2 * size, misalign, true);
    void* source;
    if (inPlace) {
      source = Payload(destination);
      // Fills the whole destination, of which only the first half is the source, count x size
      // bytes; the second half is there to be overwritten.
      FillSamples(rng, Payload(destination), int64_t{count} * 2 * size, 1);
    } else {
      const int32_t s = AddRegion(int64_t{count} * size, rng.Below(64), false);
      FillSamples(rng, Payload(s), int64_t{count} * size, 1);
      source = Payload(s);
    }
    SoundReplicatePars p{Payload(destination), source, count, channels, direction, size, 0};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
    text << " size " << size << " direction " << direction << (inPlace ? " in place" : "");
  }
  text << " variant " << variant;
  description_ = text.str();
}

void CSoundLoopCase::MakeMeter(uint64_t seed, int32_t count, int32_t variant) {
  CCaseRandom rng(seed);
  const int32_t channels = 1 + rng.Below(8);
  const int32_t bytes = record_ <= 293 ? 4 : 2;
  static const int32_t kFramesPerStep[9] = {0, 8, 4, 2, 2, 1, 1, 1, 1};
  // Equals channels x frames per step: 3 x 2 = 6, 4 x 2 = 8 and 5 x 1 = 5 samples. Changing one of
  // the two tables alone would make the steps skip or repeat samples.
  const int32_t strideSamples = channels == 3 ? 6 : channels >= 5 && channels <= 7 ? channels : 8;
  const int32_t framesPerStep = kFramesPerStep[channels];
  // Windows of one step and more, the block's frames split into whole
  // windows and a rest (none in variant 0: the last window ends the block).
  const int32_t frames = count;
  const int32_t window = framesPerStep * (1 + rng.Below(6));
  // Whole windows only. With 30 mono frames and windows of two steps, 16 frames, there is one
  // window and a rest of 14, which variant 0 cuts from the block.
  const int32_t windows = frames / window;
  // Variant 0 ends the block with the last window, so that its last step
  // ends the block too.
  const int64_t blockFrames = variant == 0 && windows > 0 ? int64_t{windows} * window : frames;
  const int32_t source = AddRegion(blockFrames * channels * bytes, RandomMisalign(rng, bytes), false);
  uint8_t* samples = Payload(source);
  if (bytes == 4) {
    for (int64_t i = 0; i < blockFrames * channels; ++i) {
      // 0.99999994 is the largest float below 1.0, so the levels lie at, just below and above the
      // clip threshold on both signs or at zero.
      static const float kLevels[] = {1.0f, -1.0f, 1.5f, 0.99999994f, -0.99999994f, 0.0f};
      const float f = rng.Below(6) == 0 ? kLevels[rng.Below(6)] : float(rng.Uniform(-1.2, 1.2));
      std::memcpy(samples + 4 * i, &f, 4);
    }
  } else {
    FillSamples(rng, samples, blockFrames * channels, 2);
  }
  AmplitudeMeterPars p{};
  // Peaks and sums of squares cannot be negative, so a slot that one side writes and the other
  // leaves alone differs in the comparison, including slots past the channel count.
  for (int32_t i = 0; i < 8; ++i) p.peak[i] = -3.0f, p.sumOfSquares[i] = -3.0f, p.clipTotal[i] = 77;
  p.source = samples;
  p.end = nullptr;
  p.channels = channels;
  p.windows = variant == 3 && rng.Below(4) == 0 ? 0 : windows;
  p.stepsPerWindow = window / framesPerStep;
  p.stride = strideSamples * bytes;
  std::memcpy(pars_, &p, sizeof(p));
  parsBytes_ = sizeof(p);
  std::ostringstream text;
  text << "record " << record_ << " frames " << blockFrames << " channels " << channels << " windows " << p.windows
       << " steps " << p.stepsPerWindow << " variant " << variant;
  description_ = text.str();
}

// The low bits of kind choose the input: bit 0 stereo, bit 1 int16. Kinds 0 to 3 are dot products
// and 4 to 7 polyphase filters; wide records use double coefficients.
void CSoundLoopCase::MakeRate(uint64_t seed, int32_t count, int32_t variant) {
  CCaseRandom rng(seed);
  const int32_t kind = (record_ - kSoundLoopFirstDotProduct) % 8;
  const bool wide = record_ >= kSoundLoopFirstDoubleDotProduct;
  const bool stereo = (kind & 1) != 0, int16 = (kind & 3) >= 2;
  const int32_t sampleBytes = int16 ? 2 : 4;
  const int32_t frameBytes = sampleBytes * (stereo ? 2 : 1);
  const int32_t coefficientBytes = wide ? 8 : 4;
  auto fillCoefficients = [&](uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      const double c = rng.Uniform(-1.0, 1.0);
      if (wide) {
        std::memcpy(p + 8 * i, &c, 8);
      } else {
        const float f = float(c);
        std::memcpy(p + 4 * i, &f, 4);
      }
    }
  };
  std::ostringstream text;
  text << "record " << record_;
  if (kind < 4) {
    const int32_t samples = AddRegion(int64_t{count} * frameBytes, RandomMisalign(rng, sampleBytes), false);
    FillSamples(rng, Payload(samples), int64_t{count} * (stereo ? 2 : 1), sampleBytes);
    if (!int16) {  // keep the sums finite: no infinities or NaN here
      for (int64_t i = 0; i < int64_t{count} * (stereo ? 2 : 1); ++i) {
        const float f = float(rng.Uniform(-1.0, 1.0));
        std::memcpy(Payload(samples) + 4 * i, &f, 4);
      }
    }
    const int32_t coefficients = AddRegion(int64_t{count} * coefficientBytes, RandomMisalign(rng, coefficientBytes), false);
    fillCoefficients(Payload(coefficients), count);
    const int32_t output = AddRegion(16, 16 * rng.Below(4), true);
    SoundDotProductPars p{Payload(output), Payload(samples), Payload(coefficients), count, -7};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
    text << " count " << count;
  } else {
    const int32_t step = wide ? 4 : 8;
    SoundPolyphaseFilter filter{};
    filter.phases = 1 + rng.Below(6);
    // Ranges from 0, where the window moves only if the phase wraps and so never does, to 2 x
    // phases + 1, where it moves by two frames or more.
    filter.phaseStep = rng.Below(2 * filter.phases + 2);
    // The usual tap counts are whole multiples of the vector step. Variant 3 allows a count from 0
    // to 3 x step - 1, so empty and uneven rows occur.
    filter.taps = variant == 3 ? rng.Below(3 * step) : step * (1 + rng.Below(4));
    const int32_t phase = rng.Below(filter.phases);
    // The input the run reaches: the last window's start plus the taps.
    int64_t position = 0, walk = phase;
    // Moves once between outputs, so count - 1 times. With 2 phases, step 3, phase 0 and three
    // outputs, walk goes 3, then 1 + 3 = 4, and position 1, then 3; eight taps then need 3 + 8 =
    // 11 input frames.
    for (int32_t o = 0; o + 1 < count; ++o) {
      walk += filter.phaseStep;
      position += walk / filter.phases;
      walk %= filter.phases;
    }
    const int64_t inputFrames = count > 0 ? position + filter.taps : 0;
    const int32_t input = AddRegion(inputFrames * frameBytes, RandomMisalign(rng, sampleBytes), false);
    FillSamples(rng, Payload(input), inputFrames * (stereo ? 2 : 1), sampleBytes);
    // Replaces the first fill, which can contain NaN and infinities, with finite values between -1
    // and 1.
    if (!int16) {
      for (int64_t i = 0; i < inputFrames * (stereo ? 2 : 1); ++i) {
        const float f = float(rng.Uniform(-1.0, 1.0));
        std::memcpy(Payload(input) + 4 * i, &f, 4);
      }
    }
    const int64_t rows = int64_t{filter.phases} * filter.taps;
    const int32_t table = AddRegion(rows * coefficientBytes, 16 * rng.Below(4), false);
    fillCoefficients(Payload(table), rows);
    // The coefficient pointer must be set before the filter is copied into its region, as the
    // kernel reads that copy and not the local one.
    filter.coefficients = Payload(table);
    const int32_t filterRegion = AddRegion(sizeof(filter), 0, false);
    std::memcpy(Payload(filterRegion), &filter, sizeof(filter));
    const int32_t output = AddRegion(int64_t{count} * (stereo ? 8 : 4), RandomMisalign(rng, 4), true);
    SoundPolyphasePars p{reinterpret_cast<float*>(Payload(output)), Payload(input),
                         reinterpret_cast<const SoundPolyphaseFilter*>(Payload(filterRegion)), count, stereo ? 2 : 1,
                         phase, -7};
    std::memcpy(pars_, &p, sizeof(p));
    parsBytes_ = sizeof(p);
    text << " outputs " << count << " phases " << filter.phases << " step " << filter.phaseStep << " taps "
         << filter.taps << " phase " << phase;
  }
  text << " variant " << variant;
  description_ = text.str();
}

CSoundLoopCase::CRun CSoundLoopCase::Finish() {
  CRun run;
  for (auto& region : regions_) run.memory.emplace_back(region->base, region->base + region->size);
  run.pars.assign(pars_, pars_ + parsBytes_);
  return run;
}

// Restores buffers and parameters first, so runs do not affect each other and may come in either
// order. A null kernel returns the untouched starting state.
CSoundLoopCase::CRun CSoundLoopCase::Run(SoundLoopKernel kernel) {
  for (auto& region : regions_) std::memcpy(region->base, region->pristine.data(), region->pristine.size());
  std::memcpy(pars_, pristinePars_, sizeof(pars_));
  if (kernel != nullptr) kernel(pars_);
  return Finish();
}

CSoundLoopCase::CRun CSoundLoopCase::RunReference(int32_t build) {
  for (auto& region : regions_) std::memcpy(region->base, region->pristine.data(), region->pristine.size());
  std::memcpy(pars_, pristinePars_, sizeof(pars_));
  // Collects the limited part of each sample, which Compare later turns into the permitted error.
  // Run leaves this list empty, so the reference has to be the first argument there.
  std::vector<float> parts;
  RunSoundLoopReference(record_, build, pars_, &parts);
  CRun run = Finish();
  run.limitedParts = std::move(parts);
  return run;
}

// Returns an empty string when the runs agree. Differences within tolerance are removed by copying
// the model's bytes into build, which leaves a plain byte comparison for the rest; build therefore
// no longer holds its raw output afterwards.
std::string CSoundLoopCase::Compare(const CRun& reference, CRun* build) const {
  std::ostringstream report;
  if (limitedRegion_ >= 0 && build->memory.size() == reference.memory.size()) {
    const CRegion& region = *regions_[size_t(limitedRegion_)];
    const std::vector<uint8_t>& want = reference.memory[size_t(limitedRegion_)];
    std::vector<uint8_t>& got = build->memory[size_t(limitedRegion_)];
    for (size_t i = 0; i < reference.limitedParts.size(); ++i) {
      const float part = reference.limitedParts[i];
      // A sample that was not limited never met the reciprocal, so it gets no tolerance and must
      // match exactly.
      if (part == 0.0f) continue;
      const size_t at = size_t(region.payload) + i * size_t(sampleBytes_);
      if (at + size_t(sampleBytes_) > want.size()) break;
      // The model's output value and its float32 ulp.
      bool close;
      if (sampleBytes_ == 4) {
        float w, g;
        std::memcpy(&w, &want[at], 4);
        std::memcpy(&g, &got[at], 4);
        // The reciprocal's relative error of at most 1.5 x 2^-12 applies to the limited part
        // alone, plus one float step for the final addition. A part of 0.138 allows about 5.1e-5.
        const double bound = std::fabs(double(part)) * 0x1.8p-12 +
                             (std::nextafter(std::fabs(w), INFINITY) - std::fabs(w));
        close = (std::isnan(w) && std::isnan(g)) || (std::isfinite(w) && std::fabs(double(g) - w) <= bound);
      } else {
        uint16_t wb, gb;
        std::memcpy(&wb, &want[at], 2);
        std::memcpy(&gb, &got[at], 2);
        if (limitedFormat_ == kSoundLoopSwappedInt16) {
          wb = uint16_t((wb >> 8) | (wb << 8));
          gb = uint16_t((gb >> 8) | (gb << 8));
        }
        const double level = std::fabs(double(int16_t(wb))) / 32768.0;
        const double ulp = std::nextafter(float(level), INFINITY) - float(level);
        // The float bound in int16 steps, plus one for rounding to an integer. A part of 0.138
        // gives about 1.66 + 1 = 2.66, so the samples may differ by two.
        const double bound = (std::fabs(double(part)) * 0x1.8p-12 + ulp) * 32768.0 + 1.0;
        close = std::fabs(double(int16_t(gb)) - double(int16_t(wb))) <= bound;
      }
      if (close) std::memcpy(&got[at], &want[at], size_t(sampleBytes_));
    }
  }
  if (floatRegion_ >= 0 && build->memory.size() == reference.memory.size()) {
    const CRegion& region = *regions_[size_t(floatRegion_)];
    const std::vector<uint8_t>& want = reference.memory[size_t(floatRegion_)];
    std::vector<uint8_t>& got = build->memory[size_t(floatRegion_)];
    for (int64_t at = region.payload; at + 4 <= region.payload + region.payloadBytes; at += 4) {
      float w, g;
      std::memcpy(&w, &want[size_t(at)], 4);
      std::memcpy(&g, &got[size_t(at)], 4);
      // Accepts a NaN with other sign or payload bits, but only where both sides hold one; a NaN
      // against a number still fails below.
      if (std::isnan(w) && std::isnan(g)) std::memcpy(&got[size_t(at)], &want[size_t(at)], 4);
    }
  }
  // Covers inputs and guards as well as outputs, so a stray write into a source buffer is reported
  // too.
  for (size_t r = 0; r < reference.memory.size() && r < build->memory.size(); ++r) {
    const std::vector<uint8_t>& want = reference.memory[r];
    const std::vector<uint8_t>& got = build->memory[r];
    const CRegion& region = *regions_[r];
    // Most buffers are equal: one library compare rather than a loop of
    // this unoptimised library's element accesses.
    if (got.size() == want.size() && std::memcmp(want.data(), got.data(), want.size()) == 0) continue;
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] == got[i]) continue;
      const int64_t offset = int64_t(i) - region.payload;
      report << "buffer " << r << " byte " << offset
             << (offset < 0 ? " (front guard)" : offset >= region.payloadBytes ? " (back guard)" : "")
             << ": model " << int32_t(want[i]) << ", build " << int32_t(got[i]);
      return report.str();
    }
  }
  // Checks the gains, result fields and pointers written back, byte for byte. The pointers can
  // agree only because both runs used the buffers of this one case.
  for (size_t i = 0; i < reference.pars.size() && i < build->pars.size(); ++i) {
    if (reference.pars[i] != build->pars[i]) {
      report << "parameter record byte " << i << ": model " << int32_t(reference.pars[i]) << ", build "
             << int32_t(build->pars[i]);
      return report.str();
    }
  }
  return {};
}

std::string CSoundLoopCase::Describe() const { return description_; }
