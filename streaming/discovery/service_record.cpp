/*
 * Turns a service's identity into a Bonjour TXT record and back, and packs a whole registration
 * into a serialized atom and reads it again. The Make functions build records whose keys
 * ReadTXTRecord later picks apart, so the byte layout on both sides must change together. The same
 * holds for WriteServerRegistrationAtom and ReadServerRegistrationAtom, which depend on one fixed
 * order of items. The default writer chooses a name, builds details and registration from it, and
 * hands both to the general writer. The only state kept between calls is the process-wide session
 * reference, which goes into each record built here.
 */
#include "streaming/discovery/service_record.h"

#include <cstring>

#include "atoms/core/ser_atom_cursor.h"
#include "base/system/module_origin.h"
#include "base/text/text_encoding.h"
#include "base/time/time_base.h"

namespace {

// The budget of the 7-bit packing of "I" (a plain ASCII name keeps 39
// characters) and the slug limit of a default instance name.
constexpr int32_t kNamePackingBudget = 79;
constexpr int32_t kInstanceNameLimit = 79;
constexpr int32_t kVendorIDBytes = 16;

// The lengths are compared first, so memcmp stays inside the key and "P" does not match a longer
// key that starts with P. Case matters.
bool KeyIs(const CNetworkBonjourTXTPair& pair, const char* key) {
  return pair.GetKey().GetLength() == static_cast<int32_t>(std::strlen(key)) &&
         std::memcmp(pair.GetKey().GetText(), key, std::strlen(key)) == 0;
}

// Starts at byte 7, the most significant, so the result does not depend on the machine's byte
// order or on alignment. Bytes 01 02 followed by six zeros give 0x0201, which is 513.
int64_t ReadLittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int32_t i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

// Exact inverse of ReadLittleEndian64. The shifts work on the unsigned copy, so a negative value
// keeps its bit pattern.
void WriteLittleEndian64(uint8_t* bytes, int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  for (int32_t i = 0; i < 8; ++i, bits >>= 8) bytes[i] = static_cast<uint8_t>(bits);
}

// The result becomes the ninth byte of "P"; an application code not listed here is sent as 0.
uint8_t ProductKindByte(uint32_t applicationCode) {
  if (applicationCode == MakeAtomCode("TARN")) return 3;
  if (applicationCode == MakeAtomCode("KR  ")) return 2;
  if (applicationCode == MakeAtomCode("TEST")) return 1;
  return 0;
}

// "ZPr" = version, then "I", "D" and, with a vendor id, "V".
CNetworkBonjourTXTRecord MakeCommonRecord(const char* version, const char* name,
                                          const uint8_t* vendorID) {
  CNetworkBonjourTXTRecord record;
  record.Append(CNetworkBonjourTXTPair("ZPr", version));
  // A null name leaves "I" out altogether, while an empty one still goes through the packing.
  if (name != nullptr) {
    const CStringBuilder packed = Pack7Bit(name, kNamePackingBudget, nullptr);
    record.Append(CNetworkBonjourTXTPair("I", 1, packed.GetText(), packed.GetLength()));
  }
  // The reference shifted left by 4 leaves the last base64 character holding
  // only zero bits, so it is left out.
  uint8_t reference[8];
  // The shift drops the top four bits, which GetSessionReference has already cleared by its own
  // shift right. A reference of 1 is sent as 16.
  uint64_t shifted = static_cast<uint64_t>(GetSessionReference()) << 4;
  // Most significant byte first, unlike the numbers in "P", so that the four zero bits come last
  // in the encoded text.
  for (int32_t i = 7; i >= 0; --i, shifted >>= 8) reference[i] = static_cast<uint8_t>(shifted);
  CStringBuilder d = Base64UrlEncode(reference, 8, true);
  // Eight bytes take eleven base64 characters. The ten that stay carry 60 bits, and the eleventh
  // held only the four zero bits and padding.
  d.Truncate(d.GetLength() - 1);
  record.Append(CNetworkBonjourTXTPair("D", 1, d.GetText(), d.GetLength()));
  if (vendorID != nullptr) {
    const CStringBuilder v = Base64UrlEncode(vendorID, kVendorIDBytes, true);
    record.Append(CNetworkBonjourTXTPair("V", 1, v.GetText(), v.GetLength()));
  }
  return record;
}

// A null text still writes an empty item, because the reader takes items by position and a missing
// one would shift those after it.
void AppendText(CSerAtomPlainBuffer& atom, const char* text) {
  atom.AppendTextItem(text != nullptr ? text : "");
}

// Appends child to parent once it is complete.
void AppendBuilt(CSerAtomPlainBuffer& parent, const CSerAtomPlainBuffer& child) {
  parent.AppendChild(child.GetRef());
}

// Items are taken in the order WriteServerRegistrationAtom appends them: type, name, domain,
// interface index. The constructor wants a different order, so the values are read into locals
// first.
CNetworkBonjourRegistration ReadRegistrationAtom(CSerAtomRef atom) {
  CSerAtomCursor cursor(atom);
  const CStringBuilder type = ReadTextItem(cursor.TakeItem(kSerItemText));
  const CStringBuilder name = ReadTextItem(cursor.TakeItem(kSerItemText));
  const CStringBuilder domain = ReadTextItem(cursor.TakeItem(kSerItemText));
  const int32_t interfaceIndex = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  return CNetworkBonjourRegistration(type.GetText(), interfaceIndex, name.GetText(),
                                     domain.GetText());
}

// Unwraps the record atom, then the list atom, then one atom per pair, and only afterwards takes
// host and port. Pairs keep their order, which matters to ReadTXTRecord.
CNetworkBonjourServiceDetails ReadDetailsAtom(CSerAtomRef atom) {
  CSerAtomCursor cursor(atom);
  CSerAtomCursor txt(cursor.TakeItem(kZPTXTRecordAtomCode));
  CSerAtomCursor list(txt.TakeItem(kZPTXTListAtomCode));
  CNetworkBonjourTXTRecord record;
  for (CSerAtomRef entry = list.NextItem(true); !entry.IsNull(); entry = list.NextItem(true)) {
    // The list may hold nothing but pairs; another kind of entry rejects the whole atom instead of
    // being passed over.
    if (entry.GetCode() != kZPTXTPairAtomCode) ThrowSerLayoutError();
    CSerAtomCursor pair(entry);
    const CStringBuilder key = ReadTextItem(pair.TakeItem(kSerItemText));
    const CStringBuilder value = ReadTextItem(pair.TakeItem(kSerItemText));
    record.Append(CNetworkBonjourTXTPair(key.GetText(), value.GetText()));
  }
  const CStringBuilder host = ReadTextItem(cursor.TakeItem(kSerItemText));
  const uint16_t port = TakeScalarItem<uint16_t>(cursor, kSerItemUInt16);
  return CNetworkBonjourServiceDetails(port, host.GetText(), record);
}

}  // namespace

