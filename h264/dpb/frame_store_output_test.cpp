// Reference marking, storage and output order of the frame store, driven by
// synthetic slice-header sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "h264/testing/frame_store_fixture.h"

namespace {

using Pic = H2TestPicture;
constexpr int32_t kIType = H2FrameStore::kSliceI;
constexpr int32_t kPType = H2FrameStore::kSliceP;
constexpr int32_t kBType = H2FrameStore::kSliceB;

// The markings of the DPB's records as "poc:TB" with the nibbles in hex.
std::string Markings(const CFrameStoreFixture& f) {
  // A nibble of 0 is an absent field, 1 an unmarked one, 2 short-term and 3 long-term. So "4:20"
  // is a lone short-term top field and "0:33" a long-term frame. Items follow DPB order, not POC
  // order.
  std::string text;
  for (int32_t i = 0; i < f.store->GetFrameCount(); ++i) {
    const H2Frame& frame = *f.store->GetFrame(i);
    char item[32];
    std::snprintf(item, sizeof(item), "%s%d:%02x", text.empty() ? "" : " ", frame.poc, frame.marking);
    text += item;
  }
  return text;
}

TEST(H2FrameStoreMarkingTest, MemoryOperationsAndSlidingWindow) {
  // Operations are {operation, value, long-term index}, except that operation 6 has its index in
  // second place. In the operation 3 case, {3, 1, 5} at frame_num 2 names picNum 2 - (1 + 1) = 0,
  // the IDR picture, hence 0:33. In the field case the current picture number is 2 * 1 + 1 = 3, so
  // {1, 2} names 3 - (2 + 1) = 0, the opposite-parity field of frame_num 0.
  struct Case {
    const char* name;
    int32_t maxNumRefFrames;
    std::vector<Pic> pictures;
    const char* markings;  // after the last picture
  } cases[] = {
      // Operation 1 names the bottom field of the pair (PicNum 0 from a top
      // field with frame_num 1): the whole record is unmarked.
      {"1 on a field unmarks its frame",
       16,
       {TestField(kIType, 0, 0, kH2TopField), TestField(kPType, 0, 1, kH2BottomField),
        WithOps(TestField(kPType, 1, 4, kH2TopField), {{1, 2}})},
       "0:11 4:20"},
      {"2 unmarks a long-term frame",
       16,
       {TestIdr(), WithOps(TestFrame(kPType, 1, 2), {{6, 1}}), WithOps(TestFrame(kPType, 2, 4), {{2, 1}})},
       "0:22 2:11 4:22"},
      {"3 marks a short-term frame long-term",
       16,
       {TestIdr(), TestFrame(kPType, 1, 2), WithOps(TestFrame(kPType, 2, 4), {{3, 1, 5}})},
       "0:33 2:22 4:22"},
      {"4 with 0 unmarks every long-term frame",
       16,
       {TestIdr(), WithOps(TestFrame(kPType, 1, 2), {{6, 0}}), WithOps(TestFrame(kPType, 2, 4), {{6, 1}}),
        WithOps(TestFrame(kPType, 3, 6), {{4, 0}})},
       "0:22 2:11 4:11 6:22"},
      {"6 takes the index from its old holder",
       16,
       {TestIdr(), WithOps(TestFrame(kPType, 1, 2), {{6, 3}}), WithOps(TestFrame(kPType, 2, 4), {{6, 3}})},
       "0:22 2:11 4:33"},
      {"sliding window drops the oldest short-term frame",
       2,
       {TestIdr(), TestFrame(kPType, 1, 2), TestFrame(kPType, 2, 4)},
       "0:11 2:22 4:22"},
      // Long-term only: the frame with the smallest stored FrameNumWrap goes
      // (POC 2 was marked by operation 6 and never numbered, so 0), not the
      // first in DPB order (frame_num 5, numbered 5 before operation 3).
      {"long-term-only overflow",
       2,
       {TestFrame(kIType, 5, 0), WithOps(TestFrame(kPType, 6, 2), {{3, 0, 0}, {6, 1}}), TestFrame(kPType, 7, 4)},
       "0:33 2:11 4:22"},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f(16, c.maxNumRefFrames);
    for (const Pic& p : c.pictures) EXPECT_TRUE(f.Decode(p)) << c.name;
    EXPECT_EQ(Markings(f), c.markings) << c.name;
  }
}

TEST(H2FrameStoreMarkingTest, FailedLookUpIsNoticedAndTheRestStillRuns) {
  CFrameStoreFixture f;
  f.DecodeAll({TestIdr(), TestFrame(kPType, 1, 2)});
  // picNum 2 - 10 does not exist; operation 6 after it still marks.
  EXPECT_FALSE(f.Decode(WithOps(TestFrame(kPType, 2, 4), {{1, 9}, {6, 0}})));
  EXPECT_EQ(Markings(f), "0:22 2:22 4:33");
  const std::string dump = f.logger->Channel(H2FrameStore::kFsDumpChannel);
  // The second "Error noticed." follows an operation that worked: once operation 1 fails, the
  // error stays set through the later operations. Decode therefore returns false although POC 4 is
  // stored and marked long-term.
  EXPECT_NE(dump.find("Unmark picNum=-8.\nFailed to find picNum=-8.\nError noticed.\n"
                      "Mark curPic with longTermFrameIndex=0.\nError noticed.\n"),
            std::string::npos)
      << dump;
}

TEST(H2FrameStoreMarkingTest, OperationFiveFlushesAndRebasesThePicture) {
  CFrameStoreFixture f(4);
  f.DecodeAll({TestIdr(), TestFrame(kPType, 1, 4), TestFrame(kBType, 2, 2, false)});
  // As coded, this picture has POCs 10 and 11 and frame_num 3. With operation 5 the waiting
  // pictures are output and their records dropped, and the smaller POC, 10, is subtracted from
  // both fields, which leaves 0 and 1. The frame_num becomes 0, as after an IDR picture.
  Pic p = WithOps(TestFrame(kPType, 3, 10), {{5}});
  p.bottomDelta = 1;
  ASSERT_TRUE(f.Decode(p));
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 2, 4}));
  ASSERT_EQ(f.store->GetFrameCount(), 1);
  const H2Frame& frame = *f.store->GetFrame(0);
  EXPECT_EQ(frame.framePicture->topPoc, 0);
  EXPECT_EQ(frame.framePicture->bottomPoc, 1);
  EXPECT_EQ(frame.frameNum, 0);
  EXPECT_EQ(frame.top->poc, 0);
  EXPECT_EQ(frame.bottom->poc, 1);
}

