#pragma once
// The splitter: a push socket that runs one pipeline stage on several worker
// threads at once. Every write request is packed into one buffer; every
// buffer becomes one task on a scheduler; a worker runs the task by writing
// the buffer's frames, at the stream positions they were written at, into one
// pipeline instance (the run). The pipelines write into a joiner
// (joiner_push_socket.h), which restores the order of the runs' outputs. The
// writer is not held up by the pipeline: a write completes once its task is
// queued (or once the scheduler's queue limit lets it be queued).
//
//   CJoinerSpec joinerSpec;                       // ordered, emitted as runs end
//   auto joiner = MakeJoinerPushSocket(target, joinerSpec);
//   CParallelTaskSpec spec;
//   spec.mWorkerCount = 4;
//   auto splitter = MakeSplitterPushSocket(traits, pipelineStore, joiner, spec);
//   splitter->Write(...);                         // each write: one run
//   splitter->Flush(true);                        // every run done and written
//
// Where the runs' pipelines come from is the run policy:
//   TRecyclingPipelineRun<S>  each run borrows a pipeline instance of its own
//                             from a store of TRecycledCarrier<S>; the store
//                             makes instances when its pool is empty
//   TSharedPipelineRun<S>     every run writes into one head socket, which
//                             must take writes from several threads at once
#include <cstdint>
#include <utility>

#include "base/objects/recycled_object.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/scheduler.h"
#include "base/tasks/task.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/data_debufferizer.h"
#include "sockets/core/data_socket.h"
#include "sockets/parallel/atomic_counted_pointer.h"
#include "sockets/parallel/joiner_push_socket.h"

// The splitter's options, copied at construction.
class CParallelTaskSpec {
 public:
  CParallelTaskSpec() = default;
  // Copies take their own references and dependency array; the reserved
  // task value is always 0 in a copy.
  CParallelTaskSpec(const CParallelTaskSpec& other);
  CParallelTaskSpec& operator=(const CParallelTaskSpec& other);
  ~CParallelTaskSpec() = default;

  // A new scheduler made from the task spec (queue limit, thread name or "Socket
  // Splitter", logger) in out; out is null when it cannot be made.
  CSchedulerPtr& MakeScheduler(CSchedulerPtr& out) const;

  // A scheduler to share; null: the splitter makes its own.
  CSchedulerPtr mScheduler;
  // Handed to the scheduler with every task; every task waits for its
  // dependencies.
  CSchedulerTaskSpec mTaskOptions;
  // Given to the scheduler the splitter makes.
  CRelayLoggerPtr mLogger;
  // Workers of the scheduler the splitter makes; below 1: one per processor.
  int32_t mWorkerCount = 0;
  // Tasks the made scheduler keeps queued and not yet running before a
  // write waits for room: 0 refuses every write, negative means no limit.
  int32_t mQueueLimit = -1;
  // Name of the made scheduler's worker threads; null: "Socket Splitter".
  const char* mThreadName = nullptr;
};

// Makes a scheduler (through the fallible creation). On success out holds it
// and 0 is answered; otherwise out is unchanged and the creation's code is
// answered.
UlqResult MakeScheduler(CSchedulerPtr& out, int32_t queueLimit, CThreadRunner* runner,
                        const char* threadName, const CRelayLoggerPtr& logger);

// The worker count of a scheduler made from spec: its worker count, or one
// per processor when that is below 1.
int32_t SplitterWorkerCount(const CParallelTaskSpec& spec);

// A pooled object that carries the head socket of one pipeline instance.
// Releasing it returns the instance to its store.
template <class S>
class TRecycledCarrier : public CRecycledCountedObject {
 public:
  explicit TRecycledCarrier(const CRecycledCountedObjectStorePtr& store,
                            const CCountedPtr<S>& head = nullptr)
      : CRecycledCountedObject(store), mCarried(head) {}

  // The carried head socket.
  virtual CCountedPtr<S>* GetCarried() { return &mCarried; }

 private:
  CCountedPtr<S> mCarried;
};

// Each run borrows a pipeline instance from a store of TRecycledCarrier<S>.
template <class S>
class TRecyclingPipelineRun {
 public:
  using Carrier = TRecycledCarrier<S>;

  // The pipeline instance of one run; given back when it ends.
  class Instance {
   public:
    explicit Instance(CCountedPtr<Carrier> carrier) : mCarrier(std::move(carrier)) {}
    CCountedPtr<S> GetHead() const { return *mCarrier->GetCarried(); }

   private:
    CCountedPtr<Carrier> mCarrier;
  };

  TRecyclingPipelineRun() = default;
  explicit TRecyclingPipelineRun(const CRecycledCountedObjectStorePtr& store) : mStore(store) {}

  bool IsSet() const { return mStore != nullptr; }
  void Clear() { mStore.Clear(); }
  const CRecycledCountedObjectStorePtr& GetStore() const { return mStore; }

