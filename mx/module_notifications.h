#pragma once
// Notifiers of module links: link-state notifiers hear of one object and a
// state value at a time; link-count notifiers hear only when this module's
// link count goes from 0 to 1 and back to 0. A notifier's exception never
// escapes delivery.
#include <cstdint>

namespace MxModuleNotifications {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void OnLinkState(void* object, int64_t state) {}
  virtual void OnLinkCountChanged(bool linked) {}
};

class LinkStateSingleton;
// Gets the object, the state twice and the singleton that forwarded it.
using LinkStateForward = void (*)(void* object, int64_t state, int64_t again, LinkStateSingleton* singleton);

// A link-state notifier that forwards to a plain function and registers
// itself when made. It is never taken off the list: it lives as long as the
// process.
class LinkStateSingleton : public Notifier {
 public:
  explicit LinkStateSingleton(LinkStateForward forward);
  void OnLinkState(void* object, int64_t state) override;

 private:
  LinkStateForward mForward;
};

void RegisterLinkStateNotifier(Notifier* notifier);
void UnregisterLinkStateNotifier(Notifier* notifier);
void RegisterLinkCountNotifier(Notifier* notifier);
void UnregisterLinkCountNotifier(Notifier* notifier);

// Tells every link-state notifier, in registration order.
void NotifyLinkState(void* object, int64_t state);

// An object of a chain linked by its next field.
struct LinkedObject {
  LinkedObject* next;
};
// NotifyLinkState for first and every object reached through next.
void NotifyLinkStateChain(LinkedObject* first, int64_t state);

// Raises (linked) or lowers the link count; a change between 0 and 1 is told
// to the link-count notifiers.
void ChangeLinkCount(bool linked);
int32_t LinkCount();

}  // namespace MxModuleNotifications
