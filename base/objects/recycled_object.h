#pragma once
// Recycled objects and their stores: objects made and dropped at frame rate
// are not deleted when their last reference goes; they return to the store
// that made them and are handed out again.
//
//   auto store = CCountedPtr(new TRecycledCountedObjectStore<CFoo, int>(nullptr, 7));
//   CCountedPtr<CFoo> foo = store->Take(true);   // pooled or new CFoo(store, 7)
//   foo.Clear();                                  // back into the pool
//
// A pooled object rests at count 0 and holds no reference to its store, so a
// store and its pooled objects never keep each other alive; a handed-out
// object holds one, so a store lives while any of its objects is in use.
// A store is itself a recycled object and may be pooled by a parent store.
#include <atomic>
#include <cstdint>
#include <tuple>
#include <utility>

#include "base/objects/counted_object.h"
#include "base/objects/exact_class.h"
#include "base/objects/signature_id.h"
#include "base/threads/spin_lock.h"

class CAppVariable;
class CRecycledCountedObjectStore;
using CRecycledCountedObjectStorePtr = CCountedPtr<CRecycledCountedObjectStore>;

// The next process-wide generation number: 1, 2, ..., 0x7FFFFFFF, 1, ...;
// never 0 or negative.
int32_t NextGeneration();

// The counter cell NextGeneration counts through in this module: the value of
// "sEnsureGlobalUniqueIDs_apv" when this module made that variable, otherwise
// the module's own default cell.
std::atomic<int32_t>* GetGenerationCounterCell();

// The application variable "sEnsureGlobalUniqueIDs_apv" of this module, made
// on first use (and forced at start-up).
CAppVariable& GetGenerationCounterVariable();

// Factory and destroyer of "sEnsureGlobalUniqueIDs_apv". The factory makes a
// cell holding 1024 and makes it this module's counter cell; the destroyer
// points this module back at its default cell (when it still uses this cell)
// and frees the cell.
void MakeGenerationCounterCell(void** value);
void DestroyGenerationCounterCell(void** value);

// Recycled objects alive in the process (constructed and not yet destroyed).
int32_t GetLiveRecycledObjectCount();

class CRecycledCountedObject : public virtual CCountedObject {
 public:
  // Takes a reference to store (may be null) and counts the object in it.
  explicit CRecycledCountedObject(const CRecycledCountedObjectStorePtr& store);
  ~CRecycledCountedObject() override;
  CRecycledCountedObject(const CRecycledCountedObject&) = delete;
  CRecycledCountedObject& operator=(const CRecycledCountedObject&) = delete;

  // Asked before the object enters the pool; false destroys it instead.
  virtual bool PrepareToRecycle();
  // Asked before the object is handed out again; false destroys it.
  virtual bool PrepareToReuse();
  // Moves a handed-out object to store (may be null), moving its count in
  // the stores' outstanding numbers. False for an object resting in a pool.
  virtual bool MoveToStore(const CRecycledCountedObjectStorePtr& store);
  virtual CRecycledCountedObject* GetNextInPool() const;
  virtual void SetNextInPool(CRecycledCountedObject* next);

  // Goes back to the store, or is destroyed when there is none.
  void OnFinalRelease() override;

  // The owning store; null while pooled and for objects without a store.
  CRecycledCountedObjectStore* GetStore() const { return store_.Get(); }
  // Serial number taken when made and each time handed out of a pool.
  int32_t GetGeneration() const { return generation_; }

 private:
  friend class CRecycledCountedObjectStore;

  // Moves a pooled object's count without the final-release step.
  static void AdjustCountOf(CRecycledCountedObject* object, int32_t delta) {
    object->AdjustReferenceCount(delta);
  }

  CRecycledCountedObjectStorePtr store_;
  CRecycledCountedObject* nextInPool_ = nullptr;
  int32_t generation_ = 0;
};
using CRecycledCountedObjectPtr = CCountedPtr<CRecycledCountedObject>;

class CRecycledCountedObjectStore : public CRecycledCountedObject, public virtual CCountedObject {
 public:
  using ForEachCallback = void (*)(void* userData, CRecycledCountedObject* object);

