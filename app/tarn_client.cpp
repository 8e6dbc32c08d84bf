/*
 * Builds and starts the product's channel client. Registry values, the computer name and processor
 * facts become a host record, which the Format functions turn into text; that text, the
 * application descriptor and the process's origin record fill the destination description.
 * MakeTarnChannelClient joins this description with fixed parameters and a callbacks object, then
 * sets labels, connection link and handshake key before discovery starts. The ZPTarnCallbacks
 * methods at the end answer the library's questions about settings and service instructions.
 */
#include "app/tarn_client.h"

#include <cstring>
#include <new>

#include "app/app_settings.h"
#include "base/objects/result.h"
#include "base/system/application_descriptor.h"
#include "base/system/build_stamp.h"
#include "base/system/cpu_features.h"
#include "base/system/module_origin.h"
#include "base/system/registry_store.h"
#include "sockets/io/zp_tarn_logger.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/delay/delay_governor_vocabulary.h"
// Last: spdlog reaches the Windows headers.
#include "app/app_log.h"

namespace {

constexpr int32_t kTarnMaxModelId = 20000;
constexpr int32_t kTarnPlatformLineLimit = 2047;
// FormatBuildStamp's offset argument for the statistics label: out of range,
// so the stamp is shown at its standard offset.
constexpr int64_t kTarnLabelUtcOffset = 10'000'000;

// The bits of the feature word the platform line names, in its order.
constexpr int32_t kTarnPlatformFeatures[] = {
    kFeatureAltivec, kFeatureSSE2,  kFeatureSSE3,  kFeatureSSSE3,          kFeatureSSE4_1,
    kFeatureSSE4_2,  kFeatureSSE4a, kFeatureSSE5,  kFeature64Bit,          kFeatureNEON,
    kFeatureARMv7,   kFeatureHyperthreading,       kFeatureAVX,            kFeatureAVX2,
};

// A registry value as text: a DWORD in decimal, a string as it is (up to
// its terminator), anything else or nothing empty.
std::string ReadVersionField(const char* name) {
  // The buffer starts zeroed and the read is offered 255 of its 256 bytes, so the last byte stays
  // a terminator.
  char buffer[256] = {};
  uint32_t length = 0, type = 0;
  if (RegistryReadValue(kRegistryLocalMachine, kWindowsVersionKey, name, buffer, sizeof(buffer) - 1, &length,
                        &type) != 0) {
    return std::string();
  }
  // A DWORD counts only with its full four bytes; another length falls through to the empty
  // string.
  if (type == kRegTypeDword && length == 4) {
    uint32_t value = 0;
    std::memcpy(&value, buffer, 4);
    return std::to_string(value);
  }
  if (type == kRegTypeString || type == kRegTypeExpandString) {
    // The length is clamped to the buffer before strnlen looks for the terminator: "2009" stored
    // with its zero is 5 bytes and gives 4 characters.
    const size_t bytes = length < sizeof(buffer) ? length : sizeof(buffer) - 1;
    return std::string(buffer, strnlen(buffer, bytes));
  }
  return std::string();
}

}  // namespace

// The order here is the order of versionFields, and so of the fields in the destination type text.
const char* const kWindowsVersionValues[4] = {"CurrentMajorVersionNumber", "CurrentMinorVersionNumber", "ReleaseID",
                                              "CurrentBuildNumber"};

ZPHostFacts ReadHostFacts() {
  ZPHostFacts facts;
  for (int32_t i = 0; i < 4; ++i) facts.versionFields[i] = ReadVersionField(kWindowsVersionValues[i]);
  facts.hasComputerName = ReadComputerName(facts.computerName);
  ReadProcessorFacts(facts);
  return facts;
}

std::string FormatDestinationType(const ZPHostFacts& host) {
  std::string text = "Windows_";
  // An empty field still adds its underscore, which keeps later fields in position: 10, 0, nothing
  // and 19045 give "Windows_10_0__19045_".
  for (const std::string& field : host.versionFields) text += field + "_";
  text += std::to_string(host.architecture) + "_" + std::to_string(host.processorType) + "_" +
          std::to_string(host.level) + "_" + std::to_string(host.revision);
  return text;
}

