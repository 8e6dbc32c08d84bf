// The software blitter's task engine with stand-in kernels: which thread
// runs which task in every threading mode, the order of the tasks against
// the stages of the reference pictures (a parse task waits only for stage 0
// of the co-located picture, a reference's loop filter goes before the next
// picture's slices), the missing-macroblock codes with which the
// picture's fields complete, and the parse task's ring growth. Threaded:
// run under TSan too.
#include "h264/blitter/d2idurori.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/scheduler.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/testing/d2idurori_slice_fixture.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/kernel_tables_scope.h"
#include "h264/testing/side_buffer_words.h"

namespace {

constexpr auto kEventDeadline = std::chrono::nanoseconds(kGenerousNs);

// What the stand-in kernels saw, in order, with the thread that ran them.
struct CEvent {
  std::string what;
  int32_t slice;
  std::thread::id thread;
};

struct CEventLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CEvent> events;

  void Add(const std::string& what, int32_t slice) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back({what, slice, std::this_thread::get_id()});
    changed.notify_all();
  }
  int32_t Count(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    int32_t n = 0;
    for (const CEvent& e : events) n += e.what == what ? 1 : 0;
    return n;
  }
  bool WaitFor(const std::string& what, int32_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kEventDeadline, [&] {
      int32_t n = 0;
      for (const CEvent& e : events) n += e.what == what ? 1 : 0;
      return n >= count;
    });
  }
  std::vector<CEvent> Get() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
  }
};

// How each slice ends, by slice index: at its end, at a syntax error in
// errorAt, or after a stall at stallAt.
struct CSliceScript {
  int32_t end = 0;
  int32_t errorAt = -1;
  int32_t stallAt = -1;
  // Makes the stalled ring unable to grow.
  bool ringCannotGrow = false;
  // Leaves two records in mbRing, one before and one after its wrap, whose
  // prediction-operation pointers must follow predOpRing when it grows.
  bool checkRebase = false;
  // The single-pass kernel claims its macroblocks in the loop filter's grid,
  // as a decoded slice does.
  bool claimsGrid = false;
};

// What the rebase check found: the operation offsets the records pointed at
// before the stall, and whether they point at the same offsets of the grown
// storage afterwards.
struct CRebaseCheck {
  uint8_t* oldStorage = nullptr;
  bool pointersFollowed = false;
};
CRebaseCheck sRebase;

D2IduroriPredOnlyMB* RingRecord(D2IduroriRing& ring, int32_t position) {
  return reinterpret_cast<D2IduroriPredOnlyMB*>(ring.storage + size_t(position) * size_t(ring.unitSize));
}

// The records' pointers as offsets in operations from storage (-1: null).
std::vector<intptr_t> PredOpOffsets(D2IduroriRing& mbRing, const uint8_t* storage) {
  std::vector<intptr_t> offsets;
  for (int32_t position : {mbRing.size - 4, 0}) {
    for (const D2IduroriPredOpArray& range : RingRecord(mbRing, position)->predOps) {
      for (const D2IduroriPredOp* p : {range.lumaEnd, range.chromaEnd}) {
        offsets.push_back(p == nullptr ? -1 : (reinterpret_cast<const uint8_t*>(p) - storage) / 32);
      }
    }
  }
  return offsets;
}

const std::vector<intptr_t> kRebaseOffsets = {3, 5, -1, 7, 100, 101, 102, -1};

void LeaveWrappedRecords(D2IduroriBackUnit& back) {
  D2IduroriRing& mbRing = back.mbRing;
  auto* ops = reinterpret_cast<D2IduroriPredOp*>(back.predOpRing.storage);
  size_t k = 0;
  for (int32_t position : {mbRing.size - 4, 0}) {
    D2IduroriPredOnlyMB* record = RingRecord(mbRing, position);
    record->info.mbFlags = 0;  // no residuals: 4 units
    for (D2IduroriPredOpArray& range : record->predOps) {
      for (D2IduroriPredOp** p : {&range.lumaEnd, &range.chromaEnd}) {
        *p = kRebaseOffsets[k] < 0 ? nullptr : ops + kRebaseOffsets[k];
        ++k;
      }
    }
  }
  mbRing.readPos = mbRing.size - 4;
  mbRing.wrapMark = mbRing.size;
  mbRing.writePos = 4;
  sRebase.oldStorage = back.predOpRing.storage;
}

