/*
 * Numbers generations and runs the pools behind recycled objects. An object's final release hands
 * it to its store, which asks the object, checks the pool limit, and then pushes it on a linked
 * free list or destroys it. Taking pops from that list, restores the store reference, stamps a new
 * generation and asks the object again before lending it. Pushes are lock-free, while pops and
 * detaches share one lock. The outstanding number covers lent and pooled objects alike, so
 * entering or leaving the pool changes only the pooled number.
 */
#include "base/objects/recycled_object.h"

#include "base/system/app_var.h"
#include "base/objects/once_static.h"
#include "base/objects/safe_new.h"

namespace {

constexpr char kGenerationCounterVariableName[] = "sEnsureGlobalUniqueIDs_apv";
constexpr int32_t kFirstSharedGeneration = 1024;

// The cell this module counts generations in until it makes the shared one.
constinit std::atomic<int32_t> sDefaultGenerationCell{0};
// Never null. Constant initialisation lets constructors that run at start-up draw generations
// before the shared cell has been made.
constinit std::atomic<std::atomic<int32_t>*> sGenerationCell{&sDefaultGenerationCell};

constinit std::atomic<int32_t> sLiveRecycledObjects{0};

constinit TOnceStatic<CAppVariable> sGenerationCounterVariable;

}  // namespace

int32_t NextGeneration() {
  std::atomic<int32_t>* cell = sGenerationCell.load(std::memory_order_acquire);
  // Atomic addition wraps, but a signed before + 1 would overflow at 0x7FFFFFFF, hence the
  // unsigned step below. There the cell becomes 0x80000000, value is negative, and the exchange
  // puts 1 in the cell, so the next call returns 2. If another thread has added meanwhile, the
  // exchange fails and the reset is left to that thread's own attempt.
  const int32_t before = cell->fetch_add(1, std::memory_order_acq_rel);
  int32_t value = static_cast<int32_t>(static_cast<uint32_t>(before) + 1u);
  if (value > 0) return value;
  // Passed 0x7FFFFFFF: start again at 1.
  cell->compare_exchange_strong(value, 1, std::memory_order_acq_rel);
  return 1;
}

std::atomic<int32_t>* GetGenerationCounterCell() {
  return sGenerationCell.load(std::memory_order_acquire);
}

void MakeGenerationCounterCell(void** value) {
  std::atomic<int32_t>* cell = nullptr;
  if (SafeNewRaw(&cell, kFirstSharedGeneration) != kResultSuccess) return;
  *value = cell;
  sGenerationCell.exchange(cell, std::memory_order_acq_rel);
}

void DestroyGenerationCounterCell(void** value) {
  auto* cell = static_cast<std::atomic<int32_t>*>(*value);
  if (cell == nullptr) return;
  std::atomic<int32_t>* expected = cell;
  // Switches back before the delete, so later calls do not load the freed cell. If a newer cell
  // was made since, the exchange fails and that one stays in use.
  sGenerationCell.compare_exchange_strong(expected, &sDefaultGenerationCell,
                                          std::memory_order_acq_rel);
  delete cell;
  *value = nullptr;
}

CAppVariable& GetGenerationCounterVariable() {
  return sGenerationCounterVariable.Get(kGenerationCounterVariableName,
                                        static_cast<AppVarFactory>(&MakeGenerationCounterCell),
                                        static_cast<AppVarDestroyer>(&DestroyGenerationCounterCell));
}

