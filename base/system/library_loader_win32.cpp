#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "base/system/library_loader.h"

namespace {

// UTF-8 to UTF-16; false for invalid or over-long text.
bool Widen(const char* text, wchar_t* wide, int32_t capacity) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, capacity) > 0;
}

constexpr int32_t kPathCapacity = 32768;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\...", "\\server\..." or a path from the current drive's root.
bool IsAbsolutePath(const char* path) {
  if (IsSeparator(path[0])) return true;
  const char drive = path[0];
  return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':' &&
         IsSeparator(path[2]);
}

}  // namespace

MxLibraryHandle MxLoadSystemLibrary(const char* fileName) {
  // With a folder or a drive in the name the search flag would not apply.
  if (fileName == nullptr || *fileName == '\0' || std::strpbrk(fileName, "\\/:") != nullptr) {
    return nullptr;
  }
  wchar_t wide[MAX_PATH];
  if (!Widen(fileName, wide, MAX_PATH)) return nullptr;
  return reinterpret_cast<MxLibraryHandle>(
      LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

MxLibraryHandle MxLoadLibraryAtPath(const char* absolutePath, std::string* error) {
  if (absolutePath == nullptr || !IsAbsolutePath(absolutePath)) {
    if (error != nullptr) *error = "not an absolute path";
    return nullptr;
  }
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[kPathCapacity]);
  if (wide == nullptr || !Widen(absolutePath, wide.get(), kPathCapacity)) {
    if (error != nullptr) *error = "path not convertible";
    return nullptr;
  }
  HMODULE library = LoadLibraryExW(wide.get(), nullptr, 0);
  if (library == nullptr && error != nullptr) {
    *error = "LoadLibraryExW failed with " + std::to_string(GetLastError());
  }
  return reinterpret_cast<MxLibraryHandle>(library);
}

void* MxFindLibraryEntry(MxLibraryHandle library, const char* entryName) {
  if (library == nullptr || entryName == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), entryName));
}

void MxFreeLibrary(MxLibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

UlqResult MxGetLibraryFileVersion(MxLibraryHandle library, uint16_t version[4]) {
  for (int32_t i = 0; i < 4; ++i) version[i] = 0;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return kResultFail;  // none, or cut short

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return kResultFail;
  // Version blocks are small: the stack serves all but unusual ones.
  alignas(8) unsigned char local[2048];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* block = local;
  if (size > sizeof(local)) {
    heap.reset(new (std::nothrow) unsigned char[size]);
    if (heap == nullptr) return kResultOutOfMemory;
    block = heap.get();
  }
  if (!GetFileVersionInfoW(path, 0, size, block)) return kResultFail;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoLength = 0;
  if (!VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &infoLength) ||
      info == nullptr || infoLength == 0) {
    return kResultFail;
  }
  version[0] = HIWORD(info->dwFileVersionMS);
  version[1] = LOWORD(info->dwFileVersionMS);
  version[2] = HIWORD(info->dwFileVersionLS);
  version[3] = LOWORD(info->dwFileVersionLS);
  return kResultSuccess;
}
