// The slice-decoding context and dispatch: the per-picture decisions of
// PreparePicture (table pointers, flag word, output variant and kernel
// record), the struct-size check's messages and throw, the kernel entry's
// contract through both vector builds, the result handling of Decode and the
// black fill of macroblocks a failed slice left.
#include "mpeg/md_slice_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/testing/recording_logger.h"
#include "codec/testing/bit_fixtures.h"
#include "mpeg/kernels/md_mpeg2_kernels.h"
#include "mpeg/md_headers.h"

namespace {

// A minimal MPEG-2 interlaced frame picture. The headers are linked by pointers to sibling
// members, so a copy would still refer to the original's sequence and group.
struct CPicture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  // Serves as a non-null output address for tests that only look at decisions. Tests that really
  // paint replace it with a buffer of full size.
  std::vector<uint8_t> output = std::vector<uint8_t>(64);
  std::vector<uint8_t> planes[3];

  CPicture(int32_t width, int32_t height, int32_t type = kMDPictureI) {
    sequence.width = width;
    sequence.height = height;
    sequence.mpeg2 = 1;
    sequence.progressiveSequence = 0;
    group.sequence = &sequence;
    picture.group = &group;
    picture.SetCodingType(type);
    picture.traits.SetStructure(kPictureFrame);
    picture.SetProgressiveFrame(false);
    picture.fCode[0][0] = picture.fCode[0][1] = picture.fCode[1][0] = picture.fCode[1][1] = 15;
  }
  // The returned targets point into this object's vectors, so the CPicture must outlive any
  // decoding or filling that uses them.
  MDSliceTargets Targets(int32_t format, int32_t geometry = 0) {
    MDSliceTargets t{};
    t.mDestLumaPitch = sequence.GetCodedWidth();
    t.mDestChromaPitch = sequence.GetCodedWidth() / 2;
    const size_t luma = size_t(sequence.GetCodedWidth()) * sequence.GetCodedHeight();
    planes[0].assign(luma, 0);
    // Chroma planes get the luma size, which is more than 4:2:0 or 4:2:2 needs at the half-width
    // pitch.
    planes[1].assign(luma, 0);
    planes[2].assign(luma, 0);
    for (int32_t i = 0; i < 3; ++i) t.mDestPlanes[i] = planes[i].data();
    t.mOutputPlanes[0] = t.mOutputRows[0] = output.data();
    // Packs the word the way PreparePicture takes it apart: format in bits 16 to 23, geometry in
    // bits 0 to 7.
    t.mTargetWord = uint32_t(format) << 16 | uint32_t(geometry);
    return t;
  }
};

// One context serves all the tests, so fields that PreparePicture does not rewrite carry over from
// one test to the next. The first call also runs the struct checks, unless the process has already
// done them.
MDSliceContext& Context() {
  static MDSliceContext context{CCountedPtr<CRelayLogger>()};
  return context;
}