TEST(H2FrameStoreMarkingTest, ShortTermReferenceGoesStaleAfter271Serials) {
  for (int32_t distance : {270, 271}) {
    CFrameStoreFixture f;
    f.Decode(TestIdr());
    const int32_t idrSerial = f.store->GetFrame(0)->framePicture->serial;
    // Uses up serials until the last one handed out is idrSerial + distance - 1, so that the next
    // picture gets exactly idrSerial + distance. The two distances sit on either side of the
    // limit: at 270 the IDR picture is still short-term, at 271 it is unmarked.
    while (NextPictureSerial() < idrSerial + distance - 1) {
    }
    // Operation 4 with 1 leaves short-term frames alone.
    f.Decode(WithOps(TestFrame(kPType, 1, 2), {{4, 1}}));
    ASSERT_EQ(f.last->serial, idrSerial + distance);
    EXPECT_EQ(Markings(f), distance == 270 ? "0:22 2:22" : "0:11 2:22") << distance;
  }
}

TEST(H2FrameStoreMarkingTest, MismatchedFieldReferencesAreNotStored) {
  CFrameStoreFixture f;
  f.Decode(TestField(kIType, 0, 0, kH2TopField));
  Pic bottom = TestField(kPType, 0, 1, kH2BottomField);
  bottom.reference = false;
  // The first field is a reference (marking 2) and the second is not (1), so they can't share a
  // record. The second field is rejected, the record keeps its top field alone, and no frame stays
  // current.
  EXPECT_FALSE(f.Decode(bottom));
  EXPECT_EQ(f.logger->Joined(), "Mismatched refs detected between two fields (2 vs 1).\n");
  ASSERT_EQ(f.store->GetFrameCount(), 1);
  EXPECT_FALSE(f.store->GetFrame(0)->bottom);
  EXPECT_EQ(f.store->GetCurrentFrame(), nullptr);
}

