#pragma once
// Whether an object is of exactly one class, for the fast paths that may skip
// hooks only the plain class leaves empty.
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
