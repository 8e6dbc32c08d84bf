#pragma once
// Test fixture: for its scope, the main module's "@CT" creator of T from
// Args is the given function, so that a test can make a construction that
// goes through SafeNew fail with a chosen code.
#include "base/signature_id.h"

template <class T, class... Args>
class TScopedCreator {
 public:
  using Identity = TSignatureIDString<CCreatorEntry, T, Args...>;

  explicit TScopedCreator(typename Identity::Function creator)
      : mSlot(Identity::Get().Find(GetMainModuleKey(), false)), mSaved(*mSlot) {
    *mSlot = reinterpret_cast<void*>(creator);
  }
  ~TScopedCreator() { *mSlot = mSaved; }
  TScopedCreator(const TScopedCreator&) = delete;
  TScopedCreator& operator=(const TScopedCreator&) = delete;

 private:
  void** mSlot;
  void* mSaved;
};
