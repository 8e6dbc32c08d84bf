#pragma once
// The two NAL-list dump channels of hardware decoding: what went into the
// hardware blitter (every NAL unit it was shown, and "------" at the end of
// every picture) and what was sent to the accelerator (the slices of every
// job, in slice order). A unit gives one line, "%.2x(%d:%x:%x)": its first
// byte, its length, its second byte and a hash of its bytes (256, printed
// "100", for a byte the unit is too short for).
//
// The blitter is shown units without emulation-prevention bytes and sends
// them with those bytes put back, so the sent form is hashed with them left
// out: a unit shows the same line in both channels, and the two dumps can be
// compared line by line to see which units never reached the hardware.
//
// Both channels exist only when the logger hands them out; without them
// nothing is computed.
#include <cstdint>
#include <string>

#include "base/logging/relay_logger.h"

class CNALBlock;
class CNALBlockArray;

class H2HardwareNALDump {
 public:
  static constexpr int32_t kInputChannel = 53;
  static constexpr int32_t kOutputChannel = 54;

  // Asks logger (may be empty) for both channels.
  explicit H2HardwareNALDump(const CRelayLoggerPtr& logger);

  bool HasInput() const { return static_cast<bool>(mInput); }
  bool HasOutput() const { return static_cast<bool>(mOutput); }

  // A unit as the blitter was shown it (no emulation-prevention bytes).
  void LogInputUnit(const uint8_t* data, int32_t length);
  // The end of a picture in the input dump.
  void LogInputPictureEnd();
  // Every unit of a job's slice list, as sent (with emulation-prevention
  // bytes).
  void LogOutputSlices(const CNALBlockArray& slices);
  void LogOutputUnit(const CNALBlock& block);

  // The line of a unit; escaped: data carries emulation-prevention bytes,
  // which are left out of the length and the hash.
  static std::string FormatLine(const uint8_t* data, int32_t length, bool escaped);

 private:
  CRelayLoggerPtr mInput;
  CRelayLoggerPtr mOutput;
};
