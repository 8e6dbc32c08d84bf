#pragma once
// Whether an object is of exactly one class, for the fast paths that may skip
// hooks only the plain class leaves empty.
#include <type_traits>
#include <typeinfo>

// True when object's dynamic class is exactly T. The type_info objects are
// compared by address, which spares the library's name comparison on a path
// taken for every transfer: a false "no" (the same class seen through two
// modules) only costs the general way, so callers must treat "no" as "not
// known to be T".
template <class T, class U>
bool IsExactly(const U& object) {
  return &typeid(object) == &typeid(T);
}

// object as a To, found without a search of the class graph when its
// dynamic class is exactly Expected (To or a class derived from it): the
// most-derived address is then an Expected. Any other class, or a "no" of
// IsExactly, takes dynamic_cast; null answers null. For casts made on every
// transfer, where one class is the usual answer and the class graph (with
// its virtual bases) is deep.
// A const object answers a const pointer.
template <class To, class Expected = To, class From>
auto DynamicCastExpecting(From* object) -> std::conditional_t<std::is_const_v<From>, const To*, To*> {
  constexpr bool kConst = std::is_const_v<From>;
  using Void = std::conditional_t<kConst, const void, void>;
  using Exact = std::conditional_t<kConst, const Expected, Expected>;
  using Result = std::conditional_t<kConst, const To, To>;
  if (object == nullptr) return nullptr;
  if (IsExactly<Expected>(*object)) return static_cast<Exact*>(dynamic_cast<Void*>(object));
  return dynamic_cast<Result*>(object);
}
