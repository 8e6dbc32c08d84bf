#pragma once
// What the client settings ask of the platform: the data folder, made safe
// to hold the service's log and setting files, and a way to open a setting
// file that never follows a link planted at its name.
#include <cstdio>

#include "base/text/string_builder.h"

// The data folder ending in the path separator, created with its missing
// parents and given the service's access rules; empty when it is unusable.
// folder (without a trailing separator) replaces the platform's own when it
// is not null.
CStringBuilder PrepareClientDataFolder(const char* folder);

// Opens a setting file for reading; null when it cannot be opened.
FILE* OpenClientSettingFile(const char* path);
