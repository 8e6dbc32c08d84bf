#pragma once
// Runs an action when a scope ends, however it ends (return or exception),
// unless the action was dismissed first. For resources without an owner
// type of their own: a buffer lent by a driver that must go back, locals of
// an exchange that must be cleared on every way out.
//
//   uint8_t* buffer = Borrow();
//   TScopeGuard giveBack([&] { GiveBack(buffer); });
//   ...                      // may throw: the buffer still goes back
//   giveBack.Dismiss();      // handed back by hand on this path
//
// The action runs from a destructor, also while an exception unwinds: it
// must not throw.
#include <type_traits>
#include <utility>

template <class Action>
class TScopeGuard {
 public:
  static_assert(std::is_nothrow_move_constructible_v<Action>, "the guard moves its action without a throw");

  explicit TScopeGuard(Action action) noexcept : mAction(std::move(action)) {}
  TScopeGuard(TScopeGuard&& other) noexcept : mAction(std::move(other.mAction)), mArmed(other.mArmed) {
    other.mArmed = false;
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  TScopeGuard& operator=(TScopeGuard&&) = delete;
  ~TScopeGuard() {
    if (mArmed) mAction();
  }

  // The action will not run.
  void Dismiss() noexcept { mArmed = false; }

 private:
  Action mAction;
  bool mArmed = true;
};