std::string FormatPlatformLine(int32_t cpuCount, uint32_t mhz, uint32_t featureWord) {
  std::string text = std::string("Platform: ") + PlatformBuildDescription() + " - CPUs: " + std::to_string(cpuCount) +
                     " - MHz: " + std::to_string(int32_t(mhz)) + " - Flags: " + PlatformBuildFlags() +
                     " - Features:";
  for (int32_t bit : kTarnPlatformFeatures) {
    // The table holds bit positions, not masks: a word of 5 names bits 0 and 2 if the table lists
    // them. Nothing is put between labels here, so any separator must be part of the label.
    if ((featureWord >> bit) & 1u) text += FeatureLabel(bit);
  }
  text += ".";
  // The cut comes after the closing period, so an overlong line loses its end, period included.
  if (text.size() > size_t(kTarnPlatformLineLimit)) text.resize(size_t(kTarnPlatformLineLimit));
  return text;
}

std::string FormatStatisticsLabel(const ApplicationDescriptor* descriptor) {
  std::string label = "VQS";
  if (descriptor == nullptr) return label;
  // The first source present wins: a number 123 gives "VQS123", otherwise a build stamp adds a
  // space and its date, otherwise the version text follows with no space. With none of them the
  // label stays "VQS".
  if (descriptor->lowNumber != 0) {
    label += std::to_string(descriptor->lowNumber);
  } else if (descriptor->buildStamp != 0) {
    char date[12] = {}, time[9] = {};
    FormatBuildStamp(date, time, descriptor->buildStamp, kTarnLabelUtcOffset);
    label += " ";
    label += date;
  } else if (descriptor->versionText != nullptr) {
    label += descriptor->versionText;
  }
  return label;
}

// Only the type and computer name come from the host argument. Processor count, speed, feature
// word and module origin are read from the running process, even when the caller supplies its own
// host facts.
void BuildDestinationDescription(ZPDestinationDescription& out, const ApplicationDescriptor* descriptor,
                                 const ZPHostFacts& host) {
  out.Sink = kZPSinkInfrastructure;
  out.Hardware = kZPHardwareWindowsComputer;
  out.Subgroup = uint64_t(TarnClientWin);
  out.ModelID = 0;
  // Numbers from 1 to 20000 pass; 0, negatives and 20001 leave the model at 0, although the
  // statistics label shows any nonzero number.
  if (descriptor != nullptr && descriptor->lowNumber >= 1 && descriptor->lowNumber <= kTarnMaxModelId) {
    out.ModelID = uint64_t(descriptor->lowNumber);
  }
  out.Signature = 0;
  out.Manufacturer = kZPMakerManufacturerID;
  const int64_t stamp = descriptor != nullptr ? descriptor->buildStamp : 0;
  // Testing for a positive stamp before the cast keeps a negative one from turning into a huge
  // unsigned date.
  out.UpdateDate = uint64_t(stamp > 0 ? stamp : GetBuildStamp(0));

  const std::string type = FormatDestinationType(host);
  out.DestinationType.Assign(type.data(), int32_t(type.size()));
  const std::string name = host.hasComputerName ? host.computerName : std::string(kTarnFallbackComputerName);
  out.Destination.Assign(name.data(), int32_t(name.size()));
  std::string version =
      descriptor != nullptr && descriptor->applicationName != nullptr ? descriptor->applicationName : "ZPTarnixService";
  if (descriptor != nullptr && descriptor->versionText != nullptr) {
    version += " ";
    version += descriptor->versionText;
  }
  out.Version.Assign(version.data(), int32_t(version.size()));
  const std::string platform = FormatPlatformLine(GetProcessorCount(), GetProcessorMHz(), GetFeatureWord());
  out.Platform.Assign(platform.data(), int32_t(platform.size()));
  out.CPUCount = GetProcessorCount();
  out.CPUSpeed = int32_t(GetProcessorMHz());
  // The process's origin record rides in the description's carried words:
  // boot, process and module identifiers, then the three hop counts.
  const CModuleOrigin& origin = GetLocalModuleOrigin();
  // Each identifier is a pair of 64-bit words: the process pair, i = 1, lands in Extra64[2] and
  // Extra64[3].
  const uint64_t* ids[3] = {origin.bootId, origin.processId, origin.moduleId};
  for (int32_t i = 0; i < 3; ++i) {
    out.Extra64[2 * i] = ids[i][0];
    out.Extra64[2 * i + 1] = ids[i][1];
  }
  out.Extra32[0] = origin.bootHops;
  out.Extra32[1] = origin.processHops;
  out.Extra32[2] = origin.moduleHops;
}

