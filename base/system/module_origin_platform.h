#pragma once
// What the identities read from the platform (module_origin_*.cpp).
#include <cstdint>

#include "base/system/module_origin.h"

// The machine GUID's text into buffer (terminated); its length, or -1.
int32_t ReadMachineGuidText(char* buffer, int32_t size);
// Bytes that tell this boot from every other boot of the machine; their
// count (at most 16), or -1.
int32_t ReadBootSalt(uint8_t salt[16]);
// The process's creation time (100-ns units since 1601) and its id; 0 or -1.
int32_t ReadProcessStart(uint64_t* creationTime, uint32_t* processId);
// Process id, session id, user and domain names and SID text. Leaves
// everything empty / 0 when the process's session cannot be read.
void ReadUserAccount(CUserIdentity& identity);
