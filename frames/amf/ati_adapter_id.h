#pragma once
// Marks an adapter identity as an AMD GPU that AMF can drive. It has no
// values of its own, so it can only recognise itself: two distinct ATI
// identities are never the same adapter (the combined DirectX identity of
// an AMD GPU compares LUIDs instead).
#include "frames/abstract_adapter_id.h"

class CATIAdapterID : public virtual CAbstractAdapterID {
 public:
  CATIAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                const CRelayLoggerPtr& logger);
  ~CATIAdapterID() override;

  // True only for this very object.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
};

using CATIAdapterIDPtr = CCountedPtr<CATIAdapterID>;
