// ZPTarnCallbacks: the link between the streaming library and the
// connection manager. The library decides when to connect and when to
// stop; these transitions are where the service admits the phone, hands
// its formats to the engine, wakes the camera object and reports the
// disconnection.
#include <cmath>

#include "app/tarn_callbacks.h"
#include "base/objects/result.h"
#include "streaming/client/channel_client.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/session/peer_descriptions.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kLinkTransitionTag = "ZPTarnCallbacks::LinkTransition";
constexpr const char* kServiceProcessText = "[ZephrinService]";
constexpr uint32_t kIPv4Loopback = 0x7F000001u;  // 127.0.0.1

std::string PrintVideoFormats(const std::vector<VideoFormat>& list) {
  return FormatVideoFormats(list.data(), uint32_t(list.size()));
}

bool VideoFormatListsDiffer(const std::vector<VideoFormat>& a, const std::vector<VideoFormat>& b) {
  return VideoFormatsLess(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size())) ||
         VideoFormatsLess(b.data(), uint32_t(b.size()), a.data(), uint32_t(a.size()));
}

ZPTarnCallbacks* TarnCallbacksOf(ZPChannelClient* client) {
  ZPTarnCallbacks* callbacks =
      client != nullptr ? dynamic_cast<ZPTarnCallbacks*>(client->GetCallbacks().Get()) : nullptr;
  ThrowIfFailed(callbacks != nullptr ? kResultSuccess : kResultPointer);
  return callbacks;
}

}  // namespace

void ZPTarnCallbacks::SetConnectionLink(ConnectionObserver* link) { mConnectionLink.store(link); }

std::vector<VideoFormat> ZPTarnCallbacks::GetServerFormats() const {
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  return mServerFormats;
}

std::vector<VideoFormat> ZPTarnCallbacks::GetOfferedFormats() const {
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  return mOfferedFormats;
}

CStringBuilder ZPTarnCallbacks::GetServiceDescription() const {
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  return mServiceDescription;
}

bool ZPTarnCallbacks::IsUsbPeer(const CNetworkAddress& address) {
  const uint16_t family = address.GetFamily();
  if (family == kNetworkFamilyUsbmuxd) return true;
  return family == kNetworkFamilyIPv4 && address.GetIPv4() == kIPv4Loopback;
}

bool ZPTarnCallbacks::LinkTransition(int32_t target, const char* text) {
  // The library calls the transitions from its receiver group, its delivery
  // sections and its upkeep at once; one at a time keeps the level and the
  // manager's state in step.
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  return LinkTransitionLocked(target, text);
}

bool ZPTarnCallbacks::LinkTransitionLocked(int32_t target, const char* text) {
  const int32_t from = mLinkLevel.load();
  if (target == from) return true;
  try {
    CLogLine(mLogger, kLogInfo, kLinkTransitionTag) << "Begin link transition from " << ZPTarnLinkLevelName(from)
                                                    << " to " << ZPTarnLinkLevelName(target) << ".";
    // Acceptance.
    if (from == llNone && target >= llAccepted) {
      ConnectionObserver* link = mConnectionLink.load();
      if (link == nullptr) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, connection attempt while there is no connection link!";
        return false;
      }
      if (text != nullptr) mServiceDescription = CStringBuilder(text);
      if (mVideoProcessor.load() == nullptr) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, connection attempt while there is no video processor!";
        return false;
      }
      if (!link->ConnectionRequested(2)) {
        CLogLine(mLogger, kLogWarning, kLinkTransitionTag)
            << "ZPTarn rejecting connection attempt to " << mServiceDescription << ".";
        return false;
      }
      mLinkLevel.store(llAccepted);
    }
    // Completion.
    if (from <= llAccepted && target == llEstabilished) {
      // The engine may have cleared the link while the attempt was
      // accepted: nothing to complete with then.
      ConnectionObserver* link = mConnectionLink.load();
      if (link == nullptr) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, connection attempt while there is no connection link!";
        return false;
      }
      const bool usb = HoldOwningClient() ? IsUsbPeer(GetOwningClientPeerAddress()) : false;
      const bool fullEdition = GetClientSubgroup() != TarnixLite;
      CameraObject* processor = mVideoProcessor.load();
      if (processor == nullptr) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, trying to complete connection while there is no video processor!";
        return false;
      }
      if (!link->ConnectionCompleted(fullEdition, usb, mOfferedFormats.data(), uint32_t(mOfferedFormats.size()))) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag) << "Error, connection completion rejected by connection link!";
        return false;
      }
      SignalVideoProcessor(processor, true);
      mLinkLevel.store(llEstabilished);
    }
    // Teardown.
    if (from == llEstabilished && target <= llAccepted) {
      if (mConnectionLink.load() == nullptr) {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, connection teardown while there is no connection link!";
      }
      mSizeReportPending.store(false);
      mDriverWidth.store(0);
      mDriverHeight.store(0);
      if (CameraObject* processor = mVideoProcessor.load()) {
        SignalVideoProcessor(processor, false);
      } else {
        CLogLine(mLogger, kLogError, kLinkTransitionTag)
            << "Error, connection teardown while there is no video processor!";
      }
      mLinkLevel.store(llAccepted);
    }
    // Disconnection.
    if (from >= llAccepted && target == llNone) {
      if (ConnectionObserver* link = mConnectionLink.load()) {
        CLogLine(mLogger, kLogInfo, kLinkTransitionTag) << "Completing disconnect.";
        link->ConnectionDisconnected();
      } else {
        CLogLine(mLogger, kLogError, kLinkTransitionTag) << "Error, disconnection while there is no connection link!";
      }
      mLinkLevel.store(llNone);
    }
    return true;
  } catch (int code) {
    CLogLine(mLogger, kLogError, kLinkTransitionTag)
        << "Caught exception " << int32_t(code) << " (" << ResultName(code) << ") transitioning link from "
        << ZPTarnLinkLevelName(from) << " to " << ZPTarnLinkLevelName(target) << ".";
  } catch (...) {
    try {
      CLogLine(mLogger, kLogError, kLinkTransitionTag)
          << "Caught unknown exception transitioning link from " << ZPTarnLinkLevelName(from) << " to "
          << ZPTarnLinkLevelName(target) << ".";
    } catch (...) {
    }
  }
  return false;
}