CEventLog* sLog = nullptr;
CSliceScript sScripts[8];

int32_t FakeFront(D2IduroriFrontUnit* unit) {
  CSliceScript& script = sScripts[unit->sliceIndex];
  sLog->Add("front", unit->sliceIndex);
  int32_t result = script.end;
  if (script.errorAt >= 0) {
    result = ~script.errorAt;
  } else if (script.checkRebase && unit->nextMbAddr < script.stallAt) {
    LeaveWrappedRecords(*unit->backUnit);
    unit->suspended = 2;
    result = script.stallAt;
  } else if (script.stallAt >= 0 && unit->nextMbAddr < script.stallAt) {
    unit->suspended = 1;
    if (script.ringCannotGrow) unit->backUnit->mbRing.reserve = 4 * unit->backUnit->mbRing.size;
    result = script.stallAt;
  }
  if (script.checkRebase && unit->nextMbAddr >= script.stallAt) {
    D2IduroriBackUnit& back = *unit->backUnit;
    sRebase.pointersFollowed = back.predOpRing.storage != sRebase.oldStorage &&
                               PredOpOffsets(back.mbRing, back.predOpRing.storage) == kRebaseOffsets;
  }
  unit->result = result;
  return result;
}

// Holds the first reconstruction task that comes while armed until the test
// opens it, keeping a worker busy while the test queues more work.
struct CBackGate {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  bool entered = false;
  bool open = false;

