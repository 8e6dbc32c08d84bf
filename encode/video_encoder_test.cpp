#include "encode/video_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_spec.h"
#include "sockets/core/socket_result.h"

namespace {

std::atomic<int32_t> sRawFramesDestroyed{0};
std::atomic<int32_t> sOutputBuffersDestroyed{0};

class CTestRawFrame : public XDVideoEncoderRawFrame {
 public:
  explicit CTestRawFrame(XDVideoEncoderRawFrameStore* store) : XDVideoEncoderRawFrame(store) {}
  ~CTestRawFrame() override { sRawFramesDestroyed.fetch_add(1); }
  void Lock(int32_t width, int32_t height) {
    mTraits.SetSize(width, height);
    mLocked = true;
  }
  UlqResult Unlock() override {
    ++unlocks;
    mLocked = false;
    return kResultSuccess;
  }
  int32_t unlocks = 0;
  uint8_t pixel = 0;  // the "picture" the producer writes
};

class CTestOutputBuffer : public XDVideoEncoderOutputBuffer {
 public:
  explicit CTestOutputBuffer(XDVideoEncoder* owner) : XDVideoEncoderOutputBuffer(owner) {}
  ~CTestOutputBuffer() override { sOutputBuffersDestroyed.fetch_add(1); }
  void Fill(const XDVideoEncoderQueuedFrame& from, uint8_t byte) {
    bytes[0] = byte;
    SetSampleInfo(from.GetTag(), from.GetTimestamp(), from.GetSecondTime());
    SetLockedData(bytes, 1);
  }
  uint8_t bytes[1] = {0};
};

class CTag : public CBitstreamTag {};

// A session whose "hardware" copies the raw frame's byte into the output
// buffer. It follows the interface's rules: state changes and queue under the
// session lock, waits outside it, raw frames detached while queued.
class CTestEncoder : public XDVideoEncoder {
 public:
  CTestEncoder() : XDVideoEncoder(CRelayLoggerPtr()) {}
  ~CTestEncoder() override { Abort(); }

  void MakeRawFrame(CCountedPtr<XDVideoEncoderRawFrame>& out) override {
    out = CCountedPtr<XDVideoEncoderRawFrame>(new CTestRawFrame(this));
  }
  void MakeOutputBuffer(CCountedPtr<XDVideoEncoderOutputBuffer>& out) override {
    out = CCountedPtr<XDVideoEncoderOutputBuffer>(new CTestOutputBuffer(this));
  }

  using XDVideoEncoder::Configure;
  UlqResult Configure(bool) override {
    MxScopedLock hold(GetLock());
    if (GetState() == sInited) SetState(sRunning);
    return kResultSuccess;
  }
  UlqResult GetRawFrame(XDVideoEncoderRawFramePtr& out) override {
    CRecycledCountedObjectPtr object;
    XDVideoEncoderRawFrameStore::Take(object, true);
    CCountedPtr<CTestRawFrame> frame(dynamic_cast<CTestRawFrame*>(object.Get()));
    if (frame == nullptr) return kResultFail;
    frame->Lock(16, 16);
    out = frame;
    return kResultSuccess;
  }
  UlqResult QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime, const CTimeValue& timestamp,
                       const CCountedPtr<CBitstreamTag>& tag, const UlqTimeout<0>*) override {
    if (GetState() != sRunning) return kEncoderWrongState;
    XDVideoEncoderQueuedFramePtr queued = mQueuedFrames->Take(true);
    queued->Fill(frame, timestamp, secondTime, tag);
    if (auto* raw = dynamic_cast<XDVideoEncoderRawFrame*>(frame.Get())) raw->DetachFromStore();
    PutQueuedFrame(queued, false);
    Signal();
    return kResultSuccess;
  }
  UlqResult QueueEOS(const UlqTimeout<0>*) override {
    {
      MxScopedLock hold(GetLock());
      if (GetState() != sRunning) return kEncoderWrongState;
      XDVideoEncoderQueuedFramePtr marker = mQueuedFrames->Take(true);
      marker->Fill(CRemoteVideoFramePtr(), CTimeValue(0), CTimeValue(0), CCountedPtr<CBitstreamTag>());
      PutQueuedFrame(marker, false);
      SetState(sTerminating);
    }
    Signal();
    return kResultSuccess;
  }
  void Abort() override {
    if (GetState() == sRunning) QueueEOS(nullptr);
    while (TakeQueuedFrame(0) != nullptr) {
    }
  }
  UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline) override {
    for (;;) {
      if (GetState() == sDone) return kEncoderEndOfStream;
      if (XDVideoEncoderQueuedFramePtr head = TakeQueuedFrame(0)) {
        if (head->GetInputFrame() == nullptr) {
          MxScopedLock hold(GetLock());
          SetState(sDone);
          return kEncoderEndOfStream;
        }
        CRecycledCountedObjectPtr object;
        XDVideoEncoderOutputBufferStore::Take(object, true);
        CCountedPtr<CTestOutputBuffer> buffer(dynamic_cast<CTestOutputBuffer*>(object.Get()));
        buffer->Fill(*head, dynamic_cast<CTestRawFrame&>(*head->GetInputFrame()).pixel);
        out = buffer;
        return kResultSuccess;
      }
      std::unique_lock<std::mutex> lock(mMutex);
      if (mSignals == mSeen) {
        if (deadline != nullptr && deadline->deadline != kClockForever) return kSocketTimedOut;
        mChanged.wait(lock, [&] { return mSignals != mSeen; });
      }
      mSeen = mSignals;
    }
  }

  // The session's pool of queued frames; it dies with the session.
  CCountedPtr<TRecycledCountedObjectStore<XDVideoEncoderQueuedFrame>> mQueuedFrames{
      new TRecycledCountedObjectStore<XDVideoEncoderQueuedFrame>(nullptr)};

 private:
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mSignals;
    }
    mChanged.notify_all();
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  int64_t mSignals = 0;
  int64_t mSeen = 0;
};

