// Our parsers against ffmpeg's trace_headers on streams libx264 makes at test
// time (h264/testdata/h264_header_corpus.py): every field ffmpeg reports
// must equal what the parser kept, and the streams no decoding path handles
// must be refused. Parameter sets, buffering periods, picture timings and
// access unit delimiters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/testing/command_output.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

// One line of the corpus output. The rbsp bytes still begin with the NAL header byte. The fields
// are a list and not a map because names repeat, as with the delays of several buffers, and
// because the checks depend on their coded order.
struct TracedUnit {
  std::string name;
  bool expectOk = false;
  int32_t nalType = 0;
  std::vector<uint8_t> rbsp;
  std::vector<std::pair<std::string, int64_t>> fields;
};

// Runs the generator in a fresh directory and parses what it prints; types is a comma-separated
// list of NAL unit types, such as "7,8". When no directory can be made the result is empty, and
// the minimum counts in the tests turn that into a failure instead of a pass without checks.
std::vector<TracedUnit> LoadCorpus(const std::string& types) {
  // A writable array, because mkdtemp puts the chosen name in place of the XXXXXX.
  char dir[] = "/tmp/h264_corpus_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string command = std::string("python3 ") + TARNIX_SOURCE_DIR +
                              "/h264/testdata/h264_header_corpus.py " + dir + " " + types;
  const std::string text = RunCommandOutput(command).text;
  // The output is already held in text, so the streams can be deleted before it is parsed.
  std::system((std::string("rm -rf ") + dir).c_str());
  std::vector<TracedUnit> units;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    TracedUnit unit;
    std::string expect, hex;
    words >> unit.name >> expect;
    // Anything that does not have ok or refuse as its second word, such as an error message from
    // the script, is reported and skipped, so it cannot pass for a unit.
    if (expect != "ok" && expect != "refuse") {
      ADD_FAILURE() << "corpus: " << line;
      continue;
    }
    unit.expectOk = expect == "ok";
    words >> unit.nalType >> hex;
    // Two hex digits make one byte: "67" becomes 0x67. A lone digit at the end would be ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) unit.rbsp.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::string pair;
    while (words >> pair) {
      const size_t eq = pair.find('=');
      std::string key = pair.substr(0, eq);
      // Cuts off an array index, so "delta_scale[3]" becomes "delta_scale". Repeated fields then
      // share one name and are told apart only by their order.
      const size_t bracket = key.find('[');
      if (bracket != std::string::npos) key.resize(bracket);
      unit.fields.emplace_back(key, std::stoll(pair.substr(eq + 1)));
    }
    units.push_back(std::move(unit));
  }
  return units;
}

// A reader just behind the NAL header, over a copy with slack behind it.
struct UnitReader {
  // Needs at least one byte, since the first is skipped as the NAL header. The reader points into
  // storage, so storage must not be resized after source is made; being declared first, it is also
  // destroyed last.
  explicit UnitReader(const std::vector<uint8_t>& rbsp) : storage(rbsp.begin() + 1, rbsp.end()) {
    // Taken before the resize, so the reader's length covers the real bytes and leaves out the 64
    // bytes of slack.
    const int32_t length = static_cast<int32_t>(storage.size());
    storage.resize(storage.size() + 64, 0);
    source = std::make_unique<CBitSource>(storage.data(), length, CCountedPtr<CRelayLogger>());
  }
  std::vector<uint8_t> storage;
  std::unique_ptr<CBitSource> source;
};

