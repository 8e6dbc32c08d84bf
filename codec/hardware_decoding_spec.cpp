/*
 * Turns hardware decoding settings into log text and picks the DirectX adapter that a setting asks
 * for. The stream operator writes the API and, unless it is None, hands over to
 * AppendAdapterSelection for the adapter part. Values outside the known ones get a placeholder
 * name and no adapter instead of an error.
 */
#include "codec/hardware_decoding_spec.h"

#include "atoms/registry/counted_serialization.h"
#include "base/text/string_builder.h"

const char* GetHardwareDecodingAPIName(int32_t api) {
  switch (api) {
    case kHardwareDecodingNone: return "None";
    case kHardwareDecodingDXVA: return "DXVA";
    case kHardwareDecodingVT: return "VT";
    case kHardwareDecodingVDA: return "VDA";
    case kHardwareDecodingD3D11: return "D3D11";
    default: return "<Unknown>";
  }
}

const char* GetHardwareDecodingAdapterChoiceName(int32_t choice) {
  switch (choice) {
    case kAdapterChoiceNone: return "None";
    case kAdapterChoicePrimary: return "Primary";
    case kAdapterChoiceAlternate: return "Alternate";
    case kAdapterChoiceSpecified: return "Specified";
    default: return "<Unknown>";
  }
}

CStringBuilder& operator<<(CStringBuilder& text, const CHardwareDecodingSpec& spec) {
  text << "[" << GetHardwareDecodingAPIName(spec.api);
  // Without an API the adapter fields are left out: the text is "[None]", against "[DXVA
  // [Primary]]" for a primary choice with no adapter ID.
  if (spec.api != kHardwareDecodingNone) {
    text << " ";
    AppendAdapterSelection(text, spec.adapterChoice, spec.adapterID.Get());
  }
  text << "]";
  return text;
}

void AppendAdapterSelection(CStringBuilder& text, int32_t choice, const CAbstractAdapterID* adapter) {
  text << "[" << GetHardwareDecodingAdapterChoiceName(choice);
  if (adapter != nullptr) {
    text << " ";
    // A registered describer names the adapter as the rest of the log does.
    if (!DescribeCountedObject(text, const_cast<CAbstractAdapterID*>(adapter))) adapter->Print(text);
  }
  text << "]";
}

// The order of the list matters: its front is the primary adapter. The result is null when the
// list has nothing to offer.
CAbstractAdapterIDPtr ChooseDirectXAdapter(const std::vector<CAbstractAdapterIDPtr>& directXAdapters,
                                           int32_t choice, const CAbstractAdapterIDPtr& specified) {
  switch (choice) {
    case kAdapterChoicePrimary:
      return directXAdapters.empty() ? CAbstractAdapterIDPtr() : directXAdapters.front();
    case kAdapterChoiceAlternate: {
      if (directXAdapters.empty()) return CAbstractAdapterIDPtr();
      const CAbstractAdapterIDPtr& first = directXAdapters.front();
      // A machine with a discrete adapter first usually has the integrated
      // Intel one as its alternate.
      if (first->GetManufacturer() != kGPUManufacturerIntel) {
        for (const CAbstractAdapterIDPtr& adapter : directXAdapters) {
          if (adapter->GetManufacturer() == kGPUManufacturerIntel) return adapter;
        }
      }
      // Reached when the first adapter is Intel or no Intel one is listed. A single adapter serves
      // as its own alternate.
      return directXAdapters.size() > 1 ? directXAdapters[1] : first;
    }
    case kAdapterChoiceSpecified:
      // Returned as given, null included, without looking it up in the list.
      return specified;
    default:
      return CAbstractAdapterIDPtr();
  }
}
