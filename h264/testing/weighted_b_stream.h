#pragma once
// Writes raw Main profile streams whose B pictures use explicit weighted
// bi-prediction (weighted_bipred_idc 1), for decoders to be held against
// libavcodec: no encoder at hand makes them (x264's weighted B pictures are
// implicit). Two reference pictures of I_PCM macroblocks (CAVLC, their own
// PPS without weighting) frame B pictures with the weighting PPS, CAVLC or
// CABAC. Every B macroblock is B_Skip, B_Direct_16x16 (spatial direct),
// B_L0_16x16, B_L1_16x16 or B_Bi_16x16 without residual, with random
// reference indices and vector differences; each slice carries its own
// pred_weight_table. Decoding order I0 I1 B1 .. Bn, output order
// I0 B1 .. Bn I1.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "h264/testing/cabac_writer.h"
#include "h264/testing/h2_bit_writer.h"
#include "h264/testing/h2_stream_builder.h"

// One row of a pred_weight_table; a component without its flag takes the
// default weight 1 << denominator and offset 0.
struct H2ExplicitWeightRow {
  bool lumaFlag = true;
  int32_t lumaWeight = 1, lumaOffset = 0;
  bool chromaFlag = true;
  int32_t cbWeight = 1, cbOffset = 0, crWeight = 1, crOffset = 0;
};

struct H2WeightedBSlice {
  int32_t mbCount = 0;  // the picture's last slice takes what is left
  int32_t lumaDenom = 5;
  int32_t chromaDenom = 5;
  // One row per active reference of each list.
  std::vector<H2ExplicitWeightRow> rows[2];
};

struct H2WeightedBStreamSpec {
  int32_t widthMbs = 6;
  int32_t heightMbs = 4;
  bool cabac = false;
  int32_t refsPerList = 2;  // 1 or 2 active references in each list
  int32_t bPictures = 3;
  int32_t sliceQp = 28;
  int32_t maxMvd = 20;  // vector differences within +-maxMvd quarter samples
  uint32_t seed = 1;
  std::vector<H2WeightedBSlice> slices;  // of every B picture
};

