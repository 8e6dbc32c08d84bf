/*
 * Exercises the recycled-object pools, the generation counter and memory buffer blocks with
 * GoogleTest. A probe class answers the pool's questions as told and adds to a counter when
 * destroyed; a fixture builds stores that make such probes and measures live objects against a
 * baseline. The pool tests compare reference counts, outstanding and pooled numbers and
 * destructions step by step. The generation tests work on the module's real counter cell, so what
 * one of them leaves behind matters to the next.
 */
#include "base/objects/recycled_object.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/app_var.h"
#include "base/objects/memory_buffer_block.h"
#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"

namespace {

// What a probe answers when asked to enter or leave the pool.
enum class Answer { kYes, kNo, kThrow };

// kThrow leaves through the hook, so the tests also reach the handlers that turn an exception into
// a refusal.
bool Give(Answer answer) {
  if (answer == Answer::kThrow) throw std::runtime_error("refused");
  return answer == Answer::kYes;
}

class CRecycledProbe : public CRecycledCountedObject {
 public:
  // destroyed is not owned and must outlive the probe, its time in a pool included, since the
  // destructor writes to it.
  CRecycledProbe(const CRecycledCountedObjectStorePtr& store, std::atomic<int32_t>* destroyed)
      : CRecycledCountedObject(store), destroyed_(destroyed) {}
  ~CRecycledProbe() override { destroyed_->fetch_add(1); }

  bool PrepareToRecycle() override { return Give(recycleAnswer); }
  bool PrepareToReuse() override { return Give(reuseAnswer); }
  int64_t GetResourceUsage(int32_t kind, void*) const override {
    // A flat 100 makes sums easy to check: three pooled probes report 300.
    return kind == kResourceMainMemoryBytes ? 100 : 0;
  }
  // Widens the window between a pop's read of the link and its swap, where
  // other threads can pop and push the same objects.
  CRecycledCountedObject* GetNextInPool() const override {
    // Counts the reads this thread makes of probes with the flag set; the 4th, 8th and so on
    // yield. Being thread_local, it adds no shared access between the threads.
    thread_local uint32_t reads = 0;
    if (yieldInLinks && (++reads & 3) == 0) std::this_thread::yield();
    return CRecycledCountedObject::GetNextInPool();
  }

  Answer recycleAnswer = Answer::kYes;
  Answer reuseAnswer = Answer::kYes;
  // Set by exchange, so a second thread given the same probe sees true and reports it.
  std::atomic<bool> inUse{false};
  int32_t uses = 0;  // changed only by the holder of inUse
  bool yieldInLinks = false;

 private:
  std::atomic<int32_t>* destroyed_;
};

using CProbePtr = CCountedPtr<CRecycledProbe>;
using CProbeStore = TRecycledCountedObjectStore<CRecycledProbe, std::atomic<int32_t>*>;
using CProbeStorePtr = CCountedPtr<CProbeStore>;

class RecycledObjectTest : public ::testing::Test {
 protected:
  // The live count covers the whole process, stores included, so each test measures from the value
  // at its start.
  void SetUp() override { liveBefore_ = GetLiveRecycledObjectCount(); }
  CProbeStorePtr MakeStore() { return CProbeStorePtr(new CProbeStore(nullptr, &destroyed_)); }
  // Live recycled objects made by the test.
  int32_t Live() const { return GetLiveRecycledObjectCount() - liveBefore_; }

