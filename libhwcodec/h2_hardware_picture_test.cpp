/*
 * Drives hardware decode jobs through their states without an accelerator and checks what each
 * step leaves in the job, the frame buffer, the log and the statistics. The fixture builds one
 * manager with a settable clock and a pool of jobs bound to it, so tests reach a given state by
 * calling the steps in order and then read the results. Dropping the last pointer to a job is
 * itself a step under test: it records the outcome and may complete the frame buffer. Packing is
 * compared with expected bytes read from a data file. The remaining tests take the running
 * statistics and the chain of status reports on their own.
 */
#include "libhwcodec/h2_hardware_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"
#include "libhwcodec/h2_dxva_h264_picture.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_running_stats.h"

namespace {

// A manager on a clock the test sets, recording the on-the-fly completions.
class CClockedManager : public H2HardwareManager {
 public:
  using H2HardwareManager::H2HardwareManager;
  // Stopping in this destructor keeps the overrides above and below in force for the calls Stop
  // makes; once this body has returned, virtual calls resolve to the base class.
  ~CClockedManager() override { Stop(true); }
  H2HardwarePicturePtr TakePicture() override { return H2HardwarePicturePtr(); }
  bool IsLibraryStarted() override { return false; }
  UlqResult StartLib() override { return kResultSuccess; }
  UlqResult StopLib() override { return kResultSuccess; }
  int64_t Now() const override { return now; }
  // Notes the structure and then forwards, so the real completion still happens and the recycling
  // test can look at both the call and the buffer's dependencies.
  void CompleteOTF(H2FrameBuffer* buffer, int32_t structure, bool convert) override {
    completions.push_back(structure);
    H2HardwareManager::CompleteOTF(buffer, structure, convert);
  }
  // Time moves only when a test assigns it. The start is not 0, so a recorded prepareTime can be
  // told from the field's initial 0.
  int64_t now = 1000;
  std::vector<int32_t> completions;
};

class CJobParameters : public H2HardwareManagerParameters {
 public:
  CJobParameters(const CAbstractFrameDevicePtr& device, const H2HardwareRefTagHubPtr& hub)
      : H2HardwareManagerParameters(device, true, H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), 0, false,
                                    5000000, hub, nullptr, 3) {}
  // The fixture constructs its manager directly, so this factory only has to exist for the class
  // to be concrete.
  UlqResult MakeManager(H2HardwareManagerPtr*, const H2HardwareRunningStatsPtr&, const CNALParSetsPtr&) override {
    return kResultNotImpl;
  }
};

class CTestJob : public H2HardwarePicture {
 public:
  using H2HardwarePicture::H2HardwarePicture;
  int32_t PerformTask() override { return 0; }
  UlqResult CheckPreparation(const CCountedPtr<H2Picture>&, const H2Slice&,
                             const H2RefPicLists*) override {
    return checkResult;
  }
  // What the back-end hook answers to Prepare; a test sets it before Prepare to force a refusal.
  // Nothing in this class sets it back when the job is recycled.
  UlqResult checkResult = 0;
};
using CTestJobPool = TRecycledCountedObjectStore<CTestJob, H2HardwareManager*>;

