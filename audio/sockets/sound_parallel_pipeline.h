#pragma once
// The sound instances of the parallel pipeline (sockets/parallel): one chain
// of sound sockets run on several pieces of a sound stream at once, on the
// worker threads of a scheduler, and put back together in input order.
//
//   CJoinerSpec order;                                 // ordered, at every end
//   auto joiner = MakeSoundJoiner(CSoundTraits(6, 2, 48000), target, order);
//   CParallelTaskSpec spec;
//   spec.mWorkerCount = 4;
//   auto splitter = MakeSharedSoundSplitter(pipeline, joiner, spec);
//   splitter->Write(...);     // one write: one CSoundBuffer, one task
//   splitter->Flush(true);    // every task has run and its output gone on
//
// Each write to the splitter becomes one CSoundBuffer stamped with the stream
// position of its first frame; a task writes the buffer into the pipeline at
// that position (through a format adapter when the pipeline's input takes
// another format). The pipeline writes into the joiner, which packs what each
// task produced into that task's fragment and writes the fragments on to the
// final target in the order its CJoinerSpec asks for (adapted to the target's
// format when needed).
#include "audio/sockets/sound_bufferizers.h"
#include "audio/sockets/sound_debufferizers.h"
#include "sockets/parallel/joiner_push_socket.h"
#include "sockets/parallel/splitter_push_socket.h"

template <>
class TJoinerPushSocket<CSoundBufferizerPushSocket, CSoundDebufferizerPushSocket>
    : public CJoinerPushSocket, public CSoundBufferizerPushSocket {
 public:
  // traits: what the pipelines write. Without an output socket one is made:
  // a sound debufferizer over target at the CJoinerSpec's OutputPosition,
  // taking buffer positions when its TakeBufferPositions is set (a null
  // target then throws E_POINTER).
  TJoinerPushSocket(const CSoundTraits& traits, const CSoundPushSocketPtr& target,
                    const CJoinerSpec& spec, const CDataPushSocketPtr& output = nullptr);

 protected:
  // Appends the buffer to the calling thread's fragment: E_POINTER for a
  // buffer that is not a CSoundBuffer, E_UNEXPECTED outside any task.
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t targetPosition) override;

 private:
  static CDataPushSocketPtr MakeOutput(const CSoundPushSocketPtr& target, const CJoinerSpec& spec,
                                       const CDataPushSocketPtr& output);
};
using CSoundJoinerPushSocket = TJoinerPushSocket<CSoundBufferizerPushSocket, CSoundDebufferizerPushSocket>;
using CSoundJoinerPushSocketPtr = CCountedPtr<CSoundJoinerPushSocket>;

template <class Run>
class TSplitterPushSocket<CSoundBufferizerPushSocket, Run, CSoundDebufferizerPushSocket>
    : public TSplitterPushSocketBase<CSoundBufferizerPushSocket, Run, CSoundDebufferizerPushSocket> {
  using Base = TSplitterPushSocketBase<CSoundBufferizerPushSocket, Run, CSoundDebufferizerPushSocket>;

 public:
  using typename Base::Task;
  using typename Base::TaskStore;

  // traits: the sound written to the splitter. joiner may be null: the
  // pipelines' output then goes wherever they write. Without a scheduler in
  // spec one is made (E_POINTER thrown when it cannot be) with its worker
  // count, or one worker per processor.
  TSplitterPushSocket(const CSoundTraits& traits, const Run& run, const CJoinerPushSocketPtr& joiner,
                      const CParallelTaskSpec& spec)
      : Base(run, joiner, spec, traits, nullptr, kSeqPosition, true) {}

 protected:
  // Queues the buffer as one task; a buffer that is not a CSoundBuffer, or
  // no task: E_FAIL.
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t targetPosition) override {
    auto* sound = dynamic_cast<CSoundBuffer*>(buffer.Get());
    // The task hands the buffer to a sound debufferizer, which reads the
    // slot as a CSoundBuffer pointer: only where the two are one address.
    if (sound == nullptr ||
        static_cast<const void*>(static_cast<CDataBuffer*>(sound)) != static_cast<const void*>(sound)) {
      request.SetResult(kResultFail, -1);
      return 0;
    }
    return Base::WriteBuffer(request, buffer, targetPosition);
  }
};

using CSoundSharedSplitterPushSocket =
    TSplitterPushSocket<CSoundBufferizerPushSocket, TSharedPipelineRun<CSoundPushSocket>,
                        CSoundDebufferizerPushSocket>;
using CSoundRecyclingSplitterPushSocket =
    TSplitterPushSocket<CSoundBufferizerPushSocket, TRecyclingPipelineRun<CSoundPushSocket>,
                        CSoundDebufferizerPushSocket>;

extern template class TParallelSocketTask<CSoundDebufferizerPushSocket, TSharedPipelineRun<CSoundPushSocket>>;
extern template class TParallelSocketTask<CSoundDebufferizerPushSocket,
                                          TRecyclingPipelineRun<CSoundPushSocket>>;
extern template class TSplitterPushSocket<CSoundBufferizerPushSocket, TSharedPipelineRun<CSoundPushSocket>,
                                          CSoundDebufferizerPushSocket>;
extern template class TSplitterPushSocket<CSoundBufferizerPushSocket,
                                          TRecyclingPipelineRun<CSoundPushSocket>,
                                          CSoundDebufferizerPushSocket>;

// The makers go through the fallible creation: null when an argument is
// missing or the creation fails (the code, when wanted, in *code).
CSoundJoinerPushSocketPtr MakeSoundJoiner(const CSoundTraits& traits, const CSoundPushSocketPtr& target,
                                          const CJoinerSpec& spec, UlqResult* code = nullptr);
// Every task writes into pipeline (which must take writes from several
// threads at once); the splitter takes the pipeline's traits.
CCountedPtr<CSoundSharedSplitterPushSocket> MakeSharedSoundSplitter(
    const CSoundPushSocketPtr& pipeline, const CJoinerPushSocketPtr& joiner,
    const CParallelTaskSpec& spec, UlqResult* code = nullptr);
// Every task borrows a pipeline from carriers, a store of
// TRecycledCarrier<CSoundPushSocket>, for the time of its run.
CCountedPtr<CSoundRecyclingSplitterPushSocket> MakeRecyclingSoundSplitter(
    const CSoundTraits& traits, const CRecycledCountedObjectStorePtr& carriers,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec, UlqResult* code = nullptr);
