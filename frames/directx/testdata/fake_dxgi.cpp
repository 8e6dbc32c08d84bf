// A DXGI library from before CreateDXGIFactory1: it exports CreateDXGIFactory
// only, which passes the call on to the system's DXGI and counts it.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<int32_t> sCalls{0};

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID iid, void** factory);

}  // namespace

extern "C" {

HRESULT WINAPI CreateDXGIFactory(REFIID iid, void** factory) {
  ++sCalls;
  static const HMODULE dxgi = LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto create = dxgi != nullptr ? reinterpret_cast<CreateFactoryFn>(reinterpret_cast<void*>(
                                            GetProcAddress(dxgi, "CreateDXGIFactory")))
                                      : nullptr;
  if (create == nullptr) return E_NOINTERFACE;
  return create(iid, factory);
}

int32_t FakeDXGIFactoryCalls() { return sCalls.load(); }

}  // extern "C"
