/*
 * Links pull sockets into a chain and keeps its tail ready for reading. The constructor,
 * ReplaceSource and SetBypass change the inputs and then run RebuildChain, which walks the stages
 * from mPrimary and sets the mOutput that reads use.
 */
#include "audio/sockets/sound_chained_array.h"

#include "base/objects/result.h"

CPullChainedArray::CPullChainedArray(const CSoundTraits& traits, const CSoundPullSocketPtr& source,
                                     const std::vector<CSoundPullSocketPtr>& stages)
    : CSoundPullSocket(traits), mPrimary(ThrowIfNull(source)), mStages(stages),
      mBypass(stages.size(), 0) {
  for (const CSoundPullSocketPtr& stage : mStages) ThrowIfNull(stage);
  RebuildChain();
}

void CPullChainedArray::RebuildChain() {
  CSoundPullSocketPtr stage = mPrimary;
  for (size_t i = 0; i < mStages.size(); ++i) {
    // A bypassed or refusing stage leaves the running tail unchanged: with B out of A, B, C, stage
    // C gets A as its source.
    if (mBypass[i] == 0 && mStages[i]->ReplaceSource(stage)) stage = mStages[i];
  }
  CSoundPullSocketPtr output = stage->MakeAdaptedSocket(
      GetSoundTraits(), CSampleRateConverterPars(), kSoundDefaultChunk);
  // Set only after the fitting has returned, so a throw there leaves both members as they were.
  mLastStage = stage;
  mOutput = output;
}

bool CPullChainedArray::ReplaceSource(const CSoundPullSocketPtr& source) {
  if (source == nullptr) return false;
  mPrimary = source;
  RebuildChain();
  return true;
}

void CPullChainedArray::SetBypass(int32_t index, bool bypass) {
  if (index < 0 || static_cast<size_t>(index) >= mStages.size()) ThrowIfFailed(kSocketParameterError);
  mBypass[static_cast<size_t>(index)] = bypass ? 1 : 0;
  RebuildChain();
}

int32_t CPullChainedArray::GetStageCount(bool skipBypassed) const {
  int32_t count = 0;
  for (size_t i = 0; i < mStages.size(); ++i) {
    if (!skipBypassed || mBypass[i] == 0) ++count;
  }
  return count;
}