class HardwareJobTest : public ::testing::Test {
 protected:
  HardwareJobTest()
      : logger(new CRecordingLogger()),
        hub(new H2HardwareRefTagHub(CRelayLoggerPtr(logger.Get()),
                                    H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr)))),
        stats(new H2HardwareRunningStats()),
        parameters(new CJobParameters(
            CAbstractFrameDevicePtr(new CAbstractFrameDevice(CRelayLoggerPtr(logger.Get()), 0)), hub)),
        manager(new CClockedManager(H2HardwareManagerParametersPtr(parameters.Get()), stats, 0)),
        pool(new CTestJobPool(nullptr, static_cast<H2HardwareManager*>(manager.Get()))),
        buffers(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0)),
        sps(new H2SequenceParSet()) {
    // 4 x 6 gives 24 macroblocks for a frame and 12 for a single field, the counts the preparation
    // test expects.
    sps->widthMbs = 4;
    sps->frameHeightMbs = 6;
    // The address of an int serves purely as an identity to compare with a frame buffer's
    // owningBlitter. Code that dereferenced it would read an int as a blitter, so tests must stay
    // on paths that only compare it.
    manager->blitter = reinterpret_cast<D2IduroriBase*>(&blitterStandIn);
  }

  // A decoder picture of its own frame buffer (owned by the manager's blitter).
  H2PicturePtr Picture(int32_t structure = kH2Frame, int32_t topPoc = 4, int32_t bottomPoc = 4) {
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers->TakeBuffer();
    // Matching the manager's blitter is what lets a released job complete this buffer; the
    // recycling test clears the field to see the buffer left alone.
    picture->frameBuffer->owningBlitter = manager->blitter;
    picture->structure = structure;
    picture->topPoc = topPoc;
    picture->bottomPoc = bottomPoc;
    return picture;
  }
  CCountedPtr<H2Slice> Slice(int32_t sliceType = 2, bool field = false, bool bottom = false,
                             int32_t idrPicId = -1) {
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = sliceType;
    slice->field_pic_flag = field;
    slice->bottom_field_flag = bottom;
    slice->idr_pic_id = idrPicId;
    slice->sps = sps;
    return slice;
  }
  // Jobs come from the pool, not from new, so that dropping the last pointer recycles the job and
  // records its outcome.
  CCountedPtr<CTestJob> Job() { return pool->Take(true); }
  // A job prepared for a fresh frame picture, its slices added and queued.
  CCountedPtr<CTestJob> QueuedJob(const std::vector<CNALBlockPtr>& blocks,
                                  const H2RefPicLists* lists = nullptr) {
    CCountedPtr<CTestJob> job = Job();
    const CCountedPtr<H2Slice> slice = Slice();
    // The checks here are EXPECT, since the fatal ASSERT forms need a function returning void. A
    // failed step therefore shows up as a test failure, but the helper carries on.
    EXPECT_EQ(0, job->Prepare(Picture(), *slice, lists));
    for (const CNALBlockPtr& block : blocks) EXPECT_EQ(0, job->AddSlice(*slice, block, 0, lists));
    job->EndSlices();
    EXPECT_EQ(0, job->Queue(0, 1, 0, 0, 0, 0));
    // Releasing the job takes this count back, so the ring test can expect 0 queued jobs at its
    // end.
    stats->AddQueued(job->structure, 1);  // as the manager counts a queued job
    return job;
  }
  int32_t LinesWith(const std::string& text) const {
    int32_t n = 0;
    // Only a line equal to the whole text counts; one that merely contains it adds nothing.
    for (const auto& line : logger->Lines()) n += line.text == text;
    return n;
  }

  int blitterStandIn = 0;
  // Members are built in this order and destroyed in reverse, and the constructor relies on it:
  // the hub needs the logger, the manager needs the parameters and stats, the pool needs the
  // manager, and the buffer store is given the address of services. Moving a member above one it
  // uses would hand it an object not yet constructed.
  CCountedPtr<CRecordingLogger> logger;
  H2HardwareRefTagHubPtr hub;
  H2HardwareRunningStatsPtr stats;
  CCountedPtr<CJobParameters> parameters;
  CCountedPtr<CClockedManager> manager;
  CCountedPtr<CTestJobPool> pool;
  CFakeProcessorServices services;
  H2BufferStorePtr buffers;
  CCountedPtr<H2SequenceParSet> sps;
};

// Owned bytes for a block that the job must carry as they are.
struct CUnitBytes {
  // The reference passed to the block points straight into this vector, so the tests keep the
  // units alive, and do not resize them, while jobs use the blocks.
  std::vector<uint8_t> bytes;
  int32_t kind = kNALUnit;
  CNALBlockPtr Block() {
    CNALUnitRef ref;
    ref.data = bytes.data();
    ref.length = static_cast<int32_t>(bytes.size());
    ref.kind = kind;
    return CNALBlockPtr(new CNALBlock(ref));
  }
};

// Two digits make one byte: "6588" gives 0x65, 0x88. The halved size drops an odd last digit, and
// a pair that does not start with a hex digit makes stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Fields are 1 (top) and 2 (bottom), stages 0 and 1. A missing or unfinished dependency answers 1.
// A finished one stores its result less one, so a stored -1 reads as 0, success, and an error code
// comes back as it was given.
int32_t DependencyResult(const H2FrameBuffer& buffer, int32_t field, int32_t stage) {
  CDependency* dependency = buffer.GetFieldDependency(field, stage);
  if (dependency == nullptr || !dependency->IsComplete()) return 1;  // pending
  return dependency->GetState() + 1;
}