XDVideoEncoderQueuedFramePtr MakeQueued(TRecycledCountedObjectStore<XDVideoEncoderQueuedFrame>& store) {
  XDVideoEncoderQueuedFramePtr frame = store.Take(true);
  frame->Fill(CRemoteVideoFramePtr(), CTimeValue(0), CTimeValue(0), CCountedPtr<CBitstreamTag>());
  return frame;
}

std::vector<int64_t> DrainSequences(XDVideoEncoder& encoder) {
  std::vector<int64_t> out;
  while (XDVideoEncoderQueuedFramePtr f = encoder.TakeQueuedFrame(0)) out.push_back(f->GetSequence());
  return out;
}

TEST(VideoEncoderQueue, TakeAndPutKeepTheLinksAndTheCount) {
  CCountedPtr<CTestEncoder> encoder(new CTestEncoder);
  auto& pool = *encoder->mQueuedFrames;
  XDVideoEncoderQueuedFramePtr a = MakeQueued(pool), b = MakeQueued(pool), c = MakeQueued(pool);
  ASSERT_LT(a->GetSequence(), b->GetSequence());
  ASSERT_LT(b->GetSequence(), c->GetSequence());

  // At the front of an empty queue: both head and tail, so a later append
  // goes behind it.
  encoder->PutQueuedFrame(b, true);
  encoder->PutQueuedFrame(c, false);
  encoder->PutQueuedFrame(a, true);
  EXPECT_EQ(encoder->GetQueuedCount(), 3);

  // Already linked (in any position): nothing changes. The single head of a
  // one-frame queue has no links but is queued all the same.
  encoder->PutQueuedFrame(a, false);
  encoder->PutQueuedFrame(b, true);
  encoder->PutQueuedFrame(c, true);
  EXPECT_EQ(encoder->GetQueuedCount(), 3);

  // An unknown sequence number takes nothing and leaves the queue as it was.
  EXPECT_EQ(encoder->TakeQueuedFrame(c->GetSequence() + 1000), nullptr);
  EXPECT_EQ(encoder->GetQueuedCount(), 3);

  // Out of the middle, then the tail: the remaining links are mended.
  EXPECT_EQ(encoder->TakeQueuedFrame(b->GetSequence()).Get(), b.Get());
  EXPECT_FALSE(b->IsLinked());
  EXPECT_EQ(encoder->TakeQueuedFrame(c->GetSequence()).Get(), c.Get());
  encoder->PutQueuedFrame(b, false);  // appended behind a, the new tail
  encoder->PutQueuedFrame(c, false);
  EXPECT_EQ(DrainSequences(*encoder), (std::vector<int64_t>{a->GetSequence(), b->GetSequence(), c->GetSequence()}));
  EXPECT_EQ(encoder->GetQueuedCount(), 0);
  EXPECT_EQ(encoder->TakeQueuedFrame(0), nullptr);

  // A lone frame re-queued stays one entry.
  encoder->PutQueuedFrame(a, false);
  encoder->PutQueuedFrame(a, false);
  EXPECT_EQ(DrainSequences(*encoder), (std::vector<int64_t>{a->GetSequence()}));
}