  void PassOnce() {
    std::unique_lock<std::mutex> guard(lock);
    if (!armed) return;
    armed = false;
    entered = true;
    changed.notify_all();
    changed.wait_for(guard, kEventDeadline, [&] { return open; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kEventDeadline, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
  }
};
CBackGate* sBackGate = nullptr;

int32_t FakeBack(D2IduroriBackUnit* unit) {
  if (sBackGate != nullptr) sBackGate->PassOnce();
  const int32_t parseEnd = std::atomic_ref<int32_t>(unit->parseEndPos).load(std::memory_order_acquire);
  if (parseEnd == unit->picSizeInMbs && sScripts[unit->sliceIndex].end < unit->picSizeInMbs) {
    // The parse side has not published its end yet.
    unit->starved = 1;
    unit->result = unit->progressPos;
    return unit->result;
  }
  sLog->Add("back", unit->sliceIndex);
  unit->result = parseEnd;
  return parseEnd;
}

int32_t FakeSingle(D2IduroriSingleUnit* unit) {
  const CSliceScript& script = sScripts[unit->front.sliceIndex];
  sLog->Add("single", unit->front.sliceIndex);
  unit->front.result = script.errorAt >= 0 ? ~script.errorAt : script.end;
  D2IduroriDeblockUnit& deblock = *unit->front.deblockUnit;
  const int32_t width = unit->front.widthInMbs;
  for (int32_t addr = unit->front.firstMbAddr; script.claimsGrid && addr < unit->front.result; ++addr) {
    const int64_t at = int64_t(addr / width + 1) * ((width + 3) & ~1) + addr % width + 1;
    const uint32_t claimed = uint32_t(unit->front.sliceIndex) << 24;
    std::memcpy(&deblock.macroblocks.items[at], &claimed, sizeof(claimed));
  }
  return unit->front.result;
}

void FakeDeblock(D2IduroriDeblockUnit*) { sLog->Add("deblock", -1); }

class D2IduroriEngineTest : public ::testing::Test {
 protected:
  D2IduroriEngineTest() {
    sLog = &log;
    for (CSliceScript& s : sScripts) s = CSliceScript();
    tables.SetAll(FakeFront, FakeBack, FakeSingle);
    tables.SetDeblock(FakeDeblock);
    EXPECT_EQ(scheduler->ChangeWorkerCount(3, nullptr), 0);
    blitter->SetPrimary(true);
  }
  ~D2IduroriEngineTest() override {
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    blitter.Clear();
    scheduler->JoinAndTerminate(false, nullptr);
    sLog = nullptr;
    sBackGate = nullptr;
  }

  // A decoded picture of the given structure over a new frame buffer, with
  // the integrity bit that lets the loop filter run.
  H2PicturePtr NewPicture(int32_t structure, int32_t poc = 0) {
    H2PicturePtr picture(new H2Picture());
    picture->Init(structure, store->TakeBuffer(), 0, 0, poc, poc, true, 1, H2PicTiming());
    picture->codedAsFrame = 1;
    H2PlanarBuffer& planar = *picture->frameBuffer->planar;
    planar.mFrameTraits.mFlags |= 0x2000;
    planar.mFrameTraits.mFieldTraits[0].mFlags |= 0x2000;
    planar.mFrameTraits.mFieldTraits[1].mFlags |= 0x2000;
    return picture;
  }

  // Decodes one picture of kWidth x kHeight macroblocks whose slices start
  // at firsts; returns the results of EndPicture.
  int32_t Decode(const H2PicturePtr& picture, int32_t mode, const std::vector<int32_t>& firsts,
                 int32_t sliceType = 2, int32_t threads = 3, int32_t nalRefIdc = 1) {
    const bool field = picture->structure != kH2Frame;
    const int32_t height = kHeight << (field ? 1 : 0);
    std::vector<CCountedPtr<H2Slice>> slices;
    for (int32_t first : firsts) {
      CCountedPtr<H2Slice> slice = h264_testing::MakeBlitterSlice(kWidth, height, sliceType, field);
      slice->first_mb_in_slice = first;
      slice->nal_ref_idc = nalRefIdc;
      slice->field_pic_flag = field;
      slice->bottom_field_flag = picture->structure == kH2BottomField;
      slices.push_back(slice);
    }
    EXPECT_EQ(blitter->BeginPicture(picture, slices[0], mode, threads, 0, lists), 0);
    for (const CCountedPtr<H2Slice>& slice : slices) {
      EXPECT_EQ(blitter->ProcessSlice(nullptr, picture, slice, 0, lists), 0);
    }
    uint8_t damaged = 1;
    return blitter->EndPicture(picture, &damaged, 0);
  }

  // The result with which stage 1 of a field completed; 1 when it did not.
  static int32_t FieldResult(const H2PicturePtr& picture, int32_t fieldMask) {
    CDependency* dependency = picture->frameBuffer->GetFieldDependency(fieldMask, kH2StageFinished);
    int32_t result = 1;
    if (!dependency->Wait(CRelativeTimeout(kGenerousNs), &result)) return 1;
    return result;
  }

  static constexpr int32_t kWidth = 2;
  static constexpr int32_t kHeight = 2;
  CEventLog log;
  h264_testing::CKernelTablesScope tables;
  CFakeProcessorServices services;
  H2BufferStorePtr store{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, kWidth, kHeight, 0, 0)};
  CCountedPtr<CScheduler> scheduler{new CScheduler(64, nullptr, "H2 Worker", nullptr)};
  D2IduroriPtr blitter{new D2Idurori(nullptr, CRelayLoggerPtr(), scheduler.Get())};
  H2RefPicLists lists;
};

TEST_F(D2IduroriEngineTest, EveryThreadingModeRunsItsTasksWhereTheModeSays) {
  // Which tasks run on the decoder thread: single, parse, reconstruction,
  // loop filter.
  struct Case {
    int32_t mode;
    bool single, front, back, deblock;
  } cases[] = {
      {0, true, false, false, true},  {1, false, false, false, false}, {2, false, true, true, true},
      {3, false, true, false, true},  {4, false, true, false, false},  {5, false, false, false, false},
  };
  const std::thread::id decoderThread = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    log.events.clear();
    sScripts[0].end = 2;
    sScripts[1].end = 4;
    H2PicturePtr picture = NewPicture(kH2Frame);
    ASSERT_EQ(Decode(picture, c.mode, {0, 2}), 0);
    EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), 0);
    EXPECT_EQ(FieldResult(picture, kH2BottomFieldMask), 0);
    ASSERT_TRUE(log.WaitFor("deblock", 1));
    const bool split = c.mode >= 2;
    EXPECT_EQ(log.Count("single"), split ? 0 : 2);
    EXPECT_EQ(log.Count("front"), split ? 2 : 0);
    EXPECT_EQ(log.Count("back"), split ? 2 : 0);
    const std::vector<CEvent> events = log.Get();
    EXPECT_EQ(events.back().what, "deblock") << "the loop filter runs last";
    for (const CEvent& e : events) {
      const bool expectInline = e.what == "single" ? c.single : e.what == "front" ? c.front
                                : e.what == "back"  ? c.back   : c.deblock;
      EXPECT_EQ(e.thread == decoderThread, expectInline) << e.what << " " << e.slice;
    }
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    const D2IduroriStats& stats = *blitter->GetStats();
    EXPECT_EQ(stats.deblockRuns, 1);
    EXPECT_EQ(stats.singleRuns, split ? 0 : 2);
    EXPECT_EQ(stats.frontRuns, split ? 2 : 0);
    EXPECT_EQ(stats.backRuns, split ? 2 : 0);
    blitter->ResetStats();
  }
}

