// The parameter-set tracker: its "avcC" record against one built by python,
// the store's reaction to repeated SPS units and early extensions, the
// intra-slice keeping rules, InheritState, ownership and the flush counter;
// and the base answers of the blitter interface.
#include "h264/syntax/parameter_set_tracker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"
#include "codec/testing/bit_fixtures.h"
#include "h264/testing/fake_processor_services.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A unit as the processor hands it over: readable slack behind its end.
void Peek(H2ParameterSetTracker& tracker, const Bytes& unit) {
  // The length handed over stays unit.size(), so the 16 zero bytes can be read but do not count as
  // part of the unit. The byte comparisons further down would show them if they were copied.
  Bytes padded(unit);
  padded.resize(unit.size() + 16, 0);
  H2NALUnitRecord record;
  tracker.PeekNALUnit(padded.data(), int32_t(unit.size()), &record);
}

// The raw unit goes first and the parsed object second, the order in which the tracker can pair
// them. The object is a blank one that never went through Parse, so stored bytes can only come
// from the peeked unit.
void FeedSps(H2ParameterSetTracker& tracker, const Bytes& unit) {
  Peek(tracker, unit);
  tracker.NewSequenceParSet(CCountedPtr<H2SequenceParSet>(new H2SequenceParSet()), true);
}

// The id comes from the caller and is not read from the unit, so it has to agree with the id coded
// in the bytes.
void FeedPps(H2ParameterSetTracker& tracker, const Bytes& unit, int32_t id) {
  Peek(tracker, unit);
  CCountedPtr<H2PictureParSet> pps(new H2PictureParSet(id));
  pps->id = id;
  tracker.NewPictureParSet(pps, true);
}

// Picture and slice are null: the tests call this only to let the tracker build its record at a
// picture start.
void BeginPicture(H2ParameterSetTracker& tracker) {
  H2RefPicLists lists;
  tracker.BeginPicture(H2PicturePtr(), CCountedPtr<H2Slice>(), 0, 1, 0, lists);
}

// A null block becomes an empty vector, so a unit that was not stored fails the comparison instead
// of crashing the test.
Bytes BytesOf(const CNALBlockPtr& block) {
  return block ? Bytes(block->data, block->data + block->length) : Bytes();
}

const Bytes kSps = FromHex("6764001eacd940a0");
const Bytes kSpsExtension = FromHex("6d0080");
const Bytes kPps0 = FromHex("68ebe3cb22c0");
const Bytes kPps1 = FromHex("685be3cb");

// Each line of the vector file is one case: a name, the expected record, then the SPS and two PPS
// units, all in hex. The units are fed in stream order and the finished record is compared byte
// for byte.
TEST(H2ParameterSetTrackerTest, RecordMatchesOneBuiltByPython) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/tracker_record_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, record, sps, pps0, pps1;
    fields >> name >> record >> sps >> pps0 >> pps1;
    SCOPED_TRACE(name);
    // The case name picks the record form: "start_codes" turns the constructor flag on, and any
    // other name leaves it off.
    H2ParameterSetTracker tracker(name == "start_codes");
    tracker.BeginRunSession(nullptr);
    const uint8_t* data = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by GetConfigRecord itself.
    int32_t length = -1;
    EXPECT_FALSE(tracker.GetConfigRecord(&data, &length));
    EXPECT_EQ(length, 0);
    FeedSps(tracker, FromHex(sps));
    FeedPps(tracker, FromHex(pps0), 0);
    FeedPps(tracker, FromHex(pps1), 1);
    // The record is built at the picture start, so asking for it has to wait until after this
    // call.
    BeginPicture(tracker);
    EXPECT_TRUE(tracker.configRecordBuilt);
    ASSERT_TRUE(tracker.GetConfigRecord(&data, &length));
    EXPECT_EQ(Bytes(data, data + length), FromHex(record));
    ++cases;
  }
  // A vector file that is empty or cut short would run no checks in the loop and still pass, hence
  // the count.
  EXPECT_EQ(cases, 2);
}

// Two PPS units are stored first so that the test can see both go, as raw units and as parsed
// objects. A stream therefore has to send its PPS units again after an SPS, even after a repeated
// one.
TEST(H2ParameterSetTrackerTest, EverySpsEmptiesThePictureParameterSets) {
  H2ParameterSetTracker tracker(false);
  tracker.BeginRunSession(nullptr);
  FeedSps(tracker, kSps);
  FeedPps(tracker, kPps0, 0);
  FeedPps(tracker, kPps1, 1);
  ASSERT_TRUE(tracker.parSets->GetPPS(1));
  ASSERT_TRUE(tracker.ppsById[1]);

  // The same SPS again, reported unchanged.
  Peek(tracker, kSps);
  tracker.NewSequenceParSet(CCountedPtr<H2SequenceParSet>(new H2SequenceParSet()), false);
  EXPECT_EQ(BytesOf(tracker.parSets->GetSPS()), kSps);
  EXPECT_FALSE(tracker.parSets->GetPPS(0));
  EXPECT_FALSE(tracker.parSets->GetPPS(1));
  EXPECT_FALSE(tracker.ppsById[0]);
  EXPECT_FALSE(tracker.ppsById[1]);

  // The emptied store takes a PPS again at once, here id 1 without id 0.
  FeedPps(tracker, kPps1, 1);
  EXPECT_EQ(BytesOf(tracker.parSets->GetPPS(1)), kPps1);
  EXPECT_TRUE(tracker.ppsById[1]);
}

