#pragma once
// What the service's description of itself reads of the machine: the
// Windows version values, the computer name and the processor; the
// platform's part lives in host_facts_*.cpp.
#include <cstdint>
#include <string>

// What the description reads of the machine besides the CPU feature word.
struct ZPHostFacts {
  // The four values under "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion":
  // CurrentMajorVersionNumber, CurrentMinorVersionNumber, ReleaseID,
  // CurrentBuildNumber; empty when missing.
  std::string versionFields[4];
  bool hasComputerName = false;
  std::string computerName;
  // The processor as the system reports it.
  int32_t architecture = 0;
  uint32_t processorType = 0;
  int32_t level = 0;
  int32_t revision = 0;
};

// The registry key and value names the description reads.
inline constexpr char kWindowsVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
extern const char* const kWindowsVersionValues[4];

// Reads the facts of this machine: the registry values (a DWORD as its
// decimal text, a string as its text), the computer name and the processor.
ZPHostFacts ReadHostFacts();
// The platform's part of it (host_facts_*.cpp): false when the name
// cannot be read.
bool ReadComputerName(std::string& name);
void ReadProcessorFacts(ZPHostFacts& facts);

// The fixed parts of the platform line: the build platform and the
// build's configuration flags.
const char* PlatformBuildDescription();
const char* PlatformBuildFlags();
