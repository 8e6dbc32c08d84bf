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

#include "base/system/app_var.h"
#include "base/objects/counted_object.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"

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

// The spelling of a type in a signature text. Every module of the process
// must spell a signature the same way, whatever compiler built it, so types
// are written in one fixed form instead of the compiler's own:
//   - classes (and structs) carry "class ", unions "union ", enums "enum ";
//   - "const" follows the type it qualifies; pointers and references are
//     written " *" and " &" (" &&"), an array reference "char const (&)[30]";
//   - template arguments are spelled by the same rules, separated by ","
//     with no blank, and a closing bracket that follows another one is
//     preceded by a blank ("class CCountedPtr<class CCountedPtr<class X> >");
//   - the sized integer types are spelled by size ("int", "__int64").
// A type that must be spelled otherwise (one standing for another module's
// type) specialises TSignatureTypeName with a static Append.
template <class T, class Enable = void>
struct TSignatureTypeName;

template <class T>
void AppendSignatureTypeName(std::string& text) {
  TSignatureTypeName<T>::Append(text);
}

// Appends a closing bracket, after a blank when the text ends with one.
inline void AppendSignatureClose(std::string& text) {
  if (!text.empty() && text.back() == '>') text += ' ';
  text += '>';
}

namespace signature_detail {

template <class T>
struct TFixedName {
  static constexpr const char* kName = nullptr;
};
#define TARNIX_SIGNATURE_FIXED_NAME(type, name) \
  template <>                                   \
  struct TFixedName<type> {                     \
    static constexpr const char* kName = name;  \
  };
TARNIX_SIGNATURE_FIXED_NAME(void, "void")
TARNIX_SIGNATURE_FIXED_NAME(bool, "bool")
TARNIX_SIGNATURE_FIXED_NAME(char, "char")
TARNIX_SIGNATURE_FIXED_NAME(signed char, "signed char")
TARNIX_SIGNATURE_FIXED_NAME(unsigned char, "unsigned char")
TARNIX_SIGNATURE_FIXED_NAME(wchar_t, "wchar_t")
TARNIX_SIGNATURE_FIXED_NAME(char16_t, "char16_t")
TARNIX_SIGNATURE_FIXED_NAME(char32_t, "char32_t")
TARNIX_SIGNATURE_FIXED_NAME(float, "float")
TARNIX_SIGNATURE_FIXED_NAME(double, "double")
TARNIX_SIGNATURE_FIXED_NAME(long double, "long double")
TARNIX_SIGNATURE_FIXED_NAME(std::nullptr_t, "std::nullptr_t")
#undef TARNIX_SIGNATURE_FIXED_NAME

// Integers by size and signedness, so that int64_t reads the same whether
// the compiler calls it "long" or "long long".
template <class T>
constexpr const char* IntegerName() {
  constexpr bool kSigned = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 2) return kSigned ? "short" : "unsigned short";
  else if constexpr (sizeof(T) == 4) return kSigned ? "int" : "unsigned int";
  else return kSigned ? "__int64" : "unsigned __int64";
}

// A class template specialisation over type arguments only.
template <class T>
struct TTemplateOfTypes : std::false_type {};
template <template <class...> class Template, class... Args>
struct TTemplateOfTypes<Template<Args...>> : std::true_type {
  template <class U = void>
  static void AppendArguments(std::string& text) {
    bool first = true;
    ((text += first ? "" : ",", first = false, AppendSignatureTypeName<Args>(text)), ...);
  }
};

}  // namespace signature_detail

template <class T, class Enable>
struct TSignatureTypeName {
  static void Append(std::string& text) {
    using namespace signature_detail;
    if constexpr (TFixedName<T>::kName != nullptr) {
      text += TFixedName<T>::kName;
    } else if constexpr (std::is_integral_v<T>) {
      text += IntegerName<T>();
    } else if constexpr (std::is_enum_v<T>) {
      text += "enum ";
      text += CompilerTypeName<T>();
    } else if constexpr (std::is_union_v<T>) {
      text += "union ";
      text += CompilerTypeName<T>();
    } else if constexpr (TTemplateOfTypes<T>::value) {
      // The template's own name, then its arguments spelled by these rules.
      const std::string_view name = CompilerTypeName<T>();
      text += "class ";
      text += name.substr(0, name.find('<'));
      text += '<';
      TTemplateOfTypes<T>::AppendArguments(text);
      AppendSignatureClose(text);
    } else {
      // Classes, also templates over values ("class UlqTimeout<0>").
      text += "class ";
      text += CompilerTypeName<T>();
    }
  }
};

