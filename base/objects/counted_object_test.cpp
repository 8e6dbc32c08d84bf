#include "base/objects/counted_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

// Counts its destructions; optionally watches the counted pointer that holds
// it, to see what that pointer holds while the last release runs.
class CProbe : public virtual CCountedObject {
 public:
  explicit CProbe(int32_t* destroyed = nullptr) : destroyed_(destroyed) {}
  ~CProbe() override {
    if (destroyed_ != nullptr) ++*destroyed_;
    if (holder_ != nullptr) *holderWasNull_ = (holder_->Get() == nullptr);
  }
  void Watch(const CCountedPtr<CProbe>* holder, bool* holderWasNull) {
    holder_ = holder;
    holderWasNull_ = holderWasNull;
  }

 private:
  int32_t* destroyed_;
  const CCountedPtr<CProbe>* holder_ = nullptr;
  bool* holderWasNull_ = nullptr;
};

class CNode : public virtual CCountedObject {
 public:
  explicit CNode(int32_t* destroyed) : destroyed_(destroyed) {}
  ~CNode() override { ++*destroyed_; }
  CCountedPtr<CNode> child;

 private:
  int32_t* destroyed_;
};

// Two branches over one virtual base: one count for the whole object.
class CLeft : public virtual CCountedObject {};
class CRight : public virtual CCountedObject {};
class CBoth : public CLeft, public CRight {
 public:
  explicit CBoth(int32_t* destroyed) : destroyed_(destroyed) {}
  ~CBoth() override { ++*destroyed_; }

 private:
  int32_t* destroyed_;
};

// Rests instead of being destroyed, as a pooled object does.
class CResting : public virtual CCountedObject {
 public:
  int32_t firstReferences = 0;
  int32_t finalReleases = 0;
  void OnFirstReference() override { ++firstReferences; }
  void OnFinalRelease() override { ++finalReleases; }
};

CCountedObject gStaticObject;

}  // namespace

TEST(CountedObjectTest, MakeInstanceGivesOneReferenceAndTheBaseName) {
  const CCountedObject* prototype = new CCountedObject;
  CCountedObjectPtr made;
  prototype->MakeInstance(made);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made.Get(), prototype);
  EXPECT_EQ(made->GetReferenceCount(), 1);
  EXPECT_STREQ(made->GetClassName(), "CCountedObject");
  EXPECT_EQ(made->GetClassName(), kCountedObjectClassName);
  made.Clear();  // destroys it (the leak checker would report it otherwise)
  EXPECT_EQ(made, nullptr);
  DestroyCountedObject(const_cast<CCountedObject*>(prototype));
}