  std::atomic<int32_t> destroyed_{0};
  int32_t liveBefore_ = 0;
};

TEST_F(RecycledObjectTest, TakeFromAnEmptyPoolMakesNewOnlyWhenAsked) {
  CProbeStorePtr store = MakeStore();
  EXPECT_EQ(store->Take(false).Get(), nullptr);
  EXPECT_EQ(store->GetOutstandingCount(), 0);

  CProbePtr probe = store->Take(true);
  ASSERT_NE(probe.Get(), nullptr);
  EXPECT_EQ(probe->GetReferenceCount(), 1);
  EXPECT_EQ(probe->GetStore(), store.Get());
  EXPECT_GT(probe->GetGeneration(), 0);
  EXPECT_EQ(store->GetOutstandingCount(), 1);
  EXPECT_EQ(store->GetPooledCount(), 0);
  EXPECT_EQ(store->GetReferenceCount(), 2);  // the test's and the object's
  EXPECT_EQ(Live(), 2);                      // the store is one too
}

TEST_F(RecycledObjectTest, DroppedObjectRestsInThePoolAndComesBackWithANewGeneration) {
  CProbeStorePtr store = MakeStore();
  CProbePtr probe = store->Take(true);
  // The raw pointer stays usable after Clear, because the pool keeps the object alive at count 0.
  CRecycledProbe* const raw = probe.Get();
  const int32_t firstGeneration = raw->GetGeneration();

  probe.Clear();
  EXPECT_EQ(store->GetPooledCount(), 1);
  EXPECT_EQ(store->GetOutstandingCount(), 1);
  EXPECT_EQ(raw->GetReferenceCount(), 0);
  EXPECT_EQ(raw->GetStore(), nullptr);  // pooled objects do not hold their store
  EXPECT_EQ(store->GetReferenceCount(), 1);
  EXPECT_EQ(destroyed_.load(), 0);

  probe = store->Take(false);
  EXPECT_EQ(probe.Get(), raw);
  EXPECT_GT(probe->GetGeneration(), firstGeneration);
  EXPECT_EQ(probe->GetStore(), store.Get());
  EXPECT_EQ(probe->GetReferenceCount(), 1);
  EXPECT_EQ(store->GetPooledCount(), 0);
}

TEST_F(RecycledObjectTest, PoolIsLastInFirstOut) {
  CProbeStorePtr store = MakeStore();
  CProbePtr a = store->Take(true);
  CProbePtr b = store->Take(true);
  CRecycledProbe* const rawA = a.Get();
  CRecycledProbe* const rawB = b.Get();
  a.Clear();
  b.Clear();
  a = store->Take(false);
  b = store->Take(false);
  EXPECT_EQ(a.Get(), rawB);
  EXPECT_EQ(b.Get(), rawA);
}

TEST_F(RecycledObjectTest, LimitDestroysWhatDoesNotFit) {
  CProbeStorePtr store = MakeStore();
  store->SetPoolLimit(2);
  std::vector<CProbePtr> probes;
  for (int32_t i = 0; i < 3; ++i) probes.push_back(store->Take(true));
  EXPECT_EQ(store->GetOutstandingCount(), 3);
  // Released one at a time: the first two find 0 and 1 pooled and fit, the third finds 2 and is
  // destroyed.
  probes.clear();
  EXPECT_EQ(store->GetPooledCount(), 2);
  EXPECT_EQ(store->GetOutstandingCount(), 2);
  EXPECT_EQ(destroyed_.load(), 1);
}

TEST_F(RecycledObjectTest, RefusalsDestroyTheObject) {
  // A refusal to enter the pool, given or thrown, destroys on release.
  for (Answer answer : {Answer::kNo, Answer::kThrow}) {
    CProbeStorePtr store = MakeStore();
    destroyed_ = 0;
    CProbePtr probe = store->Take(true);
    probe->recycleAnswer = answer;
    probe.Clear();
    EXPECT_EQ(destroyed_.load(), 1);
    EXPECT_EQ(store->GetPooledCount(), 0);
    EXPECT_EQ(store->GetOutstandingCount(), 0);
  }
  // A refusal to leave it destroys that object and Take tries the next one.
  for (Answer answer : {Answer::kNo, Answer::kThrow}) {
    CProbeStorePtr store = MakeStore();
    // The store of the round before destroyed the kept probe when it went, so the counter has to
    // start again at 0.
    destroyed_ = 0;
    CProbePtr keeper = store->Take(true);
    CProbePtr refuser = store->Take(true);
    CRecycledProbe* const rawKeeper = keeper.Get();
    refuser->reuseAnswer = answer;
    keeper.Clear();
    refuser.Clear();  // on top of the pool
    // Pops the refuser first, destroys it (outstanding 2 to 1) and goes on to the keeper in the
    // same call.
    CProbePtr taken = store->Take(false);
    EXPECT_EQ(taken.Get(), rawKeeper);
    EXPECT_EQ(destroyed_.load(), 1);
    EXPECT_EQ(store->GetPooledCount(), 0);
    EXPECT_EQ(store->GetOutstandingCount(), 1);
    EXPECT_EQ(store->Take(false).Get(), nullptr);
  }
}

TEST_F(RecycledObjectTest, StoreLivesWhileItsObjectsAreHandedOut) {
  CProbeStorePtr store = MakeStore();
  CProbePtr pooled = store->Take(true);
  CProbePtr held = store->Take(true);
  pooled.Clear();
  CProbeStore* const rawStore = store.Get();
  store.Clear();  // the last user reference; held keeps the store alive
  EXPECT_EQ(destroyed_.load(), 0);
  EXPECT_EQ(held->GetStore(), rawStore);
  EXPECT_EQ(rawStore->GetOutstandingCount(), 2);
  EXPECT_EQ(rawStore->GetPooledCount(), 1);

  held.Clear();  // pooled, then the store goes and takes its pool with it
  // Recycle pushes held's object before its holder drops the store's last reference; the store's
  // destructor then empties a pool of two.
  EXPECT_EQ(destroyed_.load(), 2);
  EXPECT_EQ(Live(), 0);
}

TEST_F(RecycledObjectTest, DroppingTheStoreDestroysItsPool) {
  CProbeStorePtr store = MakeStore();
  std::vector<CProbePtr> probes;
  for (int32_t i = 0; i < 3; ++i) probes.push_back(store->Take(true));
  probes.clear();
  EXPECT_EQ(Live(), 4);
  store.Clear();
  EXPECT_EQ(destroyed_.load(), 3);
  EXPECT_EQ(Live(), 0);
}

TEST_F(RecycledObjectTest, MoveToStore) {
  CProbeStorePtr first = MakeStore();
  CProbeStorePtr second = MakeStore();

  // An object at rest in a pool does not move.
  CProbePtr resting = first->Take(true);
  CProbePtr probe = first->Take(true);
  CRecycledProbe* const rawResting = resting.Get();
  resting.Clear();
  // Count 0 marks a resting object. Moving it would leave it linked in first's free list while
  // counted in second.
  EXPECT_FALSE(rawResting->MoveToStore(second));
  EXPECT_EQ(rawResting->GetStore(), nullptr);
  EXPECT_EQ(first->GetOutstandingCount(), 2);
  EXPECT_EQ(second->GetOutstandingCount(), 0);

  EXPECT_TRUE(probe->MoveToStore(first));  // already there
  EXPECT_EQ(first->GetOutstandingCount(), 2);
  EXPECT_TRUE(probe->MoveToStore(second));
  EXPECT_EQ(probe->GetStore(), second.Get());
  EXPECT_EQ(first->GetOutstandingCount(), 1);
  EXPECT_EQ(second->GetOutstandingCount(), 1);
  // The probe now returns to second; first still has the resting one, so each pool holds one.
  probe.Clear();
  EXPECT_EQ(second->GetPooledCount(), 1);
  EXPECT_EQ(first->GetPooledCount(), 1);

  // Without a store an object is destroyed on release; with one again it
  // is counted there.
  probe = second->Take(false);
  ASSERT_NE(probe.Get(), nullptr);
  EXPECT_TRUE(probe->MoveToStore(nullptr));
  EXPECT_EQ(second->GetOutstandingCount(), 0);
  EXPECT_TRUE(probe->MoveToStore(first));
  EXPECT_EQ(first->GetOutstandingCount(), 2);
  EXPECT_TRUE(probe->MoveToStore(nullptr));
  probe.Clear();
  EXPECT_EQ(destroyed_.load(), 1);
  // Only the resting probe is left in first; the destroyed one had already been subtracted when it
  // moved away.
  EXPECT_EQ(first->GetOutstandingCount(), 1);
}

TEST_F(RecycledObjectTest, ForEachLendsThePooledObjectsAndSumsTheirUsage) {
  CProbeStorePtr store = MakeStore();
  std::vector<CProbePtr> probes;
  for (int32_t i = 0; i < 3; ++i) probes.push_back(store->Take(true));
  probes.clear();
  EXPECT_EQ(store->GetResourceUsage(kResourceMainMemoryBytes, nullptr), 300);
  EXPECT_EQ(store->GetResourceUsage(kResourceFrameCount, nullptr), 0);

  struct Visit {
    CProbeStore* store;
    int32_t visited = 0;
    bool poolLookedEmpty = true;
    bool lentAtOne = true;
  } visit{store.Get()};
  // A lambda without captures converts to the plain function pointer ForEach takes, so its state
  // goes through the user data.
  store->ForEach(
      [](void* data, CRecycledCountedObject* object) {
        auto* v = static_cast<Visit*>(data);
        ++v->visited;
        v->lentAtOne = v->lentAtOne && object->GetReferenceCount() == 1;
        CRecycledCountedObjectPtr borrowed(object);  // taken and dropped: no recycling
        borrowed.Clear();
        // The list is detached during the walk, so even a Take from inside the callback gets null.
        v->poolLookedEmpty = v->poolLookedEmpty && v->store->Take(false).Get() == nullptr;
      },
      &visit);
  EXPECT_EQ(visit.visited, 3);
  EXPECT_TRUE(visit.lentAtOne);
  EXPECT_TRUE(visit.poolLookedEmpty);
  EXPECT_EQ(store->GetPooledCount(), 3);
  EXPECT_EQ(destroyed_.load(), 0);
  for (int32_t i = 0; i < 3; ++i) {
    CProbePtr probe = store->Take(false);
    ASSERT_NE(probe.Get(), nullptr);
    // Checked before push_back copies the pointer and makes it 2. Count 1 shows that ForEach took
    // its loan back. Keeping the copy in probes stops the next Take from returning the same
    // object.
    EXPECT_EQ(probe->GetReferenceCount(), 1);
    probes.push_back(probe);
  }
  EXPECT_EQ(store->Take(false).Get(), nullptr);
}

TEST_F(RecycledObjectTest, StoresArePooledByTheirParentStore) {
  using CChildStore = TRecycledCountedObjectStore<CProbeStore, std::atomic<int32_t>*>;
  std::atomic<int32_t> destroyedProbes{0};
  CCountedPtr<CChildStore> parent(new CChildStore(nullptr, &destroyedProbes));
  CProbeStorePtr child = parent->Take(true);
  ASSERT_NE(child.Get(), nullptr);
  EXPECT_EQ(child->GetStore(), parent.Get());
  CProbePtr probe = child->Take(true);
  probe.Clear();
  CProbeStore* const rawChild = child.Get();
  // The child's pooled probe holds no reference to it, so this drops its last one and the child
  // itself goes into the parent's pool.
  child.Clear();
  EXPECT_EQ(parent->GetPooledCount(), 1);
  EXPECT_EQ(destroyedProbes.load(), 0);  // the child keeps its own pool
  child = parent->Take(false);
  EXPECT_EQ(child.Get(), rawChild);
  EXPECT_EQ(child->GetPooledCount(), 1);
  child.Clear();
  parent.Clear();
  // Destruction cascades: the parent empties its pool, which destroys the child, whose own
  // destructor destroys the probe.
  EXPECT_EQ(destroyedProbes.load(), 1);
  EXPECT_EQ(Live(), 0);
}

// Eight threads take and return objects; an in-use flag per object catches an
// object handed to two threads at once (what a free list hit by the ABA
// hazard does). With a small limit, objects are also destroyed while others
// pop, and a ninth thread walks the pool meanwhile.
TEST_F(RecycledObjectTest, ConcurrentTakeAndReturnNeverShareAnObject) {
  constexpr int32_t kThreads = 8;
  constexpr int32_t kRounds = 1000;
  for (int32_t limit : {-1, 3}) {
    SCOPED_TRACE(limit);
    CProbeStorePtr store = MakeStore();
    store->SetPoolLimit(limit);
    destroyed_ = 0;
    std::atomic<int32_t> sharedSeen{0};
    std::atomic<int32_t> nullSeen{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int32_t round = 0; round < kRounds; ++round) {
          CProbePtr held[2];
          // Alternates between one and two objects, with neighbouring threads out of step: in
          // round 0, thread 0 takes 1 and thread 1 takes 2.
          const int32_t n = 1 + ((round + t) & 1);
          for (int32_t i = 0; i < n; ++i) {
            held[i] = store->Take(true);
            if (held[i] == nullptr) {
              nullSeen.fetch_add(1);
              continue;
            }
            // exchange tests and sets in one step; true means another thread holds this object
            // now.
            if (held[i]->inUse.exchange(true)) sharedSeen.fetch_add(1);
            ++held[i]->uses;
            held[i]->yieldInLinks = true;
          }
          // Flags are cleared while the objects are still held. The array releases them at the end
          // of the round, after which another thread may take them at once and must find false.
          for (int32_t i = 0; i < n; ++i) {
            if (held[i] != nullptr) held[i]->inUse.store(false);
          }
        }
      });
    }
    // Each reading detaches the whole list for a while, so takers meanwhile find the pool empty
    // and make new objects.
    std::thread walker([&] {
      while (!stop.load()) store->GetResourceUsage(kResourceMainMemoryBytes, nullptr);
    });
    for (std::thread& thread : threads) thread.join();
    stop = true;
    // The counts below are exact only once no thread pushes, pops or holds a detached list.
    walker.join();

    EXPECT_EQ(sharedSeen.load(), 0);
    EXPECT_EQ(nullSeen.load(), 0);
    const int32_t pooled = store->GetPooledCount();
    EXPECT_EQ(store->GetOutstandingCount(), pooled);
    if (limit >= 0) {
      // Up to eight threads can read 2 before any of them counts its push, which gives 10, within
      // the bound of 11.
      EXPECT_LE(pooled, limit + kThreads);  // the limit test may let a few more in
    }
    // Every pooled object is listed once, at rest.
    int32_t listed = 0;
    // Nothing else runs now, so the list can be detached and walked directly. It has to be put
    // back, as the store destroys only what its own list holds.
    CRecycledCountedObject* const list = store->DetachFreeList();
    for (CRecycledCountedObject* o = list; o != nullptr; o = o->GetNextInPool()) {
      EXPECT_EQ(o->GetReferenceCount(), 0);
      EXPECT_FALSE(static_cast<CRecycledProbe*>(o)->inUse.load());
      ++listed;
    }
    store->ReattachFreeList(list);
    EXPECT_EQ(listed, pooled);
    EXPECT_EQ(Live() - 1, pooled);  // the store is the one more
    store.Clear();
    EXPECT_EQ(Live(), 0);
  }
}