TEST_F(HardwareJobTest, PrintsItsFormAndReportsStepsInTheWrongState) {
  CCountedPtr<CTestJob> job = Job();
  CStringBuilder text;
  job->Print(text);
  EXPECT_STREQ("[PictureID:0 State:Free Type:None Coding:I Input:-1 Output:-1 POC:0 Report:0 "
               "TimeFromNow:0.000]",
               text.c_str());

  ASSERT_EQ(0, job->Prepare(Picture(kH2Frame, 6, 3), *Slice(1), nullptr));
  // EndSlices was skipped, so the state is wrong. Queue logs that instead of returning an error
  // and leaves the state alone, yet it still stores the input number, which is why the text below
  // shows Input:5.
  EXPECT_EQ(0, job->Queue(5, 1, 0, 0, 0, 0));
  EXPECT_EQ(kH2PicAddingSlices, job->GetState());
  EXPECT_EQ(1, LinesWith("PROGRAMMING ERROR: Picture state is AddingSlices, but should be Completed."));
  CStringBuilder prepared;
  job->Print(prepared);
  // The order count is the smaller of the two fields' values, 3 out of 6 and 3, and slice type 1
  // prints as B.
  EXPECT_NE(nullptr, strstr(prepared.c_str(), " State:AddingSlices Type:Frame Coding:B Input:5 "
                                              "Output:-1 POC:3 Report:1 "));
}

TEST_F(HardwareJobTest, ReportNumbersCountFromOneAndAFailedCheckUsesOne) {
  CCountedPtr<CTestJob> first = Job(), refused = Job(), third = Job(), orphan = Job();
  ASSERT_EQ(0, first->Prepare(Picture(), *Slice(), nullptr));
  refused->checkResult = kResultFail;
  // The report number is drawn before the back-end hook runs, so the refused job keeps number 2
  // and the next one gets 3. The refusal does undo the tag and leaves the job Free.
  EXPECT_EQ(kResultFail, refused->Prepare(Picture(), *Slice(), nullptr));
  EXPECT_EQ(kH2PicFree, refused->GetState());
  EXPECT_FALSE(refused->tag);
  ASSERT_EQ(0, third->Prepare(Picture(), *Slice(), nullptr));
  EXPECT_EQ(1, first->reportNumber);
  EXPECT_EQ(2, refused->reportNumber);
  EXPECT_EQ(3, third->reportNumber);

  H2PicturePtr bufferless(new H2Picture());
  // Without a frame buffer Prepare stops before it draws a number, so reportNumber is still 0.
  EXPECT_EQ(kD2BlitterTagFailed, orphan->Prepare(bufferless, *Slice(), nullptr));
  EXPECT_EQ(1, LinesWith("Could not allocate or retrieve blitter tag."));
  EXPECT_EQ(0, orphan->reportNumber);
  EXPECT_EQ(kH2PicFree, orphan->GetState());
}

TEST_F(HardwareJobTest, PreparationReadsTheFirstSlice) {
  struct Case {
    int32_t sliceType;
    bool field, bottom;
    int32_t idrPicId;
    int32_t codingType, kind, structure, macroblocks;
  };
  const Case cases[] = {
      {2, false, false, 0, 2, 1, kH2Frame, 24},    // IDR
      {7, false, false, -1, 2, 2, kH2Frame, 24},   // I (type 7 = 2 mod 5), not IDR
      {1, true, false, -1, 1, 3, kH2TopField, 12},
      {5, true, true, -1, 0, 3, kH2BottomField, 12},
  };
  for (const Case& c : cases) {
    CCountedPtr<CTestJob> job = Job();
    H2PicturePtr picture = Picture(c.structure, 9, 7);
    ASSERT_EQ(0, job->Prepare(picture, *Slice(c.sliceType, c.field, c.bottom, c.idrPicId), nullptr));
    EXPECT_EQ(c.codingType, job->codingType) << c.sliceType;
    EXPECT_EQ(c.kind, job->pictureKind) << c.sliceType;
    EXPECT_EQ(c.structure, job->structure) << c.sliceType;
    EXPECT_EQ(c.structure, job->completionStructure) << c.sliceType;
    EXPECT_EQ(c.macroblocks, job->macroblockCount) << c.sliceType;
    // The top-field case expects 7 as well, although its own count is 9: the smaller of the two is
    // taken whatever the structure.
    EXPECT_EQ(7, job->poc);
    EXPECT_EQ(picture->frameBuffer.Get(), job->frameBuffer.Get());
    EXPECT_EQ(picture->frameBuffer.Get(), job->tag->frameBuffer.load());
    EXPECT_EQ(manager->now, job->prepareTime);
  }
}

