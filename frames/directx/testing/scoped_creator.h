#pragma once
// Test fixture: for its scope, the main module's "@CT" creator of an identity
// is the given function, so that a test can make a construction that goes
// through SafeNew or a creator's New fail with a chosen code.
#include "base/objects/signature_id.h"

template <class Identity>
class TScopedIdentityCreator {
 public:
  explicit TScopedIdentityCreator(typename Identity::Function creator)
      : mSlot(Identity::Get().Find(GetMainModuleKey(), false)), mSaved(*mSlot) {
    *mSlot = reinterpret_cast<void*>(creator);
  }
  ~TScopedIdentityCreator() { *mSlot = mSaved; }
  TScopedIdentityCreator(const TScopedIdentityCreator&) = delete;
  TScopedIdentityCreator& operator=(const TScopedIdentityCreator&) = delete;

 private:
  void** mSlot;
  void* mSaved;
};

// The same for the creator that SafeNew(pointer, Args...) reaches.
template <class T, class... Args>
using TScopedCreator = TScopedIdentityCreator<TSignatureIDString<CCreatorEntry, T, Args...>>;
