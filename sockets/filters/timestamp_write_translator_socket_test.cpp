/*
 * Sends tags through the translator into a target that records what arrives, then compares the
 * recorded tags with the caller's, by pointer and by PTS. WriteThrough builds the chain of fixed
 * time base, tag manager, socket and target, writes one request and returns what the target saw.
 * The address of the sideband list tells a request forwarded as it is from a translated one, which
 * carries a list of its own. The last test builds its chain by hand because its target has to
 * fail.
 */
#include "sockets/filters/timestamp_write_translator_socket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace translator_test {

using namespace socket_test;
using R = CDataSocketRequest;

class CFixedTimeBase : public CBitstreamTimeBase {
 public:
  explicit CFixedTimeBase(const CTimeBase& base) : mBase(base) {}
  CTimeBase GetTimeBase() const override { return mBase; }
  // The translation reads GetTimeBase alone, so this clock can stand at 0.
  CTimeValue& GetCurrentTime(CTimeValue& now) override { return now = CTimeValue(int64_t{0}); }

 private:
  CTimeBase mBase;
};

// A dts of -1 does not stop a re-stamp: the rows below that leave it at -1 still get a copy, while
// a real DTS of 100 keeps the tag as it was.
CCountedPtr<CBitstreamTagPTS> PtsTag(int64_t pts, int64_t dts = -1) {
  return CCountedPtr<CBitstreamTagPTS>(new CBitstreamTagPTS(pts, 0, 0, dts, -1, 1000, nullptr));
}

// Keeps the list each write carried and its entries.
class CTagTarget : public CDataPushSocket {
 public:
  CTagTarget() : CDataPushSocket(Int32Traits()) {}
  std::vector<CSidebandEntry> entries;
  // For comparing addresses, not for reading after the write: a translated write passes a list
  // that is local to the socket's DoWrite and gone once it returns.
  const CSidebandList* list = nullptr;
  int64_t frames = 0;

