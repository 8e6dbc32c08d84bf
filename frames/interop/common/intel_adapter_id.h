#pragma once
// The identity of an Intel GPU as its media runtime sees it: an
// implementation code whose low byte selects the implementation (automatic,
// software, hardware ...). Two Intel identities with one code are the same
// adapter whatever their names.
#include <cstdint>

#include "frames/abstract_adapter_id.h"

// "AUTO", "SOFTWARE", "HARDWARE", "AUTO_ANY", "HARDWARE_ANY", "HARDWARE2",
// "HARDWARE3", "HARDWARE4", "RUNTIME" for low bytes 0..8; "<Unknown>" else.
const char* GetIntelImplementationName(int32_t code);

class CIntelAdapterID : public virtual CAbstractAdapterID {
 public:
  // The implementation code the interop statics give: hardware, any.
  static constexpr int32_t kHardwareAny = 4;

  CIntelAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                  int32_t implementationCode, const CRelayLoggerPtr& logger);
  ~CIntelAdapterID() override;

  // Own virtual operation: "IMPL:<name of the low byte> Code:%08X".
  virtual void PrintImplementation(CStringBuilder& text) const;

  // Equal implementation codes when other is an Intel identity; else the
  // base's test.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  // "[IntelAdapter " + PrintFields + " " + PrintImplementation + "]".
  void Print(CStringBuilder& text) const override;
  // The tag 0x8A000000, then the implementation code.
  void UpdateHash(CMD5Hash& hash) const override;

  int32_t GetImplementationCode() const { return mImplementationCode; }

 private:
  int32_t mImplementationCode;
};

using CIntelAdapterIDPtr = CCountedPtr<CIntelAdapterID>;
