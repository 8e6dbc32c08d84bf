#include "frames/abstract_adapter_id.h"

#include <atomic>
#include <cstdint>

#include "base/text/md5_hash.h"
#include "base/system/mem_utils.h"
#include "base/system/module_origin.h"
#include "frames/abstract_adapter_id_set.h"

namespace {

int32_t FillMachineId(uint8_t buffer[16], void*) { return MachineId(buffer); }

// The digest of whatever the adapter's UpdateHash feeds, from a fresh hash.
CMD5Hash IdentityHash(const CAbstractAdapterID& adapter) {
  CMD5Hash hash;
  adapter.UpdateHash(hash);
  return hash;
}

std::atomic<int32_t> sDummySequence{0};

}  // namespace

CAbstractAdapterID::CAbstractAdapterID(CAbstractGPUManufacturer manufacturer, const char* name,
                                       const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger, false) {}

CAbstractAdapterID::CAbstractAdapterID(CAbstractGPUManufacturer manufacturer, const char* name,
                                       const CRelayLoggerPtr& logger, bool constantHash)
    : mLogger(logger),
      mManufacturer(manufacturer),
      mConstantHash(constantHash),
      mName(name),
      mShortTag(GetGPUManufacturerProvisionalTag(manufacturer)) {}

CAbstractAdapterID::~CAbstractAdapterID() = default;

bool CAbstractAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (other == this) return true;
  return other != nullptr && IsCPU() && other->IsCPU();
}

bool CAbstractAdapterID::IsCPU() const { return false; }

bool CAbstractAdapterID::IsIgnoredInTagNumbering() const { return false; }

CAbstractGPUManufacturer CAbstractAdapterID::GetManufacturer() const { return mManufacturer; }

bool CAbstractAdapterID::PrintName(CStringBuilder& text) const {
  text << mName;
  return !mName.IsEmpty();
}

bool CAbstractAdapterID::GetUUID(uint64_t words[2]) const {
  CMD5Hash hash;
  // The machine goes in first so that the same adapter model has another
  // identity on another machine. Without a machine id the name alone still
  // tells this machine's adapters apart.
  hash.UpdateFromCallback(FillMachineId);
  CStringBuilder name;
  const bool named = PrintName(name) && !name.IsEmpty();
  if (named) {
    hash.UpdateStringBuilder(name);
    // The first of several alike adapters keeps the plain digest of machine
    // and name, so adding a second one never renames the first.
    if (mSameNameIndex > 0) hash.UpdateInt32(&mSameNameIndex);
  } else if (mSetIndex >= 0) {
    hash.UpdateInt32(&mSetIndex);
  }
  hash.GetUUID(words);
  return named;
}

void CAbstractAdapterID::Print(CStringBuilder& text) const {
  text << "[UnknownAdapter ";
  PrintFields(text);
  text << "]";
}

void CAbstractAdapterID::UpdateHash(CMD5Hash&) const {}

void CAbstractAdapterID::PrintFields(CStringBuilder& text) const {
  text << "Manuf:" << GetGPUManufacturerName(GetManufacturer()) << " Name:\"";
  PrintName(text);
  text << "\"";
  uint64_t uuid[2];
  if (GetUUID(uuid)) {
    const auto low = static_cast<unsigned long long>(uuid[0]);
    const auto high = static_cast<unsigned long long>(uuid[1]);
    if (high != 0) {
      text.AppendFormat(48, " UUID:<0x%llx%016llx>", high, low);
    } else {
      text.AppendFormat(32, " UUID:<0x%llx>", low);
    }
  } else {
    uint64_t high, low;
    IdentityHash(*this).GetHashHalves(high, low);
    text.AppendFormat(40, " Hash:%016llX%016llX", static_cast<unsigned long long>(high),
                      static_cast<unsigned long long>(low));
  }
}

void CAbstractAdapterID::SetIndexInSet(CAbstractAdapterIDSet* set, int32_t setIndex,
                                       int32_t sameNameIndex) {
  mSetIndex = setIndex;
  mSameNameIndex = sameNameIndex;

  const CAbstractGPUManufacturer maker = GetManufacturer();
  // An unknown maker says nothing about which adapter this is, so its tag
  // always carries the index.
  bool hasSibling = maker == kGPUManufacturerUnknown;
  if (!hasSibling && set != nullptr) {
    for (int32_t i = 0;; ++i) {
      const CAbstractAdapterIDPtr entry = set->GetAdapterID(i);
      if (entry == nullptr) break;
      if (i == setIndex || entry.Get() == this) continue;
      if (entry->GetManufacturer() == maker && !entry->IsIgnoredInTagNumbering()) {
        hasSibling = true;
        break;
      }
    }
  }

  mShortTag.Assign(GetGPUManufacturerTag(maker), -1);
  if (hasSibling) mShortTag.AppendFormat(16, "%d", setIndex);
}

CAbstractDummyAdapterID::CAbstractDummyAdapterID(const CRelayLoggerPtr& logger,
                                                 CAbstractGPUManufacturer manufacturer,
                                                 const char* name, int32_t sequenceCode)
    : CAbstractAdapterID(manufacturer, name != nullptr ? name : "<DummyAdapterID>", logger),
      mSequenceCode(sequenceCode > 0 ? sequenceCode : sDummySequence.fetch_add(1) + 1) {}

bool CAbstractDummyAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (const auto* dummy = dynamic_cast<const CAbstractDummyAdapterID*>(other)) {
    return dummy->mSequenceCode == mSequenceCode;
  }
  return CAbstractAdapterID::IsSameAdapter(other);
}

void CAbstractDummyAdapterID::Print(CStringBuilder& text) const {
  text << "[DummyAdapter ";
  PrintFields(text);
  text.AppendFormat(24, " SeqCode:%d]", mSequenceCode);
}

int32_t CompareAdapterIDs(const CAbstractAdapterID* a, const CAbstractAdapterID* b) {
  if (a == b) return 0;
  if (a != nullptr && a->IsSameAdapter(b)) return 0;
  const int32_t byName = SafeStrCmp(a != nullptr ? a->GetName() : nullptr,
                                    b != nullptr ? b->GetName() : nullptr);
  if (byName != 0) return byName;
  // Both are present here: a null identity's name sorts before every name.
  const int32_t byHash = IdentityHash(*a).Compare(IdentityHash(*b));
  if (byHash != 0) return byHash;
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}
