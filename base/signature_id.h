#pragma once
// Signature identities: process-wide registrations, one per class and
// constructor signature, through which every module of the process creates
// objects and casts counted pointers with the main executable's own code, so
// that an object made in one module is safe to use and free in another.
//
//   "@CT" creator entries: make a T from the constructor's argument types;
//   "@DC" dynamic-cast entries: a counted object as a T, or null.
//
// Each is a CAppVarRegistration whose sub-name is the text of the signature
// getter, "TSignatureIDString<class CFoo,int>::Get"; it is keyed by the
// signature-key rule of the application-variable registry.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/app_var.h"
#include "base/counted_object.h"
#include "base/once_static.h"
#include "base/result.h"
#include "base/safe_new.h"

class CRelayLogger;

inline constexpr char kCreatorEntryName[] = "@CT";
inline constexpr char kDynamicCastEntryName[] = "@DC";

// Kinds of signature identity.
struct CCreatorEntry {};
struct CDynamicCastEntry {};

// The type name inside a compiler's pretty function text (the part after
// "T = "), for example "CFoo" or "int".
std::string_view ExtractPrettyTypeName(std::string_view prettyFunction);

template <class T>
std::string_view CompilerTypeName() {
  return ExtractPrettyTypeName(__PRETTY_FUNCTION__);
}

// "class " for classes and structs, "union " and "enum " for those, nothing
// for other types.
template <class T>
constexpr const char* SignatureTypeKeyword() {
  if constexpr (std::is_union_v<T>) return "union ";
  else if constexpr (std::is_class_v<T>) return "class ";
  else if constexpr (std::is_enum_v<T>) return "enum ";
  else return "";
}

// The getter text of a signature: "TSignatureIDString<class CFoo,int>::Get".
template <class T, class... Args>
const char* SignatureText() {
  static const std::string text = [] {
    std::string s = "TSignatureIDString<";
    s += SignatureTypeKeyword<T>();
    s += CompilerTypeName<T>();
    ((s += ',', s += SignatureTypeKeyword<Args>(), s += CompilerTypeName<Args>()), ...);
    s += ">::Get";
    return s;
  }();
  return text.c_str();
}

template <class Entry, class T, class... Args>
class TSignatureIDString;

// The "@CT" identity of T's constructor from Args.
template <class T, class... Args>
class TSignatureIDString<CCreatorEntry, T, Args...> {
 public:
  using Function = UlqResult (*)(T** out, Args... args);

  // This module's creator: makes the object in quiet mode.
  static UlqResult Create(T** out, Args... args) {
    return SafeNewRaw<T>(out, std::move(args)...);
  }

  static CAppVarRegistration& Get() {
    static TOnceStatic<CAppVarRegistration> sRegistration;
    return sRegistration.Get(kCreatorEntryName, &Fill, 0, SignatureText<T, Args...>());
  }

  // The creator of the main executable when it registered one, else this
  // module's own.
  static Function FindMainCreator() {
    CAppVarRegistration& registration = Get();
    void** slot = registration.Find(GetMainModuleKey(), registration.ThrowsWhenMissing() != 0);
    return reinterpret_cast<Function>(*slot);
  }

 private:
  static void Fill(void** slot) { *slot = reinterpret_cast<void*>(&Create); }
};

// The "@DC" identity of T.
template <class T>
class TSignatureIDString<CDynamicCastEntry, T> {
 public:
  using Function = T* (*)(CCountedObject* object);

  static T* Cast(CCountedObject* object) { return dynamic_cast<T*>(object); }

  static CAppVarRegistration& Get() {
    static TOnceStatic<CAppVarRegistration> sRegistration;
    return sRegistration.Get(kDynamicCastEntryName, &Fill, 0, SignatureText<T>());
  }

  static Function FindMainCast() {
    CAppVarRegistration& registration = Get();
    void** slot = registration.Find(GetMainModuleKey(), registration.ThrowsWhenMissing() != 0);
    return reinterpret_cast<Function>(*slot);
  }

 private:
  static void Fill(void** slot) { *slot = reinterpret_cast<void*>(&Cast); }
};

// Makes a T from args with the main executable's creator (quiet mode) and,
// on success, stores it in out (which then holds the one reference; the old
// object is released). Returns the creator's code; out is unchanged on
// failure.
template <class T, class... Args>
UlqResult SafeNew(CCountedPtr<T>& out, Args&&... args) {
  using Identity = TSignatureIDString<CCreatorEntry, T, std::decay_t<Args>...>;
  T* made = nullptr;
  const UlqResult code = Identity::FindMainCreator()(&made, std::forward<Args>(args)...);
  if (code == kResultSuccess) out = made;
  return code;
}

// The object as a U through the main executable's cast; null when the pointer
// is empty or the object is not a U.
template <class U, class T>
CCountedPtr<U> SignatureDynamicCast(const CCountedPtr<T>& pointer) {
  T* object = pointer.Get();
  if (object == nullptr) return CCountedPtr<U>();
  CCountedObject* base = object;
  return CCountedPtr<U>(TSignatureIDString<CDynamicCastEntry, U>::FindMainCast()(base));
}

// Logs a failed call-site creation at level 4 on logger:
// "Error <code> (<name>) evaluating SafeNew(<expression>) at line <line>."
// Nothing for success. Returns code.
UlqResult LogSafeNewResult(CRelayLogger* logger, const char* function, UlqResult code,
                           const char* expression, int32_t line);

// SafeNew(pointer, args...) whose failure is logged on logger with the call
// site's text and line, tagged with function.
#define SAFE_NEW_LOGGED(logger, function, ...) \
  LogSafeNewResult((logger), (function), SafeNew(__VA_ARGS__), #__VA_ARGS__, __LINE__)
