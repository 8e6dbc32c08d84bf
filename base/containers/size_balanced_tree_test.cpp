/*
 * Exercises an intrusive balanced tree through two node types: ranges keyed by address and size
 * that also carry a hull of their subtree, and plain integers that carry only a count. The tree
 * links nodes it does not own, so RangeMap keeps the range nodes in a pool, while the integer test
 * deletes its nodes from the Clear callback. Check verifies links, counts and hulls from the
 * leaves up, and the random test runs it beside a std::map that receives the same operations.
 * Small fixed cases pin down rotation, replacing, erasing and the edges of overlap.
 */
#include "base/containers/size_balanced_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

struct RangeNode {
  std::pair<uint64_t, uint64_t> key;  // address, size
  int32_t value = 0;
  RangeNode* left = nullptr;
  RangeNode* right = nullptr;
  RangeNode* parent = nullptr;
  // The smallest range covering every entry of this subtree, kept as start and length. Entries
  // [100, 110) and [200, 210) give start 100 and length 110, gap included.
  uint64_t hullStart = 0;
  uint64_t hullLength = 0;
  int32_t count = 0;
};

struct RangeTraits {
  using Key = std::pair<uint64_t, uint64_t>;
  static constexpr bool kHull = true;
  static int32_t Compare(const Key& key, const RangeNode& node) {
    // Pairs order by address first and size second, so {10, 5} comes before {10, 6} and both can
    // be in the tree. A negative answer means the key belongs before the node.
    return key < node.key ? -1 : (node.key < key ? 1 : 0);
  }
  static const Key& KeyOf(const RangeNode& node) { return node.key; }
  static uint64_t Address(const RangeNode& node) { return node.key.first; }
  static uint64_t Size(const RangeNode& node) { return node.key.second; }
};

using Tree = TSizeBalancedTree<RangeNode, RangeTraits>;

// Owns the nodes; the tree only links them.
struct RangeMap {
  RangeNode* root = nullptr;
  // Holding nodes by pointer keeps their addresses fixed when the vector grows, which the tree's
  // links depend on. An erased node stays here until the map dies, so tests may still read it.
  std::vector<std::unique_ptr<RangeNode>> pool;

  RangeNode* Insert(uint64_t address, uint64_t size, int32_t value, bool replace,
                    bool* inserted = nullptr) {
    return Tree::Insert(
        root, {address, size}, replace,
        [&] {
          pool.push_back(std::make_unique<RangeNode>());
          // The key is set before the node is handed over, because the tree reads it through the
          // traits.
          pool.back()->key = {address, size};
          pool.back()->value = value;
          return pool.back().get();
        },
        [&](RangeNode* node) { node->value = value; }, inserted);
  }
  std::vector<std::pair<uint64_t, uint64_t>> Keys() const {
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    Tree::Walk(root, [&](RangeNode* n) {
      keys.push_back(n->key);
      return true;
    });
    return keys;
  }
};

// Links, counts and hulls agree with the subtree; returns the height.
int32_t Check(const RangeNode* node, const RangeNode* parent) {
  if (node == nullptr) return 0;
  EXPECT_EQ(node->parent, parent);
  const int32_t hl = Check(node->left, node);
  const int32_t hr = Check(node->right, node);
  EXPECT_EQ(node->count, 1 + Tree::Count(node->left) + Tree::Count(node->right));
  uint64_t start = node->key.first, end = node->key.first + node->key.second;
  // Only the direct children's stored hulls are read. That is enough because the recursive calls
  // above have already compared those hulls with their own subtrees.
  for (const RangeNode* child : {node->left, node->right}) {
    if (child == nullptr) continue;
    start = std::min(start, child->hullStart);
    end = std::max(end, child->hullStart + child->hullLength);
  }
  EXPECT_EQ(node->hullStart, start);
  EXPECT_EQ(node->hullLength, end - start);
  return 1 + std::max(hl, hr);
}

TEST(SizeBalancedTreeTest, RotationOnThirdAscendingKey) {
  RangeMap map;
  map.Insert(1, 0, 0, false);
  map.Insert(2, 0, 0, false);
  ASSERT_EQ(map.root->key.first, 1u);
  ASSERT_NE(map.root->right, nullptr);
  EXPECT_EQ(map.root->right->key.first, 2u);
  // Key 3 makes the chain 1-2-3, with two nodes right of the root and none left. One rotation
  // lifts 2 to the root, and the counts must become 3, 1 and 1.
  map.Insert(3, 0, 0, false);
  EXPECT_EQ(map.root->key.first, 2u);
  EXPECT_EQ(map.root->count, 3);
  ASSERT_NE(map.root->left, nullptr);
  ASSERT_NE(map.root->right, nullptr);
  EXPECT_EQ(map.root->left->key.first, 1u);
  EXPECT_EQ(map.root->right->key.first, 3u);
  EXPECT_EQ(map.root->left->count, 1);
  EXPECT_EQ(map.root->right->count, 1);
  Check(map.root, nullptr);
}

