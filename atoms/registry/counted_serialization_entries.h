#pragma once
// The four registry entries of one serializable class, made from a small
// description of the class:
//
//   struct CFooSerialization {
//     using Class = CFoo;
//     static constexpr uint32_t kCode = MakeAtomCode("Foo ");
//     static constexpr const char* kName = "CFoo";   // GetObjectTypeName's text
//     // A new object from an atom already matched by code (out stays empty
//     // when it cannot be allocated); throws on a malformed atom.
//     static void Read(CCountedPtr<CFoo>& out, CSerAtomRef atom);
//     // Appends the atom's children to an empty atom of kCode.
//     template <class Storage> static void Write(Storage& atom, const CFoo& object);
//     static void Describe(CStringBuilder& text, const CFoo& object);
//     static void Hash(CMD5Hash& hash, const CFoo& object);
//   };
//   using CFooEntries = TCountedSerializationEntries<CFooSerialization>;
//
// Each getter registers its entry on first use (once per process; other
// callers wait) in static storage, and a failed registration ends the
// process. The entry functions keep no state and hold their own reference on
// the object while they work.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"

// One call of a register-all order, and an order of them.
using RegistrationStep = void (*)();
template <size_t N>
using TRegistrationSteps = std::array<RegistrationStep, N>;

// Several classes' steps as one order, in the order given.
template <size_t... N>
constexpr auto JoinRegistrationSteps(const TRegistrationSteps<N>&... parts) {
  TRegistrationSteps<(N + ... + 0)> all{};
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}

// Runs the last count steps of an order: none for a count of 0 or below, the
// whole order for a count beyond its length.
inline void RunRegistrationTail(std::span<const RegistrationStep> steps, int32_t count) {
  const size_t n = count <= 0 ? 0 : std::min(size_t(count), steps.size());
  for (size_t i = steps.size() - n; i < steps.size(); ++i) steps[i]();
}

template <class Traits>
class TCountedSerializationEntries {
 public:
  using Class = typename Traits::Class;

  static CCountedSerialization& GetCountedDeserializationEntry() {
    static TOnceStatic<CRegistered<CCountedSerialization>> sEntry;
    return sEntry.Get(DeserializationFields()).entry;
  }
  static CCountedSerializationWriterForAtom& GetCountedSerializationEntryForAtom() {
    return GetWriterEntry<CSerAtom>();
  }
  static CCountedSerializationWriterForExt8Buffer& GetCountedSerializationEntryForExt8Buffer() {
    return GetWriterEntry<CSerAtomExt8Buffer>();
  }
  static CCountedSerializationWriterForPlainBuffer& GetCountedSerializationEntryForPlainBuffer() {
    return GetWriterEntry<CSerAtomPlainBuffer>();
  }

  // The four getters in the order of the program's start-up: the
  // deserialization entry, then the writers for CSerAtomPlainBuffer,
  // CSerAtom and CSerAtomExt8Buffer.
  static void RegisterInStartUpOrder() {
    GetCountedDeserializationEntry();
    GetCountedSerializationEntryForPlainBuffer();
    GetCountedSerializationEntryForAtom();
    GetCountedSerializationEntryForExt8Buffer();
  }
  // The same four in reverse, as the module initialisation list asks.
  // ReverseOrderSteps holds them as separate steps, for a tail of a
  // register-all order that starts inside one class.
  static constexpr TRegistrationSteps<4> ReverseOrderSteps() {
    return {[] { GetCountedSerializationEntryForExt8Buffer(); },
            [] { GetCountedSerializationEntryForAtom(); },
            [] { GetCountedSerializationEntryForPlainBuffer(); },
            [] { GetCountedDeserializationEntry(); }};
  }
  static void RegisterInReverseOrder() {
    GetCountedSerializationEntryForExt8Buffer();
    GetCountedSerializationEntryForAtom();
    GetCountedSerializationEntryForPlainBuffer();
    GetCountedDeserializationEntry();
  }

  // ---- The entry functions.

  // E_FAIL for a filled aux slot; 0x8C010001 for an atom of another code.
  static void ReadEntry(CCountedObjectPtr& out, CSerAtomRef atom, CCountedObjectPtr* aux) {
    out = nullptr;
    if (aux != nullptr && *aux != nullptr) ThrowIfFailed(kResultFail);
    if (!CheckEntry(atom)) ThrowSerLayoutError();
    CCountedPtr<Class> object;
    Traits::Read(object, atom);
    out = std::move(object);
  }

  static bool CheckEntry(CSerAtomRef atom) { return !atom.IsNull() && atom.GetCode() == Traits::kCode; }

  // Empties aux; 0x8C010003 for an object not of the class. The atom is
  // built in a local storage and moved into storage.
  template <class Storage>
  static Storage& WriteEntry(Storage& storage, CCountedObject* object, CCountedObjectPtr* aux) {
    if (aux != nullptr) aux->Clear();
    const CCountedPtr<Class> typed(dynamic_cast<Class*>(object));
    if (typed == nullptr) {
      // The caller's storage must not keep an atom it may take for this
      // object's: it is left holding an empty one.
      storage.InitAtom(0);
      ThrowIfFailed(kSerWrongSerialization);
    }
    Storage atom;
    atom.InitAtom(Traits::kCode);
    Traits::Write(atom, *typed);
    storage = std::move(atom);
    return storage;
  }

  static bool DescribeEntry(CStringBuilder& text, CCountedObject* object) {
    const CCountedPtr<Class> typed(dynamic_cast<Class*>(object));
    if (typed == nullptr) return false;
    Traits::Describe(text, *typed);
    return true;
  }

  static bool HashEntry(CMD5Hash& hash, CCountedObject* object) {
    const CCountedPtr<Class> typed(dynamic_cast<Class*>(object));
    if (typed == nullptr) return false;
    Traits::Hash(hash, *typed);
    return true;
  }

  [[noreturn]] static void ProbeEntry() { throw static_cast<Class*>(nullptr); }

 private:
  // An entry in static storage, registered when it is made.
  template <class Entry>
  struct CRegistered {
    Entry entry;
    explicit CRegistered(const Entry& fields) { ThrowIfFailed(Register(&entry, fields)); }
  };
  static UlqResult Register(CCountedSerialization* entry, const CCountedSerialization& fields) {
    return RegisterCountedDeserialization(entry, fields);
  }
  template <class Storage>
  static UlqResult Register(TCountedSerializationWriter<Storage>* entry,
                            const TCountedSerializationWriter<Storage>& fields) {
    return RegisterCountedSerializationWriter(entry, fields);
  }

  static CCountedSerialization DeserializationFields() {
    CCountedSerialization fields;
    fields.reader = &ReadEntry;
    fields.checker = &CheckEntry;
    fields.describer = &DescribeEntry;
    fields.hasher = &HashEntry;
    fields.className = Traits::kName;
    fields.customCode = Traits::kCode;
    fields.classType = &typeid(Class);
    fields.classProbe = &ProbeEntry;
    return fields;
  }

  template <class Storage>
  static TCountedSerializationWriter<Storage>& GetWriterEntry() {
    static TOnceStatic<CRegistered<TCountedSerializationWriter<Storage>>> sEntry;
    TCountedSerializationWriter<Storage> fields;
    fields.writer = &WriteEntry<Storage>;
    fields.describer = &DescribeEntry;
    fields.hasher = &HashEntry;
    fields.className = Traits::kName;
    fields.customCode = Traits::kCode;
    fields.classType = &typeid(Class);
    return sEntry.Get(fields).entry;
  }
};
