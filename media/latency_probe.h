#pragma once
// Points on a video sample's road that its tag's latency events do not mark,
// for measurements (the end-to-end benchmark splits its decode stage with
// them): the code at each point reports it with the sample's tag. Nothing is
// done unless a probe is installed; the probe runs on the reporting thread
// and must be quick and thread-safe.
//
//   SetLatencyProbe([](CLatencyProbePoint point, const CBitstreamTag* tag, int64_t now) { ... });
//   ...
//   SetLatencyProbe(nullptr);
#include <cstdint>

class CBitstreamTag;

enum class CLatencyProbePoint : int32_t {
  kRegulatorEntered = 0,  // the consumer's regulator got the sample (it left the consumer's pipe)
  kPictureStarted = 1,    // the decoder made the picture of the sample's first slice
  kPictureEnded = 2,      // the decoder ended that picture (marker, next picture, flush)
};

// now: the program clock (UTimeBase::Now) at the point.
using CLatencyProbe = void (*)(CLatencyProbePoint point, const CBitstreamTag* tag, int64_t now);

// Installs the process-wide probe (null: none).
void SetLatencyProbe(CLatencyProbe probe);
// Reports a point to the probe, when one is installed.
void ReportLatencyProbe(CLatencyProbePoint point, const CBitstreamTag* tag);
