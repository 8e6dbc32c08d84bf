#pragma once
// The video instances of the parallel pipeline (sockets/parallel): one stage
// of a video pipeline run on several worker threads, its output handed on in
// the order in which the frames were written.
//
//   CJoinerSpec order;                                   // ordered, emitted as runs end
//   auto joiner = MakeVideoJoiner(playback, order);
//   CParallelTaskSpec spec;
//   spec.mWorkerCount = 4;
//   auto splitter = MakeRecyclingVideoSplitter(logger, pipelines, joiner, spec);
//   splitter->Write(...);          // one write: one CVideoBuffer, one task
//   splitter->Flush(true);         // every task has run
//
// The splitter packs each write into one CVideoBuffer and queues it as one
// task on a scheduler; a worker writes the buffer's frames into a pipeline:
// one borrowed from a pool of TRecycledCarrier<CVideoPushSocket> (recycling
// splitter; the pipeline link answers negotiation for the pool), or one
// shared socket that takes writes from several threads (shared splitter).
// The pipelines write into the video joiner, which keeps each task's output
// apart and writes it to its target in the joiner spec's order.
//
// A task that cannot get a pipeline still ends its output fragment, with
// E_POINTER: the joiner's pass runs and the joiner spec's semaphore is released
// for that buffer as for any other, so nobody waits for it for ever.
#include "sockets/parallel/joiner_push_socket.h"
#include "sockets/parallel/splitter_push_socket.h"
#include "video/video_buffer.h"
#include "video/video_pipeline_link.h"

// The video joiner: the pipelines write frames into its video input; each
// write becomes one CVideoBuffer in the fragment of the task that runs on
// the writing thread; the fragments go through a video debufferizer to the
// output target. Negotiation on its input is answered by the negotiation
// target.
template <>
class TJoinerPushSocket<CVideoBufferizerPushSocket, CVideoDebufferizerPushSocket>
    : public CJoinerPushSocket, public CVideoBufferizerPushSocket {
 public:
  // Without a debufferizer one is made over outputTarget at the joiner spec's
  // output position, adopting buffer positions when the joiner spec says so.
  // A null output target (with no debufferizer) throws E_POINTER.
  TJoinerPushSocket(const CVideoPushSocketPtr& negotiationTarget, const CVideoPushSocketPtr& outputTarget,
                    const CJoinerSpec& spec, const CVideoDebufferizerPushSocketPtr& debufferizer = nullptr);

  void Print(CStringBuilder& text) const override;

 protected:
  // Appends the buffer to the calling thread's fragment: E_POINTER for a
  // buffer that is not a CVideoBuffer, E_UNEXPECTED outside any task.
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t targetPosition) override;

 private:
  static CDataPushSocketPtr MakeOutput(const CVideoPushSocketPtr& outputTarget, const CJoinerSpec& spec,
                                       const CVideoDebufferizerPushSocketPtr& debufferizer);
};
using CVideoJoinerPushSocket = TJoinerPushSocket<CVideoBufferizerPushSocket, CVideoDebufferizerPushSocket>;
using CVideoJoinerPushSocketPtr = CCountedPtr<CVideoJoinerPushSocket>;

// The video splitter over a run policy (TRecyclingPipelineRun or
// TSharedPipelineRun of CVideoPushSocket).
template <class Run>
class TSplitterPushSocket<CVideoBufferizerPushSocket, Run, CVideoDebufferizerPushSocket>
    : public TSplitterPushSocketBase<CVideoBufferizerPushSocket, Run, CVideoDebufferizerPushSocket> {
  using Base = TSplitterPushSocketBase<CVideoBufferizerPushSocket, Run, CVideoDebufferizerPushSocket>;

 public:
  using typename Base::Task;
  using typename Base::TaskStore;

  // downstream answers negotiation on the video input (may be null: the
  // default answer). joiner may be null: the pipelines' output then goes
  // wherever they write. Without a scheduler in the task spec (spec) one is
  // made (E_POINTER thrown when it cannot be) with its worker count, or one
  // worker per processor, named by its name or "Socket Splitter".
  TSplitterPushSocket(const CVideoPushSocketPtr& downstream, const Run& run, const CJoinerPushSocketPtr& joiner,
                      const CParallelTaskSpec& spec)
      : Base(run, joiner, spec, downstream, nullptr, kSeqPosition, true) {}

  void Print(CStringBuilder& text) const override { CVideoBufferizerPushSocket::Print(text); }

 protected:
  // Queues the buffer as one task. A buffer that is not a CVideoBuffer, or
  // no task: E_FAIL. A refused queueing: its code, and the task's fragment
  // is ended empty (ordering goes on past it).
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t targetPosition) override {
    CVideoBuffer* video = AsVideoBuffer(buffer.Get());
    // The task hands the buffer to a video debufferizer, which reads the
    // slot as a CVideoBuffer pointer: keep the pointer to the data part only
    // where the two are one address.
    if (video == nullptr ||
        static_cast<const void*>(static_cast<CDataBuffer*>(video)) != static_cast<const void*>(video)) {
      request.SetResult(kResultFail, -1);
      return 0;
    }
    return Base::WriteBuffer(request, buffer, targetPosition);
  }
};

using CVideoRecyclingSplitterPushSocket =
    TSplitterPushSocket<CVideoBufferizerPushSocket, TRecyclingPipelineRun<CVideoPushSocket>,
                        CVideoDebufferizerPushSocket>;
using CVideoSharedSplitterPushSocket =
    TSplitterPushSocket<CVideoBufferizerPushSocket, TSharedPipelineRun<CVideoPushSocket>, CVideoDebufferizerPushSocket>;

extern template class TParallelSocketTask<CVideoDebufferizerPushSocket, TRecyclingPipelineRun<CVideoPushSocket>>;
extern template class TParallelSocketTask<CVideoDebufferizerPushSocket, TSharedPipelineRun<CVideoPushSocket>>;
extern template class TSplitterPushSocket<CVideoBufferizerPushSocket, TRecyclingPipelineRun<CVideoPushSocket>,
                                          CVideoDebufferizerPushSocket>;
extern template class TSplitterPushSocket<CVideoBufferizerPushSocket, TSharedPipelineRun<CVideoPushSocket>,
                                          CVideoDebufferizerPushSocket>;

// A joiner writing to target, which also answers its negotiation. Null when
// target is null or the joiner cannot be made.
CVideoJoinerPushSocketPtr MakeVideoJoiner(const CVideoPushSocketPtr& target, const CJoinerSpec& spec);
// A splitter whose tasks all write into shared (which must take writes from
// several threads at once); shared also answers negotiation. joiner may be
// null. Null when shared is null or the splitter cannot be made.
CCountedPtr<CVideoSharedSplitterPushSocket> MakeSharedVideoSplitter(const CVideoPushSocketPtr& shared,
                                                                    const CJoinerPushSocketPtr& joiner,
                                                                    const CParallelTaskSpec& spec);
// A splitter whose tasks borrow pipelines from pipelineStore (a store of
// TRecycledCarrier<CVideoPushSocket>), with a pipeline link over the same
// store answering negotiation (none when the link cannot be made). Null
// when pipelineStore is null or the splitter cannot be made.
CCountedPtr<CVideoRecyclingSplitterPushSocket> MakeRecyclingVideoSplitter(
    const CRelayLoggerPtr& logger, const CRecycledCountedObjectStorePtr& pipelineStore,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec);