TEST(VideoEncoderQueue, FillTakesANewSequenceAndRecycleForgetsTheSample) {
  CCountedPtr<CTestEncoder> encoder(new CTestEncoder);
  XDVideoEncoderQueuedFramePtr f = MakeQueued(*encoder->mQueuedFrames);
  const int64_t first = f->GetSequence();
  CCountedPtr<CBitstreamTag> tag(new CTag);
  f->Fill(CRemoteVideoFramePtr(), CTimeValue(int64_t(7)), CTimeValue(int64_t(9)), tag);
  EXPECT_GT(f->GetSequence(), first);
  EXPECT_EQ(f->GetTimestamp(), CTimeValue(int64_t(7)));
  EXPECT_EQ(f->GetSecondTime(), CTimeValue(int64_t(9)));
  EXPECT_EQ(f->GetTag().Get(), tag.Get());
  XDVideoEncoderQueuedFrame* raw = f.Get();
  f.Clear();  // into the pool
  EXPECT_EQ(tag->GetReferenceCount(), 1);
  XDVideoEncoderQueuedFramePtr again = encoder->mQueuedFrames->Take(false);
  ASSERT_EQ(again.Get(), raw);
  EXPECT_EQ(again->GetTag(), nullptr);
  EXPECT_EQ(again->GetTimestamp(), CTimeValue(0));
}

TEST(VideoEncoderSession, PrintsItsStateAndDefaultsAnswerNotSupported) {
  CCountedPtr<CTestEncoder> encoder(new CTestEncoder);
  struct Case {
    int32_t state;
    const char* name;
  } cases[] = {{0, "sInited"}, {1, "sRunning"}, {2, "sTerminating"}, {3, "sDone"}, {4, "<unknown>"}, {-1, "<unknown>"}};
  for (const Case& c : cases) {
    encoder->SetState(c.state);
    CStringBuilder fields, whole, expected;
    encoder->PrintFields(fields);
    EXPECT_STREQ(fields.GetText(), (std::string("State:") + c.name).c_str());
    encoder->Print(whole);
    expected << "[XDVideoEncoder:(XDVideoEncoder const";
    expected.AppendFormat(32, " *) %p", static_cast<const void*>(encoder.Get()));
    expected << " State:" << c.name << "]";
    EXPECT_STREQ(whole.GetText(), expected.GetText());
  }
  encoder->SetState(XDVideoEncoder::sInited);

  CAbstractFrameConversion conversion;
  CAbstractFrameSpec wanted;
  wanted.SetMapMode(kMapModeWrite);
  conversion.mDest.mSpec = wanted;
  EXPECT_EQ(encoder->GetInputDest(conversion, wanted, nullptr), kEncoderNotSupported);
  EXPECT_EQ(conversion.mDest.mSpec, CAbstractFrameConversion().mDest.mSpec);
  EXPECT_EQ(encoder->QueryCapability(2), kEncoderCapabilityUnknown);
  EXPECT_EQ(encoder->Configure(30, 1, 1000, 0, false, CColorSpec()), kEncoderNotSupported);
  CAbstractFramePtr frame;
  EXPECT_EQ(encoder->ReceiveOutputFrame(frame, nullptr, nullptr, nullptr, nullptr), kEncoderNotSupported);

  EXPECT_STREQ(ResultName(kEncoderEndOfStream), "End-of-stream reached");
  EXPECT_STREQ(ResultName(kEncoderWrongState), "Encoding session is not in the correct state");
}

