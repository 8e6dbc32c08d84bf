#pragma once
// The identity of one GPU as DXGI describes it. The adapter is found again by
// its LUID each time an interface needs it (a DXGI adapter, a Direct3D 9
// ordinal); nothing of a lookup is kept, so an adapter that was removed is
// noticed at its next use. Its stable 128-bit identity comes from the hardware
// ids and the machine, not from the LUID, which changes between boots.
// Windows only.

#include <cstdint>

#include "base/text/md5_hash.h"
#include "frames/abstract_adapter_id.h"
#include "frames/directx/directx_platform.h"
#include "frames/directx/directx_libraries.h"

// The 64-bit value that a Direct3D 9 adapter identifier's GUID folds into,
// compared with an adapter's LUID: the GUID as four little-endian 32-bit words
// w0..w3 gives LowPart w2 ^ w3 and HighPart w0 ^ w1.
LUID D3D9IdentifierToLUID(const GUID& deviceIdentifier);

class CDirectXAdapterID : public virtual CAbstractAdapterID {
 public:
  // Keeps maker, name and logger, copies the description (a
  // DXGI_ADAPTER_DESC1 begins with the same fields) and seeds the identity.
  CDirectXAdapterID(CAbstractGPUManufacturer manufacturer, const char* name,
                    const DXGI_ADAPTER_DESC& description, const CRelayLoggerPtr& logger);
  ~CDirectXAdapterID() override;

  // Interfaces come back as new references for the caller to release;
  // adapter numbers are 0xFFFFFFFF and the monitor count 0 when the adapter
  // cannot be found, after a level-5 line that names its LUID.

  virtual uint32_t GetConnectedMonitorCount(CDXGILibrary* dxgi) const;
  virtual uint32_t GetCurrentDXGIAdapterNumber(CDXGILibrary* dxgi) const;
  virtual uint32_t GetCurrentDXGI1AdapterNumber(CDXGILibrary* dxgi) const;
  virtual uint32_t GetCurrentD3D9AdapterNumber(IDirect3D9* d3d9) const;
  virtual uint32_t GetCurrentD3D9ExAdapterNumber(IDirect3D9Ex* d3d9ex) const;
  virtual IDXGIAdapter* GetDXGIAdapter(IDXGIFactory* factory, uint32_t* index) const;
  virtual IDXGIAdapter1* GetDXGI1Adapter(IDXGIFactory1* factory, uint32_t* index) const;
  // "LUID:%08X-%08X", HighPart then LowPart.
  virtual void PrintLUID(CStringBuilder& text) const;

  // A DirectX adapter is the same as another one with the same LUID; other
  // identities get the base's test.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  // The hardware identity; always true.
  bool GetUUID(uint64_t words[2]) const override;
  // "[DirectXAdapter " + PrintFields + " " + PrintLUID + "]".
  void Print(CStringBuilder& text) const override;
  // The tag 0x3A000000, HighPart, LowPart.
  void UpdateHash(CMD5Hash& hash) const override;
  // The base's numbering; then the identity is seeded again, with the count
  // of identical cards before this one fed in when there are any, so each
  // further identical card gets a distinct identity.
  void SetIndexInSet(CAbstractAdapterIDSet* set, int32_t setIndex,
                     int32_t sameNameIndex) override;

  const DXGI_ADAPTER_DESC& GetDescription() const { return mDescription; }
  const LUID& GetLUID() const { return mDescription.AdapterLuid; }

 private:
  // Machine id and hardware ids into a fresh hash, then extra when >= 0.
  void SeedIdentity(int32_t extra);
  bool HasSameHardware(const CDirectXAdapterID& other) const;
  bool IsMyLUID(const LUID& luid) const;
  // The lookups of both DXGI generations ("DXGI", "DXGI1" in the messages).
  template <class Factory, class Adapter>
  Adapter* FindDXGIAdapter(Factory* factory, uint32_t* index, const char* function,
                           const char* generation) const;
  template <class Factory>
  uint32_t FindDXGIAdapterNumber(CDXGILibrary* dxgi, const char* function,
                                 const char* generation) const;
  IDXGIAdapter* LookUpDXGIAdapter(IDXGIFactory* factory, uint32_t* index) const {
    return GetDXGIAdapter(factory, index);
  }
  IDXGIAdapter* LookUpDXGIAdapter(IDXGIFactory1* factory, uint32_t* index) const {
    return GetDXGI1Adapter(factory, index);
  }

  DXGI_ADAPTER_DESC mDescription;
  CMD5Hash mIdentity;
};

using CDirectXAdapterIDPtr = CCountedPtr<CDirectXAdapterID>;
