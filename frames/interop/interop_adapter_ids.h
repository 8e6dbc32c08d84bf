#pragma once
// The identities of GPUs that several interfaces drive. One object is at the
// same time the DirectX identity of the adapter and its CUDA, AMF or Intel
// identity, so that a frame spec naming it can be served by any of those
// back-ends, each finding its own part by a dynamic cast. The shared
// CAbstractAdapterID part (maker, name, logger, tag, set indices) exists
// once; the 128-bit identity and the set numbering are the DirectX part's.
// The interop statics make them while enumerating the machine's adapters.
// Windows only (the DirectX part needs DXGI's adapter description).
//
//   CInteropDirectXCudaAdapterIDPtr id;
//   if (SafeNew(id, manufacturer, name, cudaLibrary, description, ordinal, logger) != 0) {
//     // not a capable CUDA device: try the next kind of identity
//   }
#include <cstdint>

#include "frames/amf/ati_adapter_id.h"
#include "frames/cuda/cuda_adapter_id.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/interop/common/intel_adapter_id.h"

// An AMD adapter on which AMF works with Direct3D 11. Compared as a DirectX
// adapter only (by LUID).
class CInteropDirectXATIAdapterID : public CDirectXAdapterID, public CATIAdapterID {
 public:
  CInteropDirectXATIAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                              const DXGI_ADAPTER_DESC& description, const CRelayLoggerPtr& logger);
  ~CInteropDirectXATIAdapterID() override;

  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  bool IsCPU() const override;
  // "[DirectXATIAdapter " + PrintFields + " " + PrintLUID + "]".
  void Print(CStringBuilder& text) const override;
  // The DirectX words.
  void UpdateHash(CMD5Hash& hash) const override;
};

// The first Intel adapter.
class CInteropDirectXIntelAdapterID : public CDirectXAdapterID, public CIntelAdapterID {
 public:
  CInteropDirectXIntelAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                                const DXGI_ADAPTER_DESC& description, int32_t implementationCode,
                                const CRelayLoggerPtr& logger);
  ~CInteropDirectXIntelAdapterID() override;

  // Another of this class: both the Intel and the DirectX part agree; any
  // other Intel identity: the Intel rule; else the DirectX rule.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  bool IsCPU() const override;
  // "[DirectXIntelAdapter " + PrintFields + " " + PrintLUID + " " +
  // PrintImplementation + "]".
  void Print(CStringBuilder& text) const override;
  // The DirectX, then the Intel words.
  void UpdateHash(CMD5Hash& hash) const override;
};

// A DXGI adapter that drives a capable CUDA device. The constructor throws
// when the ordinal is not such a device (see CCudaAdapterID).
class CInteropDirectXCudaAdapterID : public CDirectXAdapterID, public CCudaAdapterID {
 public:
  CInteropDirectXCudaAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                               const CCudaLibraryPtr& library, const DXGI_ADAPTER_DESC& description,
                               int32_t ordinal, const CRelayLoggerPtr& logger);
  ~CInteropDirectXCudaAdapterID() override;

  // Another of this class: both the CUDA and the DirectX part agree; any
  // other CUDA identity: the CUDA rule (same ordinal); else the DirectX rule.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  bool IsCPU() const override;
  // "[DirectXCudaAdapter " + PrintFields + " " + PrintLUID + " " +
  // PrintCudaDevice + "]".
  void Print(CStringBuilder& text) const override;
  // The CUDA, then the DirectX words.
  void UpdateHash(CMD5Hash& hash) const override;
};

// The first Intel adapter when it also drives a capable CUDA device.
class CInteropCudaDirectXIntelAdapterID : public CDirectXAdapterID,
                                          public CCudaAdapterID,
                                          public CIntelAdapterID {
 public:
  CInteropCudaDirectXIntelAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                                    const CCudaLibraryPtr& library,
                                    const DXGI_ADAPTER_DESC& description, int32_t ordinal,
                                    int32_t implementationCode, const CRelayLoggerPtr& logger);
  ~CInteropCudaDirectXIntelAdapterID() override;

  // Other must be a CUDA, Intel or DirectX identity, and every one of those
  // parts it has must agree.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  bool IsCPU() const override;
  // "[DirectXCudaIntelAdapter " + PrintFields + " " + PrintLUID + " " +
  // PrintCudaDevice + " " + PrintImplementation + "]".
  void Print(CStringBuilder& text) const override;
  // The CUDA, the DirectX, then the Intel words.
  void UpdateHash(CMD5Hash& hash) const override;
};

using CInteropDirectXATIAdapterIDPtr = CCountedPtr<CInteropDirectXATIAdapterID>;
using CInteropDirectXIntelAdapterIDPtr = CCountedPtr<CInteropDirectXIntelAdapterID>;
using CInteropDirectXCudaAdapterIDPtr = CCountedPtr<CInteropDirectXCudaAdapterID>;
using CInteropCudaDirectXIntelAdapterIDPtr = CCountedPtr<CInteropCudaDirectXIntelAdapterID>;
