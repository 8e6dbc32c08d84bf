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
    : public CVideoBufferizerPushSocket {
 public:
  using Task = TParallelSocketTask<CVideoDebufferizerPushSocket, Run>;
  // Kept apart from the splitter, so that a queued task never holds the
  // splitter (whose destruction on one of its own workers would wait for
  // that very worker).
  using TaskStore = TRecycledCountedObjectStore<Task>;

  // downstream answers negotiation on the video input (may be null: the
  // default answer). joiner may be null: the pipelines' output then goes
  // wherever they write. Without a scheduler in spec one is made (E_POINTER
  // thrown when it cannot be) with the spec's worker count, or one worker
  // per processor, named by the spec or "Socket Splitter".
  TSplitterPushSocket(const CVideoPushSocketPtr& downstream, const Run& run, const CJoinerPushSocketPtr& joiner,
                      const CParallelTaskSpec& spec)
      : CVideoBufferizerPushSocket(downstream, nullptr, kSeqPosition, true),
        mTasks(new TaskStore(nullptr)),
        mJoiner(joiner),
        mRun(run),
        mSpec(spec),
        mTaskOptions(mSpec.mTaskOptions) {
    CSchedulerPtr scheduler = mSpec.mScheduler;
    if (scheduler == nullptr) {
      mSpec.MakeScheduler(scheduler);
      if (scheduler == nullptr) ThrowIfFailed(kResultPointer);
      scheduler->ChangeWorkerCount(SplitterWorkerCount(mSpec), nullptr);
    }
    mScheduler.Exchange(scheduler);
  }

  // A shared scheduler is waited for until it has no task left and keeps
  // running; the splitter's own is terminated once its tasks are done.
  ~TSplitterPushSocket() override {
    const CSchedulerPtr scheduler = mScheduler.Exchange(nullptr);
    if (scheduler == nullptr) return;
    if (mSpec.mScheduler != nullptr) {
      scheduler->Join(false, 0, CRelativeTimeout::Infinite());
    } else {
      scheduler->Terminate(nullptr);
    }
  }

  void Print(CStringBuilder& text) const override { CVideoBufferizerPushSocket::Print(text); }

  CSchedulerPtr GetScheduler() const { return mScheduler.Read(); }
  const CJoinerPushSocketPtr& GetJoiner() const { return mJoiner; }
  const Run& GetRun() const { return mRun; }
  const CParallelTaskSpec& GetSpec() const { return mSpec; }
  const CCountedPtr<TaskStore>& GetTaskStore() const { return mTasks; }

 protected:
  // Queues the buffer as one task. A buffer that is not a CVideoBuffer, or
  // no task: E_FAIL. A refused queueing: its code, and the task's fragment
  // is ended empty (ordering goes on past it).
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t) override {
    CVideoBuffer* video = AsVideoBuffer(buffer.Get());
    const CCountedPtr<Task> task = video != nullptr ? mTasks->Take(true) : nullptr;
    if (task == nullptr) {
      request.SetResult(kResultFail, -1);
      return 0;
    }
    // The task hands the buffer to a video debufferizer, which reads the
    // slot as a CVideoBuffer pointer: keep the pointer to the data part only
    // where the two are one address.
    if (static_cast<const void*>(static_cast<CDataBuffer*>(video)) != static_cast<const void*>(video)) {
      request.SetResult(kResultFail, -1);
      return 0;
    }
    task->Prepare(mRun, buffer, mJoiner);
    const CSchedulerPtr scheduler = mScheduler.Read();
    const int32_t queued =
        scheduler != nullptr ? scheduler->QueueTask(CTaskPtr(task.Get()), mTaskOptions) : kResultPointer;
    if (queued != kResultSuccess) {
      request.SetResult(queued, -1);
      task->EndRun(queued);
      return 0;
    }
    if (mJoiner != nullptr) mJoiner->EmitOnSubmit();
    return 1;
  }

  // With wait, returns once every queued task has run, then lets the joiner
  // emit; without, at once.
  int32_t DoFlush(bool wait) override {
    const int32_t answer = CVideoBufferizerPushSocket::DoFlush(wait);
    if (answer < 0 || !wait) return answer;
    if (const CSchedulerPtr scheduler = mScheduler.Read()) {
      scheduler->Join(false, 0, CRelativeTimeout::Infinite());
    }
    if (mJoiner != nullptr) mJoiner->EmitOnSubmit();
    return answer;
  }

 private:
  CCountedPtr<TaskStore> mTasks;
  CJoinerPushSocketPtr mJoiner;
  Run mRun;
  CParallelTaskSpec mSpec;
  TAtomicCountedPointer<CScheduler> mScheduler;
  CSchedulerTaskSpec mTaskOptions;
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
