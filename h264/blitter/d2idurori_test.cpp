// The software blitter's front: pictures and slices accepted, counted and
// refused with their codes, the thread-count rule of the threading modes,
// what a secondary blitter does, the NAL list line, the statistics record and
// the result names of the facility.
#include "h264/blitter/d2idurori.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/d2idurori_slice_fixture.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/kernel_tables_scope.h"

namespace {

// A decoder logger that hands out a recording channel for one dump channel.
class CDumpingLogger : public CRecordingLogger {
 public:
  // Set to the one channel id that gets a recorder; requests for other ids are noted too but
  // receive a null logger.
  explicit CDumpingLogger(int32_t channel_) : channel(channel_) {}
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t id, const char* name, bool, bool) override {
    requested.push_back(std::to_string(id) + ":" + name);
    return id == channel ? CCountedPtr<CRelayLogger>(dump.Get()) : CCountedPtr<CRelayLogger>();
  }
  int32_t channel;
  std::vector<std::string> requested;
  CCountedPtr<CRecordingLogger> dump{new CRecordingLogger()};
};

// A blitter with one 2x2-macroblock picture ready to open. The store keeps the address of
// services, so services is declared first and destroyed last. The constructor body runs after
// every member initialiser, which is why it can already use the blitter, store and picture.
struct BlitterFixture {
  explicit BlitterFixture(bool primary = false) {
    blitter->SetPrimary(primary);
    picture->Init(kH2Frame, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  }
  int32_t Begin(int32_t mode = 0, int32_t threads = 1) {
    return blitter->BeginPicture(picture, slice, mode, threads, 0, lists);
  }
  int32_t Slice() { return blitter->ProcessSlice(nullptr, picture, slice, 0, lists); }
  int32_t End(uint8_t* damaged) { return blitter->EndPicture(picture, damaged, 0); }

  CFakeProcessorServices services;
  H2BufferStorePtr store{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0)};
  D2IduroriPtr blitter{new D2Idurori(nullptr)};
  H2PicturePtr picture{new H2Picture()};
  // A 2x2-macroblock I slice (the primary sets its tasks up from it).
  CCountedPtr<H2Slice> slice = h264_testing::MakeBlitterSlice(2, 2, 2);
  H2RefPicLists lists;
};

TEST(D2IduroriTest, SecondBeginPictureIsRefusedAndLeavesTheOpenPicture) {
  BlitterFixture f;
  ASSERT_EQ(f.Begin(), 0);
  // This counted reference keeps the blitter's picture alive past EndPicture, so that its state
  // after closing can still be read.
  const D2IduroriPicturePtr open = f.blitter->GetCurrentPicture();
  ASSERT_TRUE(open);
  EXPECT_EQ(f.Slice(), 0);
  EXPECT_EQ(f.Begin(), kD2PipelineAlreadySetUp);
  EXPECT_EQ(uint32_t(kD2PipelineAlreadySetUp), 0x8BF80006u);
  EXPECT_EQ(f.blitter->GetCurrentPicture().Get(), open.Get());
  EXPECT_EQ(open->picture.Get(), f.picture.Get());
  // The counter holds the index of the last accepted slice: -1 when the picture opens, 0 after the
  // one slice here. The refused BeginPicture must not have set it back to -1.
  EXPECT_EQ(open->block.sliceCounter, 0);
  // Starts non-zero so that the 0 expected below proves EndPicture wrote the flag.
  uint8_t damaged = 7;
  EXPECT_EQ(f.End(&damaged), 0);
  EXPECT_EQ(damaged, 0);
  EXPECT_FALSE(f.blitter->GetCurrentPicture());
  // The closed picture let go of the decoder's picture and its frame buffer.
  EXPECT_FALSE(open->picture);
  EXPECT_EQ(f.Slice(), kD2PipelineNotSetUp);
  EXPECT_EQ(f.Begin(), 0);
}