 protected:
  int64_t DoWrite(R& r) override {
    list = &r.GetSideband();
    for (const CSidebandListItem& item : r.GetSideband()) entries.push_back(item.GetEntry());
    frames += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
};

struct Written {
  std::vector<CSidebandEntry> entries;
  bool sameList = false;
  int64_t count = 0;
  UlqResult result = 0;
};

Written WriteThrough(const CTimeBase& base, const std::vector<CCountedPtr<CBitstreamTag>>& tags,
                     bool withManager = true) {
  CCountedPtr<CTagTarget> target(new CTagTarget());
  CCountedPtr<CBitstreamTagManager> manager;
  if (withManager) manager = new CBitstreamPTSTagManager(CCountedObjectPtr(), 1000);
  CCountedPtr<TTimestampWriteTranslatorSocket<CDataForwardPushSocket>> socket(
      new TTimestampWriteTranslatorSocket<CDataForwardPushSocket>(
          target, CBitstreamTimeBasePtr(new CFixedTimeBase(base)), manager));
  std::vector<int32_t> frames(4, 7);
  // No sideband is passed, so the tags go into the request's ownSideband; finding that very list
  // at the target proves that the request was forwarded without translation.
  R r(FramesOf(frames), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  for (size_t i = 0; i < tags.size(); ++i) r.ownSideband.Insert(tags[i], static_cast<int64_t>(i), 3);
  Written out;
  out.count = socket->Write(r);
  out.result = r.result;
  out.entries = target->entries;
  out.sameList = target->list == &r.ownSideband;
  EXPECT_EQ(target->frames, 4);
  // The caller's tags are never touched.
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(r.ownSideband.GetAt(static_cast<int32_t>(i)).tag, tags[i]);
  return out;
}

int64_t PtsOf(const CCountedPtr<CBitstreamTag>& tag) {
  auto* pts = dynamic_cast<CBitstreamTagPTS*>(tag.Get());
  return pts != nullptr ? pts->GetPTS() : INT64_MIN;
}

// The rows in numbers: 5000 gives 4000 / 2 = 2000; 1001 gives 0.5 and floor(1.0) = 1; 999 gives
// -0.5 and floor(0.0) = 0. 997 gives -1.5 and so -1, which the manager answers with a copy that
// still says 997. In the last row the DTS of 100 lies before the era of 1000, and the caller's own
// tag arrives.
TEST(TimestampWriteTranslatorSocket, RestampsOntoTheTimeBase) {
  // Era 1,000, unit 2: u = (t - 1000) / 2, whole part floor(u + 0.5).
  struct Case {
    const char* name;
    int64_t pts;
    int64_t dts;
    int64_t expected;  // the PTS the target sees
    bool copied;       // a new tag, not the caller's
  } const cases[] = {
      {"plain", 5000, -1, 2000, true},
      {"a half rounds up", 1001, -1, 1, true},
      {"minus a half is 0", 999, -1, 0, true},
      {"negative result: unshifted copy", 997, -1, 997, true},
      {"a DTS that would go negative", 5000, 100, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CCountedPtr<CBitstreamTag> tag(PtsTag(c.pts, c.dts).Get());
    const Written w = WriteThrough(CTimeBase(1000, 2), {tag});
    EXPECT_EQ(w.count, 4);
    EXPECT_EQ(w.result, kResultSuccess);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(PtsOf(w.entries[0].tag), c.expected);
    EXPECT_EQ(w.entries[0].tag != tag, c.copied);
    EXPECT_EQ(w.entries[0].position, 0);
    EXPECT_EQ(w.entries[0].band, 3);
  }
}

TEST(TimestampWriteTranslatorSocket, OtherTagsAndUnusableBasesLeaveTheStampsAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    CTimeBase base;
    // True where IsTimestampTranslationVoid holds and DoWrite forwards the request. False where
    // the base looks usable and the refusal comes tag by tag from TranslateTimestamp: a new list
    // arrives, filled with the old tags. With the era at INT64_MIN + 5 the largest stamp accepted
    // is INT64_MAX + era = 4, far below 2^62.
    bool sameList;  // the caller's own list reaches the target
  } const cases[] = {
      {"identity", CTimeBase(0, 1), true},
      {"unit 0", CTimeBase(1000, 0), true},
      {"negative unit", CTimeBase(1000, -2), true},
      {"NaN unit", [&] { CTimeBase b(1000, 0); b.unit.fraction = nan; return b; }(), true},
      {"infinite unit", [&] { CTimeBase b(1000, 0); b.unit.fraction = inf; return b; }(), true},
      // 2^62 / 1e-9 does not fit in 64 bits; nor does a distance of 2^64
      // between stamp and era.
      {"result beyond int64", [] { CTimeBase b(0, 0); b.unit = CTimeValue(1e-9); return b; }(), false},
      {"era far from the stamp", CTimeBase(INT64_MIN + 5, 1), false},
      {"NaN era", [&] { CTimeBase b(0, 2); b.era.fraction = nan; return b; }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CCountedPtr<CBitstreamTag> big(PtsTag(int64_t{1} << 62).Get());
    const CCountedPtr<CBitstreamTag> other(Tag(5));
    const Written w = WriteThrough(c.base, {big, other});
    EXPECT_EQ(w.count, 4);
    EXPECT_EQ(w.sameList, c.sameList);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].tag, big);
    EXPECT_EQ(w.entries[1].tag, other);
  }
  // Without a tag manager nothing is translated.
  const CCountedPtr<CBitstreamTag> tag(PtsTag(5000).Get());
  const Written w = WriteThrough(CTimeBase(1000, 2), {tag}, false);
  EXPECT_TRUE(w.sameList);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].tag, tag);
}

// The target takes 2 of the 4 frames and fails. DoWrite merges that result into the caller's
// request before it sets success with the count, and the error has to outlast that second step.
TEST(TimestampWriteTranslatorSocket, TargetFailureReachesTheCaller) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  target->script.push_back(Answer{2, kSocketIOError});
  CCountedPtr<TTimestampWriteTranslatorSocket<CDataForwardPushSocket>> socket(
      new TTimestampWriteTranslatorSocket<CDataForwardPushSocket>(
          target, CBitstreamTimeBasePtr(new CFixedTimeBase(CTimeBase(1000, 2))),
          CCountedPtr<CBitstreamTagManager>(new CBitstreamPTSTagManager(CCountedObjectPtr(), 1000))));
  std::vector<int32_t> frames{1, 2, 3, 4};
  R r(FramesOf(frames), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(socket->Write(r), 2);
  EXPECT_EQ(r.result, kSocketIOError);
  EXPECT_EQ(target->written, (std::vector<int32_t>{1, 2}));
}

}  // namespace translator_test
