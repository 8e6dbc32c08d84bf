#pragma once
// TCountedCarrier<T>: a counted object that carries one value, so a plain
// value can travel where a counted parameter is expected. The receiver finds
// the carrier of the type it expects by a dynamic cast:
//
//   CCountedObjectPtr parameter(new TCountedCarrier<CSpec>(spec));
//   if (auto* carrier = dynamic_cast<TCountedCarrier<CSpec>*>(parameter.Get())) {
//     const CSpec& carried = *carrier->GetValue();
//   }
#include "base/objects/counted_object.h"

template <class T>
class TCountedCarrier : public virtual CCountedObject {
 public:
  // Keeps a copy of value.
  explicit TCountedCarrier(const T& value) : mValue(value) {}

  T* GetValue() { return &mValue; }
  const T* GetValue() const { return &mValue; }

  // The carrier of T that object is, or null.
  static TCountedCarrier* From(CCountedObject* object) {
    return dynamic_cast<TCountedCarrier*>(object);
  }

 private:
  T mValue;
};
