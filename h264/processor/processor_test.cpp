#include "h264/processor/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "codec/bit_source_managers.h"
#include "h264/blitter/d2idurori.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "codec/ring_buffer_manager.h"
#include "h264/syntax/stream_info_tracker.h"
#include "h264/testing/fake_frame_store_host.h"
#include "h264/testing/h2_stream_builder.h"

namespace {

using Slice = H2StreamBuilder::SliceSpec;

const CTaskSpec kRunHere(false, umWait);

// A stream-info tracker (so pictures pass through the store as with a real
// primary) that records every processor call it gets as "<name>:<call>".
class RecordingBlitter : public H2StreamInfoTracker {
 public:
  RecordingBlitter(const char* blitterName, std::vector<std::string>* sink)
      : H2StreamInfoTracker(CRelayLoggerPtr()), name(blitterName), events(sink) {}

  void Record(const std::string& what) { events->push_back(name + ":" + what); }

  int32_t BeginRunSession(H2Processor* p) override {
    Record("BeginRunSession");
    if (beginRunResult != 0) return beginRunResult;
    return H2StreamInfoTracker::BeginRunSession(p);
  }
  void NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& s, bool changed) override {
    Record(changed ? "NewSPS changed" : "NewSPS same");
    H2StreamInfoTracker::NewSequenceParSet(s, changed);
  }
  void SequenceParSetChanging(const CCountedPtr<H2SequenceParSet>& s) override {
    Record("SPSChanging");
    H2StreamInfoTracker::SequenceParSetChanging(s);
  }
  void NewPictureParSet(const CCountedPtr<H2PictureParSet>& p, bool changed) override {
    Record(changed ? "NewPPS changed" : "NewPPS same");
    H2StreamInfoTracker::NewPictureParSet(p, changed);
  }
  int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool drop, int32_t depth) override {
    Record("CanDecode");
    const int32_t answer = H2StreamInfoTracker::CanDecode(picture, drop, depth);
    return decision >= 0 ? decision : answer;
  }
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t mode, int32_t threads, int32_t extra,
                       H2RefPicLists& lists) override {
    Record("BeginPicture");
    if (throwOnBeginPicture) throw kResultFail;
    return H2StreamInfoTracker::BeginPicture(picture, slice, mode, threads, extra, lists);
  }
  int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                       const CCountedPtr<H2Slice>& slice, int64_t position,
                       H2RefPicLists& lists) override {
    Record("ProcessSlice " + std::to_string(slice->first_mb_in_slice));
    const int32_t r = H2StreamInfoTracker::ProcessSlice(source, picture, slice, position, lists);
    slicesProcessed.fetch_add(1);
    return r;
  }
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* damaged,
                     int32_t type) override {
    Record("EndPicture " + std::to_string(type));
    return H2StreamInfoTracker::EndPicture(picture, damaged, type);
  }
  void PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record) override {
    Record("Peek " + std::to_string(data[0] & 31));
    H2StreamInfoTracker::PeekNALUnit(data, length, record);
  }
  void EndNALUnit() override { Record("EndNAL"); }
  void FrameBufferAdded(const CCountedPtr<H2FrameBuffer>&) override { Record("FrameBufferAdded"); }
  void FrameAdded(const CCountedPtr<H2Frame>&) override { Record("FrameAdded"); }
  void BeginFlush(const int32_t* code) override {
    Record("BeginFlush " + std::to_string(*code));
    H2StreamInfoTracker::BeginFlush(code);
  }
  void EndFlush(const int32_t* code) override {
    Record("EndFlush " + std::to_string(*code));
    H2StreamInfoTracker::EndFlush(code);
  }
  void BitstreamPictureStart(int32_t level) override {
    Record("PicStart " + std::to_string(level));
    H2StreamInfoTracker::BitstreamPictureStart(level);
  }
  void CompleteRunSession(const int32_t* code) override {
    Record("Complete " + std::to_string(*code));
    H2StreamInfoTracker::CompleteRunSession(code);
  }
  void CleanupRunSession() override {
    Record("Cleanup");
    H2StreamInfoTracker::CleanupRunSession();
  }
  void BeginApplyChanges() override {
    H2StreamInfoTracker::BeginApplyChanges();
    if (onIntraPicture) onIntraPicture();
  }

  std::string name;
  std::vector<std::string>* events;
  int32_t beginRunResult = 0;
  int32_t decision = -1;
  bool throwOnBeginPicture = false;
  std::atomic<int32_t> slicesProcessed{0};
  std::function<void()> onIntraPicture;
};
using RecordingBlitterPtr = CCountedPtr<RecordingBlitter>;

// The blitter the next processor puts into slot 0.
D2IduroriBasePtr gSlot0;
D2IduroriBasePtr TakeSlot0(H2Processor*) {
  D2IduroriBasePtr blitter = gSlot0;
  gSlot0.Clear();
  return blitter;
}

