/*
 * Drives the DXVA2 decoder manager against fake services and a scripted decoder, and checks the
 * recorded calls, submitted buffers and log lines. In the main fixture, Make creates parameters,
 * decoder and manager, Start opens the manager, and QueuedJob builds a picture job that a test can
 * issue with PerformTask. Teardown runs the other way: jobs go before their manager, and the
 * manager before the scripted decoder it points to. The last test runs on the machine's own DXVA2
 * and skips where the expected failure cannot be produced.
 */
#include "libhwcodec/h2_dxva_manager_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/dxva_decoder.h"
#include "frames/dxva/testing/dxva_fixture.h"
#include "frames/dxva/testing/fake_dxva_services.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"
#include "libhwcodec/testing/scripted_dxva_decoder_win32.h"
#include "codec/hardware_decoding_spec.h"

namespace {

using hwtest::CScriptedDXVADecoder;

// A manager whose decoder calls reach the scripted decoder; its worker does
// not poll, so the test has the decoder to itself.
class CScriptedDXVAManager : public H2DXVAManager {
 public:
  // The decoder pointer is borrowed: no reference is taken here, so the fixture must keep the
  // decoder alive until this manager is destroyed.
  CScriptedDXVAManager(const H2DXVAManagerParametersPtr& parameters, CScriptedDXVADecoder* decoder)
      : H2DXVAManager(parameters, H2HardwareRunningStatsPtr()), mScripted(decoder) {}
  // Stopping here, not in the base destructor, matters because virtual calls made during the stop
  // still reach the overrides below. Once the base destructor runs, they would resolve to the base
  // versions and miss the scripted decoder.
  ~CScriptedDXVAManager() override { Stop(true); }
  IDirectXVideoDecoder* GetVideoDecoder() const override { return mScripted; }
  void CheckForPendingResults() override {}
  // The qualified call bypasses virtual dispatch, so the real polling code runs on the test's
  // thread although the override above is empty.
  void PollHere() { H2DXVAManager::CheckForPendingResults(); }

 private:
  CScriptedDXVADecoder* mScripted;
};

const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(kDXVAFormatNV12);

class DXVAManagerTest : public DXVAFakeServicesTest {
 protected:
  void SetUp() override {
    DXVAFakeServicesTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked again here before the fake services are used.
    if (IsSkipped() || HasFatalFailure()) return;
    decoderService_->offers = {{kDXVA2ModeH264E, {kNV12}}};
    library_ = new CFakeDXVALibrary(module_, logger_, decoderService_);
    // The stream is 4 by 2 macroblocks, that is 64 by 32 pixels at 16 pixels each.
    sps_->widthMbs = 4;
    sps_->frameHeightMbs = 2;
  }
  void TearDown() override {
    // The manager goes first because its destructor stops it while it still points to the scripted
    // decoder. The fixture's own reference to that decoder is given up last.
    manager_.Clear();
    parameters_.Clear();
    library_.Clear();
    if (scripted_ != nullptr) scripted_->Release();
    DXVAFakeServicesTest::TearDown();
  }
  // Without a device argument the fake Direct3D 9 device is used. Each call overwrites scripted_,
  // a plain pointer that owns one reference, so a test that calls Make again first clears the
  // manager, then releases the old decoder.
  void Make(int32_t extra = 20, const CAbstractFrameDevicePtr& device = CAbstractFrameDevicePtr()) {
    parameters_ = new H2DXVAManagerParameters(library_, device ? device : CAbstractFrameDevicePtr(d3d9_.Get()), true,
                                              H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), 2, false, 5000000,
                                              H2HardwareRefTagHubPtr(), nullptr, extra);
    scripted_ = new CScriptedDXVADecoder();
    manager_ = new CScriptedDXVAManager(parameters_, scripted_);
  }
  UlqResult Start(int32_t denominator = 50) {
    const UlqResult started = manager_->Start(Traits(kFormatNV12), 2, denominator, nullptr);
    manager_->blitter = reinterpret_cast<D2IduroriBase*>(&blitterStandIn_);
    return started;
  }
  // Builds a job the way the blitter does: take, Prepare, one AddSlice per entry of lengths,
  // EndSlices, Queue. The manager must have been started, and each length must be at least 1
  // because the first byte is overwritten with a unit header.
  CCountedPtr<H2DXVAPicture> QueuedJob(const std::vector<size_t>& lengths) {
    CCountedPtr<H2DXVAPicture> job(dynamic_cast<H2DXVAPicture*>(manager_->TakePicture().Get()));
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers_->TakeBuffer();
    picture->frameBuffer->owningBlitter = manager_->blitter;
    picture->structure = kH2Frame;
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 7;
    slice->idr_pic_id = 0;
    slice->sps = sps_;
    slice->pps = pps_;
    EXPECT_EQ(0, job->Prepare(picture, *slice, nullptr)) << recorder_->Joined();
    for (size_t length : lengths) {
      // The bytes live in the fixture and so outlast this function. When units_ grows, the inner
      // vectors are moved and keep their storage, so data pointers taken for earlier units stay
      // valid.
      units_.emplace_back(length, 0x33);
      // 0x65 is an IDR slice header byte: the low five bits give unit type 5. The bit offset 8
      // passed to AddSlice is the position just after this byte.
      units_.back()[0] = 0x65;
      CNALUnitRef ref;
      ref.data = units_.back().data();
      ref.length = int32_t(length);
      ref.kind = kNALUnit;
      EXPECT_EQ(0, job->AddSlice(*slice, CNALBlockPtr(new CNALBlock(ref)), 8, nullptr));
    }
    job->EndSlices();
    // The arguments are input number 1, flush count 1 and no cropping on any side, in the order
    // EndPicture of the blitter passes them.
    EXPECT_EQ(0, job->Queue(1, 1, 0, 0, 0, 0));
    return job;
  }
  // Finds the first line logged under the function whose text matches exactly. The answer -1 means
  // that no such line was recorded.
  int32_t LevelOf(const std::string& text, const std::string& function) const {
    for (const CRecordedLine& line : LinesOf(function))
      if (line.text == text) return line.level;
    return -1;
  }