TEST(GenerationTest, RunsUpToTheLargestInt32AndStartsAgainAtOne) {
  std::atomic<int32_t>* cell = GetGenerationCounterCell();
  const int32_t saved = cell->load();
  // One step below the largest value: the first call reaches it, the second takes the cell to
  // 0x80000000, resets it to 1 and returns 1, and the third counts on from there.
  cell->store(0x7FFFFFFE);
  EXPECT_EQ(NextGeneration(), 0x7FFFFFFF);
  EXPECT_EQ(NextGeneration(), 1);
  EXPECT_EQ(NextGeneration(), 2);
  // The cell serves the whole module, and a later test expects it to hold at least 1024.
  cell->store(saved);
}

TEST(GenerationTest, ThisModuleCountsInTheSharedCellItMade) {
  // The main executable makes the variable at start-up.
  CAppVariable& variable = GetGenerationCounterVariable();
  ASSERT_TRUE(variable.IsAttached());
  EXPECT_EQ(variable.GetValue(), static_cast<void*>(GetGenerationCounterCell()));
  EXPECT_GE(GetGenerationCounterCell()->load(), 1024);
}

// Leaves the module on its default cell, as the destroyer does not go back to the cell in use
// before. The previous test compares against the shared cell, so it has to run first.
TEST(GenerationTest, MakingTheVariableStartsTheCountAt1024) {
  // On a registry of the test's own, so the variable is made here again.
  auto* registry = new CAppVarRegistry;
  std::atomic<int32_t>* const before = GetGenerationCounterCell();
  {
    CAppVariable variable(registry, "sEnsureGlobalUniqueIDs_apv", &MakeGenerationCounterCell,
                          &DestroyGenerationCounterCell);
    ASSERT_TRUE(variable.IsAttached());
    EXPECT_EQ(variable.GetValue(), static_cast<void*>(GetGenerationCounterCell()));
    EXPECT_EQ(NextGeneration(), 1025);
    // A second attachment leaves this module's cell as it is.
    CAppVariable attached(registry, "sEnsureGlobalUniqueIDs_apv", &MakeGenerationCounterCell,
                          &DestroyGenerationCounterCell);
    EXPECT_EQ(attached.GetValue(), variable.GetValue());
    EXPECT_EQ(NextGeneration(), 1026);
  }
  // Destroyed: the module counts in its default cell again, not in a freed one.
  EXPECT_NE(GetGenerationCounterCell(), before);
  // The default cell goes on from its own earlier count, so only the sign is checked.
  EXPECT_GT(NextGeneration(), 0);
  delete registry;
}