// Output order: POCs emitted after each stored picture, then after a flush.
TEST(H2FrameStoreOutputTest, BumpingOrderPerModeAndDpbSize) {
  // The B pictures are not references, so frame_num doesn't advance after them: POC 4, 2, 6 and
  // the following P picture with POC 16 all carry 2.
  const std::vector<Pic> reordered = {
      TestIdr(0),          TestFrame(kPType, 1, 8),         TestFrame(kBType, 2, 4, false),
      TestFrame(kBType, 2, 2, false), TestFrame(kBType, 2, 6, false), TestFrame(kPType, 2, 16),
      TestFrame(kBType, 3, 12, false), TestFrame(kBType, 3, 10, false), TestFrame(kBType, 3, 14, false)};
  // In the DPB of 4, the records 0, 8, 4 and 2 fill it. POC 6 then forces out 0, which is still a
  // reference and frees nothing, and 2, which does free its record. POC 16 needs no output,
  // because the sliding window unmarks 0, already output. POC 14 likewise forces out 8, still a
  // reference, and then 10. Each row is cumulative, since Emitted() keeps the earlier POCs.
  struct Case {
    const char* name;
    int32_t dpbSize, maxNumRefFrames, mode;
    std::vector<Pic> pictures;
    std::vector<std::vector<int32_t>> emitted;  // after each picture
  } cases[] = {
      {"POC order, DPB of 1",
       1,
       1,
       H2FrameStore::kOutputNormal,
       {TestIdr(0), TestFrame(kPType, 1, 2), TestFrame(kPType, 2, 4), TestFrame(kPType, 3, 6)},
       {{}, {0}, {0, 2}, {0, 2, 4}}},
      {"reordered, DPB of 4",
       4,
       2,
       H2FrameStore::kOutputNormal,
       reordered,
       {{}, {}, {}, {}, {0, 2}, {0, 2}, {0, 2, 4}, {0, 2, 4, 6}, {0, 2, 4, 6, 8, 10}}},
      {"reordered, immediate",
       4,
       2,
       H2FrameStore::kOutputImmediate,
       reordered,
       {{0}, {0, 8}, {0, 8, 4}, {0, 8, 4, 2}, {0, 8, 4, 2, 6}, {0, 8, 4, 2, 6, 16},
        {0, 8, 4, 2, 6, 16, 12}, {0, 8, 4, 2, 6, 16, 12, 10}, {0, 8, 4, 2, 6, 16, 12, 10, 14}}},
  };
  for (const Case& c : cases) {
    CFrameStoreFixture f(c.dpbSize, c.maxNumRefFrames);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      f.Decode(c.pictures[i], c.mode);
      EXPECT_EQ(f.Emitted(), c.emitted[i]) << c.name << " after picture " << i;
    }
    f.Flush();
    std::vector<int32_t> all = c.emitted.back();
    // In normal mode the flush must complete the POC order over the whole sequence; sorting works
    // because each case has a single IDR picture. In immediate mode nothing is waiting, so the
    // flush adds nothing to the last row.
    if (c.mode == H2FrameStore::kOutputNormal) {
      all.clear();
      for (const Pic& p : c.pictures) all.push_back(p.poc);
      std::sort(all.begin(), all.end());
    }
    EXPECT_EQ(f.Emitted(), all) << c.name;
    EXPECT_EQ(f.store->GetFrameCount(), 0) << c.name;
  }
}

TEST(H2FrameStoreOutputTest, IdrWithoutOutputOfPriorPicturesSkipsThem) {
  CFrameStoreFixture f(4);
  CCountedPtr<CRecordingLogger> events(new CRecordingLogger());
  f.host.clientEvents = events.Get();
  f.DecodeAll({TestIdr(0), TestFrame(kPType, 1, 4), TestFrame(kBType, 2, 2, false)});
  Pic idr = TestIdr(0);
  idr.noOutputOfPriorPics = true;
  f.Decode(idr);
  EXPECT_TRUE(f.Emitted().empty());
  EXPECT_EQ(f.store->GetFrameCount(), 1);
  // One event for each of the old pictures 0, 4 and 2. This is checked before the flush, whose
  // single POC 0 is the new IDR picture and not the skipped one.
  ASSERT_EQ(events->Count(), 3u);
  for (const CRecordedLine& line : events->Lines()) {
    EXPECT_NE(line.text.find(" Skipping "), std::string::npos) << line.text;
  }
  f.Flush();
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0}));
}

