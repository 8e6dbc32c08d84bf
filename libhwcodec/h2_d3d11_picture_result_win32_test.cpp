/*
 * Checks the picture result on hand-built status records: which fields a record sets, how they
 * print, when a surface mismatch becomes a warning, and what Clear resets. No decoder is involved;
 * the expected index is either written directly or left unset by frames that cannot supply one.
 */
#include "libhwcodec/h2_d3d11_picture_result_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/string_builder.h"
#include "frames/abstract_frame.h"
#include "frames/testing/fake_frame.h"

namespace {

// Fields not named here are zero. A pic of 0x85 combines the bottom-field bit 0x80 with index 5.
H2Dxva::DXVA_Status_H264 Record(uint32_t number, uint8_t pic, uint8_t status) {
  H2Dxva::DXVA_Status_H264 record{};
  record.StatusReportFeedbackNumber = number;
  record.CurrPic.bPicEntry = pic;
  record.field_pic_flag = 1;
  record.bDXVA_Func = 1;
  record.bBufType = 7;
  record.bStatus = status;
  record.bReserved8Bits = 9;
  record.wNumMbsAffected = 3600;
  return record;
}

TEST(D3D11PictureResultTest, RecordsSetReportStatusAndResetOnlyWhenNumbered) {
  struct Case {
    uint32_t number;
    uint8_t status;
    int32_t report;
    int32_t wantStatus;
    // Status 2 and 3 sit on either side of the reset threshold. The first row has status 4 but
    // number 0, so neither its status nor a reset may come through.
    bool reset;
  } cases[] = {{0, 4, 0, 0, false}, {7, 0, 7, 0, false}, {8, 2, 8, 2, false}, {9, 3, 9, 3, true}};
  for (const Case& c : cases) {
    H2D3D11PictureResult result;
    result.Assign(Record(c.number, 0x85, c.status));
    EXPECT_EQ(result.reportNumber, c.report) << c.number;
    EXPECT_EQ(result.status, c.wantStatus) << c.number;
    EXPECT_EQ(result.resetFlag, c.reset) << c.number;
    // Holds for the unnumbered record too, since the descriptive fields are copied before the
    // number is looked at.
    EXPECT_EQ(result.macroblocks, 3600);
  }
}

TEST(D3D11PictureResultTest, PrintSplitsPictureEntryIntoIndexAndBottomFlag) {
  H2D3D11PictureResult result;
  result.Assign(Record(12, 0x85, 1));
  CStringBuilder text;
  result.Print(text);
  EXPECT_STREQ(text.c_str(),
               "[D3D11PicResult Report:12 Status:1 Pic:5/1 Field:1 Func:1 Type:7 Rsvd:9 MBs:3600]");
}

TEST(D3D11PictureResultTest, OnlyAnotherSurfaceThanExpectedIsAWarning) {
  struct Case {
    int32_t expected;
    uint8_t pic;
    LogLevel level;
    const char* remark;
  } cases[] = {
      {-1, 5, kLogVerbose, ""},
      {5, 5, kLogVerbose, ""},
      {5, 0x85, kLogVerbose, ""},  // the bottom-field bit is not part of the index
      {4, 0x85, kLogWarning, "Status report refers to the wrong buffer (5 instead of 4)."},
  };
  for (const Case& c : cases) {
    H2D3D11PictureResult result;
    result.Assign(Record(1, c.pic, 0));
    // Set directly, which bypasses MatchTargetFrame and its need for a Direct3D 11 frame.
    result.expectedIndex = c.expected;
    CStringBuilder line;
    EXPECT_EQ(result.GetReportLevel(line), c.level) << c.expected;
    EXPECT_STREQ(line.c_str(), c.remark);
  }
}

TEST(D3D11PictureResultTest, TargetOfAnotherKindAnswersPointerErrorWithoutExpectation) {
  H2D3D11PictureResult result;
  EXPECT_EQ(result.MatchTargetFrame(nullptr), kResultSuccess);
  EXPECT_EQ(result.expectedIndex, -1);
  // A surface of some other back-end's kind.
  CCountedPtr<CAbstractFrame> foreign(
      new CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice())));
  // The failed cast returns before the index is assigned, so a mismatch in kind cannot later look
  // like a wrong surface.
  EXPECT_EQ(result.MatchTargetFrame(foreign.Get()), kResultPointer);
  EXPECT_EQ(result.expectedIndex, -1);
}

TEST(D3D11PictureResultTest, ClearForgetsRecordAndExpectation) {
  H2D3D11PictureResult result;
  // Status 4 raises the reset flag and the next line sets an expectation, so the checks below can
  // fail if Clear misses either.
  result.Assign(Record(3, 0x85, 4));
  result.expectedIndex = 2;
  result.Clear();
  CStringBuilder text;
  result.Print(text);
  EXPECT_STREQ(text.c_str(),
               "[D3D11PicResult Report:0 Status:0 Pic:0/0 Field:0 Func:0 Type:0 Rsvd:0 MBs:0]");
  EXPECT_EQ(result.expectedIndex, -1);
  EXPECT_FALSE(result.resetFlag);
}

}  // namespace