// Each field name in the trace maps to a lambda that works the coded value back out of what the
// parser kept. A field that is neither in that map nor in the framing list is a failure, so
// nothing ffmpeg reports is silently left out.
TEST(ParameterSetsVsFfmpegTest, SequenceParameterSets) {
  const std::vector<TracedUnit> units = LoadCorpus("7");
  ASSERT_GE(units.size(), 11u);  // every stream carries one
  // Fields that only frame others (presence flags, reserved and stop bits).
  const std::set<std::string> framing = {
      "forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "constraint_set3_flag", "constraint_set4_flag",
      "constraint_set5_flag", "reserved_zero_2bits", "frame_cropping_flag", "vui_parameters_present_flag",
      "aspect_ratio_info_present_flag", "overscan_info_present_flag", "video_signal_type_present_flag",
      "chroma_loc_info_present_flag", "timing_info_present_flag", "bitstream_restriction_flag",
      "rbsp_stop_one_bit", "rbsp_alignment_zero_bit", "bit_rate_scale", "cpb_size_scale"};
  for (const TracedUnit& unit : units) {
    SCOPED_TRACE(unit.name);
    H2SequenceParSet sps;
    UnitReader reader(unit.rbsp);
    const bool ok = sps.Parse(*reader.source, 0, H2ProcessorOptions{});
    // Covers both outcomes: a stream marked refuse must fail to parse, and a stream marked ok must
    // not. A refused SPS has no values worth comparing, so the loop moves on.
    ASSERT_EQ(ok, unit.expectOk);
    if (!ok) continue;
    // This cursor state is shared by the lambdas and follows the trace. The two presence flags
    // select the HRD set, cpb_cnt_minus1 goes back to buffer 0, and cbr_flag, the last field of a
    // buffer, steps to the next. It works only while the fields are visited in coded order.
    H2HrdParameters* hrd = &sps.nalHrd;
    int64_t rateScale = 0, sizeScale = 0, cpb = 0;
    // The parser keeps cropping in luma samples and the stream codes it in units. In 4:2:0 a unit
    // is 2 rows, or 4 when field coding is allowed: 8 cropped rows are coded as 4 in the first
    // case and as 2 in the second.
    const int64_t cropUnitY = sps.frame_mbs_only_flag ? 2 : 4;
    const std::map<std::string, std::function<int64_t(int64_t)>> expected = {
        {"profile_idc", [&](int64_t) { return sps.profile_idc; }},
        {"constraint_set0_flag", [&](int64_t) { return sps.constraint_set0_flag; }},
        {"constraint_set1_flag", [&](int64_t) { return sps.constraint_set1_flag; }},
        {"constraint_set2_flag", [&](int64_t) { return sps.constraint_set2_flag; }},
        {"level_idc", [&](int64_t) { return sps.level_idc; }},
        {"seq_parameter_set_id", [&](int64_t) { return sps.id; }},
        {"chroma_format_idc", [&](int64_t) { return sps.chroma_format_idc; }},
        {"bit_depth_luma_minus8", [&](int64_t) { return sps.bitDepthLuma - 8; }},
        {"bit_depth_chroma_minus8", [&](int64_t) { return sps.bitDepthChroma - 8; }},
        {"qpprime_y_zero_transform_bypass_flag", [&](int64_t) { return sps.qpprime_y_zero_transform_bypass_flag; }},
        {"seq_scaling_matrix_present_flag", [&](int64_t) { return sps.seq_scaling_matrix_present_flag; }},
        {"log2_max_frame_num_minus4", [&](int64_t) { return sps.log2MaxFrameNum - 4; }},
        {"pic_order_cnt_type", [&](int64_t) { return sps.pic_order_cnt_type; }},
        {"log2_max_pic_order_cnt_lsb_minus4", [&](int64_t) { return sps.log2MaxPicOrderCntLsb - 4; }},
        {"max_num_ref_frames", [&](int64_t) { return sps.max_num_ref_frames; }},
        {"gaps_in_frame_num_allowed_flag", [&](int64_t) { return sps.gaps_in_frame_num_value_allowed_flag; }},
        {"pic_width_in_mbs_minus1", [&](int64_t) { return sps.widthMbs - 1; }},
        {"pic_height_in_map_units_minus1", [&](int64_t) { return sps.heightMapUnits - 1; }},
        {"frame_mbs_only_flag", [&](int64_t) { return sps.frame_mbs_only_flag; }},
        {"mb_adaptive_frame_field_flag", [&](int64_t) { return sps.mb_adaptive_frame_field_flag; }},
        {"direct_8x8_inference_flag", [&](int64_t) { return sps.direct_8x8_inference_flag; }},
        {"frame_crop_left_offset", [&](int64_t) { return sps.cropLeft / 2; }},
        {"frame_crop_right_offset", [&](int64_t) { return sps.cropRight / 2; }},
        {"frame_crop_top_offset", [&](int64_t) { return sps.cropTop / cropUnitY; }},
        {"frame_crop_bottom_offset", [&](int64_t) { return sps.cropBottom / cropUnitY; }},
        {"aspect_ratio_idc", [&](int64_t) { return sps.aspect_ratio_idc; }},
        {"num_units_in_tick", [&](int64_t) { return static_cast<uint32_t>(sps.num_units_in_tick); }},
        {"time_scale", [&](int64_t) { return static_cast<uint32_t>(sps.time_scale); }},
        {"fixed_frame_rate_flag", [&](int64_t) { return sps.fixed_frame_rate_flag; }},
        {"nal_hrd_parameters_present_flag", [&](int64_t) { hrd = &sps.nalHrd; return sps.nalHrd.present; }},
        {"vcl_hrd_parameters_present_flag", [&](int64_t) { hrd = &sps.vclHrd; return sps.vclHrd.present; }},
        {"cpb_cnt_minus1", [&](int64_t) { cpb = 0; return hrd->cpbCount - 1; }},
        {"bit_rate_value_minus1", [&](int64_t) { return (hrd->cpb[cpb].bitRate >> (6 + rateScale)) - 1; }},
        {"cpb_size_value_minus1", [&](int64_t) { return (hrd->cpb[cpb].cpbSize >> (4 + sizeScale)) - 1; }},
        {"cbr_flag", [&](int64_t) { return hrd->cpb[cpb++].cbr_flag; }},
        {"initial_cpb_removal_delay_length_minus1", [&](int64_t) { return hrd->initialCpbRemovalDelayLength - 1; }},
        {"cpb_removal_delay_length_minus1", [&](int64_t) { return hrd->cpbRemovalDelayLength - 1; }},
        {"dpb_output_delay_length_minus1", [&](int64_t) { return hrd->dpbOutputDelayLength - 1; }},
        {"time_offset_length", [&](int64_t) { return hrd->timeOffsetLength; }},
        {"low_delay_hrd_flag", [&](int64_t) { return sps.low_delay_hrd_flag; }},
        {"pic_struct_present_flag", [&](int64_t) { return sps.pic_struct_present_flag; }},
        {"motion_vectors_over_pic_boundaries_flag", [&](int64_t) { return sps.motion_vectors_over_pic_boundaries_flag; }},
        {"max_bytes_per_pic_denom", [&](int64_t) { return sps.max_bytes_per_pic_denom; }},
        {"max_bits_per_mb_denom", [&](int64_t) { return sps.max_bits_per_mb_denom; }},
        {"log2_max_mv_length_horizontal", [&](int64_t) { return sps.log2_max_mv_length_horizontal; }},
        {"log2_max_mv_length_vertical", [&](int64_t) { return sps.log2_max_mv_length_vertical; }},
        {"max_num_reorder_frames", [&](int64_t) { return sps.max_num_reorder_frames; }},
        {"max_dec_frame_buffering", [&](int64_t) { return sps.max_dec_frame_buffering; }},
    };
    for (const auto& [key, value] : unit.fields) {
      // The scales are not compared themselves, but they must be picked up before the values that
      // depend on them. A rate is (value + 1) << (6 + scale): with scale 0, a coded 1562 is kept
      // as 100032, and the lambda turns 100032 >> 6 = 1563 back into 1562. Sizes work alike with 4
      // in place of 6.
      if (key == "bit_rate_scale") rateScale = value;
      if (key == "cpb_size_scale") sizeScale = value;
      const auto it = expected.find(key);
      if (it == expected.end()) {
        EXPECT_TRUE(framing.count(key) != 0) << "field not compared: " << key;
        continue;
      }
      // The lambda must run just once for a traced field, because cbr_flag moves the buffer cursor
      // as a side effect.
      EXPECT_EQ(it->second(value), value) << key;
    }
  }
}

