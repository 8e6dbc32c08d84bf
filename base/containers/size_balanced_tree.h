#pragma once
// TSizeBalancedTree: an intrusive ordered map. Nodes carry their own links
// and the number of nodes in their subtree, and the tree keeps itself
// balanced by rotations chosen from those counts. The hull variant also keeps
// in every node the smallest range covering the address ranges of its
// subtree, so walks over an address range skip whole subtrees.
//
// Node needs: Node* left, *right, *parent; int32_t count; and for the hull
// variant uint64_t hullStart, hullLength. Traits needs:
//   using Key = ...;
//   static constexpr bool kHull;
//   static int32_t Compare(const Key& key, const Node& node);  // -1, 0, 1
//   static const Key& KeyOf(const Node& node);
//   static uint64_t Address(const Node& node);  // hull variant
//   static uint64_t Size(const Node& node);     // hull variant
// The tree never allocates or frees: Insert takes a maker for the new node
// and Erase unlinks the node for its owner to destroy. The owner serialises
// every operation.
#include <cstdint>
#include <cstdlib>

template <class Node, class Traits>
class TSizeBalancedTree {
 public:
  using Key = typename Traits::Key;

  static int32_t Count(const Node* node) { return node == nullptr ? 0 : node->count; }

  static Node* Find(Node* root, const Key& key) {
    Node* node = root;
    while (node != nullptr) {
      const int32_t c = Traits::Compare(key, *node);
      if (c == 0) return node;
      node = c < 0 ? node->left : node->right;
    }
    return nullptr;
  }

  // The node holding key. When there is one and replace is set, update(node)
  // overwrites its payload. Otherwise make() gives a new node (key, payload,
  // no links) that is attached; an exception from make() leaves the tree
  // unchanged. inserted (may be null) tells whether a node was added.
  template <class Make, class Update>
  static Node* Insert(Node*& root, const Key& key, bool replace, Make&& make, Update&& update,
                      bool* inserted = nullptr) {
    if (inserted != nullptr) *inserted = false;
    Node* parent = nullptr;
    Node* node = root;
    int32_t c = 0;
    while (node != nullptr) {
      c = Traits::Compare(key, *node);
      if (c == 0) {
        if (replace) update(node);
        return node;
      }
      parent = node;
      node = c < 0 ? node->left : node->right;
    }
    Node* fresh = make();
    fresh->left = fresh->right = nullptr;
    fresh->parent = parent;
    fresh->count = 1;
    RefreshHull(fresh);
    if (parent == nullptr) {
      root = fresh;
    } else if (c < 0) {
      parent->left = fresh;
    } else {
      parent->right = fresh;
    }
    Climb(root, parent, +1);
    if (inserted != nullptr) *inserted = true;
    return fresh;
  }

  // Unlinks node when the tree holds it (found by its key); false otherwise,
  // and then nothing changes. The caller destroys the node.
  static bool Erase(Node*& root, Node* node) {
    if (node == nullptr || Find(root, Traits::KeyOf(*node)) != node) return false;
    Node* slotParent = node->parent;
    Node** slot = SlotOf(root, node);
    Node* a = node->left;
    Node* b = node->right;
    Node* lastTaken = nullptr;
    while (a != nullptr && b != nullptr) {
      const int32_t total = a->count + b->count + 1;
      if (a->count >= b->count) {
        Node* taken = a;
        *slot = taken;
        taken->parent = slotParent;
        taken->count = total;
        a = taken->right;
        slot = &taken->right;
        slotParent = taken;
        lastTaken = taken;
      } else {
        Node* taken = b;
        *slot = taken;
        taken->parent = slotParent;
        taken->count = total;
        b = taken->left;
        slot = &taken->left;
        slotParent = taken;
        lastTaken = taken;
      }
    }
    Node* rest = a != nullptr ? a : b;
    *slot = rest;
    if (rest != nullptr) rest->parent = slotParent;
    Climb(root, lastTaken != nullptr ? lastTaken : node->parent, -1);
    node->left = node->right = node->parent = nullptr;
    node->count = 1;
    return true;
  }

  // Frees every node (children before their parent) and empties the tree.
  template <class Free>
  static void Clear(Node*& root, Free&& free) {
    ClearSubtree(root, free);
    root = nullptr;
  }

