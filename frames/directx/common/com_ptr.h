#pragma once
// TComPtr<T>: the owner of one reference on an interface counted with
// AddRef/Release (a COM interface). It releases the reference when it dies
// or is reset, a copy adds one, and a move hands it over.
#include <cstddef>
#include <utility>

template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  // Takes over the reference p carries (no AddRef).
  explicit TComPtr(T* p) : mPointer(p) {}
  TComPtr(const TComPtr& other) : mPointer(other.mPointer) {
    if (mPointer != nullptr) mPointer->AddRef();
  }
  TComPtr(TComPtr&& other) noexcept : mPointer(other.Detach()) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(mPointer, other.mPointer);
    return *this;
  }
  ~TComPtr() { Reset(); }

  T* Get() const { return mPointer; }
  T* operator->() const { return mPointer; }
  explicit operator bool() const { return mPointer != nullptr; }
  friend bool operator==(const TComPtr& p, std::nullptr_t) { return p.mPointer == nullptr; }

  // For a call that hands back a new reference through T**: the reference
  // held so far is released first.
  T** Put() {
    Reset();
    return &mPointer;
  }
  // The same for calls that take an interface id and a void**.
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Gives the reference to the caller, who must release it.
  T* Detach() { return std::exchange(mPointer, nullptr); }
  // Releases the reference held and takes over p's (no AddRef). The pointer
  // is cleared before Release runs, so a Release that reaches back here
  // finds it empty.
  void Reset(T* p = nullptr) {
    if (T* old = std::exchange(mPointer, p)) old->Release();
  }

 private:
  T* mPointer = nullptr;
};
