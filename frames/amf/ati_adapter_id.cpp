#include "frames/amf/ati_adapter_id.h"

CATIAdapterID::CATIAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                             const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger) {}

CATIAdapterID::~CATIAdapterID() = default;

bool CATIAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  return dynamic_cast<const CATIAdapterID*>(other) == this;
}