// Without parse and reconstruction kernels a split mode would find no kernel
// for any slice and decode nothing: the single-pass kernels take the slices,
// inline where the split mode ran everything inline, else on the workers.
TEST_F(D2IduroriEngineTest, SplitModesFallBackToSinglePassWithoutSplitKernels) {
  tables.SetAll(nullptr, nullptr, FakeSingle);
  const std::thread::id decoderThread = std::this_thread::get_id();
  for (const int32_t mode : {2, 3, 4, 5}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    log.events.clear();
    sScripts[0].end = 2;
    sScripts[1].end = 4;
    H2PicturePtr picture = NewPicture(kH2Frame);
    ASSERT_EQ(Decode(picture, mode, {0, 2}), 0);
    EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), 0) << "no macroblock may be missing";
    EXPECT_EQ(FieldResult(picture, kH2BottomFieldMask), 0);
    ASSERT_TRUE(log.WaitFor("deblock", 1));
    EXPECT_EQ(log.Count("single"), 2);
    for (const CEvent& e : log.Get()) {
      if (e.what == "single") {
        EXPECT_EQ(e.thread == decoderThread, mode == 2);
      }
    }
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    EXPECT_EQ(blitter->GetStats()->singleRuns, 2);
    EXPECT_EQ(blitter->GetStats()->frontRuns, 0);
    blitter->ResetStats();
  }
}

TEST_F(D2IduroriEngineTest, ParseTaskWaitsOnlyForTheColocatedPictureStageZero) {
  // List 1 starts with the co-located picture; list 0 holds another frame
  // whose stages stay open longer.
  H2PicturePtr colocated = NewPicture(kH2Frame, 8);
  H2PicturePtr other = NewPicture(kH2Frame, 2);
  for (const H2PicturePtr& p : {colocated, other}) p->AddRefId(0, p->serial);
  H2FieldHolds colStage0 = colocated->frameBuffer->GetFieldDependencies(kH2BothFieldsMask, kH2StageReconstructed);
  H2FieldHolds colStage1 = colocated->frameBuffer->GetFieldDependencies(kH2BothFieldsMask, kH2StageFinished);
  H2FieldHolds otherStage0 = other->frameBuffer->GetFieldDependencies(kH2BothFieldsMask, kH2StageReconstructed);
  H2FieldHolds otherStage1 = other->frameBuffer->GetFieldDependencies(kH2BothFieldsMask, kH2StageFinished);
  lists.counts[0] = 1;
  lists.entries[0][0] = other;
  lists.counts[1] = 1;
  lists.entries[1][0] = colocated;
  sScripts[0].end = 4;
  H2PicturePtr picture = NewPicture(kH2Frame, 4);
  ASSERT_EQ(Decode(picture, 5, {0}, 1), 0);
  EXPECT_EQ(picture->colPoc, 8);
  EXPECT_EQ(log.Count("front"), 0);
  colStage0 = H2FieldHolds();
  // Stage 0 of the co-located picture is all the parse task waits for.
  ASSERT_TRUE(log.WaitFor("front", 1));
  colStage1 = H2FieldHolds();
  otherStage0 = H2FieldHolds();
  EXPECT_EQ(log.Count("back"), 0);
  EXPECT_FALSE(picture->frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
  // The reconstruction task waits for stage 1 of every reference.
  otherStage1 = H2FieldHolds();
  ASSERT_TRUE(log.WaitFor("back", 1));
  EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), 0);
  const std::vector<CEvent> events = log.Get();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].what, "deblock");
  // The scheduler still adds the run times into the frame buffers after the
  // stages completed: let it finish before the pictures go.
  scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
}