TEST(D2IduroriTest, The256thSliceIsRefused) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary ? "primary" : "secondary");
    BlitterFixture f(primary);
    EXPECT_EQ(f.Slice(), kD2PipelineNotSetUp);  // no picture open yet
    ASSERT_EQ(f.Begin(), 0);
    // The counter goes from -1 to 254 over these 255 calls. The next call would make it 255 and is
    // refused instead, and a second refusal shows that the first one changed nothing.
    for (int32_t i = 0; i < 255; ++i) ASSERT_EQ(f.Slice(), 0) << i;
    EXPECT_EQ(f.Slice(), kD2TooManySlices);
    EXPECT_EQ(uint32_t(kD2TooManySlices), 0x8BF80001u);
    EXPECT_EQ(f.Slice(), kD2TooManySlices);
    // The refusal leaves the picture open with its 255 slices.
    ASSERT_TRUE(f.blitter->GetCurrentPicture());
    EXPECT_EQ(f.blitter->GetCurrentPicture()->block.sliceCounter, 254);
    uint8_t damaged = 0;
    f.End(&damaged);
    // A pooled picture starts counting from 0 again.
    ASSERT_EQ(f.Begin(), 0);
    EXPECT_EQ(f.blitter->GetCurrentPicture()->block.sliceCounter, -1);
    EXPECT_EQ(f.Slice(), 0);
  }
}

TEST(D2IduroriTest, OneThreadRunsEveryModeButTwoAsModeZero) {
  // With one thread or fewer, including 0 and -1, each mode falls back to 0 except mode 2, which
  // stands: {5, 0} gives 0 but {2, 0} gives 2. From two threads on the requested mode is kept, as
  // in {1, 2}.
  struct Case {
    int32_t mode, threads, expected;
  } cases[] = {
      {0, 1, 0}, {1, 1, 0}, {2, 1, 2}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0},
      {5, 0, 0}, {3, -1, 0}, {2, 0, 2}, {1, 2, 1}, {3, 4, 3}, {4, 2, 4}, {5, 8, 5},
  };
  // Split kernels for every slice kind, so that the split modes stand.
  h264_testing::CKernelTablesScope tables;
  tables.SetAll([](D2IduroriFrontUnit*) { return 0; }, [](D2IduroriBackUnit*) { return 0; },
                [](D2IduroriSingleUnit*) { return 0; });
  BlitterFixture f;
  for (const Case& c : cases) {
    ASSERT_EQ(f.Begin(c.mode, c.threads), 0);
    EXPECT_EQ(f.blitter->GetThreadingMode(), c.expected) << c.mode << " with " << c.threads;
    uint8_t damaged = 0;
    // Each round has to close its picture, or the next Begin would return kD2PipelineAlreadySetUp.
    f.End(&damaged);
  }
}

TEST(D2IduroriTest, SecondaryDecodesNothing) {
  BlitterFixture f;
  EXPECT_EQ(f.blitter->CanDecode(f.picture, false, 0), kD2Ask);
  // The second argument alone decides a secondary's answer: false gives kD2Ask and true gives
  // kD2Drop.
  EXPECT_EQ(f.blitter->CanDecode(f.picture, true, 0), kD2Drop);
  // No pixel memory is made for a picture this blitter does not decode.
  EXPECT_EQ(f.picture->frameBuffer->planar->planeBlock.planes[0], nullptr);
  // Mode 5 with four threads would stand on a blitter with split kernels, yet a secondary still
  // builds no pipeline and counts no macroblocks.
  ASSERT_EQ(f.Begin(5, 4), 0);
  EXPECT_EQ(f.Slice(), 0);
  uint8_t damaged = 1;
  EXPECT_EQ(f.End(&damaged), 0);
  EXPECT_EQ(damaged, 0);
  EXPECT_FALSE(f.blitter->IsOwnedBy(f.picture->frameBuffer));
  // No loop-filter task finished the picture.
  EXPECT_FALSE(f.picture->frameBuffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
  EXPECT_EQ(f.blitter->GetStats()->decodedMbCount, 0);
  EXPECT_EQ(f.blitter->GetPipelineDepth(), 0);
  EXPECT_TRUE(f.blitter->IsHardware());
}

TEST(D2IduroriTest, PrimaryAllocatesPixelMemoryBeforeAnswering) {
  BlitterFixture f(true);
  // A primary gives the same two answers as a secondary once the planes exist; the difference is
  // that the first call allocates them, even when the answer is kD2Drop.
  EXPECT_EQ(f.blitter->CanDecode(f.picture, true, 0), kD2Drop);
  EXPECT_NE(f.picture->frameBuffer->planar->planeBlock.planes[0], nullptr);
  // Asked again, the planes are there already.
  EXPECT_EQ(f.blitter->CanDecode(f.picture, false, 0), kD2Ask);
}

// An emitter whose picture memory has run out.
class CExhaustedEmitter : public CFakePlaneEmitter {
 public:
  // Leaves its output arguments untouched, so the caller finds no picture memory in them.
  void AllocatePicture(CCountedPtr<CCountedObject>*, XDPictureRecord*, int32_t*) override {}
};

TEST(D2IduroriTest, PrimaryDropsAPictureWhosePlanesCannotBeHad) {
  CFakeProcessorServices services;
  // Swapped in before the store is given the services, so the exhausted emitter is in place from
  // the store's first use of them.
  services.emitter = new CExhaustedEmitter();
  H2BufferStorePtr store(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0));
  H2PicturePtr picture(new H2Picture());
  picture->Init(kH2Frame, store->TakeBuffer(), 0, 0, 0, 0, true, 1, H2PicTiming());
  D2IduroriPtr blitter(new D2Idurori(nullptr));
  EXPECT_EQ(blitter->CanDecode(picture, false, 0), kD2Ask);  // a secondary allocates nothing
  blitter->SetPrimary(true);
  // The failed allocation overrides the flag: false would otherwise give kD2Ask, as it did for the
  // secondary two lines up.
  EXPECT_EQ(blitter->CanDecode(picture, false, 0), kD2Drop);
}

