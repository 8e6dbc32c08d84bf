/*
 * Implements adapter identities that join a DirectX part with an AMD, Intel or CUDA part, or with
 * both of the last two, over one shared virtual base. C++ has the most derived class build a
 * virtual base, so each constructor here passes the manufacturer, name and logger to
 * CAbstractAdapterID itself as well as to its parts. Comparing, printing and hashing go to the
 * DirectX part or to shared templates, which are told the parts to use by template arguments or
 * member pointers.
 */
#include "frames/interop/interop_adapter_ids.h"

#include "frames/interop/common/interop_adapter_rules.h"

// ---- AMD

CInteropDirectXATIAdapterID::CInteropDirectXATIAdapterID(
    const CAbstractGPUManufacturer& manufacturer, const char* name,
    const DXGI_ADAPTER_DESC& description, const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger),
      CDirectXAdapterID(manufacturer, name, description, logger),
      CATIAdapterID(manufacturer, name, logger) {}

CInteropDirectXATIAdapterID::~CInteropDirectXATIAdapterID() = default;

// The qualified call picks the DirectX rule without virtual dispatch; an unqualified one would
// come back here without end. UpdateHash rests on the same part, so two of these with equal LUIDs
// also feed equal bytes, and the two methods should change together.
bool CInteropDirectXATIAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  return CDirectXAdapterID::IsSameAdapter(other);
}

// The class alone fixes the answer; the manufacturer given to the constructor plays no part.
bool CInteropDirectXATIAdapterID::IsCPU() const { return false; }

// The opening bracket comes from the helper and the trailing space from the prefix. With no part
// printer passed, the text closes right after the LUID.
void CInteropDirectXATIAdapterID::Print(CStringBuilder& text) const {
  PrintInteropAdapter(*this, text, "DirectXATIAdapter ");
}

void CInteropDirectXATIAdapterID::UpdateHash(CMD5Hash& hash) const {
  CDirectXAdapterID::UpdateHash(hash);
}

// ---- Intel

CInteropDirectXIntelAdapterID::CInteropDirectXIntelAdapterID(
    const CAbstractGPUManufacturer& manufacturer, const char* name,
    const DXGI_ADAPTER_DESC& description, int32_t implementationCode,
    const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger),
      CDirectXAdapterID(manufacturer, name, description, logger),
      CIntelAdapterID(manufacturer, name, implementationCode, logger) {}

CInteropDirectXIntelAdapterID::~CInteropDirectXIntelAdapterID() = default;

// The relation is not transitive, so it can't serve as a grouping key: LUIDs 0x20 and 0x21 with
// code 4 both match a plain Intel identity of code 4, yet differ from each other.
bool CInteropDirectXIntelAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  return IsSameTwoPartAdapter<CInteropDirectXIntelAdapterID, CDirectXAdapterID, CIntelAdapterID>(
      *this, other);
}

bool CInteropDirectXIntelAdapterID::IsCPU() const { return false; }

void CInteropDirectXIntelAdapterID::Print(CStringBuilder& text) const {
  PrintInteropAdapter(*this, text, "DirectXIntelAdapter ", &CIntelAdapterID::PrintImplementation);
}

// The template arguments give the order in which the parts feed the hash, so swapping them changes
// the digest.
void CInteropDirectXIntelAdapterID::UpdateHash(CMD5Hash& hash) const {
  UpdateInteropAdapterHash<CDirectXAdapterID, CIntelAdapterID>(*this, hash);
}

// ---- CUDA

CInteropDirectXCudaAdapterID::CInteropDirectXCudaAdapterID(
    const CAbstractGPUManufacturer& manufacturer, const char* name, const CCudaLibraryPtr& library,
    const DXGI_ADAPTER_DESC& description, int32_t ordinal, const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger),
      CDirectXAdapterID(manufacturer, name, description, logger),
      CCudaAdapterID(manufacturer, name, library, ordinal, logger) {}

CInteropDirectXCudaAdapterID::~CInteropDirectXCudaAdapterID() = default;

bool CInteropDirectXCudaAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  return IsSameTwoPartAdapter<CInteropDirectXCudaAdapterID, CDirectXAdapterID, CCudaAdapterID>(
      *this, other);
}

bool CInteropDirectXCudaAdapterID::IsCPU() const { return false; }

void CInteropDirectXCudaAdapterID::Print(CStringBuilder& text) const {
  PrintInteropAdapter(*this, text, "DirectXCudaAdapter ", &CCudaAdapterID::PrintCudaDevice);
}

// CUDA comes first here, although Print puts the LUID before the CUDA device.
void CInteropDirectXCudaAdapterID::UpdateHash(CMD5Hash& hash) const {
  UpdateInteropAdapterHash<CCudaAdapterID, CDirectXAdapterID>(*this, hash);
}

// ---- CUDA on Intel

CInteropCudaDirectXIntelAdapterID::CInteropCudaDirectXIntelAdapterID(
    const CAbstractGPUManufacturer& manufacturer, const char* name, const CCudaLibraryPtr& library,
    const DXGI_ADAPTER_DESC& description, int32_t ordinal, int32_t implementationCode,
    const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger),
      CDirectXAdapterID(manufacturer, name, description, logger),
      CCudaAdapterID(manufacturer, name, library, ordinal, logger),
      CIntelAdapterID(manufacturer, name, implementationCode, logger) {}

CInteropCudaDirectXIntelAdapterID::~CInteropCudaDirectXIntelAdapterID() = default;

// With LUID 0x40, ordinal 0 and code 4, a DirectX-and-Intel identity of 0x40 and code 4 matches,
// as it has no ordinal to compare; code 2 does not.
bool CInteropCudaDirectXIntelAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  return IsSameThreePartAdapter<CInteropCudaDirectXIntelAdapterID, CCudaAdapterID,
                                CDirectXAdapterID, CIntelAdapterID>(*this, other);
}

bool CInteropCudaDirectXIntelAdapterID::IsCPU() const { return false; }

void CInteropCudaDirectXIntelAdapterID::Print(CStringBuilder& text) const {
  PrintInteropAdapter(*this, text, "DirectXCudaIntelAdapter ", &CCudaAdapterID::PrintCudaDevice,
                      &CIntelAdapterID::PrintImplementation);
}

void CInteropCudaDirectXIntelAdapterID::UpdateHash(CMD5Hash& hash) const {
  UpdateInteropAdapterHash<CCudaAdapterID, CDirectXAdapterID, CIntelAdapterID>(*this, hash);
}