// Gives 1 to 9999 or kZPUnknownProtocolVersion. Text after the digits is ignored, so " +12abc"
// gives 12, while "-3", "0" and "abc" are unknown.
uint32_t ParseProtocolVersionText(const char* text, int32_t length) {
  // Read as the C library's atoi reads (leading blanks, a sign, digits), but
  // bounded: the text is the peer's, and atoi's overflow is undefined.
  int32_t at = 0;
  while (at < length && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Checked after each digit, so value never passes 99999 and cannot overflow however long the
    // text is. "10000" is refused at its fifth digit.
    if (value > 9999) return kZPUnknownProtocolVersion;
  }
  if (negative || value < 1) return kZPUnknownProtocolVersion;
  return static_cast<uint32_t>(value);
}

// Goes through the pairs in record order and ignores unknown keys. A value of unfit length leaves
// its field as it was. For repeated keys the rule differs: the first usable "V" or "P" is kept,
// while a later "I", "D" or "ZPr" replaces an earlier one.
void ZPBonjourResolvedDetails::ReadTXTRecord(const CNetworkBonjourTXTRecord& record) {
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr;
       pair = pair->GetNext()) {
    const CStringBuilder& value = pair->GetValue();
    if (KeyIs(*pair, "I")) {
      // Assigned without a check, whereas "N" only fills an empty name, so a non-empty name from
      // "I" wins whichever of the two comes first.
      mUTF8Name = Unpack7Bit(value.GetText(), value.GetLength(), -1, nullptr);
    } else if (KeyIs(*pair, "N")) {
      if (mUTF8Name.IsEmpty()) mUTF8Name = Base64UrlDecode(value.GetText(), value.GetLength(), -1, false);
    } else if (KeyIs(*pair, "V")) {
      const CStringBuilder bytes =
          Base64UrlDecode(value.GetText(), value.GetLength(), kVendorIDBytes, true);
      // Only a full 16 bytes are accepted, since the format below reads b[0] to b[15]. The result
      // has 36 characters, grouped 8-4-4-4-12.
      if (mVendorDeviceUUID.IsEmpty() && bytes.GetLength() == kVendorIDBytes) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.GetText());
        mVendorDeviceUUID.AppendFormat(
            40, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
            b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
      }
    } else if (KeyIs(*pair, "D")) {
      // The filler completes the 64th bit that the writer left out.
      CStringBuilder completed(value);
      completed << "-";
      const CStringBuilder bytes = Base64UrlDecode(completed.GetText(), completed.GetLength(), 8, true);
      if (bytes.GetLength() == 8) {
        uint64_t reference = 0;
        for (int32_t i = 0; i < 8; ++i) {
          reference = (reference << 8) | static_cast<uint8_t>(bytes.GetText()[i]);
        }
        // Undoes the writer's shift by four and so discards the bits the filler supplied; its
        // digit value has no effect. Sent as 16, the reference comes back as 1. The shift is
        // unsigned, so the result is never negative.
        mSessionRef = static_cast<int64_t>(reference >> 4);
      }
    } else if (KeyIs(*pair, "P")) {
      const CStringBuilder bytes = Base64UrlDecode(value.GetText(), value.GetLength(), 32, true);
      // Nine bytes hold the version word and the kind; the instance id needs 17. With 10 to 16
      // bytes the surplus is ignored and mInstanceID stays unchanged. The zero checks let a later
      // "P" count only while both fields are still 0.
      if (mProductMBI == 0 && mProductCode == 0 && bytes.GetLength() >= 9) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.GetText());
        mProductMBI = ReadLittleEndian64(b);
        // Read as a signed byte, so 0xFF becomes -1.
        mProductCode = static_cast<int8_t>(b[8]);
        if (bytes.GetLength() >= 17) mInstanceID = ReadLittleEndian64(b + 9);
      }
    } else if (KeyIs(*pair, "ZPr")) {
      // An empty value keeps the version found so far, but text that cannot be parsed sets it to
      // unknown.
      if (!value.IsEmpty()) mZephrinVersion = ParseProtocolVersionText(value.GetText(), value.GetLength());
    }
  }
}

