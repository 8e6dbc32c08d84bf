// The machine facts of the service's description: the computer name and
// the processor as GetSystemInfo reports them.
#include <windows.h>

#include <string>

#include "app/host_facts.h"

const char* PlatformBuildDescription() { return "Windows x86 64-bit MinGW-w64 GCC"; }
const char* PlatformBuildFlags() { return "LITTLE_ENDIAN X86 WINDOWS 64BIT SSE2 SSE4_2 AVX AVX2"; }

bool ReadComputerName(std::string& name) {
  char buffer[512] = {};
  DWORD size = 511;
  if (!GetComputerNameA(buffer, &size)) return false;
  name.assign(buffer, size < 511 ? size : 511);
  return true;
}

void ReadProcessorFacts(ZPHostFacts& facts) {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  facts.architecture = int32_t(info.wProcessorArchitecture);
  facts.processorType = uint32_t(info.dwProcessorType);
  facts.level = int32_t(info.wProcessorLevel);
  facts.revision = int32_t(info.wProcessorRevision);
}