  // Visits every node in key order while visit(node) answers true; false
  // when a visit stopped the walk.
  template <class Visit>
  static bool Walk(Node* root, Visit&& visit) {
    Node* node = Leftmost(root);
    while (node != nullptr) {
      Node* next = Next(node);
      if (!visit(node)) return false;
      node = next;
    }
    return true;
  }

  // Hull variant: visits in key order the nodes whose range overlaps
  // [start, start + length), never entering a subtree whose hull misses it.
  template <class Visit>
  static bool WalkOverlap(Node* root, uint64_t start, uint64_t length, Visit&& visit) {
    static_assert(Traits::kHull, "overlap walks need the hull variant");
    return WalkOverlapFrom(root, start, length, visit);
  }

  static bool Overlaps(uint64_t address, uint64_t size, uint64_t start, uint64_t length) {
    return address < start + length && start < address + size;
  }

  static Node* Leftmost(Node* node) {
    if (node == nullptr) return nullptr;
    while (node->left != nullptr) node = node->left;
    return node;
  }

  static Node* Next(Node* node) {
    if (node->right != nullptr) return Leftmost(node->right);
    while (node->parent != nullptr && node->parent->right == node) node = node->parent;
    return node->parent;
  }

 private:
  static Node** SlotOf(Node*& root, Node* node) {
    Node* parent = node->parent;
    if (parent == nullptr) return &root;
    return parent->left == node ? &parent->left : &parent->right;
  }

  // From node up to the root: count + delta, rebalance, refresh the hull,
  // and put the subtree's new root into the slot that held node.
  static void Climb(Node*& root, Node* node, int32_t delta) {
    while (node != nullptr) {
      Node** slot = SlotOf(root, node);
      Node* parent = node->parent;
      node->count += delta;
      *slot = Rebalance(node);
      node = parent;
    }
  }

  static Node* Rebalance(Node* node) {
    for (;;) {
      Node* l = node->left;
      Node* r = node->right;
      if (r != nullptr &&
          std::abs(Count(l) + Count(r->left) + 1 - Count(r->right)) < Count(r) - Count(l)) {
        node = RotateLeft(node);
      } else if (l != nullptr &&
                 std::abs(Count(r) + Count(l->right) + 1 - Count(l->left)) < Count(l) - Count(r)) {
        node = RotateRight(node);
      } else {
        break;
      }
    }
    RefreshHull(node);
    return node;
  }

  static Node* RotateLeft(Node* n) {
    Node* r = n->right;
    n->right = r->left;
    if (r->left != nullptr) r->left->parent = n;
    r->parent = n->parent;
    r->left = n;
    n->parent = r;
    r->count = n->count;
    n->count -= 1 + Count(r->right);
    RefreshHull(n);
    return r;
  }

  static Node* RotateRight(Node* n) {
    Node* l = n->left;
    n->left = l->right;
    if (l->right != nullptr) l->right->parent = n;
    l->parent = n->parent;
    l->right = n;
    n->parent = l;
    l->count = n->count;
    n->count -= 1 + Count(l->left);
    RefreshHull(n);
    return l;
  }

  static void RefreshHull(Node* node) {
    if constexpr (Traits::kHull) {
      uint64_t start = Traits::Address(*node);
      uint64_t end = start + Traits::Size(*node);
      for (const Node* child : {node->left, node->right}) {
        if (child == nullptr) continue;
        if (child->hullStart < start) start = child->hullStart;
        if (child->hullStart + child->hullLength > end) end = child->hullStart + child->hullLength;
      }
      node->hullStart = start;
      node->hullLength = end - start;
    }
  }

  template <class Visit>
  static bool WalkOverlapFrom(Node* node, uint64_t start, uint64_t length, Visit& visit) {
    if (node == nullptr || !Overlaps(node->hullStart, node->hullLength, start, length)) return true;
    if (!WalkOverlapFrom(node->left, start, length, visit)) return false;
    if (Overlaps(Traits::Address(*node), Traits::Size(*node), start, length) && !visit(node)) {
      return false;
    }
    return WalkOverlapFrom(node->right, start, length, visit);
  }

  template <class Free>
  static void ClearSubtree(Node* node, Free& free) {
    if (node == nullptr) return;
    ClearSubtree(node->left, free);
    ClearSubtree(node->right, free);
    free(node);
  }
};