  int blitterStandIn_ = 0;
  CDXVALibraryPtr library_;
  H2DXVAManagerParametersPtr parameters_;
  CScriptedDXVADecoder* scripted_ = nullptr;
  CCountedPtr<CScriptedDXVAManager> manager_;
  CFakeProcessorServices services_;
  // The store is given the address of services_, which therefore has to be declared before it:
  // members are built in declaration order and destroyed in reverse.
  H2BufferStorePtr buffers_{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services_, 1, 1, 0, 0)};
  CCountedPtr<H2SequenceParSet> sps_{new H2SequenceParSet()};
  CCountedPtr<H2PictureParSet> pps_{new H2PictureParSet()};
  std::vector<std::vector<uint8_t>> units_;
};

// The decoder is made once with the extra surfaces + 28 and the stream's
// time base; a stop releases it.
TEST_F(DXVAManagerTest, StartsTheDecoderOnceAndStopsIt) {
  Make();
  ASSERT_EQ(0, Start()) << recorder_->Joined();
  EXPECT_TRUE(manager_->IsLibraryStarted());
  EXPECT_EQ(48u, decoderService_->decoderSurfaces);
  EXPECT_EQ(15, manager_->GetMaxPicturesInFlight());
  EXPECT_EQ(kLogInfo, LevelOf("Starting DXVA decoder.", "H2DXVAManager::StartLib"));
  EXPECT_EQ(2u, manager_->GetDecoder()->GetVideoDesc().InputSampleFreq.Numerator);
  EXPECT_EQ(50u, manager_->GetDecoder()->GetVideoDesc().InputSampleFreq.Denominator);
  // The line count shows that a second StartLib succeeds without repeating the start: nothing more
  // is logged.
  const size_t lines = recorder_->Lines().size();
  EXPECT_EQ(0, manager_->StartLib());
  EXPECT_EQ(lines, recorder_->Lines().size());
  EXPECT_EQ(0, manager_->StopLib());
  EXPECT_FALSE(manager_->IsLibraryStarted());
}

