#include "convert/testing/converter_seam.h"

#include <cstring>
#include <set>

#include "convert/converter_function_set.h"

namespace converter_testing {
namespace {

int32_t gResult = 0;
CKernelRecord gLast;

void Record(MDConverterKernelCall* call, int32_t build, bool resampling) {
  ++gLast.calls;
  gLast.build = build;
  // Copied before the result is written below, so the record keeps the result field as it arrived.
  gLast.call = *call;
  gLast.source = *call->source;
  gLast.destination = *call->destination;
  gLast.hadMatrix = call->matrix != nullptr;
  // Without a matrix the record's old values stay, so hadMatrix has to be checked before they are
  // read; the same goes for hadResampling.
  if (call->matrix != nullptr) std::memcpy(gLast.matrix, call->matrix, sizeof(gLast.matrix));
  // Only the resample entry is given a resampling record as its work.
  gLast.hadResampling = resampling;
  if (resampling) gLast.resampling = *static_cast<MDConverterResampling*>(call->work);
  call->result = gResult;
}

void Stand2(MDConverterKernelCall* call) { Record(call, 2, false); }
void Stand3(MDConverterKernelCall* call) { Record(call, 3, false); }
void Resample2(MDConverterKernelCall* call) { Record(call, 2, true); }
void Resample3(MDConverterKernelCall* call) { Record(call, 3, true); }

}  // namespace

CImageTraits MakeTraits(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return traits;
}

CPicture::CPicture(const CImageTraits& traits, uint8_t fill) : spec(traits) {
  const uint32_t size = traits.GetAdjacentAllocationSize(0, 0, 0);
  memory.assign(size_t(size) + 2 * kGuard, kGuardByte);
  std::memset(memory.data() + kGuard, fill, size);
  spec.AssignAdjacentPlanes(memory.data() + kGuard, 0, 0, 0);
}

bool CPicture::GuardsIntact() const {
  for (size_t i = 0; i < kGuard; ++i) {
    // Checks both guards in one pass: for 100 picture bytes the vector has 228, and i runs over 0
    // to 63 and 227 down to 164.
    if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte) return false;
  }
  return true;
}

CKernelScope::CKernelScope(const std::vector<std::string>& names) {
  SnapshotConverterTablesForTesting();
  MDBasicConverterSet::ResetFirstUseListForTesting();
  gResult = 0;
  gLast = CKernelRecord();
  // A set, so a function that appears in several table rows is installed once.
  std::set<std::string> all(names.begin(), names.end());
  if (names.empty()) {
    const MDConverterTableRecord* table = GetConverterTable();
    for (int32_t r = 0; r < kConverterTableRows; ++r) {
      for (const MDConverterFunction& f : table[r].functions) {
        if (f.name != nullptr) all.insert(f.name);
      }
    }
    const MDConverterFunction* identity = GetConverterIdentityTable();
    for (int32_t i = 0; i < kIdentityEntries; ++i) all.insert(identity[i].name);
  }
  for (const std::string& name : all) {
    // This name alone gets the resampling variants, because they read the call's work area as a
    // resampling record.
    if (name == "VU_Identity8_Resample") {
      SetConverterFunctionBuilds(name.c_str(), Resample2, Resample3);
    } else {
      SetConverterFunctionBuilds(name.c_str(), Stand2, Stand3);
    }
  }
}

CKernelScope::~CKernelScope() {
  RestoreConverterTablesForTesting();
  MDBasicConverterSet::ResetFirstUseListForTesting();
}

CEmptyTablesScope::CEmptyTablesScope() {
  SnapshotConverterTablesForTesting();
  MDBasicConverterSet::ResetFirstUseListForTesting();
  ClearConverterBuildsForTesting();
}

CEmptyTablesScope::~CEmptyTablesScope() {
  RestoreConverterTablesForTesting();
  MDBasicConverterSet::ResetFirstUseListForTesting();
}

void CKernelScope::SetResult(int32_t result) { gResult = result; }
const CKernelRecord& CKernelScope::Last() { return gLast; }
MDConverterKernel CKernelScope::Build2() { return Stand2; }
MDConverterKernel CKernelScope::Build3() { return Stand3; }

}  // namespace converter_testing
