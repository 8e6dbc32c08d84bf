#pragma once
// The counted-serialization registry: counted objects become atoms and back
// without the caller knowing their concrete class.
//
// Every serializable class registers, once per process, one deserialization
// entry (atom to object, plus describing and hashing objects) and one writer
// entry per atom storage kind (CSerAtom, CSerAtomExt8Buffer,
// CSerAtomPlainBuffer). Entries live in static storage, are pushed lock-free
// at the head of process-wide lists (newest first) and are never removed, so
// lookups walk the lists without locks.
//
// A counted object travels as a field of another atom in a 'CCPt' envelope:
//
//   'CCPt' { uint32 item: custom code of the field's declared class D,
//            the object's own atom (absent for a null field) }
//
// Reading a field of declared class D lets only D and the classes derived
// from D build an object from the bytes: whatever a peer sends, the service
// never makes an object of a class the field does not allow.
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/ser_atom_layout.h"
#include "atoms/core/serialization_results.h"
#include "base/objects/counted_object.h"
#include "base/objects/exact_class.h"

class CMD5Hash;
class CStringBuilder;

// Makes a new object of the entry's class from an atom of its class into out
// (left empty when the object cannot be allocated); may throw. aux is the
// optional object that travels beside the atom (null when none is passed).
using CCountedObjectReader = void (*)(CCountedObjectPtr& out, CSerAtomRef atom,
                                      CCountedObjectPtr* aux);
// True when the atom is one of the entry's class (its code is the class's).
using CCountedAtomChecker = bool (*)(CSerAtomRef atom);
// Appends the object's description and answers true when the object is of
// the entry's class; false and nothing appended otherwise.
using CCountedObjectDescriber = bool (*)(CStringBuilder& text, CCountedObject* object);
// Feeds the object into the hash and answers true when the object is of the
// entry's class; false and nothing fed otherwise.
using CCountedObjectHasher = bool (*)(CMD5Hash& hash, CCountedObject* object);
// Throws a null pointer of the entry's class, so that a catch clause can tell
// whether the class derives from another (see IsCountedSerializationOfKind).
using CCountedClassProbe = void (*)();

// The deserialization entry of one class.
struct CCountedSerialization {
  CCountedSerialization* next = nullptr;  // the entry registered before this one
  CCountedObjectReader reader = nullptr;
  CCountedAtomChecker checker = nullptr;
  CCountedObjectDescriber describer = nullptr;
  CCountedObjectHasher hasher = nullptr;
  const char* className = nullptr;  // as GetObjectTypeName gives it ("CLogBuffer")
  uint32_t customCode = 0;          // the class's atom code; 0 when it has none
  // The class itself: objects are matched by it when set (by name otherwise),
  // and only entries with a probe can read fields of a declared class.
  const std::type_info* classType = nullptr;
  CCountedClassProbe classProbe = nullptr;
};

// The writer entry of one class into one storage kind.
template <class Storage>
struct TCountedSerializationWriter {
  // Builds the object's own atom in storage; empties aux first (releasing
  // what it held). Answers storage.
  using Writer = Storage& (*)(Storage& storage, CCountedObject* object, CCountedObjectPtr* aux);

  TCountedSerializationWriter* next = nullptr;
  Writer writer = nullptr;
  CCountedObjectDescriber describer = nullptr;
  CCountedObjectHasher hasher = nullptr;
  const char* className = nullptr;
  uint32_t customCode = 0;
  const std::type_info* classType = nullptr;
};

using CCountedSerializationWriterForAtom = TCountedSerializationWriter<CSerAtom>;
using CCountedSerializationWriterForExt8Buffer = TCountedSerializationWriter<CSerAtomExt8Buffer>;
using CCountedSerializationWriterForPlainBuffer = TCountedSerializationWriter<CSerAtomPlainBuffer>;

// ---- The four lists: heads that start null and only ever grow at the head.

std::atomic<CCountedSerialization*>& GetCountedSerializationRegistry();
template <class Storage>
std::atomic<TCountedSerializationWriter<Storage>*>& GetCountedSerializationList();
inline std::atomic<CCountedSerializationWriterForAtom*>& GetCountedSerializationListForAtom() {
  return GetCountedSerializationList<CSerAtom>();
}
inline std::atomic<CCountedSerializationWriterForExt8Buffer*>& GetCountedSerializationListForExt8Buffer() {
  return GetCountedSerializationList<CSerAtomExt8Buffer>();
}
inline std::atomic<CCountedSerializationWriterForPlainBuffer*>& GetCountedSerializationListForPlainBuffer() {
  return GetCountedSerializationList<CSerAtomPlainBuffer>();
}

// Forces the registry's statics (the list heads are constant-initialised, so
// there is nothing left to make; the module initialisation list calls it).
void InitSerializationListStatics();

// ---- Registration. Each copies fields into storage (a new entry when
// storage is null), pushes it at the head of its list and hands it to *out
// when out is given. Answers 0, or E_OUTOFMEMORY when no entry can be made.

UlqResult RegisterCountedDeserialization(CCountedSerialization* storage,
                                         const CCountedSerialization& fields,
                                         CCountedSerialization** out = nullptr);
template <class Storage>
UlqResult RegisterCountedSerializationWriter(TCountedSerializationWriter<Storage>* storage,
                                             const TCountedSerializationWriter<Storage>& fields,
                                             TCountedSerializationWriter<Storage>** out = nullptr);
