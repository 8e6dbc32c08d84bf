/*
 * Keeps one decoder status record and checks it against the surface the job was meant to write.
 * MatchPicture or MatchTargetFrame sets the expected index, Assign copies the record, and
 * GetReportLevel compares the two while Print formats the fields. Clear resets everything before
 * the object is pooled.
 */
#include "libhwcodec/h2_d3d11_picture_result_win32.h"

#include <algorithm>

#include "base/text/string_builder.h"
#include "frames/directx/direct3d11_frame.h"
#include "libhwcodec/h2_hardware_ref_tag.h"

void H2D3D11PictureResult::Assign(const H2Dxva::DXVA_Status_H264& record) {
  currPic = record.CurrPic.bPicEntry;
  fieldPic = record.field_pic_flag;
  function = record.bDXVA_Func;
  bufferType = record.bBufType;
  reserved = record.bReserved8Bits;
  macroblocks = record.wNumMbsAffected;
  // Without a number the three fields below keep their earlier values, though those above are
  // already overwritten.
  if (record.StatusReportFeedbackNumber == 0) return;
  reportNumber = static_cast<int32_t>(record.StatusReportFeedbackNumber);
  status = record.bStatus;
  resetFlag = record.bStatus >= 3;
}

void H2D3D11PictureResult::Print(CStringBuilder& text) {
  CStringBuilder line;
  line.AppendFormat(200,
                    "[D3D11PicResult Report:%d Status:%d Pic:%d/%d Field:%d Func:%d Type:%d Rsvd:%d "
                    "MBs:%d]",
                    reportNumber, status, currPic & 0x7F, currPic >> 7, fieldPic, function, bufferType,
                    reserved, macroblocks);
  text << line;
}

UlqResult H2D3D11PictureResult::MatchTargetFrame(CAbstractFrame* frame) {
  // Leaves an earlier expectation in place; only Clear removes it.
  if (frame == nullptr) return kResultSuccess;
  auto* d3dFrame = dynamic_cast<CDirect3D11Frame*>(frame);
  if (d3dFrame == nullptr) return kResultPointer;
  // A negative slice becomes 0, as a negative index would mean that nothing is expected.
  expectedIndex = std::max(d3dFrame->GetArraySlice(), 0);
  return kResultSuccess;
}

UlqResult H2D3D11PictureResult::MatchPicture(H2HardwarePicture& job) {
  if (!job.tag) return kResultSuccess;
  return MatchTargetFrame(job.tag->surfaceFrame.Get());
}

LogLevel H2D3D11PictureResult::GetReportLevel(CStringBuilder& text) {
  const int32_t reported = currPic & 0x7F;
  // Bit 7 is the bottom-field flag: 0x85 names surface 5.
  if (expectedIndex < 0 || expectedIndex == reported) return kLogVerbose;
  CStringBuilder remark;
  remark.AppendFormat(96, "Status report refers to the wrong buffer (%d instead of %d).", reported,
                      expectedIndex);
  text << remark;
  return kLogWarning;
}

void H2D3D11PictureResult::Clear() {
  // Not 0, which is a valid surface index.
  expectedIndex = -1;
  currPic = 0;
  fieldPic = 0;
  function = 0;
  bufferType = 0;
  reserved = 0;
  macroblocks = 0;
  H2HardwarePictureResult::Clear();
}

bool H2D3D11PictureResult::PrepareToRecycle() {
  // Must come first: the base call may hand the object back to its pool.
  Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}