template <class T>
struct TSignatureTypeName<const T> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " const";
  }
};
template <class T>
struct TSignatureTypeName<volatile T> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " volatile";
  }
};
template <class T>
struct TSignatureTypeName<const volatile T> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " const volatile";
  }
};
template <class T>
struct TSignatureTypeName<T*> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " *";
  }
};
template <class T>
struct TSignatureTypeName<T&> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " &";
  }
};
template <class T>
struct TSignatureTypeName<T&&> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " &&";
  }
};
template <class T, size_t N>
struct TSignatureTypeName<T (&)[N]> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " (&)[";
    text += std::to_string(N);
    text += ']';
  }
};
template <class T, size_t N>
struct TSignatureTypeName<T[N]> {
  static void Append(std::string& text) {
    AppendSignatureTypeName<T>(text);
    text += " [";
    text += std::to_string(N);
    text += ']';
  }
};

// The getter text of a signature: "TSignatureIDString<class CFoo,int>::Get".
template <class T, class... Args>
const char* SignatureText() {
  static const std::string text = [] {
    std::string s = "TSignatureIDString<";
    AppendSignatureTypeName<T>(s);
    ((s += ',', AppendSignatureTypeName<Args>(s)), ...);
    AppendSignatureClose(s);
    s += "::Get";
    return s;
  }();
  return text.c_str();
}

template <class Entry, class T, class... Args>
class TSignatureIDString;

// A creator registered under the "@CT" key of T and Args. Its body is T's
// constructor from Args (kMake nullptr), or kMake (out, args...) for a key
// whose argument list is not the constructor's own (kMake adds what the key
// leaves out).
template <class T, auto kMake, class... Args>
class TSignatureCreator {
 public:
  using Function = UlqResult (*)(T** out, Args... args);

  // This module's creator: makes the object in quiet mode.
  static UlqResult Create(T** out, Args... args) {
    if constexpr (std::is_null_pointer_v<decltype(kMake)>)
      return SafeNewRaw<T>(out, std::forward<Args>(args)...);
    else
      return kMake(out, std::forward<Args>(args)...);
  }

  // The key text, "TSignatureIDString<class T,Args...>::Get".
  static const char* Text() { return SignatureText<T, Args...>(); }

  // The registration of this module's creator, made on the first call.
  // The key text is for the maker alone (SafeNew asks on every call).
  static CAppVarRegistration& Get() {
    static TOnceStatic<CAppVarRegistration> sRegistration;
    if (sRegistration.IsMade()) return *sRegistration.Object();
    return sRegistration.Get(kCreatorEntryName, &Fill, 0, Text());
  }

  // The creator of the main executable when it registered one, else this
  // module's own.
  static Function FindMainCreator() {
    CAppVarRegistration& registration = Get();
    void** slot = registration.Find(GetMainModuleKey(), registration.ThrowsWhenMissing() != 0);
    return reinterpret_cast<Function>(*slot);
  }

  // Makes a T from args with the main executable's creator (quiet mode) and,
  // on success, stores it in out (which then holds the one reference; the old
  // object is released). Returns the creator's code; out is unchanged on
  // failure.
  static UlqResult New(CCountedPtr<T>& out, Args... args) {
    T* made = nullptr;
    const UlqResult code = FindMainCreator()(&made, std::forward<Args>(args)...);
    if (code == kResultSuccess) out = made;
    return code;
  }

 private:
  static void Fill(void** slot) { *slot = reinterpret_cast<void*>(&Create); }
};

// The "@CT" identity of T's constructor from Args.
template <class T, class... Args>
class TSignatureIDString<CCreatorEntry, T, Args...>
    : public TSignatureCreator<T, nullptr, Args...> {};

// The "@DC" identity of T.
template <class T>
class TSignatureIDString<CDynamicCastEntry, T> {
 public:
  using Function = T* (*)(CCountedObject* object);

  static T* Cast(CCountedObject* object) { return dynamic_cast<T*>(object); }

  // The key text, "TSignatureIDString<class T>::Get".
  static const char* Text() { return SignatureText<T>(); }

  // The registration of this module's cast, made on the first call.
  // The key text is for the maker alone.
  static CAppVarRegistration& Get() {
    static TOnceStatic<CAppVarRegistration> sRegistration;
    if (sRegistration.IsMade()) return *sRegistration.Object();
    return sRegistration.Get(kDynamicCastEntryName, &Fill, 0, Text());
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
  return TSignatureIDString<CCreatorEntry, T, std::decay_t<Args>...>::New(
      out, std::forward<Args>(args)...);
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