TEST(D2IduroriTest, NalListLineOnePerPicture) {
  CCountedPtr<CDumpingLogger> logger(new CDumpingLogger(D2Idurori::kNalListChannel));
  D2IduroriPtr blitter(new D2Idurori(nullptr, CRelayLoggerPtr(logger.Get())));
  // Both dump channels are requested during construction, before any unit is seen. Only id 21 gets
  // the recorder, so the blitter also has to cope with a null logger for id 20.
  EXPECT_EQ(logger->requested, (std::vector<std::string>{"20:mdqmatrix", "21:h2nallist"}));

  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1e, 0xac, 0xd9, 0x40, 0xa0};
  const std::vector<uint8_t> pps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
  std::vector<uint8_t> slice(21, 0xff);
  // The 20 bytes after the first turn the hash by 40 bits in all, more than its 32, so this unit
  // tells a rotation from a plain shift.
  slice[0] = 0x65;
  H2RefPicLists lists;
  H2PicturePtr picture(new H2Picture());
  uint8_t damaged = 0;
  blitter->PeekNALUnit(sps.data(), int32_t(sps.size()), nullptr);
  blitter->PeekNALUnit(pps.data(), int32_t(pps.size()), nullptr);
  // A zero size and a null pointer both count as an empty unit. Each still takes its place in the
  // line, as 100(0:0), where 100 is a hex value that no first byte can have.
  blitter->PeekNALUnit(pps.data(), 0, nullptr);
  blitter->PeekNALUnit(nullptr, 5, nullptr);
  blitter->BeginPicture(picture, CCountedPtr<H2Slice>(), 0, 1, 0, lists);
  blitter->PeekNALUnit(slice.data(), int32_t(slice.size()), nullptr);
  blitter->EndPicture(picture, &damaged, 0);
  // A picture without units writes no line.
  blitter->BeginPicture(picture, CCountedPtr<H2Slice>(), 0, 1, 0, lists);
  blitter->EndPicture(picture, &damaged, 0);
  // Units seen while no picture is open are kept for the next one, as with the parameter sets
  // above, so this one lands in the third picture's line.
  blitter->PeekNALUnit(slice.data(), 1, nullptr);
  blitter->BeginPicture(picture, CCountedPtr<H2Slice>(), 0, 1, 0, lists);
  blitter->EndPicture(picture, &damaged, 0);

  // Hashes: rotate left by 2, XOR the byte, from 0 (worked out in python).
  const std::vector<CRecordedLine> lines = logger->dump->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Each unit prints its first byte in hex, its size in decimal and its hash in hex. For the 68
  // unit the hash runs 68, 14b, 5cf, 17f7, 5ffe, 17f38: the second step is 68 shifted to 1a0, XOR
  // eb.
  EXPECT_EQ(lines[0].text, "67(8:1fb930)  68(6:17f38)  100(0:0)  100(0:0)  65(21:5633) ");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].function, "");
  EXPECT_EQ(lines[1].text, "65(1:65) ");
  // The NAL list goes to the dump channel only; the decoder's own logger stays empty.
  EXPECT_EQ(logger->Count(), 0u);
}

