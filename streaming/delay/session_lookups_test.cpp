#include "streaming/delay/session_lookups.h"

#include <gtest/gtest.h>

#include "streaming/delay/testing/governor_fixtures.h"

namespace {

TEST(SessionLookups, OwnApplicationSources) {
  const struct {
    const char* name;
    const char* sourceType;
    uint64_t manufacturer, model;
    bool own;
  } cases[] = {
      {"byType", "Tarnix Phone 2.1", 0, 0, true},
      {"otherType", "Probex", 0, 0, false},
      {"makerWithOwnModel", "", kZPMakerManufacturerID, 0x54524E5800000002ull, true},
      {"makerWithOtherModel", "", kZPMakerManufacturerID, 7, false},
      {"olderMakerForm", "", kZPMakerManufacturerIDShifted, 7, true},
      {"stranger", "", 12345, 0x54524E5800000001ull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZPSourceDescription source;
    source.SourceType = CStringBuilder(c.sourceType);
    source.Manufacturer = c.manufacturer;
    source.ModelID = c.model;
    EXPECT_EQ(ZPIsOwnApplicationSource(source), c.own);
  }
}

TEST(SessionLookups, AnUnlinkedEndpointHasNothingToReport) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  ZPNetworkDiagnosticReading reading;
  EXPECT_FALSE(ZPReadEndpointNetworkDiagnostic(ZPEndpointPtr(endpoint.Get()), reading));
  EXPECT_FALSE(reading.present);
  EXPECT_EQ(ZPGetFirstConnectionDisturbanceTime(ZPEndpointPtr(endpoint.Get())), 0);
  EXPECT_EQ(ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(), FirstLiveConnectionID),
            nullptr);
}

}  // namespace
