/*
 * Checks which reads the stabilizer sends to its source. The source yields each frame's position
 * as its value, so a wrong frame shows at once, and it records position, length and storage of the
 * reads it gets. The tests go from reads that need no lead-in, through jumps with cut, full and
 * zero lead-ins, to where the lead-in is stored and what happens when it comes up short.
 */
#include "audio/sockets/sound_stabilizer_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::ValuesOf;

// 16-bit mono frames whose values are their positions, with the frame
// storage of every read kept.
class CPositionSource : public CBytesSoundSource {
 public:
  CPositionSource() : CBytesSoundSource(CSoundTraits(2, 1, 8000), Ramp()) {}
  std::vector<const uint8_t*> storage;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    storage.push_back(r.frames.data);
    return CBytesSoundSource::DoRead(r);
  }

 private:
  static std::vector<uint8_t> Ramp() {
    // The largest value is 7999, so positions fit int16 without wrapping.
    std::vector<int16_t> v(8000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i);
    return sound_test::BytesOf(v);
  }
};

struct Read {
  int64_t position, requested;
};

std::vector<Read> Reads(const CPositionSource& source) {
  std::vector<Read> out;
  for (const auto& c : source.calls) out.push_back({c.position, c.requested});
  return out;
}

// The vector comparisons in EXPECT_EQ need this operator, and PrintTo below makes a mismatch
// readable.
bool operator==(const Read& a, const Read& b) {
  return a.position == b.position && a.requested == b.requested;
}
void PrintTo(const Read& r, std::ostream* os) { *os << "{" << r.position << "," << r.requested << "}"; }

TEST(StabilizerTest, SequentialAndFollowingReadsPassStraightThrough) {
  CCountedPtr<CPositionSource> source(new CPositionSource);
  CCountedPtr<CStabilizerSocket> s(new CStabilizerSocket(source, 1000));
  std::vector<uint8_t> out;
  sound_test::ReadFrames(*s, out, 10);
  sound_test::ReadFrames(*s, out, 10);
  sound_test::ReadFrames(*s, out, 10, 20);  // where the last one ended
  EXPECT_EQ(ValuesOf<int16_t>(out).front(), 20);
  // The third read names position 20, which is where two reads of 10 ended, so it is no jump and
  // goes on with its position unchanged.
  EXPECT_EQ(Reads(*source), (std::vector<Read>{{kSeqPosition, 10}, {kSeqPosition, 10}, {20, 10}}));
  EXPECT_EQ(s->GetPosition(), 30);
}

TEST(StabilizerTest, JumpsReadTheLeadInFirst) {
  struct Case {
    int64_t leadIn, jump, requested;
    std::vector<Read> reads;
  } cases[] = {
      {1000, 100, 10, {{0, 100}, {100, 10}}},
      {1000, 5000, 10, {{4000, 1000}, {5000, 10}}},
      {0, 5000, 10, {{5000, 10}}},
  };
  // In the last case the lead-in is 0, so start equals the wanted position and the source sees a
  // single read.
  for (const Case& c : cases) {
    CCountedPtr<CPositionSource> source(new CPositionSource);
    CCountedPtr<CStabilizerSocket> s(new CStabilizerSocket(source, c.leadIn));
    std::vector<uint8_t> out;
    const auto t = sound_test::ReadFrames(*s, out, c.requested, c.jump);
    EXPECT_EQ(t.count, c.requested);
    EXPECT_EQ(ValuesOf<int16_t>(out).front(), c.jump);
    EXPECT_EQ(Reads(*source), c.reads) << c.jump;
    EXPECT_EQ(s->GetPosition(), c.jump + c.requested);
  }
}

// A request at least as long as the lead-in takes the lead-in itself, and
// the frames it returns are the wanted ones.
TEST(StabilizerTest, LongRequestHoldsItsOwnLeadIn) {
  CCountedPtr<CPositionSource> source(new CPositionSource);
  CCountedPtr<CStabilizerSocket> s(new CStabilizerSocket(source, 100));
  std::vector<uint8_t> out(2 * 150);
  CDataSocketRequest r(CFramePointer(s->GetTraits(), out.data()), 150, 3000, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(s->Read(r), 150);
  ASSERT_EQ(source->storage.size(), 2u);
  // The lead-in, frames 2900 to 2999, fits in the request's 150 frames and lands in the caller's
  // storage; the real read then overwrites it.
  EXPECT_EQ(source->storage[0], out.data());
  EXPECT_EQ(ValuesOf<int16_t>(out)[0], 3000);
  EXPECT_EQ(ValuesOf<int16_t>(out)[149], 3149);
  // A short request needs the scratch, and a jump back still reads ahead of it.
  sound_test::ReadFrames(*s, out, 5, 200);
  // The lead-in of 100 frames does not fit a request of 5, so reads 2 and 3 must use different
  // storage.
  EXPECT_NE(source->storage[2], source->storage[3]);
  EXPECT_EQ(Reads(*source).back(), (Read{200, 5}));
  EXPECT_EQ(ValuesOf<int16_t>(out).front(), 200);
}

TEST(StabilizerTest, ShortLeadInEndsTheRead) {
  CCountedPtr<CPositionSource> source(new CPositionSource);
  // The scripted answer delivers 40 of the 100 lead-in frames.
  source->script = {socket_test::Answer{40}};
  CCountedPtr<CStabilizerSocket> s(new CStabilizerSocket(source, 100));
  std::vector<uint8_t> out;
  const auto t = sound_test::ReadFrames(*s, out, 10, 500);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  // The wanted frames are not asked for after the short lead-in.
  EXPECT_EQ(source->calls.size(), 1u);
  // The lead-in began at 500 - 100 = 400 and gave 40 frames.
  EXPECT_EQ(s->GetPosition(), 440);
}

}  // namespace
