/*
 * Turns NAL units into one-line fingerprints and writes them at verbose level to two dump channels
 * that the constructor opens. The logging calls test their channel pointer before formatting, so a
 * missing channel costs one check. FormatLine keeps no state, which lets the tests call it
 * directly.
 */
#include "libhwcodec/h2_hardware_nal_dump.h"

#include <cstdio>

#include "h264/syntax/nal_block.h"

namespace {

// Channel names log readers select the dumps by.
constexpr const char* kInputName = "h2hwnallist-input";
constexpr const char* kOutputName = "h2hwnallist-output";
// Stands in for a byte the unit does not have.
constexpr uint32_t kNoByte = 256;

void LogLine(const CRelayLoggerPtr& channel, const std::string& line) {
  channel->Log("", kLogVerbose, line.data(), int32_t(line.size()));
}

}  // namespace

H2HardwareNALDump::H2HardwareNALDump(const CRelayLoggerPtr& logger) {
  if (!logger) return;
  mInput = logger->OpenDumpLogger(kInputChannel, kInputName, false, false);
  mOutput = logger->OpenDumpLogger(kOutputChannel, kOutputName, false, false);
}

std::string H2HardwareNALDump::FormatLine(const uint8_t* data, int32_t length, bool escaped) {
  if (data == nullptr || length < 0) length = 0;
  uint32_t hash = 0;
  int32_t counted = 0;
  for (int32_t i = 0; i < length; ++i) {
    // An emulation-prevention byte: 03 after two zero bytes of the unit.
    if (escaped && data[i] == 0x03 && i >= 2 && data[i - 1] == 0 && data[i - 2] == 0) continue;
    // Rotating by two bits makes the hash depend on byte order: 65 88 80 goes 65, then 194 ^ 88 =
    // 11c, then 470 ^ 80 = 4f0 (all hex).
    hash = ((hash << 2) | (hash >> 30)) ^ data[i];
    ++counted;
  }
  const uint32_t first = length > 0 ? data[0] : kNoByte;
  const uint32_t second = length > 1 ? data[1] : kNoByte;
  char line[64];
  std::snprintf(line, sizeof(line), "%.2x(%d:%x:%x)", first, counted, second, hash);
  return line;
}

void H2HardwareNALDump::LogInputUnit(const uint8_t* data, int32_t length) {
  if (mInput) LogLine(mInput, FormatLine(data, length, false));
}

void H2HardwareNALDump::LogInputPictureEnd() {
  if (mInput) LogLine(mInput, "------");
}

void H2HardwareNALDump::LogOutputUnit(const CNALBlock& block) {
  if (mOutput) LogLine(mOutput, FormatLine(block.data, block.length, true));
}

void H2HardwareNALDump::LogOutputSlices(const CNALBlockArray& slices) {
  if (!mOutput) return;
  for (int32_t i = 0; i < slices.GetCount(); ++i) {
    if (const CNALBlock* block = slices.GetAt(i)) LogOutputUnit(*block);
  }
}