// The packings of independently built slice sets, in every mode, into the
// job's own buffer and into a caller's buffer of exactly the required size.
TEST_F(HardwareJobTest, PacksSlicesAsThePythonPackerDoes) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/packing_vectors.txt");
  ASSERT_TRUE(in) << "packing_vectors.txt";
  std::string line, name;
  std::vector<CUnitBytes> units;
  int32_t checked = 0;
  // A "case" line names a set and empties the units, and "unit" lines add a kind and its bytes.
  // Each "pack" or "refuse" line then tries one mode on the units gathered so far, so several
  // modes can share one set.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "case") {
      fields >> name;
      units.clear();
    } else if (word == "unit") {
      CUnitBytes unit;
      std::string hex;
      fields >> unit.kind >> hex;
      unit.bytes = FromHex(hex);
      units.push_back(std::move(unit));
    } else if (word == "pack" || word == "refuse") {
      int32_t mode = 0;
      std::string hex, offsetList;
      fields >> mode >> hex >> offsetList;
      std::vector<CNALBlockPtr> blocks;
      for (CUnitBytes& unit : units) blocks.push_back(unit.Block());
      SCOPED_TRACE(name + " mode " + std::to_string(mode));
      // Each packing needs a fresh job, because a successful FillBuffer leaves the job Filled and
      // gives up its slices.
      for (bool own : {true, false}) {
        CCountedPtr<CTestJob> job = QueuedJob(blocks);
        const int32_t required = job->GetRequiredBufferSize(mode);
        // The 0xEE fill shows that the job itself writes the zero padding: any byte it skipped
        // would differ from the expected 0. The max guards against a negative size for a refused
        // mode, which would turn into a huge size_t.
        std::vector<uint8_t> destination(static_cast<size_t>(std::max(required, 0)), 0xEE);
        const UlqResult result =
            job->FillBuffer(own ? nullptr : destination.data(), own ? 0 : required, mode);
        // An unacceptable mode must leave the job Queued, so that it could still be packed in
        // another one.
        if (word == "refuse") {
          EXPECT_EQ(kResultInvalidArg, result);
          EXPECT_EQ(kH2PicQueued, job->GetState());
          continue;
        }
        ASSERT_EQ(0, result);
        const std::vector<uint8_t> expected = FromHex(hex);
        // This has to be fatal: the copy below reads the packed size plus 64 bytes, which the
        // caller's buffer holds only if the required size is right.
        ASSERT_EQ(static_cast<int32_t>(expected.size()) + 64, required);
        EXPECT_EQ(kH2PicFilled, job->GetState());
        ASSERT_EQ(static_cast<int32_t>(expected.size()), job->GetFilledSize());
        const CNALBlockPtr& packed = job->GetPackedBitstream();
        if (!own) {
          EXPECT_EQ(destination.data(), packed->data);
        }
        const std::vector<uint8_t> got(packed->data, packed->data + expected.size() + 64);
        std::vector<uint8_t> want = expected;
        want.resize(expected.size() + 64, 0);
        EXPECT_TRUE(got == want);
        EXPECT_EQ(static_cast<int32_t>(units.size()), job->sliceCount);
        std::istringstream offsets(offsetList);
        std::string offset;
        for (int32_t i = 0; std::getline(offsets, offset, ','); ++i) {
          EXPECT_EQ(std::stoi(offset), job->GetSliceOffset(i)) << i;
        }
        // Packing releases the slice blocks; sliceCount and the offsets are what remains to
        // describe them.
        EXPECT_EQ(0, job->GetSlices()->GetCount());
        ++checked;
      }
    }
  }
  // Without this, a data file with no usable "pack" lines would pass with nothing compared.
  EXPECT_GT(checked, 0);
}