bool ZPTarnCallbacks::ShouldStartReceivingLocked(MxCriticalSection&) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "ZPTarnCallbacks::ShouldStartReceivingLocked";
  // The checks and the transition are one step: a completion that comes in
  // between would otherwise be torn down again by the move to llAccepted.
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  if (mCameraClient.load() != nullptr || mAudioClient.load() != nullptr) {
    CLogLine(mLogger, kLogInfo, kTag) << "Will not attempt to start receiving, driver/delegate still attached.";
    return false;
  }
  if (mLinkLevel.load() == llEstabilished) {
    CLogLine(mLogger, kLogInfo, kTag) << "Will not attempt to start receiving, link still estabilished.";
    return false;
  }
  if (LinkTransition(llAccepted, kServiceProcessText)) return true;
  CLogLine(mLogger, kLogInfo, kTag) << "Will not attempt to start receiving, service process is still busy.";
  return false;
}

bool ZPTarnCallbacks::ShouldStopReceivingLocked(MxCriticalSection&) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "ZPTarnCallbacks::ShouldStopReceivingLocked";
  if (mConnectionLink.load() == nullptr) {
    CLogLine(mLogger, kLogInfo, kTag) << "Will stop receiving, no connection link.";
    return true;
  }
  if (mLinkLevel.load() == llNone) {
    CLogLine(mLogger, kLogInfo, kTag) << "Will stop receiving, callbacks detached.";
    return true;
  }
  return false;
}

void ZPTarnCallbacks::RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t videoTrack,
                                           int32_t, int32_t, const CFrameRate&) {
  if (!channel) return;
  std::lock_guard<std::recursive_mutex> hold(mLinkLock);
  std::vector<VideoFormat> found;
  for (const ZPStreamInfoPtr& stream : channel->GetStreams()) {
    const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(stream.Get());
    if (video == nullptr || (videoTrack >= 0 && video->GetTrack() != videoTrack)) continue;
    const int32_t width = video->Image.GetWidth(), height = video->Image.GetHeight();
    const double rate = video->FrameRate.GetValue();
    // A size of 0 would divide the format choice by zero, and one beyond
    // what the decoder takes can never be delivered.
    if (!IsUsableStreamFormat(width, height, rate)) continue;
    ThrowIfFailed(InsertVideoFormat(found, VideoFormat{uint32_t(width), uint32_t(height), uint32_t(std::trunc(rate)), 1})
                      ? kResultSuccess
                      : kResultOutOfMemory);
  }
  if (!found.empty() && VideoFormatListsDiffer(found, mServerFormats)) {
    // Fixed log tag: tests and log readers match it.
    CLogLine(mLogger, kLogInfo, "ZPTarnCallbacks::RefreshConfiguration")
        << "Changed server format list detected: from " << PrintVideoFormats(mServerFormats).c_str() << " to "
        << PrintVideoFormats(found).c_str() << ".";
    std::vector<VideoFormat> offered;
    for (const VideoFormat& entry : found) InsertVideoFormat(offered, VideoFormat{entry.width, entry.height, 30, 1});
    InsertVideoFormat(offered, VideoFormat{1920, 1080, 30, 1});
    InsertVideoFormat(offered, VideoFormat{1280, 720, 30, 1});
    InsertVideoFormat(offered, VideoFormat{640, 480, 30, 1});
    mServerFormats.swap(found);
    mOfferedFormats.swap(offered);
  }
  if (!mOfferedFormats.empty() && mLinkLevel.load() < llEstabilished) LinkTransition(llEstabilished, nullptr);
}

void ZPTarnCallbacks::EndDeliverySection() {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "ZPTarnCallbacks::EndDeliverySection";
  try {
    CLogLine(mLogger, kLogInfo, kTag) << "End delivery section.";
    std::lock_guard<std::recursive_mutex> hold(mLinkLock);
    if (mConnectionLink.load() != nullptr) {
      LinkTransition(llNone, nullptr);
    } else {
      CLogLine(mLogger, kLogError, kTag) << "Error, end delivery while there is no connection link!";
    }
  } catch (...) {
    try {
      CLogLine(mLogger, kLogError, kTag) << "Caught exception from EndDeliverySection.";
    } catch (...) {
    }
  }
}

void ZPTarnCallbacks::Detach(const CCountedPtr<ZPEndpoint>& endpoint) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPTarnCallbacks::Detach") << "Tarn callbacks detaching.";
  {
    std::lock_guard<std::recursive_mutex> hold(mLinkLock);
    if (mConnectionLink.load() != nullptr) LinkTransition(llNone, nullptr);
  }
  // The kept frame holds the hub and a pointer into the driver's memory:
  // neither outlives the endpoint.
  ForgetDirectTarget();
  ZPChannelClientCallbacks::Detach(endpoint);
}

void AttachConnectionLink(ZPChannelClient* client, ConnectionObserver* link) {
  TarnCallbacksOf(client)->SetConnectionLink(link);
  client->StartDiscovery();
}

void DetachConnectionLink(ZPChannelClient* client) {
  ZPTarnCallbacks* callbacks = TarnCallbacksOf(client);
  client->StopReceiving();
  client->StopDiscovery();
  callbacks->SetConnectionLink(nullptr);
}