// Without a vendor id the result is empty, so callers can test for that. Otherwise the product
// code and instance id are both written, even when they are 0.
CStringBuilder ZPBonjourResolvedDetails::FormatUSID() const {
  CStringBuilder text;
  if (mVendorDeviceUUID.IsEmpty()) return text;
  text << kZPDeviceIDPrefix << mVendorDeviceUUID << kZPIDSeparator;
  text.AppendFormat(24, "%lld", static_cast<long long>(mProductCode));
  text << kZPIDSeparator;
  text.AppendFormat(24, "%lld", static_cast<long long>(mInstanceID));
  text << "]";
  return text;
}

void ZPBonjourResolvedDetails::Print(CStringBuilder& text) const {
  text << " mUTF8Name:" << mUTF8Name << " mVendorDeviceUUID:" << mVendorDeviceUUID;
  // Four numbers of at most 20 characters and 53 characters of labels make 133, which fits the
  // limit of 160. Raise the limit when adding a field.
  text.AppendFormat(160, " mSessionRef:%lld mProductMBI:%lld mProductCode:%lld mInstanceID:%lld",
                    static_cast<long long>(mSessionRef), static_cast<long long>(mProductMBI),
                    static_cast<long long>(mProductCode), static_cast<long long>(mInstanceID));
  text.AppendFormat(32, " mZephrinVersion:%u", mZephrinVersion);
}

