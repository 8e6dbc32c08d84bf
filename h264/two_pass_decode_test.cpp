// The two-pass slice path as a whole, on the stored streams of
// testdata/conformance/ (so that it also runs in the Windows build), CAVLC
// and CABAC, I, P and B, weighted or not: rings so small that every slice
// of more than a few macroblocks stalls its parse task, which grows them,
// still give ffmpeg's pictures; output leaves after
// as many input pictures as on one thread, also when the units are fed one
// at a time as a phone sends them; and the ring protocol itself, a
// writer and a reader thread passing records of random sizes through a
// small ring that wraps again and again, every build pair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/text/md5_hash.h"
#include "h264/blitter/d2idurori_task.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/fed_decode.h"
#include "h264/testing/pair_records_stand_in.h"
#include "h264/testing/stream_sweeps.h"
#include "h264/testing/test_rings_scope.h"

namespace {

const std::filesystem::path kStreams = std::filesystem::path(TARNIX_SOURCE_DIR) / "h264/testdata/conformance";

std::vector<uint8_t> StoredStream(const std::string& name) {
  std::ifstream in(kStreams / (name + ".264"), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hash column of the stream's framemd5 reference.
std::vector<std::string> ReferenceMd5s(const std::string& name) {
  std::ifstream in(kStreams / (name + ".framemd5"));
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find_last_of(',');
    if (comma != std::string::npos) md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return md5s;
}

std::vector<std::string> FrameMd5s(const H2DecodeRun& run) {
  std::vector<std::string> md5s;
  for (const H2DecodedFrame& frame : run.frames) {
    CMD5Hash hash;
    hash.UpdateBytes(frame.samples.data(), frame.samples.size());
    uint8_t digest[16];
    hash.Final(digest);
    char text[33];
    for (int32_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    md5s.push_back(text);
  }
  return md5s;
}

struct ModeRun {
  int32_t threads;
  int32_t mode;
};
constexpr ModeRun kSplitRuns[] = {{1, 2}, {4, 2}, {4, 3}, {4, 5}};

TEST(TwoPassDecodeTest, RingsThatStallEverySliceGrowAndThePicturesStayTheSame) {
  // The smallest reserves a record (55 units) and a macroblock's
  // operations (32) allow, and a ring one unit beyond them. CABAC slices
  // stop between any two macroblocks of a row, with the arithmetic decoder
  // in the middle of the slice data, and CAVLC P and B slices in the
  // middle of a skip run.
  const D2IduroriTestRings rings{57, 56, 34, 33};
  const CTestRingsScope scope(rings);
  // Under the race detector: CAVLC P slices of many slices a picture,
  // CABAC B slices and CAVLC B slices with skip runs, in every split mode.
  for (const char* name : SweepStreams({"baseline", "transform_8x8_jvt", "constrained_intra", "twenty_slices",
                                        "cropped", "cabac_i_p", "cabac_b_spatial", "cabac_b_temporal_8x8_slices",
                                        "cabac_weightp_2_b", "cabac_weights_255_qp51", "b_spatial",
                                        "b_weightb_implicit", "weightp_2"},
                                       {"twenty_slices", "cabac_b_temporal_8x8_slices", "b_spatial"})) {
    const std::vector<uint8_t> stream = StoredStream(name);
    const std::vector<std::string> expected = ReferenceMd5s(name);
    ASSERT_FALSE(stream.empty() || expected.empty()) << name;
    for (const ModeRun r : kSplitRuns) {
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(r.threads) + " workers, mode " +
                   std::to_string(r.mode));
      const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, H2DecodeOptions::ForMode(r.threads, r.mode));
      EXPECT_EQ(FrameMd5s(run), expected);
      if (!run.TookTwoPasses(r.mode)) continue;
      EXPECT_GT(run.stats.frontRuns, 0);
      EXPECT_GT(run.stats.ringStalls, 0) << "no parse task stalled";
    }
  }
}

TEST(TwoPassDecodeTest, FramesLeaveAfterAsManyInputPicturesAsOnOneThread) {
  // Output as the decoder hands it to the emitter when it is not pipelined:
  // a frame goes out once its picture is decoded. The split tasks may hold
  // no picture back beyond what one thread holds.
  for (const char* name : {"baseline", "four_refs", "constrained_intra", "b_spatial", "one_mb_slices",
                           "cabac_b_pyramid", "cabac_high_720p"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = StoredStream(name);
    H2DecodeOptions one;
    const H2DecodeRun reference = DecodeWithSoftwareBlitter(stream, one);
    ASSERT_FALSE(reference.frames.empty());
    std::vector<int32_t> expected;
    for (const H2DecodedFrame& frame : reference.frames) expected.push_back(frame.picturesBegun);
    for (const ModeRun r : {ModeRun{1, 2}, ModeRun{4, 2}, ModeRun{4, 3}, ModeRun{8, 3}}) {
      SCOPED_TRACE(std::to_string(r.threads) + " workers, mode " + std::to_string(r.mode));
      H2DecodeOptions options = H2DecodeOptions::ForMode(r.threads, r.mode);
      options.pipelinedOutput = false;
      const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, options);
      EXPECT_TRUE(run.stats.frontRuns > 0 || !run.TookTwoPasses(r.mode));
      std::vector<int32_t> got;
      for (const H2DecodedFrame& frame : run.frames) got.push_back(frame.picturesBegun);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(FrameMd5s(run), FrameMd5s(reference));
    }
  }
}

TEST(TwoPassDecodeTest, FramesFedOneUnitAtATimeLeaveAsOnOneThread) {
  // Access units fed as a phone sends them, each once the decoder has done
  // all it can with those before: the frames a split mode lets go, pipelined
  // or not, are those one thread lets go with the same output after each
  // unit. A picture held back once its tasks are done shows here, while the
  // input that a run over the whole stream takes in ahead does not.
  for (const char* name : {"four_refs", "weightp_2", "b_spatial", "b_pyramid", "cabac_b_pyramid",
                           "cabac_b_temporal_8x8_slices", "mbaff_cabac_b_deblocked_slices"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = StoredStream(name);
    std::optional<std::vector<int32_t>> oneThread[2];
    for (const bool pipelined : {false, true}) {
      H2DecodeOptions one;
      one.pipelinedOutput = pipelined;
      oneThread[pipelined] = DecodeFedOneUnitAtATime(stream, one);
      ASSERT_TRUE(oneThread[pipelined].has_value());
    }
    for (const ModeRun r : kSplitRuns) {
      SCOPED_TRACE(std::to_string(r.threads) + " workers, mode " + std::to_string(r.mode));
      const H2DecodeOptions options = H2DecodeOptions::ForMode(r.threads, r.mode);
      EXPECT_EQ(DecodeFedOneUnitAtATime(stream, options), oneThread[options.pipelinedOutput]);
    }
  }
}

// Bytes changed at random in the slice data of a copy of stream (past the
// parameter sets at the start), and every fourth round the copy cut short.
std::vector<uint8_t> CorruptCopy(const std::vector<uint8_t>& stream, std::mt19937& rng, int32_t round) {
  std::vector<uint8_t> corrupt = stream;
  const int32_t changes = 1 + int32_t(rng() % 12);
  for (int32_t k = 0; k < changes; ++k) {
    const size_t at = 64 + rng() % (corrupt.size() - 64);
    corrupt[at] = round % 3 == 0 ? uint8_t(corrupt[at] ^ (1u << (rng() % 8))) : uint8_t(rng());
  }
  if (round % 4 == 3) corrupt.resize(corrupt.size() - rng() % (corrupt.size() / 2));
  return corrupt;
}

// Decodes stream on one thread with the single pass and with split tasks
// inline, both on the same output path (not pipelined, so that nothing but
// the kernels differs), and holds the split run to the single pass's
// pictures and start result. Returns the single-pass run.
H2DecodeRun ExpectInlineSplitDecodesAsSinglePass(const std::vector<uint8_t>& stream) {
  const H2DecodeRun single = DecodeWithSoftwareBlitter(stream, H2DecodeOptions{});
  H2DecodeOptions inlineSplit = H2DecodeOptions::ForMode(1, 2);
  inlineSplit.pipelinedOutput = false;
  const H2DecodeRun split = DecodeWithSoftwareBlitter(stream, inlineSplit);
  EXPECT_EQ(split.startResult, single.startResult);
  EXPECT_EQ(FrameMd5s(split), FrameMd5s(single));
  return single;
}

TEST(TwoPassDecodeTest, CorruptStreamsDecodeAsTheSinglePassDecodesThem) {
  // Bytes changed at random in the slice data: syntax errors, values out of
  // range, reads past a slice's end, vectors far off the picture. The split
  // kernels run the single-pass stages, so on one thread every macroblock
  // they commit, and every slice they end, is the single pass's. On several
  // workers the decoder core's handling of a damaged picture depends on
  // the moment its damage is known (single-pass and split tasks alike, even
  // all inline): there the run must only complete.
  std::mt19937 rng(20109);
  // Under the race detector: one slice a macroblock (a damaged slice among
  // many), CABAC and CAVLC B pictures and CAVLC and CABAC frames in
  // macroblock pairs, each in all twelve rounds.
  for (const char* name :
       SweepStreams({"baseline", "constrained_intra", "transform_8x8_jvt", "four_refs", "one_mb_slices", "cabac_i_p",
                     "cabac_b_spatial", "cabac_b_pyramid", "cabac_weightb", "b_temporal", "weightp_1",
                     "mbaff_p_refs_weightp", "mbaff_b_temporal_bff_8x8dct", "mbaff_cabac_p_bff_8x8dct"},
                    {"one_mb_slices", "cabac_b_spatial", "b_temporal", "mbaff_b_temporal_bff_8x8dct"})) {
    const std::vector<uint8_t> stream = StoredStream(name);
    ASSERT_GT(stream.size(), 200u) << name;
    for (int32_t round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      const std::vector<uint8_t> corrupt = CorruptCopy(stream, rng, round);
      const H2DecodeRun single = ExpectInlineSplitDecodesAsSinglePass(corrupt);
      const H2DecodeRun queued = DecodeWithSoftwareBlitter(corrupt, H2DecodeOptions::ForMode(4, 3));
      EXPECT_EQ(queued.startResult, single.startResult);
    }
  }
}

// The NAL units of an Annex B stream, each with its start code.
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + std::ptrdiff_t(starts[k]), stream.begin() + std::ptrdiff_t(end));
  }
  return units;
}

