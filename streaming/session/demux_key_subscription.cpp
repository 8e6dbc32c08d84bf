/*
 * Keeps a set of demultiplexer entries, which map a key or a range of keys to a value, in a binary
 * tree balanced by subtree size. Nodes carry the hull of the keys below them, so a lookup can skip
 * subtrees that can't hold a key. A second tree, the index, remembers the object attached to a key
 * and supplies it to entries added later. The free functions work on bare trees without locking;
 * the class's methods take mLock around them and keep a seed that tells versions of the set apart.
 * MergeInto and ReplaceTree let a new tree be built aside and then swapped in.
 */
#include "streaming/session/demux_key_subscription.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"

// Orders by first key, then count, then value. Two values for one key are therefore two entries,
// and 0 means equal in all three parts. Changing this order would break the search in FindEntry
// and the strict order CheckNode demands.
int32_t CompareDemuxEntries(const CAtomDemuxEntry& a, const CAtomDemuxEntry& b) {
  if (!(a.first == b.first)) return a.first < b.first ? -1 : 1;
  if (!(a.count == b.count)) return a.count < b.count ? -1 : 1;
  return CompareAtomUUID(a.value, b.value);
}

namespace {

using Subscription = CAtomDemuxSubscription;
using Node = Subscription::Node;
using Entry = Subscription::Entry;

// ---- attached objects and their hooks

void HolderHook(const CCountedObjectPtr& object) {
  // An object without the interface, or a null one, gives a null cast and is skipped.
  if (auto* hooks = dynamic_cast<IDemuxAttachedObject*>(object.Get())) hooks->OnHolderChange();
}

// A holder takes object: reference, then the first hook.
void TakeAttached(CCountedObjectPtr& slot, const CCountedObjectPtr& object) {
  slot = object;
  HolderHook(slot);
}

// A holder drops its object: the first hook, then the release.
void DropAttached(CCountedObjectPtr& slot) {
  if (slot == nullptr) return;
  // The hook has to run while the slot still holds its reference, since the release may be the
  // last one.
  HolderHook(slot);
  slot.Clear();
}

// A node's object is replaced: the old one's second hook, the new one
// referenced, the old one released, then the new one's first hook.
void ReplaceAttached(CCountedObjectPtr& slot, const CCountedObjectPtr& object) {
  // Setting the same object again runs no hooks, so repeated calls don't look like a change of
  // holder.
  if (slot.Get() == object.Get()) return;
  if (auto* hooks = dynamic_cast<IDemuxAttachedObject*>(slot.Get())) hooks->OnReplaced();
  slot = object;
  HolderHook(slot);
}

// ---- tree shape

int32_t SizeOf(const Node* node) { return node == nullptr ? 0 : node->size; }

// The last key is included: first 5 and count 3 give 7. The count must not be zero, or the result
// would lie before first.
CAtomKey128 LastKey(const Entry& entry) { return entry.first + entry.count - CAtomKey128::One(); }

// Takes the node's own range and the hulls of its children, not the whole subtree, so the
// children's hulls must already be right. The result is a single span and may contain gaps.
void RecomputeHull(Node* node) {
  node->hullFirst = node->entry.first;
  node->hullLast = LastKey(node->entry);
  for (const Node* child : {node->left, node->right}) {
    if (child == nullptr) continue;
    if (child->hullFirst < node->hullFirst) node->hullFirst = child->hullFirst;
    if (node->hullLast < child->hullLast) node->hullLast = child->hullLast;
  }
}

// Puts child where old was under parent (or at the root).
void ReplaceChild(Node*& root, Node* parent, Node* old, Node* child) {
  // Sets the link in both directions but leaves the old node's own parent pointer alone; the
  // rotations set that afterwards.
  if (child != nullptr) child->parent = parent;
  if (parent == nullptr) {
    root = child;
  } else if (parent->left == old) {
    parent->left = child;
  } else {
    parent->right = child;
  }
}

// R becomes the subtree's root. Answers it.
Node* RotateLeft(Node*& root, Node* n) {
  // Needs a right child. The order of entries is kept: the child's left subtree lies between the
  // two nodes and moves under n.
  Node* r = n->right;
  const int32_t size = n->size;
  ReplaceChild(root, n->parent, n, r);
  n->right = r->left;
  if (n->right != nullptr) n->right->parent = n;
  r->left = n;
  n->parent = r;
  // The part that stays under n is the old total less r itself and r's right subtree. With a total
  // of 5 and 2 nodes right of r, n keeps 5 - 2 - 1 = 2.
  n->size = size - SizeOf(r->right) - 1;
  r->size = size;
  // n is now below r, so its hull has to be ready before r's is computed from it.
  RecomputeHull(n);
  RecomputeHull(r);
  return r;
}

// L becomes the subtree's root. Answers it.
Node* RotateRight(Node*& root, Node* n) {
  Node* l = n->left;
  const int32_t size = n->size;
  ReplaceChild(root, n->parent, n, l);
  n->left = l->right;
  if (n->left != nullptr) n->left->parent = n;
  l->right = n;
  n->parent = l;
  // Mirror of RotateLeft: the old total less l and its left subtree.
  n->size = size - SizeOf(l->left) - 1;
  l->size = size;
  RecomputeHull(n);
  RecomputeHull(l);
  return l;
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Rotates at n while a rotation strictly narrows the difference between the
// sizes of the two subtrees there; answers the subtree's root. The hull of
// the root is recomputed in every case.
Node* Rebalance(Node*& root, Node* n) {
  // Stops because each rotation makes a non-negative whole number smaller. For a chain of three to
  // the right, l is 0 and r is 2; rotating would give |0 + 0 + 1 - 1| = 0 < 2, so it is done. If
  // the third node hangs left of the right child, the result is |0 + 1 + 1 - 0| = 2, no gain, and
  // the shape stays.
  for (;;) {
    const int32_t l = SizeOf(n->left), r = SizeOf(n->right);
    if (n->right != nullptr &&
        Abs(l + SizeOf(n->right->left) + 1 - SizeOf(n->right->right)) < r - l) {
      n = RotateLeft(root, n);
      continue;
    }
    if (n->left != nullptr && Abs(SizeOf(n->left->right) + r + 1 - SizeOf(n->left->left)) < l - r) {
      n = RotateRight(root, n);
      continue;
    }
    // Needed even without a rotation, because an entry added or removed below may have changed the
    // children's hulls.
    RecomputeHull(n);
    return n;
  }
}

// Walks from node to the root, adding delta to every size and rebalancing.
void FixUpwards(Node*& root, Node* node, int32_t delta) {
  // Has to go all the way up, since sizes and hulls change in every ancestor. It goes on from the
  // root Rebalance answers, because node itself may have moved down.
  while (node != nullptr) {
    node->size += delta;
    node = Rebalance(root, node)->parent;
  }
}

// Inserts entry with its object; an equal entry takes the object when
// replace is set. Answers whether the tree grew.
bool InsertEntry(Node*& root, const Entry& entry, const CCountedObjectPtr& attached, bool replace) {
  Node* parent = nullptr;
  Node* node = root;
  int32_t c = 0;
  while (node != nullptr) {
    c = CompareDemuxEntries(entry, node->entry);
    // The entry is already there: the tree keeps its shape, and just the object may change.
    if (c == 0) {
      if (replace) ReplaceAttached(node->attached, attached);
      return false;
    }
    parent = node;
    node = c < 0 ? node->left : node->right;
  }
  // The last comparison, still in c, tells on which side of parent the new leaf belongs.
  Node* fresh = new Node;
  fresh->entry = entry;
  TakeAttached(fresh->attached, attached);
  fresh->parent = parent;
  RecomputeHull(fresh);
  if (parent == nullptr) {
    root = fresh;
  } else if (c < 0) {
    parent->left = fresh;
  } else {
    parent->right = fresh;
  }
  // Starts at parent, since a new leaf has nothing below it to balance. An empty tree gives a null
  // parent and the walk does nothing.
  FixUpwards(root, parent, 1);
  return true;
}

// Looks for the exact entry, not for one that covers the key. A single key inside a stored range
// isn't found here; VisitHolding does that.
Node* FindEntry(Node* root, const Entry& entry) {
  Node* node = root;
  while (node != nullptr) {
    const int32_t c = CompareDemuxEntries(entry, node->entry);
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

void FreeNode(Node* node) {
  DropAttached(node->attached);
  delete node;
}

// Removes entry; answers whether the tree shrank.
bool RemoveEntry(Node*& root, const Entry& entry) {
  // Takes the victim out by joining its two subtrees in its place, so no entry is copied between
  // nodes and pointers to the other nodes stay valid.
  Node* victim = FindEntry(root, entry);
  if (victim == nullptr) return false;
  Node* place = victim->parent;  // parent of the next place to fill
  // slot is the link to fill next, first the one that pointed to the victim. For a leaf or a
  // single child the loop below is skipped and this link takes the child or null.
  Node** slot = place == nullptr ? &root : (place->left == victim ? &place->left : &place->right);
  Node* left = victim->left;
  Node* right = victim->right;
  Node* lastJoined = place;
  while (left != nullptr && right != nullptr) {
    // Deliberately one too many, because FixUpwards later takes 1 from every node between the last
    // join and the root. Sides of 1 and 3 nodes give 5 here and 4 after the walk.
    const int32_t size = left->size + right->size + 1;
    Node* top;
    // The root of the larger side goes on top, which keeps the joined part from leaning further.
    // Ties go to the left side.
    if (right->size > left->size) {
      // The right root takes the place; the join goes on between the left
      // side and its left subtree.
      top = right;
      right = top->left;
      *slot = top;
      top->parent = place;
      top->size = size;
      slot = &top->left;
    } else {
      top = left;
      left = top->right;
      *slot = top;
      top->parent = place;
      top->size = size;
      slot = &top->right;
    }
    place = top;
    lastJoined = top;
  }
  // One side has run out; what is left of the other fits the open link whole, with its sizes and
  // hulls unchanged.
  Node* rest = left != nullptr ? left : right;
  *slot = rest;
  if (rest != nullptr) rest->parent = place;
  FixUpwards(root, lastJoined, -1);
  // Freed last, once nothing in the tree points to the victim any more; its object's hook and
  // release run here too.
  FreeNode(victim);
  return true;
}

// Can rule a subtree out but not confirm a hit: entries for keys 1 and 9 have the hull 1 to 9,
// which covers 5 although neither holds it.
bool HullHolds(const Node* node, const CAtomKey128& key) {
  return node->hullFirst <= key && key <= node->hullLast;
}

// In-order walk over the nodes holding key; visit answers false to stop.
template <class Visit>
bool VisitHolding(const Node* node, const CAtomKey128& key, Visit& visit) {
  // An empty or skipped subtree answers true, meaning go on; false is passed up through every
  // level to end the whole walk.
  if (node == nullptr || !HullHolds(node, key)) return true;
  if (!VisitHolding(node->left, key, visit)) return false;
  if (node->entry.Holds(key) && !visit(node)) return false;
  return VisitHolding(node->right, key, visit);
}

template <class Visit>
void VisitInOrder(const Node* node, Visit& visit) {
  // Recurses to the left and loops to the right, so a long right spine uses no stack. visit must
  // not change the tree being walked.
  while (node != nullptr) {
    VisitInOrder(node->left, visit);
    visit(node);
    node = node->right;
  }
}

// The object of the first index entry, in key order, that holds key.
CCountedObjectPtr LookUpAttached(const Node* index, const CAtomKey128& key) {
  CCountedObjectPtr found;
  auto visit = [&](const Node* node) {
    found = node->attached;
    // Stops at the first hit; with no hit the result stays null, and the new entry then has no
    // object.
    return false;
  };
  VisitHolding(index, key, visit);
  return found;
}

// Inserts into tree every entry of source it lacks, with objects from index.
// Answers whether anything was added.
bool InsertMissing(Node*& tree, const Node* source, const Node* index) {
  bool grew = false;
  auto visit = [&](const Node* node) {
    // Entries already in tree are left alone, so they keep the object they have.
    if (FindEntry(tree, node->entry) != nullptr) return;
    // The object comes from the index given by the caller, not from the source node, and is looked
    // up by the entry's first key even when the entry is a range.
    grew |= InsertEntry(tree, node->entry, LookUpAttached(index, node->entry.first), true);
  };
  VisitInOrder(source, visit);
  return grew;
}

// Copies shape, sizes and hulls as they are, so nothing needs rebalancing. The attached objects
// are shared, not cloned; each copied node is a new holder and runs the first hook.
Node* CopyTree(const Node* node, Node* parent) {
  if (node == nullptr) return nullptr;
  Node* copy = new Node;
  copy->entry = node->entry;
  TakeAttached(copy->attached, node->attached);
  copy->parent = parent;
  copy->hullFirst = node->hullFirst;
  copy->hullLast = node->hullLast;
  copy->size = node->size;
  try {
    copy->left = CopyTree(node->left, copy);
    copy->right = CopyTree(node->right, copy);
  } catch (...) {
    Subscription::FreeTree(copy);
    throw;
  }
  return copy;
}

// Checks parent links, strict order, non-zero counts, sizes and exact hulls. previous carries the
// last entry visited across the recursion, so neighbours in different subtrees are compared too.
// Balance isn't checked.
bool CheckNode(const Node* node, const Node* parent, const Entry** previous) {
  if (node == nullptr) return true;
  if (node->parent != parent) return false;
  if (!CheckNode(node->left, node, previous)) return false;
  if (*previous != nullptr && CompareDemuxEntries(**previous, node->entry) >= 0) return false;
  if (node->entry.count.IsZero()) return false;
  *previous = &node->entry;
  if (!CheckNode(node->right, node, previous)) return false;
  if (node->size != SizeOf(node->left) + SizeOf(node->right) + 1) return false;
  CAtomKey128 first = node->entry.first, last = LastKey(node->entry);
  for (const Node* child : {node->left, node->right}) {
    if (child == nullptr) continue;
    if (child->hullFirst < first) first = child->hullFirst;
    if (last < child->hullLast) last = child->hullLast;
  }
  return first == node->hullFirst && last == node->hullLast;
}

// An empty tree has height 0, a single node 1.
int32_t HeightOf(const Node* node) {
  if (node == nullptr) return 0;
  return 1 + std::max(HeightOf(node->left), HeightOf(node->right));
}

void AppendKey(CStringBuilder& text, const CAtomKey128& key) {
  if (key.high != 0) {
    // The low half is padded to 16 digits; otherwise high 1 and low 0xa would print as 0x1a and
    // not as 0x1000000000000000a.
    text.AppendFormat(40, "0x%llx%016llx", static_cast<unsigned long long>(key.high),
                      static_cast<unsigned long long>(key.low));
  } else {
    text.AppendFormat(24, "0x%llx", static_cast<unsigned long long>(key.low));
  }
}

// Enters both sections without blocking: a try on the first, then on the
// second; on failure both are left, 1 ms passes and the next try starts with
// the other one. A section the calling thread holds counts as taken.
void EnterBoth(MxCriticalSection& a, MxCriticalSection& b) {
  MxCriticalSection* first = &a;
  MxCriticalSection* second = &b;
  for (;;) {
    if (first->TryEnter()) {
      if (second->TryEnter()) return;
      // Gives the first back before sleeping. No thread waits while it holds a section, so two
      // threads entering the same pair in opposite order can't block each other for good.
      first->Leave();
    }
    SleepNanoseconds(1000000);
    std::swap(first, second);
  }
}

// Holds both sections for its lifetime. The caller must be in neither of them, or EnterBoth would
// keep trying without end; hence the checks for other being this before it is used.
struct BothLocks {
  MxCriticalSection& a;
  MxCriticalSection& b;
  BothLocks(MxCriticalSection& a, MxCriticalSection& b) : a(a), b(b) { EnterBoth(a, b); }
  ~BothLocks() {
    b.Leave();
    a.Leave();
  }
};

}  // namespace

template <class Key, class Value>
TAtomDemuxTreapSubscription<Key, Value>::TAtomDemuxTreapSubscription() {
  mLock.Init();
}

template <class Key, class Value>
TAtomDemuxTreapSubscription<Key, Value>::~TAtomDemuxTreapSubscription() {
  // Takes no lock, so no other thread may still be using the object. The trees go before the lock
  // is deleted.
  FreeTree(mIndex);
  FreeTree(mTreap);
  mLock.Delete();
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::FreeTree(Tree& tree) {
  // Post-order without recursion: descend, free leaves, climb.
  Node* node = tree;
  // Cleared at once, so the caller's pointer is already null while hooks and releases run. An
  // empty tree is fine.
  tree = nullptr;
  while (node != nullptr) {
    if (node->left != nullptr) {
      node = node->left;
    } else if (node->right != nullptr) {
      node = node->right;
    } else {
      Node* parent = node->parent;
      // The link in the parent is cleared so that the climb finds the other child next, or sees
      // the parent as a leaf. For a whole tree it ends at the root's null parent.
      if (parent != nullptr) (parent->left == node ? parent->left : parent->right) = nullptr;
      FreeNode(node);
      node = parent;
    }
  }
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::AddKey(const Key& key, const Value& value) {
  MxScopedLock lock(&mLock);
  const CAtomKey128 k = CAtomKey128::FromUUID(key);
  // A key is stored as a range of one. Adding an entry that exists refreshes its object from the
  // index but leaves the seed alone, as the set hasn't changed. Object hooks run while mLock is
  // held.
  if (InsertEntry(mTreap, Entry{k, CAtomKey128::One(), value}, LookUpAttached(mIndex, k), true)) BumpSeed();
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::RemoveKey(const Key& key, const Value& value) {
  MxScopedLock lock(&mLock);
  // Removes the entry for this key and value alone. Other values of the key stay, and so does a
  // range that merely covers it. The index isn't touched, so adding the key again finds its
  // object.
  if (RemoveEntry(mTreap, Entry{CAtomKey128::FromUUID(key), CAtomKey128::One(), value})) BumpSeed();
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::AddAllKeys(TAtomDemuxTreapSubscription& other) {
  // Adding a set to itself changes nothing, and BothLocks can't take the same lock twice.
  if (&other == this) return;
  BothLocks locks(mLock, other.mLock);
  // Copied entries get their objects from this index, not from other's. The seed rises once for
  // the whole batch, or not at all when nothing was missing.
  if (InsertMissing(mTreap, other.mTreap, mIndex)) BumpSeed();
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::SetAttachedObject(const Key& key,
                                                               const CCountedObjectPtr& object) {
  MxScopedLock lock(&mLock);
  const CAtomKey128 k = CAtomKey128::FromUUID(key);
  // The fixed default value makes one index entry per key, so a later call replaces the object and
  // doesn't add a second one. A null object leaves the index entry in place without an object.
  InsertEntry(mIndex, Entry{k, CAtomKey128::One(), Value{}}, object, true);
  auto visit = [&](const Node* node) {
    // Reaches every entry holding the key, ranges included. The cast is needed because the
    // visitors get const nodes; changing the object affects neither order nor hull. The seed
    // stays, as the entries are the same.
    ReplaceAttached(const_cast<Node*>(node)->attached, object);
    return true;
  };
  VisitHolding(mTreap, k, visit);
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::Print(CStringBuilder& text) const {
  MxScopedLock lock(&mLock);
  text.AppendFormat(48, "[Seed:%lld", static_cast<long long>(GetSeed()));
  text << " Treap:" << "Treap<" << ReadableTypeName(typeid(Entry)) << "> = {";
  bool first = true;
  // Prints each entry as value, first key, count: key 5 alone ends in ":0x5,0x1]".
  auto visit = [&](const Node* node) {
    text << (first ? " " : ", ") << "[";
    first = false;
    AppendUUID128(text, node->entry.value);
    text << ":";
    AppendKey(text, node->entry.first);
    text << ",";
    AppendKey(text, node->entry.count);
    text << "]";
  };
  VisitInOrder(mTreap, visit);
  text << " }" << "]";
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::PrepareTree(Tree&, void*) {}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::MergeInto(Tree& tree, TAtomDemuxTreapSubscription& other) {
  // Merging the own entries needs one lock; taking the pair would never succeed.
  if (&other == this) {
    MxScopedLock lock(&mLock);
    InsertMissing(tree, mTreap, mIndex);
    return;
  }
  BothLocks locks(mLock, other.mLock);
  // tree belongs to the caller and isn't visible to readers yet, so the seed isn't raised until
  // ReplaceTree puts it in place.
  InsertMissing(tree, other.mTreap, mIndex);
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::ReplaceTree(Tree& tree) {
  {
    MxScopedLock lock(&mLock);
    // The caller's variable now holds the old tree, which is freed after the lock is left, so
    // hooks and releases of its nodes don't run under mLock. On return the variable is null.
    std::swap(tree, mTreap);
    BumpSeed();
  }
  FreeTree(tree);
}

template <class Key, class Value>
bool TAtomDemuxTreapSubscription<Key, Value>::BumpSeedIf(int64_t expected) {
  // Raises the seed just when it still has the expected value, in one atomic step. A false answer
  // means that something changed in between.
  return mSeed.compare_exchange_strong(expected, expected + 1);
}

template <class Key, class Value>
bool TAtomDemuxTreapSubscription<Key, Value>::HasKey(const Key& key) const {
  MxScopedLock lock(&mLock);
  bool found = false;
  auto visit = [&](const Node*) {
    found = true;
    // One hit is enough, so the walk ends there.
    return false;
  };
  VisitHolding(mTreap, CAtomKey128::FromUUID(key), visit);
  return found;
}

template <class Key, class Value>
bool TAtomDemuxTreapSubscription<Key, Value>::HasEitherKey(const Key& first, const Key& second) const {
  MxScopedLock lock(&mLock);
  bool found = false;
  auto visit = [&](const Node*) {
    found = true;
    return false;
  };
  VisitHolding(mTreap, CAtomKey128::FromUUID(first), visit);
  // Both lookups happen under one lock, so the answer fits a single state of the set. The second
  // is skipped after a hit or when the keys are equal.
  if (!found && !(first == second)) VisitHolding(mTreap, CAtomKey128::FromUUID(second), visit);
  return found;
}

template <class Key, class Value>
bool TAtomDemuxTreapSubscription<Key, Value>::HasKeyValue(const Key& key, const Value& value) const {
  MxScopedLock lock(&mLock);
  // Asks for the single-key entry with this value; a range that covers the key with the same value
  // doesn't count.
  return FindEntry(mTreap, Entry{CAtomKey128::FromUUID(key), CAtomKey128::One(), value}) != nullptr;
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::CollectValues(std::vector<Value>& values, const Key& key) const {
  MxScopedLock lock(&mLock);
  auto visit = [&](const Node* node) {
    // Appends without clearing, so results for several keys can be gathered. Capacity grows from 0
    // to 16, then 32. A value shows up twice when two entries hold the key, such as 5 alone and
    // the range 3 to 6.
    if (values.size() == values.capacity()) values.reserve(std::max<size_t>(16, 2 * values.size()));
    values.push_back(node->entry.value);
    return true;
  };
  VisitHolding(mTreap, CAtomKey128::FromUUID(key), visit);
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::Swap(TAtomDemuxTreapSubscription& other) {
  if (&other == this) return;
  BothLocks locks(mLock, other.mLock);
  // The seed travels with the trees, so it still describes the entries it was counted for.
  const int64_t seed = mSeed.load();
  mSeed.store(other.mSeed.load());
  other.mSeed.store(seed);
  std::swap(mTreap, other.mTreap);
  std::swap(mIndex, other.mIndex);
}

template <class Key, class Value>
int64_t TAtomDemuxTreapSubscription<Key, Value>::BumpSeed() {
  // Answers the seed as it was before the increase.
  return mSeed.fetch_add(1);
}

template <class Key, class Value>
TAtomDemuxTreapSubscription<Key, Value>& TAtomDemuxTreapSubscription<Key, Value>::operator=(
    const TAtomDemuxTreapSubscription& other) {
  if (&other == this) return *this;
  Node* treap = nullptr;
  Node* index = nullptr;
  int64_t seed;
  {
    // The two locks are held one after the other, not together, so this needs no BothLocks. The
    // copy is made into locals first; until the swap below, this object is unchanged.
    MxScopedLock lock(&other.mLock);
    seed = other.GetSeed();
    try {
      treap = CopyTree(other.mTreap, nullptr);
      index = CopyTree(other.mIndex, nullptr);
    } catch (...) {
      // When copying the index throws, treap is complete and index was never assigned, so treap is
      // what has to be freed.
      FreeTree(treap);
      throw;
    }
  }
  {
    MxScopedLock lock(&mLock);
    mSeed.store(seed);
    std::swap(treap, mTreap);
    std::swap(index, mIndex);
  }
  // The locals hold the old trees by now; they are freed outside the lock.
  FreeTree(treap);
  FreeTree(index);
  return *this;
}

template <class Key, class Value>
TAtomDemuxTreapSubscription<Key, Value>& TAtomDemuxTreapSubscription<Key, Value>::operator=(
    TAtomDemuxTreapSubscription&& other) {
  Node* treap = nullptr;
  Node* index = nullptr;
  {
    MxScopedLock lock(&mLock);
    mSeed.store(other.GetSeed());
    if (&other != this) {
      // The inner exchange empties other, the outer one stores its tree here and hands back the
      // old one for freeing below. Moving onto itself skips this and keeps the trees.
      treap = std::exchange(mTreap, std::exchange(other.mTreap, nullptr));
      index = std::exchange(mIndex, std::exchange(other.mIndex, nullptr));
      other.mSeed.store(0);
    }
  }
  FreeTree(treap);
  FreeTree(index);
  return *this;
}

template <class Key, class Value>
auto TAtomDemuxTreapSubscription<Key, Value>::GetEntries() const -> std::vector<Entry> {
  MxScopedLock lock(&mLock);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(SizeOf(mTreap)));
  auto visit = [&](const Node* node) { entries.push_back(node->entry); };
  // In-order, so the copy is sorted as CompareDemuxEntries sorts.
  VisitInOrder(mTreap, visit);
  return entries;
}

template <class Key, class Value>
int32_t TAtomDemuxTreapSubscription<Key, Value>::GetEntryCount() const {
  MxScopedLock lock(&mLock);
  return SizeOf(mTreap);
}

template <class Key, class Value>
void TAtomDemuxTreapSubscription<Key, Value>::AssignEntries(int64_t seed, const std::vector<Entry>& entries) {
  Node* treap = nullptr;
  try {
    // Built aside without the lock, in whatever order the entries come. Equal ones collapse: three
    // entries with two alike give a count of 2. They start without attached objects.
    for (const Entry& entry : entries) InsertEntry(treap, entry, nullptr, true);
  } catch (...) {
    FreeTree(treap);
    throw;
  }
  Node* index = nullptr;
  {
    MxScopedLock lock(&mLock);
    mSeed.store(seed);
    std::swap(treap, mTreap);
    // The index is replaced by an empty one, so objects attached earlier are forgotten and have to
    // be set again. The seed is the caller's and isn't counted on from the old one.
    std::swap(index, mIndex);
  }
  FreeTree(treap);
  FreeTree(index);
}

template <class Key, class Value>
bool TAtomDemuxTreapSubscription<Key, Value>::CheckTree() const {
  MxScopedLock lock(&mLock);
  const Entry* previous = nullptr;
  if (!CheckNode(mTreap, nullptr, &previous)) return false;
  // Reset between the trees, since the order holds within one tree and not from the treap to the
  // index.
  previous = nullptr;
  return CheckNode(mIndex, nullptr, &previous);
}

template <class Key, class Value>
int32_t TAtomDemuxTreapSubscription<Key, Value>::GetTreeHeight() const {
  MxScopedLock lock(&mLock);
  return HeightOf(mTreap);
}

// The method bodies live in this source file, so code elsewhere can link just this pair of types;
// another pair needs its own line here.
template class TAtomDemuxTreapSubscription<CAtomUUID, CAtomUUID>;
