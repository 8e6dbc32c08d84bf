#include "streaming/discovery/synthetic_service.h"

#include "base/tasks/control_agent.h"

// ---- ZPSyntheticResolvingService

ZPSyntheticResolvingService::ZPSyntheticResolvingService(const CCountedPtr<CRelayLogger>& logger,
                                                         const ZPServiceSessionID& basicID,
                                                         const ZPServiceSessionID& idealID,
                                                         const ZPServiceAddress& address1,
                                                         const ZPServiceAddress& address2)
    : ZPResolvingService(logger), mBasicID(basicID), mIdealID(idealID) {
  AddAddress(address1);
  AddAddress(address2);
  SetResult(0);
}

ZPSyntheticResolvingService::ZPSyntheticResolvingService(const CCountedPtr<CRelayLogger>& logger,
                                                         const ZPServiceSessionID& basicID,
                                                         const ZPServiceAddress& address1,
                                                         const ZPServiceAddress& address2)
    : ZPSyntheticResolvingService(logger, basicID, ZPServiceSessionID(), address1, address2) {}

ZPSyntheticResolvingService::~ZPSyntheticResolvingService() = default;

void ZPSyntheticResolvingService::AddAddress(const ZPServiceAddress& address) {
  if (!address.IsUnset()) mAddresses.push_back(address);
}

void ZPSyntheticResolvingService::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " BasicID:";
  mBasicID.Print(text);
  text << " IdealID:";
  mIdealID.Print(text);
  text << " Addresses:";
  PrintServiceAddressList(text, mAddresses);
  text << " InterfaceIndex:" << mInterfaceIndex << "]";
}

ZPServiceAddressList ZPSyntheticResolvingService::GetAddresses() { return mAddresses; }

ZPServiceSessionID ZPSyntheticResolvingService::GetSessionID(ZPSessionIDKind kind) {
  switch (kind) {
    case ZPSessionIDKind::Basic:
      return mBasicID;
    case ZPSessionIDKind::Ideal:
      return mIdealID;
    default:
      return mIdealID.mType != kSessionIDTypeNone ? mIdealID : mBasicID;
  }
}

int32_t ZPSyntheticResolvingService::GetInterfaceIndex() { return mInterfaceIndex; }

CStringBuilder ZPSyntheticResolvingService::GetInterfaceName() {
  CStringBuilder name("eth");
  name << mInterfaceIndex;
  return name;
}

uint32_t ZPSyntheticResolvingService::GetProtocolVersion() { return 2; }

// ---- ZPSyntheticServiceBrowser

namespace {

struct SyntheticEntry {
  const char* idealName;  // null: no ideal session id
  const char* idealID;
  int64_t idealRef;
  const char* basicName;
  const char* basicID;
  const char* address1;
  const char* address2;
  int64_t addressRef;
  int32_t interfaceIndex;  // of the service and of its address entries
};

constexpr const char* kFooIdeal = "[XOI:%:foo-asdasd-asdasd-ideal]";
constexpr const char* kFooBasic = "[XOB:%:foo.asdasd.basic]";
constexpr const char* kBarIdeal = "[XOI:%:bar-asdasd-asdasd-ideal]";
constexpr const char* kBarBasic = "[XOB:%:bar.asdasd.basic]";
constexpr const char* kEvilIdeal = "[XOI:%:evil-foo-asdasd-asdasd-ideal]";
constexpr const char* kBazBasic = "[XOB:%:baz.asdasd.basic]";

constexpr SyntheticEntry kSyntheticEntries[] = {
    {"Foo Serv ", kFooIdeal, 123, "fooserv", kFooBasic, "192.168.1.55:1234", "224.0.12.34:1234",
     123, 0},
    {"Foo Serv ", kFooIdeal, 456, "fooserv", kFooBasic, "192.168.1.88:1234", "224.0.56.78:1234",
     456, 0},
    {"Bar Serv ", kBarIdeal, 1000, "barserv", kBarBasic, "192.168.1.99:1234",
     "224.0.90.101:1234", 1000, 0},
    {"Bar Serv ", kBarIdeal, 1000, "barserv", kBarBasic, "192.168.1.99:1234",
     "224.0.90.101:1234", 1000, 1},
    {"Evil Foo Serv ", kEvilIdeal, 123, "fooserv", kFooBasic, "192.168.1.101:1234",
     "224.0.200.1:1234", 123, 0},
    {"Evil Foo Serv ", kEvilIdeal, 456, "fooserv", kFooBasic, "192.168.1.102:9999",
     "224.0.200.2:9999", 456, 0},
    {nullptr, nullptr, 0, "bazserv", kBazBasic, "192.168.1.123:4848", "224.0.222.22:4848", 0, 0},
    {nullptr, nullptr, 0, "bazserv", kBazBasic, "192.168.1.123:4848", "224.0.222.22:4848", 0, 1},
};

ZPSyntheticResolvingServicePtr MakeSyntheticService(const CCountedPtr<CRelayLogger>& logger,
                                                    const SyntheticEntry& entry) {
  const ZPServiceSessionID basic(kSessionIDTypeSyntheticBasic, entry.basicName, entry.basicID, 0);
  const ZPServiceAddress first(CNetworkAddress::Parse(entry.address1), entry.addressRef,
                               entry.interfaceIndex);
  const ZPServiceAddress second(CNetworkAddress::Parse(entry.address2), entry.addressRef,
                                entry.interfaceIndex);
  ZPSyntheticResolvingServicePtr service;
  if (entry.idealID != nullptr) {
    const ZPServiceSessionID ideal(kSessionIDTypeSyntheticIdeal, entry.idealName, entry.idealID,
                                   entry.idealRef);
    service = new ZPSyntheticResolvingService(logger, basic, ideal, first, second);
  } else {
    service = new ZPSyntheticResolvingService(logger, basic, first, second);
  }
  service->SetInterfaceIndex(entry.interfaceIndex);
  return service;
}

}  // namespace

ZPSyntheticServiceBrowser::ZPSyntheticServiceBrowser(const CCountedPtr<CRelayLogger>& logger)
    : TZPServiceBrowser<ZPSyntheticResolvingService>(logger) {}

ZPSyntheticServiceBrowser::~ZPSyntheticServiceBrowser() = default;

bool ZPSyntheticServiceBrowser::IsBrowsing() { return true; }

void ZPSyntheticServiceBrowser::DoRunThreadLoop() {
  for (const SyntheticEntry& entry : kSyntheticEntries) {
    ProcessAddedService(MakeSyntheticService(GetLogger(), entry));
  }
  // Nothing changes from here on: wait for the abort, whose stop code ends
  // the loop.
  UlqTimeout<0> forever = UlqTimeout<0>::Forever();
  int64_t step = kNoStep;
  while (SleepWithAgent(forever, GetAgent(), step)) {
  }
}