TEST(TwoPassDecodeTest, RepeatedSlicesDecodeAsIfTheyCameOnce) {
  // A slice sent twice covers macroblocks an earlier slice of its picture
  // has: the repeat fails at its first macroblock, whichever worker gets to
  // it first, and no two slices write one macroblock.
  const std::vector<uint8_t> stream = StoredStream("twenty_slices");
  const std::vector<std::string> expected = ReferenceMd5s("twenty_slices");
  std::vector<uint8_t> repeated;
  int32_t slice = 0;
  for (const std::vector<uint8_t>& unit : NalUnits(stream)) {
    repeated.insert(repeated.end(), unit.begin(), unit.end());
    const size_t header = unit[2] == 1 ? 3 : 4;
    const int32_t type = unit.size() > header ? unit[header] & 0x1F : 0;
    if ((type == 1 || type == 5) && slice++ % 3 == 1) repeated.insert(repeated.end(), unit.begin(), unit.end());
  }
  ASSERT_GT(slice, 40);
  for (const ModeRun r : {ModeRun{1, 0}, ModeRun{1, 2}, ModeRun{4, 1}, ModeRun{4, 3}, ModeRun{4, 5}}) {
    SCOPED_TRACE(std::to_string(r.threads) + " workers, mode " + std::to_string(r.mode));
    H2DecodeOptions options = H2DecodeOptions::ForMode(r.threads, r.mode);
    if (r.mode <= 1) options.pipelinedOutput = true;
    const H2DecodeRun run = DecodeWithSoftwareBlitter(repeated, options);
    EXPECT_EQ(FrameMd5s(run), expected);
  }
}