// A stream without time base, or a device that is not Direct3D 9, is the
// manager's start failure with its line.
TEST_F(DXVAManagerTest, StartFailures) {
  struct Case {
    const char* name;
    bool otherDevice;
    int32_t denominator;
    UlqResult code;
  };
  for (const Case& c : {Case{"no time base", false, 0, kD2StreamSpecNotSet},
                        Case{"not a Direct3D 9 device", true, 50, kResultPointer}}) {
    SCOPED_TRACE(c.name);
    recorder_->Clear();
    Make(20, c.otherDevice ? CAbstractFrameDevicePtr(new CAbstractFrameDevice(logger_, 0)) : CAbstractFrameDevicePtr());
    EXPECT_EQ(c.code, Start(c.denominator));
    EXPECT_TRUE(manager_->GetRunningStats().startFailed);
    CStringBuilder line;
    line.AppendFormat(100, "Error %d (%s) starting DXVA decoder.", c.code, ResultName(c.code));
    EXPECT_EQ(kLogError, LevelOf(line.GetText(), "H2DXVAManager::StartLib")) << recorder_->Joined();
    // Each round makes its own manager and decoder, so both are given up here. The null pointer
    // keeps TearDown from releasing the decoder twice.
    manager_.Clear();
    scripted_->Release();
    scripted_ = nullptr;
  }
}

// The issue's calls and buffers: slice format by the configuration, the
// bitstream padded to 128 within the buffer.
TEST_F(DXVAManagerTest, IssuesAPictureInOrder) {
  struct Case {
    uint32_t raw;
    UINT bitstreamSize;
    size_t unit;  // packed with a 3-byte start code
    uint32_t used;
  };
  // With the 3-byte start code, 997 bytes become 1000 and are padded to 1024. 1022 become 1025,
  // whose next multiple of 128 is 1152, so the padding stops at the buffer's end, 1100. 1021
  // become exactly 1024 and need no padding.
  for (const Case& c : {Case{1, 4096, 997, 1024}, Case{2, 1100, 1022, 1100}, Case{2, 4096, 1021, 1024}}) {
    SCOPED_TRACE(testing::Message() << "raw " << c.raw << " buffer " << c.bitstreamSize);
    decoderService_->bitstreamRaw = {c.raw};
    Make();
    ASSERT_EQ(0, Start()) << recorder_->Joined();
    scripted_->sizes = {{0, 1040}, {4, 224}, {6, c.bitstreamSize}};
    CCountedPtr<H2DXVAPicture> job = QueuedJob({c.unit});
    ASSERT_EQ(0, job->PerformTask()) << recorder_->Joined();
    // The types are picture parameters (0), scaling matrices (4), bitstream (6) and slice control
    // (5). Slice control follows the bitstream, whose padded length its entry repeats. Each buffer
    // is released before the next is requested, and the execute call names four buffers.
    EXPECT_EQ((std::vector<std::string>{"begin", "get 0", "release 0", "get 4", "release 4", "get 6", "release 6",
                                        "get 5", "release 5", "execute 4", "end"}),
              scripted_->calls);
    EXPECT_EQ(dynamic_cast<CDirect3D9Frame*>(job->tag->surfaceFrame.Get())->GetSurface(), scripted_->began);
    // Raw mode 2 takes short slice entries of 10 bytes, raw mode 1 long ones of 864 bytes; one
    // slice makes one entry.
    const uint32_t entry = c.raw == 2 ? 10 : 864;
    ASSERT_EQ(4u, scripted_->submitted.size());
    const uint32_t types[] = {0, 4, 6, 5};
    const uint32_t sizes[] = {1040, 224, c.used, entry};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(types[i], scripted_->submitted[i].CompressedBufferType) << i;
      EXPECT_EQ(sizes[i], scripted_->submitted[i].DataSize) << i;
    }
    const std::vector<uint8_t>& bits = scripted_->buffers[6];
    // The unit starts after the 3-byte start code, so its last byte sits at unit + 2. From unit +
    // 3 up to the used size there must be zeros.
    EXPECT_EQ(0x33, bits[c.unit + 2]);
    for (uint32_t i = uint32_t(c.unit + 3); i < c.used; ++i) ASSERT_EQ(0, bits[i]) << i;
    // Reading a long entry through the short structure works because both layouts begin with the
    // same location and length fields.
    H2Dxva::DXVA_Slice_H264_Short e;
    std::memcpy(&e, scripted_->buffers[5].data(), sizeof e);
    EXPECT_EQ(0u, e.BSNALunitDataLocation);
    EXPECT_EQ(c.used, e.SliceBytesInBuffer);
    // The current picture names its render target's place.
    EXPECT_EQ(manager_->IndexOfSurface(job->tag->surfaceFrame.Get()), job->dxva.mPicParams.CurrPic.bPicEntry & 0x7F);
    job.Clear();  // before its manager
    manager_.Clear();
    scripted_->Release();
    scripted_ = nullptr;
  }
}

