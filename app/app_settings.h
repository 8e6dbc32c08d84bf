#pragma once
// The service's settings: registry values under the product's key, the
// install folder from the installer's uninstall entry, and the log level of
// the ini file in the install folder.
#include <cstdint>

#include "atoms/handshake/atom_handshake.h"

inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnix drivers";
inline constexpr char kProductKey[] = "Software\\Sableth\\Tarnix";
// The class text the product key is created with.
inline constexpr char kProductKeyClass[] = "videoSize";
inline constexpr uint32_t kInstallFolderSize = 256;

// The install folder with its trailing backslash, from "UninstallString"
// (a quoted value loses its quotes). False when the entry is missing, does
// not fit, or names no folder.
bool GetInstallFolder(char* buffer /* kInstallFolderSize bytes */);

// "Setup": the picture size the camera starts with; 640 x 480 unless a full
// 8-byte value holds 640..1920 x 480..1080.
void ReadSetupSize(int32_t* width, int32_t* height);
// Writes "Setup" as 8 bytes; 0 or the store's failure.
int32_t WriteSetupSize(int32_t width, int32_t height);

// A 4-byte value of the product key, whatever its type; a missing or longer
// value is written as four zero bytes (binary) and reads 0; -1 when that
// write fails.
int32_t ReadNamedSetting(const char* name);
int32_t ReadDiagnosticsOverlaySetting();

// "HandshakeKey": the key the phones' hello is checked with, a text value of
// 10 printable characters. A deployment setting with no default: a missing
// or malformed value gives the empty key, and every hello then fails.
CAtomHandshakeKey ReadHandshakeKey();

// The integer key of an ini file's section (the platform's private profile
// reading); fallback when the file, section or key is missing.
int32_t ReadIniInt(const char* path, const char* section, const char* key, int32_t fallback);
// "loglevel" of section "logging" in the ini file, clamped to 0..3.
int32_t ReadLogLevel(const char* iniPath);
