// The service shell on the Windows service control manager, the console's
// input and the WLAN dump.
#include <windows.h>
#include <conio.h>
#include <wlanapi.h>

#include <cstdio>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/service_shell.h"

namespace {

SERVICE_STATUS_HANDLE gServiceStatusHandle = nullptr;
void (*gControlHandler)(uint32_t) = nullptr;
void (*gServiceMain)(int32_t, char**) = nullptr;

void WINAPI ServiceControlTrampoline(DWORD control) {
  if (gControlHandler != nullptr) gControlHandler(uint32_t(control));
}

void WINAPI ServiceMainTrampoline(DWORD argc, LPSTR* argv) {
  if (gServiceMain != nullptr) gServiceMain(int32_t(argc), argv);
}

// Closes a service control manager handle at the end of a scope.
struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

const char* WlanStateText(WLAN_INTERFACE_STATE state) {
  switch (state) {
    case wlan_interface_state_not_ready:
      return "Not ready\n";
    case wlan_interface_state_connected:
      return "Connected\n";
    case wlan_interface_state_ad_hoc_network_formed:
      return "First node in a ad hoc network\n";
    case wlan_interface_state_disconnecting:
      return "Disconnecting\n";
    case wlan_interface_state_disconnected:
      return "Not connected\n";
    case wlan_interface_state_associating:
      return "Attempting to associate with a network\n";
    case wlan_interface_state_discovering:
      return "Auto configuration is discovering settings for the network\n";
    case wlan_interface_state_authenticating:
      return "In process of authenticating\n";
    default:
      return nullptr;
  }
}

void PrintWlanState(WLAN_INTERFACE_STATE state) {
  if (const char* text = WlanStateText(state)) {
    std::fputs(text, stdout);
  } else {
    std::printf("Unknown state %ld\n", long(state));
  }
}

}  // namespace

bool HostRegisterControlHandler(const char* name, void (*handler)(uint32_t control)) {
  gControlHandler = handler;
  gServiceStatusHandle = RegisterServiceCtrlHandlerA(name, ServiceControlTrampoline);
  return gServiceStatusHandle != nullptr;
}

bool HostSetServiceStatus(const ServiceStatusRecord& record) {
  SERVICE_STATUS status = {};
  status.dwServiceType = record.serviceType;
  status.dwCurrentState = record.currentState;
  status.dwControlsAccepted = record.controlsAccepted;
  status.dwWin32ExitCode = record.win32ExitCode;
  status.dwServiceSpecificExitCode = record.serviceSpecificExitCode;
  status.dwCheckPoint = record.checkPoint;
  status.dwWaitHint = record.waitHint;
  return SetServiceStatus(gServiceStatusHandle, &status) != FALSE;
}

bool HostRunServiceDispatcher(const char* name, void (*serviceMain)(int32_t argc, char** argv)) {
  gServiceMain = serviceMain;
  char serviceName[64] = {};
  lstrcpynA(serviceName, name, int(sizeof(serviceName)));
  const SERVICE_TABLE_ENTRYA table[] = {{serviceName, ServiceMainTrampoline}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) != FALSE;
}

bool HostProgramPath(char* path, uint32_t size) {
  const DWORD length = GetModuleFileNameA(nullptr, path, size);
  return length != 0 && length < size;
}

bool HostCreateService(const char* quotedPath) {
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.handle == nullptr) return false;
  ScHandle service(CreateServiceA(manager.handle, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quotedPath,
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.handle == nullptr) return false;
  std::wstring description(kServiceDescription, kServiceDescription + sizeof(kServiceDescription) - 1);
  SERVICE_DESCRIPTIONW text = {description.data()};
  ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &text);
  return true;
}

int32_t QueryServiceState(const char* name) {
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (manager.handle == nullptr) return 0;
  ScHandle service(OpenServiceA(manager.handle, name, SERVICE_QUERY_STATUS));
  if (service.handle == nullptr) return 0;
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                            &needed)) {
    return 0;
  }
  return int32_t(status.dwCurrentState);
}