TEST(MemoryBufferBlockTest, AlignmentFollowsTheExponentWithAFloorOf16) {
  struct Case {
    int32_t exponent;
    uintptr_t alignment;
  };
  // Exponents 5 and 12 give 2^5 = 32 and 2^12 = 4096; -3 and 0 are lifted to 16, which 4 gives
  // exactly.
  for (const Case& c : {Case{-3, 16}, Case{0, 16}, Case{4, 16}, Case{5, 32}, Case{12, 4096}}) {
    // A block of size 0 still has an aligned, non-null address, unlike the default-constructed one
    // below.
    for (int32_t size : {0, 1, 1000}) {
      CMemoryBufferBlockPtr block(new CMemoryBufferBlock(size, c.exponent));
      ASSERT_NE(block->GetData(), nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block->GetData()) % c.alignment, 0u)
          << c.exponent << " " << size;
      EXPECT_EQ(block->GetSize(), size);
      EXPECT_EQ(block->GetAlignmentExponent(), c.exponent);
      EXPECT_FALSE(block->GetBlockFlag());
      if (size > 0) block->GetData()[size - 1] = 1;  // writable to its end
    }
  }
  CMemoryBufferBlock empty;
  EXPECT_EQ(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetSize(), 0);
  EXPECT_EQ(empty.GetAlignmentExponent(), 0);
}

