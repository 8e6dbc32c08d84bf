// A Direct3D 9 library without Direct3DCreate9Ex: its Direct3DCreate9 passes
// the call on to the system's Direct3D 9, or answers null when told to fail.
#include <windows.h>

#include <atomic>
#include <cstdint>

struct IDirect3D9;

namespace {

std::atomic<int32_t> sFail{0};

using Create9Fn = IDirect3D9*(WINAPI*)(UINT sdkVersion);

}  // namespace

extern "C" {

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  if (sFail.load() != 0) return nullptr;
  static const HMODULE d3d9 = LoadLibraryExW(L"d3d9.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto create = d3d9 != nullptr ? reinterpret_cast<Create9Fn>(reinterpret_cast<void*>(
                                            GetProcAddress(d3d9, "Direct3DCreate9")))
                                      : nullptr;
  return create != nullptr ? create(sdkVersion) : nullptr;
}

void FakeD3D9SetFailing(int32_t fail) { sFail.store(fail); }

}  // extern "C"
