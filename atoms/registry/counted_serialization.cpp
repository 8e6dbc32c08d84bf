#include "atoms/registry/counted_serialization.h"

#include <cstring>
#include <new>

#include "base/text/md5_hash.h"
#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"

namespace {

// The heads: constant-initialised, so registrations made by any unit's
// static initialisation find them ready.
constinit std::atomic<CCountedSerialization*> sDeserializationHead{nullptr};
template <class Storage>
constinit std::atomic<TCountedSerializationWriter<Storage>*> sWriterHead{nullptr};

// Pushes the entry at the head: the entry links the head it saw, and the
// head moves to the entry only when nobody pushed in between.
template <class Entry>
void PushEntry(std::atomic<Entry*>& head, Entry* entry) {
  Entry* seen = head.load(std::memory_order_acquire);
  do {
    entry->next = seen;
  } while (!head.compare_exchange_weak(seen, entry, std::memory_order_release,
                                       std::memory_order_acquire));
}

template <class Entry>
UlqResult Register(std::atomic<Entry*>& head, Entry* storage, const Entry& fields, Entry** out) {
  Entry* entry = storage != nullptr ? storage : new (std::nothrow) Entry;
  if (entry == nullptr) return kResultOutOfMemory;
  *entry = fields;
  PushEntry(head, entry);
  if (out != nullptr) *out = entry;
  return kResultSuccess;
}

// Tells whether an entry belongs to an object's class: by the class itself
// when the entry knows it, else by the object's class name (worked out once,
// on first need).
class CClassMatch {
 public:
  explicit CClassMatch(const CCountedObject& object) : mObject(object) {}

  bool Matches(const std::type_info* classType, const char* className) {
    if (classType != nullptr) return *classType == typeid(mObject);
    if (className == nullptr) return false;
    if (!mNameKnown) {
      mName = GetObjectTypeName(mObject);
      mNameKnown = true;
    }
    return !mName.IsEmpty() && std::strcmp(mName.GetText(), className) == 0;
  }

 private:
  const CCountedObject& mObject;
  CStringBuilder mName;
  bool mNameKnown = false;
};

const CCountedSerialization* FindEntryForObject(const CCountedObject& object) {
  CClassMatch match(object);
  for (const CCountedSerialization* entry = sDeserializationHead.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    if (match.Matches(entry->classType, entry->className)) return entry;
  }
  return nullptr;
}

// Envelopes being read on this thread.
thread_local int32_t tCountedPointerDepth = 0;

class CEnvelopeDepth {
 public:
  CEnvelopeDepth() {
    if (tCountedPointerDepth >= kCountedPointerMaxDepth) ThrowSerLayoutError();
    ++tCountedPointerDepth;
  }
  ~CEnvelopeDepth() { --tCountedPointerDepth; }
  CEnvelopeDepth(const CEnvelopeDepth&) = delete;
  CEnvelopeDepth& operator=(const CEnvelopeDepth&) = delete;
};

// Whether the rest of the cursor's payload is a run of whole children, of
// any code (a child of code 0 included: skipped, it is no end marker here).
bool OnlyWholeChildrenFollow(const CSerAtomCursor& cursor) {
  const uint32_t payloadSize = cursor.atom.GetPayloadSize();
  const uint8_t* payload = cursor.atom.GetPayload();
  uint64_t offset = cursor.offset;
  while (offset < payloadSize) {
    const uint64_t remaining = payloadSize - offset;
    if (remaining < CSerAtomLayout::kHeaderSize) return false;
    const uint64_t size = CSerAtomLayout::GetTotalSize(payload + offset);
    if (size > remaining) return false;
    offset += size;
  }
  return true;
}

}  // namespace

std::atomic<CCountedSerialization*>& GetCountedSerializationRegistry() { return sDeserializationHead; }

template <class Storage>
std::atomic<TCountedSerializationWriter<Storage>*>& GetCountedSerializationList() {
  return sWriterHead<Storage>;
}

void InitSerializationListStatics() {
  GetCountedSerializationRegistry();
  GetCountedSerializationListForAtom();
  GetCountedSerializationListForExt8Buffer();
  GetCountedSerializationListForPlainBuffer();
}

UlqResult RegisterCountedDeserialization(CCountedSerialization* storage,
                                         const CCountedSerialization& fields,
                                         CCountedSerialization** out) {
  return Register(sDeserializationHead, storage, fields, out);
}

template <class Storage>
UlqResult RegisterCountedSerializationWriter(TCountedSerializationWriter<Storage>* storage,
                                             const TCountedSerializationWriter<Storage>& fields,
                                             TCountedSerializationWriter<Storage>** out) {
  return Register(sWriterHead<Storage>, storage, fields, out);
}

const CCountedSerialization* FindCountedSerializationByTypeName(const char* className) {
  if (className == nullptr) return nullptr;
  for (const CCountedSerialization* entry = sDeserializationHead.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    if (entry->className != nullptr && std::strcmp(entry->className, className) == 0) return entry;
  }
  return nullptr;
}

