#pragma once
// Fakes for the discovery tests: a service whose session ids and addresses a
// test sets, a notifier that records what it hears, and a browser whose
// thread runs the additions and removals a test posts to it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "base/tasks/control_agent.h"
#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/service.h"
#include "streaming/discovery/service_browser.h"

// The printed form of a session id.
inline std::string PrintedSessionID(const ZPServiceSessionID& id) {
  CStringBuilder text;
  id.Print(text);
  return text.GetText();
}

// The printed address list of a service.
inline std::string PrintedAddresses(ZPResolvingService& service) {
  CStringBuilder text;
  PrintServiceAddressList(text, service.GetAddresses());
  return text.GetText();
}

// The session id that names nothing.
inline const ZPServiceSessionID kNoSessionID;

class CScriptedResolvingService : public ZPResolvingService {
 public:
  CScriptedResolvingService(const ZPServiceSessionID& basicID, const ZPServiceSessionID& idealID,
                            const CCountedPtr<CRelayLogger>& logger = nullptr)
      : ZPResolvingService(logger), mBasicID(basicID), mIdealID(idealID) {}

  void Print(CStringBuilder& text) override {
    text << "[Scripted ";
    GetSessionID(ZPSessionIDKind::Preferred).Print(text);
    text << "]";
  }
  ZPServiceAddressList GetAddresses() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAddresses;
  }
  ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (kind == ZPSessionIDKind::Basic) return mBasicID;
    if (kind == ZPSessionIDKind::Ideal) return mIdealID;
    return mIdealID.mType != kSessionIDTypeNone ? mIdealID : mBasicID;
  }
  int32_t GetInterfaceIndex() override { return mInterfaceIndex; }
  CStringBuilder GetInterfaceName() override {
    CStringBuilder name("if");
    name << mInterfaceIndex;
    return name;
  }
  uint32_t GetProtocolVersion() override { return 2; }

  void AddAddress(const ZPServiceAddress& address) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAddresses.push_back(address);
  }
  void SetInterfaceIndex(int32_t index) { mInterfaceIndex = index; }

 private:
  std::mutex mMutex;
  ZPServiceSessionID mBasicID;
  ZPServiceSessionID mIdealID;
  ZPServiceAddressList mAddresses;
  std::atomic<int32_t> mInterfaceIndex{0};
};

using CScriptedResolvingServicePtr = CCountedPtr<CScriptedResolvingService>;

// Records "+<id>" for each addition and "-<id>" for each removal (the
// preferred session id's mID), with the thread it heard it on.
class CRecordingServiceNotifier : public ZPServiceNotifier {
 public:
  void ResolvingServiceAdded(const CCountedPtr<ZPResolvingService>& service) override {
    Record("+", service);
  }
  void ResolvingServiceRemoved(const CCountedPtr<ZPResolvingService>& service) override {
    Record("-", service);
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents.size();
  }
  bool WaitForCount(size_t n, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return mEvents.size() >= n; });
  }
  // Runs inside each call, after the event is recorded (for re-entry tests).
  std::function<void()> onCall;

 private:
  void Record(const char* sign, const CCountedPtr<ZPResolvingService>& service) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(sign + std::string(service->GetSessionID(ZPSessionIDKind::Preferred).mID.GetText()));
    }
    mChanged.notify_all();
    if (onCall) onCall();
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
};

using CRecordingServiceNotifierPtr = CCountedPtr<CRecordingServiceNotifier>;

// A browser whose thread runs posted steps (additions, removals) in order.
// Post answers once the thread has run the step (false on time-out).
class CScriptedServiceBrowser : public TZPServiceBrowser<CScriptedResolvingService> {
 public:
  explicit CScriptedServiceBrowser(const CCountedPtr<CRelayLogger>& logger = nullptr)
      : TZPServiceBrowser<CScriptedResolvingService>(logger) {}

  bool IsBrowsing() override { return mBrowsing.load(); }
  void SetBrowsing(bool browsing) { mBrowsing = browsing; }

  bool Post(std::function<void(CScriptedServiceBrowser&)> step, int seconds = 20) {
    int64_t ticket;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ticket = ++mPosted;
      mSteps.push_back(std::move(step));
    }
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return mDone >= ticket; });
  }
  bool Add(const CScriptedResolvingServicePtr& service, bool* answer = nullptr) {
    return Post([service, answer](CScriptedServiceBrowser& self) {
      const bool added = self.ProcessAddedService(service);
      if (answer != nullptr) *answer = added;
    });
  }
  bool Remove(const CScriptedResolvingServicePtr& service, bool* answer = nullptr) {
    return Post([service, answer](CScriptedServiceBrowser& self) {
      const bool removed = self.ProcessRemovedService(service);
      if (answer != nullptr) *answer = removed;
    });
  }

  using TZPServiceBrowser<CScriptedResolvingService>::ProcessAddedService;
  using TZPServiceBrowser<CScriptedResolvingService>::ProcessRemovedService;

 protected:
  void DoRunThreadLoop() override {
    for (;;) {
      std::list<std::function<void(CScriptedServiceBrowser&)>> steps;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        steps.swap(mSteps);
      }
      for (auto& step : steps) {
        step(*this);
        {
          std::lock_guard<std::mutex> lock(mMutex);
          ++mDone;
        }
        mChanged.notify_all();
      }
      // A short abortable nap between looks; the abort ends the loop.
      UlqTimeout<0> deadline = UlqTimeout<0>::Forever();
      int64_t step = 1000 * 1000;
      SleepWithAgent(deadline, GetAgent(), step);
    }
  }

 private:
  std::atomic<bool> mBrowsing{true};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::list<std::function<void(CScriptedServiceBrowser&)>> mSteps;
  int64_t mPosted = 0;
  int64_t mDone = 0;
};

using CScriptedServiceBrowserPtr = CCountedPtr<CScriptedServiceBrowser>;