// A processor over a finished stream: its run reads to the end of input on
// the test's thread. Slot 0 holds the recording blitter "A".
struct Harness {
  // A null manager reads stream; a given one (a ring) is read instead.
  explicit Harness(const std::vector<uint8_t>& stream, const CBitSourceManagerPtr& input = {})
      : bytes(stream),
        logger(new CDumpChannelLogger()),
        emitter(new CFakePlaneEmitter()) {
    bytes.resize(bytes.size() + 16, 0);  // word loads behind the end
    manager = new CBitSourceInlineManager(bytes.data(), int32_t(stream.size()), CRelayLoggerPtr());
    a = new RecordingBlitter("A", &events);
    gSlot0 = a.Get();
    const CDeinterlaceMode deinterlace(1, 1);
    processor = new H2Processor(input ? input : CBitSourceManagerPtr(manager.Get()),
                                XDVideoEmitterPtr(emitter.Get()), CRelayLoggerPtr(logger.Get()),
                                CImageFormat(0), &deinterlace, nullptr, false, 1, 0, 0, -1, 0,
                                nullptr, nullptr, TakeSlot0);
  }
  RecordingBlitterPtr Add(const char* name) {
    RecordingBlitterPtr b(new RecordingBlitter(name, &events));
    EXPECT_GE(processor->AddBlitter(D2IduroriBasePtr(b.Get())), 0);
    return b;
  }
  int32_t Run() { return processor->Start(false, kRunHere); }
  // The events that start with one of the prefixes, in order.
  std::vector<std::string> Only(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& e : events) {
      for (const char* p : prefixes) {
        if (e.find(p) != std::string::npos) {
          out.push_back(e);
          break;
        }
      }
    }
    return out;
  }
  bool Logged(const char* text) { return logger->Joined().find(text) != std::string::npos; }

  std::vector<uint8_t> bytes;
  CCountedPtr<CDumpChannelLogger> logger;
  CCountedPtr<CFakePlaneEmitter> emitter;
  CCountedPtr<CBitSourceInlineManager> manager;
  std::vector<std::string> events;
  RecordingBlitterPtr a;
  H2ProcessorPtr processor;
};

std::vector<uint8_t> MarkerPayload(bool marker) {
  std::vector<uint8_t> p = {0xa1, 0xf6, 0x20, 0x82, 0xbb, 0x2c, 0x4d, 0x89,
                            0xba, 0xda, 0x38, 0xf9, 0x5b, 0x2a, 0x45, 0x56, 1, 2};
  if (!marker) p[15] ^= 1;
  return p;
}

// ---------------------------------------------------------------------------
// Run loop

TEST(H2ProcessorRunTest, CallOrderPerNalUnit) {
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true, .sliceType = 2});
  Harness h(s.Bytes());
  h.Add("B");
  EXPECT_EQ(h.Run(), 0);
  const std::vector<std::string> expected = {
      "A:BeginRunSession", "B:BeginRunSession",
      // SPS: a picture start at level 2, then the unit.
      "A:PicStart 2", "B:PicStart 2", "A:Peek 7", "B:Peek 7", "A:NewSPS changed",
      "B:NewSPS changed", "A:EndNAL", "B:EndNAL",
      // PPS: level 3 is weaker than 2, no signal.
      "A:Peek 8", "B:Peek 8", "A:NewPPS changed", "B:NewPPS changed", "A:EndNAL", "B:EndNAL",
      // The slice: only the primary is asked; both begin and process.
      "A:Peek 5", "B:Peek 5", "A:CanDecode", "A:BeginPicture", "B:BeginPicture",
      "A:ProcessSlice 0", "B:ProcessSlice 0", "A:EndNAL", "B:EndNAL",
      // End of input: completion, the last picture, clean-up.
      "A:Complete 0", "B:Complete 0", "A:EndPicture 0", "B:EndPicture 0", "A:Cleanup",
      "B:Cleanup"};
  EXPECT_EQ(h.Only({":BeginRun", ":PicStart", ":Peek", ":New", ":CanDecode", ":BeginPicture",
                    ":ProcessSlice", ":EndNAL", ":Complete", ":EndPicture", ":Cleanup"}),
            expected);
  EXPECT_TRUE(h.Logged("H2Processor reached input EOF."));
  EXPECT_EQ(h.processor->GetSyntaxState(), 3);
  EXPECT_FALSE(h.processor->IsRunning());
}

TEST(H2ProcessorRunTest, PictureStartLevels) {
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true});
  // A bare slice of a new picture signals level 4; its second slice nothing.
  s.Slice({.sliceType = 0, .frameNum = 1, .pocLsb = 2});
  s.Slice({.sliceType = 0, .firstMb = 2, .frameNum = 1, .pocLsb = 2});
  // Delimiter, SPS, PPS, SEI, slice: one signal, at level 1.
  s.Delimiter(2).Sps().Pps().Sei(5, MarkerPayload(false));
  s.Slice({.sliceType = 0, .frameNum = 2, .pocLsb = 4});
  // An SEI after a slice signals 3; the slice behind it adds nothing.
  s.Sei(5, MarkerPayload(false)).Slice({.sliceType = 0, .frameNum = 3, .pocLsb = 6});
  // End of sequence does not end the picture and signals nothing.
  s.Nal(0, 10, {});
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Only({"A:PicStart"}),
            (std::vector<std::string>{"A:PicStart 2", "A:PicStart 4", "A:PicStart 1",
                                      "A:PicStart 3"}));
  EXPECT_EQ(h.Only({"A:BeginPicture"}).size(), 4u);
  EXPECT_EQ(h.Only({"A:ProcessSlice"}).size(), 5u);
}