TEST(D2IduroriTest, ChangedSequenceParSetIsLoggedOnTheDecoderLogger) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  D2IduroriPtr blitter(new D2Idurori(nullptr, CRelayLoggerPtr(logger.Get())));
  CCountedPtr<H2SequenceParSet> sps(new H2SequenceParSet());
  // The flag decides whether anything is logged: the same set passed with false writes nothing,
  // and with true writes three lines.
  blitter->NewSequenceParSet(sps, false);
  EXPECT_EQ(logger->Count(), 0u);
  blitter->NewSequenceParSet(sps, true);
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const CRecordedLine& line : lines) {
    EXPECT_EQ(line.function, "D2Idurori::NewSequenceParSet");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(line.text.rfind("New/changed SPS ", 0), 0u);
  }
}

TEST(D2IduroriStatsTest, AddSumsEveryCounterAndClearZeroesThem) {
  D2IduroriStats totals;
  totals.Clear();
  D2IduroriStats picture;
  picture.Clear();
  picture.flaggedSlices = 2;
  picture.decodedMbCount = 99;
  picture.spareCounters[60] = 5;
  picture.filterStrengthCounts[4] = 7;
  // Does not fit in 32 bits, so the doubled value, 1 << 41, shows that these counters are summed
  // at full width.
  picture.spareWideCounters[8] = int64_t(1) << 40;
  totals.decodedMbCount = INT32_MAX;  // 32-bit sums wrap
  totals.Add(picture);
  totals.Add(picture);
  EXPECT_EQ(totals.flaggedSlices, 4);
  // Two additions of 99 make 198, which wraps to -2147483451. The expected value is computed
  // unsigned because signed overflow is undefined in C++.
  EXPECT_EQ(totals.decodedMbCount, int32_t(uint32_t(INT32_MAX) + 198u));
  EXPECT_EQ(totals.spareCounters[60], 10);
  EXPECT_EQ(totals.filterStrengthCounts[4], 14);
  EXPECT_EQ(totals.spareWideCounters[8], int64_t(1) << 41);
  EXPECT_EQ(totals.spareWideCounters[7], 0);

  BlitterFixture f;
  *f.blitter->GetStats() = totals;
  f.blitter->ResetStats();
  const D2IduroriStats zero{};
  // Comparing raw bytes also covers the counters that the test does not name.
  EXPECT_EQ(std::memcmp(f.blitter->GetStats(), &zero, sizeof(zero)), 0);
}

TEST(MDBlitterResultNamesTest, CodesHaveTheirTexts) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x8BF80001u, "More than 255 slices in a picture"},
      {0x8BF80006u, "Workflow error, pipeline was already setup"},
      {0x8BF80009u, "Complete() cleaned up after a failed pipeline setup"},
      {0x8BF8000Eu, "The bottom field is missing macroblocks"},
      {0x8BF80065u, "Workflow error, buffer already acquired"},
      {0x8BF80076u, "Stream spec not set"},
      {0x8BF800C9u, "Workflow error, invalid session state"},
      {0x8BF800CAu, "Placeholder result while task has not yet completed"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ResultName(int32_t(c.code)), c.text) << std::hex << c.code;
  // Gaps of the table have no name.
  for (uint32_t code : {0x8BF80000u, 0x8BF8000Fu, 0x8BF80064u, 0x8BF80077u, 0x8BF800CBu}) {
    // These codes sit just outside the named runs, such as 0F after 0E and 64 before 65, so a
    // range that is off by one shows up. The lookup returns null for them, and ResultName turns
    // that into its fallback text.
    EXPECT_EQ(GetMDBlitterResultName(int32_t(code)), nullptr) << std::hex << code;
    EXPECT_STREQ(ResultName(int32_t(code)), "UnknownError") << std::hex << code;
  }
}

}  // namespace
