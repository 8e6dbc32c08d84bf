#pragma once
// The admission gate between the streaming library's link transitions and
// the engine: one phone at a time. A request is accepted only while idle; a
// completed connection becomes the engine's ConnectionEstablished with the
// kind of link (2 Wi-Fi, 3 USB); a lost one its ConnectionDisconnected.
#include <atomic>
#include <cstdint>

#include "app/video_format.h"

class ConnectionObserver {
 public:
  virtual ~ConnectionObserver() = default;
  virtual bool ConnectionRequested(int32_t kind) = 0;
  virtual bool ConnectionCompleted(bool full, bool usb, const VideoFormat* formats, uint32_t count) = 0;
  virtual void ConnectionDisconnected() = 0;
};

// What the engine hears from the manager.
class ConnectionManagerObserver {
 public:
  virtual ~ConnectionManagerObserver() = default;
  virtual void ConnectionEstablished(int32_t kind, int32_t edition, const VideoFormat* formats, uint32_t count) = 0;
  virtual void ConnectionNotice() = 0;
  virtual void ConnectionDisconnected() = 0;
};

enum ConnectionManagerState : int32_t {
  kConnectionIdle = 0,
  kConnectionConnecting = 1,
  kConnectionWifiConnected = 2,
  kConnectionUsbConnected = 3,
};

// "IDLE", "ZP CONNECTING", "ZP WIFI CONNECTED", "ZP USB CONNECTED".
const char* ConnectionManagerStateName(int32_t state);

class ConnectionManager : public ConnectionObserver {
 public:
  explicit ConnectionManager(ConnectionManagerObserver* observer) : mObserver(observer) {}
  ~ConnectionManager() override;

  bool ConnectionRequested(int32_t kind) override;
  bool ConnectionCompleted(bool full, bool usb, const VideoFormat* formats, uint32_t count) override;
  void ConnectionDisconnected() override;

  bool IsActive() const;
  // A diagnostic line on standard output naming the calling thread, for
  // telling apart the library threads that call the manager.
  static void PrintThreadId();
  int32_t GetState() const { return mState.load(); }

 private:
  void ChangeState(int32_t state);

  ConnectionManagerObserver* mObserver;
  std::atomic<int32_t> mState{kConnectionIdle};
};
