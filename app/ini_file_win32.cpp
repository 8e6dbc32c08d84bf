#include <windows.h>

#include "app/app_settings.h"

int32_t ReadIniInt(const char* path, const char* section, const char* key, int32_t fallback) {
  return int32_t(GetPrivateProfileIntA(section, key, fallback, path));
}