TEST(SizeBalancedTreeTest, ReplaceEraseAndClear) {
  RangeMap map;
  bool inserted = false;
  RangeNode* a = map.Insert(10, 5, 1, false, &inserted);
  EXPECT_TRUE(inserted);
  RangeNode* b = map.Insert(20, 5, 2, false);
  EXPECT_EQ(map.Insert(10, 5, 7, false, &inserted), a);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(a->value, 1);  // without replace the payload stays
  EXPECT_EQ(map.Insert(10, 5, 7, true), a);
  EXPECT_EQ(a->value, 7);
  EXPECT_EQ(map.root->count, 2);

  // A node the tree does not hold is left alone.
  RangeNode stranger;
  // This key falls between the two present ones, so the search for it ends without a match. The
  // count of 1 makes the node look like a linked leaf, and a refused erase must not reset it.
  stranger.key = {15, 1};
  stranger.count = 1;
  EXPECT_FALSE(Tree::Erase(map.root, &stranger));
  EXPECT_EQ(stranger.count, 1);
  EXPECT_EQ(map.root->count, 2);

  // Erasing the root of two leaves the other as root with count 1.
  RangeNode* root = map.root;
  RangeNode* other = root == a ? b : a;
  EXPECT_TRUE(Tree::Erase(map.root, root));
  EXPECT_EQ(map.root, other);
  EXPECT_EQ(other->count, 1);
  EXPECT_EQ(other->parent, nullptr);
  // The root's hull covered [10, 25) while both entries were linked. It has to shrink to the
  // survivor's own five bytes, whichever of the two that is.
  EXPECT_EQ(other->hullStart, other->key.first);
  EXPECT_EQ(other->hullLength, 5u);

  int32_t freed = 0;
  RangeNode* empty = nullptr;
  Tree::Clear(empty, [&](RangeNode*) { ++freed; });
  EXPECT_EQ(freed, 0);
  for (uint64_t i = 0; i < 50; ++i) map.Insert(100 + i, 1, 0, false);
  // Each visited node is marked with count -1, so a parent can tell that its children went first.
  // The marks stay readable because the pool, not this callback, owns the nodes.
  Tree::Clear(map.root, [&](RangeNode* node) {
    // Children go before their parent.
    EXPECT_TRUE(node->left == nullptr || node->left->count == -1);
    EXPECT_TRUE(node->right == nullptr || node->right->count == -1);
    node->count = -1;
    ++freed;
  });
  // The 50 new entries plus the one that survived the erase above.
  EXPECT_EQ(freed, 51);
  EXPECT_EQ(map.root, nullptr);
}

