#pragma once
// The tray program's end of the service's pipe: one instance, served a step
// at a time from the window's timer, never blocking.
#include <cstdint>
#include <functional>
#include <memory>

// The system's pipe instance with its overlapped operations and its event.
class TrayPipeInstance {
 public:
  enum class IoResult { kDone, kPending, kFailed };
  enum class ConnectResult { kPending, kConnected, kOther };
  virtual ~TrayPipeInstance() = default;
  // Looked at without waiting.
  virtual bool EventSignalled() = 0;
  // The result of the pending operation, without waiting; false when it failed.
  virtual bool PendingResult(uint32_t* bytes) = 0;
  virtual IoResult Read(uint8_t* buffer, uint32_t size, uint32_t* bytes) = 0;
  virtual IoResult Write(const uint8_t* bytes, uint32_t count, uint32_t* written) = 0;
  // Starts waiting for a client; kConnected (a client came first) signals the event.
  virtual ConnectResult Connect() = 0;
  virtual void Disconnect() = 0;
};

enum TrayPipeState : int32_t { kTrayPipeConnecting = 0, kTrayPipeReading = 1, kTrayPipeWriting = 2 };

inline constexpr uint32_t kTrayPipeBufferSize = 4096;
inline constexpr char kTrayReply[] = "Default answer from server";

class TrayPipeServer {
 public:
  // instance: null when the pipe could not be made (the server then stays
  // idle); show gets each request's code.
  TrayPipeServer(std::unique_ptr<TrayPipeInstance> instance, std::function<void(int32_t)> show);
  // The first connect.
  void Start();
  // One pass, run at every timer tick.
  void RunTrayPipeServer();

  TrayPipeState GetState() const { return mState; }
  bool IsPending() const { return mPending; }

 private:
  void Reconnect();
  void ShowRequest();

  std::unique_ptr<TrayPipeInstance> mInstance;
  std::function<void(int32_t)> mShow;
  TrayPipeState mState = kTrayPipeReading;
  bool mPending = false;
  uint8_t mRequest[kTrayPipeBufferSize] = {};
  uint32_t mRequestBytes = 0;
  uint8_t mReply[kTrayPipeBufferSize] = {};
  uint32_t mReplyBytes = 0;
};