// A copy of stream with every fourth slice left out (lost) or, damaged,
// with bytes changed in the last quarter of every fifth slice's data, where
// its slice header is not.
std::vector<uint8_t> DamagedCopy(const std::vector<uint8_t>& stream, bool lose) {
  std::vector<uint8_t> damaged;
  int32_t slice = 0;
  for (std::vector<uint8_t> unit : NalUnits(stream)) {
    const size_t header = unit[2] == 1 ? 3 : 4;
    const int32_t type = unit.size() > header ? unit[header] & 0x1F : 0;
    if (type == 1 || type == 5) {
      const int32_t k = slice++;
      if (lose && k % 4 == 2) continue;
      if (!lose && k % 5 == 3) {
        for (size_t at = unit.size() - unit.size() / 4; at < unit.size(); at += 7) unit[at] ^= 0x5A;
      }
    }
    damaged.insert(damaged.end(), unit.begin(), unit.end());
  }
  return damaged;
}

TEST(DamagedStreamTest, PlacesNoSliceDecodedComeOutTheSameWhateverTheMemoryHeld) {
  // Macroblocks of lost or broken-off slices are nobody's: the pictures
  // must not show what the emitter's memory or an earlier picture of a
  // reused buffer held there, so that the same bytes decode to the same
  // pictures every time (which buffer a picture gets depends on when the
  // conversion and slice tasks let go of theirs). Frames, frames in
  // macroblock pairs and many slices, CABAC and CAVLC.
  for (const char* name : {"cabac_b_temporal_8x8_slices", "mbaff_cabac_b_deblocked_slices", "twenty_slices"}) {
    for (const bool lose : {true, false}) {
      SCOPED_TRACE(std::string(name) + (lose ? " with slices lost" : " with slices damaged"));
      const std::vector<uint8_t> stream = DamagedCopy(StoredStream(name), lose);
      ASSERT_GT(stream.size(), 200u);
      // The service's set-up: one worker, output pipelined.
      H2DecodeOptions service = H2DecodeOptions::ForMode(1, 0);
      service.pipelinedOutput = true;
      const std::vector<std::string> expected = FrameMd5s(DecodeWithSoftwareBlitter(stream, service));
      ASSERT_FALSE(expected.empty());
      EXPECT_NE(expected, ReferenceMd5s(name)) << "nothing was damaged";
      std::vector<H2DecodeOptions> runs;
      for (const int32_t fill : {0x00, 0xFF}) {
        H2DecodeOptions filled = service;
        filled.freshPlaneFill = fill;
        runs.push_back(filled);
      }
      H2DecodeOptions unpipelined;
      unpipelined.freshPlaneFill = 0x3C;
      runs.push_back(unpipelined);
      // Slices lost leave no two slices claiming one macroblock: on workers
      // the pictures are the same (with queued parse tasks too, whose rows
      // with a lost macroblock a B picture reading them as its co-located
      // ones waits for until the picture is settled). A damaged slice may
      // decode on into the next one's macroblocks, and there the first to
      // claim one wins.
      if (lose) {
        for (const ModeRun r : {ModeRun{4, 1}, ModeRun{4, 3}, ModeRun{4, 5}}) {
          H2DecodeOptions workers = H2DecodeOptions::ForMode(r.threads, r.mode);
          workers.freshPlaneFill = 0xA5;
          runs.push_back(workers);
        }
      }
      for (const H2DecodeOptions& options : runs) {
        SCOPED_TRACE(std::to_string(options.threadLimit) + " workers, mode " + std::to_string(options.threadMode) +
                     (options.pipelinedOutput ? ", pipelined" : "") + ", fill " +
                     std::to_string(options.freshPlaneFill));
        EXPECT_EQ(FrameMd5s(DecodeWithSoftwareBlitter(stream, options)), expected);
      }
    }
  }
}