// The extension is peeked before there is an SPS it could belong to. It has to survive a PPS that
// finds no SPS and then the SPS itself, and is stored only when the second PPS arrives.
TEST(H2ParameterSetTrackerTest, EarlyExtensionWaitsForAStoredSpsAndTheNextPps) {
  H2ParameterSetTracker tracker(false);
  tracker.BeginRunSession(nullptr);
  Peek(tracker, kSpsExtension);
  FeedPps(tracker, kPps0, 0);  // no SPS stored yet
  EXPECT_FALSE(tracker.parSets->GetSPSExtension());
  FeedSps(tracker, kSps);
  EXPECT_FALSE(tracker.parSets->GetSPSExtension());
  FeedPps(tracker, kPps0, 0);
  EXPECT_EQ(BytesOf(tracker.parSets->GetSPSExtension()), kSpsExtension);
}

TEST(H2ParameterSetTrackerTest, KeepsTheFirstIntraSliceAfterAPictureStart) {
  // Slice units: header byte, then first_mb_in_slice and slice_type as ue(v).
  const Bytes iSliceAt40 = FromHex("65052220");  // first_mb 40, slice_type 7 (I)
  const Bytes iSliceAt0 = FromHex("658880");     // first_mb 0, slice_type 7
  const Bytes iSliceAt80 = FromHex("65028888");  // first_mb 80, slice_type 7
  const Bytes pSlice = FromHex("419a");          // first_mb 0, slice_type 5 (P)
  H2ParameterSetTracker tracker(false);
  tracker.keepIntraSlice = true;

  // A P slice after a picture start keeps nothing and uses up the start.
  tracker.BitstreamPictureStart(4);
  Peek(tracker, pSlice);
  EXPECT_FALSE(tracker.pictureStartSeen);
  // The P slice has closed the picture start, so this intra slice comes too late although it would
  // otherwise qualify.
  Peek(tracker, iSliceAt40);
  EXPECT_FALSE(tracker.intraSlice);

  tracker.BitstreamPictureStart(4);
  Peek(tracker, iSliceAt40);
  EXPECT_EQ(BytesOf(tracker.intraSlice), iSliceAt40);
  EXPECT_EQ(tracker.intraSliceFirstMb, 40);

  // With the slice at macroblock 40 kept, one at 80 is passed over here and one at 0 replaces it
  // below, both after starts of level 1.
  tracker.BitstreamPictureStart(1);
  Peek(tracker, iSliceAt80);
  EXPECT_EQ(tracker.intraSliceFirstMb, 40);

  tracker.BitstreamPictureStart(1);
  Peek(tracker, iSliceAt0);
  EXPECT_EQ(BytesOf(tracker.intraSlice), iSliceAt0);
  EXPECT_EQ(tracker.intraSliceFirstMb, 0);

  // Without the emitter's request nothing is kept; a cut-off header neither.
  H2ParameterSetTracker idle(false);
  idle.BitstreamPictureStart(4);
  Peek(idle, iSliceAt0);
  EXPECT_FALSE(idle.intraSlice);
  idle.keepIntraSlice = true;
  idle.BitstreamPictureStart(4);
  // Only zero bits follow the header byte, so the first ue(v) never meets the one bit that ends
  // its prefix. The first macroblock stays at its initial -1.
  Peek(idle, FromHex("650000"));
  EXPECT_FALSE(idle.intraSlice);
  EXPECT_EQ(idle.intraSliceFirstMb, -1);
}