// The next pictures' reconstruction waits for a reference picture's filtered
// samples, and the output waits for the oldest picture's, which is often a
// picture no other refers to: on one worker, once a picture's last
// reconstruction ends, its loop filter goes before the parse and
// reconstruction of the picture queued behind it, reference or not.
TEST_F(D2IduroriEngineTest, APicturesLoopFilterGoesBeforeTheNextPicturesSlices) {
  for (const int32_t nalRefIdc : {1, 0}) {
    SCOPED_TRACE(nalRefIdc);
    log.Clear();
    CBackGate gate;
    sBackGate = &gate;
    ASSERT_EQ(scheduler->ChangeWorkerCount(1, nullptr), 0);
    sScripts[0].end = 4;
    gate.armed = true;
    H2PicturePtr first = NewPicture(kH2Frame, 0);
    ASSERT_EQ(Decode(first, 5, {0}, 2, 3, nalRefIdc), 0);
    ASSERT_TRUE(gate.WaitEntered());
    H2PicturePtr next = NewPicture(kH2Frame, 2);
    ASSERT_EQ(Decode(next, 5, {0}), 0);
    gate.Open();
    ASSERT_TRUE(log.WaitFor("deblock", 2));
    std::vector<std::string> order;
    for (const CEvent& e : log.Get()) order.push_back(e.what);
    EXPECT_EQ(order, (std::vector<std::string>{"front", "back", "deblock", "front", "back", "deblock"}));
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    sBackGate = nullptr;
  }
}

TEST_F(D2IduroriEngineTest, FieldsCompleteWithTheirMissingMacroblockCodes) {
  struct Case {
    const char* name;
    int32_t structure;
    int32_t mode;
    int32_t errorSlice;  // the slice that stops at a syntax error
    int32_t top, bottom;  // 1: the field is not completed by the picture
  } cases[] = {
      {"frame, gap below the end", kH2Frame, 0, 0, kD2BothFieldsMissingMbs, kD2BothFieldsMissingMbs},
      {"frame, queued tasks", kH2Frame, 5, 0, kD2BothFieldsMissingMbs, kD2BothFieldsMissingMbs},
      {"top field", kH2TopField, 1, 0, kD2TopFieldMissingMbs, 1},
      {"bottom field", kH2BottomField, 3, 0, 1, kD2BottomFieldMissingMbs},
      {"the failing slice is the last", kH2Frame, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sScripts[0] = CSliceScript();
    sScripts[1] = CSliceScript();
    sScripts[0].end = 2;
    sScripts[1].end = 4;
    sScripts[c.errorSlice].errorAt = c.errorSlice == 0 ? 1 : 3;
    H2PicturePtr picture = NewPicture(c.structure);
    ASSERT_EQ(Decode(picture, c.mode, {0, 2}), 0);
    if (c.top != 1) {
      EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), c.top);
    }
    if (c.bottom != 1) {
      EXPECT_EQ(FieldResult(picture, kH2BottomFieldMask), c.bottom);
    }
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    if (c.top == 1) {
      EXPECT_FALSE(picture->frameBuffer->AreFieldsComplete(kH2TopFieldMask, kH2StageFinished));
    }
    if (c.bottom == 1) {
      EXPECT_FALSE(picture->frameBuffer->AreFieldsComplete(kH2BottomFieldMask, kH2StageFinished));
    }
  }
  EXPECT_EQ(blitter->GetStats()->parseErrors, 2) << "counted by the parse tasks of modes 5 and 3";
}

