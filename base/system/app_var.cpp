#include "base/system/app_var.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/objects/memory_buffer_block.h"
#include "base/objects/once_static.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/threads/sleep.h"

namespace {

constexpr char kRegistryTag[] = "AWGR";

// Process-local holder of the registry: 0 not looked up, 1 being looked up,
// any other value the registry.
constinit std::atomic<uintptr_t> sRegistryHolder{0};

// The value every unattached variable reads (null, never written).
constinit CAppVarEntry sEmptyEntry;

// An address inside this module: its key when it is not the main executable.
// Internal linkage, so every module has its own.
const char sModuleKeyVariable = 0;

CAppVarRegistry* LookUpPublishedRegistry() {
  uint64_t* slot = OpenAppVarPublicationSlot();
  if (slot == nullptr) return nullptr;
  std::atomic_ref<uint64_t> published(*slot);
  for (;;) {
    const uint64_t address = published.load(std::memory_order_acquire);
    if (address != 0) return CheckPublishedAppVarRegistry(static_cast<uintptr_t>(address));
    TSafeNewRecord<CAppVarRegistry> record;
    if (SafeNew(record) != kResultSuccess) return nullptr;
    uint64_t expected = 0;
    if (published.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(record.object),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
      return record.object;
    }
    delete record.object;  // another module published first
  }
}

}  // namespace

// This module's application variables that are attached, so that the module's
// exit can release what is still held. Variables leave the list when they are
// destroyed, so the exit walk never touches a variable that no longer exists.
struct CAppVarModuleList {
  CSpinLock lock{};
  CAppVariable* head = nullptr;

  void Add(CAppVariable* variable) {
    CSpinLockGuard guard(&lock);
    variable->previous_ = nullptr;
    variable->next_ = head;
    if (head != nullptr) head->previous_ = variable;
    head = variable;
  }
  void Remove(CAppVariable* variable) {
    CSpinLockGuard guard(&lock);
    if (variable->previous_ != nullptr) {
      variable->previous_->next_ = variable->next_;
    } else if (head == variable) {
      head = variable->next_;
    } else {
      return;  // not listed
    }
    if (variable->next_ != nullptr) variable->next_->previous_ = variable->previous_;
    variable->next_ = variable->previous_ = nullptr;
  }
  // Releases every listed variable (they stay listed until destroyed).
  void ReleaseAll() {
    CSpinLockGuard guard(&lock);
    for (CAppVariable* variable = head; variable != nullptr; variable = variable->next_) {
      variable->Release();
    }
  }
};

namespace {

constinit CAppVarModuleList sModuleVariables;

// Counts this module in the registry while the module is loaded; at exit
// releases the module's remaining variables and closes its slot handle.
class CAppVarModuleAttachment {
 public:
  CAppVarModuleAttachment() : registry_(GetAppVarRegistry()) {
    if (registry_ != nullptr) registry_->moduleCount.fetch_add(1, std::memory_order_acq_rel);
  }
  ~CAppVarModuleAttachment() {
    sModuleVariables.ReleaseAll();
    if (registry_ != nullptr) registry_->moduleCount.fetch_sub(1, std::memory_order_acq_rel);
    CloseAppVarPublicationSlot();
  }
  CAppVarModuleAttachment(const CAppVarModuleAttachment&) = delete;
  CAppVarModuleAttachment& operator=(const CAppVarModuleAttachment&) = delete;

