#include "h264/blitter/d2idurori_kernel_tables.h"

#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_state.h"

// Parse kernels of frames and fields: CAVLC I (record 0), P (1) and B (2
// spatial, 3 temporal direct), CABAC I (4), P (5) and B (6, 7); of frames
// in macroblock pairs CAVLC I, P and B (8 to 11) and CABAC I, P and B (12
// to 15).
TKernelBuildRecord<D2IduroriFrontKernel> H2FrontKernelTable[kD2KernelRecords] = {
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcI, H2FRONT::build3::EntryCavlcI}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcP, H2FRONT::build3::EntryCavlcP}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcBSpatial, H2FRONT::build3::EntryCavlcBSpatial}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcBTemporal, H2FRONT::build3::EntryCavlcBTemporal}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacI, H2FRONT::build3::EntryCabacI}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacP, H2FRONT::build3::EntryCabacP}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacBSpatial, H2FRONT::build3::EntryCabacBSpatial}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacBTemporal, H2FRONT::build3::EntryCabacBTemporal}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcMbaffI, H2FRONT::build3::EntryCavlcMbaffI}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcMbaffP, H2FRONT::build3::EntryCavlcMbaffP}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcMbaffBSpatial, H2FRONT::build3::EntryCavlcMbaffBSpatial}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCavlcMbaffBTemporal, H2FRONT::build3::EntryCavlcMbaffBTemporal}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacMbaffI, H2FRONT::build3::EntryCabacMbaffI}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacMbaffP, H2FRONT::build3::EntryCabacMbaffP}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacMbaffBSpatial, H2FRONT::build3::EntryCabacMbaffBSpatial}},
    {{nullptr, nullptr, H2FRONT::build2::EntryCabacMbaffBTemporal, H2FRONT::build3::EntryCabacMbaffBTemporal}},
};
// Reconstruction kernels of I (records 0 and 4), P (1 and 5) and B (2, 3,
// 6 and 7) slices of frames and fields, weighted or not: neither the
// entropy coder nor the direct mode changes them.
TKernelBuildRecord<D2IduroriBackKernel> H2BackKernelTable[kD2KernelRecords] = {
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructI, H2BACK::build3::EntryReconstructI}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructP, H2BACK::build3::EntryReconstructP}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructB, H2BACK::build3::EntryReconstructB}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructB, H2BACK::build3::EntryReconstructB}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructI, H2BACK::build3::EntryReconstructI}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructP, H2BACK::build3::EntryReconstructP}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructB, H2BACK::build3::EntryReconstructB}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructB, H2BACK::build3::EntryReconstructB}},
    // Frames in macroblock pairs, CAVLC (8-11) and CABAC (12-15): I, P,
    // and B with either direct mode.
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructIMbaff, H2BACK::build3::EntryReconstructIMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructPMbaff, H2BACK::build3::EntryReconstructPMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructBMbaff, H2BACK::build3::EntryReconstructBMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructBMbaff, H2BACK::build3::EntryReconstructBMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructIMbaff, H2BACK::build3::EntryReconstructIMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructPMbaff, H2BACK::build3::EntryReconstructPMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructBMbaff, H2BACK::build3::EntryReconstructBMbaff}},
    {{nullptr, nullptr, H2BACK::build2::EntryReconstructBMbaff, H2BACK::build3::EntryReconstructBMbaff}},
};
// Single-pass kernels of frames and fields: CAVLC I (record 0), P (1) and
// B (2 spatial, 3 temporal direct), CABAC I (4), P (5) and B (6 spatial, 7 temporal direct).
TKernelBuildRecord<D2IduroriSingleKernel> H2SingleKernelTable[kD2KernelRecords] = {
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcI, H2SINGLE::build3::EntryCavlcI}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcP, H2SINGLE::build3::EntryCavlcP}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcBSpatial, H2SINGLE::build3::EntryCavlcBSpatial}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcBTemporal, H2SINGLE::build3::EntryCavlcBTemporal}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacI, H2SINGLE::build3::EntryCabacI}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacP, H2SINGLE::build3::EntryCabacP}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacBSpatial, H2SINGLE::build3::EntryCabacBSpatial}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacBTemporal, H2SINGLE::build3::EntryCabacBTemporal}},
    // Frames in macroblock pairs, CAVLC: I (record 8), P (9) and B with
    // spatial (10) or temporal (11) direct prediction.
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcMbaffI, H2SINGLE::build3::EntryCavlcMbaffI}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcMbaffP, H2SINGLE::build3::EntryCavlcMbaffP}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcMbaffBSpatial, H2SINGLE::build3::EntryCavlcMbaffBSpatial}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCavlcMbaffBTemporal, H2SINGLE::build3::EntryCavlcMbaffBTemporal}},
    // The same, CABAC: I (12), P (13), B spatial (14) and temporal (15).
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacMbaffI, H2SINGLE::build3::EntryCabacMbaffI}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacMbaffP, H2SINGLE::build3::EntryCabacMbaffP}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacMbaffBSpatial, H2SINGLE::build3::EntryCabacMbaffBSpatial}},
    {{nullptr, nullptr, H2SINGLE::build2::EntryCabacMbaffBTemporal, H2SINGLE::build3::EntryCabacMbaffBTemporal}},
};
D2IduroriDeblockStandIn H2DeblockKernelStandIn = nullptr;

