#include "mx/module_notifications.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace MxModuleNotifications;

struct CRecorder : Notifier {
  std::vector<int64_t> states;
  std::vector<bool> counts;
  bool throws = false;
  void OnLinkState(void* object, int64_t state) override {
    states.push_back(state);
    if (throws) throw std::runtime_error("notifier failed");
  }
  void OnLinkCountChanged(bool linked) override {
    counts.push_back(linked);
    if (throws) throw 5;
  }
};

TEST(MxModuleNotificationsTest, LinkCountNotifiersHearOnlyCrossingsOfZero) {
  CRecorder thrower, recorder;
  thrower.throws = true;
  RegisterLinkCountNotifier(&thrower);
  RegisterLinkCountNotifier(&recorder);
  const int32_t start = LinkCount();
  ASSERT_EQ(start, 0);
  for (int i = 0; i < 3; ++i) ChangeLinkCount(true);
  EXPECT_EQ(LinkCount(), 3);
  for (int i = 0; i < 3; ++i) ChangeLinkCount(false);
  EXPECT_EQ(recorder.counts, (std::vector<bool>{true, false}));
  EXPECT_EQ(thrower.counts, (std::vector<bool>{true, false}));  // its throw stopped nobody
  UnregisterLinkCountNotifier(&thrower);
  UnregisterLinkCountNotifier(&recorder);
  UnregisterLinkCountNotifier(&recorder);  // not in the list: nothing changes
  ChangeLinkCount(true);
  ChangeLinkCount(false);
  EXPECT_EQ(recorder.counts.size(), 2u);
}

struct CForwarded {
  void* object = nullptr;
  int64_t state = 0;
  int64_t again = 0;
  LinkStateSingleton* singleton = nullptr;
} sForwarded;

void Forward(void* object, int64_t state, int64_t again, LinkStateSingleton* singleton) {
  sForwarded = {object, state, again, singleton};
}

TEST(MxModuleNotificationsTest, LinkStateReachesEveryNotifierDespiteThrowsAndSingletonsForward) {
  CRecorder thrower, recorder;
  thrower.throws = true;
  RegisterLinkStateNotifier(&thrower);
  RegisterLinkStateNotifier(&recorder);
  static LinkStateSingleton singleton(&Forward);  // stays registered for the process
  int x = 0;
  NotifyLinkState(&x, 3);
  EXPECT_EQ(thrower.states, (std::vector<int64_t>{3}));
  EXPECT_EQ(recorder.states, (std::vector<int64_t>{3}));
  EXPECT_EQ(sForwarded.object, &x);
  EXPECT_EQ(sForwarded.state, 3);
  EXPECT_EQ(sForwarded.again, 3);
  EXPECT_EQ(sForwarded.singleton, &singleton);

  LinkedObject third{nullptr}, second{&third}, first{&second};
  NotifyLinkStateChain(&first, 9);
  EXPECT_EQ(recorder.states, (std::vector<int64_t>{3, 9, 9, 9}));
  EXPECT_EQ(sForwarded.object, &third);
  UnregisterLinkStateNotifier(&thrower);
  UnregisterLinkStateNotifier(&recorder);
}

// A notifier that, while being told, unregisters the next one and registers
// another: the walk holds a recursive lock, so the same thread may.
struct CReshuffler : Notifier {
  Notifier* drop = nullptr;
  Notifier* add = nullptr;
  void OnLinkState(void*, int64_t) override {
    if (drop != nullptr) UnregisterLinkStateNotifier(std::exchange(drop, nullptr));
    if (add != nullptr) RegisterLinkStateNotifier(std::exchange(add, nullptr));
  }
};

TEST(MxModuleNotificationsTest, ANotifierMayChangeTheListWhileBeingTold) {
  CReshuffler reshuffler;
  CRecorder dropped, added;
  reshuffler.drop = &dropped;
  reshuffler.add = &added;
  RegisterLinkStateNotifier(&reshuffler);
  RegisterLinkStateNotifier(&dropped);
  NotifyLinkState(nullptr, 1);
  EXPECT_TRUE(dropped.states.empty());
  EXPECT_EQ(added.states, (std::vector<int64_t>{1}));
  UnregisterLinkStateNotifier(&reshuffler);
  UnregisterLinkStateNotifier(&added);
}

}  // namespace
