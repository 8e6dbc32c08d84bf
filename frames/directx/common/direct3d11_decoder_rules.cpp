/*
 * Makes three choices for setting up and running a decoder: the order of the profiles to try, the
 * configuration to use and the free frame to hand out. The first two work on plain facts gathered
 * beforehand; the last relinks a store's free list in place.
 */
#include "frames/directx/common/direct3d11_decoder_rules.h"

#include "base/objects/recycled_object.h"

std::vector<CD3D11DecoderCandidate> D3D11DecoderCandidates(std::span<const CDecoderGuid> adapterProfiles) {
  std::vector<CD3D11DecoderCandidate> candidates;
  const CDecoderGuid none{};
  for (size_t w = 0; w < std::size(kWantedD3D11DecoderProfiles); ++w) {
    // An empty wanted entry would otherwise pair with adapter entries that could not be read.
    if (kWantedD3D11DecoderProfiles[w] == none) continue;
    for (size_t i = 0; i < adapterProfiles.size(); ++i) {
      if (adapterProfiles[i] == kWantedD3D11DecoderProfiles[w])
        candidates.push_back({int32_t(w), int32_t(i)});
    }
  }
  return candidates;
}

bool IsEligibleD3D11DecoderConfig(const CD3D11DecoderConfigFacts& facts) {
  return facts.queried && facts.bitstreamRaw != 0 && facts.bitstreamEncryption == kDXVANoEncrypt &&
         facts.macroblockControlEncryption == kDXVANoEncrypt &&
         facts.residualDifferenceEncryption == kDXVANoEncrypt && facts.specificIDCT != 0;
}

int32_t ChooseD3D11DecoderConfig(std::span<const CD3D11DecoderConfigFacts> configs) {
  int32_t chosen = -1;
  for (size_t i = 0; i < configs.size(); ++i) {
    if (!IsEligibleD3D11DecoderConfig(configs[i])) continue;
    // The test for a negative index comes first, so configs is not indexed with -1. Raw values 2,
    // 1, 1 choose 0, then 1, and stay at 1.
    if (chosen < 0 || (configs[i].bitstreamRaw == 1 && configs[size_t(chosen)].bitstreamRaw != 1))
      chosen = int32_t(i);
  }
  return chosen;
}

CRecycledCountedObject* PopLowestSlice(CRecycledCountedObjectStore& store,
                                       int32_t (*sliceOf)(const CRecycledCountedObject*)) {
  CRecycledCountedObject* list = store.DetachFreeList();
  CRecycledCountedObject* best = nullptr;
  CRecycledCountedObject* beforeBest = nullptr;
  int32_t bestSlice = -1;
  CRecycledCountedObject* previous = nullptr;
  for (CRecycledCountedObject* object = list; object != nullptr; object = object->GetNextInPool()) {
    const int32_t slice = sliceOf(object);
    // The strict comparison keeps the first of equal slices.
    if (slice >= 0 && (best == nullptr || slice < bestSlice)) {
      best = object;
      beforeBest = previous;
      bestSlice = slice;
    }
    previous = object;
  }
  if (best != nullptr) {
    CRecycledCountedObject* next = best->GetNextInPool();
    // Without a predecessor the best object is the head, so the list itself has to move on.
    if (beforeBest == nullptr) {
      list = next;
    } else {
      beforeBest->SetNextInPool(next);
    }
    // The object leaves without a link into the list it came from.
    best->SetNextInPool(nullptr);
  }
  store.ReattachFreeList(list);
  return best;
}
