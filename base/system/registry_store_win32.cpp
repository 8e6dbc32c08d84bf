// The settings registry on Windows: the system registry itself.
#include <windows.h>

#include "base/system/registry_store.h"

namespace {

HKEY RootKey(RegistryRoot root) {
  return root == kRegistryCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

bool Usable(const char* keyPath, const char* valueName) {
  return keyPath != nullptr && valueName != nullptr && valueName[0] != '\0';
}

}  // namespace

int32_t RegistryReadValue(RegistryRoot root, const char* keyPath, const char* valueName,
                          void* buffer, uint32_t size, uint32_t* length, uint32_t* type) {
  if (!Usable(keyPath, valueName) || buffer == nullptr) return -1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(RootKey(root), keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD valueType = 0;
  DWORD bytes = size;
  const LONG status = RegQueryValueExA(key, valueName, nullptr, &valueType,
                                       static_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || bytes > size) return -1;
  if (length != nullptr) *length = bytes;
  if (type != nullptr) *type = valueType;
  return 0;
}

int32_t RegistryWriteValue(RegistryRoot root, const char* keyPath, const char* valueName,
                           uint32_t type, const void* data, uint32_t length, const char* keyClass) {
  if (!Usable(keyPath, valueName) || (data == nullptr && length != 0)) return -1;
  HKEY key = nullptr;
  if (RegCreateKeyExA(RootKey(root), keyPath, 0, const_cast<char*>(keyClass), REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return -1;
  }
  const LONG status =
      RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), length);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : -1;
}

int32_t RegistryDeleteValue(RegistryRoot root, const char* keyPath, const char* valueName) {
  if (!Usable(keyPath, valueName)) return -1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(RootKey(root), keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return -1;
  const LONG status = RegDeleteValueA(key, valueName);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : -1;
}