TEST_F(HardwareJobTest, CallerBufferNeedsThePackedSizeAndSixtyFourBytes) {
  CUnitBytes unit{{0x65, 1, 2, 3, 4, 5, 6, 7}};
  CCountedPtr<CTestJob> job = QueuedJob({unit.Block()});
  const int32_t required = job->GetRequiredBufferSize(5);
  ASSERT_EQ(3 + 8 + 64, required);
  std::vector<uint8_t> buffer(static_cast<size_t>(required));
  // One byte short, 74 instead of 75, is refused. The job stays Queued, so the same job can be
  // filled again with the proper capacity.
  EXPECT_EQ(kD2PictureBufferTooSmall, job->FillBuffer(buffer.data(), required - 1, 5));
  EXPECT_EQ(1, LinesWith("Insufficient hardware buffer raw picture size: need 75 bytes but only have "
                         "74 bytes."));
  EXPECT_EQ(kH2PicQueued, job->GetState());
  EXPECT_EQ(0, job->FillBuffer(buffer.data(), required, 5));
  EXPECT_EQ(kH2PicFilled, job->GetState());

  // A job without slices still packs successfully and moves on to Filled.
  CCountedPtr<CTestJob> empty = QueuedJob({});
  EXPECT_EQ(0, empty->FillBuffer(nullptr, 0, 3));
  EXPECT_EQ(kH2PicFilled, empty->GetState());
  EXPECT_EQ(0, empty->sliceCount);
}

// The offset table has an entry per slice and one for the end: a 256th
// slice fails the picture rather than being dropped or written past it.
TEST_F(HardwareJobTest, TheSliceBeyondTheOffsetTableFailsThePicture) {
  // 256 units, one more than the 255 a job may hold, since the last of the 256 offset entries is
  // kept for the end.
  std::vector<CUnitBytes> units(H2HardwarePicture::kMaxSlices + 1, CUnitBytes{{0x41, 0x9A, 0x33}});
  CCountedPtr<CTestJob> job = Job();
  const CCountedPtr<H2Slice> slice = Slice(0);
  ASSERT_EQ(0, job->Prepare(Picture(), *slice, nullptr));
  for (int32_t i = 0; i < H2HardwarePicture::kMaxSlices; ++i) {
    ASSERT_EQ(0, job->AddSlice(*slice, units[size_t(i)].Block(), 0, nullptr)) << i;
  }
  EXPECT_FALSE(job->HasFailedSlices());
  EXPECT_EQ(kD2TooManySlices, job->AddSlice(*slice, units.back().Block(), 0, nullptr));
  EXPECT_TRUE(job->HasFailedSlices());
  EXPECT_EQ(H2HardwarePicture::kMaxSlices, job->GetSlices()->GetCount());
  job->EndSlices();
  job->Queue(0, 1, 0, 0, 0, 0);
  // The later steps still run after the failure; it is FillBuffer that refuses to pack, which
  // leaves the job Queued.
  EXPECT_EQ(kD2TooManySlices, job->FillBuffer(nullptr, 0, 5));
  EXPECT_EQ(kH2PicQueued, job->GetState());

  // A full table still packs: the last slice's offset is its prefix's.
  CCountedPtr<CTestJob> full = Job();
  ASSERT_EQ(0, full->Prepare(Picture(), *slice, nullptr));
  for (int32_t i = 0; i < H2HardwarePicture::kMaxSlices; ++i) {
    full->AddSlice(*slice, units[size_t(i)].Block(), 0, nullptr);
  }
  full->EndSlices();
  full->Queue(0, 1, 0, 0, 0, 0);
  ASSERT_EQ(0, full->FillBuffer(nullptr, 0, 5));
  // Each slice takes 6 bytes, a three-byte start code and three bytes of data, so slice 254 starts
  // at 6 x 254 = 1524. That is where its start code begins, not its data.
  EXPECT_EQ(6 * (H2HardwarePicture::kMaxSlices - 1), full->GetSliceOffset(H2HardwarePicture::kMaxSlices - 1));
}

// A long-format job whose slice entries cannot grow past the first: the
// refused slice fails the whole picture, so it is never packed with a hole.
class CLongSliceJob : public H2DxvaH264Picture {
 public:
  using H2DxvaH264Picture::H2DxvaH264Picture;
  int32_t PerformTask() override { return 0; }
  UlqResult CheckPreparation(const CCountedPtr<H2Picture>&, const H2Slice&, const H2RefPicLists*) override {
    return 0;
  }
  bool GetSurfaceIndex(CAbstractFrame&, int32_t&) const override { return false; }

 protected:
  bool HasDecoder() override { return true; }
  UlqResult AcquireTarget(const CCountedPtr<H2Picture>&, int32_t&) override { return kResultPointer; }
  // The long format makes AddSlice keep a parameter entry per slice, the array whose growth the
  // test limits.
  bool UsesLongFormat() const override { return true; }
  const char* LongSliceFunction() const override { return "long"; }
};
using CLongSliceJobPool = TRecycledCountedObjectStore<CLongSliceJob, H2HardwareManager*>;