// Interface index 0 means all interfaces in the DNS-SD API, and -1 keeps the service on this
// machine. A null name becomes empty.
CNetworkBonjourRegistration MakeServiceRegistration(const char* name, bool localOnly) {
  return CNetworkBonjourRegistration(kZPServiceType, localOnly ? -1 : 0, name != nullptr ? name : "",
                                     nullptr);
}

CNetworkBonjourServiceDetails MakeServiceDetails(const char* host, const char* name,
                                                 const uint8_t* vendorID,
                                                 const ApplicationDescriptor* descriptor,
                                                 int64_t instanceID) {
  CNetworkBonjourTXTRecord record = MakeCommonRecord("2", name, vendorID);
  // Without a descriptor no "P" is written, and an instanceID passed along with it is dropped.
  if (descriptor != nullptr) {
    // Layout of "P": bytes 0 to 7 the version word, byte 8 the kind, bytes 9 to 16 the instance
    // id. Only the first length bytes are set and encoded.
    uint8_t product[17];
    WriteLittleEndian64(product, MakeVersionWord(descriptor));
    product[8] = ProductKindByte(descriptor->applicationCode);
    int32_t length = 9;
    if (instanceID != 0) {
      WriteLittleEndian64(product + 9, instanceID);
      length = 17;
    }
    const CStringBuilder p = Base64UrlEncode(product, length, true);
    record.Append(CNetworkBonjourTXTPair("P", 1, p.GetText(), p.GetLength()));
  }
  return CNetworkBonjourServiceDetails(kZPDefaultServicePort, host != nullptr ? host : "", record);
}

// Differs from MakeServiceDetails in the port, in announcing version "1" and in carrying no "P".
CNetworkBonjourServiceDetails MakeUpgradeServiceDetails(const char* host, const char* name,
                                                        const uint8_t* vendorID) {
  return CNetworkBonjourServiceDetails(kZPUpgradeServicePort, host != nullptr ? host : "",
                                       MakeCommonRecord("1", name, vendorID));
}

int64_t GetSessionReference() {
  // Computed once, on the first call, and safe when threads race for it; later calls return the
  // same value, so all records of one process agree.
  static const int64_t reference = [] {
    // Nanoseconds become steps of 16 microseconds: 1,000,000,000 gives 1,000,000 and then 62,500.
    // The shift also frees the top four bits that the "D" encoding needs.
    const int64_t value = (UTimeBase::Now() / 1000) >> 4;
    return value != 0 ? value : int64_t{1};
  }();
  return reference;
}

// The id is built from the registration alone; displayName changes only the shown name. A
// registration without a name gives a default-constructed id.
ZPServiceSessionID MakeBrowseSessionID(const CNetworkBonjourRegistration& registration,
                                       const char* displayName) {
  const char* name = registration.GetName();
  if (name == nullptr || name[0] == 0) return ZPServiceSessionID();
  const char* type = registration.GetType();
  CStringBuilder id;
  id << kZPBasicBonjourIDPrefix << name << kZPIDSeparator << (type[0] != 0 ? type : nullptr)
     << kZPIDSeparator << registration.GetInterfaceIndex() << kZPIDSeparator
     << registration.GetDomain(true) << "]";
  const char* shown = displayName != nullptr && displayName[0] != 0 ? displayName : name;
  return ZPServiceSessionID(kSessionIDTypeBonjourBasic, shown, id.GetText(), 0);
}

// Tests the prefix only; what follows it may still be malformed. Null gives false.
bool IsBasicBonjourSessionID(const char* text) {
  return text != nullptr &&
         std::strncmp(text, kZPBasicBonjourIDPrefix, std::strlen(kZPBasicBonjourIDPrefix)) == 0;
}

// Recovers the name that MakeBrowseSessionID put between the prefix and the first separator.
// Another kind of id, or one without a separator, gives an empty text.
CStringBuilder BasicBonjourSessionIDName(const char* text) {
  CStringBuilder name;
  if (!IsBasicBonjourSessionID(text)) return name;
  const char* start = text + std::strlen(kZPBasicBonjourIDPrefix);
  const char* end = std::strstr(start, kZPIDSeparator);
  if (end != nullptr) name.Append(start, static_cast<int32_t>(end - start));
  return name;
}

