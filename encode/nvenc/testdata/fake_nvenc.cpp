// A stand-in NVENC runtime for the tests: "NvEncodeAPICreateInstance"
// checks the list's version word and fills the entries, or answers the
// status a test configured. Every call is recorded as one line of the call
// log, read back through "FakeNVENCCalls".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "encode/nvenc/nvenc_api.h"

#if defined(_WIN32)
#define FAKE_NVENC_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_NVENC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

NVENCSTATUS sCreateStatus = kNVENCSuccess;
std::string sCalls;

void Record(const std::string& line) { sCalls += line + "\n"; }

NVENCSTATUS TARNIX_NVENC_CALL Unimplemented(void*) { return 22; }

}  // namespace

FAKE_NVENC_EXPORT NVENCSTATUS TARNIX_NVENC_CALL
NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* functions) {
  if (functions == nullptr) return 6;
  char line[64];
  std::snprintf(line, sizeof(line), "NvEncodeAPICreateInstance %08X", functions->version);
  Record(line);
  if (sCreateStatus != kNVENCSuccess) return sCreateStatus;
  if (functions->version != kNVENCFunctionListVersion) return 15;
  // Entries stay untyped here too; the later stand-ins replace each one the
  // back-end calls with a recording implementation of its own.
  NVENCEntry* entries = &functions->nvEncOpenEncodeSessionEx;
  const std::size_t count =
      (reinterpret_cast<char*>(&functions->reservedEntries) - reinterpret_cast<char*>(entries)) /
      sizeof(NVENCEntry);
  for (std::size_t i = 0; i < count; ++i) entries[i] = reinterpret_cast<void*>(&Unimplemented);
  return kNVENCSuccess;
}

FAKE_NVENC_EXPORT void FakeNVENCConfigure(NVENCSTATUS createStatus) {
  sCreateStatus = createStatus;
}
FAKE_NVENC_EXPORT void FakeNVENCReset() {
  sCreateStatus = kNVENCSuccess;
  sCalls.clear();
}
FAKE_NVENC_EXPORT const char* FakeNVENCCalls() { return sCalls.c_str(); }
