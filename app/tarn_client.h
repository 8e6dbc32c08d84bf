#pragma once
// The engine's streaming client: the product's callbacks (ZPTarnCallbacks),
// the client's tuning record, the description the service gives of itself
// to the phone and the ZPChannelClient made from them, its statistics
// labelled, connected to the connection manager, with discovery running.
//
//   CCountedPtr<ZPChannelClient> client;
//   MakeTarnChannelClient(&client, GetApplicationDescriptor(), &manager, nullptr);
//   if (!client) ...  // logged "Error {0} starting ZPTarnState"
//
// The library's lines reach the application log through a ZPTarnLogger
// (through the client's own log file first when no logger is given).
#include <cstdint>
#include <string>

#include "app/host_facts.h"
#include "app/tarn_callbacks.h"
#include "base/logging/relay_logger.h"
#include "streaming/client/channel_client.h"
#include "streaming/session/peer_descriptions.h"

struct ApplicationDescriptor;
class ConnectionObserver;

// The client's name: its log file is "TarnixServiceLog.txt", its setting
// files start with it.
inline constexpr char kTarnClientName[] = "Tarnix";
inline constexpr char kTarnStatisticsTitle[] = "Tarnix Statistics";
// Used when the computer name cannot be read.
inline constexpr char kTarnFallbackComputerName[] = "WindowsPC";

// "Windows_<major>_<minor>_<release>_<build>_<arch>_<type>_<level>_<revision>".
std::string FormatDestinationType(const ZPHostFacts& host);
// "Platform: ... - CPUs: N - MHz: N - Flags: ... - Features: upSSE2 ...."
std::string FormatPlatformLine(int32_t cpuCount, uint32_t mhz, uint32_t featureWord);
// "VQS" and the descriptor's number, or " " and its build date, or its
// version text.
std::string FormatStatisticsLabel(const ApplicationDescriptor* descriptor);

// The description of this service for the phone (descriptor may be null).
void BuildDestinationDescription(ZPDestinationDescription& out, const ApplicationDescriptor* descriptor);
void BuildDestinationDescription(ZPDestinationDescription& out, const ApplicationDescriptor* descriptor,
                                 const ZPHostFacts& host);

// The client's tuning record as this service sets it.
ZPChannelClientParameters MakeTarnClientParameters();

// out receives the running client (one reference), or null after the
// failure was logged. logger: the client log's replacement (null: the
// client makes its own log file).
void MakeTarnChannelClient(CCountedPtr<ZPChannelClient>* out, const ApplicationDescriptor* descriptor,
                           ConnectionObserver* manager, const CCountedPtr<CRelayLogger>& logger);

// The client's callbacks as ZPTarnCallbacks; throws kResultPointer (an
// int) when the client is null or has other callbacks.
ZPTarnCallbacksPtr GetTarnCallbacks(ZPChannelClient* client);
