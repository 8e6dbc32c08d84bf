/*
 * Builds the sound ends of the parallel pipeline: the joiner that gathers what the tasks produce,
 * and the functions that create joiners and splitters. Sound written to the joiner is first packed
 * into a CSoundBuffer by its bufferizer base, then WriteBuffer adds that buffer to the running
 * task's fragment, and the fragments leave through the socket chosen in MakeOutput. A joiner is
 * made before its splitter, which takes it as an argument.
 */
#include "audio/sockets/sound_parallel_pipeline.h"

#include "audio/sockets/sound_buffer.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "sockets/buffers/data_buffer_traits.h"

// ---- The sound joiner

CDataPushSocketPtr CSoundJoinerPushSocket::MakeOutput(const CSoundPushSocketPtr& target,
                                                      const CJoinerSpec& spec,
                                                      const CDataPushSocketPtr& output) {
  // A given output wins, and the target is then not looked at and may be null.
  if (output != nullptr) return output;
  if (target == nullptr) ThrowIfFailed(kResultPointer);
  return CDataPushSocketPtr(new CSoundDebufferizerPushSocket(
      CDataPushSocketPtr(target.Get()), spec.OutputPosition, spec.TakeBufferPositions));
}

// MakeOutput runs while the bases are still being built, which it can because it is static and
// uses only its arguments.
CSoundJoinerPushSocket::TJoinerPushSocket(const CSoundTraits& traits, const CSoundPushSocketPtr& target,
                                          const CJoinerSpec& spec, const CDataPushSocketPtr& output)
    : CJoinerPushSocket(spec, MakeOutput(target, spec, output), CSoundBuffer::GetDataTraits()),
      CSoundBufferizerPushSocket(traits, nullptr, kSeqPosition, true) {}

// The position is left unnamed because it plays no part here: the buffer's place follows from the
// fragment it joins.
int64_t CSoundJoinerPushSocket::WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                                            int64_t) {
  // The cast gives null both for a null buffer and for one of another type, so one test covers
  // both.
  CCountedPtr<CSoundBuffer> element(dynamic_cast<CSoundBuffer*>(buffer.Get()));
  if (element == nullptr) {
    request.SetResult(kResultPointer, -1);
    return 0;
  }
  const int32_t code = AppendToCurrentFragment(ViewOfPointer(element, CSoundBuffer::GetDataTraits()));
  if (code != kResultSuccess) {
    request.SetResult(code, -1);
    return 0;
  }
  // The count is in buffers, not frames: a buffer of 512 frames still counts as 1.
  return 1;
}

// ---- The instances

template class TParallelSocketTask<CSoundDebufferizerPushSocket, TSharedPipelineRun<CSoundPushSocket>>;
// The header declares these four instances extern, so users of it compile no copy of their own;
// one dropped here would fail at link time.
template class TParallelSocketTask<CSoundDebufferizerPushSocket, TRecyclingPipelineRun<CSoundPushSocket>>;
template class TSplitterPushSocket<CSoundBufferizerPushSocket, TSharedPipelineRun<CSoundPushSocket>,
                                   CSoundDebufferizerPushSocket>;
template class TSplitterPushSocket<CSoundBufferizerPushSocket, TRecyclingPipelineRun<CSoundPushSocket>,
                                   CSoundDebufferizerPushSocket>;

// ---- Makers

namespace {

template <class T>
CCountedPtr<T> Made(T* made, UlqResult result, UlqResult* code) {
  // The code is written on success as well as on failure, but only for callers that asked for it.
  if (code != nullptr) *code = result;
  return CCountedPtr<T>(made);
}

}  // namespace

CSoundJoinerPushSocketPtr MakeSoundJoiner(const CSoundTraits& traits, const CSoundPushSocketPtr& target,
                                          const CJoinerSpec& spec, UlqResult* code) {
  // Testing here hands the caller a code; the constructor would throw for the same null target.
  if (target == nullptr) return Made<CSoundJoinerPushSocket>(nullptr, kResultPointer, code);
  CSoundJoinerPushSocket* made = nullptr;
  // The empty output pointer makes the constructor build a debufferizer over target.
  const UlqResult result = SafeNewRaw(&made, traits, target, spec, CDataPushSocketPtr());
  return Made(made, result, code);
}

CCountedPtr<CSoundSharedSplitterPushSocket> MakeSharedSoundSplitter(
    const CSoundPushSocketPtr& pipeline, const CJoinerPushSocketPtr& joiner,
    const CParallelTaskSpec& spec, UlqResult* code) {
  // This must come before the creation, whose arguments already call the pipeline for its traits.
  // A null joiner is passed on, as a splitter can work without one.
  if (pipeline == nullptr) return Made<CSoundSharedSplitterPushSocket>(nullptr, kResultPointer, code);
  CSoundSharedSplitterPushSocket* made = nullptr;
  const UlqResult result = SafeNewRaw(&made, CSoundTraits(pipeline->GetSoundTraits()),
                                      TSharedPipelineRun<CSoundPushSocket>(pipeline), joiner, spec);
  return Made(made, result, code);
}

CCountedPtr<CSoundRecyclingSplitterPushSocket> MakeRecyclingSoundSplitter(
    const CSoundTraits& traits, const CRecycledCountedObjectStorePtr& carriers,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec, UlqResult* code) {
  // The traits come from the caller here, since the store only lends pipelines while tasks run.
  if (carriers == nullptr) return Made<CSoundRecyclingSplitterPushSocket>(nullptr, kResultPointer, code);
  CSoundRecyclingSplitterPushSocket* made = nullptr;
  const UlqResult result =
      SafeNewRaw(&made, traits, TRecyclingPipelineRun<CSoundPushSocket>(carriers), joiner, spec);
  return Made(made, result, code);
}
