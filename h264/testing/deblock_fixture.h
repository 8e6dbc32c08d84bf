#pragma once
// A loop-filter unit over a picture of the tests' making, for the unit
// tests, the kernel checker and the benchmark: the unit (grid, slices,
// identities, skip level), a motion store in the planar memory's layout and
// the three structure views over sample planes that the caller owns. Random
// pictures aim at the filter's decisions: blocky samples whose steps lie
// around alpha and beta, QPs where the tables are non-zero, vectors and
// reference indices that often but not always match, contiguous slices with
// every idc, and now and then an undecoded macroblock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/reference/deblock_reference.h"
#include "h264/tables/deblock_tables.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/deblock_kernels.h"

// Frame sample planes (a field's views take every other row of them).
struct CDeblockPlanes {
  uint8_t* luma = nullptr;
  int32_t lumaPitch = 0;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  int32_t chromaPitch = 0;
};

class CDeblockFixture {
 public:
  // structure: 3 frame, 1 top field, 2 bottom field; frameHeightInMbs even
  // for fields.
  CDeblockFixture(int32_t widthInMbs, int32_t frameHeightInMbs, int32_t structure)
      : unit_(std::make_unique<D2IduroriDeblockUnit>(nullptr)),
        width_(widthInMbs),
        frameHeight_(frameHeightInMbs),
        stride_((widthInMbs + 3) & ~1),
        constants_(std::make_unique<D2IduroriConstants>()) {
    std::memset(static_cast<void*>(constants_.get()), 0, sizeof(D2IduroriConstants));
    H2FillLoopFilterConstants(constants_.get());
    const bool field = structure != 3;
    height_ = field ? frameHeight_ / 2 : frameHeight_;
    D2IduroriDeblockUnit& u = *unit_;
    u.constants = constants_.get();
    u.widthInMbs = width_;
    u.pictureStructure = (field ? 1 : 0) << 5 | (structure == 2 ? 1 : 0) << 6;
    D2ArraySetCount(u.macroblocks, stride_ * ((height_ + 3) & ~1));
    ResetGrid();
    u.maxMbEnd = width_ * height_;
    u.sliceCount = 0;
    u.filterSkipLevel = 0;
    for (int32_t list = 0; list < 2; ++list) {
      words_[list].assign(size_t(4) * stride_ * (frameHeight_ + 4), -1);
      vectors_[list].assign(size_t(16) * stride_ * (frameHeight_ + 4), 0);
    }
    views_.assign(kH2VarSetHeaderBytes + 3 * sizeof(D2IduroriVarSet), 0);
    u.varSets = views_.data();
  }

  D2IduroriDeblockUnit& unit() { return *unit_; }
  int32_t widthInMbs() const { return width_; }
  // Macroblock rows of the structure being filtered.
  int32_t heightInMbs() const { return height_; }

  void ResetGrid() {
    D2IduroriMacroblock undecoded;
    std::memcpy(&undecoded, &kD2UndecodedMacroblock, sizeof(undecoded));
    std::fill(unit_->macroblocks.items, unit_->macroblocks.items + unit_->macroblocks.count,
              undecoded);
  }

  D2IduroriMacroblock& Mb(int32_t x, int32_t y) {
    return unit_->macroblocks.items[(y + 1) * stride_ + x + 1];
  }

  void SetMb(int32_t x, int32_t y, int32_t slice, int32_t qp, bool intra, uint16_t coded,
             bool fieldMb = false) {
    Mb(x, y) = {coded, uint8_t(qp | (fieldMb ? 0x40 : 0) | (intra ? 0x80 : 0)), uint8_t(slice)};
  }

  // Slice n; offsets as in the slice header (chroma -12..12, div2 -6..6).
  void SetSlice(int32_t n, int32_t type, int32_t idc, int32_t alphaDiv2 = 0, int32_t betaDiv2 = 0,
                int32_t cbOffset = 0, int32_t crOffset = 0) {
    unit_->slices[n].sliceInfo = uint16_t(type | (cbOffset + 12) << 3 | (crOffset + 12) << 8);
    unit_->slices[n].filterParams = uint16_t(idc | ((alphaDiv2 + 6) << 4 | (betaDiv2 + 6)) << 8);
    unit_->sliceCount = std::max(unit_->sliceCount, n + 1);
  }