// The old tracker is given a value for each piece of state checked below, so that what is taken
// over can be told from what the successor had from the start.
TEST(H2ParameterSetTrackerTest, InheritStateTakesOverAnotherTrackerOnly) {
  H2ParameterSetTrackerPtr oldPtr(new H2ParameterSetTracker(true));
  H2ParameterSetTracker& old = *oldPtr;
  old.BeginRunSession(nullptr);
  FeedSps(old, kSps);
  FeedPps(old, kPps1, 1);
  old.keepIntraSlice = true;
  old.BitstreamPictureStart(4);
  Peek(old, FromHex("658880"));
  old.stats.decodedMbCount = 12;
  // Raises the old count from 1 to 2; otherwise the successor's own 1 could not be told from an
  // inherited one.
  old.BeginFlush(nullptr);

  // A blitter that is no tracker (the software blitter answers as the base).
  class CSoftwareLike : public D2IduroriBase {
   public:
    int32_t BeginPicture(const H2PicturePtr&, const CCountedPtr<H2Slice>&, int32_t, int32_t, int32_t,
                         H2RefPicLists&) override {
      return 0;
    }
    int32_t ProcessSlice(CNALSource*, const H2PicturePtr&, const CCountedPtr<H2Slice>&, int64_t,
                         H2RefPicLists&) override {
      return 0;
    }
    int32_t EndPicture(const H2PicturePtr&, uint8_t*, int32_t) override { return 0; }
    bool IsOwnedBy(const CCountedPtr<H2FrameBuffer>&) override { return false; }
    D2IduroriStats* GetStats() override { return nullptr; }
    void ResetStats() override {}
    void SetPrimary(bool) override {}
  };
  H2ParameterSetTrackerPtr successor(new H2ParameterSetTracker(true));
  EXPECT_FALSE(successor->InheritState(D2IduroriBasePtr(new CSoftwareLike())));
  // The refused call must leave the successor's store empty, not half filled.
  EXPECT_FALSE(successor->parSets->GetSPS());
  // The reverse direction: the class above does not override InheritState, so the base's refusal
  // answers, even though the argument is a tracker.
  EXPECT_FALSE(D2IduroriBasePtr(new CSoftwareLike())->InheritState(D2IduroriBasePtr(successor.Get())));

  ASSERT_TRUE(successor->InheritState(D2IduroriBasePtr(oldPtr.Get())));
  EXPECT_EQ(BytesOf(successor->parSets->GetSPS()), kSps);
  EXPECT_EQ(BytesOf(successor->parSets->GetPPS(1)), kPps1);
  // Compares pointers, not contents: both trackers now share one parsed SPS object.
  EXPECT_EQ(successor->sps.Get(), old.sps.Get());
  EXPECT_EQ(successor->intraSliceFirstMb, 0);
  EXPECT_EQ(successor->stats.decodedMbCount, 12);
  EXPECT_TRUE(successor->configRecordBuilt);
  // Not taken: the parsed PPS objects, the flags and the flush count.
  EXPECT_FALSE(successor->ppsById[1]);
  EXPECT_FALSE(successor->keepIntraSlice);
  EXPECT_EQ(successor->flushCount, 1);
  EXPECT_EQ(old.flushCount, 2);
}

// A claim is made in EndPicture and only by a primary tracker; SetPrimary alone claims nothing.
// Both trackers are primary in the second half, so only the order of their EndPicture calls
// decides who owns the buffer.
TEST(H2ParameterSetTrackerTest, PrimaryTrackerClaimsTheFrameBuffersOfItsPictures) {
  CFakeProcessorServices services;
  H2BufferStorePtr store(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0));
  H2PicturePoolPtr pictures(new H2PicturePool(CRecycledCountedObjectStorePtr()));
  H2PicturePtr picture = pictures->Take(true);
  picture->Init(kH2Frame, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  // A reference into the picture, so the picture has to stay alive as long as buffer is used.
  const H2FrameBufferPtr& buffer = picture->frameBuffer;
  H2ParameterSetTrackerPtr tracker(new H2ParameterSetTracker(false));
  H2ParameterSetTrackerPtr other(new H2ParameterSetTracker(false));

  tracker->EndPicture(picture, nullptr, 0);  // secondary: no claim
  EXPECT_FALSE(tracker->IsOwnedBy(buffer));
  tracker->SetPrimary(true);
  other->SetPrimary(true);
  tracker->EndPicture(picture, nullptr, 0);
  other->EndPicture(picture, nullptr, 0);  // already claimed
  EXPECT_TRUE(tracker->IsOwnedBy(buffer));
  EXPECT_FALSE(other->IsOwnedBy(buffer));
  EXPECT_FALSE(tracker->IsOwnedBy(H2FrameBufferPtr()));
}

// The qualified calls bypass virtual dispatch and reach the base versions although the tracker
// overrides them. GetPipelineDepth and IsHardware are called plainly because the tracker leaves
// them to the base.
TEST(D2IduroriBaseTest, BaseAnswers) {
  H2ParameterSetTracker tracker(false);
  D2IduroriBase& base = tracker;
  EXPECT_EQ(base.D2IduroriBase::CanDecode(H2PicturePtr(), false, 0), kD2Ask);
  EXPECT_EQ(base.D2IduroriBase::CanDecode(H2PicturePtr(), true, 0), kD2Drop);
  EXPECT_EQ(base.D2IduroriBase::BeginRunSession(nullptr), 0);
  EXPECT_EQ(base.GetPipelineDepth(), 0);
  EXPECT_TRUE(base.IsHardware());
  EXPECT_FALSE(base.D2IduroriBase::InheritState(D2IduroriBasePtr()));
  // With a drop requested the base answers kD2Drop, while the tracker's override still answers
  // kD2Ask.
  EXPECT_EQ(tracker.CanDecode(H2PicturePtr(), true, 0), kD2Ask);
}

}  // namespace
