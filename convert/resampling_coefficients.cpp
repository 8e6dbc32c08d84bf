#include "convert/resampling_coefficients.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

#include "base/containers/size_balanced_tree.h"
#include "base/math/greatest_common_divisor.h"
#include "base/objects/once_static.h"
#include "base/system/app_var.h"
#include "base/threads/spin_lock.h"
#include "convert/specced_constant_cells.h"

namespace {

// A table's block beyond this is refused: no picture size needs it, and a
// size from outside must not make the process allocate without bound.
constexpr int64_t kLargestBlock = int64_t(64) << 20;

int64_t BlockBytes(int64_t n, int64_t taps) { return n * (taps + 6) * 2 + 128; }

template <class T>
int32_t Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

struct CTableNode {
  CResamplingFilterSpec key;
  CCountedPtr<MDResamplingTable> value;
  CTableNode* left = nullptr;
  CTableNode* right = nullptr;
  CTableNode* parent = nullptr;
  int32_t count = 1;
};

struct CTableTraits {
  using Key = CResamplingFilterSpec;
  static constexpr bool kHull = false;
  static int32_t Compare(const Key& key, const CTableNode& node) { return key.Compare(node.key); }
  static const Key& KeyOf(const CTableNode& node) { return node.key; }
};

using CTableTree = TSizeBalancedTree<CTableNode, CTableTraits>;

// The cache of this constant type, shared by every module of the process
// through two application variables: the spin lock and the tree's root cell.
constexpr const char* kSubName = "TSignatureIDString<class TResamplingFilterCoefficients<short> >::Get";

void FreeCacheLockCell(void** value) {
  delete static_cast<CSpinLock*>(*value);
  *value = nullptr;
}
void MakeRootCell(void** value) { *value = new (std::nothrow) CTableNode*(nullptr); }

void FreeTree(CTableNode* node) {
  while (node != nullptr) {
    FreeTree(node->left);
    CTableNode* right = node->right;
    delete node;  // drops the cache's reference; holders keep theirs
    node = right;
  }
}

// Runs when the last module of the process detaches, at its end: no
// conversion runs any more, and a table still held elsewhere lives on with
// its holder's reference.
void FreeRootCell(void** value) {
  auto* root = static_cast<CTableNode**>(*value);
  if (root != nullptr) FreeTree(*root);
  delete root;
  *value = nullptr;
}

class CLockVariable : public CAppVariable {
 public:
  CLockVariable()
      : CAppVariable("TSpeccedConstant<CONSTANT>::sLock_apv", MakeSpecLockCell, FreeCacheLockCell, kSubName) {}
};

// Tables are never removed while the process runs.
class CRootVariable : public CAppVariable {
 public:
  CRootVariable()
      : CAppVariable("TSpeccedConstant<CONSTANT>::sTreap_apv", MakeRootCell, FreeRootCell, kSubName) {}
};

TOnceStatic<CLockVariable> sLockVariable;
TOnceStatic<CRootVariable> sRootVariable;

// This module's own cache, for a process without the registry.
CSpinLock gLocalLock;
CTableNode* gLocalRoot = nullptr;

struct CCache {
  CSpinLock* lock;
  CTableNode** root;
};

CCache GetCache() {
  auto* lock = static_cast<CSpinLock*>(sLockVariable.Get().GetValue());
  auto* root = static_cast<CTableNode**>(sRootVariable.Get().GetValue());
  if (lock == nullptr || root == nullptr) return {&gLocalLock, &gLocalRoot};
  return {lock, root};
}

}  // namespace

CResamplingFilterSpec::CResamplingFilterSpec(int32_t inputSize, int32_t outputSize, int32_t tapCount,
                                             WindowFunction windowFunction)
    : window(windowFunction), taps(tapCount) {
  const int32_t g = GreatestCommonDivisor(inputSize, outputSize);
  if (g != 0) {
    outputCount = outputSize / g;
    inputCount = inputSize / g;
  }
}

int32_t CResamplingFilterSpec::Compare(const CResamplingFilterSpec& other) const {
  if (const int32_t c = Order(reinterpret_cast<uint64_t>(window), reinterpret_cast<uint64_t>(other.window))) {
    return c;
  }
  if (const int32_t c = Order(outputCount, other.outputCount)) return c;
  if (const int32_t c = Order(inputCount, other.inputCount)) return c;
  if (const int32_t c = Order(taps, other.taps)) return c;
  return Order(extra, other.extra);
}

bool CResamplingFilterSpec::IsValid() const {
  return window != nullptr && outputCount > 0 && inputCount > 0 && taps > 0 &&
         BlockBytes(outputCount, taps) <= kLargestBlock;
}

bool TResamplingFilterCoefficients<short>::Compute(const CResamplingFilterSpec& spec) {
  static_cast<CResamplingFilterSpec&>(*this) = spec;
  const int64_t n = outputCount, m = inputCount, t = taps;
  block = static_cast<uint8_t*>(std::malloc(size_t(BlockBytes(n, t))));
  if (block == nullptr) return false;
  coefficients = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  // The sums follow the coefficients on the next 8-byte boundary (directly
  // after them would misalign the doubles whenever n x taps is not a
  // multiple of 4); the block has room for the padding.
  sums = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(coefficients + n * t) + 7) & ~uintptr_t(7));
  double* values = new (std::nothrow) double[size_t(t)];
  if (values == nullptr) {
    std::free(block);
    block = nullptr;
    return false;
  }

  const int64_t half = t / 2;
  const double c = double(n * half);
  const double f = std::numbers::pi / double(n > m ? n : m);
  for (int64_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int64_t j = 0; j < t; ++j) {
      // x / n is the tap's distance in input samples from phase i's position.
      const double x = double(n * (j - half + 1) - i);
      values[j] = window(x * std::numbers::pi / (c + 1.0)) * Sinc(x * f);
      s += values[j];
    }
    for (int64_t j = 0; j < t; ++j) {
      const double scaled = values[j] * 32767.0 / s;
      // A window that sums to nothing would make the quotient unbounded.
      coefficients[i * t + j] =
          std::isfinite(scaled) && scaled > -32769.0 && scaled < 32768.0 ? int16_t(scaled) : int16_t(0);
    }
    sums[i] = s;
  }
  delete[] values;
  return true;
}

template <>
TSpeccedConstant<TResamplingFilterCoefficients<short>>::~TSpeccedConstant() {
  std::free(block);
}

CCountedPtr<MDResamplingTable> LookUpResamplingTable(const CResamplingFilterSpec& spec) {
  if (!spec.IsValid()) return nullptr;
  const CCache cache = GetCache();
  CSpinLockGuard guard(cache.lock);
  if (CTableNode* node = CTableTree::Find(*cache.root, spec)) return node->value;

  CCountedPtr<MDResamplingTable> table(new (std::nothrow) MDResamplingTable());
  if (!table || !table->Compute(spec)) return nullptr;
  CTableNode* fresh = new (std::nothrow) CTableNode();
  if (fresh == nullptr) return table;  // served, just not cached
  fresh->key = spec;
  fresh->value = table;
  CTableTree::Insert(
      *cache.root, spec, false, [&] { return fresh; }, [](CTableNode*) {});
  return table;
}

int32_t GetResamplingTableCount() {
  const CCache cache = GetCache();
  CSpinLockGuard guard(cache.lock);
  return CTableTree::Count(*cache.root);
}