// The atom holds two children, registration and then details. Details nest as record, list and
// pairs, followed by host and port. ReadRegistrationAtom and ReadDetailsAtom take them in just
// this order.
void WriteServerRegistrationAtom(CSerAtomPlainBuffer& atom,
                                 const CNetworkBonjourRegistration& registration,
                                 const CNetworkBonjourServiceDetails& details) {
  atom.InitAtom(kZPServerRegistrationCode);

  CSerAtomPlainBuffer rg;
  rg.InitAtom(kZPRegistrationAtomCode);
  AppendText(rg, registration.GetType());
  AppendText(rg, registration.GetName());
  AppendText(rg, registration.GetDomain());
  rg.AppendInt32Item(registration.GetInterfaceIndex());
  AppendBuilt(atom, rg);

  CSerAtomPlainBuffer list;
  list.InitAtom(kZPTXTListAtomCode);
  for (const CNetworkBonjourTXTPair* pair = details.GetTXTRecord().GetFirst(); pair != nullptr;
       pair = pair->GetNext()) {
    CSerAtomPlainBuffer entry;
    entry.InitAtom(kZPTXTPairAtomCode);
    entry.AppendTextItem(pair->GetKey());
    entry.AppendTextItem(pair->GetValue());
    AppendBuilt(list, entry);
  }
  // The list is wrapped and appended even when it has no pairs, because the reader takes both
  // atoms unconditionally.
  CSerAtomPlainBuffer txt;
  txt.InitAtom(kZPTXTRecordAtomCode);
  AppendBuilt(txt, list);
  CSerAtomPlainBuffer sd;
  sd.InitAtom(kZPServiceDetailsAtomCode);
  AppendBuilt(sd, txt);
  AppendText(sd, details.GetHost());
  const uint16_t port = details.GetPort();
  sd.AppendScalarItem(kSerItemUInt16, &port, 2);
  AppendBuilt(atom, sd);
}

void WriteDefaultServerRegistrationAtom(CSerAtomPlainBuffer& atom, const char* name,
                                        const ApplicationDescriptor* descriptor) {
  // The caller's name comes first, then the descriptor's application name, then the fixed text;
  // null and empty both count as missing.
  const char* chosen = name;
  if (chosen == nullptr || chosen[0] == 0) {
    chosen = descriptor != nullptr ? descriptor->applicationName : nullptr;
  }
  if (chosen == nullptr || chosen[0] == 0) chosen = "Zephrin Server";
  uint8_t machine[16] = {};
  MachineId(machine);
  const CNetworkBonjourServiceDetails details = MakeServiceDetails(nullptr, chosen, machine, descriptor, 0);
  // The registration gets the slug, while the chosen name itself travels in "I" of the details.
  const CStringBuilder instance = MakeSlug(chosen, kInstanceNameLimit);
  WriteServerRegistrationAtom(atom, MakeServiceRegistration(instance.GetText(), false), details);
}

// Turns layout errors into a result code. After a failure the outputs must not be used:
// registration may already be replaced when reading the details fails.
UlqResult ReadServerRegistrationAtom(CSerAtomRef atom, CNetworkBonjourRegistration& registration,
                                     CNetworkBonjourServiceDetails& details) {
  try {
    if (atom.IsNull() || atom.GetCode() != kZPServerRegistrationCode) ThrowSerLayoutError();
    CSerAtomCursor cursor(atom);
    const CSerAtomRef rg = cursor.TakeItem(kZPRegistrationAtomCode);
    const CSerAtomRef sd = cursor.TakeItem(kZPServiceDetailsAtomCode);
    registration = ReadRegistrationAtom(rg);
    details = ReadDetailsAtom(sd);
    return kResultSuccess;
  } catch (int code) {
    // The stop code must go on unwinding to end the thread, so it is not turned into a result.
    if (code == kStopCode) throw;
    // A thrown 0 is replaced, so that a failure is not returned as zero.
    return code != 0 ? code : kResultUnexpected;
  } catch (...) {
    return kResultUnexpected;
  }
}