  explicit CRecycledCountedObjectStore(const CRecycledCountedObjectStorePtr& parentStore);
  // Destroys every pooled object.
  ~CRecycledCountedObjectStore() override;

  // Virtual operations, after those of CRecycledCountedObject.

  // A pooled object (fresh generation, store reference restored), or with
  // makeNew a new one when the pool is empty; null otherwise.
  virtual void Take(CRecycledCountedObjectPtr& out, bool makeNew);
  // Calls callback for every pooled object, holding the pool meanwhile (Take
  // then finds it empty). Each object's count is raised by 1 during its call.
  virtual void ForEach(ForEachCallback callback, void* userData);
  // Makes a new object for the pool; null in the base.
  virtual void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out);
  // Destroys every pooled object and zeroes the counts. Only for exclusive
  // use (the destructor).
  virtual void EmptyPool();
  virtual CRecycledCountedObject* PopFree();
  virtual bool PushFree(CRecycledCountedObject* object);
  // outstanding += 1; returns the value before.
  virtual int32_t ObjectCreated(CRecycledCountedObject* object);
  // Pools or destroys an object whose count fell to 0.
  virtual void Recycle(CRecycledCountedObject* object);
  virtual void MakeNew(CRecycledCountedObjectPtr& out);
  virtual bool PrepareRecycle(CRecycledCountedObjectStorePtr& holder,
                              CRecycledCountedObject* object);
  virtual bool PrepareReuse(CRecycledCountedObject* object);
  virtual CRecycledCountedObject* DetachFreeList();
  virtual void ReattachFreeList(CRecycledCountedObject* list);

  // Sum of the pooled objects' usage.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  // -1 (the default): unlimited. Objects returned beyond it are destroyed.
  void SetPoolLimit(int32_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  int32_t GetPoolLimit() const { return limit_.load(std::memory_order_relaxed); }
  // Momentary counts: live objects of the store (handed out or pooled), and
  // objects in the free list.
  int32_t GetOutstandingCount() const { return outstanding_.load(std::memory_order_acquire); }
  int32_t GetPooledCount() const { return pooled_.load(std::memory_order_acquire); }

 private:
  friend class CRecycledCountedObject;

  std::atomic<int32_t> outstanding_{0};
  std::atomic<int32_t> pooled_{0};
  std::atomic<int32_t> limit_{-1};
  std::atomic<CRecycledCountedObject*> head_{nullptr};
  // Serialises the removers of the free list (pops and detaches); pushes stay
  // lock-free. With one remover at a time, the head's next link cannot change
  // under a pop and a listed object cannot be freed meanwhile, so the list is
  // safe from the ABA hazard of concurrent pops and pushes.
  CSpinLock removeLock_{};
};

// A store that makes T objects on demand with T(store, args...).
template <class T, class... Args>
class TRecycledCountedObjectStore : public CRecycledCountedObjectStore,
                                    public virtual CCountedObject {
 public:
  template <class... Given>
  explicit TRecycledCountedObjectStore(const CRecycledCountedObjectStorePtr& parentStore,
                                       Given&&... args)
      : CRecycledCountedObjectStore(parentStore), args_(std::forward<Given>(args)...) {}

  using CRecycledCountedObjectStore::Take;

  // Take as a T; null when there is no object or it is not a T.
  CCountedPtr<T> Take(bool makeNew) {
    CRecycledCountedObjectPtr object;
    Take(object, makeNew);
    return CCountedPtr<T>(DynamicCastExpecting<T>(object.Get()));
  }

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

 private:
  std::tuple<Args...> args_;
};

template <class T, class... Args>
void TRecycledCountedObjectStore<T, Args...>::AttemptToMakeNewObject(
    CRecycledCountedObjectPtr& out) {
  out.Clear();
  CCountedPtr<T> made;
  std::apply(
      [&](const Args&... args) {
        SafeNew(made, CRecycledCountedObjectStorePtr(this), args...);  // code dropped
      },
      args_);
  out = made;
}