TEST(H2FrameStoreOutputTest, NewDpbSizeDiscardsWaitingFrames) {
  CFrameStoreFixture f(4);
  f.DecodeAll({TestIdr(0), TestFrame(kPType, 1, 4), TestFrame(kBType, 2, 2, false)});
  // Setting the size already in use keeps the waiting frames; only a real change empties the DPB,
  // and it does so without output.
  f.store->SetDPBSize(4);
  EXPECT_EQ(f.store->GetFrameCount(), 3);
  f.store->SetDPBSize(2);
  EXPECT_EQ(f.store->GetDPBSize(), 2);
  EXPECT_EQ(f.store->GetFrameCount(), 0);
  EXPECT_TRUE(f.Emitted().empty());
}

TEST(H2FrameStoreOutputTest, SingleFieldIsOutputOnlyByAFlushWithItsPoc) {
  CFrameStoreFixture f(2, 1);
  f.DecodeAll({TestIdr(0), TestField(kPType, 1, 6, kH2TopField), TestFrame(kPType, 2, 8),
               TestFrame(kPType, 3, 10), TestFrame(kPType, 4, 12)});
  // Frames after the lone top field go out; the field waits.
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 8, 10}));
  // The flush takes the two records left in POC order, 6 and then 12. That puts 6 behind 8 and 10,
  // which had already gone out past it.
  f.Flush();
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 8, 10, 6, 12}));
}

TEST(H2FrameStoreOutputTest, UnpairedFieldsDoNotGrowTheDpb) {
  CFrameStoreFixture f(2, 1);
  for (int32_t i = 0; i < 6; ++i) {
    // Top fields with a new frame_num each time can't complete one another, so each opens a record
    // of its own. The count may exceed the DPB size of 2 by one, and the last two, POC 8 and 10,
    // are left for the flush.
    f.Decode(TestField(i == 0 ? kIType : kPType, i, 2 * i, kH2TopField));
    EXPECT_LE(f.store->GetFrameCount(), 3) << i;
  }
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 2, 4, 6}));
  f.Flush();
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 2, 4, 6, 8, 10}));
}

TEST(H2FrameStoreOutputTest, SkipAllButOneEmitsTheFirstOfAFlush) {
  CFrameStoreFixture f(4);
  f.DecodeAll({TestIdr(0), TestFrame(kPType, 1, 4), TestFrame(kBType, 2, 2, false)});
  // The flush emits the lowest POC and then moves the skip mode on to mdSkipAll, which drops POC 2
  // and 4. The caller's mode is changed, so a further flush with it would start from mdSkipAll.
  f.Flush(mdSkipAllButOne);
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0}));
  EXPECT_EQ(f.skip, mdSkipAll);
  EXPECT_EQ(f.store->GetFrameCount(), 0);
}

TEST(H2FrameStoreOutputTest, PipelinedOutputQueuesWithinTheBudget) {
  CFrameStoreFixture f(1, 1, 16, true);
  f.host.wantsTask = false;  // converted at output, on this thread
  f.host.pipelineDepth = 2;
  f.DecodeAll({TestIdr(0), TestFrame(kPType, 1, 2), TestFrame(kPType, 2, 4)});
  // Without the pipeline a DPB of 1 would have emitted 0 and 2 by now. Here POC 2 sits in the
  // queue, and the pending count of 2 also includes POC 4, which is still waiting in the DPB.
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0}));
  EXPECT_EQ(f.store->GetQueuedCount(), 1);
  EXPECT_EQ(f.store->GetPendingOutputCount(), 2);
  f.Decode(TestFrame(kPType, 3, 6));
  f.Flush();
  EXPECT_EQ(f.Emitted(), (std::vector<int32_t>{0, 2, 4, 6}));
  EXPECT_EQ(f.store->GetQueuedCount(), 0);
  EXPECT_EQ(f.store->TakeEmittedCount(), 4);
}