TEST_F(HardwareJobTest, ALongSliceEntryThatCannotGrowFailsThePicture) {
  CCountedPtr<CLongSliceJobPool> longPool(new CLongSliceJobPool(nullptr, static_cast<H2HardwareManager*>(manager.Get())));
  CCountedPtr<CLongSliceJob> job = longPool->Take(true);
  // The limit must be in place before slices are added: the first entry fits and the second has
  // nowhere to go.
  job->dxva.mLongSlices.SetGrowthLimit(1);
  CCountedPtr<H2Slice> slice = Slice(2);
  slice->pps = new H2PictureParSet();
  CUnitBytes unit{{0x65, 0x88, 0x84}};
  ASSERT_EQ(0, job->Prepare(Picture(), *slice, nullptr));
  ASSERT_EQ(0, job->AddSlice(*slice, unit.Block(), 8, nullptr));
  EXPECT_FALSE(job->HasFailedSlices());
  EXPECT_EQ(kResultOutOfMemory, job->AddSlice(*slice, unit.Block(), 8, nullptr));
  EXPECT_TRUE(job->HasFailedSlices());
  job->EndSlices();
  job->Queue(0, 1, 0, 0, 0, 0);
  // The packer only sees that some slice failed, so it gives the same code as for too many slices,
  // although AddSlice reported lack of memory. The log names slice 1 because slices are numbered
  // from 0.
  EXPECT_EQ(kD2TooManySlices, job->FillBuffer(nullptr, 0, 5));
  EXPECT_EQ(1, LinesWith("Cannot hold the parameters of slice 1: the picture is dropped."));
}

TEST_F(HardwareJobTest, DecodingRecordsItsTimesAndFailuresReachTheFrameBuffer) {
  CUnitBytes unit{{0x65, 0x88, 0x84}};
  CCountedPtr<CTestJob> job = QueuedJob({unit.Block()});
  manager->now = 1'000'999;
  job->queueTime = manager->now;
  ASSERT_EQ(0, job->FillBuffer(nullptr, 0, 4));
  manager->now = 3'000'700;
  job->MarkIssued(3'000'500);
  // The tag gets the clock's time at the call, 3'000'700, not the start time passed in, 3'000'500.
  EXPECT_EQ(3'000'700, job->tag->issueTime);
  manager->now = 10'000'400;
  job->disposition = kH2DispSuccess;
  job->CompleteDecoding(4'000'000);
  const CFrameTraits& traits = job->frameBuffer->planar->mFrameTraits;
  // Times are subtracted first and then cut to whole thousands: 10'000'400 less either issue time
  // gives 6999, and less 4'000'000 gives 6000. Cutting each time before subtracting would give
  // 7000 for the first, and 2000 instead of 1999 for the queue latency.
  EXPECT_DOUBLE_EQ(6999 * 1e-6, traits.GetStatistic(kH2StatDXVAIssueLatency));
  EXPECT_DOUBLE_EQ(1999 * 1e-6, traits.GetStatistic(kH2StatDXVAQueueLatency));
  EXPECT_DOUBLE_EQ(6000 * 1e-6, traits.GetStatistic(kH2StatDXVAFrameToFrameTime));
  for (int32_t field : {1, 2}) {
    for (int32_t stage : {0, 1}) EXPECT_EQ(0, DependencyResult(*job->frameBuffer, field, stage));
  }
  EXPECT_EQ(0u, logger->Count());

  // A failed top field: its dependencies complete with the top field's code.
  CCountedPtr<CTestJob> failed = Job();
  const CCountedPtr<H2Slice> top = Slice(2, true, false);
  ASSERT_EQ(0, failed->Prepare(Picture(kH2TopField), *top, nullptr));
  failed->AddSlice(*top, unit.Block(), 0, nullptr);
  failed->EndSlices();
  failed->Queue(0, 1, 0, 0, 0, 0);
  failed->FillBuffer(nullptr, 0, 5);
  failed->MarkIssued(manager->now);
  failed->disposition = kH2DispResetError;
  failed->status = -7;
  failed->CompleteDecoding(0);
  // A previous decode time of 0 means there is none, so no frame-to-frame time is recorded.
  EXPECT_EQ(0.0, failed->frameBuffer->planar->mFrameTraits.GetStatistic(kH2StatDXVAFrameToFrameTime));
  EXPECT_EQ(1, LinesWith("Decoding picture failed with status -7, moving on."));
  EXPECT_EQ(kD2TopFieldMissingMbs, DependencyResult(*failed->frameBuffer, 1, 0));
  EXPECT_EQ(kD2TopFieldMissingMbs, DependencyResult(*failed->frameBuffer, 1, 1));
  EXPECT_EQ(1, DependencyResult(*failed->frameBuffer, 2, 1));  // not this job's field
}