TEST(H2ProcessorRunTest, SlicesBeforeParameterSetsAreDroppedSilently) {
  H2StreamBuilder s;
  s.Slice({.idr = true}).Slice({.idr = true, .firstMb = 1});
  s.Sps().Slice({.idr = true});  // still no PPS
  s.Pps().Slice({.idr = true, .idrPicId = 1});
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  // Every unit reached the blitters, but only the last slice was decoded.
  EXPECT_EQ(h.Only({"A:Peek"}).size(), 6u);
  EXPECT_EQ(h.Only({"A:BeginPicture", "A:ProcessSlice"}),
            (std::vector<std::string>{"A:BeginPicture", "A:ProcessSlice 0"}));
  EXPECT_FALSE(h.Logged("Slice header failed."));
  EXPECT_EQ(h.processor->GetSliceCount(), 1);
}

TEST(H2ProcessorRunTest, BeginRunSessionFailureCleansUpWhatBegan) {
  struct Case {
    int32_t primary;
    int32_t failing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The primary (slot 1) first, then slots 0, 2, 3; the secondaries that
      // began are cleaned up highest first, the primary last.
      {1, 3,
       {"B:BeginRunSession", "A:BeginRunSession", "C:BeginRunSession", "D:BeginRunSession",
        "C:Cleanup", "A:Cleanup", "B:Cleanup"}},
      // A failing primary ends the run at once.
      {0, 0, {"A:BeginRunSession"}},
  };
  for (const Case& c : cases) {
    H2StreamBuilder s;
    s.Sps().Pps().Slice({.idr = true});
    Harness h(s.Bytes());
    RecordingBlitterPtr blitters[4] = {h.a, h.Add("B"), h.Add("C"), h.Add("D")};
    h.processor->SetPrimaryBlitterIndex(c.primary);
    blitters[c.failing]->beginRunResult = kResultFail;
    EXPECT_EQ(h.Run(), kCommandResultCouldNotInit);
    EXPECT_EQ(h.Only({":BeginRun", ":Cleanup", ":Peek"}), c.expected);
    EXPECT_TRUE(h.Logged(c.failing == c.primary
                             ? "BeginRunSession() failed, error"
                             : "BeginRunSession() for a secondary blitter failed, error"));
    EXPECT_FALSE(h.processor->IsRunning());
  }
}

TEST(H2ProcessorRunTest, PrimaryPicTypeMerge) {
  struct Case {
    int32_t declared;
    uint32_t kinds;
    int32_t type;
    bool mismatch;
  };
  const Case cases[] = {
      {-1, 0x05, 1, false},  // no delimiter: I and P witnessed
      {-1, 0x06, 2, false},  // no delimiter: I and B
      {0, 0x05, 1, true},    // declared I only, P slices seen
      {7, 0x04, 7, true},    // declared all kinds, only I seen
      {2, 0x07, 2, false},   // agreement
      {8, 0x04, 0, true},    // an invalid declaration adds no kinds
      {3, 0x01, 6, true},    // SI declared, P seen: {SI, P} is type 6
      {-1, 0x00, -1, false},
  };
  for (const Case& c : cases) {
    bool mismatch = false;
    EXPECT_EQ(H2Processor::MergePrimaryPicType(c.declared, c.kinds, &mismatch), c.type)
        << c.declared << " " << c.kinds;
    EXPECT_EQ(mismatch, c.mismatch) << c.declared << " " << c.kinds;
  }
  // Every kind set against an independent search over the kinds table.
  const uint32_t kinds[8] = {0x04, 0x05, 0x07, 0x10, 0x18, 0x14, 0x1D, 0x1F};
  for (uint32_t set = 1; set < 32; ++set) {
    int32_t smallest = -1;
    for (int32_t t = 7; t >= 0; --t) {
      if ((set & kinds[t]) == set) smallest = t;
    }
    EXPECT_EQ(H2Processor::WitnessedPrimaryPicType(set), smallest) << set;
  }

  // In a run: a delimiter that says I only, over a picture with I and P
  // slices: the warning, and EndPicture receives 1.
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true});
  s.Delimiter(0).Slice({.frameNum = 1, .pocLsb = 2});
  s.Slice({.sliceType = 0, .firstMb = 1, .frameNum = 1, .pocLsb = 2});
  // No delimiter for the third picture: its I and B slices decide.
  s.Slice({.frameNum = 2, .pocLsb = 4});
  s.Slice({.sliceType = 1, .firstMb = 1, .frameNum = 2, .pocLsb = 4});
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Only({"A:EndPicture"}),
            (std::vector<std::string>{"A:EndPicture 0", "A:EndPicture 1", "A:EndPicture 2"}));
  EXPECT_TRUE(h.Logged("Primary pic type 0 doesn't match witnessed type 1 (could be lost slices.)"));
  EXPECT_FALSE(h.Logged("Primary pic type -1"));
}