// A finder that knows one SPS, the latest that parsed. With no SPS or a different id it returns
// null, which makes the PPS parser refuse. It owns the SPS, so a returned pointer is good only
// until the next SPS unit replaces it.
class LastSps : public H2SequenceParSetFinder {
 public:
  H2SequenceParSet* FindSequenceParSet(int32_t id) override { return sps && sps->id == id ? sps.get() : nullptr; }
  std::unique_ptr<H2SequenceParSet> sps;
};

TEST(ParameterSetsVsFfmpegTest, PictureParameterSets) {
  // SPS units are loaded too, because the PPS parser takes picture size, profile and fallback
  // scaling lists from them.
  const std::vector<TracedUnit> units = LoadCorpus("7,8");
  ASSERT_GE(units.size(), 16u);
  const std::set<std::string> framing = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type",
                                         "rbsp_stop_one_bit", "rbsp_alignment_zero_bit"};
  LastSps finder;
  int32_t ppsCount = 0;
  for (const TracedUnit& unit : units) {
    SCOPED_TRACE(unit.name);
    UnitReader reader(unit.rbsp);
    if (unit.nalType == 7) {
      finder.sps = std::make_unique<H2SequenceParSet>();
      // Dropping a refused SPS keeps a later PPS from being parsed against half-read values.
      if (!finder.sps->Parse(*reader.source, 0, H2ProcessorOptions{})) finder.sps.reset();
      continue;
    }
    if (!unit.expectOk) continue;  // its SPS was refused
    ++ppsCount;
    // Parse starts at seq_parameter_set_id, so the PPS id in front of it has to be read here and
    // given to the constructor.
    const int32_t ppsId = ReadExpGolomb(*reader.source);
    H2PictureParSet pps(ppsId);
    ASSERT_TRUE(pps.Parse(*reader.source, finder, 0));
    // Scaling lists rebuilt from the traced deltas (zig-zag order, as coded).
    int32_t list = -1, listSize = 0, filled = 0, lastScale = 8;
    std::vector<int32_t> entries;
    const std::map<std::string, std::function<int64_t(int64_t)>> expected = {
        {"pic_parameter_set_id", [&](int64_t) { return pps.id; }},
        {"seq_parameter_set_id", [&](int64_t) { return pps.seq_parameter_set_id; }},
        {"entropy_coding_mode_flag", [&](int64_t) { return pps.entropy_coding_mode_flag; }},
        {"bottom_field_pic_order_in_frame_present_flag",
         [&](int64_t) { return pps.bottom_field_pic_order_in_frame_present_flag; }},
        {"num_slice_groups_minus1", [&](int64_t) { return pps.sliceGroups.numSliceGroups - 1; }},
        {"num_ref_idx_l0_default_active_minus1", [&](int64_t) { return pps.numRefIdxL0DefaultActive - 1; }},
        {"num_ref_idx_l1_default_active_minus1", [&](int64_t) { return pps.numRefIdxL1DefaultActive - 1; }},
        {"weighted_pred_flag", [&](int64_t) { return pps.weighted_pred_flag; }},
        {"weighted_bipred_idc", [&](int64_t) { return pps.weighted_bipred_idc; }},
        {"pic_init_qp_minus26", [&](int64_t) { return pps.picInitQp - 26; }},
        {"pic_init_qs_minus26", [&](int64_t) { return pps.picInitQs - 26; }},
        {"chroma_qp_index_offset", [&](int64_t) { return pps.chroma_qp_index_offset; }},
        {"deblocking_filter_control_present_flag", [&](int64_t) { return pps.deblocking_filter_control_present_flag; }},
        {"constrained_intra_pred_flag", [&](int64_t) { return pps.constrained_intra_pred_flag; }},
        {"redundant_pic_cnt_present_flag", [&](int64_t) { return pps.redundant_pic_cnt_present_flag; }},
        {"transform_8x8_mode_flag", [&](int64_t) { return pps.transform_8x8_mode_flag; }},
        {"pic_scaling_matrix_present_flag", [&](int64_t) { return pps.pic_scaling_matrix_present_flag; }},
        {"second_chroma_qp_index_offset", [&](int64_t) { return pps.second_chroma_qp_index_offset; }},
        {"pic_scaling_list_present_flag", [&](int64_t v) {
           // This flag opens the next list, so the rebuild starts afresh: 16 entries for lists 0
           // to 5, 64 for the later ones, with 8 as the first predictor. The flag returns its own
           // traced value, as the parser does not keep it; the real check is on the entries below.
           // A list whose flag is 0 has no deltas and is not compared.
           ++list;
           listSize = list < 6 ? 16 : 64;
           filled = 0, lastScale = 8;
           entries.clear();
           return v;
         }},
        {"delta_scale", [&](int64_t v) {
           // Each delta is added to the previous scale modulo 256. From 8, a delta of 8 gives 16;
           // from 16, a delta of -16 gives 0, which ends the list.
           const int32_t nextScale = static_cast<int32_t>((lastScale + v + 256) % 256);
           // A 0 in first place means the default list, marked here with -1 entries so that the
           // comparison leaves it out. A 0 later on means that the last scale fills the rest.
           if (nextScale == 0) {
             entries.resize(listSize, filled == 0 ? -1 : lastScale);
           } else {
             entries.push_back(nextScale);
             lastScale = nextScale;
           }
           ++filled;
           // True once per list, when its last entry is known: no further deltas are coded after a
           // full list or after the ending 0.
           if (static_cast<int32_t>(entries.size()) == listSize && entries[0] >= 0) {
             for (int32_t j = 0; j < listSize; ++j) EXPECT_EQ(pps.scalingLists[list].entries[j], entries[j]) << list;
           }
           return v;
         }},
    };
    for (const auto& [key, value] : unit.fields) {
      const auto it = expected.find(key);
      if (it == expected.end()) {
        EXPECT_TRUE(framing.count(key) != 0) << "field not compared: " << key;
        continue;
      }
      EXPECT_EQ(it->second(value), value) << key;
    }
  }
  // Units are skipped when their SPS was refused, so this makes sure that enough of them were
  // really parsed.
  EXPECT_GE(ppsCount, 8);
}

