#include "video/video_pipeline_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "video/testing/video_pipeline_fixtures.h"

namespace {

using namespace video_test;

constexpr char kFunction[] =
    "TVideoPipelineLinkPushSocket<class TRecyclingPipelineRun<class CVideoPushSocket> >::GetVideoPushDest";

// A pool whose heads answer what `answer` says (or throw `throwCode`); with
// carryNothing its carriers hold no head.
class CAnsweringStore : public CVideoPipelineStore {
 public:
  explicit CAnsweringStore(bool carryNothing = false) : mCarryNothing(carryNothing) {}

  class CHead : public CVideoPushSocket {
   public:
    explicit CHead(CAnsweringStore* store) : CVideoPushSocket(CRelayLoggerPtr()), mStore(store) {}
    CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override {
      if (mStore->throwCode != 0) throw mStore->throwCode;
      return mStore->answer;
    }

   private:
    CAnsweringStore* mStore;
  };

  CAbstractFrameConversionDest answer;
  int throwCode = 0;
  int32_t made = 0;

 protected:
  CVideoPushSocketPtr MakePipeline() override {
    ++made;
    return mCarryNothing ? nullptr : CVideoPushSocketPtr(new CHead(this));
  }

 private:
  bool mCarryNothing;
};

// A pool that hands out objects that carry no pipeline.
class CForeignStore : public CRecycledCountedObjectStore {
 public:
  CForeignStore() : CRecycledCountedObjectStore(nullptr) {}
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    out = new CRecycledCountedObject(CRecycledCountedObjectStorePtr(this));
  }
};

struct Lines {
  int32_t source = 0;
  int32_t dest = 0;
};
Lines Count(const CRecordingLogger& logger) {
  Lines n;
  for (const CRecordedLine& line : logger.Lines()) {
    EXPECT_EQ(line.function, kFunction);
    EXPECT_EQ(line.level, kLogInfo);
    if (line.text.rfind("PipelineLink changed source to [", 0) == 0) {
      EXPECT_EQ(line.text.back(), '.');
      ++n.source;
    } else if (line.text.rfind("PipelineLink changed dest to [", 0) == 0) {
      EXPECT_EQ(line.text.substr(line.text.size() - 14), " (downstream.)");
      ++n.dest;
    } else {
      ADD_FAILURE() << line.text;
    }
  }
  return n;
}

// Each step negotiates once; the lines are counted over the whole run.
TEST(VideoPipelineLink, LogsOnlyWhatChanged) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CAnsweringStore> store(new CAnsweringStore);
  auto link = MakeVideoPipelineLink(logger, store);
  ASSERT_NE(link, nullptr);
  const CAbstractFrameConversionSource blit(kAliasKindBlit, FakeFrameSpec());
  const CAbstractFrameConversionSource alias(kAliasKindAlias, FakeFrameSpec());
  const CAbstractFrameConversionSource none;
  const CAbstractFrameConversionDest assign(kOpKindAssign, FakeFrameSpec());
  const CAbstractFrameConversionDest construct(kOpKindConstruct, FakeFrameSpec());

  struct Step {
    const char* what;
    const CAbstractFrameConversionSource* source;
    CAbstractFrameConversionDest answer;
    Lines total;
  };
  const Step steps[] = {
      {"first source, an answer of kind 0", &blit, CAbstractFrameConversionDest(), {1, 0}},
      {"the same again", &blit, CAbstractFrameConversionDest(), {1, 0}},
      {"a null source; the head's first answer", nullptr, assign, {1, 1}},
      {"a source of kind 0; the same answer", &none, assign, {1, 1}},
      {"another source and another answer", &alias, construct, {2, 2}},
      {"the head falls back to kind 0", &alias, CAbstractFrameConversionDest(), {2, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    store->answer = step.answer;
    EXPECT_EQ(link->GetVideoPushDest(step.source).mKind, step.answer.mKind);
    const Lines n = Count(*logger);
    EXPECT_EQ(n.source, step.total.source);
    EXPECT_EQ(n.dest, step.total.dest);
  }
  EXPECT_EQ(link->GetLastSource().mKind, kAliasKindAlias);
  EXPECT_EQ(link->GetLastDest().mKind, kOpKindConstruct);
  // One pipeline served every negotiation and lies in the pool again.
  EXPECT_EQ(store->made, 1);
  EXPECT_EQ(store->GetPooledCount(), 1);
}

TEST(VideoPipelineLink, ACarrierWithoutAHeadSaysNothing) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CAnsweringStore> store(new CAnsweringStore(true));
  auto link = MakeVideoPipelineLink(logger, store);
  const CAbstractFrameConversionSource blit(kAliasKindBlit, FakeFrameSpec());
  const CAbstractFrameConversionDest answer = link->GetVideoPushDest(&blit);
  EXPECT_EQ(answer.mKind, kOpKindNone);
  EXPECT_EQ(CAbstractFrameSpec::Compare(answer.mSpec, GetDefaultConversionSpec()), 0);
  const Lines n = Count(*logger);
  EXPECT_EQ(n.source, 1);
  EXPECT_EQ(n.dest, 0);
  EXPECT_EQ(link->GetLastDest().mKind, kOpKindNone);
}

// A pool of something else throws E_POINTER; a head's exception passes on
// and the pipeline still goes back to the pool.
TEST(VideoPipelineLink, FailuresPassOnAndThePipelineGoesBack) {
  CCountedPtr<CForeignStore> foreign(new CForeignStore);
  auto link = MakeVideoPipelineLink(nullptr, foreign);
  try {
    link->GetVideoPushDest(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, kResultPointer);
  }

  CCountedPtr<CAnsweringStore> store(new CAnsweringStore);
  store->throwCode = kResultFail;
  link = MakeVideoPipelineLink(nullptr, store);
  try {
    link->GetVideoPushDest(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, kResultFail);
  }
  EXPECT_EQ(store->GetPooledCount(), 1);
  EXPECT_EQ(link->GetLastDest().mKind, kOpKindNone);
  EXPECT_EQ(MakeVideoPipelineLink(nullptr, nullptr), nullptr);
}

// The link carries no frames.
TEST(VideoPipelineLink, WritesAndFlushesAreNotImplemented) {
  CCountedPtr<CAnsweringStore> store(new CAnsweringStore);
  auto link = MakeVideoPipelineLink(nullptr, store);
  CAbstractFramePtr frame = IdFrame(1);
  CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(link->Write(r), 0);
  EXPECT_EQ(r.result, kResultNotImpl);
  EXPECT_EQ(link->Flush(true), kResultNotImpl);
  EXPECT_EQ(store->made, 0);
}

}  // namespace
