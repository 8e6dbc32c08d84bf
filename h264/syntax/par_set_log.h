#pragma once
// The lines blitters log when the processor hands them a new or changed SPS.
#include "base/logging/relay_logger.h"

class H2SequenceParSet;

// Three lines at level 3 under function: "New/changed SPS " followed by the
// SPS's base, VUI and HRD descriptions. Nothing without a logger.
void LogChangedSequenceParSet(const CRelayLoggerPtr& logger, const char* function,
                              const H2SequenceParSet& sps);