TEST(H2ProcessorRunTest, MarkerSeiNudgesOnlyWhenAsked) {
  for (const bool nudge : {false, true}) {
    H2StreamBuilder s;
    s.Sps().Pps().Slice({.idr = true});
    // The marker twice: the second finds no picture and does nothing.
    s.Sei(5, MarkerPayload(true)).Sei(5, MarkerPayload(true));
    s.Slice({.sliceType = 0, .frameNum = 1, .pocLsb = 2});
    Harness h(s.Bytes());
    h.processor->SetNudgeOnMarker(nudge);
    EXPECT_EQ(h.Run(), 0);
    const std::vector<std::string> order = h.Only({"A:Peek 6", "A:EndPicture", "A:Peek 1"});
    const std::vector<std::string> expected =
        nudge ? std::vector<std::string>{"A:Peek 6", "A:EndPicture 0", "A:Peek 6", "A:Peek 1",
                                         "A:EndPicture 1"}
              : std::vector<std::string>{"A:Peek 6", "A:Peek 6", "A:Peek 1", "A:EndPicture 0",
                                         "A:EndPicture 1"};
    EXPECT_EQ(order, expected) << nudge;
    // The nudge signals level 1; the slice behind it then signals nothing.
    const std::vector<std::string> starts =
        nudge ? std::vector<std::string>{"A:PicStart 2", "A:PicStart 3", "A:PicStart 1"}
              : std::vector<std::string>{"A:PicStart 2", "A:PicStart 3"};
    EXPECT_EQ(h.Only({"A:PicStart"}), starts);
  }
}

TEST(H2ProcessorRunTest, MarkerIsNeverKeptAsUserData) {
  for (const bool marker : {false, true}) {
    H2StreamBuilder s;
    s.Sps().Pps().Slice({.idr = true}).Sei(5, MarkerPayload(marker));
    Harness h(s.Bytes());
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(bool(h.processor->GetPendingUserData()), !marker);
  }
}

TEST(H2ProcessorRunTest, PendingUserDataIsCapped) {
  struct Case {
    int32_t units;
    int32_t bytes;
    int32_t kept;
  };
  const Case cases[] = {
      {100, 20, H2Processor::kMaxPendingUserDataItems},  // the item cap
      {30, 60000, 17},                                   // the byte cap: 17 x 60,000 fit 1 MiB
  };
  for (const Case& c : cases) {
    H2StreamBuilder s;
    s.Sps().Pps();
    for (int32_t i = 0; i < c.units; ++i) s.Sei(4, std::vector<uint8_t>(size_t(c.bytes), 0x41));
    Harness h(s.Bytes());
    EXPECT_EQ(h.Run(), 0);
    const H2BitstreamUserDataPtr& pending = h.processor->GetPendingUserData();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->itemCount, c.kept);
    int32_t listed = 0;
    for (MDUserDataItem* item = pending->mFirst; item != nullptr; item = item->mNext) ++listed;
    EXPECT_EQ(listed, c.kept);
  }
  // A slice lets the next payloads in again.
  H2StreamBuilder s;
  s.Sps().Pps();
  for (int32_t i = 0; i < 70; ++i) s.Sei(4, {1, 2, 3});
  s.Slice({.idr = true}).Sei(4, {9, 8, 7, 6});
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  ASSERT_TRUE(h.processor->GetPendingUserData());
  EXPECT_EQ(h.processor->GetPendingUserData()->itemCount, 1);
  const auto* item = static_cast<const H2UserDataItem*>(h.processor->GetPendingUserData()->mFirst);
  ASSERT_EQ(item->length, 4);
  EXPECT_EQ(std::vector<uint8_t>(item->data, item->data + 5), (std::vector<uint8_t>{9, 8, 7, 6, 0}));
}

TEST(H2ProcessorRunTest, AHundredThousandSeiUnitsStayBounded) {
  H2StreamBuilder s;
  s.Sps().Pps();
  for (int32_t i = 0; i < 100000; ++i) s.Sei(5, MarkerPayload(false));
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.processor->GetPendingUserData()->itemCount, H2Processor::kMaxPendingUserDataItems);
  EXPECT_EQ(h.processor->GetNALStatistics().headerByte.count, 100002);
}