// Whether every sample of macroblock (x, y) of view in plane (16 x 16 luma,
// 8 x 8 chroma) is value.
bool MacroblockSamplesAre(const H2PlanarBuffer& planar, int32_t view, int32_t plane, int32_t x, int32_t y,
                          uint8_t value) {
  const H2PlanarView& v = planar.planeBlock.views[view];
  const int32_t size = plane == 0 ? 16 : 8;
  for (int32_t row = y * size; row < (y + 1) * size; ++row) {
    const uint8_t* line = v.planes[plane] + int64_t(row) * v.strides[plane] + x * size;
    if (std::any_of(line, line + size, [&](uint8_t sample) { return sample != value; })) return false;
  }
  return true;
}

TEST_F(D2IduroriEngineTest, MacroblocksNoSliceDecodedLoseWhatAnEarlierPictureLeft) {
  // Every word and sample of the buffer is written as an earlier picture
  // would have left it; the picture's one slice decodes its first two
  // macroblocks (which the stand-in kernel leaves as they were). Once it is
  // done the ones left over read as never decoded and are black, and the
  // other field's view of a field picture is left alone.
  for (const int32_t structure : {kH2Frame, kH2TopField}) {
    SCOPED_TRACE(structure);
    sScripts[0] = CSliceScript();
    sScripts[0].end = 2;
    sScripts[0].claimsGrid = true;
    H2PicturePtr picture = NewPicture(structure);
    H2PlanarBuffer& planar = *picture->frameBuffer->planar;
    // The buffer may come back from the frame before: a field picture
    // would reset it.
    planar.ResetSideBuffer();
    planar.AllocPlanarBuffer();
    ASSERT_NE(planar.planeBlock.planes[0], nullptr);
    const int32_t view = structure == kH2Frame ? kH2FrameView : kH2TopView;
    const int32_t rows = structure == kH2Frame ? kHeight : kHeight / 2;
    for (int32_t v = kH2FrameView; v <= kH2BottomView; ++v) {
      for (int32_t y = 0; y < (v == kH2FrameView ? kHeight : kHeight / 2); ++y) {
        for (int32_t x = 0; x < kWidth; ++x) h264_testing::FillMacroblockWords(planar, v, x, y, 0x47);
      }
    }
    const H2PlanarView& frame = planar.planeBlock.views[kH2FrameView];
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t size = p == 0 ? 16 : 8;
      for (int32_t row = 0; row < kHeight * size; ++row) {
        std::memset(frame.planes[p] + int64_t(row) * frame.strides[p], 0x47, size_t(kWidth * size));
      }
    }
    if (structure != kH2Frame) {
      // Fields of a frame buffer of kHeight rows: one row each.
      sScripts[0].end = 1;
    }
    ASSERT_EQ(Decode(picture, 0, {0}), 0);
    scheduler->Join(false, 0, CRelativeTimeout(kGenerousNs));
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const bool decoded = y * kWidth + x < sScripts[0].end;
        EXPECT_EQ(h264_testing::MacroblockWordsReset(planar, view, x, y), !decoded);
        EXPECT_TRUE(MacroblockSamplesAre(planar, view, 0, x, y, decoded ? 0x47 : 16));
        EXPECT_TRUE(MacroblockSamplesAre(planar, view, 1, x, y, decoded ? 0x47 : 128));
        EXPECT_TRUE(MacroblockSamplesAre(planar, view, 2, x, y, decoded ? 0x47 : 128));
      }
    }
    if (structure != kH2Frame) {
      EXPECT_EQ(h264_testing::MacroblockWords(planar, kH2BottomView, 1, 0)[0], 0x47);
      for (int32_t p = 0; p < 3; ++p) EXPECT_TRUE(MacroblockSamplesAre(planar, kH2BottomView, p, 1, 0, 0x47));
    }
  }
}