namespace weighted_b_stream {

constexpr int32_t kLog2MaxPocLsb = 6;

// Per macroblock what the CABAC contexts of its neighbours read.
struct MbState {
  bool skip = false;
  bool direct = false;  // B_Skip or B_Direct_16x16
  bool uses[2] = {false, false};
  int32_t refIdx[2] = {0, 0};
  int32_t absMvd[2][2] = {{0, 0}, {0, 0}};
};

inline std::vector<uint8_t> Sps(const H2WeightedBStreamSpec& spec) {
  H2BitWriter w;
  w.U(8, 77), w.U(8, 0), w.U(8, 30), w.Ue(0);  // Main, level 3, id 0
  w.Ue(0);                                    // MaxFrameNum 16
  w.Ue(0), w.Ue(kLog2MaxPocLsb - 4);          // order count type 0
  w.Ue(2), w.Flag(false);                     // two reference frames, no gaps
  w.Ue(uint64_t(spec.widthMbs - 1)), w.Ue(uint64_t(spec.heightMbs - 1));
  w.Flag(true), w.Flag(true), w.Flag(false);  // frames only, direct 8x8 inference, no cropping
  // VUI with only the bitstream restriction: I1 waits for one picture
  // (every B picture comes out before it), so no decoder guesses the
  // reordering.
  w.Flag(true);
  w.Flag(false), w.Flag(false), w.Flag(false), w.Flag(false), w.Flag(false);  // aspect .. timing
  w.Flag(false), w.Flag(false), w.Flag(false);                               // HRDs, pic_struct
  w.Flag(true), w.Flag(true), w.Ue(0), w.Ue(0), w.Ue(16), w.Ue(16), w.Ue(1), w.Ue(2);
  w.Trailing();
  return w.Bytes();
}

inline std::vector<uint8_t> Pps(int32_t id, bool cabac, int32_t bipredIdc) {
  H2BitWriter w;
  w.Ue(uint64_t(id)), w.Ue(0), w.Flag(cabac), w.Flag(false), w.Ue(0);  // one slice group
  w.Ue(0), w.Ue(0), w.Flag(false), w.U(2, uint64_t(bipredIdc));
  w.Se(0), w.Se(0), w.Se(0);                  // QP 26, chroma offset 0
  w.Flag(false), w.Flag(false), w.Flag(false);  // deblocking on, no constraints
  w.Trailing();
  return w.Bytes();
}

// A reference picture of I_PCM macroblocks: a texture with noise and
// stretches at both ends of the sample range, so that interpolation,
// weighting and clipping all show.
inline std::vector<uint8_t> PcmPicture(const H2WeightedBStreamSpec& spec, bool idr, int32_t frameNum, int32_t pocLsb,
                                       std::mt19937& random) {
  H2BitWriter w;
  w.Ue(0), w.Ue(7), w.Ue(0), w.U(4, uint64_t(frameNum));
  if (idr) w.Ue(0);
  w.U(kLog2MaxPocLsb, uint64_t(pocLsb));
  if (idr) {
    w.Flag(false), w.Flag(false);
  } else {
    w.Flag(false);
  }
  w.Se(0);
  const int32_t phase = int32_t(random() % 64);
  auto sample = [&](int32_t x, int32_t y, int32_t plane) {
    const int32_t band = ((x + 2 * y + phase) / 24) % 4;
    if (band == 0) return int32_t(random() % 12);          // near black
    if (band == 1) return int32_t(244 + random() % 12);    // near white
    const int32_t wave = (x * 37 + y * 23 + plane * 61 + x * y / 5 + phase * 7) % 256;
    return (wave + int32_t(random() % 48)) % 256;
  };
  for (int32_t mb = 0; mb < spec.widthMbs * spec.heightMbs; ++mb) {
    const int32_t mbX = mb % spec.widthMbs, mbY = mb / spec.widthMbs;
    w.Ue(25);
    while (w.BitLength() % 8 != 0) w.Flag(false);
    for (int32_t i = 0; i < 256; ++i) w.U(8, uint64_t(sample(16 * mbX + i % 16, 16 * mbY + i / 16, 0)));
    for (int32_t plane = 1; plane <= 2; ++plane) {
      for (int32_t i = 0; i < 64; ++i) w.U(8, uint64_t(sample(8 * mbX + i % 8, 8 * mbY + i / 8, plane)));
    }
  }
  w.Trailing();
  return w.Bytes();
}

inline void WeightTable(H2BitWriter& w, const H2WeightedBSlice& slice, int32_t refs) {
  w.Ue(uint64_t(slice.lumaDenom)), w.Ue(uint64_t(slice.chromaDenom));
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t i = 0; i < refs; ++i) {
      const H2ExplicitWeightRow row =
          i < int32_t(slice.rows[list].size()) ? slice.rows[list][size_t(i)] : H2ExplicitWeightRow{false, 1, 0, false};
      w.Flag(row.lumaFlag);
      if (row.lumaFlag) w.Se(row.lumaWeight), w.Se(row.lumaOffset);
      w.Flag(row.chromaFlag);
      if (row.chromaFlag) w.Se(row.cbWeight), w.Se(row.cbOffset), w.Se(row.crWeight), w.Se(row.crOffset);
    }
  }
}

// mvd_lX[c] in CABAC (UEG3, uCoff 9, contexts 40 / 47 + ...).
inline void CabacMvd(CCabacWriter& c, int32_t ctxBase, int32_t neighbourSum, int32_t value) {
  const int32_t magnitude = value < 0 ? -value : value;
  c.Decision(ctxBase + (neighbourSum < 3 ? 0 : neighbourSum <= 32 ? 1 : 2), magnitude > 0 ? 1 : 0);
  if (magnitude == 0) return;
  for (int32_t bin = 1; bin < 9; ++bin) {
    c.Decision(ctxBase + (bin + 2 < 6 ? bin + 2 : 6), bin < magnitude ? 1 : 0);
    if (bin >= magnitude) break;
  }
  if (magnitude >= 9) {
    int32_t rest = magnitude - 9, k = 3;
    while (rest >= (1 << k)) {
      c.Bypass(1);
      rest -= 1 << k;
      ++k;
    }
    c.Bypass(0);
    while (k-- > 0) c.Bypass((rest >> k) & 1);
  }
  c.Bypass(value < 0 ? 1 : 0);
}

