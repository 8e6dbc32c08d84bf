#include "frames/interop/common/adapter_id_merge.h"

#include "base/objects/signature_id.h"

namespace {

// The first adapter of set that answers IsSameAdapter (candidate) true.
CAbstractAdapterIDPtr FindSameAdapter(CAbstractAdapterIDSet& set, const CAbstractAdapterID* candidate) {
  const int32_t count = set.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    CAbstractAdapterIDPtr listed = set.GetAdapterID(i);
    if (listed != nullptr && listed->IsSameAdapter(candidate)) return listed;
  }
  return nullptr;
}

}  // namespace

CAbstractAdapterIDSetPtr MakeEmptyAdapterIDSet() {
  CAbstractAdapterIDSetPtr set;
  SafeNew(set);
  return set;
}

bool MergeAdapterID(CAbstractAdapterIDSet& newSet, CAbstractAdapterIDSet* oldSet,
                    CAbstractAdapterID* candidate, bool skipDuplicates) {
  if (candidate == nullptr) return false;
  if (skipDuplicates && FindSameAdapter(newSet, candidate) != nullptr) return false;
  if (oldSet != nullptr) {
    if (const CAbstractAdapterIDPtr kept = FindSameAdapter(*oldSet, candidate)) {
      newSet.AddAdapterID(kept.Get());
      return false;
    }
  }
  newSet.AddAdapterID(candidate);
  return true;
}