 private:
  CAppVarRegistry* registry_;
};

constinit TOnceStatic<CAppVarModuleAttachment> sModuleAttachment;

// Start-up step.
const bool sAppVarStaticsForced = (InitAppVarStatics(), true);

char* CopyName(CAppVarRegistry* registry, std::string_view text) {
  const size_t length = text.size();
  char* arenaEnd = registry->arena + kAppVarArenaSize;
  char* copy;
  if (static_cast<size_t>(arenaEnd - registry->arenaCursor) > length) {
    copy = registry->arenaCursor;
    registry->arenaCursor += length + 1;
  } else {
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
  }
  std::memcpy(copy, text.data(), length);
  copy[length] = '\0';
  return copy;
}

void FreeName(CAppVarRegistry* registry, const char* copy) {
  if (copy == nullptr) return;
  if (copy >= registry->arena && copy < registry->arena + kAppVarArenaSize) return;
  std::free(const_cast<char*>(copy));
}

bool SubNameMatches(const char* stored, const char* key, size_t keyLength) {
  if (key == nullptr || stored == nullptr) return key == nullptr && stored == nullptr;
  return std::strlen(stored) == keyLength && std::memcmp(stored, key, keyLength) == 0;
}

CAppVarEntry* FindEntryLocked(CAppVarRegistry* registry, const char* name, const char* key,
                              size_t keyLength) {
  for (CAppVarEntryBlock* block = &registry->firstBlock; block != nullptr; block = block->next) {
    for (int32_t i = 0; i < block->allocatedEntries; ++i) {
      CAppVarEntry& entry = block->entries[i];
      if (entry.referenceCount > 0 && std::strcmp(entry.name, name) == 0 &&
          SubNameMatches(entry.subName, key, keyLength)) {
        return &entry;
      }
    }
  }
  return nullptr;
}

CAppVarEntry* AddEntryLocked(CAppVarRegistry* registry, const char* name, const char* key,
                             size_t keyLength, void* value) {
  char* nameCopy = CopyName(registry, name);
  if (nameCopy == nullptr) return nullptr;
  char* keyCopy = nullptr;
  if (key != nullptr) {
    keyCopy = CopyName(registry, std::string_view(key, keyLength));
    if (keyCopy == nullptr) {
      FreeName(registry, nameCopy);
      return nullptr;
    }
  }
  CAppVarEntryBlock* block = &registry->firstBlock;
  CAppVarEntry* entry = nullptr;
  while (entry == nullptr) {
    if (block->usedEntries < block->allocatedEntries) {
      for (int32_t i = 0; i < block->allocatedEntries; ++i) {
        if (block->entries[i].referenceCount <= 0) {
          entry = &block->entries[i];
          break;
        }
      }
    }
    if (entry == nullptr && block->allocatedEntries < kAppVarBlockEntries) {
      entry = &block->entries[block->allocatedEntries++];
    }
    if (entry == nullptr) {
      if (block->next == nullptr) {
        TSafeNewRecord<CAppVarEntryBlock> record;
        if (SafeNew(record) != kResultSuccess) {
          FreeName(registry, keyCopy);
          FreeName(registry, nameCopy);
          return nullptr;
        }
        block->next = record.object;
      }
      block = block->next;
    }
  }
  entry->name = nameCopy;
  entry->subName = keyCopy;
  entry->owner = registry;
  entry->value.store(value, std::memory_order_release);
  entry->referenceCount = 1;
  ++block->usedEntries;
  return entry;
}

CAppVarEntryBlock* BlockOfLocked(CAppVarRegistry* registry, const CAppVarEntry* entry) {
  for (CAppVarEntryBlock* block = &registry->firstBlock; block != nullptr; block = block->next) {
    if (entry >= block->entries && entry < block->entries + kAppVarBlockEntries) return block;
  }
  return nullptr;
}

}  // namespace

CAppVarRegistry::CAppVarRegistry() : lock{}, arenaCursor(arena), firstBlock{}, arena{} {
  for (size_t i = 0; i < kAppVarTagSize; i += 4) std::memcpy(tag + i, kRegistryTag, 4);
}

CAppVarRegistry::~CAppVarRegistry() {
  CAppVarEntryBlock* block = firstBlock.next;
  while (block != nullptr) {
    CAppVarEntryBlock* next = block->next;
    delete block;
    block = next;
  }
}

uintptr_t GetMainModuleKey() { return 1; }

uintptr_t GetModuleKey() {
  static const uintptr_t key = IsAddressInMainModule(&sModuleKeyVariable)
                                   ? GetMainModuleKey()
                                   : reinterpret_cast<uintptr_t>(&sModuleKeyVariable);
  return key;
}