inline UlqResult RegisterCountedSerializationForAtom(
    CCountedSerializationWriterForAtom* storage, const CCountedSerializationWriterForAtom& fields,
    CCountedSerializationWriterForAtom** out = nullptr) {
  return RegisterCountedSerializationWriter(storage, fields, out);
}
inline UlqResult RegisterCountedSerializationForExt8Buffer(
    CCountedSerializationWriterForExt8Buffer* storage,
    const CCountedSerializationWriterForExt8Buffer& fields,
    CCountedSerializationWriterForExt8Buffer** out = nullptr) {
  return RegisterCountedSerializationWriter(storage, fields, out);
}
inline UlqResult RegisterCountedSerializationForPlainBuffer(
    CCountedSerializationWriterForPlainBuffer* storage,
    const CCountedSerializationWriterForPlainBuffer& fields,
    CCountedSerializationWriterForPlainBuffer** out = nullptr) {
  return RegisterCountedSerializationWriter(storage, fields, out);
}

// ---- Lookups.

// The newest deserialization entry registered under the class name; null
// when there is none.
const CCountedSerialization* FindCountedSerializationByTypeName(const char* className);

// Builds the object's own atom in storage with the writer registered for the
// object's class and this storage kind. A null object, or a class without
// such a writer, throws 0x8C010002 when required and leaves an empty atom
// (code 0, length 0) otherwise.
template <class Storage>
void SerializeCountedObject(Storage& storage, CCountedObject* object, bool required,
                            CCountedObjectPtr* aux = nullptr);

// Selects the entries allowed to read an atom (see IsCountedSerializationOfKind).
using CCountedClassFilter = bool (*)(const CCountedSerialization& entry);

// The object the first accepting entry makes from the atom (newest entries
// first), or null. With a filter, only entries it passes may read. When
// required and nothing was made: 0x8C010006 when an allowed entry accepted
// the atom, 0x8C010004 when only entries of other classes did, else
// 0x8C010002. A reader's own failure passes through.
CCountedObjectPtr DeserializeCountedObject(CSerAtomRef atom, bool required,
                                           CCountedObjectPtr* aux = nullptr,
                                           CCountedClassFilter filter = nullptr);

// The entry's describer or hasher for the object's class; false for a null
// object or a class without an entry.
bool DescribeCountedObject(CStringBuilder& text, CCountedObject* object);
bool HashCountedObject(CMD5Hash& hash, CCountedObject* object);
// Hashes an object through its class's hasher; a null object hashes as a
// null pointer, and an object whose class has none through its own
// UpdateObjectHash (the address, unless the class says what identifies it).
void UpdateCountedObject(CMD5Hash& hash, CCountedObject* object);

// True when the entry's class is D or derives from D (publicly and
// unambiguously). Entries without a probe are never of a kind.
template <class D>
bool IsCountedSerializationOfKind(const CCountedSerialization& entry) {
  if (entry.classType != nullptr && *entry.classType == typeid(D)) return true;
  if (entry.classProbe == nullptr) return false;
  // The answer for an entry never changes; the last entry found to be of
  // the kind is remembered so that the probe runs once per class in the
  // usual case.
  static std::atomic<const CCountedSerialization*> sLastOfKind{nullptr};
  if (sLastOfKind.load(std::memory_order_relaxed) == &entry) return true;
  try {
    entry.classProbe();
  } catch (D*) {
    sLastOfKind.store(&entry, std::memory_order_relaxed);
    return true;
  } catch (...) {
  }
  return false;
}

// ---- The 'CCPt' envelope.

inline constexpr uint32_t kCountedPointerAtomCode = MakeAtomCode("CCPt");
// Envelopes nest (an object's atom may hold fields of its own); deeper
// nesting than this on one thread is a malformed atom.
inline constexpr int32_t kCountedPointerMaxDepth = 16;

// Appends a 'CCPt' field of the declared class's code holding object (null:
// the code item only). The object's atom comes from its writer for Storage;
// a class without one throws 0x8C010002.
template <class Storage>
void AppendCountedPointerField(Storage& parent, uint32_t declaredCode, CCountedObject* object);

// Reads the next child as a 'CCPt' field whose code item must equal
// declaredCode (else 0x8C010001); null for a field without an object. The
// object is made by an entry the filter allows (0x8C010004 when only others
// accept it), at most kCountedPointerMaxDepth envelopes deep. After the code
// item the payload must be empty or one whole child, the object, followed by
// nothing but whole children, which are skipped unread (a newer writer's
// additions). Anything else (a child cut short, stray bytes before or after
// the object) is malformed (0x8C010001) and no reader sees it.
CCountedObjectPtr ReadCountedPointerFieldObject(CSerAtomCursor& cursor, uint32_t declaredCode,
                                                CCountedClassFilter filter);

// The same for a field of declared class D: only D and its subclasses read
// the bytes, and the object made must cast to D (else 0x8C010004).
template <class D>
CCountedPtr<D> ReadCountedPointerField(CSerAtomCursor& cursor, uint32_t declaredCode) {
  const CCountedObjectPtr object =
      ReadCountedPointerFieldObject(cursor, declaredCode, &IsCountedSerializationOfKind<D>);
  if (object == nullptr) return nullptr;
  CCountedPtr<D> typed(DynamicCastExpecting<D>(object.Get()));
  if (typed == nullptr) ThrowIfFailed(kSerNotSubclass);
  return typed;
}
