#include "app/connection_manager.h"

#include <cstdio>

#include "app/app_log.h"
#include "base/threads/mx_threads.h"

const char* ConnectionManagerStateName(int32_t state) {
  static const char* const kNames[] = {"IDLE", "ZP CONNECTING", "ZP WIFI CONNECTED", "ZP USB CONNECTED"};
  return state >= 0 && state < 4 ? kNames[state] : "?";
}

ConnectionManager::~ConnectionManager() { AppLog(spdlog::level::trace, "Deleting ConnectionManager"); }

bool ConnectionManager::ConnectionRequested(int32_t kind) {
  if (mState.load() != kConnectionIdle) {
    AppLog(spdlog::level::err, "Rejecting {0} connection", kind);
    return false;
  }
  if (kind == 2 || kind == 3) ChangeState(kConnectionConnecting);
  AppLog(spdlog::level::info, "Accepting {0} connection", kind);
  return true;
}

bool ConnectionManager::ConnectionCompleted(bool full, bool usb, const VideoFormat* formats, uint32_t count) {
  if (mState.load() != kConnectionConnecting) {
    AppLog(spdlog::level::err, "Rejecting ZP completion");
    return false;
  }
  const int32_t kind = 2 + (usb ? 1 : 0);
  if (mObserver != nullptr) mObserver->ConnectionEstablished(kind, full ? 1 : 0, formats, count);
  ChangeState(kind);
  AppLog(spdlog::level::info, "Accepting ZP {0} completion", usb ? "USB" : "WiFi");
  return true;
}

void ConnectionManager::ConnectionDisconnected() { ChangeState(kConnectionIdle); }

bool ConnectionManager::IsActive() const {
  const int32_t state = mState.load();
  return state >= 1 && state <= 3;
}

void ConnectionManager::PrintThreadId() {
  std::printf("Current thread id: %u\n", unsigned(MxGetCurrentThreadId()));
}

void ConnectionManager::ChangeState(int32_t state) {
  const int32_t current = mState.load();
  if (state == current) return;
  AppLog(spdlog::level::info, "ConnectionManager state change: {0} -> {1}", ConnectionManagerStateName(current),
         ConnectionManagerStateName(state));
  // A connection that never completed goes back to idle silently.
  if (state == kConnectionIdle && (current == kConnectionWifiConnected || current == kConnectionUsbConnected) &&
      mObserver != nullptr) {
    mObserver->ConnectionDisconnected();
  }
  mState.store(state);
}