CAppVarRegistry* GetAppVarRegistry() {
  uintptr_t held = sRegistryHolder.load(std::memory_order_acquire);
  while (held == 0 || held == 1) {
    uintptr_t expected = 0;
    if (!sRegistryHolder.compare_exchange_strong(expected, 1, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
      if (expected > 1) return reinterpret_cast<CAppVarRegistry*>(expected);
      SleepMilliseconds(1);
      held = sRegistryHolder.load(std::memory_order_acquire);
      continue;
    }
    CAppVarRegistry* registry = LookUpPublishedRegistry();
    sRegistryHolder.store(reinterpret_cast<uintptr_t>(registry), std::memory_order_release);
    return registry;
  }
  return reinterpret_cast<CAppVarRegistry*>(held);
}

int32_t GetAttachedModuleCount() {
  CAppVarRegistry* registry = GetAppVarRegistry();
  return registry != nullptr ? registry->moduleCount.load(std::memory_order_acquire) : 0;
}

CAppVarRegistry* CheckPublishedAppVarRegistry(uintptr_t address) {
  if (address == 0 || address % alignof(CAppVarRegistry) != 0) return nullptr;
  if (!IsAppVarMemoryUsable(address, sizeof(CAppVarRegistry))) return nullptr;
  auto* registry = reinterpret_cast<CAppVarRegistry*>(address);
  for (size_t i = 0; i < kAppVarTagSize; i += 4) {
    if (std::memcmp(registry->tag + i, kRegistryTag, 4) != 0) return nullptr;
  }
  return registry;
}

std::string_view AppVarSubNameKey(std::string_view text) {
  const size_t open = text.find('<');
  const size_t close = text.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return text;
  }
  std::string_view key = text.substr(open + 1, close - open - 1);
  int32_t angles = 0;
  int32_t squares = 0;
  for (char c : key) {
    if (c == '<') ++angles;
    if (c == '>' && --angles < 0) return text;
    if (c == '[') ++squares;
    if (c == ']' && --squares < 0) return text;
  }
  if (angles != 0 || squares != 0) return text;
  if (key.find(',') == std::string_view::npos) {
    while (!key.empty() && key.front() >= '0' && key.front() <= '9') key.remove_prefix(1);
    for (std::string_view keyword : {"class ", "struct ", "union ", "enum "}) {
      if (key.starts_with(keyword)) {
        key.remove_prefix(keyword.size());
        break;
      }
    }
  }
  return key;
}

CAppVariable::CAppVariable(const char* name, AppVarFactory factory, AppVarDestroyer destroyer,
                           const char* subName)
    : CAppVariable((sModuleAttachment.Get(), GetAppVarRegistry()), name, factory, destroyer,
                   subName) {}

CAppVariable::CAppVariable(CAppVarRegistry* registry, const char* name, AppVarFactory factory,
                           AppVarDestroyer destroyer, const char* subName)
    : destroyer_(destroyer) {
  if (registry == nullptr) return;
  registry_ = registry;
  const char* key = nullptr;
  size_t keyLength = 0;
  if (subName != nullptr) {
    const std::string_view view = AppVarSubNameKey(subName);
    key = view.data();
    keyLength = view.size();
  }
  sModuleVariables.Add(this);
  CSpinLockGuard guard(&registry->lock);
  CAppVarEntry* entry = FindEntryLocked(registry, name, key, keyLength);
  if (entry != nullptr) {
    ++entry->referenceCount;
  } else {
    void* value = nullptr;
    if (factory != nullptr) factory(&value);
    entry = AddEntryLocked(registry, name, key, keyLength, value);
    if (entry == nullptr && destroyer_ != nullptr) destroyer_(&value);
  }
  entry_.store(entry, std::memory_order_release);
}

CAppVariable::~CAppVariable() {
  Release();
  if (registry_ != nullptr) sModuleVariables.Remove(this);
}

