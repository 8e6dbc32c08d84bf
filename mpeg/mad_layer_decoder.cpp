#include "mpeg/mad_layer_decoder.h"

#include <cmath>
#include <cstring>

#include "base/system/cpu_features.h"
#include "mpeg/kernels/mad_layer_kernels.h"

namespace {

struct CLayerUnit {
  TKernelBuildRecord<MADKernel> records[15];
};

CLayerUnit MakeUnit(const MADKernel (&build2)[15], const MADKernel (&build3)[15]) {
  CLayerUnit unit;
  for (int32_t i = 0; i < 15; ++i) {
    unit.records[i].builds[kBuildAvx2] = build2[i];
    unit.records[i].builds[kBuildSse] = build3[i];
  }
  return unit;
}

const CLayerUnit& Layer1Unit() {
  static const CLayerUnit unit = MakeUnit(UMADLAYER1::build2::kKernels, UMADLAYER1::build3::kKernels);
  return unit;
}

const CLayerUnit& Layer2Unit() {
  static const CLayerUnit unit = MakeUnit(UMADLAYER2::build2::kKernels, UMADLAYER2::build3::kKernels);
  return unit;
}

// Both units start without a preferred vector build: the lookup then takes
// the lowest build present that the processor runs.
constinit CKernelUnitPreference gLayer1{"MAD_LAYER1", 0};
constinit CKernelUnitPreference gLayer2{"MAD_LAYER2", 0};
// The constinit preference records above are ready before this dynamic initialiser runs, so
// registration never meets an unset one.
[[maybe_unused]] const bool gLayersRegistered = (RegisterKernelUnit(&gLayer1), RegisterKernelUnit(&gLayer2), true);

int32_t CappedBuild(const CKernelUnitPreference& unit) {
  return unit.preferred < 0 ? 0 : unit.preferred > 3 ? 3 : unit.preferred;
}

MADKernel Lookup(const CLayerUnit& unit, const CKernelUnitPreference& preference, int32_t record,
                 int32_t level) {
  if (record < 0 || record >= 15) return nullptr;
  const int32_t wanted = level < 0 ? CappedBuild(preference) : level > 3 ? 3 : level;
  return SelectKernelBuild(unit.records[record], wanted, preference);
}

}  // namespace

MADKernel GetLayer1Kernel(int32_t record, int32_t level) { return Lookup(Layer1Unit(), gLayer1, record, level); }
MADKernel GetLayer2Kernel(int32_t record, int32_t level) { return Lookup(Layer2Unit(), gLayer2, record, level); }
CKernelUnitPreference& Layer1Preference() { return gLayer1; }
CKernelUnitPreference& Layer2Preference() { return gLayer2; }

MADLayerDecoder::MADLayerDecoder(int32_t layer, const MADFrameHeader* header, const int32_t* forceStereo)
    : mHeader(header), mForceStereo(forceStereo), mLayer(layer), mTables(GetMADTableBlock()) {
  std::memset(mArea, 0, sizeof mArea);
  static_assert(sizeof(MADWorkArea) <= sizeof(mArea));
  // mWork points into this object's own mArea, so a bytewise copy would still use the first
  // object's history.
  mWork = reinterpret_cast<MADWorkArea*>(mArea);
  SetGains(1.0, 1.0);
}

// Stores each gain as float and as Q30 fixed point, where 1.0 becomes 1073741824. The fixed-point
// form ends just below 2: a gain of 2.0 would be 2147483648 and is held at 2147483647.
void MADLayerDecoder::SetGains(double left, double right) {
  const auto q30 = [](double g) {
    const double v = std::trunc(g * 1073741824.0);
    // NaN and out-of-range gains saturate rather than convert undefined.
    if (!(v > -2147483648.0)) return static_cast<int32_t>(-2147483647 - 1);
    if (v >= 2147483647.0) return static_cast<int32_t>(2147483647);
    return static_cast<int32_t>(v);
  };
  for (int32_t i = 0; i < 4; ++i) {
    mWork->gainLeft4[i] = static_cast<float>(left);
    mWork->gainRight4[i] = static_cast<float>(right);
  }
  mWork->gainLeftQ30 = q30(left);
  mWork->gainRightQ30 = q30(right);
  mWork->gainLeft = static_cast<float>(left);
  mWork->gainRight = static_cast<float>(right);
}

bool MADLayerDecoder::LayerDecode(CBitSource* reader, void* output, int32_t variant) {
  if (variant < 0 || variant > 4) return false;
  // Two channels give 1, mono gives 0, and mono with force-stereo gives 2; only the low byte of
  // that value counts. Forced mono with float32 output is record 2 + 3 x 4 = 14.
  const int32_t channelVariant = mHeader->channels == 2 ? 1 : (*mForceStereo & 0xFF) != 0 ? 2 : 0;
  const int32_t record = channelVariant + 3 * variant;
  const CKernelUnitPreference& preference = mLayer == 1 ? gLayer1 : gLayer2;
  const MADKernel kernel = mLayer == 1 ? GetLayer1Kernel(record, -1) : GetLayer2Kernel(record, -1);
  if (kernel == nullptr) return false;
  // The result starts at 0, so a kernel that leaves it alone counts as failed.
  MADKernelCall call{this, reader, output, 0};
  const CLayerUnit& unit = mLayer == 1 ? Layer1Unit() : Layer2Unit();
  kernel(&call, &unit.records[record], CappedBuild(preference), variant);
  return call.result != 0;
}