// A producer fills raw frames and queues them while a consumer receives; every
// output comes back in order with its picture's byte, times and tag, the end
// of the stream arrives once, and the raw frames are pooled again.
TEST(VideoEncoderSession, ProducerAndConsumerThreads) {
  constexpr int32_t kPictures = 200;
  CCountedPtr<CTestEncoder> encoder(new CTestEncoder);
  ASSERT_EQ(encoder->Configure(true), kResultSuccess);
  std::vector<CCountedPtr<CBitstreamTag>> tags;
  for (int32_t i = 0; i < kPictures; ++i) tags.emplace_back(new CTag);

  std::thread producer([&] {
    for (int32_t i = 0; i < kPictures; ++i) {
      XDVideoEncoderRawFramePtr raw;
      ASSERT_EQ(encoder->GetRawFrame(raw), kResultSuccess);
      ASSERT_NE(raw->GetLockedTraits(), nullptr);
      EXPECT_EQ(raw->GetLockedTraits()->GetWidth(), 16);
      dynamic_cast<CTestRawFrame&>(*raw).pixel = uint8_t(i);
      ASSERT_EQ(encoder->QueueInput(raw, CTimeValue(int64_t(i)), CTimeValue(int64_t(i + 1000)), tags[size_t(i)],
                                    nullptr),
                kResultSuccess);
    }
    EXPECT_EQ(encoder->QueueEOS(nullptr), kResultSuccess);
    EXPECT_EQ(encoder->QueueEOS(nullptr), kEncoderWrongState);
  });
  int32_t received = 0;
  bool inOrder = true;
  std::thread consumer([&] {
    const UlqTimeout<0> forever = UlqTimeout<0>::Forever();
    for (;;) {
      XDVideoEncoderOutputBufferPtr unit;
      const UlqResult r = encoder->ReceiveOutputBuffer(unit, &forever);
      if (r == kEncoderEndOfStream) break;
      ASSERT_EQ(r, kResultSuccess);
      ASSERT_EQ(unit->GetSize(), 1u);
      inOrder = inOrder && unit->GetData()[0] == uint8_t(received) &&
                unit->GetTimestamp() == CTimeValue(int64_t(received + 1000)) &&
                unit->GetSecondTime() == CTimeValue(int64_t(received)) &&
                unit->GetTag().Get() == tags[size_t(received)].Get();
      ++received;
    }
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(received, kPictures);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(encoder->GetState(), XDVideoEncoder::sDone);
  XDVideoEncoderOutputBufferPtr unit;
  EXPECT_EQ(encoder->ReceiveOutputBuffer(unit, nullptr), kEncoderEndOfStream);
  // Every raw frame went back to the pool once its output was made.
  EXPECT_EQ(encoder->XDVideoEncoderRawFrameStore::GetOutstandingCount(),
            encoder->XDVideoEncoderRawFrameStore::GetPooledCount());
  for (const auto& tag : tags) EXPECT_EQ(tag->GetReferenceCount(), 1);
}

// Frames and buffers that come back while or after the session is destroyed
// are destroyed, never pooled into the dead session; frames that come back
// while it lives are pooled.
TEST(VideoEncoderSession, ObjectsReleasedAfterTheSessionAreDestroyed) {
  sRawFramesDestroyed = 0;
  sOutputBuffersDestroyed = 0;
  XDVideoEncoderQueuedFramePtr keptQueued;
  XDVideoEncoderRawFrame* pooledFrame = nullptr;
  {
    CCountedPtr<CTestEncoder> encoder(new CTestEncoder);
    ASSERT_EQ(encoder->Configure(true), kResultSuccess);
    for (int32_t i = 0; i < 3; ++i) {
      XDVideoEncoderRawFramePtr raw;
      ASSERT_EQ(encoder->GetRawFrame(raw), kResultSuccess);
      if (i == 0) pooledFrame = raw.Get();
      ASSERT_EQ(encoder->QueueInput(raw, CTimeValue(0), CTimeValue(0), CCountedPtr<CBitstreamTag>(), nullptr),
                kResultSuccess);
    }
    // A frame returned while the session lives goes back to its pool.
    XDVideoEncoderOutputBufferPtr unit;
    ASSERT_EQ(encoder->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
    unit.Clear();
    EXPECT_EQ(encoder->XDVideoEncoderRawFrameStore::GetPooledCount(), 1);
    XDVideoEncoderRawFramePtr reused;
    ASSERT_EQ(encoder->GetRawFrame(reused), kResultSuccess);
    EXPECT_EQ(reused.Get(), pooledFrame);
    reused.Clear();

    // One picture's queued frame outlives the session; the other stays queued.
    keptQueued = encoder->TakeQueuedFrame(0);
    ASSERT_NE(keptQueued, nullptr);
    ASSERT_NE(keptQueued->GetInputFrame(), nullptr);
    ASSERT_EQ(encoder->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
    unit.Clear();
    EXPECT_EQ(sRawFramesDestroyed.load(), 0);
  }
  // The session died with two raw frames pooled and one out, held by a queued
  // frame that is itself pooled in a store the test keeps.
  EXPECT_EQ(sRawFramesDestroyed.load(), 2);
  EXPECT_EQ(sOutputBuffersDestroyed.load(), 1);
  keptQueued.Clear();
  EXPECT_EQ(sRawFramesDestroyed.load(), 3);
}

}  // namespace
