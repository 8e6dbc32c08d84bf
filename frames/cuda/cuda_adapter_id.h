#pragma once
// The identity of one CUDA device: the driver library that enumerates it and
// its device ordinal. Only devices that exist and have compute capability 3.0
// or newer get one; the constructor refuses every other ordinal. The GPU
// interop back-end combines it with the DirectX identity of the same GPU.
#include <cstdint>

#include "frames/abstract_adapter_id.h"
#include "frames/cuda/cuda_library.h"

class CCudaAdapterID : public virtual CAbstractAdapterID {
 public:
  // Throws MakeCudaResult(101) after a level-5 line when there is no
  // library, or the ordinal is negative, not below the device count, or
  // names a device older than compute capability 3.0.
  CCudaAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                 const CCudaLibraryPtr& library, int32_t ordinal, const CRelayLoggerPtr& logger);
  ~CCudaAdapterID() override;

  // Own virtual operation: "CudaDevice:<ordinal>".
  virtual void PrintCudaDevice(CStringBuilder& text) const;

  // The same device ordinal as another CUDA identity; else the base's test.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  // "[CudaAdapter " + PrintFields + " " + PrintCudaDevice + "]".
  void Print(CStringBuilder& text) const override;
  // The tag 0x7B000000, then the ordinal.
  void UpdateHash(CMD5Hash& hash) const override;

  const CCudaLibraryPtr& GetLibrary() const { return mLibrary; }
  int32_t GetOrdinal() const { return mOrdinal; }

 private:
  CCudaLibraryPtr mLibrary;
  int32_t mOrdinal;
};

using CCudaAdapterIDPtr = CCountedPtr<CCudaAdapterID>;
