#pragma once
// What the null wave-out device of the Linux build saw: the stand-in for the
// system's device keeps a log of the last device opened, so tests can check
// what was played, in which order, and how far the writer ran ahead.
#include <cstdint>
#include <vector>

#include "platform/wave_out.h"

struct CNullWaveOutLog {
  bool opened = false;
  bool closed = false;
  CWaveOutFormat format;
  // Every written header's bytes, in the order the device finished them.
  std::vector<std::vector<uint8_t>> played;
  // The most headers written and not yet finished at any write.
  int32_t maxOutstanding = 0;
  // Headers written and not finished when the device was closed.
  int32_t outstandingAtClose = 0;
};

// A copy of the log of the device opened last (empty before any open).
CNullWaveOutLog NullWaveOutLastLog();
// Waits until the device opened last has been closed; false when that did
// not happen within timeoutMs.
bool NullWaveOutWaitClosed(int64_t timeoutMs);
