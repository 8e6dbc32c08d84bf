#pragma once
// The joiner: the collecting end of a parallel pipeline. Runs of one pipeline
// stage execute on several worker threads (see splitter_push_socket.h); each
// run writes its output into the joiner, and the joiner writes the outputs on
// to one output socket, in the order the runs were submitted (ordered modes)
// or as each run ends (unordered modes).
//
// Each run's output is kept apart in a fragment. A fragment is made when its
// run is submitted, which fixes its place in the order; while the run
// executes, the fragment sits in a thread-local slot of the joiner, so that
// whatever the run's pipeline writes into the joiner on that thread lands in
// it; when the run ends, the fragment joins the list of ended fragments, from
// which the joiner writes whatever the order allows. Order is carried by
// dependencies: every fragment owns one that completes when the fragment is
// recycled after it was written, and holds the one of the fragment made just
// before it.
//
//   submitting thread:  fragment = joiner->NewFragment();
//   worker thread:      joiner->BeginFragment(fragment);
//                       ... the run writes into the joiner ...
//                       joiner->EndFragment(fragment, result);   // takes the reference
//
// A fragment whose run never begins is ended all the same (empty, with the
// failure): it keeps its place and is written as nothing, so neither the
// fragments after it wait for ever nor overtake the ones before it.
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "base/objects/recycled_object.h"
#include "base/tasks/task.h"
#include "media/frame_ops.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/data_debufferizer.h"
#include "sockets/core/data_socket.h"
#include "sockets/parallel/atomic_counted_pointer.h"

// The joiner's options, copied whole at construction.
struct CJoinerSpec {
  // The one call at which emission runs.
  static constexpr uint32_t kEmitOnPoll = 1;    // EmitOnPoll
  static constexpr uint32_t kEmitOnEnd = 2;     // EndFragment
  static constexpr uint32_t kEmitOnSubmit = 3;  // EmitOnSubmit
  // Order modes; any other value (0 included) is ordered.
  static constexpr uint32_t kUnordered = 1;
  static constexpr uint32_t kUnorderedSerialized = 2;
  static constexpr uint32_t kOrdered = 3;
  static constexpr uint32_t kOrderedSerialized = 4;

  // Any value but the three above: the joiner never emits.
  uint32_t EmitPoint = kEmitOnEnd;
  uint32_t OrderMode = kOrderedSerialized;
  // Not owned; released by one count each time a fragment ends.
  MxSemaphore* Semaphore = nullptr;
  // The starting position and position taking of the output debufferizer
  // the joiner makes.
  int64_t OutputPosition = 0;
  bool TakeBufferPositions = false;

  bool IsOrdered() const { return OrderMode != kUnordered && OrderMode != kUnorderedSerialized; }
};

class CJoinerFragmentStore;

// One run's output: a growing array of counted buffers.
class CJoinerOutputFragment : public CRecycledCountedObject {
 public:
  // store must be a CJoinerFragmentStore, which gives the traits and the
  // dependency; E_POINTER is thrown otherwise.
  explicit CJoinerOutputFragment(const CRecycledCountedObjectStorePtr& store);
  ~CJoinerOutputFragment() override;

  // Clears the buffers (keeping the storage), drops the predecessor, ends
  // the own hold (which completes the own dependency) and the links.
  bool PrepareToRecycle() override;
  // Holds a fresh dependency: a reused fragment never shares one with its
  // earlier use. false when none can be had.
  bool PrepareToReuse() override;

  // Records the run's result on the own dependency (a positive one as 0).
  virtual void SetResult(int32_t result);
  // Appends a copy of the buffer pointer at view (one reference more). The
  // array grows to 16, then doubles. 0, the growth's failure, or
  // 0x8C000004 for a view of another kind.
  virtual int32_t Append(const CFramePointer& view);

  int32_t GetCount() const { return mCount; }
  int64_t GetCapacity() const { return mFrames.count; }
  const CFrameArray& GetFrames() const { return mFrames; }
  CDependency* GetDependency() const { return mOwn.Get(); }
  const CDependencyPtr& GetPredecessor() const { return mPredecessor; }
  // Emitted when it has no predecessor or the predecessor completed.
  bool IsReady() const { return mPredecessor == nullptr || mPredecessor->IsComplete(); }

 private:
  friend class CJoinerPushSocket;

  CFrameArray mFrames;
  CDependencyPtr mPredecessor;
  CDependencyHold mOwn;
  // The link of the ended list.
  TAtomicCountedPointer<CJoinerOutputFragment> mNext;
  // The link of the list an emission detached (private to that emission).
  CCountedPtr<CJoinerOutputFragment> mEmitNext;
  int32_t mCount = 0;
};
using CJoinerOutputFragmentPtr = CCountedPtr<CJoinerOutputFragment>;

// The pool of a joiner's fragments. Kept apart from the joiner, so that the
// ended fragments a joiner holds never keep the joiner itself alive.
class CJoinerFragmentStore : public CRecycledCountedObjectStore {
 public:
  explicit CJoinerFragmentStore(const CDataTraits& bufferTraits);

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  // A pending dependency, made when the pool is empty; null without memory.
  CDependencyPtr TakeDependency();
  const CDataTraits& GetBufferTraits() const { return mBufferTraits; }

 private:
  CDataTraits mBufferTraits;
  CDependencyStorePtr mDependencies;
};

