#pragma once
// Registry values read as texts.
#include <cstdint>
#include <vector>

#include "base/text/string_builder.h"

using TStringBuilderArray = std::vector<CStringBuilder>;

// Smallest buffer ReadRegistryValue accepts.
inline constexpr int32_t kRegistryValueMinBuffer = 1024;

// path: "HKLM\" or "HKCU\" (no prefix: the local machine), the key path and,
// after the last backslash, the value name (not empty). Reads at most
// bufferSize - 1 bytes into buffer (at least kRegistryValueMinBuffer bytes)
// and terminates them with a NUL. 0 on success: data, length and type
// receive the buffer, the byte count and the value type (kRegType*). -1 on
// failure, the out values untouched.
int32_t ReadRegistryValue(const void** data, int32_t* length, uint32_t* type, const char* path,
                          void* buffer, int32_t bufferSize);

// The value as texts by its type: strings, expandable strings and links one
// text (up to the first NUL); 32- and 64-bit numbers their decimal text;
// multi-strings one text per string, up to the first empty one. Other types
// and failed reads give an empty array.
void ReadRegistryValueTexts(TStringBuilderArray& texts, const char* path);