  void SetIdentities(int32_t list, const std::vector<int32_t>& ids) {
    D2ArrayReallocate(unit_->refIdentities[list], ids.data(), int32_t(ids.size()),
                      int32_t(ids.size()));
  }

  // Motion of 4x4 block (i, j) of macroblock (x, y) as the filtered
  // structure's view addresses it (call SetPlanes first).
  int16_t& Word(int32_t list, int32_t x, int32_t y, int32_t i, int32_t j) {
    const D2IduroriVarSet& v = View();
    int16_t* base = list == 0 ? v.refWordsL0 : v.refWordsL1;
    const int32_t g = v.motionStride;
    return base[4 * g * (y + 1) + 2 * (x + 1) + 2 * g * (j >> 1) + (i >> 1)];
  }
  int32_t& Vector(int32_t list, int32_t x, int32_t y, int32_t i, int32_t j) {
    const D2IduroriVarSet& v = View();
    int32_t* base = list == 0 ? v.vectorsL0 : v.vectorsL1;
    const int32_t g = v.motionStride;
    return base[16 * g * (y + 1) + 4 * (x + 1) + 4 * g * j + i];
  }
  static int32_t MakeVector(int32_t horizontal, int32_t vertical) {
    return int32_t(uint32_t(uint16_t(horizontal)) << 16 | uint16_t(vertical));
  }

  // Points the three views at frame planes (the planar memory's layout:
  // frame motion one guard macroblock row down, fields interleaved).
  void SetPlanes(const CDeblockPlanes& planes) {
    D2IduroriVarSet* views =
        reinterpret_cast<D2IduroriVarSet*>(views_.data() + kH2VarSetHeaderBytes);
    for (int32_t s = 0; s < 3; ++s) {
      D2IduroriVarSet& v = views[s];
      const int32_t field = s > 0 ? 1 : 0, bottom = s == 2 ? 1 : 0;
      v.motionStride = stride_ << field;
      v.refWordsL0 = words_[0].data() + (field ? bottom * 2 * stride_ : 4 * stride_);
      v.refWordsL1 = words_[1].data() + (field ? bottom * 2 * stride_ : 4 * stride_);
      v.vectorsL0 = vectors_[0].data() + (field ? bottom * 4 * stride_ : 16 * stride_);
      v.vectorsL1 = vectors_[1].data() + (field ? bottom * 4 * stride_ : 16 * stride_);
      v.lumaBase = planes.luma + int64_t(bottom) * planes.lumaPitch;
      v.cbBase = planes.cb + int64_t(bottom) * planes.chromaPitch;
      v.crBase = planes.cr + int64_t(bottom) * planes.chromaPitch;
      v.lumaPitch = planes.lumaPitch << field;
      v.chromaPitch = planes.chromaPitch << field;
      v.crPitch = v.chromaPitch;
      v.motionRows = (4 >> field) + (frameHeight_ >> field);
      v.frameWidth = field ? 0 : stride_;
      v.fieldView = field;
      v.bottomView = bottom;
    }
  }

  const D2IduroriVarSet& View() const {
    const int32_t field = (unit_->pictureStructure >> 5) & 1;
    const int32_t bottom = (unit_->pictureStructure >> 6) & 1;
    return reinterpret_cast<const D2IduroriVarSet*>(views_.data() +
                                                    kH2VarSetHeaderBytes)[field + (field & bottom)];
  }

  // A random picture (everything but the samples and the skip level).
  void Randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
    const bool fieldPicture = ((unit_->pictureStructure >> 5) & 1) != 0;

    const int32_t pool[] = {7, 7 | 0x40000000, 9, int32_t(0xC0000009u), 11, 13};
    for (int32_t list = 0; list < 2; ++list) {
      std::vector<int32_t> ids(size_t(below(5)));
      for (int32_t& id : ids) id = pool[below(6)];
      SetIdentities(list, ids);
    }