int32_t DumpWlanInterfaces() {
  HANDLE client = nullptr;
  DWORD negotiated = 0;
  DWORD result = WlanOpenHandle(2, nullptr, &negotiated, &client);
  if (result != ERROR_SUCCESS) {
    std::printf("WlanOpenHandle failed with error: %u\n", unsigned(result));
    return 1;
  }
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  result = WlanEnumInterfaces(client, nullptr, &list);
  if (result != ERROR_SUCCESS) {
    std::printf("WlanEnumInterfaces failed with error: %u\n", unsigned(result));
    WlanCloseHandle(client, nullptr);
    return 1;
  }
  int32_t answer = 0;
  std::printf("Num Entries: %lu\n", static_cast<unsigned long>(list->dwNumberOfItems));
  std::printf("Current Index: %lu\n", static_cast<unsigned long>(list->dwIndex));
  for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& item = list->InterfaceInfo[i];
    std::printf("  Interface Index[%u]:\t %lu\n", unsigned(i), static_cast<unsigned long>(i));
    std::printf("  Interface State[%d]:\t ", int(i));
    PrintWlanState(item.isState);
    if (item.isState != wlan_interface_state_connected) continue;
    PWLAN_CONNECTION_ATTRIBUTES attributes = nullptr;
    DWORD size = sizeof(WLAN_CONNECTION_ATTRIBUTES);
    WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
    result = WlanQueryInterface(client, &item.InterfaceGuid, wlan_intf_opcode_current_connection, nullptr, &size,
                                reinterpret_cast<PVOID*>(&attributes), &type);
    if (result != ERROR_SUCCESS) {
      std::printf("WlanQueryInterface failed with error: %u\n", unsigned(result));
      answer = 1;
      continue;
    }
    std::printf("  WLAN_CONNECTION_ATTRIBUTES for this interface\n");
    std::printf("  Interface State:\t ");
    PrintWlanState(attributes->isState);
    std::printf("  Connection Mode:\t %d\n", int(attributes->wlanConnectionMode));
    const DOT11_SSID& ssid = attributes->wlanAssociationAttributes.dot11Ssid;
    std::printf("  SSID:\t\t ");
    for (ULONG k = 0; k < ssid.uSSIDLength && k < DOT11_SSID_MAX_LENGTH; ++k) std::printf("%c", int(ssid.ucSSID[k]));
    std::printf("\n");
    std::printf("  BSS Network type:\t %d\n", int(attributes->wlanAssociationAttributes.dot11BssType));
    std::printf("  MAC address:\t ");
    for (int k = 0; k < 6; ++k) {
      std::printf(k == 5 ? "%.2X\n" : "%.2X-", unsigned(attributes->wlanAssociationAttributes.dot11Bssid[k]));
    }
    std::printf("  PHY network type:\t %d\n", int(attributes->wlanAssociationAttributes.dot11PhyType));
    std::printf("    PHY index:\t\t %u\n", unsigned(attributes->wlanAssociationAttributes.uDot11PhyIndex));
    std::printf("    Signal Quality:\t %d\n", int(attributes->wlanAssociationAttributes.wlanSignalQuality));
    std::printf("    Receiving Rate:\t %ld\n", long(attributes->wlanAssociationAttributes.ulRxRate));
    std::printf("    Transmission Rate:\t %ld\n", long(attributes->wlanAssociationAttributes.ulTxRate));
    std::printf("  Security enabled:\t %s", attributes->wlanSecurityAttributes.bSecurityEnabled ? "Yes\n" : "No\n");
    std::printf("  802.1X enabled:\t %s", attributes->wlanSecurityAttributes.bOneXEnabled ? "Yes\n" : "No\n");
    std::printf("  Authentication Algorithm: ");
    switch (attributes->wlanSecurityAttributes.dot11AuthAlgorithm) {
      case DOT11_AUTH_ALGO_80211_OPEN: std::printf("802.11 Open\n"); break;
      case DOT11_AUTH_ALGO_80211_SHARED_KEY: std::printf("802.11 Shared\n"); break;
      case DOT11_AUTH_ALGO_WPA: std::printf("WPA\n"); break;
      case DOT11_AUTH_ALGO_WPA_PSK: std::printf("WPA-PSK\n"); break;
      case DOT11_AUTH_ALGO_WPA_NONE: std::printf("WPA-None\n"); break;
      case DOT11_AUTH_ALGO_RSNA: std::printf("RSNA\n"); break;
      case DOT11_AUTH_ALGO_RSNA_PSK: std::printf("RSNA with PSK\n"); break;
      default:
        std::printf("Other (%lu)\n", static_cast<unsigned long>(attributes->wlanSecurityAttributes.dot11AuthAlgorithm));
    }
    std::printf("  Cipher Algorithm:\t ");
    switch (attributes->wlanSecurityAttributes.dot11CipherAlgorithm) {
      case DOT11_CIPHER_ALGO_NONE: std::printf("None\n"); break;
      case DOT11_CIPHER_ALGO_WEP40: std::printf("WEP-40\n"); break;
      case DOT11_CIPHER_ALGO_TKIP: std::printf("TKIP\n"); break;
      case DOT11_CIPHER_ALGO_CCMP: std::printf("CCMP\n"); break;
      case DOT11_CIPHER_ALGO_WEP104: std::printf("WEP-104\n"); break;
      case DOT11_CIPHER_ALGO_WEP: std::printf("WEP\n"); break;
      default:
        std::printf("Other (0x%x)\n", unsigned(attributes->wlanSecurityAttributes.dot11CipherAlgorithm));
    }
    WlanFreeMemory(attributes);
  }
  WlanFreeMemory(list);
  WlanCloseHandle(client, nullptr);
  return answer;
}