inline std::vector<uint8_t> BPicture(const H2WeightedBStreamSpec& spec, const H2WeightedBSlice& slice,
                                     int32_t firstMb, int32_t mbCount, int32_t pocLsb, std::mt19937& random) {
  H2BitWriter w;
  w.Ue(uint64_t(firstMb)), w.Ue(1), w.Ue(1), w.U(4, 2), w.U(kLog2MaxPocLsb, uint64_t(pocLsb));
  w.Flag(true);   // spatial direct
  w.Flag(true), w.Ue(uint64_t(spec.refsPerList - 1)), w.Ue(uint64_t(spec.refsPerList - 1));
  w.Flag(false), w.Flag(false);  // no list modification
  WeightTable(w, slice, spec.refsPerList);
  if (spec.cabac) w.Ue(0);  // cabac_init_idc
  w.Se(spec.sliceQp - 26);

  const int32_t pictureMbs = spec.widthMbs * spec.heightMbs;
  std::vector<MbState> mbs(static_cast<size_t>(pictureMbs));
  auto available = [&](int32_t mb) { return mb >= firstMb; };
  CCabacWriter cabac(0, spec.sliceQp);
  int32_t skipRun = 0;
  for (int32_t mb = firstMb; mb < firstMb + mbCount; ++mb) {
    MbState& m = mbs[size_t(mb)];
    const uint32_t pick = random() % 20;
    // 0 skip, 1 direct, 2 L0, 3 L1, 4 Bi (mb_type 0-3 after the skip).
    const int32_t kind = pick < 4 ? 0 : pick < 6 ? 1 : pick < 10 ? 2 : pick < 14 ? 3 : 4;
    m.skip = kind == 0;
    m.direct = kind <= 1;
    m.uses[0] = kind == 2 || kind == 4;
    m.uses[1] = kind == 3 || kind == 4;
    int32_t mvd[2][2] = {{0, 0}, {0, 0}};
    for (int32_t list = 0; list < 2; ++list) {
      if (!m.uses[list]) continue;
      m.refIdx[list] = int32_t(random() % uint32_t(spec.refsPerList));
      for (int32_t c = 0; c < 2; ++c) {
        mvd[list][c] = int32_t(random() % uint32_t(2 * spec.maxMvd + 1)) - spec.maxMvd;
        m.absMvd[list][c] = mvd[list][c] < 0 ? -mvd[list][c] : mvd[list][c];
      }
    }
    const int32_t mbX = mb % spec.widthMbs;
    const int32_t left = mbX > 0 && available(mb - 1) ? mb - 1 : -1;
    const int32_t top = mb >= spec.widthMbs && available(mb - spec.widthMbs) ? mb - spec.widthMbs : -1;
    const MbState* a = left >= 0 ? &mbs[size_t(left)] : nullptr;
    const MbState* b = top >= 0 ? &mbs[size_t(top)] : nullptr;
    const bool last = mb == firstMb + mbCount - 1;

    if (!spec.cabac) {
      if (m.skip) {
        ++skipRun;
        continue;
      }
      w.Ue(uint64_t(skipRun));
      skipRun = 0;
      w.Ue(uint64_t(kind - 1));
      if (!m.direct) {
        for (int32_t list = 0; list < 2; ++list) {
          if (m.uses[list] && spec.refsPerList == 2) w.Flag(m.refIdx[list] == 0);  // te(v), range 1
        }
        for (int32_t list = 0; list < 2; ++list) {
          if (m.uses[list]) w.Se(mvd[list][0]), w.Se(mvd[list][1]);
        }
      }
      w.Ue(0);  // coded_block_pattern 0
      continue;
    }

    // mb_skip_flag: neighbours that are not skipped count.
    cabac.Decision(24 + (a != nullptr && !a->skip) + (b != nullptr && !b->skip), m.skip ? 1 : 0);
    if (!m.skip) {
      // mb_type: neighbours that are not direct count.
      cabac.Decision(27 + (a != nullptr && !a->direct) + (b != nullptr && !b->direct), m.direct ? 0 : 1);
      if (kind == 2 || kind == 3) {
        cabac.Decision(27 + 3, 0);
        cabac.Decision(27 + 5, kind == 3 ? 1 : 0);
      } else if (kind == 4) {
        cabac.Decision(27 + 3, 1);
        for (int32_t bin = 0; bin < 4; ++bin) cabac.Decision(27 + (bin == 0 ? 4 : 5), 0);
      }
      if (!m.direct) {
        for (int32_t list = 0; list < 2; ++list) {
          if (!m.uses[list] || spec.refsPerList < 2) continue;
          auto counts = [&](const MbState* n) {
            return n != nullptr && !n->direct && n->uses[list] && n->refIdx[list] > 0 ? 1 : 0;
          };
          cabac.Decision(54 + counts(a) + 2 * counts(b), m.refIdx[list] > 0 ? 1 : 0);
          if (m.refIdx[list] > 0) cabac.Decision(54 + 4, 0);
        }
        for (int32_t list = 0; list < 2; ++list) {
          if (!m.uses[list]) continue;
          for (int32_t c = 0; c < 2; ++c) {
            const int32_t sum = (a != nullptr ? a->absMvd[list][c] : 0) + (b != nullptr ? b->absMvd[list][c] : 0);
            CabacMvd(cabac, c == 0 ? 40 : 47, sum, mvd[list][c]);
          }
        }
      }
      // coded_block_pattern 0: each luma bin counts a neighbouring 8x8
      // block that is there and has no residual (inside the macroblock:
      // always); the chroma bin sees no neighbour with chroma residual.
      for (int32_t b8 = 0; b8 < 4; ++b8) {
        const int32_t condA = (b8 & 1) != 0 || a != nullptr ? 1 : 0;
        const int32_t condB = (b8 & 2) != 0 || b != nullptr ? 1 : 0;
        cabac.Decision(73 + condA + 2 * condB, 0);
      }
      cabac.Decision(77, 0);
    }
    cabac.Terminate(last ? 1 : 0);
  }
  if (!spec.cabac) {
    if (skipRun > 0) w.Ue(uint64_t(skipRun));
    w.Trailing();
    return w.Bytes();
  }
  while (w.BitLength() % 8 != 0) w.Flag(true);  // cabac_alignment_one_bit
  std::vector<uint8_t> rbsp = w.Bytes();
  const std::vector<uint8_t>& data = cabac.Bits().Bytes();
  rbsp.insert(rbsp.end(), data.begin(), data.end());
  return rbsp;
}

}  // namespace weighted_b_stream