// --- Frames coded in macroblock pairs ----------------------------------------
//
// The parse kernels of CAVLC and CABAC I, P and B slices of such frames
// must give ffmpeg's
// pictures, with roomy rings and with rings so small that a parse task
// stalls between the two macroblocks of a pair and inside skip runs.
// Without a reconstruction kernel for pairs, the records are reconstructed
// by the frame kernels one macroblock at a time, each placed as its pair
// puts it (a field macroblock as a macroblock of the field picture of its
// parity, with that field's weights and twice the references): what the
// parse kernels wrote is then all that can differ.

// CAVLC I, P and B pictures (both direct modes, weights, both field
// orders, the 8x8 transform, slices mid pair row, constrained intra
// prediction) and CABAC I, P and B pictures (both direct modes, weights,
// slices, the bottom field first with four references), two of them with
// the loop filter (field and frame pairs side by side).
const char* const kPairTable[] = {
    "mbaff_i_tff",
    "mbaff_i_slices",
    "mbaff_p_refs_weightp",
    "mbaff_p_bff_8x8dct",
    "mbaff_b_spatial_slices",
    "mbaff_b_spatial_bff_weights",
    "mbaff_b_constrained_intra",
    "mbaff_b_temporal_refs",
    "mbaff_b_temporal_bff_8x8dct",
    "mbaff_cabac_i_slices",
    "mbaff_cabac_p_bff_8x8dct",
    "mbaff_cabac_b_spatial_weights",
    "mbaff_cabac_b_deblocked_slices",
    "mbaff_cabac_b_temporal_bff_refs",
};

