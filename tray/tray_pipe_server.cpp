#include "tray/tray_pipe_server.h"

#include <cstring>

namespace {

// A pass does at most this many steps: a pipe whose every operation fails at
// once would otherwise keep the event signalled and the pass going forever.
constexpr int32_t kStepsPerPass = 64;

}  // namespace

TrayPipeServer::TrayPipeServer(std::unique_ptr<TrayPipeInstance> instance, std::function<void(int32_t)> show)
    : mInstance(std::move(instance)), mShow(std::move(show)) {}

void TrayPipeServer::Start() {
  if (!mInstance) return;
  Reconnect();
}

void TrayPipeServer::Reconnect() {
  switch (mInstance->Connect()) {
    case TrayPipeInstance::ConnectResult::kPending:
      mState = kTrayPipeConnecting;
      mPending = true;
      break;
    case TrayPipeInstance::ConnectResult::kConnected:
    case TrayPipeInstance::ConnectResult::kOther:
      mState = kTrayPipeReading;
      mPending = false;
      break;
  }
}

void TrayPipeServer::ShowRequest() {
  // Only the first byte counts: the digit.
  if (mShow) mShow(int32_t(mRequest[0]) - '0');
}

void TrayPipeServer::RunTrayPipeServer() {
  if (!mInstance) return;
  for (int32_t step = 0; step < kStepsPerPass && mInstance->EventSignalled(); ++step) {
    if (mPending) {
      uint32_t bytes = 0;
      const bool ok = mInstance->PendingResult(&bytes);
      mPending = false;
      if (mState == kTrayPipeConnecting) {
        if (!ok) {
          // The pass ends, but the instance waits for the next client again:
          // left as it is, it would never be served.
          mInstance->Disconnect();
          Reconnect();
          return;
        }
        mState = kTrayPipeReading;
      } else if (mState == kTrayPipeReading) {
        if (!ok || bytes == 0) {
          mInstance->Disconnect();
          Reconnect();
          continue;
        }
        mRequestBytes = bytes;
        ShowRequest();
        mState = kTrayPipeWriting;
      } else {
        if (!ok || bytes < mReplyBytes) {
          mInstance->Disconnect();
          Reconnect();
          continue;
        }
        mState = kTrayPipeReading;
      }
    }
    if (mState == kTrayPipeReading) {
      uint32_t bytes = 0;
      const TrayPipeInstance::IoResult result = mInstance->Read(mRequest, kTrayPipeBufferSize, &bytes);
      if (result == TrayPipeInstance::IoResult::kDone && bytes > 0) {
        mRequestBytes = bytes;
        mState = kTrayPipeWriting;
        ShowRequest();
      } else if (result == TrayPipeInstance::IoResult::kPending) {
        mPending = true;
      } else {
        mInstance->Disconnect();
        Reconnect();
      }
    } else if (mState == kTrayPipeWriting) {
      mReplyBytes = sizeof(kTrayReply);
      memcpy(mReply, kTrayReply, mReplyBytes);
      uint32_t written = 0;
      const TrayPipeInstance::IoResult result = mInstance->Write(mReply, mReplyBytes, &written);
      if (result == TrayPipeInstance::IoResult::kDone && written == mReplyBytes) {
        mState = kTrayPipeReading;
      } else if (result == TrayPipeInstance::IoResult::kPending) {
        mPending = true;
      } else {
        mInstance->Disconnect();
        Reconnect();
      }
    } else {
      // Connecting without an operation to wait for: nothing to do.
      return;
    }
  }
}