TEST(SizeBalancedTreeTest, OverlapWalkBounds) {
  RangeMap map;
  map.Insert(100, 10, 0, false);
  map.Insert(200, 10, 0, false);
  map.Insert(150, 0, 0, false);
  // The results below all follow from two strict comparisons: the query starts before the entry's
  // end, and the entry starts before the query's end. For the empty entry at 150, query (149, 2)
  // passes as 149 < 150 and 150 < 151, while (150, 1) fails on 150 < 150.
  auto visited = [&](uint64_t start, uint64_t length) {
    std::vector<uint64_t> out;
    Tree::WalkOverlap(map.root, start, length, [&](RangeNode* n) {
      out.push_back(n->key.first);
      return true;
    });
    return out;
  };
  using V = std::vector<uint64_t>;
  EXPECT_EQ(visited(0, 100), V{});          // ends exactly at 100
  EXPECT_EQ(visited(110, 40), V{});          // starts at the end of [100, 110)
  EXPECT_EQ(visited(0, 101), V{100});
  EXPECT_EQ(visited(149, 2), V{150});        // an empty range only inside it
  EXPECT_EQ(visited(150, 1), V{});
  EXPECT_EQ(visited(105, 0), V{100});        // an empty query inside an entry
  EXPECT_EQ(visited(100, 0), V{});           // ... but not at its first byte
  EXPECT_EQ(visited(0, 1000), (V{100, 150, 200}));
  // A visitor that answers false stops the walk.
  int32_t calls = 0;
  // The visitor answers true on the first call and false on the second, so the third overlapping
  // entry is not reached and the walk itself answers false.
  EXPECT_FALSE(Tree::WalkOverlap(map.root, 0, 1000, [&](RangeNode*) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// Random inserts and erases agree with std::map; links, counts and hulls stay
// exact, the height stays logarithmic, and overlap walks find exactly the
// overlapping ranges.
TEST(SizeBalancedTreeTest, AgreesWithStdMapUnderRandomOperations) {
  // The fixed seed replays the same sequence of operations on every run, so a failing step can be
  // reproduced.
  std::mt19937 rng(12345);
  RangeMap map;
  std::map<std::pair<uint64_t, uint64_t>, int32_t> reference;
  for (int32_t step = 0; step < 6000; ++step) {
    const uint64_t address = rng() % 2000;
    // At least a quarter of the entries are empty ranges. The narrow spread of addresses makes
    // overlaps frequent and lets some keys repeat.
    const uint64_t size = rng() % 4 == 0 ? 0 : rng() % 50;
    const int32_t value = static_cast<int32_t>(rng());
    const uint32_t op = rng() % 10;
    if (op < 6) {
      const bool replace = rng() % 2 == 0;
      bool inserted = false;
      RangeNode* node = map.Insert(address, size, value, replace, &inserted);
      // emplace leaves an existing value alone, which matches an insert without replace; the next
      // line covers the other case.
      auto [it, added] = reference.emplace(std::make_pair(address, size), value);
      if (!added && replace) it->second = value;
      EXPECT_EQ(inserted, added);
      EXPECT_EQ(node->value, it->second);
    } else if (!reference.empty()) {
      // Erase a present key (most of the time) or a probably absent one.
      auto it = reference.begin();
      std::advance(it, rng() % reference.size());
      RangeNode* node = Tree::Find(map.root, it->first);
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(Tree::Erase(map.root, node));
      // The node is no longer linked but still lives in the pool, so a second erase must recognise
      // it as absent and answer false.
      EXPECT_FALSE(Tree::Erase(map.root, node));
      reference.erase(it);
      // Looks up the key drawn in this step, which is usually absent, so that failed searches are
      // compared as well.
      EXPECT_EQ(Tree::Find(map.root, {address, size}) != nullptr,
                reference.count({address, size}) == 1);
    }
    if (step % 200 == 0 || step == 5999) {
      const int32_t height = Check(map.root, nullptr);
      const int32_t n = static_cast<int32_t>(reference.size());
      // Becomes the smallest power whose value exceeds n. For n = 1000 it is 10, as 1024 > 1000,
      // and the height may be at most 21; an empty tree gives 0 and a bound of 1.
      int32_t log2 = 0;
      while ((1 << log2) <= n) ++log2;
      EXPECT_LE(height, 2 * log2 + 1) << n;
      EXPECT_EQ(Tree::Count(map.root), n);
      std::vector<std::pair<uint64_t, uint64_t>> keys;
      for (const auto& entry : reference) keys.push_back(entry.first);
      ASSERT_EQ(map.Keys(), keys);
      for (int32_t q = 0; q < 20; ++q) {
        const uint64_t start = rng() % 2100;
        const uint64_t length = rng() % 3 == 0 ? 0 : rng() % 100;
        std::vector<std::pair<uint64_t, uint64_t>> expected, found;
        for (const auto& key : keys) {
          // A linear filter over the sorted keys serves as the model. Comparing whole vectors
          // below therefore checks the visiting order too, not just which entries were found.
          if (Tree::Overlaps(key.first, key.second, start, length)) expected.push_back(key);
        }
        Tree::WalkOverlap(map.root, start, length, [&](RangeNode* node) {
          found.push_back(node->key);
          return true;
        });
        EXPECT_EQ(found, expected);
      }
    }
  }
}

// The plain variant: no hulls.
struct CountNode {
  int32_t key = 0;
  CountNode* left = nullptr;
  CountNode* right = nullptr;
  CountNode* parent = nullptr;
  int32_t count = 0;
};

struct CountTraits {
  using Key = int32_t;
  // With hulls off, the node needs no hull fields and the traits need no Address or Size; this
  // test compiles only if the tree leaves them untouched.
  static constexpr bool kHull = false;
  static int32_t Compare(const Key& key, const CountNode& node) {
    // Comparing instead of subtracting keeps keys that lie far apart from overflowing int32_t.
    return key < node.key ? -1 : (key > node.key ? 1 : 0);
  }
  static const Key& KeyOf(const CountNode& node) { return node.key; }
};

TEST(SizeBalancedTreeTest, PlainVariantInDescendingOrder) {
  using Plain = TSizeBalancedTree<CountNode, CountTraits>;
  CountNode* root = nullptr;
  // Each new key is smaller than all before it, so growth is always at the left edge, the mirror
  // image of the ascending case.
  for (int32_t k = 1000; k > 0; --k) {
    Plain::Insert(root, k, false, [&] {
      CountNode* node = new CountNode;
      node->key = k;
      return node;
    }, [](CountNode*) {});
  }
  int32_t expected = 1;
  // The walk stops at the first key out of sequence. A full pass over 1 to 1000 leaves expected at
  // 1001.
  EXPECT_TRUE(Plain::Walk(root, [&](CountNode* node) { return node->key == expected++; }));
  EXPECT_EQ(expected, 1001);
  EXPECT_EQ(root->count, 1000);
  int32_t freed = 0;
  Plain::Clear(root, [&](CountNode* node) {
    ++freed;
    // The node is gone once the callback returns, so this relies on Clear not reading it
    // afterwards.
    delete node;
  });
  EXPECT_EQ(freed, 1000);
}

}  // namespace