  // A carrier from the store, made when its pool is empty. E_POINTER is
  // thrown when there is none or the store hands out something else.
  Instance Begin() const {
    CRecycledCountedObjectPtr taken;
    if (mStore != nullptr) mStore->Take(taken, true);
    CCountedPtr<Carrier> carrier(dynamic_cast<Carrier*>(taken.Get()));
    if (carrier == nullptr) ThrowIfFailed(kResultPointer);
    return Instance(std::move(carrier));
  }

 private:
  CRecycledCountedObjectStorePtr mStore;
};

// Every run writes into one shared head socket.
template <class S>
class TSharedPipelineRun {
 public:
  class Instance {
   public:
    explicit Instance(CCountedPtr<S> head) : mHead(std::move(head)) {}
    CCountedPtr<S> GetHead() const { return mHead; }

   private:
    CCountedPtr<S> mHead;
  };

  TSharedPipelineRun() = default;
  explicit TSharedPipelineRun(const CCountedPtr<S>& head) : mHead(head) {}

  bool IsSet() const { return mHead != nullptr; }
  void Clear() { mHead.Clear(); }
  const CCountedPtr<S>& GetHead() const { return mHead; }

  Instance Begin() const { return Instance(mHead); }

 private:
  CCountedPtr<S> mHead;
};

// One write of the splitter: its buffer, the run source, the joiner and the
// run's fragment. Pooled by the splitter; run by a scheduler worker.
template <class Debufferizer, class Run>
class TParallelSocketTask : public CRecycledCountedObject, public CTask, public Debufferizer {
 public:
  // The debufferizer part takes the buffers' stamped positions.
  explicit TParallelSocketTask(const CRecycledCountedObjectStorePtr& store)
      : CRecycledCountedObject(store), Debufferizer(nullptr, kSeqPosition, true) {}

  // Sets up one run. With a joiner its fragment is made here, on the
  // submitting thread, so that fragments follow the order of the writes;
  // a joiner that gives none throws E_POINTER.
  void Prepare(const Run& run, const CDataBufferPtr& buffer, const CJoinerPushSocketPtr& joiner) {
    mRun = run;
    mBuffer = buffer;
    mJoiner = joiner;
    if (joiner != nullptr) {
      mFragment = joiner->NewFragment();
      if (mFragment == nullptr) ThrowIfFailed(kResultPointer);
    }
  }

  // Writes the buffer's frames into a pipeline instance, inside the run's
  // fragment. Never throws: a failure, thrown or returned, is the result.
  int32_t PerformTask() override {
    int32_t result = kResultSuccess;
    try {
      const typename Run::Instance instance = mRun.Begin();
      if (mFragment != nullptr) ThrowIfFailed(mJoiner->BeginFragment(mFragment));
      const auto head = instance.GetHead();
      if (head == nullptr) ThrowIfFailed(kResultPointer);
      this->SetTarget(head);
      CDataBufferPtr element = mBuffer;
      CDataSocketRequest write(ViewOfPointer(element, this->GetTraits()), 1, kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), nullptr,
                               CDataSocketRequest::kSubRequest);
      this->Write(write);
      result = write.result;
    } catch (...) {
      result = CodeOfCurrentException();
    }
    this->SetTarget(nullptr);
    this->Restart(kSeqPosition);
    mBuffer.Clear();
    return EndRun(result);
  }

  // Ends the run's fragment with result, on any thread. A run that never
  // began ends it empty: the fragment keeps its place in the order and is
  // written as nothing. Answers result, or the failure the joiner's
  // emission raised.
  int32_t EndRun(int32_t result) {
    if (mFragment == nullptr || mJoiner == nullptr) return result;
    try {
      mJoiner->EndFragment(mFragment, result);
    } catch (...) {
      return CodeOfCurrentException();
    }
    return result;
  }

  // A task dropped without running (a cancelled queue) still ends its
  // fragment, with E_ABORT; then run, buffer, joiner and fragment go.
  bool PrepareToRecycle() override {
    EndRun(kResultAbort);
    mRun.Clear();
    mBuffer.Clear();
    mJoiner.Clear();
    mFragment.Clear();
    return CRecycledCountedObject::PrepareToRecycle();
  }

  const CJoinerOutputFragmentPtr& GetFragment() const { return mFragment; }

 private:
  Run mRun;
  CDataBufferPtr mBuffer;
  CJoinerPushSocketPtr mJoiner;
  CJoinerOutputFragmentPtr mFragment;
};

// The splitter's machinery over any bufferizer: the bufferizer is built from
// the trailing arguments, so a splitter whose input is built otherwise (over
// a downstream socket rather than traits) shares the queueing, flushing and
// scheduler handling.
template <class Bufferizer, class Run, class Debufferizer>
class TSplitterPushSocketBase : public Bufferizer {
 public:
  using Task = TParallelSocketTask<Debufferizer, Run>;
  // The tasks' pool is kept apart from the splitter: a queued task then
  // never holds the splitter, whose destruction on one of its own workers
  // would wait for that very worker.
  using TaskStore = TRecycledCountedObjectStore<Task>;

