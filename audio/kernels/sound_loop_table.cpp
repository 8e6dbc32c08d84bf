// The unit's record table of one build, filled once from the sources that
// hold the records.
#include "audio/kernels/sound_loop_build.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

struct CSoundLoopRecordTable {
  SoundLoopKernel records[kSoundLoopRecordCount] = {};
  CSoundLoopRecordTable() {
    FillGainRecords(records);
    FillChannelRecords(records);
    FillMeterRecords(records);
    FillRateRecords(records);
  }
};

}  // namespace

const SoundLoopKernel* RecordTable() {
  static const CSoundLoopRecordTable table;
  return table.records;
}

}  // namespace USOUNDLOOPS::KERNEL_NS
