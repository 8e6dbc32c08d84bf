#include "mx/module_notifications.h"

#include <atomic>

#include "base/objects/once_static.h"
#include "mx/locked_list.h"

namespace MxModuleNotifications {
namespace {

using NotifierList = MxLockedList<Notifier*>;

constinit TOnceStatic<NotifierList> sLinkStateNotifiers;
constinit TOnceStatic<NotifierList> sLinkCountNotifiers;
constinit std::atomic<int32_t> sLinkCount{0};

}  // namespace

LinkStateSingleton::LinkStateSingleton(LinkStateForward forward) : mForward(forward) {
  RegisterLinkStateNotifier(this);
}

void LinkStateSingleton::OnLinkState(void* object, int64_t state) {
  if (mForward != nullptr) mForward(object, state, state, this);
}

void RegisterLinkStateNotifier(Notifier* notifier) { sLinkStateNotifiers.Get().PushBack(notifier); }
void UnregisterLinkStateNotifier(Notifier* notifier) { sLinkStateNotifiers.Get().Remove(notifier); }
void RegisterLinkCountNotifier(Notifier* notifier) { sLinkCountNotifiers.Get().PushBack(notifier); }
void UnregisterLinkCountNotifier(Notifier* notifier) { sLinkCountNotifiers.Get().Remove(notifier); }

void NotifyLinkState(void* object, int64_t state) {
  sLinkStateNotifiers.Get().Walk([&](Notifier* notifier) {
    try {
      notifier->OnLinkState(object, state);
    } catch (...) {
      // One notifier's failure must not keep the others from hearing.
    }
    return true;
  });
}

void NotifyLinkStateChain(LinkedObject* first, int64_t state) {
  for (LinkedObject* object = first; object != nullptr; object = object->next) NotifyLinkState(object, state);
}

void ChangeLinkCount(bool linked) {
  const int32_t before = sLinkCount.fetch_add(linked ? 1 : -1, std::memory_order_acq_rel);
  const bool crossed = linked ? before == 0 : before == 1;
  if (!crossed) return;
  sLinkCountNotifiers.Get().Walk([&](Notifier* notifier) {
    try {
      notifier->OnLinkCountChanged(linked);
    } catch (...) {
    }
    return true;
  });
}

int32_t LinkCount() { return sLinkCount.load(std::memory_order_acquire); }

}  // namespace MxModuleNotifications