TEST(H2ProcessorRunTest, ParameterSetRepeatsAndChanges) {
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true});
  s.Sps().Pps();  // equal: nothing changes
  s.Slice({.sliceType = 0, .frameNum = 1, .pocLsb = 2});
  s.Sps(3, 2);  // different: the store is flushed and the PPSs dropped
  s.Slice({.idr = true, .idrPicId = 1});  // waits for a PPS
  s.Pps().Slice({.idr = true, .idrPicId = 2});
  // A PPS id beyond 255 is refused.
  H2BitWriter bad;
  bad.Ue(256), bad.Ue(0), bad.Trailing();
  s.Nal(3, 8, bad.Bytes());
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Only({"A:New", "A:SPSChanging", "A:BeginFlush", "A:EndFlush", "A:BeginPicture"}),
            (std::vector<std::string>{"A:NewSPS changed", "A:NewPPS changed", "A:BeginPicture",
                                      "A:NewSPS same", "A:NewPPS same", "A:BeginPicture",
                                      "A:SPSChanging", "A:BeginFlush 0", "A:EndFlush 0",
                                      "A:NewSPS changed", "A:NewPPS changed", "A:BeginPicture"}));
  EXPECT_TRUE(h.Logged("PPS parsing failed."));
  int32_t width = 0, height = 0;
  ASSERT_TRUE(h.processor->GetPictureSize(&width, &height));
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 32);
}

// A run on the runner's own thread survives an exception out of an
// iteration: clean-up, and the run ends (0x8BF90004) with its last line.
TEST(H2ProcessorRunTest, ExceptionLeavingAnIterationEndsTheRun) {
  CRingBufferManagerPtr ring(new CRingBufferManager(nullptr, CRelayLoggerPtr(), 1 << 16, 1024, 0.5f));
  Harness h({}, CBitSourceManagerPtr(ring.Get()));
  h.Add("B");
  h.a->throwOnBeginPicture = true;
  ASSERT_EQ(h.processor->Start(false, CTaskSpec(true, umWait)), 0);
  ASSERT_TRUE(WaitUntil([&] { return h.processor->IsRunning(); }));
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true}).Delimiter(0).Nal(0, 12, std::vector<uint8_t>(1024, 0xFF));
  s.Delimiter(0);
  ASSERT_EQ(ring->Write(s.Bytes().data(), int32_t(s.Bytes().size())), int32_t(s.Bytes().size()));
  ASSERT_TRUE(WaitUntil([&] { return !h.processor->IsRunning(); }));
  // (The runner may still be winding down: Stop waits for it.)
  h.processor->Stop(mdSkipAll, CTaskSpec(false, umHardUnblock));
  EXPECT_EQ(h.processor->GetRunState(), kRunStateNotRunning);
  EXPECT_TRUE(h.Logged("Exception leaking from Run()."));
  EXPECT_TRUE(h.Logged("H2Processor done running, 0 frames processed."));
  EXPECT_EQ(h.Only({":BeginPicture", ":Complete", ":Cleanup"}),
            (std::vector<std::string>{"A:BeginPicture", "A:Cleanup", "B:Cleanup"}));
}

// Aborts at the unit it is told; drops pictures when asked.
class FakeController : public XDVideoPerformanceController {
 public:
  void SequenceChanged() override { ++sequences; }
  void ApplyChanges() override {}
  bool ShouldDiscardPicture(const CPictureTraits&, const CCountedPtr<CBitstreamTag>&, int32_t,
                            void*) override {
    ++asked;
    return discard;
  }
  bool ShouldAbort() override { return ++polls == abortAt; }
  void RunEnding(XDSkipOutput* skip) override { endSkip = *skip; }
  int32_t sequences = 0;
  int32_t asked = 0;
  bool discard = false;
  int32_t polls = 0;
  int32_t abortAt = -1;
  int32_t endSkip = -1;
};

TEST(H2ProcessorRunTest, DroppedPicturesAreStillOutputAndAbortDiscards) {
  H2StreamBuilder s;
  s.Sps().Pps();
  for (int32_t i = 0; i < 4; ++i) s.Slice({.idr = true, .idrPicId = i % 2});
  {
    // The primary asks and the controller drops: no blitter begins a
    // picture, yet every picture is stored and output in order.
    Harness h(s.Bytes());
    CCountedPtr<FakeController> controller(new FakeController());
    controller->discard = true;
    h.processor->SetPerformanceController(XDVideoPerformanceControllerPtr(controller.Get()));
    h.a->decision = kD2Ask;
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(controller->asked, 4);
    EXPECT_EQ(controller->sequences, 1);
    EXPECT_EQ(controller->endSkip, mdSkipNone);
    EXPECT_TRUE(h.Only({"A:BeginPicture", "A:ProcessSlice", "A:EndPicture"}).empty());
    EXPECT_EQ(h.emitter->emittedIds.size(), 4u);
    // Four I frames counted by structure and type (frame 3, I 1: at
    // index value - 1), each a full frame of type I.
    EXPECT_EQ(h.processor->GetStructureCount(2), 4);
    EXPECT_EQ(h.processor->GetStructureTypeCount(2, 0), 4);
    EXPECT_EQ(h.processor->GetTypeCount(0), 4);
    EXPECT_EQ(h.processor->GetProcessorTypeCount(0), 4);
  }
  {
    // An abort at the fifth poll (after SPS, PPS and two pictures): run end
    // with mdSkipAll, nothing waiting is output.
    Harness h(s.Bytes());
    CCountedPtr<FakeController> controller(new FakeController());
    controller->abortAt = 5;
    h.processor->SetPerformanceController(XDVideoPerformanceControllerPtr(controller.Get()));
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.Only({"A:Complete", "A:BeginPicture"}),
              (std::vector<std::string>{"A:BeginPicture", "A:BeginPicture", "A:Complete 3"}));
    EXPECT_EQ(controller->endSkip, mdSkipAll);
    EXPECT_TRUE(h.Logged("H2Processor received an abort signal from its performance controller."));
  }
}