    const int32_t slices = 1 + below(4);
    const int32_t types[] = {0, 0, 1, 1, 1, 2, 3, 4};
    for (int32_t n = 0; n < slices; ++n) {
      const int32_t idc = below(6) < 3 ? 0 : below(3);
      const bool plain = below(3) == 0;
      SetSlice(n, types[below(8)], idc, plain ? 0 : below(13) - 6, plain ? 0 : below(13) - 6,
               plain ? 0 : below(25) - 12, plain ? 0 : below(25) - 12);
    }

    ResetGrid();
    const int32_t count = width_ * height_;
    int32_t slice = 0;
    for (int32_t n = 0; n < count; ++n) {
      if (slice + 1 < slices && below(count) < slices) ++slice;
      if (below(16) == 0) continue;  // not decoded
      static const uint16_t kPatterns[] = {0, 0xFFFF, 0x000F, 0x00F0, 0x0F0F, 0x3333};
      const int32_t kind = below(4);
      const uint16_t coded = kind == 0   ? 0
                             : kind == 1 ? kPatterns[below(6)]
                                         : uint16_t(rng() & rng());
      SetMb(n % width_, n / width_, slice, below(4) == 0 ? below(52) : 24 + below(28),
            below(4) == 0, coded, !fieldPicture && below(4) == 0);
    }
    unit_->maxMbEnd = below(5) == 0 ? below(count + 1) : count;

