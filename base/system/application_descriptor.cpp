#include "base/system/application_descriptor.h"

#include <algorithm>

#include "base/system/build_stamp.h"

namespace {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

ApplicationDescriptor sDescriptor = {
    1,  88, FourCC("TARW"), 0, "Tarnix Service Windows", 0, 0, "3.4.0rc2", 0, 0, 0, 0, {}};

constexpr int64_t kMinimumStamp = 1000000;

}  // namespace

const ApplicationDescriptor* GetApplicationDescriptor() {
  // Filled once; the runtime makes other first callers wait for it.
  [[maybe_unused]] static const bool filled = [] {
    sDescriptor.buildStamp = GetBuildStamp(0);
    if (sDescriptor.buildStamp > 0) sDescriptor.buildYear = YearOfStamp(sDescriptor.buildStamp, 0);
    return true;
  }();
  return &sDescriptor;
}

int64_t MakeVersionWord(const ApplicationDescriptor* descriptor) {
  if (descriptor == nullptr) return 0;
  const int64_t high = std::max<int64_t>(descriptor->highNumber, 1);
  int64_t low = 1;
  if (descriptor->lowNumber > 0) {
    low = descriptor->lowNumber;
  } else if (high == 1 || (descriptor->flags & kDescriptorStampVersion) != 0) {
    if (descriptor->buildStamp >= kMinimumStamp) {
      low = descriptor->buildStamp;
    } else if (GetBuildStamp(0) >= kMinimumStamp) {
      low = GetBuildStamp(0);
    }
  }
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 34) | low;
}

int64_t VersionWordLow(int64_t word) {
  const int64_t low = word & ((int64_t{1} << 33) - 1);
  return low >= 2 && low <= 0x7FFFFFFE ? low : 0;
}

int64_t VersionWordHigh(int64_t word) {
  const int64_t high = word >> 34;
  return high > 1 ? high : 0;
}
