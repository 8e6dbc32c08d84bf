// The machine facts of the service's description on Linux: the host name
// stands for the computer name and the processor is described as the
// Windows build would describe it (AMD64, type 8664, family, model and
// stepping from /proc/cpuinfo).
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/host_facts.h"

const char* PlatformBuildDescription() { return "Linux x86 64-bit GCC"; }
const char* PlatformBuildFlags() { return "LITTLE_ENDIAN X86 LINUX 64BIT SSE2 SSE4_2 AVX AVX2"; }

bool ReadComputerName(std::string& name) {
  // The same room the Windows build gives the name: 511 characters.
  char buffer[512] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return false;
  name.assign(buffer, strnlen(buffer, sizeof(buffer) - 1));
  return true;
}

void ReadProcessorFacts(ZPHostFacts& facts) {
  utsname system{};
  if (uname(&system) == 0 && std::strcmp(system.machine, "x86_64") == 0) {
    facts.architecture = 9;  // AMD64
    facts.processorType = 8664;
  }
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  int32_t family = 0, model = 0, stepping = 0, found = 0;
  while (found < 3 && std::getline(cpuinfo, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    const int32_t value = int32_t(std::strtol(line.c_str() + colon + 1, nullptr, 10));
    if (key == "cpu family") family = value, ++found;
    else if (key == "model") model = value, ++found;
    else if (key == "stepping") stepping = value, ++found;
  }
  facts.level = family;
  facts.revision = (model & 0xFF) << 8 | (stepping & 0xFF);
}
