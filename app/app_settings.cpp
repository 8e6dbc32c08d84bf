#include "app/app_settings.h"

#include <cstring>

#include "base/system/registry_store.h"

bool GetInstallFolder(char* buffer) {
  buffer[0] = '\0';
  uint32_t length = 0, type = 0;
  if (RegistryReadValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", buffer, kInstallFolderSize, &length,
                        &type) != 0) {
    buffer[0] = '\0';
    return false;
  }
  // The text and its terminator must fit.
  const char* end = static_cast<const char*>(memchr(buffer, '\0', length));
  if (end == nullptr) {
    if (length >= kInstallFolderSize) {
      buffer[0] = '\0';
      return false;
    }
    buffer[length] = '\0';
  }
  // An installer may write the path in quotes; no folder starts with one.
  if (buffer[0] == '"') memmove(buffer, buffer + 1, strlen(buffer));
  const size_t textLength = strlen(buffer);
  for (size_t i = textLength; i-- > 1;) {
    if (buffer[i] == '\\') {
      buffer[i + 1] = '\0';
      return true;
    }
  }
  return false;
}

void ReadSetupSize(int32_t* width, int32_t* height) {
  *width = 640;
  *height = 480;
  uint8_t value[8] = {};
  uint32_t length = 0, type = 0;
  if (RegistryReadValue(kRegistryLocalMachine, kProductKey, "Setup", value, sizeof(value), &length, &type) != 0) return;
  // A shorter value leaves part of the size undefined: it counts as missing.
  if (length != sizeof(value)) return;
  const int32_t w = int32_t(uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
                            uint32_t(value[3]) << 24);
  const int32_t h = int32_t(uint32_t(value[4]) | uint32_t(value[5]) << 8 | uint32_t(value[6]) << 16 |
                            uint32_t(value[7]) << 24);
  if (w < 640 || w > 1920 || h < 480 || h > 1080) return;
  *width = w;
  *height = h;
}

int32_t WriteSetupSize(int32_t width, int32_t height) {
  uint8_t value[8];
  for (int32_t i = 0; i < 4; ++i) {
    value[i] = uint8_t(uint32_t(width) >> (8 * i));
    value[4 + i] = uint8_t(uint32_t(height) >> (8 * i));
  }
  return RegistryWriteValue(kRegistryLocalMachine, kProductKey, "Setup", kRegTypeBinary, value, sizeof(value),
                            kProductKeyClass);
}

int32_t ReadNamedSetting(const char* name) {
  uint8_t value[4] = {};
  uint32_t length = 0, type = 0;
  if (RegistryReadValue(kRegistryLocalMachine, kProductKey, name, value, sizeof(value), &length, &type) == 0) {
    return int32_t(uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
                   uint32_t(value[3]) << 24);
  }
  const uint8_t zero[4] = {0, 0, 0, 0};
  if (RegistryWriteValue(kRegistryLocalMachine, kProductKey, name, kRegTypeBinary, zero, sizeof(zero),
                         kProductKeyClass) != 0) {
    return -1;
  }
  return 0;
}

CAtomHandshakeKey ReadHandshakeKey() {
  char text[16] = {};
  uint32_t length = 0, type = 0;
  CAtomHandshakeKey key;
  if (RegistryReadValue(kRegistryLocalMachine, kProductKey, "HandshakeKey", text, sizeof(text) - 1, &length,
                        &type) == 0 &&
      (type == kRegTypeString || type == kRegTypeExpandString) && length < sizeof(text)) {
    text[length] = '\0';
    key = CAtomHandshakeKey(text);  // malformed text gives the empty key
  }
  // The secret does not stay on the stack.
  volatile char* wipe = text;
  for (size_t i = 0; i < sizeof(text); ++i) wipe[i] = 0;
  return key;
}

int32_t ReadDiagnosticsOverlaySetting() { return ReadNamedSetting("EnableDiagnosticsOverlay"); }

int32_t ReadLogLevel(const char* iniPath) {
  const int32_t level = ReadIniInt(iniPath, "logging", "loglevel", 0);
  return level < 0 ? 0 : (level > 3 ? 3 : level);
}