// The core of the joiner: the order chain, the ended list, the thread-local
// slot and the output socket.
class CJoinerPushSocket : public virtual CCountedObject {
 public:
  // output must be set (E_POINTER); its frames are counted buffers of
  // bufferTraits.
  CJoinerPushSocket(const CJoinerSpec& spec, const CDataPushSocketPtr& output,
                    const CDataTraits& bufferTraits = MakeDataBufferTraits<CDataBuffer>());
  // Fragments still ended are released, not written.
  ~CJoinerPushSocket() override;
  CJoinerPushSocket(const CJoinerPushSocket&) = delete;
  CJoinerPushSocket& operator=(const CJoinerPushSocket&) = delete;

  // Emit(kEmitOnPoll).
  virtual void EmitOnPoll();
  // Appends to the fragment of the run the calling thread executes;
  // E_UNEXPECTED when it executes none.
  virtual int32_t AppendToCurrentFragment(const CFramePointer& view);
  // A fragment placed after every fragment made before it; null when the
  // pool gives none.
  virtual CJoinerOutputFragmentPtr NewFragment();
  // Puts the fragment into the calling thread's slot; E_FAIL for a null
  // fragment or when the thread already executes a run.
  virtual int32_t BeginFragment(const CJoinerOutputFragmentPtr& fragment);
  // Records the run's result, moves the fragment to the ended list, takes
  // the caller's reference (fragment is null afterwards), runs
  // Emit(kEmitOnEnd) and releases the joiner spec's semaphore. Clears the calling
  // thread's slot when it holds the fragment; a fragment that was never
  // begun may be ended on any thread. A failure of the output raised by the
  // emission leaves through here (the semaphore is then not released).
  virtual void EndFragment(CJoinerOutputFragmentPtr& fragment, int32_t result);
  // Emit(kEmitOnSubmit).
  virtual void EmitOnSubmit();
  // At the joiner spec's emit point, writes every ended fragment the order allows
  // to the output, one write each, in passes until a pass writes nothing.
  // Emissions of one joiner never overlap. A failure of the output is
  // raised; the fragments this call had taken are then dropped unwritten.
  virtual void Emit(uint32_t point);

  CDependencyPtr TakeDependency() { return mFragments->TakeDependency(); }
  const CJoinerSpec& GetSpec() const { return mSpec; }
  const CDataPushSocketPtr& GetOutput() const { return mOutput; }
  const CCountedPtr<CJoinerFragmentStore>& GetFragmentStore() const { return mFragments; }

 private:
  // Adds one reference of the fragment to the ended list.
  void PushFragment(CJoinerOutputFragment* fragment);
  // One write of the fragment's buffers; raises the output's failure.
  void WriteFragment(const CJoinerOutputFragment& fragment);

  MxCriticalSection mLock;
  CJoinerSpec mSpec;
  TAtomicCountedPointer<CDependency> mTail;
  TAtomicCountedPointer<CJoinerOutputFragment> mEnded;
  CCountedPtr<CJoinerFragmentStore> mFragments;
  CDataPushSocketPtr mOutput;
  uint32_t mSlot;
};
using CJoinerPushSocketPtr = CCountedPtr<CJoinerPushSocket>;

// The joiner as a push socket: its input side is a Bufferizer whose buffers
// go to the calling thread's fragment instead of to a target, its output a
// Debufferizer that turns the written buffers back into frames for the final
// target.
template <class Bufferizer, class Debufferizer>
class TJoinerPushSocket : public CJoinerPushSocket, public Bufferizer {
 public:
  // inputTraits: the frames the runs write. Without an output socket the
  // joiner makes a Debufferizer over target at the joiner spec's OutputPosition,
  // taking buffer positions when the joiner spec says so.
  TJoinerPushSocket(const CDataTraits& inputTraits, const CDataPushSocketPtr& target,
                    const CJoinerSpec& spec, const CDataPushSocketPtr& output = nullptr)
      : CJoinerPushSocket(spec, output != nullptr ? output : MakeOutput(target, spec)),
        Bufferizer(inputTraits, nullptr, kSeqPosition, true) {}

 protected:
  // Appends the run's buffer to its fragment. A null buffer sets E_POINTER,
  // a thread outside any run E_UNEXPECTED.
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t) override {
    if (buffer == nullptr) {
      request.SetResult(kResultPointer, -1);
      return 0;
    }
    CDataBufferPtr element = buffer;
    const int32_t code =
        AppendToCurrentFragment(ViewOfPointer(element, GetFragmentStore()->GetBufferTraits()));
    if (code != kResultSuccess) {
      request.SetResult(code, -1);
      return 0;
    }
    return 1;
  }

 private:
  static CDataPushSocketPtr MakeOutput(const CDataPushSocketPtr& target, const CJoinerSpec& spec) {
    return CDataPushSocketPtr(
        new Debufferizer(target, spec.OutputPosition, spec.TakeBufferPositions));
  }
};

using CDataJoinerPushSocket = TJoinerPushSocket<CDataBufferizerPushSocket, CDataDebufferizerPushSocket>;
extern template class TJoinerPushSocket<CDataBufferizerPushSocket, CDataDebufferizerPushSocket>;

// A joiner whose runs write frames of target's kind and whose output goes to
// target; null when target is null or creation fails.
CCountedPtr<CDataJoinerPushSocket> MakeJoinerPushSocket(const CDataPushSocketPtr& target,
                                                        const CJoinerSpec& spec);