TEST(CountedObjectTest, DefaultOperations) {
  CCountedObjectPtr obj = new CCountedObject;
  for (int32_t kind : {0, 1, 2, 3, 4, -1}) EXPECT_EQ(obj->GetResourceUsage(kind, nullptr), 0);
  EXPECT_EQ(obj->ExtensionQuery(), 0u);
  EXPECT_EQ(obj->GetExtensionTimeSpan(), 10'000'000'000);
  EXPECT_EQ(obj->ExtensionCheck(), 0);
  obj->ExtensionNotify();

  // CastByName goes by the address of the name, not its letters.
  const char* same = kCountedObjectClassName;
  static const char kCopy[] = "CCountedObject";
  const char* copy = kCopy;
  ASSERT_NE(static_cast<const void*>(copy), static_cast<const void*>(same));
  EXPECT_EQ(obj->CastByName(&same), obj.Get());
  EXPECT_EQ(obj->CastByName(&copy), nullptr);
  EXPECT_EQ(obj->CastByName(nullptr), nullptr);

  // Every class answers with the base's name.
  CCountedPtr<CProbe> derived = new CProbe;
  EXPECT_EQ(derived->GetClassName(), kCountedObjectClassName);
}

TEST(CountedObjectTest, HeapObjectLivesAsLongAsItsReferences) {
  int32_t destroyed = 0;
  CProbe* raw = new CProbe(&destroyed);
  EXPECT_EQ(raw->GetReferenceCount(), 0);
  {
    CCountedPtr<CProbe> a = raw;
    EXPECT_EQ(raw->GetReferenceCount(), 1);
    CCountedPtr<CProbe> b = a;
    EXPECT_EQ(raw->GetReferenceCount(), 2);
    CCountedPtr<CProbe> c = std::move(b);  // a move changes no count
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(raw->GetReferenceCount(), 2);
    CCountedObjectPtr base = c;
    EXPECT_EQ(raw->GetReferenceCount(), 3);
    EXPECT_EQ(base, c.Get());
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CountedObjectTest, IfHeldTakesAReferenceOnlyFromAHolder) {
  int32_t destroyed = 0;
  CProbe* raw = new CProbe(&destroyed);
  // Not held yet (as while it is being constructed): no reference is taken,
  // and so no release can destroy it behind its creator's back.
  EXPECT_EQ(CCountedPtr<CProbe>::IfHeld(raw), nullptr);
  EXPECT_EQ(raw->GetReferenceCount(), 0);
  EXPECT_EQ(destroyed, 0);
  {
    CCountedPtr<CProbe> owner = raw;
    CCountedPtr<CProbe> found = CCountedPtr<CProbe>::IfHeld(raw);
    EXPECT_EQ(found.Get(), raw);
    EXPECT_EQ(raw->GetReferenceCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(CCountedPtr<CProbe>::IfHeld(nullptr), nullptr);
}

TEST(CountedObjectTest, StackObjectStartsAtOneAndIsNeverDestroyedByRelease) {
  int32_t destroyed = 0;
  {
    CProbe local(&destroyed);
    EXPECT_EQ(local.GetReferenceCount(), 1);
    {
      CCountedPtr<CProbe> p = &local;
      EXPECT_EQ(local.GetReferenceCount(), 2);
    }
    EXPECT_EQ(local.GetReferenceCount(), 1);
    EXPECT_EQ(destroyed, 0);

    // Placement into a stack buffer is on the stack too.
    alignas(CProbe) unsigned char buffer[sizeof(CProbe)];
    CProbe* placed = new (buffer) CProbe(nullptr);
    EXPECT_EQ(placed->GetReferenceCount(), 1);
    placed->~CProbe();
  }
  EXPECT_EQ(destroyed, 1);  // by its scope
}

TEST(CountedObjectTest, StackRuleHoldsOnEveryThread) {
  int32_t localCount = -1;
  int32_t heapCount = -1;
  std::thread([&] {
    CCountedObject local;
    localCount = local.GetReferenceCount();
    CCountedObject* heap = new CCountedObject;
    heapCount = heap->GetReferenceCount();
    DestroyCountedObject(heap);
  }).join();
  EXPECT_EQ(localCount, 1);
  EXPECT_EQ(heapCount, 0);
  EXPECT_EQ(gStaticObject.GetReferenceCount(), 0);

  // A copy is a new object with a count of its own.
  CCountedPtr<CCountedObject> original = new CCountedObject;
  CCountedObjectPtr extra = original;
  CCountedObject* copied = new CCountedObject(*original);
  EXPECT_EQ(copied->GetReferenceCount(), 0);
  CCountedObject localCopy(*original);
  EXPECT_EQ(localCopy.GetReferenceCount(), 1);
  DestroyCountedObject(copied);
}

TEST(CountedObjectTest, IsOnCurrentStack) {
  int32_t local = 0;
  std::unique_ptr<int32_t> heap(new int32_t(0));
  static int32_t staticValue = 0;
  EXPECT_EQ(IsOnCurrentStack(&local), 1);
  EXPECT_EQ(IsOnCurrentStack(heap.get()), 0);
  EXPECT_EQ(IsOnCurrentStack(&staticValue), 0);
  EXPECT_EQ(IsOnCurrentStack(&gStaticObject), 0);

  // Another thread's stack is not this thread's.
  int32_t otherAnswer = -2;
  std::thread([&] { otherAnswer = IsOnCurrentStack(&local); }).join();
  EXPECT_EQ(otherAnswer, 0);
}

TEST(CountedObjectTest, SelfAssignmentOfTheOnlyReferenceKeepsTheObject) {
  int32_t destroyed = 0;
  CCountedPtr<CProbe> p = new CProbe(&destroyed);
  CProbe* raw = p.Get();
  p = raw;
  EXPECT_EQ(raw->GetReferenceCount(), 1);
  CCountedPtr<CProbe>& alias = p;
  p = alias;
  p = std::move(alias);
  EXPECT_EQ(p.Get(), raw);
  EXPECT_EQ(raw->GetReferenceCount(), 1);
  EXPECT_EQ(destroyed, 0);
  p = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(CountedObjectTest, AssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
  // p holds the only reference to the parent, and the parent the only other
  // reference to the child: assigning the child to p must not lose it.
  int32_t destroyed = 0;
  CCountedPtr<CNode> p = new CNode(&destroyed);
  p->child = new CNode(&destroyed);
  CNode* child = p->child.Get();
  p = child;
  EXPECT_EQ(destroyed, 1);  // the parent
  ASSERT_EQ(p.Get(), child);
  EXPECT_EQ(child->GetReferenceCount(), 1);
  p.Clear();
  EXPECT_EQ(destroyed, 2);
}

TEST(CountedObjectTest, ClearNullsThePointerBeforeTheFinalRelease) {
  int32_t destroyed = 0;
  bool holderWasNull = false;
  CCountedPtr<CProbe> p = new CProbe(&destroyed);
  p->Watch(&p, &holderWasNull);
  p.Clear();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(holderWasNull);
}

TEST(CountedObjectTest, VirtualBaseGivesOneCount) {
  int32_t destroyed = 0;
  CBoth* both = new CBoth(&destroyed);
  CCountedPtr<CLeft> left = both;
  CCountedPtr<CRight> right = both;
  EXPECT_EQ(both->GetReferenceCount(), 2);

  CCountedObjectPtr base = left;
  CCountedPtr<CRight> cast = base.DynamicCast<CRight>();
  EXPECT_EQ(cast.Get(), static_cast<CRight*>(both));
  EXPECT_EQ(both->GetReferenceCount(), 4);  // the cast holds its own reference
  EXPECT_EQ(base.DynamicCast<CResting>(), nullptr);
  EXPECT_EQ(CCountedObjectPtr().DynamicCast<CLeft>(), nullptr);

  left.Clear();
  right.Clear();
  base.Clear();
  EXPECT_EQ(destroyed, 0);
  cast.Clear();
  EXPECT_EQ(destroyed, 1);
}

TEST(CountedObjectTest, HooksRunOnTheZeroOneTransitions) {
  CResting* resting = new CResting;
  {
    CCountedPtr<CResting> a = resting;
    CCountedPtr<CResting> b = a;
  }
  EXPECT_EQ(resting->firstReferences, 1);
  EXPECT_EQ(resting->finalReleases, 1);
  EXPECT_EQ(resting->GetReferenceCount(), 0);
  {
    CCountedPtr<CResting> again = resting;  // taken again from its rest
  }
  EXPECT_EQ(resting->firstReferences, 2);
  EXPECT_EQ(resting->finalReleases, 2);
  // Destroyed whatever its count.
  resting->AddRef();
  DestroyCountedObject(resting);
  DestroyCountedObject(nullptr);
}

TEST(CountedObjectTest, ConcurrentReferencesDestroyExactlyOnce) {
  int32_t destroyed = 0;
  CCountedPtr<CProbe> shared = new CProbe(&destroyed);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([source = shared] {
      for (int32_t i = 0; i < 20000; ++i) {
        CCountedPtr<CProbe> copy = source;
        CCountedPtr<CProbe> moved = std::move(copy);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared->GetReferenceCount(), 1);
  EXPECT_EQ(destroyed, 0);
  shared.Clear();
  EXPECT_EQ(destroyed, 1);
}