TEST(MemoryBufferBlockTest, ImpossibleBlocksFailAsOutOfMemory) {
  EXPECT_THROW(CMemoryBufferBlock(-1, 4), std::bad_alloc);
  EXPECT_THROW(CMemoryBufferBlock(16, 31), std::bad_alloc);
  CMemoryBufferBlock* made = nullptr;
  EXPECT_EQ(SafeNewRaw(&made, -5, 0), kResultOutOfMemory);
  EXPECT_EQ(made, nullptr);
}

TEST(MemoryBufferBlockTest, DynamicCastIdentityIsRegisteredAtStartUp) {
  CAppVarRegistration& registration =
      TSignatureIDString<CDynamicCastEntry, CMemoryBufferBlock>::Get();
  EXPECT_TRUE(registration.IsAttached());
  CCountedObjectPtr block(new CMemoryBufferBlock(64, 4));
  CCountedObjectPtr plain(new CCountedObject);
  EXPECT_EQ(SignatureDynamicCast<CMemoryBufferBlock>(block).Get(),
            dynamic_cast<CMemoryBufferBlock*>(block.Get()));
  // Rules out that the comparison above passed with both sides null.
  EXPECT_NE(SignatureDynamicCast<CMemoryBufferBlock>(block).Get(), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CMemoryBufferBlock>(plain).Get(), nullptr);
}

}  // namespace