TEST_F(D2IduroriEngineTest, StalledParseGrowsTheRingsOrEndsTheSliceWhenTheyCannotGrow) {
  for (bool cannotGrow : {false, true}) {
    SCOPED_TRACE(cannotGrow ? "ring cannot grow" : "ring grows");
    sScripts[0] = CSliceScript();
    sScripts[0].end = 4;
    sScripts[0].stallAt = 3;
    sScripts[0].ringCannotGrow = cannotGrow;
    H2PicturePtr picture = NewPicture(kH2Frame);
    // Mode 2: the reconstruction task runs after the parse task, so nothing
    // drains the rings while the parse task is stalled.
    ASSERT_EQ(Decode(picture, 2, {0}, 2, 1), 0);
    const int32_t want = cannotGrow ? kD2BothFieldsMissingMbs : 0;
    EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), want);
    EXPECT_EQ(FieldResult(picture, kH2BottomFieldMask), want);
    EXPECT_EQ(log.Count("front"), cannotGrow ? 1 : 2);
    log.events.clear();
  }
  EXPECT_EQ(blitter->GetStats()->ringStalls, 2);
}

TEST_F(D2IduroriEngineTest, GrowingTheOperationRingRebasesTheWrappedRecords) {
  sScripts[0].end = 4;
  sScripts[0].stallAt = 2;
  sScripts[0].checkRebase = true;
  sRebase = CRebaseCheck();
  H2PicturePtr picture = NewPicture(kH2Frame);
  ASSERT_EQ(Decode(picture, 2, {0}, 2, 1), 0);
  EXPECT_EQ(log.Count("front"), 2);
  EXPECT_TRUE(sRebase.pointersFollowed);
  EXPECT_EQ(FieldResult(picture, kH2TopFieldMask), 0);
}

TEST(H2PredictionDependencyTrackerTest, DependenciesOfEachStageAndTheWarnings) {
  CFakeProcessorServices services;
  H2BufferStorePtr store(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0));
  H2PicturePtr frame(new H2Picture());
  frame->Init(kH2Frame, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  H2PicturePtr bottom(new H2Picture());
  bottom->Init(kH2BottomField, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  H2RefPicLists lists;
  lists.counts[0] = 1;
  lists.entries[0][0] = frame;
  lists.counts[1] = 1;
  lists.entries[1][0] = bottom;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  {
    H2PredictionDependencyTrackerPtr tracker(new H2PredictionDependencyTracker(CRelayLoggerPtr(logger.Get())));
    tracker->Acquire(&lists, true);
    CSchedulerTaskSpec colocatedOnly;
    tracker->AddTo(colocatedOnly, false);
    ASSERT_EQ(colocatedOnly.mDependencies.GetCount(), 1);
    EXPECT_EQ(colocatedOnly.mDependencies[0].Get(),
              bottom->frameBuffer->GetFieldDependency(kH2BottomFieldMask, kH2StageReconstructed));
    CSchedulerTaskSpec every;
    tracker->AddTo(every, true);
    EXPECT_EQ(every.mDependencies.GetCount(), 3);  // both fields of the frame, the bottom field
    EXPECT_EQ(logger->Count(), 0u);
    // Acquired again without letting go: a warning, and the entries replaced.
    tracker->Acquire(&lists, false);
    CSchedulerTaskSpec none;
    tracker->AddTo(none, false);
    EXPECT_EQ(none.mDependencies.GetCount(), 0);
  }
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "H2PredictionDependencyTracker::Acquire");
  EXPECT_EQ(lines[0].text, "H2PredictionDependencyTracker: dependencies are being overwritten.");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[1].function, "H2PredictionDependencyTracker::~H2PredictionDependencyTracker");
  EXPECT_EQ(lines[1].text, "H2PredictionDependencyTracker: dependencies were not returned manually.");
}

}  // namespace
