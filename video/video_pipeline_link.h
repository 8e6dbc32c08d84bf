#pragma once
// The pipeline link: the downstream video socket of a splitter whose runs
// borrow their pipelines from a pool (video_splitter.h). Such a splitter has
// no single socket behind it that an upstream socket could ask which frames
// it wants; the link stands in that place. Asked GetVideoPushDest, it borrows
// one pipeline from the pool, asks that pipeline's head, gives the pipeline
// back and answers what the head said.
//
//   CCountedPtr<CVideoPipelineStore> pool(new CMyPipelines(...));
//   auto link = MakeVideoPipelineLink(logger, pool);
//   CAbstractFrameConversionDest wanted = link->GetVideoPushDest(&offered);
//
// The link carries no frames: a write fails with E_NOTIMPL and 0 frames, a
// flush answers E_NOTIMPL. It logs (at information level) only when the
// source offered or the destination answered changes; negotiations on one
// link must not overlap (the last source and destination are plain fields).
#include "base/objects/recycled_object.h"
#include "base/objects/safe_new.h"
#include "sockets/parallel/splitter_push_socket.h"
#include "video/video_sockets.h"

// A pool of interchangeable pipelines, each handed out as a
// TRecycledCarrier<S> of the pipeline's head socket. Releasing the carrier
// returns the pipeline to the pool; an empty pool makes a new pipeline
// through MakePipeline.
template <class S>
class TRecycledCarrierStore : public CRecycledCountedObjectStore {
 public:
  explicit TRecycledCarrierStore(const CRecycledCountedObjectStorePtr& parent = nullptr)
      : CRecycledCountedObjectStore(parent) {}

  // A carrier of a new pipeline; null when its memory cannot be had. A
  // pipeline that cannot be made is carried as a null head: the link then
  // answers that it wants nothing in particular, and a run fails with
  // E_POINTER.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    out.Clear();
    const CCountedPtr<S> head = MakePipeline();
    TRecycledCarrier<S>* made = nullptr;
    SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this), head);
    out = made;
  }

 protected:
  // The head socket of a new pipeline, or null.
  virtual CCountedPtr<S> MakePipeline() = 0;
};

using CVideoPipelineCarrier = TRecycledCarrier<CVideoPushSocket>;
using CVideoPipelineStore = TRecycledCarrierStore<CVideoPushSocket>;

template <class Run>
class TVideoPipelineLinkPushSocket;

// The link over a pool of TRecycledCarrier<CVideoPushSocket>.
template <>
class TVideoPipelineLinkPushSocket<TRecyclingPipelineRun<CVideoPushSocket>> : public CVideoPushSocket {
 public:
  using Run = TRecyclingPipelineRun<CVideoPushSocket>;

  // logger may be null. A null store is accepted here and makes every
  // negotiation throw E_POINTER.
  TVideoPipelineLinkPushSocket(const CRelayLoggerPtr& logger, const CRecycledCountedObjectStorePtr& pipelineStore);

  // What a pipeline of the pool wants, asked of one borrowed pipeline's
  // head; kind 0 when the carrier holds no head. Throws E_POINTER when the
  // pool hands out something that is not a carrier of video pipelines; an
  // exception from the head passes on. The pipeline goes back to the pool
  // in every case.
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* source) override;

  const CRecycledCountedObjectStorePtr& GetPipelineStore() const { return mRun.GetStore(); }
  const CAbstractFrameConversionSource& GetLastSource() const { return mLastSource; }
  const CAbstractFrameConversionDest& GetLastDest() const { return mLastDest; }

 private:
  Run mRun;
  CAbstractFrameConversionSource mLastSource;
  CAbstractFrameConversionDest mLastDest;
};

using CVideoPipelineLinkPushSocket = TVideoPipelineLinkPushSocket<TRecyclingPipelineRun<CVideoPushSocket>>;

// Null when pipelineStore is null or the link cannot be made.
CCountedPtr<CVideoPipelineLinkPushSocket> MakeVideoPipelineLink(const CRelayLoggerPtr& logger,
                                                                const CRecycledCountedObjectStorePtr& pipelineStore);
