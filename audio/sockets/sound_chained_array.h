#pragma once
// CPullChainedArray: filter sockets chained behind one source. Each stage
// that is not bypassed is re-targeted (its ReplaceSource) at the stage
// before it; stages that refuse are left out. The end of the chain is
// fitted to this socket's own sound traits, and every read goes there.
#include <cstdint>
#include <vector>

#include "audio/sockets/sound_socket.h"

class CPullChainedArray : public CSoundPullSocket {
 public:
  // The stages in chain order (none may be null: E_POINTER); the chain is
  // built at once, so a source that cannot be fitted to traits throws.
  CPullChainedArray(const CSoundTraits& traits, const CSoundPullSocketPtr& source,
                    const std::vector<CSoundPullSocketPtr>& stages);

  // An empty source: false. Otherwise it heads the chain, which is rebuilt.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;
  // Leaves stage index out of the chain (or takes it back) and rebuilds;
  // an index out of range is refused with 0x8C000004.
  void SetBypass(int32_t index, bool bypass);
  // The stages, without the bypassed ones when asked.
  int32_t GetStageCount(bool skipBypassed) const;
  // The end of the chain before it was fitted.
  const CSoundPullSocketPtr& GetLastStage() const { return mLastStage; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override { return mOutput->Read(request); }
  int64_t DoGetLength() override { return mOutput->GetLength(); }

 private:
  void RebuildChain();

  CSoundPullSocketPtr mPrimary;
  CSoundPullSocketPtr mOutput;
  CSoundPullSocketPtr mLastStage;
  std::vector<CSoundPullSocketPtr> mStages;
  std::vector<uint8_t> mBypass;
};