// A picture-parameter buffer one byte short ends the issue: released, the
// frame ended, the code answered and logged.
TEST_F(DXVAManagerTest, ASmallBufferEndsTheIssue) {
  Make();
  ASSERT_EQ(0, Start()) << recorder_->Joined();
  scripted_->sizes = {{0, 1039}};
  const CCountedPtr<H2DXVAPicture> job = QueuedJob({100});
  EXPECT_EQ(kD2BufferTooSmall, job->PerformTask());
  // No execute call appears: the 1039-byte buffer is one short of the 1040 bytes needed, yet the
  // buffer and the frame are still closed in pairs.
  EXPECT_EQ((std::vector<std::string>{"begin", "get 0", "release 0", "end"}), scripted_->calls);
  CStringBuilder line;
  line.AppendFormat(100, "Error %d (%s) while issuing picture.", kD2BufferTooSmall, ResultName(kD2BufferTooSmall));
  EXPECT_EQ(kLogError, LevelOf(line.GetText(), "H2DXVAPicture::PerformTask")) << recorder_->Joined();
}

// The poll reads again while a pass found a report; a failing query ends
// it with its line.
TEST_F(DXVAManagerTest, PollsWhileReportsCome) {
  Make();
  ASSERT_EQ(0, Start()) << recorder_->Joined();
  // The sole report sits in the last of 17 zeroed entries, so a scan that stopped early would miss
  // it. It causes a second read, which finds nothing and ends the poll: two status calls.
  std::vector<H2Dxva::DXVA_Status_H264> one(17);
  one[16].StatusReportFeedbackNumber = 900;
  scripted_->statusPasses = {one, std::vector<H2Dxva::DXVA_Status_H264>(17)};
  manager_->PollHere();
  EXPECT_EQ((std::vector<std::string>{"status", "status"}), scripted_->calls);
  scripted_->calls.clear();
  scripted_->statusResult = E_FAIL;
  manager_->PollHere();
  EXPECT_EQ(std::vector<std::string>{"status"}, scripted_->calls);
  EXPECT_EQ(kLogError,
            LevelOf("Result 80004005 while retrieving completion status.", "H2DXVAManager::CheckForPendingResults"));
}

// A report naming another surface than its job's target is a warning with
// a remark; a job of another back-end is refused.
TEST_F(DXVAManagerTest, ResultsMatchTheirJobsSurface) {
  Make();
  ASSERT_EQ(0, Start()) << recorder_->Joined();
  const CCountedPtr<H2DXVAPicture> job = QueuedJob({100});
  const int32_t target = manager_->IndexOfSurface(job->tag->surfaceFrame.Get());
  // A negative index would mean that the surface is not among the manager's, and the comparison
  // below would prove nothing.
  ASSERT_GE(target, 0);
  CCountedPtr<H2DXVAPictureResult> result(new H2DXVAPictureResult());
  // Reporting the neighbouring index forces a mismatch. For target 0 the remark reads "1 instead
  // of 0".
  result->reportedPicture = uint8_t(target + 1);
  ASSERT_EQ(0, result->MatchPicture(*job));
  CStringBuilder text;
  EXPECT_EQ(kLogWarning, result->GetReportLevel(text));
  CStringBuilder remark;
  remark.AppendFormat(100, "Status report refers to the wrong buffer (%d instead of %d).", target + 1, target);
  EXPECT_STREQ(remark.GetText(), text.GetText());
  result->reportedPicture = uint8_t(target);
  CStringBuilder none;
  EXPECT_EQ(kLogVerbose, result->GetReportLevel(none));
}