inline std::vector<uint8_t> MakeWeightedBStream(const H2WeightedBStreamSpec& spec) {
  using namespace weighted_b_stream;
  std::mt19937 random(spec.seed);
  H2StreamBuilder stream;
  stream.Nal(3, 7, Sps(spec));
  stream.Nal(3, 8, Pps(0, false, 0));
  stream.Nal(3, 8, Pps(1, spec.cabac, 1));
  stream.Nal(3, 5, PcmPicture(spec, true, 0, 0, random));
  stream.Nal(2, 1, PcmPicture(spec, false, 1, 2 * (spec.bPictures + 1), random));
  const int32_t pictureMbs = spec.widthMbs * spec.heightMbs;
  for (int32_t picture = 1; picture <= spec.bPictures; ++picture) {
    int32_t firstMb = 0;
    for (size_t s = 0; s < spec.slices.size() && firstMb < pictureMbs; ++s) {
      const bool lastSlice = s + 1 == spec.slices.size();
      const int32_t count = lastSlice ? pictureMbs - firstMb : std::min(spec.slices[s].mbCount, pictureMbs - firstMb);
      stream.Nal(0, 1, BPicture(spec, spec.slices[s], firstMb, count, 2 * picture, random));
      firstMb += count;
    }
  }
  return stream.Bytes();
}
