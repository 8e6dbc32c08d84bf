#include "frames/abstract_adapter.h"

#include "base/text/string_builder.h"

CAbstractGPUManufacturer CAbstractAdapter::GetManufacturer() {
  const CAbstractAdapterIDPtr id = GetAdapterID();
  return id != nullptr ? id->GetManufacturer() : kGPUManufacturerUnknown;
}

bool CAbstractAdapter::PrintName(CStringBuilder& text) {
  const CAbstractAdapterIDPtr id = GetAdapterID();
  if (id != nullptr) return id->PrintName(text);
  text << "Unknown GPU";
  return false;
}

CAbstractAdapterIDPtr CAbstractAdapter::GetAdapterID() { return nullptr; }

void CAbstractAdapter::Print(CStringBuilder& text) {
  text << "[Name:";
  PrintName(text);
  text << " Manuf:" << GetGPUManufacturerName(GetManufacturer()) << " AdapterID:";
  const CAbstractAdapterIDPtr id = GetAdapterID();
  if (id != nullptr) {
    id->Print(text);
    text << "]";
  } else {
    text << "<missing>]";
  }
}

CAbstractSupportFactory::CAbstractSupportFactory(const CRelayLoggerPtr& logger) : mLogger(logger) {}

CCountedObjectPtr CAbstractSupportFactory::GetSupportObject() { return nullptr; }

void CAbstractSupportFactory::Print(CStringBuilder& text) { text << "[CAbstractSupportFactory]"; }