// The socket's maker on a Direct3D 9 device: DXVA2 parameters with 20 extra
// surfaces and the adapter's retriever without a staging copy; nothing for
// the Direct3D 11 API on this device.
TEST_F(DXVAManagerTest, TheSocketsMakerChoosesParametersAndRetriever) {
  const CAbstractFrameDevicePtr device(d3d9_.Get());
  const H2HardwareDecodingPathPtr path = MakeH2HardwareManagerParameters(UAbstractHubPtr(), kHardwareDecodingDXVA, device);
  // The cast tells the DXVA2 parameters apart from those of another back-end behind the same base
  // pointer.
  auto* parameters = dynamic_cast<H2DXVAManagerParameters*>(path.Get());
  ASSERT_NE(nullptr, parameters);
  EXPECT_EQ(20, parameters->GetExtraSurfaces());
  EXPECT_EQ(1, parameters->GetMode());
  const CAbstractFrameSpec spec = parameters->GetDecodedFrameSpec(Traits(kFormatNV12));
  EXPECT_EQ(kFrameTypeDirect3D9, spec.GetFrameType());
  EXPECT_EQ(kFrameSubtypeD3D9VideoDecoder, spec.GetSubtype());
  EXPECT_EQ(kMapModeTarget, spec.GetMapMode());
  const H2HardwarePixelRetrieverPtr retriever = parameters->MakePixelRetriever();
  ASSERT_NE(nullptr, retriever);
  EXPECT_EQ(nullptr, dynamic_cast<H2HardwareStagingPixelRetriever*>(retriever.Get()));
  EXPECT_EQ(nullptr, MakeH2HardwareManagerParameters(UAbstractHubPtr(), kHardwareDecodingD3D11, device));
}

// This machine's own DXVA2: Wine offers no H.264 decoder, so the start
// fails and says so.
using DXVAManagerRealTest = DXVATest;
TEST_F(DXVAManagerRealTest, StartFailsWithoutADecoder) {
  std::string reason;
  const CDXVADeviceManagerPtr deviceManager = Manager(reason);
  if (!deviceManager) GTEST_SKIP() << reason;
  const CDirect3D9DevicePtr d3d9 =
      SignatureDynamicCast<CDirect3D9Device>(set_->FindOrMakeDeviceForSpec(Spec(kFrameSubtypeDefault), true, true));
  if (!d3d9) GTEST_SKIP() << "no Direct3D 9 device here: " << recorder_->Joined();
  H2DXVAManagerParametersPtr parameters(new H2DXVAManagerParameters(
      deviceManager->GetLibrary(), CAbstractFrameDevicePtr(d3d9.Get()), true, H2HardwarePixelRetrieverPtr(),
      CDependencyStorePtr(), 2, false, 5000000, H2HardwareRefTagHubPtr(), nullptr, 20));
  H2HardwareRunningStatsPtr stats(new H2HardwareRunningStats());
  H2HardwareManagerPtr manager;
  ASSERT_EQ(0, parameters->MakeManager(&manager, stats, CNALParSetsPtr()));
  const UlqResult started = manager->Start(Traits(kFormatNV12), 2, 50, nullptr);
  // Stopping before the outcome is examined covers both branches, including the skip on a machine
  // where the decoder did start.
  manager->Stop(true);
  if (started == kResultSuccess) GTEST_SKIP() << "this machine offers a DXVA2 H.264 decoder";
  EXPECT_TRUE(stats->startFailed);
  bool logged = false;
  // The error code depends on the machine, so the fixed tail of the message is searched for
  // instead of the full text.
  for (const CRecordedLine& line : LinesOf("H2DXVAManager::StartLib"))
    logged |= line.level == kLogError && line.text.find(" starting DXVA decoder.") != std::string::npos;
  EXPECT_TRUE(logged) << recorder_->Joined();
}

}  // namespace
