#pragma once
// A counted class that both the test executable and the test module compile,
// so that their creators can be told apart: the constructor records the key
// of the module whose code ran it.
#include <cstdint>

#include "base/system/app_var.h"
#include "base/objects/counted_object.h"

class CAppVarProbe : public virtual CCountedObject {
 public:
  explicit CAppVarProbe(int32_t value) : value(value), madeBy(GetModuleKey()) {}
  int32_t value;
  uintptr_t madeBy;
};

class CAppVarOtherProbe : public virtual CCountedObject {};