// Decodes every stream of the table in each run and holds it to ffmpeg's
// pictures; stalls: every parse task must have stopped for room.
void ExpectPairTableMatches(const std::vector<ModeRun>& runs, bool stalls) {
  for (const char* name : SweepStreams({std::begin(kPairTable), std::end(kPairTable)},
                                       {"mbaff_p_refs_weightp", "mbaff_b_temporal_refs", "mbaff_cabac_p_bff_8x8dct",
                                        "mbaff_cabac_b_temporal_bff_refs"})) {
    const std::vector<uint8_t> stream = StoredStream(name);
    const std::vector<std::string> expected = ReferenceMd5s(name);
    ASSERT_FALSE(stream.empty() || expected.empty()) << name;
    for (const ModeRun r : runs) {
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(r.threads) + " workers, mode " + std::to_string(r.mode));
      const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, H2DecodeOptions::ForMode(r.threads, r.mode));
      EXPECT_EQ(FrameMd5s(run), expected);
      EXPECT_EQ(run.stats.parseErrors, 0);
      if (!run.TookTwoPasses(r.mode)) continue;
      EXPECT_GT(run.stats.frontRuns, 0);
      if (stalls) {
        EXPECT_GT(run.stats.ringStalls, 0) << "no parse task stalled";
      }
    }
  }
}

TEST(TwoPassPairStreamsTest, PairRecordsPlacedByTheFrameKernelsGiveFfmpegsPictures) {
  if (!h264_testing::PairParseKernelsExist()) GTEST_SKIP() << "no parse kernels for frames in macroblock pairs";
  const h264_testing::CPairStandInScope standIn;
  ASSERT_TRUE(standIn.Installed());
  ExpectPairTableMatches({{1, 2}, {4, 2}}, false);
  // The smallest reserves a record (55 units) and a macroblock's
  // operations (32) allow, and rings one unit beyond them: a parse task
  // stops at nearly every macroblock, between the two of a pair, inside
  // skip runs (CAVLC) and after a skipped top macroblock whose bottom
  // macroblock's skip flag it has read (CABAC).
  const D2IduroriTestRings rings{57, 56, 34, 33};
  const CTestRingsScope scope(rings);
  ExpectPairTableMatches({{1, 2}, {4, 2}}, true);
}

TEST(TwoPassPairStreamsTest, CorruptPairStreamsDecodeAsTheSinglePassDecodesThem) {
  // As CorruptStreamsDecodeAsTheSinglePassDecodesThem, for the parse
  // kernels of pairs: skip runs and field flags out of place, pairs cut in
  // the middle, CABAC decoders running off the data.
  if (!h264_testing::PairParseKernelsExist()) GTEST_SKIP() << "no parse kernels for frames in macroblock pairs";
  const h264_testing::CPairStandInScope standIn;
  std::mt19937 rng(20106);
  for (const char* name : SweepStreams({"mbaff_i_slices", "mbaff_p_refs_weightp", "mbaff_b_spatial_slices",
                                        "mbaff_b_temporal_bff_8x8dct", "mbaff_cabac_i_slices",
                                        "mbaff_cabac_p_bff_8x8dct", "mbaff_cabac_b_spatial_weights",
                                        "mbaff_cabac_b_temporal_bff_refs"},
                                       {"mbaff_p_refs_weightp", "mbaff_cabac_p_bff_8x8dct",
                                        "mbaff_cabac_b_temporal_bff_refs"})) {
    const std::vector<uint8_t> stream = StoredStream(name);
    ASSERT_GT(stream.size(), 200u) << name;
    for (int32_t round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      ExpectInlineSplitDecodesAsSinglePass(CorruptCopy(stream, rng, round));
    }
  }
}

TEST(TwoPassPairStreamsTest, PairTableMatchesFfmpegInEverySplitMode) {
  for (int32_t record = 8; record <= 15; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr || D2IduroriChooseBackKernel(record) == nullptr) {
      GTEST_SKIP() << "no parse and reconstruction kernels for record " << record;
    }
  }
  ExpectPairTableMatches({{2, 2}, {2, 3}, {2, 5}, {4, 2}, {4, 3}, {4, 5}, {8, 2}, {8, 3}, {8, 5}}, false);
  const D2IduroriTestRings rings{57, 56, 34, 33};
  const CTestRingsScope scope(rings);
  ExpectPairTableMatches({{1, 2}, {4, 2}, {4, 3}, {4, 5}}, true);
}

// --- The ring protocol ------------------------------------------------------

using RoomFn = bool (*)(const D2IduroriRing&, int32_t*);
using PublishFn = void (*)(D2IduroriRing&, int32_t);
using NextFn = int32_t (*)(const D2IduroriRing&, int32_t*);
using ConsumeFn = void (*)(D2IduroriRing&, int32_t);

