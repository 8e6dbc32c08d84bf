#pragma once
// One status report of the Direct3D 11 video decoder: the fields of its
// status record kept for printing and for checking that the accelerator
// wrote the surface the job asked for.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "base/objects/result.h"
#include "libhwcodec/h2_dxva_h264_structs.h"
#include "libhwcodec/h2_hardware_picture.h"

class CAbstractFrame;

class H2D3D11PictureResult : public H2HardwarePictureResult, public CRecycledCountedObject {
 public:
  // store: the manager's result pool (may be null).
  explicit H2D3D11PictureResult(const CRecycledCountedObjectStorePtr& store = CRecycledCountedObjectStorePtr())
      : CRecycledCountedObject(store) {}

  // Copies a status record; a record with a report number also sets the
  // report number, the status and the reset flag (status 3 or more).
  void Assign(const H2Dxva::DXVA_Status_H264& record);

  // "[D3D11PicResult Report:.. Status:.. Pic:index/bottom Field:.. Func:..
  // Type:.. Rsvd:.. MBs:..]".
  void Print(CStringBuilder& text) override;
  // The job's target surface becomes the expected index (a job without a
  // tag leaves none). A tag frame of another kind answers E_POINTER rather
  // than throwing out of the manager's locked status poll.
  UlqResult MatchPicture(H2HardwarePicture& job) override;
  // The same check on a target frame itself (null: no expectation).
  UlqResult MatchTargetFrame(CAbstractFrame* frame);
  // Verbose unless the record names another surface than the expected one,
  // which is a warning with a remark on the completion line.
  LogLevel GetReportLevel(CStringBuilder& text) override;
  void Clear() override;
  // Cleared before it goes back to its pool.
  bool PrepareToRecycle() override;

  int32_t expectedIndex = -1;
  uint8_t currPic = 0;
  int32_t fieldPic = 0;
  int32_t function = 0;
  int32_t bufferType = 0;
  int32_t reserved = 0;
  int32_t macroblocks = 0;
};