// Commands reach the run loop between NAL units of a run on the runner's
// own thread, over a ring that the test writes.
TEST(H2ProcessorRunTest, CommandsBetweenUnits) {
  CRingBufferManagerPtr ring(new CRingBufferManager(nullptr, CRelayLoggerPtr(), 1 << 16, 1024, 0.5f));
  Harness h({}, CBitSourceManagerPtr(ring.Get()));
  ASSERT_EQ(h.processor->Start(false, CTaskSpec(true, umWait)), 0);
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true}).Slice({.sliceType = 0, .frameNum = 1, .pocLsb = 2});
  // Units behind the last slice, so that the NAL source cuts it while the
  // ring stays open: a delimiter and filler data beyond its look-ahead.
  s.Delimiter(1).Nal(0, 12, std::vector<uint8_t>(1024, 0xFF)).Delimiter(1);
  ASSERT_EQ(ring->Write(s.Bytes().data(), int32_t(s.Bytes().size())), int32_t(s.Bytes().size()));
  ASSERT_TRUE(WaitUntil([&] { return h.a->slicesProcessed.load() == 2; }))
      << h.a->slicesProcessed.load();
  const CTaskSpec soft(false, umSoftUnblock);
  // During a picture: it is ended and flushed with every waiting picture.
  EXPECT_EQ(h.processor->Flush(mdSkipAll, soft), 0);
  // No picture now: nothing happens, twice.
  EXPECT_EQ(h.processor->Nudge(soft), 0);
  EXPECT_EQ(h.processor->Nudge(soft), 0);
  EXPECT_EQ(h.processor->SetOutputInDecodingOrder(true, mdSkipNone, soft), 0);
  EXPECT_EQ(h.processor->GetPictureLatency(), -1 + h.processor->GetMaxDecFrameBuffering());
  // No worker time since the reset: the load answers 1.
  EXPECT_EQ(h.processor->ResetLoadStats(soft), 0);
  EXPECT_EQ(h.processor->GetWorkerLoad(), 1.0);
  EXPECT_EQ(h.processor->Stop(mdSkipAll, CTaskSpec(false, umHardUnblock)), 0);
  // (The delimiters' picture starts race with the commands: left out.)
  EXPECT_EQ(h.Only({"A:EndPicture", "A:BeginFlush", "A:EndFlush", "A:Complete"}),
            (std::vector<std::string>{"A:EndPicture 0", "A:EndPicture 1", "A:BeginFlush 3",
                                      "A:EndFlush 3", "A:Complete 3"}));
  EXPECT_TRUE(h.emitter->emittedIds.empty());
  EXPECT_TRUE(h.Logged("H2Processor received a quit command."));
  // Each command is reported on the client-events channel where it is sent
  // and where it is performed.
  const std::string events = h.logger->Channel(H2Processor::kClientEventsChannel);
  EXPECT_NE(events.find(": SendCommand: [CCommand:Flush("), std::string::npos) << events;
  EXPECT_NE(events.find(", send result = 0."), std::string::npos);
  EXPECT_NE(events.find(": DoPerformCommand: [CCommand:Nudge("), std::string::npos);
  EXPECT_NE(events.find(", perform result = 0."), std::string::npos);
  EXPECT_NE(events.find(": Flush store."), std::string::npos);
}

// ---------------------------------------------------------------------------
// Slots