TEST(H2FrameStoreOutputTest, OutputTagIsTheLowestPocWaiting) {
  CFrameStoreFixture f(4);
  EXPECT_FALSE(f.store->GetOutputTag(nullptr));
  CCountedPtr<CBitstreamTag> tags[3] = {new CBitstreamTag(), new CBitstreamTag(), new CBitstreamTag()};
  // The fixture gives the current tag to the pictures it creates from here on, so POC 4 has
  // tags[0], POC 8 has tags[1] and the two B pictures share tags[2]. Those two are created but not
  // stored: POC 2 comes before the waiting 4 and wins with its own tag, while 6 comes after it and
  // yields tags[0].
  f.tag = tags[0];
  f.Decode(TestIdr(4));
  f.tag = tags[1];
  f.Decode(TestFrame(kPType, 1, 8));
  f.tag = tags[2];
  const H2PicturePtr early = f.Create(f.Slice(TestFrame(kBType, 2, 2, false)));
  const H2PicturePtr late = f.Create(f.Slice(TestFrame(kBType, 2, 6, false)));
  EXPECT_EQ(f.store->GetOutputTag(nullptr).Get(), tags[0].Get());
  EXPECT_EQ(f.store->GetOutputTag(early.Get()).Get(), tags[2].Get());
  EXPECT_EQ(f.store->GetOutputTag(late.Get()).Get(), tags[0].Get());
}

// Random sequences of frames and fields, references, IDRs, marking
// operations and list modifications: nothing breaks, the DPB stays bounded
// and a flush empties it.
TEST(H2FrameStoreOutputTest, RandomSequencesStayBoundedAndFlushEmpty) {
  // The fixed seed makes a failing run and index repeatable within one build.
  uint32_t state = 20261218u;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the lowest
    // eight are discarded before the remainder is taken.
    return int32_t((state >> 8) % n);
  };
  const int32_t types[3] = {kIType, kPType, kBType};
  for (int32_t run = 0; run < 150; ++run) {
    // Sizes run from 0 to 4, so a DPB with no room is covered too. The pipeline depth below runs
    // from -1 to 2 for the same reason.
    const int32_t dpbSize = next(5);
    const int32_t maxRefs = 1 + next(4);
    CFrameStoreFixture f(dpbSize, maxRefs, 16, next(2) == 1);
    f.host.wantsTask = false;
    f.host.pipelineDepth = next(4) - 1;
    int32_t frameNum = 0;
    for (int32_t i = 0; i < 60; ++i) {
      Pic p = TestFrame(types[next(3)], frameNum, next(64) - 16, next(3) != 0);
      p.structure = 1 + next(3);
      p.bottomDelta = next(3) - 1;
      if (next(20) == 0) {
        p = TestIdr(next(8));
        p.noOutputOfPriorPics = next(2) == 1;
        p.longTermReference = next(3) == 0;
        frameNum = 0;
      } else if (next(4) == 0) {
        // The values are random, so many operations name pictures that don't exist. Decode may
        // then return false, which is why its result isn't checked here.
        p.mmco.push_back({1 + next(6), next(8), next(4)});
        if (next(2) == 1) p.mmco.push_back({1 + next(6), next(8), next(4)});
      }
      if (next(4) == 0) p.mods0.push_back({next(3), next(8)});
      p.active0 = 1 + next(4);
      p.active1 = 1 + next(4);
      f.Decode(p);
      // The bound is a loose one that grows with both sizes: 8 records for a DPB of 0 with one
      // reference, 22 for 4 and 4.
      ASSERT_LE(f.store->GetFrameCount(), 2 * (dpbSize + maxRefs) + 6) << run << " " << i;
      // Advances after each reference and now and then after another picture; one advance in ten
      // skips a number, which leaves a gap in frame_num. Values wrap at 16.
      if (p.reference || next(8) == 0) frameNum = (frameNum + 1 + (next(10) == 0 ? 1 : 0)) % 16;
    }
    f.Flush();
    ASSERT_EQ(f.store->GetFrameCount(), 0) << run;
    ASSERT_EQ(f.store->GetQueuedCount(), 0) << run;
  }
}

TEST(H2FrameStoreOutputTest, NotificationsFollowTheRecords) {
  CFrameStoreFixture f(1, 1);
  f.DecodeAll({TestIdr(0), TestFrame(kPType, 1, 2)});
  // The second picture is stored before the first is queued and removed. With one reference frame
  // allowed, the P picture unmarks the IDR picture, so nothing holds that record once it has been
  // output.
  EXPECT_EQ(f.host.events,
            (std::vector<std::string>{"buffer", "stored", "buffer", "stored", "queued 0", "removed"}));
}

}  // namespace