TEST_F(HardwareJobTest, RecyclingRecordsTheOutcomeAndCompletesOwnedBuffers) {
  CUnitBytes unit{{0x41, 0x9A}};
  // Marked successful but never issued: counted as discarded.
  CCountedPtr<CTestJob> job = QueuedJob({unit.Block()});
  // The job lets go of its frame buffer when recycled, so the test needs a reference of its own to
  // inspect it afterwards.
  H2FrameBufferPtr buffer = job->frameBuffer;
  // All three low bits are set beforehand, so that finding them 0 later proves the release cleared
  // them.
  for (CPictureTraits& field : buffer->planar->mFrameTraits.mFieldTraits) field.SetIntegrityBits(7);
  job->disposition = kH2DispSuccess;
  job.Clear();
  EXPECT_EQ(1, stats->GetDispositionCount(kH2DispDiscarded));
  EXPECT_EQ(std::vector<int32_t>{kH2Frame}, manager->completions);
  for (const CPictureTraits& field : buffer->planar->mFrameTraits.mFieldTraits) {
    EXPECT_EQ(0u, field.GetIntegrityBits() & 7);
  }
  // The frame is completed with a single call, but each field's dependency gets its own error
  // code.
  EXPECT_EQ(kD2TopFieldMissingMbs, DependencyResult(*buffer, 1, 1));
  EXPECT_EQ(kD2BottomFieldMissingMbs, DependencyResult(*buffer, 2, 1));
  char incomplete[96];
  // The "0x" is literal text before %p, so on platforms where %p prints a prefix itself it appears
  // twice. Using the same format here makes the lines match either way.
  snprintf(incomplete, sizeof incomplete, "Frame picture was not complete, fb=0x%p.",
           static_cast<void*>(buffer.Get()));
  EXPECT_EQ(1, LinesWith(incomplete));

  // Another blitter's frame buffer is left alone; a Free job records nothing.
  CCountedPtr<CTestJob> foreign = QueuedJob({unit.Block()});
  foreign->frameBuffer->owningBlitter = nullptr;
  // The buffer is not completed, but the job's own outcome is still counted, under None because no
  // disposition was set.
  foreign.Clear();
  EXPECT_EQ(1u, manager->completions.size());
  EXPECT_EQ(1, stats->GetDispositionCount(kH2DispNone));
  Job().Clear();
  EXPECT_EQ(1, stats->GetDispositionCount(kH2DispNone));

  // The recycled job comes back clear.
  CCountedPtr<CTestJob> again = Job();
  EXPECT_EQ(kH2PicFree, again->GetState());
  EXPECT_FALSE(again->frameBuffer);
  EXPECT_FALSE(again->tag);
  EXPECT_EQ(-1, again->seed);
}

TEST_F(HardwareJobTest, LatestReferenceIssueTimeWaitsForEveryReference) {
  H2PicturePtr ref0 = Picture(), ref1 = Picture();
  H2RefPicLists lists;
  lists.entries[0][0] = ref0;
  lists.entries[1][0] = ref1;
  lists.entries[1][1] = ref0;  // the same frame in both lists shares its tag
  lists.counts[0] = 1;
  lists.counts[1] = 2;

  CCountedPtr<CTestJob> none = QueuedJob({});
  EXPECT_EQ(0, none->GetLatestReferenceIssueTime());

  CCountedPtr<CTestJob> job = QueuedJob({}, &lists);
  ASSERT_EQ(1u, job->GetReferenceTags(0).size());
  ASSERT_EQ(2u, job->GetReferenceTags(1).size());
  EXPECT_EQ(job->GetReferenceTags(0)[0].Get(), job->GetReferenceTags(1)[1].Get());
  EXPECT_EQ(0, job->GetLatestReferenceIssueTime());
  // Both lists share this tag, so one assignment covers ref0 in each. The tag of ref1 is still 0,
  // which holds the answer at 0; once it gets 300 the answer is the later time, 500.
  job->GetReferenceTags(0)[0]->issueTime = 500;
  EXPECT_EQ(0, job->GetLatestReferenceIssueTime());
  job->GetReferenceTags(1)[0]->issueTime = 300;
  EXPECT_EQ(500, job->GetLatestReferenceIssueTime());
}