template <class Storage>
void SerializeCountedObject(Storage& storage, CCountedObject* object, bool required,
                            CCountedObjectPtr* aux) {
  if (object != nullptr) {
    const CCountedObjectPtr hold(object);
    CClassMatch match(*object);
    for (const TCountedSerializationWriter<Storage>* entry =
             sWriterHead<Storage>.load(std::memory_order_acquire);
         entry != nullptr; entry = entry->next) {
      if (!match.Matches(entry->classType, entry->className)) continue;
      if (entry->writer == nullptr) break;  // only the first matching entry counts
      entry->writer(storage, object, aux);
      return;
    }
  }
  if (required) ThrowIfFailed(kSerSerializationMissing);
  storage.InitAtom(0);
}

CCountedObjectPtr DeserializeCountedObject(CSerAtomRef atom, bool required, CCountedObjectPtr* aux,
                                           CCountedClassFilter filter) {
  bool accepted = false;       // an allowed entry accepted the atom
  bool otherClasses = false;   // entries the filter refused accepted it
  for (const CCountedSerialization* entry = sDeserializationHead.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    if (entry->checker == nullptr || entry->reader == nullptr || !entry->checker(atom)) continue;
    // The class is checked before its reader sees a byte.
    if (filter != nullptr && !filter(*entry)) {
      otherClasses = true;
      continue;
    }
    accepted = true;
    CCountedObjectPtr object;
    entry->reader(object, atom, aux);
    if (object != nullptr) return object;
  }
  if (required) {
    ThrowIfFailed(accepted       ? kSerDeserializationFailed
                  : otherClasses ? kSerNotSubclass
                                 : kSerSerializationMissing);
  }
  return nullptr;
}

bool DescribeCountedObject(CStringBuilder& text, CCountedObject* object) {
  if (object == nullptr) return false;
  const CCountedObjectPtr hold(object);
  const CCountedSerialization* entry = FindEntryForObject(*object);
  return entry != nullptr && entry->describer != nullptr && entry->describer(text, object);
}

bool HashCountedObject(CMD5Hash& hash, CCountedObject* object) {
  if (object == nullptr) return false;
  const CCountedObjectPtr hold(object);
  const CCountedSerialization* entry = FindEntryForObject(*object);
  return entry != nullptr && entry->hasher != nullptr && entry->hasher(hash, object);
}

void UpdateCountedObject(CMD5Hash& hash, CCountedObject* object) {
  if (object == nullptr) {
    hash.UpdatePointer(nullptr);
    return;
  }
  if (!HashCountedObject(hash, object)) object->UpdateObjectHash(hash);
}

template <class Storage>
void AppendCountedPointerField(Storage& parent, uint32_t declaredCode, CCountedObject* object) {
  Storage envelope;
  envelope.InitAtom(kCountedPointerAtomCode);
  envelope.AppendUInt32Item(declaredCode);
  if (object != nullptr) {
    Storage own;
    SerializeCountedObject(own, object, true);
    envelope.AppendChild(own.GetRef());
  }
  parent.AppendChild(envelope.GetRef());
}

CCountedObjectPtr ReadCountedPointerFieldObject(CSerAtomCursor& cursor, uint32_t declaredCode,
                                                CCountedClassFilter filter) {
  CSerAtomCursor field(cursor.TakeItem(kCountedPointerAtomCode));
  if (ReadUInt32Item(field.NextUInt32Item()) != declaredCode) ThrowSerLayoutError();
  if (field.offset >= field.atom.GetPayloadSize()) return nullptr;  // a null field
  const CSerAtomRef child = field.NextItem();
  if (child.IsNull()) {  // a child cut short, or stray bytes
    ThrowSerLayoutError();
    return nullptr;
  }
  // A newer writer may append children after the object; they are skipped
  // unread, but each must still lie wholly inside the envelope: anything
  // else is malformed, and no reader runs.
  if (!OnlyWholeChildrenFollow(field)) {
    ThrowSerLayoutError();
    return nullptr;
  }
  const CEnvelopeDepth depth;
  CCountedObjectPtr aux;
  CCountedObjectPtr object = DeserializeCountedObject(child, true, &aux, filter);
  return object;
}

// The three storage kinds.
#define TARNIX_COUNTED_SERIALIZATION_STORAGE(Storage)                                               \
  template std::atomic<TCountedSerializationWriter<Storage>*>& GetCountedSerializationList<Storage>(); \
  template UlqResult RegisterCountedSerializationWriter<Storage>(                                   \
      TCountedSerializationWriter<Storage>*, const TCountedSerializationWriter<Storage>&,           \
      TCountedSerializationWriter<Storage>**);                                                     \
  template void SerializeCountedObject<Storage>(Storage&, CCountedObject*, bool, CCountedObjectPtr*); \
  template void AppendCountedPointerField<Storage>(Storage&, uint32_t, CCountedObject*);
TARNIX_COUNTED_SERIALIZATION_STORAGE(CSerAtom)
TARNIX_COUNTED_SERIALIZATION_STORAGE(CSerAtomExt8Buffer)
TARNIX_COUNTED_SERIALIZATION_STORAGE(CSerAtomPlainBuffer)
#undef TARNIX_COUNTED_SERIALIZATION_STORAGE