int32_t GetLiveRecycledObjectCount() {
  return sLiveRecycledObjects.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// CRecycledCountedObject

CRecycledCountedObject::CRecycledCountedObject(const CRecycledCountedObjectStorePtr& store)
    : store_(store), generation_(NextGeneration()) {
  sLiveRecycledObjects.fetch_add(1, std::memory_order_acq_rel);
  // Runs in the base constructor, when derived members do not exist yet, so an ObjectCreated
  // override must not use the object as its final type.
  if (store_ != nullptr) store_->ObjectCreated(this);
}

CRecycledCountedObject::~CRecycledCountedObject() {
  sLiveRecycledObjects.fetch_sub(1, std::memory_order_acq_rel);
}

bool CRecycledCountedObject::PrepareToRecycle() { return true; }

bool CRecycledCountedObject::PrepareToReuse() { return true; }

bool CRecycledCountedObject::MoveToStore(const CRecycledCountedObjectStorePtr& store) {
  if (GetReferenceCount() == 0) return false;  // resting in a pool
  if (store.Get() == store_.Get()) return true;
  if (store_ != nullptr) {
    // The object may hold the last reference to its old store. This copy keeps that store alive
    // past Clear, so that its count can still be lowered.
    CRecycledCountedObjectStorePtr previous = store_;
    store_.Clear();
    previous->outstanding_.fetch_sub(1, std::memory_order_acq_rel);
    store_ = store;
    if (store != nullptr) store->outstanding_.fetch_add(1, std::memory_order_acq_rel);
    return true;  // previous is released here, after the move
  }
  store_ = store;
  if (store != nullptr) store->outstanding_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

CRecycledCountedObject* CRecycledCountedObject::GetNextInPool() const { return nextInPool_; }

void CRecycledCountedObject::SetNextInPool(CRecycledCountedObject* next) { nextInPool_ = next; }

void CRecycledCountedObject::OnFinalRelease() {
  CRecycledCountedObjectStore* store = store_.Get();
  if (store != nullptr) {
    store->Recycle(this);
  } else {
    DestroyCountedObject(this);
  }
}

// ---------------------------------------------------------------------------
// CRecycledCountedObjectStore

CRecycledCountedObjectStore::CRecycledCountedObjectStore(
    const CRecycledCountedObjectStorePtr& parentStore)
    : CRecycledCountedObject(parentStore) {}

CRecycledCountedObjectStore::~CRecycledCountedObjectStore() { EmptyPool(); }

void CRecycledCountedObjectStore::Take(CRecycledCountedObjectPtr& out, bool makeNew) {
  for (CRecycledCountedObject* object = PopFree(); object != nullptr; object = PopFree()) {
    CRecycledCountedObjectPtr held(object);  // its next first reference
    pooled_.fetch_sub(1, std::memory_order_acq_rel);
    if (PrepareReuse(object)) {
      out = static_cast<CRecycledCountedObjectPtr&&>(held);
      return;
    }
    // PrepareReuse has cleared store_ after the refusal, so dropping held destroys the object and
    // does not push it back for this loop to meet again.
    outstanding_.fetch_sub(1, std::memory_order_acq_rel);
    held.Clear();  // no store any more: destroyed
  }
  if (makeNew) {
    MakeNew(out);
  } else {
    out.Clear();
  }
}

void CRecycledCountedObjectStore::ForEach(ForEachCallback callback, void* userData) {
  // The walk owns the detached list, so objects returned meanwhile start a new list and are not
  // visited. pooled_ is not changed by the walk.
  CRecycledCountedObject* list = DetachFreeList();
  for (CRecycledCountedObject* object = list; object != nullptr;) {
    CRecycledCountedObject* next = object->GetNextInPool();
    // Lent at count 1, so a reference the callback takes and drops neither
    // recycles nor destroys the object.
    AdjustCountOf(object, 1);
    callback(userData, object);
    AdjustCountOf(object, -1);
    object = next;
  }
  ReattachFreeList(list);
}

void CRecycledCountedObjectStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
}

void CRecycledCountedObjectStore::EmptyPool() {
  CRecycledCountedObject* object = head_.load(std::memory_order_acquire);
  while (object != nullptr) {
    CRecycledCountedObject* next = object->GetNextInPool();
    object->SetNextInPool(nullptr);
    DestroyCountedObject(object);
    object = next;
  }
  head_.store(nullptr, std::memory_order_release);
  pooled_.store(0, std::memory_order_release);
  outstanding_.store(0, std::memory_order_release);
}

CRecycledCountedObject* CRecycledCountedObjectStore::PopFree() {
  // An empty pool is answered without the lock. The load is repeated under it, because another
  // remover may have emptied the list in between.
  if (head_.load(std::memory_order_acquire) == nullptr) return nullptr;
  CSpinLockGuard guard(&removeLock_);
  CRecycledCountedObject* head = head_.load(std::memory_order_acquire);
  while (head != nullptr) {
    // Only pushes can run beside this pop; they never touch a listed object,
    // so head's link is stable and head stays alive.
    CRecycledCountedObject* next = head->GetNextInPool();
    if (head_.compare_exchange_weak(head, next, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      head->SetNextInPool(nullptr);
      return head;
    }
  }
  return nullptr;
}

// The release order publishes the object's link and state to the thread that pops it. The base
// accepts every object; an override returning false makes Recycle destroy it.
bool CRecycledCountedObjectStore::PushFree(CRecycledCountedObject* object) {
  CRecycledCountedObject* head = head_.load(std::memory_order_relaxed);
  do {
    object->SetNextInPool(head);
  } while (!head_.compare_exchange_weak(head, object, std::memory_order_release,
                                        std::memory_order_relaxed));
  return true;
}

int32_t CRecycledCountedObjectStore::ObjectCreated(CRecycledCountedObject*) {
  return outstanding_.fetch_add(1, std::memory_order_acq_rel);
}

void CRecycledCountedObjectStore::Recycle(CRecycledCountedObject* object) {
  CRecycledCountedObjectStorePtr holder;
  const int32_t limit = GetPoolLimit();
  // With limit 2, three objects returned one after another see 0, 1 and 2 pooled; the third is
  // destroyed and outstanding_ goes from 3 to 2. After a successful push another thread may
  // already have the object, so it must not be touched again.
  if (PrepareRecycle(holder, object) &&
      (limit < 0 || pooled_.load(std::memory_order_acquire) < limit) && PushFree(object)) {
    pooled_.fetch_add(1, std::memory_order_acq_rel);
  } else {
    outstanding_.fetch_sub(1, std::memory_order_acq_rel);
    DestroyCountedObject(object);
  }
  // holder may drop the last reference to this store, after the object was
  // dealt with.
}

void CRecycledCountedObjectStore::MakeNew(CRecycledCountedObjectPtr& out) {
  out.Clear();
  AttemptToMakeNewObject(out);
  // An override of AttemptToMakeNewObject may build with another store or none; binding the object
  // here makes its final release come to this store.
  if (out != nullptr && out->store_.Get() != this) out->store_ = this;
}

bool CRecycledCountedObjectStore::PrepareRecycle(CRecycledCountedObjectStorePtr& holder,
                                                 CRecycledCountedObject* object) {
  // holder takes over the reference that store_ gives up below. Without it, Clear could destroy
  // this store in the middle of Recycle.
  holder = object->store_;
  bool recycle = false;
  try {
    recycle = object->PrepareToRecycle();
  } catch (...) {
    recycle = false;
  }
  object->store_.Clear();
  return recycle;
}

bool CRecycledCountedObjectStore::PrepareReuse(CRecycledCountedObject* object) {
  if (object->store_.Get() != this) object->store_ = this;
  object->generation_ = NextGeneration();
  bool reuse = false;
  try {
    reuse = object->PrepareToReuse();
  } catch (...) {
    reuse = false;
  }
  if (!reuse) object->store_.Clear();
  return reuse;
}

CRecycledCountedObject* CRecycledCountedObjectStore::DetachFreeList() {
  // Detaching is a removal too: the lock keeps it from taking the list while a pop is reading the
  // head's link.
  CSpinLockGuard guard(&removeLock_);
  return head_.exchange(nullptr, std::memory_order_acq_rel);
}

void CRecycledCountedObjectStore::ReattachFreeList(CRecycledCountedObject* list) {
  if (list == nullptr) return;
  // The caller owns the detached list, so its end can be looked for without the lock. It goes in
  // front of objects returned meanwhile: C, B, A with D pushed since becomes C, B, A, D.
  CRecycledCountedObject* last = list;
  while (last->GetNextInPool() != nullptr) last = last->GetNextInPool();
  CRecycledCountedObject* head = head_.load(std::memory_order_relaxed);
  do {
    last->SetNextInPool(head);
  } while (!head_.compare_exchange_weak(head, list, std::memory_order_release,
                                        std::memory_order_relaxed));
}

namespace {

struct CResourceSum {
  int32_t kind;
  void* context;
  int64_t total;
};

void AddResourceUsage(void* userData, CRecycledCountedObject* object) {
  auto* sum = static_cast<CResourceSum*>(userData);
  sum->total += object->GetResourceUsage(sum->kind, sum->context);
}

}  // namespace

int64_t CRecycledCountedObjectStore::GetResourceUsage(int32_t kind, void* context) const {
  CResourceSum sum{kind, context, 0};
  // Needs the cast because walking the pool detaches and reattaches its list. Objects that are
  // handed out are not in the sum.
  const_cast<CRecycledCountedObjectStore*>(this)->ForEach(&AddResourceUsage, &sum);
  return sum.total + CCountedObject::GetResourceUsage(kind, context);
}