TEST(H2ProcessorSlotTest, FifthRefusedPrimaryNotRemovable) {
  Harness h({});
  EXPECT_EQ(h.processor->GetBlitterCount(), 1);
  RecordingBlitterPtr b = h.Add("B");
  h.Add("C");
  h.Add("D");
  RecordingBlitterPtr e(new RecordingBlitter("E", &h.events));
  EXPECT_EQ(h.processor->AddBlitter(D2IduroriBasePtr(e.Get())), -1);
  EXPECT_EQ(h.processor->GetBlitterCount(), 4);
  // The primary, an empty or a bad slot cannot be removed.
  EXPECT_FALSE(h.processor->RemoveBlitter(0));
  EXPECT_FALSE(h.processor->RemoveBlitter(4));
  EXPECT_FALSE(h.processor->RemoveBlitter(-1));
  h.processor->SetPrimaryBlitterIndex(7);
  EXPECT_EQ(h.processor->GetPrimaryBlitterIndex(), 0);
  // Moved first, the old primary can go.
  h.processor->SetPrimaryBlitterIndex(1);
  EXPECT_TRUE(b->isPrimary);
  EXPECT_FALSE(h.a->isPrimary);
  EXPECT_EQ(h.processor->RemoveBlitter(0).Get(), static_cast<D2IduroriBase*>(h.a.Get()));
  EXPECT_FALSE(h.processor->RemoveBlitter(0));
  EXPECT_EQ(h.processor->AddBlitter(D2IduroriBasePtr(e.Get())), 0);
  const std::string events = h.logger->Channel(H2Processor::kClientEventsChannel);
  EXPECT_NE(events.find("Add blitter (anonymous namespace)::RecordingBlitter."), std::string::npos)
      << events;
  EXPECT_NE(events.find("Switching to primary blitter (anonymous namespace)::RecordingBlitter (1)."),
            std::string::npos);
  EXPECT_NE(events.find("Remove blitter (anonymous namespace)::RecordingBlitter (0)."),
            std::string::npos);
}

TEST(H2ProcessorSlotTest, BlitterAddedWhileRunningGetsTheDpbFirst) {
  H2StreamBuilder s;
  s.Sps(2, 2, 66, 30, 2).Pps().Slice({.idr = true});
  s.Slice({.sliceType = 0, .frameNum = 1, .pocLsb = 2});
  s.Slice({.frameNum = 2, .pocLsb = 4});  // the change window of this I picture adds E
  Harness h(s.Bytes());
  RecordingBlitterPtr e(new RecordingBlitter("E", &h.events));
  int32_t frames = -1;
  h.a->onIntraPicture = [&] {
    if (h.processor->GetPictureCount() != 2) return;
    frames = h.processor->GetFrameStore()->GetFrameCount();
    EXPECT_EQ(h.processor->AddBlitter(D2IduroriBasePtr(e.Get())), 1);
  };
  EXPECT_EQ(h.Run(), 0);
  ASSERT_EQ(frames, 2);
  // The two stored frames replayed, then the new picture's own buffer.
  EXPECT_EQ(h.Only({"E:BeginRunSession", "E:Frame", "E:BeginPicture"}),
            (std::vector<std::string>{"E:BeginRunSession", "E:FrameBufferAdded", "E:FrameAdded",
                                      "E:FrameBufferAdded", "E:FrameAdded", "E:FrameBufferAdded",
                                      "E:BeginPicture", "E:FrameAdded"}));
}

TEST(H2ProcessorSlotTest, DestructionLinesInOrder) {
  H2StreamBuilder s;
  s.Sps().Pps().Slice({.idr = true});
  Harness h(s.Bytes());
  EXPECT_EQ(h.Run(), 0);
  h.processor.Clear();
  const std::string events = h.logger->Channel(H2Processor::kClientEventsChannel);
  const size_t construction = events.find(": Construction.");
  const size_t threads = events.find(": Threads up.");
  const size_t down = events.find(": Tear down.");
  const size_t blitters = events.find(": Blitters down.");
  const size_t destruction = events.find(": Destruction.");
  ASSERT_NE(destruction, std::string::npos) << events;
  EXPECT_LT(construction, threads);
  EXPECT_LT(threads, down);
  EXPECT_LT(down, blitters);
  EXPECT_LT(blitters, destruction);
  EXPECT_NE(events.find(": Input EOF."), std::string::npos);
}

int32_t gReportCalls = 0;
void NineteenRecords(D2IduroriStructCheckRecord* record) {
  ++gReportCalls;
  D2IduroriLocalStructSizes(record);
  record->count = 19;
}
void MatchingRecords(D2IduroriStructCheckRecord* record) {
  ++gReportCalls;
  D2IduroriLocalStructSizes(record);
}

TEST(H2ProcessorSlotTest, StructCheckFailureFailsConstruction) {
  const D2IduroriUnitBuilds saved = D2IduroriBuildRecord(kD2FrontUnit);
  const bool passed = D2IduroriStructChecksPassed();
  auto make = [](const CRelayLoggerPtr& logger) {
    const CDeinterlaceMode deinterlace(1, 1);
    return H2ProcessorPtr(new H2Processor(CBitSourceManagerPtr(), XDVideoEmitterPtr(), logger,
                                          CImageFormat(0), &deinterlace, nullptr, true, 32, 0, 0,
                                          -1, 0, nullptr, nullptr));
  };
  for (D2IduroriStructReport& report : D2IduroriBuildRecord(kD2FrontUnit).structReport) {
    report = &NineteenRecords;
  }
  D2IduroriResetStructChecks();
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  int32_t thrown = 0;
  try {
    make(CRelayLoggerPtr(logger.Get()));
  } catch (int32_t code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kD2StructCheckFailed);
  EXPECT_FALSE(logger->Joined().empty());
  // Matching records: the first processor checks, the second does not.
  for (D2IduroriStructReport& report : D2IduroriBuildRecord(kD2FrontUnit).structReport) {
    report = &MatchingRecords;
  }
  D2IduroriResetStructChecks();
  gReportCalls = 0;
  H2ProcessorPtr first = make(CRelayLoggerPtr());
  EXPECT_EQ(gReportCalls, 1);
  H2ProcessorPtr second = make(CRelayLoggerPtr());
  EXPECT_EQ(gReportCalls, 1);
  ASSERT_TRUE(first->GetBlitter(0));
  EXPECT_NE(dynamic_cast<D2Idurori*>(first->GetBlitter(0).Get()), nullptr);
  first.Clear();
  second.Clear();
  D2IduroriBuildRecord(kD2FrontUnit) = saved;
  D2IduroriResetStructChecks();
  if (passed) D2IduroriRunStructChecksOnce(CRelayLoggerPtr());
}