void CAppVariable::Release() {
  if (entry_.load(std::memory_order_acquire) == nullptr) return;
  DoBeforeRelease();
  CSpinLockGuard guard(&registry_->lock);
  CAppVarEntry* entry = entry_.load(std::memory_order_acquire);
  if (entry == nullptr) return;  // released meanwhile by the module's exit
  const int32_t oldCount = entry->referenceCount--;
  if (oldCount < 2) {
    FreeName(registry_, entry->name);
    FreeName(registry_, entry->subName);
    entry->name = nullptr;
    entry->subName = nullptr;
    entry->owner = nullptr;
    if (CAppVarEntryBlock* block = BlockOfLocked(registry_, entry)) {
      if (--block->usedEntries <= 0) {
        block->usedEntries = 0;
        block->allocatedEntries = 0;
      }
    }
    void* value = entry->value.load(std::memory_order_acquire);
    if (destroyer_ != nullptr) destroyer_(&value);
    entry->value.store(nullptr, std::memory_order_release);
  }
  entry_.store(nullptr, std::memory_order_release);
}

CAppVarEntry* CAppVariable::GetEntry() const {
  CAppVarEntry* entry = entry_.load(std::memory_order_acquire);
  return entry != nullptr ? entry : &sEmptyEntry;
}

CAppVarRegistration::CAppVarRegistration(const char* name, AppVarFillCallback fill,
                                         int32_t throwWhenMissing, const char* subName)
    : CAppVariable(name, nullptr, nullptr, subName),
      moduleKey_(GetModuleKey()),
      functionSlot_(nullptr),
      throwWhenMissing_(throwWhenMissing),
      listEntry_(GetEntry()) {
  if (fill != nullptr) fill(&functionSlot_);
  // An unattached registration stays out of every list: the shared empty
  // entry must keep its null value, and Find then answers this registration.
  if (!IsAttached()) return;
  void* head = listEntry_->value.load(std::memory_order_acquire);
  do {
    link_.store(static_cast<CAppVarRegistration*>(head), std::memory_order_relaxed);
  } while (!listEntry_->value.compare_exchange_weak(head, this, std::memory_order_acq_rel,
                                                    std::memory_order_acquire));
  linked_ = true;
}

CAppVarRegistration::~CAppVarRegistration() { Unlink(); }

void CAppVarRegistration::Unlink() {
  if (!linked_) return;
  // Unlinks take the registry lock, so two registrations never unlink
  // neighbours at once; pushes only change the head, which is swapped.
  CSpinLockGuard guard(&GetRegistry()->lock);
  CAppVarRegistration* const next = link_.load(std::memory_order_acquire);
  for (;;) {
    void* head = listEntry_->value.load(std::memory_order_acquire);
    if (head == this) {
      if (listEntry_->value.compare_exchange_strong(head, next, std::memory_order_acq_rel)) break;
      continue;
    }
    auto* previous = static_cast<CAppVarRegistration*>(head);
    while (previous != nullptr && previous->link_.load(std::memory_order_acquire) != this) {
      previous = previous->link_.load(std::memory_order_acquire);
    }
    if (previous == nullptr) break;  // not listed
    CAppVarRegistration* expected = this;
    if (previous->link_.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) break;
  }
  linked_ = false;
}

void** CAppVarRegistration::Find(uintptr_t moduleKey, bool throwWhenMissing) {
  if (IsAttached()) {
    for (auto* registration =
             static_cast<CAppVarRegistration*>(listEntry_->value.load(std::memory_order_acquire));
         registration != nullptr;
         registration = registration->link_.load(std::memory_order_acquire)) {
      if (registration->moduleKey_ == moduleKey) return &registration->functionSlot_;
    }
  } else if (moduleKey == moduleKey_) {
    return &functionSlot_;  // unattached: only this registration is known
  }
  if (throwWhenMissing) ThrowIfFailed(-1);
  return &functionSlot_;
}

void InitAppVarStatics() {
  GetGenerationCounterVariable();
  GetAppVarRegistry();
  sModuleAttachment.Get();
  TSignatureIDString<CDynamicCastEntry, CMemoryBufferBlock>::Get();
}
