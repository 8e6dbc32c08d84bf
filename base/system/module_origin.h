#pragma once
// Identities of where something comes from: this machine, this boot of it,
// this process and this module, as 128-bit identifiers computed once per
// process; the module-origin record that stream descriptions carry and
// compare; and the identity of the user the process runs for.
#include <cstdint>

#include "base/text/string_builder.h"

// Each returns 0 and fills 16 bytes, or -1 and 16 zero bytes. A value is
// computed on first success and cached; a failure is tried again next time.
int32_t MachineGuid(uint8_t out[16]);
// The machine GUID hashed with a fixed salt, so the raw GUID never travels.
int32_t MachineId(uint8_t out[16]);
int32_t BootId(uint8_t out[16]);
int32_t ProcessInstanceId(uint8_t out[16]);
// The process's random instance id, high word first, each word big-endian.
// Always 0.
int32_t GetModuleId(uint8_t out[16]);

// io := the UUID-shaped MD5 digest of its own 16 bytes followed by extra.
void DeriveId(uint8_t io[16], const void* extra, int32_t length);

// Reads hex digits of text (length bytes), skipping every other character;
// two digits make a byte, high digit first. Writes at most size bytes and
// returns the number written.
int32_t HexToBytes(uint8_t* out, int32_t size, const char* text, int32_t length);

// The boot number mixed into the boot id (a 32-bit product).
uint32_t MixBootNumber(uint32_t value);

inline constexpr double kOriginBootHopWeight = 10000.0;
inline constexpr double kOriginProcessHopWeight = 1.0;
inline constexpr double kOriginModuleHopWeight = 0.0001;

// Identifiers are word pairs: [0] the low, [1] the high 64 bits of the
// identifier's bytes read as one big-endian number. All zero: unknown.
struct CModuleOrigin {
  uint64_t bootId[2] = {0, 0};
  uint64_t processId[2] = {0, 0};
  uint64_t moduleId[2] = {0, 0};
  int32_t bootHops = 0;
  int32_t processHops = 0;
  int32_t moduleHops = 0;

  void Clear() { *this = CModuleOrigin(); }
};

// The word pair of 16 identifier bytes, and back.
void OriginWordsFromBytes(uint64_t words[2], const uint8_t bytes[16]);
void OriginBytesFromWords(uint8_t bytes[16], const uint64_t words[2]);

// This process's own origin (hops 0); a failed boot or process id is 0.
const CModuleOrigin& GetLocalModuleOrigin();
// A record of the given ids with its hops counted against the local origin.
CModuleOrigin MakeModuleOrigin(const uint64_t bootId[2], const uint64_t processId[2],
                               const uint64_t moduleId[2]);
bool IsSameOrigin(const CModuleOrigin& a, const CModuleOrigin& b);
void MergeOriginFrom(CModuleOrigin& dest, const CModuleOrigin& src);
void FillOriginFrom(CModuleOrigin& dest, const CModuleOrigin& src);
double OriginDistance(const CModuleOrigin& origin);

struct CUserIdentity {
  CStringBuilder userName;
  CStringBuilder domainName;
  CStringBuilder sidText;
  uint64_t sidHash[2] = {0, 0};  // GetUUID words of the SID text's MD5, low first
  uint32_t processId = 0;
  uint32_t sessionId = 0;
  uint32_t userNumber = 0;
  uint32_t groupNumber = 0;
};

// The process's user identity, built once.
const CUserIdentity& GetUserIdentity();

// The number that a SID text stands for (see the table in the source); 0
// when it has none of the known forms.
uint32_t UserNumberFromSidText(const char* sid);