// ---- Console input

// Keys read by a thread that blocks in ReadFile, for an input that cannot
// be peeked at (a file, or under Wine a pipe of the host system); shared
// with that thread, which outlives the reader when it is still blocked.
struct BlockingConsoleKeys {
  std::mutex mutex;
  std::deque<int32_t> keys;
};

struct ConsoleInput::State {
  HANDLE input = nullptr;
  bool console = false;
  bool saved = false;
  DWORD mode = 0;
  std::shared_ptr<BlockingConsoleKeys> blocking;
};

namespace {

void StartBlockingKeyReader(HANDLE input, std::shared_ptr<BlockingConsoleKeys> keys) {
  std::thread([input, keys] {
    unsigned char byte = 0;
    DWORD read = 0;
    while (ReadFile(input, &byte, 1, &read, nullptr) && read == 1) {
      std::lock_guard<std::mutex> lock(keys->mutex);
      keys->keys.push_back(byte);
    }
  }).detach();
}

}  // namespace

ConsoleInput::ConsoleInput() : mState(new State()) {
  mState->input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  mState->console = mState->input != nullptr && mState->input != INVALID_HANDLE_VALUE &&
                    GetConsoleMode(mState->input, &mode) != FALSE;
}

ConsoleInput::~ConsoleInput() { delete mState; }

void ConsoleInput::EnterRawMode() {
  if (!mState->console) return;
  if (GetConsoleMode(mState->input, &mState->mode)) mState->saved = true;
  SetConsoleMode(mState->input, 0);
}

void ConsoleInput::Restore() {
  if (!mState->saved) return;
  SetConsoleMode(mState->input, mState->mode);
  mState->saved = false;
}

bool ConsoleInput::ReadWaitingKey(int32_t* key) {
  if (mState->console) {
    if (!_kbhit()) return false;
    *key = _getch();
    return true;
  }
  if (mState->input == nullptr || mState->input == INVALID_HANDLE_VALUE) return false;
  if (!mState->blocking) {
    // Input redirected from a pipe: a byte that is there counts as a key.
    DWORD available = 0;
    if (PeekNamedPipe(mState->input, nullptr, 0, nullptr, &available, nullptr)) {
      if (available == 0) return false;
      unsigned char byte = 0;
      DWORD read = 0;
      if (!ReadFile(mState->input, &byte, 1, &read, nullptr) || read != 1) return false;
      *key = byte;
      return true;
    }
    // The writer closed the pipe: no key will come.
    if (GetLastError() == ERROR_BROKEN_PIPE) return false;
    // Not a pipe that can be peeked at: every byte it gives is a key, read
    // as it comes by a thread of its own.
    mState->blocking = std::make_shared<BlockingConsoleKeys>();
    StartBlockingKeyReader(mState->input, mState->blocking);
  }
  std::lock_guard<std::mutex> lock(mState->blocking->mutex);
  if (mState->blocking->keys.empty()) return false;
  *key = mState->blocking->keys.front();
  mState->blocking->keys.pop_front();
  return true;
}