struct RingWriter {
  int32_t build;
  RoomFn room;
  PublishFn publish;
};
struct RingReader {
  int32_t build;
  NextFn next;
  ConsumeFn consume;
};

// What record `sequence` of `units` units carries in unit u: the pattern a
// torn, stale or misplaced record cannot show.
uint32_t RingWord(uint32_t sequence, int32_t u, int32_t word) {
  return sequence * 2654435761u ^ uint32_t(u) * 40503u ^ uint32_t(word) * 97u;
}

TEST(TwoPassDecodeTest, RingProtocolPassesRecordsOfRandomSizesThroughWraps) {
  std::vector<RingWriter> writers;
  std::vector<RingReader> readers;
  if ((RunnableKernelBuilds() >> 2) & 1) {
    writers.push_back({2, H2FRONT::build2::RingHasRoom, H2FRONT::build2::RingPublish});
    readers.push_back({2, H2BACK::build2::RingNextRecord, H2BACK::build2::RingConsume});
  }
  if ((RunnableKernelBuilds() >> 3) & 1) {
    writers.push_back({3, H2FRONT::build3::RingHasRoom, H2FRONT::build3::RingPublish});
    readers.push_back({3, H2BACK::build3::RingNextRecord, H2BACK::build3::RingConsume});
  }
  ASSERT_FALSE(writers.empty());
  constexpr int32_t kRecords = 20000;
  constexpr int32_t kUnitBytes = 16;
  for (const RingWriter& writer : writers) {
    for (const RingReader& reader : readers) {
      SCOPED_TRACE("writer build " + std::to_string(writer.build) + ", reader build " + std::to_string(reader.build));
      D2IduroriRing ring{};
      // A size that no record length divides: records end in the reserve
      // and at the size itself.
      ASSERT_EQ(ring.Create(kUnitBytes, 131, 24, -1), 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      bool writerTimedOut = false;
      std::atomic<bool> stop{false};
      std::thread writing([&] {
        std::mt19937 rng(uint32_t(writer.build * 10 + reader.build));
        int32_t readSeen = ring.readPos;
        for (int32_t i = 0; i < kRecords; ++i) {
          const int32_t units = 1 + int32_t(rng() % uint32_t(ring.reserve - 1));
          while (!writer.room(ring, &readSeen)) {
            if (stop.load()) return;
            if (std::chrono::steady_clock::now() > deadline) {
              writerTimedOut = true;
              return;
            }
            std::this_thread::yield();
          }
          auto* words = reinterpret_cast<uint32_t*>(ring.storage + int64_t(ring.writePos) * kUnitBytes);
          words[0] = uint32_t(i);
          words[1] = uint32_t(units);
          for (int32_t u = 0; u < units; ++u) {
            for (int32_t w = u == 0 ? 2 : 0; w < 4; ++w) words[4 * u + w] = RingWord(uint32_t(i), u, w);
          }
          writer.publish(ring, units);
        }
      });
      int32_t received = 0;
      int32_t wraps = 0;
      int32_t previous = -1;
      std::string failure;
      int32_t writeSeen = ring.readPos;
      while (received < kRecords && failure.empty()) {
        const int32_t at = reader.next(ring, &writeSeen);
        if (at < 0) {
          if (std::chrono::steady_clock::now() > deadline) failure = "the reader waited in vain";
          std::this_thread::yield();
          continue;
        }
        if (at < previous) ++wraps;
        previous = at;
        const auto* words = reinterpret_cast<const uint32_t*>(ring.storage + int64_t(at) * kUnitBytes);
        const int32_t units = int32_t(words[1]);
        if (words[0] != uint32_t(received) || units < 1 || units >= ring.reserve) {
          failure = "record " + std::to_string(received) + " reads as " + std::to_string(words[0]);
          break;
        }
        for (int32_t u = 0; u < units && failure.empty(); ++u) {
          for (int32_t w = u == 0 ? 2 : 0; w < 4; ++w) {
            if (words[4 * u + w] != RingWord(uint32_t(received), u, w)) {
              failure = "record " + std::to_string(received) + " unit " + std::to_string(u) + " differs";
              break;
            }
          }
        }
        reader.consume(ring, units);
        ++received;
      }
      // The writer may wait for room the reader no longer makes.
      if (!failure.empty()) stop.store(true);
      writing.join();
      ASSERT_TRUE(failure.empty()) << failure;
      EXPECT_FALSE(writerTimedOut);
      EXPECT_EQ(received, kRecords);
      EXPECT_GT(wraps, 100);
      ring.Destroy();
    }
  }
}

}  // namespace