TEST(H2ProcessorSlotTest, WorkerAndTaskLimits) {
  struct Case {
    int32_t threads, processors, tasks, workers, limit;
  };
  const Case cases[] = {{0, 8, -1, 1, 32},  {1, 8, -1, 1, 32},   {32, 12, -1, 12, 768},
                        {3, 8, -1, 3, 64},  {4, 8, 0, 4, 128},   {2, 8, 500, 2, 500}};
  for (const Case& c : cases) {
    const int32_t workers = H2Processor::WorkerCountFor(c.threads, c.processors);
    EXPECT_EQ(workers, c.workers) << c.threads;
    EXPECT_EQ(H2Processor::TaskLimitFor(c.tasks, workers), c.limit) << c.threads;
  }
}

// ---------------------------------------------------------------------------
// Stream information

TEST(H2ProcessorInfoTest, NamesWithAndWithoutSps) {
  {
    Harness h({});
    const char* profile = "x";
    const char* level = "x";
    EXPECT_EQ(h.processor->GetFormatDescription(&profile, &level), nullptr);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(level, nullptr);
    EXPECT_FALSE(h.processor->GetPictureSize(nullptr, nullptr));
    EXPECT_EQ(h.processor->GetColorSpec().mSpec, 0x02020205u);
    EXPECT_EQ(h.processor->GetActiveSpsId(), -1);
  }
  struct Case {
    int32_t profile, level;
    const char* profileName;
    const char* levelName;
  };
  // The tables, with values no stream of ours gets through the SPS reader.
  const Case names[] = {{44, 9, "CAVLC 4:4:4 Intra", "Unknown"}, {118, 53, "Unknown", "Unknown"},
                        {244, 42, "High 4:4:4", "4.2"},         {86, 11, "Scalable High", "1.1"}};
  for (const Case& c : names) {
    EXPECT_STREQ(H2Processor::ProfileName(c.profile), c.profileName);
    EXPECT_STREQ(H2Processor::LevelName(c.level), c.levelName);
  }
  // From the active SPS.
  const Case cases[] = {{66, 31, "Baseline", "3.1"}, {77, 13, "Main", "1.3"}, {100, 52, "High", "5.2"}};
  for (const Case& c : cases) {
    H2StreamBuilder s;
    s.Sps(2, 2, c.profile, c.level);
    Harness h(s.Bytes());
    EXPECT_EQ(h.Run(), 0);
    const char* profile = nullptr;
    const char* level = nullptr;
    ASSERT_STREQ(h.processor->GetFormatDescription(&profile, &level), "H.264") << c.profile;
    EXPECT_STREQ(profile, c.profileName);
    EXPECT_STREQ(level, c.levelName);
    EXPECT_EQ(h.processor->GetFormatDescription(nullptr, nullptr), std::string("H.264"));
  }
}

// The getters read from another thread while the run thread changes the SPS
// back and forth (run under TSan).
TEST(H2ProcessorInfoTest, GettersFromAnotherThreadDuringSpsChanges) {
  H2StreamBuilder s;
  for (int32_t i = 0; i < 200; ++i) {
    s.Sps(i % 2 == 0 ? 2 : 4, 2).Pps().Slice({.idr = true, .idrPicId = i % 2});
  }
  Harness h(s.Bytes());
  std::atomic<bool> done{false};
  std::atomic<int32_t> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      int32_t width = 0, height = 0;
      if (h.processor->GetPictureSize(&width, &height)) {
        EXPECT_TRUE(width == 32 || width == 64) << width;
        EXPECT_EQ(height, 32);
      }
      int32_t l, r, t, b;
      h.processor->GetCropping(&l, &r, &t, &b);
      h.processor->GetFrameRate();
      h.processor->GetPixelAspectRatio();
      h.processor->GetBitRate();
      h.processor->GetBufferSize();
      h.processor->GetInitialDelay(1.0);
      h.processor->GetNativeFormat();
      h.processor->GetColorSpec();
      h.processor->GetFormatDescription(nullptr, nullptr);
      h.processor->GetMaxDecFrameBuffering();
      h.processor->IsProgressive();
      reads.fetch_add(1);
    }
  });
  EXPECT_EQ(h.Run(), 0);
  done.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
