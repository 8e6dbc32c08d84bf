#pragma once
// One layer's decoder: the state a Layer I or Layer II kernel works on (the
// header of the frame, the force-stereo value, the shared tables and a
// working area that carries the synthesis history from frame to frame) and
// the dispatch to the layer's kernel unit.
//
// The kernels read the members directly: keep them plain data.
#include <cstdint>

#include "mpeg/mad_frame_header.h"
#include "mpeg/mad_tables.h"

class CBitSource;
class MADLayerDecoder;

// What a kernel gets: it decodes one frame from reader (positioned after the
// header and CRC) into output and sets result non-zero on success.
struct MADKernelCall {
  MADLayerDecoder* decoder;
  CBitSource* reader;
  void* output;
  int32_t result;
};

// record: the kernel's own build record; build: the build asked for;
// variant: the output variant (0 s16, 1 byte-swapped s16, 2 25-bit in 4
// bytes, 3 byte-swapped 25-bit, 4 float32).
using MADKernel = void (*)(MADKernelCall* call, const void* record, int32_t build, int32_t variant);

// The working area's layout from its aligned start.
struct MADWorkArea {
  float gainLeft4[4];
  float gainRight4[4];
  int32_t gainLeftQ30;
  int32_t gainRightQ30;
  int32_t unused[2];
  float gainLeft;
  float gainRight;
  int32_t unused2[2];
  // The kernel's part: the synthesis input history of each channel (a ring
  // of 1024 values) and where its newest 64 values start.
  float history[2][1024];
  int32_t historyStart[2];
};

class MADLayerDecoder {
 public:
  // layer: 1 for Layer I, 2 for Layer II.
  MADLayerDecoder(int32_t layer, const MADFrameHeader* header, const int32_t* forceStereo);
  MADLayerDecoder(const MADLayerDecoder&) = delete;
  MADLayerDecoder& operator=(const MADLayerDecoder&) = delete;

  void SetGains(double left, double right);
  // Decodes one frame with the kernel for the header's channels and the
  // variant; false when the kernel fails or none exists.
  bool LayerDecode(CBitSource* reader, void* output, int32_t variant);

  const MADFrameHeader* mHeader;
  const int32_t* mForceStereo;
  int32_t mWord = 0;
  int32_t mLayer;
  const MADTableBlock* mTables;
  MADWorkArea* mWork;
  alignas(64) uint8_t mArea[10240];
};

// The kernel of record (channel variant + 3 x output variant, 0-14) of the
// Layer I or II unit at a build level (negative: the unit's preferred
// build, capped at 3); null when none exists or runs here.
MADKernel GetLayer1Kernel(int32_t record, int32_t level);
MADKernel GetLayer2Kernel(int32_t record, int32_t level);
struct CKernelUnitPreference;
CKernelUnitPreference& Layer1Preference();
CKernelUnitPreference& Layer2Preference();
