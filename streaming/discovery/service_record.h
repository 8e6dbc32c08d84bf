#pragma once
// How a streaming server describes itself to clients: the DNS-SD service
// type and ports, the TXT record a server writes and a client reads into a
// ZPBonjourResolvedDetails record, the session ids derived from DNS-SD data,
// and the 'zpSR' atom that carries a server's registration over a direct
// connection.
//
//   ZPBonjourResolvedDetails details;
//   details.ReadTXTRecord(resolution.GetTXTRecord());   // one per reply
//   CStringBuilder device = details.FormatUSID();        // "[USID:%:...]"
//
// Everything read here comes from the network: TXT values are decoded with
// bounded decoders and the atom reader checks every child.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "base/system/application_descriptor.h"
#include "base/text/string_builder.h"
#include "net/dnssd/dnssd_session.h"
#include "streaming/discovery/service.h"

inline constexpr const char* kZPServiceType = "_calzephrin._tcp";
inline constexpr uint16_t kZPDefaultServicePort = 9372;
// A registration at this port asks its clients to upgrade; they filter it out.
inline constexpr uint16_t kZPUpgradeServicePort = 65534;
// The protocol version a current server writes ("ZPr").
inline constexpr uint32_t kZPCurrentProtocolVersion = 2;
// What a "ZPr" value out of range reads as.
inline constexpr uint32_t kZPUnknownProtocolVersion = 3;

inline constexpr uint32_t kZPServerRegistrationCode = MakeAtomCode("zpSR");
inline constexpr uint32_t kZPRegistrationAtomCode = MakeAtomCode("CbRg");
inline constexpr uint32_t kZPServiceDetailsAtomCode = MakeAtomCode("CbSD");
inline constexpr uint32_t kZPTXTRecordAtomCode = MakeAtomCode("CbTx");
inline constexpr uint32_t kZPTXTListAtomCode = MakeAtomCode("mxSL");
inline constexpr uint32_t kZPTXTPairAtomCode = MakeAtomCode("CbTu");

// Texts that open the session ids built from DNS-SD data.
inline constexpr const char* kZPBasicBonjourIDPrefix = "[UBID:%:";
inline constexpr const char* kZPDeviceIDPrefix = "[USID:%:";
inline constexpr const char* kZPIDSeparator = ":%:";

// What a client learns of a server from its TXT record (or registration).
struct ZPBonjourResolvedDetails {
  CStringBuilder mUTF8Name;
  CStringBuilder mVendorDeviceUUID;  // 8-4-4-4-12 lower-case hex, or empty
  int64_t mSessionRef = 0;
  int64_t mProductMBI = 0;
  int64_t mProductCode = 0;
  int64_t mInstanceID = 0;
  uint32_t mZephrinVersion = 0;  // 0 while no "ZPr" came

  // Applies a TXT record; may be called once per resolution reply: "I",
  // "D" and "ZPr" keep the last value, "N", "V" and "P" the first usable
  // one. Never fails: a value that does not decode leaves its fields.
  void ReadTXTRecord(const CNetworkBonjourTXTRecord& record);
  // "[USID:%:" device ":%:" product code ":%:" instance "]", or the empty
  // text without a device id.
  CStringBuilder FormatUSID() const;
  // " mUTF8Name:..." and the other six fields.
  void Print(CStringBuilder& text) const;
};

// The value of a "ZPr" TXT value: 1 to 9999 as written, anything else (not
// a number, out of range, too long) kZPUnknownProtocolVersion.
uint32_t ParseProtocolVersionText(const char* text, int32_t length);

// The registration of the protocol's service: type, name (empty for none),
// no domain, interface -1 when local only, else 0 (any).
CNetworkBonjourRegistration MakeServiceRegistration(const char* name, bool localOnly);
// A server's details: the TXT record ("ZPr", "I", "D", "V", "P"), the host
// (empty for none) and port 9372. vendorID is 16 bytes or null.
CNetworkBonjourServiceDetails MakeServiceDetails(const char* host, const char* name,
                                                 const uint8_t* vendorID,
                                                 const ApplicationDescriptor* descriptor,
                                                 int64_t instanceID);
// A "please upgrade" registration's details: "ZPr" 1, "I", "D", "V", port
// 65534.
CNetworkBonjourServiceDetails MakeUpgradeServiceDetails(const char* host, const char* name,
                                                        const uint8_t* vendorID);
// The process's session reference: the program clock in microseconds at
// first use, shifted right by 4 (never 0); the same value for the process.
int64_t GetSessionReference();

// The basic session id of a browsed registration: "[UBID:%:" name ":%:" type
// ":%:" interface ":%:" domain "]", named by displayName when given; the
// empty id for a registration without a name.
ZPServiceSessionID MakeBrowseSessionID(const CNetworkBonjourRegistration& registration,
                                       const char* displayName);
// Whether text is a basic DNS-SD id, and the name inside one (empty when
// text is none).
bool IsBasicBonjourSessionID(const char* text);
CStringBuilder BasicBonjourSessionIDName(const char* text);

// Fills atom with 'zpSR' { 'CbRg' {type, name, domain, interface},
// 'CbSD' { 'CbTx' { 'mxSL' { 'CbTu' {key, value} ... } }, host, port } }.
void WriteServerRegistrationAtom(CSerAtomPlainBuffer& atom,
                                 const CNetworkBonjourRegistration& registration,
                                 const CNetworkBonjourServiceDetails& details);
// The registration atom of a server known only by its name (else the
// descriptor's, else "Zephrin Server") and descriptor.
void WriteDefaultServerRegistrationAtom(CSerAtomPlainBuffer& atom, const char* name,
                                        const ApplicationDescriptor* descriptor);
// Reads a 'zpSR' atom: the registration is replaced once 'CbRg' has been
// read, the details once 'CbSD' has. 0, kSerLayoutError for any other
// layout, E_UNEXPECTED for an exception that carries no code; the stop code
// is thrown on.
UlqResult ReadServerRegistrationAtom(CSerAtomRef atom, CNetworkBonjourRegistration& registration,
                                     CNetworkBonjourServiceDetails& details);
