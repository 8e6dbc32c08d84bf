#include "frames/interop/common/intel_adapter_id.h"

#include "base/text/md5_hash.h"

namespace {

// Fed first by UpdateHash: every adapter-identity class has its own tag.
constexpr uint32_t kIntelAdapterHashTag = 0x8A000000u;

constexpr const char* kImplementationNames[] = {
    "AUTO",         "SOFTWARE",  "HARDWARE",  "AUTO_ANY", "HARDWARE_ANY",
    "HARDWARE2",    "HARDWARE3", "HARDWARE4", "RUNTIME",
};

}  // namespace

const char* GetIntelImplementationName(int32_t code) {
  const uint32_t lowByte = static_cast<uint32_t>(code) & 0xFFu;
  constexpr uint32_t kCount = sizeof(kImplementationNames) / sizeof(kImplementationNames[0]);
  return lowByte < kCount ? kImplementationNames[lowByte] : "<Unknown>";
}

CIntelAdapterID::CIntelAdapterID(const CAbstractGPUManufacturer& manufacturer, const char* name,
                                 int32_t implementationCode, const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger), mImplementationCode(implementationCode) {}

CIntelAdapterID::~CIntelAdapterID() = default;

void CIntelAdapterID::PrintImplementation(CStringBuilder& text) const {
  text.AppendFormat(48, "IMPL:%s Code:%08X", GetIntelImplementationName(mImplementationCode),
                    static_cast<uint32_t>(mImplementationCode));
}

bool CIntelAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (const auto* intel = dynamic_cast<const CIntelAdapterID*>(other)) {
    return intel->mImplementationCode == mImplementationCode;
  }
  return CAbstractAdapterID::IsSameAdapter(other);
}

void CIntelAdapterID::Print(CStringBuilder& text) const {
  text << "[IntelAdapter ";
  PrintFields(text);
  text << " ";
  PrintImplementation(text);
  text << "]";
}

void CIntelAdapterID::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateInt32(&kIntelAdapterHashTag);
  hash.UpdateInt32(&mImplementationCode);
}
