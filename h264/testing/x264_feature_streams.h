#pragma once
// POSIX tests only: x264 streams made at test time, one per coding feature,
// that the single pass and the parse and reconstruction kernels are both
// held to ffmpeg with: a table row, the 255-weight matrix file some rows
// name, and the tables of CABAC B pictures in macroblock pairs.
#include <cstdint>
#include <fstream>
#include <string>

#include "h264/testing/x264_streams.h"

namespace h264_testing {

struct FeatureStream {
  const char* name;
  const char* params;  // x264 parameters; CQMFILE stands for the 255-weight file
  const char* size;
  int32_t frames;
  const char* filters;
  const char* options;
};

// A JM-style matrix file whose every weight is 255, for every list.
inline void WriteCqmFile(const std::string& path) {
  static const char* const kLists[] = {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV",
                                       "INTER4X4_LUMA", "INTER4X4_CHROMAU", "INTER4X4_CHROMAV",
                                       "INTRA8X8_LUMA", "INTER8X8_LUMA"};
  std::ofstream out(path);
  for (int32_t k = 0; k < 8; ++k) {
    out << kLists[k] << " =\n";
    const int32_t count = k < 6 ? 16 : 64;
    for (int32_t i = 0; i < count; ++i) out << (i == 0 ? "" : ",") << 255;
    out << "\n\n";
  }
}

// The stream of a table row in folder (CQMFILE: the 255-weight file
// there); "" when ffmpeg could not make it.
inline std::string MakeFeatureStream(const CX264StreamFolder& folder, const FeatureStream& s) {
  const std::string cqmFile = folder.File("cqm255.txt");
  std::string params = s.params;
  const size_t at = params.find("CQMFILE");
  if (at != std::string::npos) {
    WriteCqmFile(cqmFile);
    params.replace(at, 7, cqmFile);
  }
  return folder.Make(s.name, params, s.size, s.frames, s.filters, s.options);
}

// Sources of frames in macroblock pairs (x264 --interlaced) woven from
// two moments of testsrc2 (tinterlace), so that its moving parts comb and
// x264 codes them as field pairs beside frame pairs.
constexpr const char* kWeaveTop = ",tinterlace=mode=interleave_top";
constexpr const char* kWeaveBottom = ",tinterlace=mode=interleave_bottom";
constexpr const char* kNoisyWeaveTop = ",noise=alls=20:allf=t,tinterlace=mode=interleave_top";

// CABAC B pictures in pairs with spatial direct prediction.
const FeatureStream kCabacMbaffBSpatialStreams[] = {
    {"cabac_mbaff_b_spatial", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_b_spatial_bff", "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:ref=2",
     "176x144", 9, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_b_spatial_weightb", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:weightb=1:weightp=2",
     "176x144", 9, ",fade=in:0:9,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_b_spatial_pyramid",
     "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:b-pyramid=normal:ref=3", "176x144", 13, kWeaveTop,
     "-profile:v main"},
    // The largest weights at the coarsest quantiser step.
    {"cabac_mbaff_b_cqm255_qp51",
     "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144", 9,
     kWeaveTop, "-profile:v high"},
    {"cabac_mbaff_b_spatial_8x8dct", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:8x8dct=1",
     "176x144", 9, kWeaveTop, "-profile:v high"},
    {"cabac_mbaff_b_spatial_slices", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:slices=8",
     "176x144", 9, kWeaveTop, "-profile:v main"},
    // Constrained intra prediction with noise, which makes x264 code intra
    // macroblocks in the P and B pictures: intra field macroblocks beside
    // frame pairs whose top macroblock alone is intra (each row fails when
    // the half left column is refused). Seeds of streams that ffmpeg
    // decodes right: with many others x264 predicts from the inter half of
    // such a left column (ffmpeg reports an error and conceals), or such a
    // field macroblock predicts its chroma vertically, which ffmpeg turns
    // into a DC prediction (x264's own reconstruction agrees with ours).
    {"cabac_mbaff_b_constrained_intra",
     "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2", "176x144", 9,
     ",noise=alls=25:allf=t:all_seed=0,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_b_constrained_intra_bff",
     "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2", "176x144", 9,
     ",noise=alls=25:allf=t:all_seed=3,tinterlace=mode=interleave_bottom", "-profile:v main"},
    {"cabac_mbaff_b_spatial_1080i", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1", "1920x1080", 5,
     kWeaveTop, "-profile:v main"},
};

// CABAC B pictures in pairs with temporal direct prediction, a fast pan
// among them whose co-located vectors pass 2048 quarter samples.
const FeatureStream kCabacMbaffBTemporalStreams[] = {
    {"cabac_mbaff_b_temporal", "interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_b_temporal_bff", "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=4",
     "176x144", 9, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_b_temporal_weightb", "interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:weightb=1:ref=3",
     "176x144", 9, ",fade=in:0:9,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_b_temporal_pyramid",
     "interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:b-pyramid=normal:ref=3", "176x144", 13,
     kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_b_temporal_8x8_slices",
     "interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:8x8dct=1:slices=8", "176x144", 9, kWeaveTop,
     "-profile:v high"},
    {"cabac_mbaff_b_temporal_fast_pan",
     "interlaced=1:bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:"
     "level=5.1:no-deblock=1",
     "2816x64", 9, ",geq=\"lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)'\","
     "crop=1024:64:x=n*200:y=0,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_b_temporal_1080i", "interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1", "1920x1080",
     5, kWeaveTop, "-profile:v main"},
    // x264 chooses the direct mode per slice: records 14 and 15 in one picture
    // sequence, with a strict pyramid.
    {"cabac_mbaff_b_direct_auto",
     "interlaced=1:bframes=3:b-adapt=0:direct=auto:no-deblock=1:ref=3:b-pyramid=strict", "176x144", 13, kWeaveTop,
     "-profile:v main"},
};

}  // namespace h264_testing