namespace {

template <class Fn>
Fn ChooseTableEntry(const TKernelBuildRecord<Fn>* table, int32_t record, int32_t unit) {
  if (record < 0 || record >= kD2KernelRecords) return nullptr;
  return SelectKernelBuild(table[record], -1, D2IduroriUnitPreference(unit));
}

}  // namespace

D2IduroriFrontKernel D2IduroriChooseFrontKernel(int32_t record) {
  return ChooseTableEntry(H2FrontKernelTable, record, kD2FrontUnit);
}

D2IduroriBackKernel D2IduroriChooseBackKernel(int32_t record) {
  return ChooseTableEntry(H2BackKernelTable, record, kD2BackUnit);
}

D2IduroriSingleKernel D2IduroriChooseSingleKernel(int32_t record) {
  return ChooseTableEntry(H2SingleKernelTable, record, kD2SingleUnit);
}

void H2SINGLE::InstallStructReports() {
  // Only empty slots: a report a test has put there stays.
  D2IduroriUnitBuilds& record = D2IduroriBuildRecord(kD2SingleUnit);
  if (record.structReport[kBuildAvx2] == nullptr) record.structReport[kBuildAvx2] = build2::ReportStructSizes;
  if (record.structReport[kBuildSse] == nullptr) record.structReport[kBuildSse] = build3::ReportStructSizes;
}

void H2FRONT::InstallStructReports() {
  D2IduroriUnitBuilds& record = D2IduroriBuildRecord(kD2FrontUnit);
  if (record.structReport[kBuildAvx2] == nullptr) record.structReport[kBuildAvx2] = build2::ReportStructSizes;
  if (record.structReport[kBuildSse] == nullptr) record.structReport[kBuildSse] = build3::ReportStructSizes;
}

void H2BACK::InstallStructReports() {
  D2IduroriUnitBuilds& record = D2IduroriBuildRecord(kD2BackUnit);
  if (record.structReport[kBuildAvx2] == nullptr) record.structReport[kBuildAvx2] = build2::ReportStructSizes;
  if (record.structReport[kBuildSse] == nullptr) record.structReport[kBuildSse] = build3::ReportStructSizes;
}

void D2IduroriRunDeblockKernel(D2IduroriDeblockUnit* unit) {
  if (H2DeblockKernelStandIn != nullptr) {
    H2DeblockKernelStandIn(unit);
    return;
  }
  // The kernel reads the picture through its structure views; a picture
  // memory without them cannot be filtered.
  if (unit->varSets == nullptr) return;
  const D2IduroriDeblockKernel kernel = D2IduroriChooseDeblockKernel();
  if (kernel != nullptr) kernel(unit);
}

D2IduroriDeblockKernel D2IduroriChooseDeblockKernel() {
  return SelectKernelBuild(H2DeblockKernelTable[0], -1, D2IduroriUnitPreference(kD2DeblockUnit));
}