void BuildDestinationDescription(ZPDestinationDescription& out, const ApplicationDescriptor* descriptor) {
  BuildDestinationDescription(out, descriptor, ReadHostFacts());
}

ZPChannelClientParameters MakeTarnClientParameters() {
  ZPChannelClientParameters parameters;
  parameters.mSettings = MakeDelayGovernorSettings(5'000'000'000, 50'000'000, 0.0);
  parameters.mProfile = MakeFactoryTargetDelayProfile();
  parameters.mStreamChoice = -1;
  parameters.mSelectionFlags = 0;
  parameters.SetLatencyInfo(nullptr, 0);
  parameters.mSoftwareDecodingBitRate = 4'000'000;
  parameters.mSharedFillerEra = true;
  return parameters;
}

// The caller ends up with either a started client or an empty pointer: out is cleared first and
// assigned only after StartDiscovery returns.
void MakeTarnChannelClient(CCountedPtr<ZPChannelClient>* out, const ApplicationDescriptor* descriptor,
                           ConnectionObserver* manager, const CCountedPtr<CRelayLogger>& logger) {
  if (out == nullptr) return;
  out->Clear();
  try {
    // The library's lines end in the application log; the callbacks' client
    // log (made when logger is null) sits in front of it.
    CCountedPtr<CRelayLogger> tarnLogger(new ZPTarnLogger(GetAppLogger()));
    ZPTarnCallbacksPtr callbacks(new ZPTarnCallbacks(tarnLogger, logger));
    CCountedPtr<ZPChannelClient> client;
    {
      const ZPChannelClientParameters parameters = MakeTarnClientParameters();
      ZPDestinationDescription destination;
      BuildDestinationDescription(destination, descriptor);
      client = CCountedPtr<ZPChannelClient>(
          new ZPChannelClient(CCountedPtr<ZPChannelClientCallbacks>(callbacks), destination, parameters));
    }
    const std::string label = FormatStatisticsLabel(descriptor);
    ZPStatisticsSettings& statistics = client->GetStatisticsSettings();
    statistics.mLabel.Assign(label.data(), int32_t(label.size()));
    // sizeof counts the terminator, hence the minus one. This needs the title to be declared as an
    // array, since a pointer would give its own size.
    statistics.mSecondLabel.Assign(kTarnStatisticsTitle, int32_t(sizeof(kTarnStatisticsTitle) - 1));
    // The link is set before discovery starts because the callbacks log an error for a video frame
    // that arrives without one.
    callbacks->SetConnectionLink(manager);
    const CAtomHandshakeKey key = ReadHandshakeKey();
    // An invalid key is logged but does not count as a failed start, so the caller still receives
    // a client.
    if (!key.IsValid()) {
      AppLog(spdlog::level::err, "No valid \"HandshakeKey\" setting: phones cannot connect.");
    }
    ZPSetHandshakeKey(key);
    client->StartDiscovery();
    *out = client;
  } catch (int code) {
    // A thrown int has its value logged; other exceptions, such as std::bad_alloc, reach the
    // handler below, which has no code to show.
    AppLog(spdlog::level::err, "Error {0} starting ZPTarnState", code);
    out->Clear();
  } catch (...) {
    AppLog(spdlog::level::err, "Error starting ZPTarnState");
    out->Clear();
  }
}

ZPTarnCallbacksPtr GetTarnCallbacks(ZPChannelClient* client) {
  if (client == nullptr) ThrowIfFailed(kResultPointer);
  // The cast fails for a client built with another callbacks class, which is then reported with
  // the same code as a null client.
  ZPTarnCallbacks* callbacks = dynamic_cast<ZPTarnCallbacks*>(client->GetCallbacks().Get());
  if (callbacks == nullptr) ThrowIfFailed(kResultPointer);
  return ZPTarnCallbacksPtr(callbacks);
}

// ---- The two callbacks operations that adapt the library to the product

int32_t ZPTarnCallbacks::GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder* text) {
  // The text settings (the GPU names) have no registry value.
  if (text != nullptr) return -1;
  return ReadNamedSetting(setting.GetName());
}

ZPServiceInstructions ZPTarnCallbacks::MakeServiceInstructions(ZPAutoBrowserWrapper* wrapper) {
  // The base class fills the instructions first; setting the flag before this call would lose it.
  ZPServiceInstructions instructions = ZPChannelClientCallbacks::MakeServiceInstructions(wrapper);
  // Every connection of the outgoing session carries the product's flag.
  instructions.mFlag = 1;
  return instructions;
}
