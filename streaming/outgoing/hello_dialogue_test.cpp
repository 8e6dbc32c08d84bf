// The setup dialogue driven by a table of scripted phones: each script is a
// list of requests, the table gives the dialogue's end and the replies the
// phone would check.
#include "streaming/outgoing/hello_dialogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "atoms/testing/atom_vectors.h"
#include "atoms/handshake/atom_handshake.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/stream_info_atoms.h"

namespace {

using Build = std::function<void(CSerAtomPlainBuffer&)>;

// One scripted request. RunScript makes an atom from code, then lets children append to it; an
// empty children leaves the atom bare, as for 'hsDn' or an unknown code.
struct Request {
  uint32_t code;
  Build children;  // may be empty
};

// Turns a throw into a value the table can compare: the int f throws, or 0 when f returns.
// Exceptions of other types pass through to the test framework.
int32_t DialogueThrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

ZPModuleSpec PeerSendSpec() {
  return ZPMakeModuleSpec("com.calder.StandardSendEndpoint", kZPModuleTypeEndpoint,
                          kZPModuleSubtypeStandardSendEndpoint);
}

ZPStreamInfoTablePtr MakeTable() {
  return ZPStreamInfoTablePtr(new ZPStreamInfoTable(90000, CAtomUUID{1, 2}, CAtomUUID{3, 4}, 0,
                                                    CModuleOrigin(), 7));
}

ZPSourceDescription PhoneSource() {
  ZPSourceDescription source;
  source.Signal = kZPSignalHighResCamera;
  source.Hardware = kZPHardwareIOSDevice;
  source.ModelID = 1700;
  source.SourceType << "Camera";
  // The trailing control character is deliberate: RepliesWithoutSendEndpoint checks that it
  // arrives unchanged in mPeerSource.
  source.Source << "Phone\x01";
  source.Version << "3.4";
  return source;
}

Build SourceOnly() {
  return [](CSerAtomPlainBuffer& a) { AppendSourceDescription(a, PhoneSource()); };
}
Build SourceAndSpecs() {
  return [](CSerAtomPlainBuffer& a) {
    AppendSourceDescription(a, PhoneSource());
    AppendCommunicatorSpecList(a, {PeerSendSpec()});
  };
}
Build SourceSpecsDestination() {
  return [](CSerAtomPlainBuffer& a) {
    AppendSourceDescription(a, PhoneSource());
    AppendCommunicatorSpecList(a, {PeerSendSpec()});
    ZPDestinationDescription destination;
    destination.Destination << "PC";
    AppendDestinationDescription(a, destination);
  };
}
// Leaves out the spec list that has to stand between source and destination. The table expects
// this order to throw kSerLayoutError, while SourceSpecsDestination passes.
Build SourceThenDestination() {
  return [](CSerAtomPlainBuffer& a) {
    AppendSourceDescription(a, PhoneSource());
    AppendDestinationDescription(a, ZPDestinationDescription());
  };
}
// The phone's clock time base: the era stamp first, then a duration atom holding the unit as one
// int64.
Build ClockBase(int64_t era, int64_t unit) {
  return [=](CSerAtomPlainBuffer& a) {
    CSerAtomPlainBuffer tb;
    tb.InitAtom(kZPClockTimeBaseCode);
    AppendClockStamp(tb, era);
    CSerAtomPlainBuffer du;
    du.InitAtom(kZPClockDurationCode);
    du.AppendInt64Item(unit);
    tb.AppendChild(du.GetRef());
    a.AppendChild(tb.GetRef());
  };
}
// A time base of two children, time stamp then duration, each wrapping a value record of an int64
// whole and a double fraction. TimeBaseOf(77, 0.25, 1000) sends era 77 + 0.25 and unit 1000 + 0.0.
Build TimeBaseOf(int64_t eraWhole, double eraFraction, int64_t unit) {
  return [=](CSerAtomPlainBuffer& a) {
    CSerAtomPlainBuffer tb;
    tb.InitAtom(kZPTimeBaseRecordCode);
    // Both tuples have to deduce to the same type for the braced list to compile, so the
    // duration's fraction is written 0.0; a plain 0 would make it an int.
    for (const auto& [code, whole, fraction] :
         {std::tuple{kZPTimeStampRecordCode, eraWhole, eraFraction},
          std::tuple{kZPDurationRecordCode, unit, 0.0}}) {
      CSerAtomPlainBuffer value;
      value.InitAtom(kZPTimeValueRecordCode);
      value.AppendInt64Item(whole);
      value.AppendDoubleItem(fraction);
      CSerAtomPlainBuffer outer;
      outer.InitAtom(code);
      outer.AppendChild(value.GetRef());
      tb.AppendChild(outer.GetRef());
    }
    a.AppendChild(tb.GetRef());
  };
}
Build Stamp(int64_t p) {
  return [=](CSerAtomPlainBuffer& a) { AppendClockStamp(a, p); };
}
// With false the request carries a null table, which replaces one that arrived earlier; the case
// "second table clears" relies on that to make Finish fail.
Build Table(bool withObject) {
  return [=](CSerAtomPlainBuffer& a) { AppendStreamTableObject(a, withObject ? MakeTable() : nullptr); };
}

const Request kSource{kZPHelloSourceTypeRequest, SourceAndSpecs()};
const Request kClock{kZPHelloClockTimeBase, ClockBase(5'000'000'000, 1000)};
// ScriptedPhones runs at now = 2,000,000, so this stamp gives T - P = 1,000,000 for each sample.
// Two of them have that mean and move kClock's era from 5,000,000,000 to 5,001,000,000.
const Request kSync{kZPHelloTimeSync, Stamp(1'000'000)};
const Request kTable{kZPHelloTableRequest, Table(true)};
const Request kDone{kZPHelloDone, nullptr};

// A case checks either thrown or finish: when thrown is not 0 the test stops before Finish, and
// the finish value is not compared.
struct DialogueCase {
  const char* name;
  std::vector<Request> requests;
  int32_t thrown;    // the code a request throws; 0 none
  UlqResult finish;  // Finish's result when nothing threw
};

// Runs the script; fills the replies written and the dialogue.
int32_t RunScript(ZPHelloDialogue& dialogue, const std::vector<Request>& requests,
                  std::vector<std::vector<uint8_t>>& replies, int64_t now) {
  // A throwing request ends the script, but replies gathered before it stay in the caller's
  // vector.
  return DialogueThrownCode([&] {
    for (const Request& request : requests) {
      // Checked before each request, as the connection loop does, so requests after 'hsDn', 'hsWU'
      // or the 100th are neither built nor handled.
      if (dialogue.IsOver()) break;
      CSerAtomPlainBuffer atom;
      atom.InitAtom(request.code);
      if (request.children) request.children(atom);
      CSerAtomPlainBuffer reply;
      if (dialogue.HandleRequest(atom.GetRef(), reply, now)) {
        const uint8_t* bytes = reply.GetData();
        // The bytes are copied because reply lives for one pass of the loop, while the tests read
        // the replies after the script has ended.
        replies.emplace_back(bytes, bytes + reply.GetTotalSize());
        // Needed for the statistics: HandleRequest only leaves a 'tSyn' sample pending, and this
        // call counts it. Without it Finish would find no samples and fail.
        dialogue.ReplyWritten();
      }
    }
  });
}

class HelloDialogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterStreamInfoClasses(); }
};

TEST_F(HelloDialogueTest, ScriptedPhones) {
  // 99 unknown requests plus the five put in front make 104, cut back to 100: the five that Finish
  // needs and 95 unknown ones, with no 'hsDn'.
  std::vector<Request> hundred(kZPHelloMaxRequests - 1, Request{MakeAtomCode("xxxx"), nullptr});
  hundred.insert(hundred.begin(), {kSource, kClock, kSync, kSync, kTable});
  hundred.resize(kZPHelloMaxRequests);
  // Request 101 carries a null table. Handling it would clear the table and make Finish fail, so
  // the expected success proves that the dialogue stopped at 100.
  hundred.push_back(Request{kZPHelloTableRequest, Table(false)});  // never read
  // Two cases need arithmetic, with T = 2,000,000. Stamps INT64_MIN and INT64_MAX give offsets
  // near +2^63 and -2^63 that almost cancel, so the mean is near 2,000,000 and Finish succeeds.
  // Stamps INT64_MIN and INT64_MIN + 1 both give about 2^63 + 2,000,000, a mean no int64 can hold,
  // so it fails. "no source type" succeeds because Finish does not require the phone's source.
  const std::vector<DialogueCase> cases = {
      {"complete", {kSource, kClock, kSync, kSync, kTable, kDone}, 0, kResultSuccess},
      {"no source type", {kClock, kSync, kSync, kTable, kDone}, 0, kResultSuccess},
      {"one clock sample", {kSource, kClock, kSync, kTable, kDone}, 0, kHandshakeFailed},
      {"clock era 0 is no time base",
       {kSource, {kZPHelloClockTimeBase, ClockBase(0, 1000)}, kSync, kSync, kTable, kDone}, 0, kHandshakeFailed},
      {"time base instead of clock",
       {kSource, {kZPHelloTimeBase, TimeBaseOf(77, 0.25, 1000)}, kSync, kSync, kTable, kDone}, 0, kResultSuccess},
      {"unknown request answered, dialogue goes on",
       {kSource, {MakeAtomCode("Zzzz"), nullptr}, {0, nullptr}, kClock, kSync, kSync, kTable, kDone}, 0,
       kResultSuccess},
      {"100 requests end the dialogue", hundred, 0, kResultSuccess},
      {"second table clears", {kSource, kClock, kSync, kSync, kTable, {kZPHelloTableRequest, Table(false)}, kDone},
       0, kHandshakeFailed},
      {"no table", {kSource, kClock, kSync, kSync, kDone}, 0, kHandshakeFailed},
      {"destination before spec list", {{kZPHelloSourceTypeRequest, SourceThenDestination()}}, kSerLayoutError, 0},
      {"source, specs and destination", {{kZPHelloSourceTypeRequest, SourceSpecsDestination()}, kClock, kSync,
                                         kSync, kTable, kDone}, 0, kResultSuccess},
      {"source without specs", {{kZPHelloSourceTypeRequest, SourceOnly()}, kClock, kSync, kSync, kTable, kDone}, 0,
       kResultSuccess},
      {"clock unit 0", {kSource, {kZPHelloClockTimeBase, ClockBase(5, 0)}, kSync, kSync, kTable, kDone}, 0,
       kHandshakeFailed},
      {"clock unit negative", {kSource, {kZPHelloClockTimeBase, ClockBase(5, -1000)}, kSync, kSync, kTable, kDone},
       0, kHandshakeFailed},
      {"time base unit 0", {kSource, {kZPHelloTimeBase, TimeBaseOf(77, 0.0, 0)}, kSync, kSync, kTable, kDone}, 0,
       kHandshakeFailed},
      {"time base fraction not finite",
       {kSource, {kZPHelloTimeBase, TimeBaseOf(77, std::nan(""), 1000)}, kSync, kSync, kTable, kDone}, 0,
       kHandshakeFailed},
      {"phone stamps at the ends of the range",
       {kSource, kClock, {kZPHelloTimeSync, Stamp(INT64_MIN)}, {kZPHelloTimeSync, Stamp(INT64_MAX)}, kTable, kDone},
       0, kResultSuccess},
      {"mean offset beyond the clock's range",
       {kSource, kClock, {kZPHelloTimeSync, Stamp(INT64_MIN)}, {kZPHelloTimeSync, Stamp(INT64_MIN + 1)}, kTable, kDone},
       0, kHandshakeFailed},
      {"target delay without profile", {{kZPHelloTargetDelayRequest, Stamp(1)}}, kSerLayoutError, 0},
      {"clock sample without stamp", {{kZPHelloTimeSync, nullptr}}, kSerLayoutError, 0},
      {"table of another class",
       {{kZPHelloTableRequest, [](CSerAtomPlainBuffer& a) {
          // An envelope holding just a class code as an int32, with no object after it; reading it
          // as a table has to throw.
          CSerAtomPlainBuffer envelope;
          envelope.InitAtom(kZPCountedPointerCode);
          envelope.AppendInt32Item(static_cast<int32_t>(kZPStreamTableClassCode));
          a.AppendChild(envelope.GetRef());
        }}},
       kSerLayoutError, 0},
  };
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the dialogue because the dialogue keeps a reference to it, not a copy. Both
    // are new for each case, so no samples or table carry over.
    ZPHelloAnswers answers;
    answers.ownSpecs = {ZPMakeModuleSpec("s", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
                        ZPMakeModuleSpec("r", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint)};
    ZPHelloDialogue dialogue(answers);
    std::vector<std::vector<uint8_t>> replies;
    EXPECT_EQ(static_cast<uint32_t>(RunScript(dialogue, c.requests, replies, 2'000'000)),
              static_cast<uint32_t>(c.thrown));
    if (c.thrown != 0) continue;
    CTimeBase setup;
    EXPECT_EQ(static_cast<uint32_t>(dialogue.Finish(setup)), static_cast<uint32_t>(c.finish));
  }
}

// Without a send endpoint every reply but 'STyK' and 'tSyn' is bare, and
// 'STyK' carries the destination and the two own specs.
TEST_F(HelloDialogueTest, RepliesWithoutSendEndpoint) {
  ZPHelloAnswers answers;
  answers.ownSpecs = {ZPMakeModuleSpec("s", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
                      ZPMakeModuleSpec("r", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint)};
  answers.destination.Destination << "this PC";
  ZPHelloDialogue dialogue(answers);
  std::vector<std::vector<uint8_t>> replies;
  const std::vector<Request> script = {
      {kZPHelloTargetDelayRequest, [](CSerAtomPlainBuffer& a) { AppendTargetDelayProfile(a, ZPTargetDelayProfile()); }},
      {kZPHelloMetadataRequest, Stamp(3)}, kTable, {kZPHelloTimeBase, TimeBaseOf(1, 0, 1)}, kSource, kSync,
      {MakeAtomCode("what"), nullptr}, {kZPHelloWakeUp, nullptr}};
  ASSERT_EQ(RunScript(dialogue, script, replies, 123456789), 0);
  // Eight requests but seven replies, since 'hsWU' ends the dialogue without one. Replies keep the
  // script's order: 0 to 3 are the bare ones, 4 is 'STyK', 5 'tSyn' and 6 'UnkK'.
  ASSERT_EQ(replies.size(), 7u);
  const uint32_t bare[] = {kZPHelloTargetDelayReply, kZPHelloMetadataReply, kZPHelloTableReply, kZPHelloTimeBase};
  for (size_t i = 0; i < 4; ++i) {
    const CSerAtomRef reply(replies[i].data());
    EXPECT_EQ(reply.GetCode(), bare[i]);
    EXPECT_EQ(reply.GetPayloadSize(), 0u);
  }
  CSerAtomCursor sourceType{CSerAtomRef(replies[4].data())};
  EXPECT_EQ(sourceType.atom.GetCode(), kZPHelloSourceTypeReply);
  EXPECT_STREQ(ReadDestinationDescription(sourceType).Destination.GetText(), "this PC");
  EXPECT_EQ(ReadCommunicatorSpecList(sourceType).size(), 2u);
  // The cursor reads items in order, so a null item here shows that nothing follows the spec list.
  EXPECT_TRUE(sourceType.NextItem(false).IsNull());
  CSerAtomCursor sync{CSerAtomRef(replies[5].data())};
  // The stamp sent back is the now given to HandleRequest, the same T that enters the sample's T -
  // P.
  EXPECT_EQ(ReadClockStamp(sync), 123456789);
  EXPECT_EQ(CSerAtomRef(replies[6].data()).GetCode(), kZPHelloUnknownReply);
  EXPECT_TRUE(dialogue.EndedWithWakeUp());
  // The metadata request carried a clock stamp, and the block records that child's atom code as
  // its type.
  EXPECT_EQ(dialogue.mMetadata.type, kZPClockStampCode);
  EXPECT_STREQ(dialogue.mPeerSource.Source.GetText(), "Phone\x01");
}

// The sample statistics: mean and deviation of T - P, the deviation 0 when
// rounding makes its numerator negative.
TEST_F(HelloDialogueTest, ClockSampleStatistics) {
  ZPHelloAnswers answers;
  ZPHelloDialogue dialogue(answers);
  std::vector<std::vector<uint8_t>> replies;
  // Offsets are 10,000 - 1,000 = 9,000 and 10,000 - 3,000 = 7,000. So S = 16,000, the mean is
  // 8,000, Q = 130,000,000 and S^2/n = 128,000,000, which leaves 2,000,000 under the root. Finish
  // works here without a 'hsDn'.
  ASSERT_EQ(RunScript(dialogue, {kClock, {kZPHelloTimeSync, Stamp(1000)}, {kZPHelloTimeSync, Stamp(3000)}, kTable},
                      replies, 10'000),
            0);
  CTimeBase setup;
  ASSERT_EQ(dialogue.Finish(setup), kResultSuccess);
  EXPECT_DOUBLE_EQ(dialogue.mMean, 8000.0);
  EXPECT_NEAR(dialogue.StandardDeviation(), std::sqrt(2'000'000.0), 1e-6);  // divisor n - 1 = 1
  EXPECT_EQ(setup.era.whole, 5'000'008'000);
  EXPECT_EQ(setup.unit.whole, 1000);
  EXPECT_EQ(dialogue.mComputedClock.era, 5'000'008'000);

  // Sets the sums directly, as StandardDeviation needs only these three. S^2/n is about 3e18 + 6e9
  // against Q = 3e18, so the numerator is near -6e9 and its root would be NaN without the clamp to
  // 0.
  ZPHelloDialogue same(answers);
  same.mSamples = 3;
  same.mSum = 3e9 + 3;
  same.mSumOfSquares = 3 * 1e18;  // rounding puts Q below S^2/n
  EXPECT_EQ(same.StandardDeviation(), 0.0);
}

// The setup era against python's exact fractions, offsets beyond the int64
// range included.
TEST_F(HelloDialogueTest, SetupTimeBaseMatchesExactMean) {
  const auto lines = atom_test::ReadVectors("setup_time_base_vectors", "tb", 3, true);
  // An empty vector file would otherwise let the loop below pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    SCOPED_TRACE(line.rest);
    // A vector line holds era, unit and n, then n pairs of t and p, then the expected era as whole
    // and fraction.
    const int64_t era = std::stoll(line.fields[0]);
    const int64_t unit = std::stoll(line.fields[1]);
    const int32_t n = std::stoi(line.fields[2]);
    std::istringstream rest(line.rest);
    ZPHelloAnswers answers;
    ZPHelloDialogue dialogue(answers);
    std::vector<std::vector<uint8_t>> replies;
    // The samples follow one script at a time because RunScript takes a single now and each sample
    // has its own t; the dialogue adds them up across calls. These two requests count towards the
    // limit of 100, so a line can hold at most 98 samples before RunScript silently skips the
    // rest.
    ASSERT_EQ(RunScript(dialogue, {{kZPHelloClockTimeBase, ClockBase(era, unit)}, kTable}, replies, 0), 0);
    double largest = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      int64_t t = 0, p = 0;
      rest >> t >> p;
      // Converted to double before fabs, since the magnitude of INT64_MIN does not fit in an
      // int64. The result scales the tolerance: with n = 2 and a largest stamp of 1e18 it allows
      // about 1,776 ns.
      largest = std::max({largest, std::fabs(static_cast<double>(t)), std::fabs(static_cast<double>(p))});
      ASSERT_EQ(RunScript(dialogue, {{kZPHelloTimeSync, Stamp(p)}}, replies, t), 0);
    }
    int64_t whole = 0;
    double fraction = 0.0;
    rest >> whole >> fraction;
    CTimeBase setup;
    ASSERT_EQ(dialogue.Finish(setup), kResultSuccess);
    EXPECT_EQ(setup.unit.whole, unit);
    // Sums of doubles: a few units in the last place of the largest stamp.
    const double tolerance = 1e-6 + 4.0 * n * largest * 0x1p-52;
    // The wholes are subtracted as integers first. Near 5e18 neighbouring doubles are 1,024 apart,
    // so converting each era on its own would lose the difference being measured.
    const double difference =
        static_cast<double>(whole - setup.era.whole) + (fraction - setup.era.fraction);
    EXPECT_LE(std::fabs(difference), tolerance) << whole << " " << fraction << " vs " << setup.era.whole << " "
                                                << setup.era.fraction;
  }
}

TEST(HelloCodeText, PrintableOrHex) {
  CStringBuilder text;
  // Both calls append to the same builder, so the final comparison also shows that earlier text is
  // kept. The second code consists of control characters and comes out as eight hex digits,
  // leading zero included.
  AppendHelloCode(text, MakeAtomCode("tSyn"));
  text << " ";
  AppendHelloCode(text, 0x01020304u);
  EXPECT_STREQ(text.GetText(), "'tSyn' 0x01020304");
}

}  // namespace