  // joiner may be null: the pipelines then write wherever they lead.
  // Without a scheduler in spec one
  // is made (E_POINTER thrown when it cannot be) with the task spec's worker
  // count, or one worker per processor.
  template <class... BufferizerArgs>
  TSplitterPushSocketBase(const Run& run, const CJoinerPushSocketPtr& joiner,
                          const CParallelTaskSpec& spec, BufferizerArgs&&... bufferizerArgs)
      : Bufferizer(std::forward<BufferizerArgs>(bufferizerArgs)...),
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

  // A shared scheduler is waited for until it has no task left; the
  // splitter's own is terminated once its tasks are done.
  ~TSplitterPushSocketBase() override {
    const CSchedulerPtr scheduler = mScheduler.Exchange(nullptr);
    if (scheduler == nullptr) return;
    if (mSpec.mScheduler != nullptr) {
      scheduler->Join(false, 0, CRelativeTimeout::Infinite());
    } else {
      scheduler->Terminate(nullptr);
    }
  }

  CSchedulerPtr GetScheduler() const { return mScheduler.Read(); }
  // Puts scheduler (may be null) in the current-scheduler slot and answers
  // the one taken out, which the caller terminates. While the slot is empty
  // buffers are refused (kResultPointer) rather than queued where no worker
  // would ever run them.
  CSchedulerPtr ExchangeScheduler(const CSchedulerPtr& scheduler) { return mScheduler.Exchange(scheduler); }
  const CJoinerPushSocketPtr& GetJoiner() const { return mJoiner; }
  const Run& GetRun() const { return mRun; }
  const CParallelTaskSpec& GetSpec() const { return mSpec; }
  const CCountedPtr<TaskStore>& GetTaskStore() const { return mTasks; }

 protected:
  // Queues the buffer as one task. No task or no buffer: E_FAIL; a refused
  // queueing: its code, and the run's fragment is ended empty.
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t) override {
    const CCountedPtr<Task> task = mTasks->Take(true);
    if (buffer == nullptr || task == nullptr) {
      request.SetResult(kResultFail, -1);
      return 0;
    }
    task->Prepare(mRun, buffer, mJoiner);
    const CSchedulerPtr scheduler = mScheduler.Read();
    const int32_t queued = scheduler != nullptr
                               ? scheduler->QueueTask(CTaskPtr(task.Get()), mTaskOptions)
                               : kResultPointer;
    if (queued != kResultSuccess) {
      request.SetResult(queued, -1);
      task->EndRun(queued);
      return 0;
    }
    if (mJoiner != nullptr) mJoiner->EmitOnSubmit();
    return 1;
  }

  // With wait, returns once every queued task has run, then lets the joiner
  // emit at submission.
  int32_t DoFlush(bool wait) override {
    const int32_t answer = Bufferizer::DoFlush(wait);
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

template <class Bufferizer, class Run, class Debufferizer>
class TSplitterPushSocket : public TSplitterPushSocketBase<Bufferizer, Run, Debufferizer> {
 public:
  // inputTraits: the frames written to the splitter.
  TSplitterPushSocket(const CDataTraits& inputTraits, const Run& run,
                      const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec)
      : TSplitterPushSocketBase<Bufferizer, Run, Debufferizer>(run, joiner, spec, inputTraits, nullptr,
                                                               kSeqPosition, true) {}
};

using CDataSharedSplitterPushSocket =
    TSplitterPushSocket<CDataBufferizerPushSocket, TSharedPipelineRun<CDataPushSocket>,
                        CDataDebufferizerPushSocket>;
using CDataRecyclingSplitterPushSocket =
    TSplitterPushSocket<CDataBufferizerPushSocket, TRecyclingPipelineRun<CDataPushSocket>,
                        CDataDebufferizerPushSocket>;
extern template class TParallelSocketTask<CDataDebufferizerPushSocket,
                                          TSharedPipelineRun<CDataPushSocket>>;
extern template class TParallelSocketTask<CDataDebufferizerPushSocket,
                                          TRecyclingPipelineRun<CDataPushSocket>>;
extern template class TSplitterPushSocket<CDataBufferizerPushSocket,
                                          TSharedPipelineRun<CDataPushSocket>,
                                          CDataDebufferizerPushSocket>;
extern template class TSplitterPushSocket<CDataBufferizerPushSocket,
                                          TRecyclingPipelineRun<CDataPushSocket>,
                                          CDataDebufferizerPushSocket>;

// Shared form: every run writes into head, whose traits the splitter takes.
// Null when head is null or creation fails.
CCountedPtr<CDataSharedSplitterPushSocket> MakeSplitterPushSocket(
    const CDataPushSocketPtr& head, const CJoinerPushSocketPtr& joiner,
    const CParallelTaskSpec& spec);
// Recycling form: every run borrows a pipeline from carriers, a store of
// TRecycledCarrier<CDataPushSocket>. Null when carriers is null or creation
// fails.
CCountedPtr<CDataRecyclingSplitterPushSocket> MakeSplitterPushSocket(
    const CDataTraits& inputTraits, const CRecycledCountedObjectStorePtr& carriers,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec);