// Buffering periods and picture timings (x264 --nal-hrd, --pic-struct,
// interlaced top and bottom field first) and access unit delimiters (--aud).
// Each SEI message is parsed from its own payload bytes, as the processor
// keeps them; the picture timing against a slice of the stream's SPS.
TEST(ParameterSetsVsFfmpegTest, SeiPayloadsAndDelimiters) {
  // The SPS units come along because the layout of both SEI messages depends on them.
  const std::vector<TracedUnit> units = LoadCorpus("6,7,9");
  const std::set<std::string> framing = {
      "forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "last_payload_type_byte", "last_payload_size_byte",
      "ff_byte", "uuid_iso_iec_11578", "user_data_payload_byte", "bit_equal_to_one", "bit_equal_to_zero",
      "rbsp_stop_one_bit", "rbsp_alignment_zero_bit"};
  // A counted pointer, because the slice built for a picture timing below shares this SPS.
  CCountedPtr<H2SequenceParSet> sps;
  std::map<std::string, int32_t> seen;
  std::set<int32_t> picStructs, picTypes;
  for (const TracedUnit& unit : units) {
    SCOPED_TRACE(unit.name);
    if (unit.nalType == 7) {
      UnitReader reader(unit.rbsp);
      sps = new H2SequenceParSet();
      if (!sps->Parse(*reader.source, 0, H2ProcessorOptions{})) sps = nullptr;
      continue;
    }
    if (!unit.expectOk) continue;  // its SPS was refused
    ASSERT_NE(sps.Get(), nullptr);
    // What we read, in the order ffmpeg traces it.
    std::vector<std::pair<std::string, int64_t>> ours;
    if (unit.nalType == 9) {
      UnitReader reader(unit.rbsp);
      int32_t type = -1;
      ASSERT_TRUE(ParseAccessUnitDelimiter(*reader.source, &type));
      ours.emplace_back("primary_pic_type", type);
      picTypes.insert(type);
      ++seen["aud"];
    } else {
      // Starts behind the NAL header byte. One SEI unit can carry several messages, one after
      // another.
      size_t at = 1;
      while (at + 1 < unit.rbsp.size()) {  // the last byte holds the stop bit
        // Type and size are each coded as a run of FF bytes worth 255 apiece plus one last smaller
        // byte: FF 05 stands for 260. The assertions stop a cut-off unit from being read past its
        // end.
        int32_t type = 0, size = 0;
        while (at < unit.rbsp.size() && unit.rbsp[at] == 0xFF) type += unit.rbsp[at++];
        ASSERT_LT(at, unit.rbsp.size());
        type += unit.rbsp[at++];
        while (at < unit.rbsp.size() && unit.rbsp[at] == 0xFF) size += unit.rbsp[at++];
        ASSERT_LT(at, unit.rbsp.size());
        size += unit.rbsp[at++];
        ASSERT_LE(at + size, unit.rbsp.size());
        // The copy holds this one message, so a parser that reads too far meets the reader's slack
        // and not the next message.
        std::vector<uint8_t> payload(unit.rbsp.begin() + static_cast<std::ptrdiff_t>(at),
                                     unit.rbsp.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        payload.insert(payload.begin(), 0x06);  // UnitReader skips a header byte
        UnitReader reader(payload);
        // Other payload types are stepped over by their size. Their traced fields are in the
        // framing list, so neither side of the comparison gets an entry for them.
        if (type == 0) {
          // The id at the start of the message says which SPS applies, so it is read before the
          // call. ParseBufferingPeriod then leaves the delays in that SPS's HRD sets, from where
          // they are listed below.
          const int32_t id = ReadExpGolomb(*reader.source);
          ASSERT_EQ(id, sps->id);
          ASSERT_TRUE(sps->ParseBufferingPeriod(*reader.source));
          ours.emplace_back("seq_parameter_set_id", id);
          // The NAL set comes before the VCL set, as in the stream; a set that is not present adds
          // nothing.
          for (const H2HrdParameters* hrd : {&sps->nalHrd, &sps->vclHrd}) {
            for (int32_t i = 0; hrd->present && i < hrd->cpbCount; ++i) {
              ours.emplace_back("initial_cpb_removal_delay", hrd->cpb[i].initialCpbRemovalDelay);
              ours.emplace_back("initial_cpb_removal_delay_offset", hrd->cpb[i].initialCpbRemovalDelayOffset);
            }
          }
          ++seen["buffering period"];
        } else if (type == 1) {
          // The timing parser gets its SPS through a slice; the SPS decides which fields are coded
          // and how long the delays are.
          CCountedPtr<H2Slice> slice(new H2Slice());
          slice->sps = sps;
          H2PicTiming timing;
          ASSERT_TRUE(timing.Parse(reader.source.get(), *slice));
          // The delays are coded when at least one HRD set is present, and pic_struct only under
          // its own flag. Listing them under other conditions would add entries the trace does not
          // have.
          if (sps->nalHrd.present || sps->vclHrd.present) {
            ours.emplace_back("cpb_removal_delay", timing.cpb_removal_delay);
            ours.emplace_back("dpb_output_delay", timing.dpb_output_delay);
          }
          if (sps->pic_struct_present_flag) {
            ours.emplace_back("pic_struct", timing.pic_struct);
            picStructs.insert(timing.pic_struct);
            for (int32_t i = 0; i < timing.numClockTS; ++i) {
              // The flag itself is not kept; a timestamp of -1 marks a clock that was not sent.
              ours.emplace_back("clock_timestamp_flag", timing.clock[i].timestamp != -1);
            }
          }
          ++seen["picture timing"];
        }
      }
    }
    // What remains after the framing fields is compared as a whole list, so a missing, extra or
    // misplaced field fails as well as a wrong value.
    std::vector<std::pair<std::string, int64_t>> traced;
    for (const auto& field : unit.fields) {
      if (framing.count(field.first) != 0) continue;
      traced.push_back(field);
    }
    EXPECT_EQ(ours, traced);
  }
  EXPECT_GE(seen["aud"], 10);
  EXPECT_GE(seen["buffering period"], 3);
  EXPECT_GE(seen["picture timing"], 18);
  // 0 is a progressive frame, 3 is top field then bottom field, 4 the reverse, so the corpus has
  // to contain all three kinds.
  EXPECT_EQ(picStructs, (std::set<int32_t>{0, 3, 4}));
  EXPECT_EQ(picTypes, (std::set<int32_t>{0, 1, 2}));
}

}  // namespace