TEST(HardwareRunningStatsTest, SuccessRateOverTheLastThirtyTwoJobs) {
  H2HardwareRunningStats stats;
  int32_t count = -1;
  // With no history the rate is a full 1.0, and the count of 0 tells the caller that nothing backs
  // it.
  EXPECT_EQ(1.0, stats.GetSuccessRate(2, &count));
  EXPECT_EQ(0, count);
  // A failed start overrides the history: the rate is 0 and the count 1000, far more than the 32
  // outcomes the ring can hold.
  stats.startFailed = true;
  EXPECT_EQ(0.0, stats.GetSuccessRate(2, &count));
  EXPECT_EQ(1000, count);
  stats.Reset();  // keeps the flag
  EXPECT_EQ(0.0, stats.GetSuccessRate(2, &count));
  stats.startFailed = false;

  // The first argument is the structure and the second the count, as with AddQueued, so the 9
  // given for structure 4 must not enter the total.
  stats.AddIssued(1, 2);
  stats.AddIssued(3, 2);
  stats.AddIssued(4, 9);  // no such structure
  EXPECT_EQ(1, stats.GetIssuedBeyondEstimate());
  stats.pipelineEstimate = 10;
  // An estimate above the number issued gives 0, not a negative count.
  EXPECT_EQ(0, stats.GetIssuedBeyondEstimate());
}

TEST_F(HardwareJobTest, RecordedDispositionsFillARingOfThirtyTwo) {
  CUnitBytes unit{{0x41, 0x9A}};
  auto record = [&](int32_t disposition, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      // The job lives for one pass of the loop, so its disposition is recorded at the closing
      // brace, after the line below has set it.
      CCountedPtr<CTestJob> job = QueuedJob({unit.Block()});
      job->disposition = disposition;
    }
  };
  record(kH2DispNonResetError, 8);
  record(kH2DispDiscarded, 24);
  int32_t count = 0;
  // 8 of 32: a non-reset error does not lower this rate, whereas a discarded job does.
  EXPECT_DOUBLE_EQ(0.25, stats->GetSuccessRate(2, &count));
  EXPECT_EQ(32, count);
  // The newest 32 overwrite the oldest: 8 discarded (marked successful but
  // never issued), 16 None, then the last 8 of the first discarded ones.
  record(kH2DispSuccess, 8);
  record(kH2DispNone, 16);
  // The 16 jobs recorded as None count in favour and the 16 discarded ones against, hence 16 / 32.
  EXPECT_DOUBLE_EQ(0.5, stats->GetSuccessRate(2, &count));
  EXPECT_EQ(0, stats->GetQueued(kH2Frame));
}

class CTestResult : public H2HardwarePictureResult {
 public:
  UlqResult MatchPicture(H2HardwarePicture&) override { return 0; }
};

TEST(HardwarePictureResultTest, ChainsHoldTheirLinksAndPrintTheirReport) {
  CCountedPtr<CTestResult> head(new CTestResult()), next(new CTestResult());
  head->SetNext(CCountedPtr<H2HardwarePictureResult>(next.Get()));
  // One reference is the test's pointer and the other the link's; the temporary passed to SetNext
  // is already gone.
  EXPECT_EQ(2, next->GetReferenceCount());
  EXPECT_EQ(next.Get(), head->GetNext().Get());
  head->reportNumber = 12;
  head->status = -3;
  head->resetFlag = true;
  CStringBuilder text;
  head->Print(text);
  char expected[96];
  snprintf(expected, sizeof expected, "[PicResult:%p Report:12 Status:-3]", (void*)head.Get());
  EXPECT_STREQ(expected, text.c_str());
  CStringBuilder remark;
  EXPECT_EQ(kLogVerbose, head->GetReportLevel(remark));
  // Clearing a report also drops its link, so the count of next falls back to the test's own
  // reference.
  head->Clear();
  EXPECT_EQ(1, next->GetReferenceCount());
  EXPECT_FALSE(head->GetNext());
  EXPECT_EQ(0, head->reportNumber);
  EXPECT_FALSE(head->resetFlag);
}

}  // namespace
