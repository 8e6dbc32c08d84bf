// Reference hand-over: a counted pointer copy (intrusive AddRef/Release
// through the virtual base) against a std::shared_ptr copy, alone and with
// several threads copying the same object.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/objects/counted_object.h"

namespace {

class CPayload : public virtual CCountedObject {
 public:
  int64_t value = 0;
};

void BM_CountedPtrCopy(benchmark::State& state) {
  static const CCountedPtr<CPayload> shared(new CPayload);
  CCountedPtr<CPayload> local = shared;
  for (auto _ : state) {
    CCountedPtr<CPayload> copy = local;
    benchmark::DoNotOptimize(copy.Get());
  }
}

void BM_SharedPtrCopy(benchmark::State& state) {
  static const std::shared_ptr<CPayload> shared = std::make_shared<CPayload>();
  std::shared_ptr<CPayload> local = shared;
  for (auto _ : state) {
    std::shared_ptr<CPayload> copy = local;
    benchmark::DoNotOptimize(copy.get());
  }
}

void BM_CountedAddRefRelease(benchmark::State& state) {
  CCountedPtr<CPayload> p = new CPayload;
  CCountedObject* base = p.Get();
  for (auto _ : state) {
    base->AddRef();
    base->Release();
  }
}

}  // namespace

BENCHMARK(BM_CountedPtrCopy)->ThreadRange(1, 4);
BENCHMARK(BM_SharedPtrCopy)->ThreadRange(1, 4);
BENCHMARK(BM_CountedAddRefRelease);
