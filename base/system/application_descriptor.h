#pragma once
// The program's static record of who it is: application code, name, version
// and build time. Peers receive it; its version word is what the service
// advertises.
#include <cstdint>

// Flag: the version word carries the build stamp even for high number >= 2.
inline constexpr uint32_t kDescriptorStampVersion = 2;

struct ApplicationDescriptor {
  int32_t first;
  int32_t recordSize;
  uint32_t applicationCode;  // four characters, the first in the top byte
  int32_t highNumber;
  const char* applicationName;
  int32_t lowNumber;
  int32_t reserved0;
  const char* versionText;
  int32_t buildYear;   // filled on first use
  int32_t reserved1;
  int64_t buildStamp;  // seconds since 1970 of the build; filled on first use
  uint32_t flags;
  int32_t reserved2[7];
};
static_assert(sizeof(void*) != 8 || sizeof(ApplicationDescriptor) == 88);

// This program's record; the build stamp and year are filled on first use.
const ApplicationDescriptor* GetApplicationDescriptor();

// (max(high, 1) << 34) | low part; 0 for a null descriptor.
int64_t MakeVersionWord(const ApplicationDescriptor* descriptor);
// The low 33 bits when they lie in 2 to 0x7FFFFFFE, else 0.
int64_t VersionWordLow(int64_t word);
// word >> 34 when above 1, else 0.
int64_t VersionWordHigh(int64_t word);
