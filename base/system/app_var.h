#pragma once
// Application variables: named, reference-counted values that exist once per
// process even when several modules of the process each carry their own copy
// of the framework. The first module that asks for a name makes the value
// with its factory; later askers, in any module, share it; the last release
// destroys it. All variables live in one registry per process that every
// module finds through a process-local publication slot (a named mapping
// readable only by the process's own user on Windows, a slot shared by the
// process's modules through the dynamic linker elsewhere).
//
// CAppVarRegistration builds on a variable: every module registers its own
// implementation (a function) under the variable, and callers look up the
// implementation of a chosen module (normally the main executable's).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/threads/spin_lock.h"

struct CAppVarRegistry;

// Receives a pointer to the new value (null on entry) and stores the value.
using AppVarFactory = void (*)(void** value);
// Receives a pointer to the value and destroys the value.
using AppVarDestroyer = void (*)(void** value);

struct CAppVarEntry {
  std::atomic<void*> value{nullptr};   // the variable's value; first field
  CAppVarRegistry* owner = nullptr;    // null when the entry is free
  int32_t referenceCount = 0;          // 0 or less: free
  const char* name = nullptr;          // copy of the name
  const char* subName = nullptr;       // copy of the sub-name key, or null
};

inline constexpr int32_t kAppVarBlockEntries = 256;
inline constexpr size_t kAppVarArenaSize = 4096;
inline constexpr size_t kAppVarTagSize = 48;

struct CAppVarEntryBlock {
  CAppVarEntryBlock* next = nullptr;
  int32_t usedEntries = 0;       // live entries
  int32_t allocatedEntries = 0;  // entries handed out from the start, <= 256
  CAppVarEntry entries[kAppVarBlockEntries];
};

// One per process; never freed. Entries, blocks and the name arena are
// guarded by the spin lock.
struct CAppVarRegistry {
  CAppVarRegistry();
  // Frees the chained blocks. The process's registry is never destroyed; a
  // registry that lost the publication race, or one of a test, is.
  ~CAppVarRegistry();
  CAppVarRegistry(const CAppVarRegistry&) = delete;
  CAppVarRegistry& operator=(const CAppVarRegistry&) = delete;

  char tag[kAppVarTagSize];  // "AWGR" twelve times
  CSpinLock lock;
  std::atomic<int32_t> moduleCount{0};
  char* arenaCursor;
  CAppVarEntryBlock firstBlock;
  char arena[kAppVarArenaSize];
};

// Key of the main executable.
uintptr_t GetMainModuleKey();
// This module's key: 1 in the main executable, otherwise an address inside
// this module (so keys of different modules differ).
uintptr_t GetModuleKey();

// The registry of the process, made and published by the first module that
// asks; null when it cannot be had (a later call tries again).
CAppVarRegistry* GetAppVarRegistry();

// The registry's module count (0 without a registry).
int32_t GetAttachedModuleCount();

// The registry published at address when the address may be used: readable
// memory that carries the registry tag. Null otherwise.
CAppVarRegistry* CheckPublishedAppVarRegistry(uintptr_t address);

// The key under which a sub-name is stored and matched: for the text of a
// signature getter, the part between the first "<" and the last ">" (when the
// brackets balance); when it has no comma, leading digits and one leading
// "class ", "struct ", "union " or "enum " are dropped. Other texts are their
// own key. The key is a part of the text.
std::string_view AppVarSubNameKey(std::string_view subName);

class CAppVariable {
 public:
  // Attaches to the named variable (with the sub-name when given), making it
  // with factory when it does not exist yet. Without a registry the variable
  // stays unattached and reads a null value.
  CAppVariable(const char* name, AppVarFactory factory, AppVarDestroyer destroyer,
               const char* subName = nullptr);
  // The same on the given registry instead of the process's (a registry of
  // one's own, as tests use; null leaves the variable unattached).
  CAppVariable(CAppVarRegistry* registry, const char* name, AppVarFactory factory,
               AppVarDestroyer destroyer, const char* subName = nullptr);
  virtual ~CAppVariable();
  CAppVariable(const CAppVariable&) = delete;
  CAppVariable& operator=(const CAppVariable&) = delete;

  // Detaches; the last reference destroys the value and sets it back to null.
  void Release();

  // The attached entry, or the shared empty entry (value null).
  CAppVarEntry* GetEntry() const;
  bool IsAttached() const { return entry_.load(std::memory_order_acquire) != nullptr; }
  // Inline: the value of an unattached variable is the empty entry's, null.
  // Process-wide objects (frame operation tables, the clock's calibration)
  // are read through here on every sound block.
  void* GetValue() const {
    const CAppVarEntry* entry = entry_.load(std::memory_order_acquire);
    return entry != nullptr ? entry->value.load(std::memory_order_acquire) : nullptr;
  }

 protected:
  // Runs before a release detaches the variable, without the registry lock.
  virtual void DoBeforeRelease() {}
  CAppVarRegistry* GetRegistry() const { return registry_; }

 private:
  friend struct CAppVarModuleList;

  CAppVariable* next_ = nullptr;  // this module's list of variables
  CAppVariable* previous_ = nullptr;
  CAppVarRegistry* registry_ = nullptr;
  std::atomic<CAppVarEntry*> entry_{nullptr};
  AppVarDestroyer destroyer_ = nullptr;
};

// Fills the function slot with this module's implementation.
using AppVarFillCallback = void (*)(void** functionSlot);

class CAppVarRegistration : public CAppVariable {
 public:
  CAppVarRegistration(const char* name, AppVarFillCallback fill, int32_t throwWhenMissing,
                      const char* subName = nullptr);
  ~CAppVarRegistration() override;

  // The function slot of the registration made by the module with this key;
  // when no module with that key registered: throws -1 through ThrowIfFailed
  // when throwWhenMissing, otherwise this registration's own slot.
  void** Find(uintptr_t moduleKey, bool throwWhenMissing);

  uintptr_t GetRegisteredModuleKey() const { return moduleKey_; }
  int32_t ThrowsWhenMissing() const { return throwWhenMissing_; }

 protected:
  void DoBeforeRelease() override { Unlink(); }

 private:
  // Takes this registration out of the variable's list (once).
  void Unlink();

  std::atomic<CAppVarRegistration*> link_{nullptr};  // next registration
  bool linked_ = false;
  uintptr_t moduleKey_ = 0;
  void* functionSlot_ = nullptr;
  int32_t throwWhenMissing_ = 0;
  CAppVarEntry* listEntry_ = nullptr;  // the variable's entry, or the empty entry
};

// Forces this module's application-variable statics: "sEnsureGlobalUniqueIDs_apv"
// (the generation counter of recycled objects), the registry holder, the
// module's variable list, the module attachment (which counts this module in
// the registry), the shared empty entry and the "@DC" identity of
// CMemoryBufferBlock. Also forced at start-up.
void InitAppVarStatics();

// Platform seam (app_var_posix.cpp / app_var_win32.cpp).
// The process-local 8-byte slot that holds the registry's address, opened once
// per module; null when it cannot be had.
uint64_t* OpenAppVarPublicationSlot();
// Closes this module's handle of the slot (the slot itself stays readable).
void CloseAppVarPublicationSlot();
// Whether size bytes at address are committed, readable and writable memory.
bool IsAppVarMemoryUsable(uintptr_t address, size_t size);
// Whether address lies in the process's main executable.
bool IsAddressInMainModule(const void* address);