    for (int32_t list = 0; list < 2; ++list) {
      for (int16_t& word : words_[list]) {
        word = below(8) == 0 ? int16_t(-1) : int16_t(below(6) << 6 | below(64));
      }
      int32_t last = 0;
      for (int32_t& vector : vectors_[list]) {
        // Many zero vectors, so that pairs across lists often match too.
        if (below(3) != 0) {
          last = below(2) == 0 ? 0 : MakeVector(kComponents[below(10)], kComponents[below(10)]);
          // Extreme components, whose 16-bit differences would wrap.
          const int32_t ends[] = {32767, -32768, 32766, -32767};
          if (below(16) == 0) last = MakeVector(ends[below(4)], ends[below(4)]);
          if (below(32) == 0) last = int32_t(rng());
        }
        vector = last;
      }
    }
    // A third of the pictures use list 0 only, as P pictures do (list-1
    // words -1 or refIdx + 1 = 0): the kernels compare fewer vectors there.
    // From a generator of its own, like the transform sizes below.
    std::mt19937 listRng(seed ^ 0x5A5A5A5Au);
    if (listRng() % 3 == 0) {
      for (int16_t& word : words_[1]) word = listRng() % 2 == 0 ? int16_t(-1) : int16_t(listRng() % 64);
    }
    // A quarter of the pictures have long lists (up to 73 entries: the
    // kernels look pictures up by byte shuffles up to 63, differently
    // beyond), repeated pictures among them, and reference words that
    // reach past the lists' ends, some as far as words go.
    std::mt19937 longRng(seed ^ 0x3C3C3C3Cu);
    if (longRng() % 4 == 0) {
      for (int32_t list = 0; list < 2; ++list) {
        std::vector<int32_t> ids(size_t(14 + longRng() % 60));
        for (int32_t& id : ids) id = longRng() % 3 == 0 ? pool[longRng() % 6] : int32_t(20 + longRng() % 90);
        SetIdentities(list, ids);
        const uint32_t values = uint32_t(ids.size()) + 3;
        for (int16_t& word : words_[list]) {
          if (longRng() % 2 == 0) word = int16_t((longRng() % values) << 6 | (longRng() % 64));
          if (longRng() % 16 == 0) word = int16_t(longRng());
        }
      }
    }
    // A third of the pictures move in one piece in places, as runs of
    // skipped macroblocks do.
    std::mt19937 bandRng(seed ^ 0x6B6B6B6Bu);
    if (bandRng() % 3 == 0) AddBand(bandRng);
    // Macroblocks coded with the 8x8 transform, from a generator of their
    // own so that the rest of the picture stays what the seed made before.
    std::mt19937 transformRng(seed ^ 0x8A8A8A8Au);
    D2ArraySetCount(unit_->transformSizes, unit_->macroblocks.count);
    for (int32_t i = 0; i < unit_->transformSizes.count; ++i) {
      unit_->transformSizes.items[i] = transformRng() % 3 == 0 ? 1 : 0;
    }
  }

  // Lays bands of even motion over the store, as Randomize does now and
  // then: pictures whose macroblocks come down to the motion test then
  // often find every block around one alike, or all but one.
  void AddBands(uint32_t seed, int32_t bands) {
    std::mt19937 rng(seed);
    for (int32_t n = 0; n < bands; ++n) AddBand(rng);
  }

  // Blocky samples: 4x4 blocks at levels that step by a few values (some
  // steps large), with a little noise, sometimes at the range's ends.
  static void FillSamples(uint8_t* rows, int32_t pitch, int32_t width, int32_t height,
                          uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
    std::vector<int32_t> levels(size_t((width + 3) / 4 + 1));
    int32_t level = below(256);
    for (int32_t y = 0; y < height; ++y) {
      if (y % 4 == 0) {
        for (int32_t& l : levels) {
          level += below(5) == 0 ? below(81) - 40 : below(13) - 6;
          if (below(32) == 0) level = below(2) * 255;
          level = std::clamp(level, 0, 255);
          l = level;
        }
      }
      for (int32_t x = 0; x < width; ++x) {
        const int32_t noise = below(4) == 0 ? below(5) - 2 : 0;
        rows[int64_t(y) * pitch + x] = uint8_t(std::clamp(levels[size_t(x / 4)] + noise, 0, 255));
      }
    }
  }

  // Runs the table's build (slot 2 or 3) or, for -1, the reference; returns
  // the strength counts the run added.
  std::vector<int32_t> Run(int32_t build) {
    int32_t counts[5] = {0, 0, 0, 0, 0};
    if (build < 0) {
      H2DeblockReference(H2DeblockPictureOfUnit(*unit_), counts);
    } else {
      int32_t before[5];
      std::memcpy(before, unit_->stats.filterStrengthCounts, sizeof(before));
      H2DeblockKernelTable[0].builds[build](unit_.get());
      for (int32_t s = 0; s < 5; ++s) counts[s] = unit_->stats.filterStrengthCounts[s] - before[s];
    }
    return std::vector<int32_t>(counts, counts + 5);
  }

 private:
  // A band of the store (whatever the structure) where every block has the
  // same references and vectors, a few vectors off by a little and a few
  // references other ones.
  void AddBand(std::mt19937& rng) {
    const int32_t x0 = int32_t(rng() % uint32_t(stride_)), x1 = x0 + 1 + int32_t(rng() % 6);
    const int32_t y0 = int32_t(rng() % uint32_t(frameHeight_ + 4)), y1 = y0 + 1 + int32_t(rng() % 6);
    for (int32_t list = 0; list < 2; ++list) {
      const int16_t word = rng() % 4 == 0 ? int16_t(-1) : int16_t((1 + rng() % 2) << 6);
      const int32_t vector = MakeVector(kComponents[rng() % 10], kComponents[rng() % 10]);
      const int32_t wordRow = 2 * stride_, vectorRow = 4 * stride_;
      for (int32_t r = 2 * y0; r < 2 * y1 && r < 2 * (frameHeight_ + 4); ++r) {
        for (int32_t c = 2 * x0; c < 2 * x1 && c < wordRow; ++c) {
          words_[list][size_t(r * wordRow + c)] = rng() % 24 == 0 ? int16_t(int32_t(word) ^ (3 << 6)) : word;
        }
      }
      for (int32_t r = 4 * y0; r < 4 * y1 && r < 4 * (frameHeight_ + 4); ++r) {
        for (int32_t c = 4 * x0; c < 4 * x1 && c < vectorRow; ++c) {
          const bool off = rng() % 24 == 0;
          vectors_[list][size_t(r * vectorRow + c)] =
              off ? MakeVector(kComponents[rng() % 10], kComponents[rng() % 10]) : vector;
        }
      }
    }
  }

  // Vector components around the limits (4, and 2 for field macroblocks).
  static constexpr int32_t kComponents[] = {0, 0, 1, -1, 2, -2, 3, 4, -4, 5};

  std::unique_ptr<D2IduroriDeblockUnit> unit_;
  int32_t width_, frameHeight_, height_ = 0, stride_;
  std::unique_ptr<D2IduroriConstants> constants_;
  std::vector<int16_t> words_[2];
  std::vector<int32_t> vectors_[2];
  std::vector<uint8_t> views_;
};