TEST(MDSliceContextTest, OutputDecisionAndKernelRecord) {
  // The sd and hd fields are the two deinterlace modes handed over as an array; structure 3 is a
  // frame and 1 a top field. Several rows give the two modes different values, so that picking the
  // wrong one would change the result.
  struct Case {
    const char* what;
    int32_t width, height, chroma, structure, format, geometry, sd, hd;
    bool progressive, severalWorkers;
    int32_t variant;
    bool deinterlace, noDirect;
    float weight;
    int32_t threshold;
  };
  const Case cases[] = {
      {"no output", 720, 576, 1, 3, 0, 0, 3, 3, false, false, 0, false, false, 0.0f, 0},
      {"RGB 565 never has direct output", 720, 576, 1, 3, 9, 0, 1, 1, true, false, 0, false, true, 0.0f, 0},
      {"planar frame of a 4:2:2 sequence", 720, 576, 2, 3, 1, 0, 1, 1, true, false, 0, false, true, 0.0f, 0},
      {"planar frame 4:2:0 copied", 720, 576, 1, 3, 1, 0, 1, 1, true, false, 1, false, false, 0.0f, 0},
      {"UYVY field, interlaced, adaptive", 720, 576, 1, 1, 4, 0, 3, 3, false, false, 0, true, true, 0.0f, 0},
      {"planar everywhere SD frame", 720, 576, 1, 3, 1, 0, 4, 3, false, false, 2, true, false, 1.0f, 0},
      {"planar adaptive SD frame", 720, 576, 1, 3, 1, 0, 3, 4, false, false, 2, true, false, 0.265f, 327},
      {"736 wide takes the HD mode", 736, 480, 1, 3, 1, 0, 3, 1, false, false, 1, false, false, 0.0f, 0},
      {"deinterlace with several workers: none", 720, 576, 1, 3, 4, 0, 3, 3, false, true, 0, true, true, 0.0f, 0},
      {"UYVY one-fourth", 1920, 1080, 1, 3, 4, 7, 3, 3, false, true, 6, true, false, 0.0f, 0},
      {"other geometry: none", 720, 576, 1, 3, 4, 2, 1, 1, true, false, 0, false, true, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPicture p(c.width, c.height);
    p.sequence.chromaFormat = c.chroma;
    p.sequence.progressiveSequence = c.progressive ? 1 : 0;
    p.picture.traits.SetStructure(c.structure);
    MDSliceContext& context = Context();
    // PreparePicture writes these two only for a directly deinterlaced variant. Without the reset,
    // a row expecting 0 would see the values of an earlier row.
    context.mBlendWeight = 0.0f;
    context.mMotionThreshold = 0;
    const int32_t modes[2] = {c.sd, c.hd};
    ASSERT_TRUE(context.PreparePicture(p.picture, p.Targets(c.format, c.geometry), modes, c.severalWorkers));
    EXPECT_EQ(context.mKernelRecord, 40 + 1 + 4 * c.variant);
    EXPECT_EQ((context.mPictureFlags & kMDFlagDeinterlace) != 0, c.deinterlace);
    EXPECT_EQ((context.mPictureFlags & kMDFlagNoDirectOutput) != 0, c.noDirect);
    EXPECT_FLOAT_EQ(context.mBlendWeight, c.weight);
    EXPECT_EQ(context.mMotionThreshold, c.threshold);
  }
}

TEST(MDSliceContextTest, PictureFieldsAndTables) {
  CPicture p(1920, 1080, kMDPictureB);
  p.sequence.chromaFormat = 2;
  p.picture.traits.SetStructure(kPictureBottomField);
  p.picture.fCode[0][0] = 3;
  p.picture.fCode[0][1] = 2;
  p.picture.fCode[1][0] = 9;
  p.picture.fCode[1][1] = 1;
  p.picture.fullPelBackward = 1;
  p.picture.intraDCPrecision = 2;
  p.picture.alternateScan = 1;
  p.picture.qScaleType = 1;
  p.sequence.scanMatrices[kMDAlternateScan][0][0] = 77;
  MDSliceContext& context = Context();
  const int32_t modes[2] = {1, 1};
  ASSERT_TRUE(context.PreparePicture(p.picture, p.Targets(0), modes, true));
  EXPECT_EQ(context.mMBWidth, 120);
  EXPECT_EQ(context.mMBHeight, 68);
  // A field picture covers half the coded rows: 68 / 2 = 34.
  EXPECT_EQ(context.mMBCount, 120 * 34);
  // Forward codes 3 and 2 become nibbles 2 and 1, giving byte 0x12; backward 9 and 1 become 8 and
  // 0, giving 0x08. Each byte appears twice.
  EXPECT_EQ(context.mFCodeNibbles, 0x08081212u);
  EXPECT_EQ(context.mFullPelMask, 0xA0000u);
  // The leading 1 is 3 - intraDCPrecision, with a precision of 2. The sequence is 4:2:2, so the
  // not-4:4:4 flag is set and the 4:2:0 flag is not.
  EXPECT_EQ(context.mPictureFlags, 1u | kMDFlagQScaleType | kMDFlagAlternateScan | kMDFlagNot444 | kMDFlagTopFieldFirst |
                                       2u << kMDFlagStructureShift | kMDFlagSeveralWorkers);
  EXPECT_EQ(context.mScanMatrices[0], 77);
  // Row 2 is the B type less one and column 2 stands for field pictures. In the block layouts
  // below, row 2 is the bottom field and column 1 anything other than 4:2:0.
  EXPECT_EQ(context.mMacroblockTypeTable, &context.mConstants->mMacroblockTypeTables[2][2]);
  EXPECT_EQ(context.mBlockLayout, &context.mConstants->mBlockLayouts[2][1]);
  // Format 0 keeps variant 0, so the record is 3 for B plus 40 for MPEG-2.
  EXPECT_EQ(context.mKernelRecord, 43);

  // MPEG-1 pictures take the first unit's records.
  p.sequence.mpeg2 = 0;
  ASSERT_TRUE(context.PreparePicture(p.picture, p.Targets(0), modes, false));
  EXPECT_EQ(context.mKernelRecord, 3);
}

TEST(MDSliceContextTest, RefusesWhatTheKernelsCannotAddress) {
  const int32_t modes[2] = {1, 1};
  MDSliceContext& context = Context();
  {
    CPicture p(720, 576);
    MDSliceTargets t = p.Targets(0);
    // One above kMDMaxKernelPitch. Each bad value is put right before the next is tried, so every
    // refusal has a single cause.
    t.mDestLumaPitch = 32768;
    EXPECT_FALSE(context.PreparePicture(p.picture, t, modes, false));
    EXPECT_EQ(context.mKernelRecord, 0);
    t.mDestLumaPitch = 720;
    t.mDestChromaPitch = 0;
    EXPECT_FALSE(context.PreparePicture(p.picture, t, modes, false));
    t.mDestChromaPitch = 360;
    t.mDestPlanes[2] = nullptr;
    EXPECT_FALSE(context.PreparePicture(p.picture, t, modes, false));
  }
  {
    CPicture p(720, 576, kMDPictureD);
    EXPECT_FALSE(context.PreparePicture(p.picture, p.Targets(0), modes, false));
  }
  {
    MDSequenceHeader s;
    s.width = 4096;
    s.height = 4096;
    EXPECT_TRUE(MDSequenceFitsKernels(s));
    s.width = 4096 + 4096;  // a size extension
    EXPECT_FALSE(MDSequenceFitsKernels(s));
    s.width = 720;
    s.height = 16383;
    EXPECT_FALSE(MDSequenceFitsKernels(s));
  }
}

// Keeps all the true sizes and shortens only the count, so the failure must come from the count
// comparison.
void SevenEntries(MDStructSizes* s) {
  MDLocalStructSizes(s);
  s->count = 7;
}
// Entry 5 is the size of MDSliceBlitterUnit. The count still agrees, which leads the check into
// the size comparison.
void WiderJob(MDStructSizes* s) {
  MDLocalStructSizes(s);
  s->sizes[5] += 8;
}

TEST(MDSliceContextTest, StructCheckLogsAndThrows) {
  struct Case {
    MDStructReport report;
    const char* message;
  };
  MDStructSizes local{};
  MDLocalStructSizes(&local);
  // Has to outlive the case table, which keeps only the pointer from c_str().
  const std::string wider = "BUILD ERROR: Size for struct \"UNNAMED\" doesn't match for MD unit MPEG-2: local=" +
                            std::to_string(local.sizes[5]) + " remote=" + std::to_string(local.sizes[5] + 8) + "!";
  const Case cases[] = {
      {&SevenEntries, "BUILD ERROR: Struct list doesn't match for MD unit MPEG-2!"},
      {&WiderJob, wider.c_str()},
      {&MDLocalStructSizes, nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    // Stays 0 when nothing is thrown, so one variable covers both the passing and the failing
    // reports.
    int32_t thrown = 0;
    try {
      MDCheckStructs(CCountedPtr<CRelayLogger>(logger.Get()), c.report, "MPEG-2");
    } catch (int code) {
      thrown = code;
    }
    const std::vector<CRecordedLine> lines = logger->Lines();
    if (c.message == nullptr) {
      EXPECT_EQ(thrown, 0);
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(thrown, kMDStructCheckFailed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "CheckStructs");
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].text, c.message);
  }
  // Both builds of the unit report the core's sizes.
  for (const MDMPEG2Build* build : {&UMDMPEG2::build2::kBuild, &UMDMPEG2::build3::kBuild}) {
    EXPECT_NO_THROW(MDCheckStructs(CCountedPtr<CRelayLogger>(), build->structReport, "MPEG-2"));
  }
}

// A slice job over bytes, with the picture prepared.
struct CSliceRun {
  // A 64 x 64 picture, so 4 x 4 macroblocks, with format 0 so that no output variant comes into
  // play. The job keeps a pointer to the shared context, and a later CSliceRun prepares that
  // context again.
  CPicture picture;
  Reader reader;
  MDSliceBlitterUnit job;

  CSliceRun(const std::vector<uint8_t>& bytes, int32_t row, int32_t structure = kPictureFrame)
      : picture(64, 64), reader(bytes) {
    picture.picture.traits.SetStructure(structure);
    const int32_t modes[2] = {1, 1};
    EXPECT_TRUE(Context().PreparePicture(picture.picture, picture.Targets(0), modes, false));
    // An easily recognised value for the kernel test to find in the work area. PreparePicture
    // leaves the weight alone for format 0, but setting it afterwards keeps this independent of
    // that.
    Context().mBlendWeight = 0.5f;
    job.Init(&Context());
    job.SetSlice(row, 8, nullptr);
  }
};

TEST(MDSliceContextTest, KernelEntryThroughBothBuilds) {
  for (const int32_t build : {kBuildAvx2, kBuildSse}) {
    // Builds this processor cannot run are skipped, as calling their entries could hit unsupported
    // instructions.
    if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
    SCOPED_TRACE(build);
    // Covers the 28 MPEG-2 records, 40 to 67, that the kernel table fills.
    for (int32_t record = 40; record < 68; ++record) {
      const MDSliceEntry entry = MDLookUpKernel(record, build);
      ASSERT_NE(entry, nullptr);
      // A row beyond the picture (64 lines: 4 frame rows, 2 field rows).
      for (const auto& [structure, row] : {std::pair{kPictureFrame, 5}, std::pair{kPictureTopField, 3}}) {
        CSliceRun run({0x00, 0x40, 0x00, 0x00, 0x00}, row, structure);
        // Starting away from 0 shows that the kernel leaves the position as it was, rather than
        // resetting it.
        run.reader.source->bitOffset = 3;
        run.job.mBitSource = run.reader.source.get();
        run.job.mFirstAddress = -1;
        entry(run.job, nullptr, build);
        // Comparing the whole word also proves that the start-code bit is clear, so Decode would
        // treat this result as an error.
        EXPECT_EQ(uint32_t(run.job.mResult), kMDSliceNoMacroblock);
        EXPECT_EQ(run.job.mFirstAddress, -1);
        EXPECT_EQ(run.reader.source->bitOffset, 3);
      }
      // A row inside: the blend weight is copied into the work area.
      CSliceRun run({0x00, 0x40, 0x00, 0x00, 0x00}, 2);
      run.job.mBitSource = run.reader.source.get();
      entry(run.job, nullptr, build);
      const float* weights = reinterpret_cast<const float*>(run.job.mBlockBuffer + kMDBlendWeights);
      for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(weights[i], 0.5f);
    }
  }
  // Records outside the two units' kernels hold nothing here.
  for (const int32_t record : {28, 39, 68, 79, 80, -1}) EXPECT_EQ(MDLookUpKernel(record, -1), nullptr);
}

TEST(MDSliceContextTest, DecodeSetsErrorAndEndAddresses) {
  // The slice of row 3 that decodes nothing stops at its row's first
  // macroblock (4 macroblocks per row): an error at 8.
  CSliceRun run({0x00, 0x40, 0x00, 0x00, 0x00}, 3);
  ASSERT_TRUE(run.job.PrepareBits(run.reader.source.get(), 0));
  run.job.Decode();
  EXPECT_EQ(run.job.mDone, 1);
  EXPECT_EQ(run.job.mErrorAddress, 8);
  EXPECT_EQ(run.job.mEndAddress, 8);
  EXPECT_EQ(run.job.mBitsConsumed, 0);
  const int32_t result = run.job.mResult;
  // A marker no kernel run is expected to produce. If the second Decode did any work, mResult
  // would be overwritten.
  run.job.mResult = 99;
  run.job.Decode();  // done: nothing runs again
  EXPECT_EQ(run.job.mResult, 99);
  EXPECT_EQ(result, int32_t(kMDSliceNoMacroblock));

  // A reader whose position lies past its data: the same error, nothing read.
  CSliceRun past({0xFF, 0xFF, 0xFF, 0xFF}, 1);
  // The data has 32 bits, so 40 lies beyond its end. The source is assigned directly because
  // PrepareBits would refuse a reader with nothing left.
  past.reader.source->bitOffset = 40;
  past.job.mBitSource = past.reader.source.get();
  past.job.Decode();
  EXPECT_EQ(past.job.mErrorAddress, 0);

  // A slice shorter than a word still reaches its kernel, which reads
  // zeros past the data; a reader with no bit left is refused.
  CSliceRun shortRun({0xFF, 0xFF}, 1);
  // Two bytes are far below the default request, but PrepareBits only asks whether at least one
  // bit remains.
  EXPECT_TRUE(shortRun.job.PrepareBits(shortRun.reader.source.get(), 0));
  shortRun.job.Decode();
  EXPECT_EQ(shortRun.job.mDone, 1);
  CBitSource& drained = *shortRun.reader.source;
  drained.bitOffset = drained.bitCount;
  EXPECT_FALSE(shortRun.job.PrepareBits(&drained, 0));
}

TEST(MDSliceContextTest, ContentMapSelectsSlotZero) {
  // Slot 0 of the plain variant is record 40; with a map an I slice runs it.
  CSliceRun run({0x00, 0x40, 0x00, 0x00, 0x00}, 1);
  uint8_t map[8] = {};
  run.job.SetSlice(1, 8, map);
  run.job.mBitSource = run.reader.source.get();
  // The stored record does not change for the map: RunSliceKernel adjusts a local copy, so other
  // slices of the picture can still use slot 1.
  EXPECT_EQ(Context().mKernelRecord, 41);
  EXPECT_EQ(uint32_t(Context().RunSliceKernel(run.job)), kMDSliceNoMacroblock);
  EXPECT_EQ(run.job.mDither, Context().mDitherSeeds);
}

TEST(MDSliceContextTest, BlackFillOfUYVYMacroblocks) {
  struct Case {
    int32_t geometry, kind, lines, bytesPerLine;
  };
  // The cases are a whole macroblock at full size, a whole one at one-fourth size (geometry 7),
  // and the four-line top band.
  for (const Case& c : {Case{0, 2, 16, 32}, Case{7, 2, 8, 16}, Case{0, 1, 4, 32}}) {
    SCOPED_TRACE(testing::Message() << c.geometry << " kind " << c.kind);
    CPicture p(64, 64);  // 4 x 4 macroblocks
    // The frame needs at most 128 bytes by 64 lines. The wider pitch and the extra lines form a
    // margin in which stray writes show up.
    const int32_t pitch = 160;
    std::vector<uint8_t> out(pitch * 80, 0x55);
    MDSliceTargets t = p.Targets(4, c.geometry);
    t.mOutputPlanes[0] = t.mOutputRows[0] = out.data();
    t.mOutputPitches[0] = pitch;
    // Mode 3 on an interlaced sequence with a single worker gives direct deinterlaced output, the
    // only state in which kind 1 paints at all.
    const int32_t modes[2] = {3, 3};
    MDSliceContext& context = Context();
    ASSERT_TRUE(context.PreparePicture(p.picture, t, modes, false));
    // Macroblock 5: column 1, row 1.
    context.FillOutputMacroblocks(c.kind, 5, 6);
    const int32_t mbLines = c.geometry == 7 ? 8 : 16;
    int32_t painted = 0;
    for (int32_t y = 0; y < 80; ++y) {
      for (int32_t x = 0; x < pitch; ++x) {
        const uint8_t v = out[y * pitch + x];
        const bool inside = y >= mbLines && y < mbLines + c.lines && x >= c.bytesPerLine && x < 2 * c.bytesPerLine;
        if (inside) {
          EXPECT_EQ(v, (x & 1) == 0 ? 0x80 : 0x10) << x << "," << y;
          ++painted;
        } else if (v != 0x55) {
          ADD_FAILURE() << "painted outside at " << x << "," << y;
          return;
        }
      }
    }
    // The count catches bytes left unpainted, for instance 16 * 32 = 512 for the first case.
    EXPECT_EQ(painted, c.lines * c.bytesPerLine);
  }
}

TEST(MDSliceContextTest, TopBandFillStaysInsideTheWindow) {
  // A picture whose last slice ended at macroblock 12 (the first of the
  // last row, 4 x 4 macroblocks) with one macroblock row cut at the top
  // and at the bottom: the top band of the row after it belongs to the cut
  // row, which has no place in the two-row output frame (and its guard).
  CPicture p(64, 64);
  const int32_t pitch = 128, rows = 32;
  std::vector<uint8_t> out(size_t(pitch) * (rows + 8), 0x55);
  MDSliceTargets t = p.Targets(4);
  t.mOutputPlanes[0] = t.mOutputRows[0] = out.data();
  t.mOutputPitches[0] = pitch;
  t.mOutputTop = 16;
  const int32_t modes[2] = {3, 3};
  MDSliceContext& context = Context();
  ASSERT_TRUE(context.PreparePicture(p.picture, t, modes, false));
  // Makes sure the first expectation below is not met trivially: without this flag a top-band fill
  // returns before it looks at the window.
  ASSERT_NE(context.mPictureFlags & kMDFlagDeinterlace, 0u);
  MDSliceBlitterUnit job;
  job.Init(&context);
  job.mSliceRow = 4;
  // Init left mErrorAddress at -1, so the job counts as ended without error. The band would cover
  // macroblocks 12 to 15 in row 3, which the window excludes because only rows 1 and 2 remain.
  job.mEndAddress = 12;
  job.FillAfterSlice(true, -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
  // A slice ending with the window's first row paints the band of the next.
  job.mEndAddress = 8;
  job.FillAfterSlice(true, -1);
  EXPECT_EQ(out[size_t(pitch) * 16], 0x80);
  EXPECT_EQ(out[size_t(pitch) * 19 + 127], 0x10);
  EXPECT_EQ(out[size_t(pitch) * 20], 0x55);
}

}  // namespace
