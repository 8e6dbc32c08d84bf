#include "libhwcodec/h2_d3d11_manager_win32.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct3d11_video_decoder.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/fake_d3d11_video.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/fake_frame.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"
#include "libhwcodec/testing/scripted_video_context_win32.h"
#include "codec/hardware_decoding_spec.h"

namespace {

using hwtest::CScriptedVideoContext;

constexpr GUID kPlain = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
constexpr GUID kNoEncrypt = {0x1b81bed0, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

// The recorded calls show these types as numbers: 0 for the picture parameters, 4 for the matrix,
// 5 for slice control and 6 for the bitstream.
constexpr int32_t kParams = D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS;
constexpr int32_t kMatrix = D3D11_VIDEO_DECODER_BUFFER_INVERSE_QUANTIZATION_MATRIX;
constexpr int32_t kSliceControl = D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL;
constexpr int32_t kBitstream = D3D11_VIDEO_DECODER_BUFFER_BITSTREAM;

// A manager whose decoder's calls reach the scripted context; the worker
// polls only when the test lets it, so a test on its own thread has the
// context to itself.
class CScriptedD3D11Manager : public H2D3D11Manager {
 public:
  // The context is not owned and must outlive the manager. Statistics are left empty, so the
  // manager makes its own.
  CScriptedD3D11Manager(const H2D3D11ManagerParametersPtr& parameters, CScriptedVideoContext* context)
      : H2D3D11Manager(parameters, H2HardwareRunningStatsPtr()), mContext(context) {}
  // Stops the worker here and not in the base destructor, because the worker calls the override
  // below and uses the mutex and condition variable, which are gone by the time the base
  // destructor runs.
  ~CScriptedD3D11Manager() override { Stop(true); }
  ID3D11VideoContext* GetVideoContext() const override { return mContext->As(); }
  void CheckForPendingResults() override {
    // Returns before touching the context, so the worker adds no calls to a list that a test is
    // about to compare.
    if (!workerPolls.load()) return;
    H2D3D11Manager::CheckForPendingResults();
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++polls;
    }
    polled.notify_all();
  }
  // Runs the real poll on the test's thread, past the gate above.
  void PollHere() { H2D3D11Manager::CheckForPendingResults(); }

  // Atomic because the test sets it while the worker is already reading it.
  std::atomic<bool> workerPolls{false};
  std::mutex mutex;
  std::condition_variable polled;
  int64_t polls = 0;

 private:
  CScriptedVideoContext* mContext;
};

// The raw value decides the slice format of the whole rig: 2 gives short entries, 1 gives long
// ones.
CFakeVideoOffer::Config Config(UINT raw) {
  CFakeVideoOffer::Config entry;
  entry.config.guidConfigBitstreamEncryption = kNoEncrypt;
  entry.config.guidConfigMBcontrolEncryption = kNoEncrypt;
  entry.config.guidConfigResidDiffEncryption = kNoEncrypt;
  entry.config.ConfigBitstreamRaw = raw;
  entry.config.ConfigSpecificIDCT = 2;
  return entry;
}

CImageTraits DecoderTraits() {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  // 64x32 pixels are 4x2 macroblocks, the size the rig also writes into its sequence parameters.
  traits.SetSize(64, 32);
  return traits;
}

// A stand-in adapter offering one H.264 profile with one configuration,
// behind a CDirect3D11Device, and the Direct3D 11 back-end over it.
struct CD3D11Rig {
  // With the defaults the decoder gets 20 + 28 = 48 surfaces. A negative extraSurfaces makes a
  // small pool: -26 leaves 2.
  explicit CD3D11Rig(UINT raw = 1, int32_t extraSurfaces = 20, int32_t mode = 2,
                     CAbstractGPUManufacturer manufacturer = kGPUManufacturerCPU)
      : adapter(new CFakeAdapterID(manufacturer, "GPU", 1)) {
    offer.profiles.push_back({kPlain, S_OK});
    offer.configs[kPlain.Data1] = {Config(raw)};
    fake = new CFakeVideoD3D11Device(ledger, offer, failures);
    device = new CDirect3D11Device(fake, adapter, logger);
    fake->Release();
    parameters = new H2D3D11ManagerParameters(CAbstractFrameDevicePtr(device.Get()), true, H2HardwarePixelRetrieverPtr(),
                                              CDependencyStorePtr(), mode, false, 5000000, H2HardwareRefTagHubPtr(),
                                              nullptr, extraSurfaces);
    manager = new CScriptedD3D11Manager(parameters, &context);
    sps->widthMbs = 4;
    sps->frameHeightMbs = 2;
  }
  // The manager holds the parameters and these hold the device, so they are let go in that order.
  // It is done by hand because the members would otherwise be destroyed after the ledger check,
  // not before it.
  ~CD3D11Rig() {
    manager.Clear();
    parameters.Clear();
    device.Clear();
    EXPECT_EQ(ledger.live.load(), 0) << "stand-in objects still referenced";
  }
  // The manager points at this rig's context, so a copy would share a manager tied to the first
  // rig.
  CD3D11Rig(const CD3D11Rig&) = delete;
  CD3D11Rig& operator=(const CD3D11Rig&) = delete;

  UlqResult Start() {
    // Two ticks of a time scale of 50 make 1/25 second a picture.
    const UlqResult started = manager->Start(DecoderTraits(), 2, 50, nullptr);
    // Serves as an address to compare with and nothing more. There is an int behind it, so no
    // blitter method may be called through it.
    manager->blitter = reinterpret_cast<D2IduroriBase*>(&blitterStandIn);
    return started;
  }
  H2PicturePtr Picture() {
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers->TakeBuffer();
    // The buffer names the same blitter as the manager, as for a picture that belongs to this
    // decoder.
    picture->frameBuffer->owningBlitter = manager->blitter;
    picture->structure = kH2Frame;
    return picture;
  }
  CCountedPtr<H2Slice> Slice() {
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 7;  // I, all slices alike
    slice->idr_pic_id = 0;
    slice->sps = sps;
    // All slices share the rig's parameter sets, so a test that changes them changes every later
    // job as well.
    slice->pps = pps;
    return slice;
  }
  CNALBlockPtr Unit(size_t length, uint8_t fill) {
    // The block points at these bytes, so they are kept in the rig. When the outer vector grows it
    // moves the inner ones, whose storage stays where it is, so earlier blocks remain valid. The
    // length must be at least 1 for the write below.
    units.emplace_back(length, fill);
    units.back()[0] = 0x65;
    CNALUnitRef ref;
    ref.data = units.back().data();
    ref.length = int32_t(length);
    ref.kind = kNALUnit;
    return CNALBlockPtr(new CNALBlock(ref));
  }
  // A job prepared for a fresh frame with one slice per length, queued.
  CCountedPtr<H2D3D11Picture> QueuedJob(const std::vector<size_t>& lengths) {
    // The pool answers the base type; the tests need the concrete job for its tag, its DXVA data
    // and PerformTask.
    CCountedPtr<H2D3D11Picture> job(dynamic_cast<H2D3D11Picture*>(manager->TakePicture().Get()));
    const CCountedPtr<H2Slice> slice = Slice();
    EXPECT_EQ(0, job->Prepare(Picture(), *slice, nullptr));
    // An empty list skips this loop and gives a queued job without slices, which FailedIssues
    // relies on. EXPECT is used in this function because ASSERT does not work in one that returns
    // a value.
    for (size_t length : lengths) EXPECT_EQ(0, job->AddSlice(*slice, Unit(length, 0x33), 8, nullptr));
    job->EndSlices();
    EXPECT_EQ(0, job->Queue(1, 1, 0, 0, 0, 0));
    return job;
  }
  // The level of the first line with this text and function, or -1 when there is none, which
  // matches no expected level.
  int32_t LevelOf(const std::string& text, const std::string& function) const {
    for (const CRecordedLine& line : recorder->Lines())
      if (line.text == text && line.function == function) return line.level;
    return -1;
  }
  std::string AllLines() const {
    std::string all;
    for (const CRecordedLine& line : recorder->Lines()) all += line.function + ": " + line.text + "\n";
    return all;
  }

  int blitterStandIn = 0;
  CFakeVideoLedger ledger;
  CFakeVideoOffer offer;
  CFakeVideoFailures failures;
  // A plain pointer that holds no reference; it is valid for as long as the device below is.
  CFakeVideoD3D11Device* fake = nullptr;
  CAbstractAdapterIDPtr adapter;
  // Members are initialized in this order: the logger takes the recorder, and the constructor body
  // then passes the logger to the device.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
  CDirect3D11DevicePtr device;
  H2D3D11ManagerParametersPtr parameters;
  // Declared before the manager, which keeps a pointer to it.
  CScriptedVideoContext context;
  CCountedPtr<CScriptedD3D11Manager> manager;
  CFakeProcessorServices services;
  // Takes the address of the services above, so the two must stay in this order.
  H2BufferStorePtr buffers{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0)};
  CCountedPtr<H2SequenceParSet> sps{new H2SequenceParSet()};
  CCountedPtr<H2PictureParSet> pps{new H2PictureParSet()};
  std::vector<std::vector<uint8_t>> units;
};

// The decoder is made once, with the extra surfaces + 28, and one surface is
// kept out of flight; a stop unbinds and releases it.
TEST(D3D11Manager, StartsTheDecoderOnceAndStopsIt) {
  struct Case {
    int32_t extra;
    UINT arraySize;
    int32_t inFlight;
  };
  // 20 + 28 = 48 and -18 + 28 = 10 surfaces. With 10, one is held back and 9 pictures may be in
  // flight; with 48 the base manager's own limit of 15 decides.
  for (const Case& c : {Case{20, 48, 15}, Case{-18, 10, 9}}) {
    CD3D11Rig rig(1, c.extra);
    ASSERT_EQ(0, rig.Start()) << rig.AllLines();
    EXPECT_TRUE(rig.manager->IsLibraryStarted());
    ASSERT_EQ(1u, rig.ledger.textures.size());
    EXPECT_EQ(c.arraySize, rig.ledger.textures[0].ArraySize);
    EXPECT_EQ(c.inFlight, rig.manager->GetMaxPicturesInFlight());
    EXPECT_EQ(kLogInfo, rig.LevelOf("Starting D3D11 video decoder.", "H2D3D11Manager::StartLib"));
    // The line count is kept to show that a second start logs nothing and makes no further
    // decoder.
    const size_t lines = rig.recorder->Lines().size();
    EXPECT_EQ(0, rig.manager->StartLib());
    EXPECT_EQ(lines, rig.recorder->Lines().size());
    EXPECT_EQ(1u, rig.ledger.decoders.size());
    EXPECT_EQ(0, rig.manager->StopLib());
    EXPECT_FALSE(rig.manager->IsLibraryStarted());
    // Stopping without a decoder also succeeds.
    EXPECT_EQ(0, rig.manager->StopLib());
  }
}

// Every way the decoder cannot be had is the manager's start failure: the
// code, the line and the statistics' start-failed flag.
TEST(D3D11Manager, StartFailures) {
  {
    // Parameters whose device is not a Direct3D 11 device.
    CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
    // A plain CAbstractFrameDevice: StartLib's cast to the Direct3D 11 class comes out empty,
    // which leads to kResultPointer.
    H2D3D11ManagerParametersPtr parameters(new H2D3D11ManagerParameters(
        CAbstractFrameDevicePtr(new CAbstractFrameDevice(CRelayLoggerPtr(recorder.Get()), 0)), true,
        H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), 2, false, 5000000, H2HardwareRefTagHubPtr(), nullptr,
        20));
    // Passed in from here so that the test can read the start-failed flag afterwards.
    H2HardwareRunningStatsPtr stats(new H2HardwareRunningStats());
    H2HardwareManagerPtr manager;
    // Making the manager succeeds even for the wrong device, since its kind is first looked at in
    // StartLib.
    ASSERT_EQ(0, parameters->MakeManager(&manager, stats, CNALParSetsPtr()));
    EXPECT_EQ(kResultPointer, manager->Start(DecoderTraits(), 2, 50, nullptr));
    EXPECT_TRUE(stats->startFailed);
    EXPECT_FALSE(manager->IsLibraryStarted());
    bool logged = false;
    CStringBuilder expected;
    expected.AppendFormat(100, "Error %d (%s) starting D3D11 decoder.", kResultPointer, ResultName(kResultPointer));
    std::string all;
    for (const CRecordedLine& line : recorder->Lines()) {
      logged |= line.function == "H2D3D11Manager::StartLib" && line.level == kLogError && line.text == expected.GetText();
      all += line.function + ": " + line.text + "\n";
    }
    EXPECT_TRUE(logged) << all;
    manager->Stop(true);
  }
  {
    // This machine's own device: Wine has no Direct3D 11 video decoder.
    CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
    std::string reason;
    const CDirect3D11DevicePtr device = MakeTestDirect3D11Device(CRelayLoggerPtr(recorder.Get()), reason);
    // The skip leaves the whole test, but the check with the plain device has already run by then.
    if (!device) GTEST_SKIP() << reason;
    H2D3D11ManagerParametersPtr parameters(new H2D3D11ManagerParameters(
        CAbstractFrameDevicePtr(device.Get()), true, H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), 2, false,
        5000000, H2HardwareRefTagHubPtr(), nullptr, 20));
    H2HardwareRunningStatsPtr stats(new H2HardwareRunningStats());
    H2HardwareManagerPtr manager;
    ASSERT_EQ(0, parameters->MakeManager(&manager, stats, CNALParSetsPtr()));
    const UlqResult started = manager->Start(DecoderTraits(), 2, 50, nullptr);
    // On a machine that does have a decoder the start succeeds, so the manager is stopped before
    // the test is skipped.
    if (started == kResultSuccess) {
      manager->Stop(true);
      GTEST_SKIP() << "this machine's Direct3D 11 device offers an H.264 video decoder";
    }
    EXPECT_TRUE(stats->startFailed);
    bool logged = false;
    // The failure code depends on the machine, so the start and the end of the line are compared
    // and the code between them is not.
    for (const CRecordedLine& line : recorder->Lines())
      logged |= line.function == "H2D3D11Manager::StartLib" && line.level == kLogError &&
                line.text.rfind("Error ", 0) == 0 &&
                line.text.find(" starting D3D11 decoder.") != std::string::npos;
    std::string all;
    for (const CRecordedLine& line : recorder->Lines()) all += line.function + ": " + line.text + "\n";
    EXPECT_TRUE(logged) << all;
    manager->Stop(true);
  }
}

// The issue's calls and buffers, for both slice formats and both ways the
// bitstream is padded: to the next multiple of 128, or to the buffer's end.
TEST(D3D11Manager, IssuesAPictureInOrder) {
  struct Case {
    // 2 asks for short slice entries and 1 for long ones.
    UINT raw;
    // In the case with 1100 bytes, 1025 packed bytes would be padded to 1152, which does not fit,
    // so the fill stops at 1100.
    UINT bitstreamSize;
    std::vector<size_t> units;  // packed with a 3-byte start code each
    uint32_t used;
  };
  const Case cases[] = {
      {1, 4096, {997}, 1024},          // 1000 packed: 24 zero bytes
      {2, 4096, {497, 497}, 1024},     // short entries
      {1, 1100, {1022}, 1100},         // 1025 packed: only to the buffer's end
      {2, 4096, {1021}, 1024},         // 1024 packed: nothing to pad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw " << c.raw << " buffer " << c.bitstreamSize << " used " << c.used);
    CD3D11Rig rig(c.raw);
    ASSERT_EQ(0, rig.Start()) << rig.AllLines();
    // The size of the buffer the context hands out for each type. The picture parameters fill
    // theirs exactly; the bitstream's size varies by case to reach both ways of padding.
    rig.context.typeSizes = {{kParams, 1040}, {kMatrix, 224}, {kBitstream, c.bitstreamSize}, {kSliceControl, 4096}};
    const CCountedPtr<H2D3D11Picture> job = rig.QueuedJob(c.units);
    ASSERT_EQ(0, job->PerformTask()) << rig.AllLines();
    EXPECT_EQ(kH2PicIssued, job->GetState());
    // Each buffer is released before the next is fetched, and a single submit carries all four.
    // The bitstream comes before slice control, whose entries describe where the units lie in it.
    EXPECT_EQ((std::vector<std::string>{"begin", "get 0", "release 0", "get 4", "release 4", "get 6", "release 6",
                                        "get 5", "release 5", "submit 4", "end"}),
              rig.context.calls);
    const uint32_t count = uint32_t(c.units.size());
    // The size of one slice entry in bytes. Two short slices therefore submit 2 * 10 = 20 bytes.
    const uint32_t entry = c.raw == 2 ? 10 : 864;
    ASSERT_EQ(4u, rig.context.submitted.size());
    const int32_t types[] = {kParams, kMatrix, kBitstream, kSliceControl};
    const uint32_t sizes[] = {1040, 224, c.used, count * entry};
    // 4x2 = 8 macroblocks, reported with the bitstream and slice control buffers and left at 0 for
    // the other two.
    const uint32_t macroblocks[] = {0, 0, 8, 8};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(types[i], int32_t(rig.context.submitted[i].BufferType)) << i;
      EXPECT_EQ(sizes[i], rig.context.submitted[i].DataSize) << i;
      EXPECT_EQ(macroblocks[i], rig.context.submitted[i].NumMBsInBuffer) << i;
    }
    // The bitstream: start code, the unit, zero fill up to the used size.
    const std::vector<uint8_t>& bits = rig.context.typeBuffers[kBitstream];
    std::vector<uint8_t> expected;
    for (size_t length : c.units) {
      // The 3-byte start code and the unit's first byte, then the remaining length - 1 bytes of
      // fill, as Unit wrote them.
      expected.insert(expected.end(), {0, 0, 1, 0x65});
      expected.insert(expected.end(), length - 1, 0x33);
    }
    expected.resize(c.used, 0);
    // Compares the used bytes only; the rest of the buffer may hold anything.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bits.begin()));
    // The slice entries name each slice's place; the last runs to the end.
    const uint8_t* control = rig.context.typeBuffers[kSliceControl].data();
    uint32_t location = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // The long entry begins with the same fields as the short one, so the short structure reads
      // both. The step between entries still has to be the real entry size.
      H2Dxva::DXVA_Slice_H264_Short e;
      std::memcpy(&e, control + i * entry, sizeof e);
      // For two units of 497 bytes the entries are 0 with 500 bytes and 500 with 1024 - 500 = 524,
      // so the last slice takes in the 24 bytes of padding.
      const uint32_t bytes = i + 1 < count ? uint32_t(c.units[i] + 3) : c.used - location;
      EXPECT_EQ(location, e.BSNALunitDataLocation) << i;
      EXPECT_EQ(bytes, e.SliceBytesInBuffer) << i;
      location += bytes;
    }
    // The picture parameters went as the job holds them.
    EXPECT_EQ(0, std::memcmp(&job->dxva.mPicParams, rig.context.typeBuffers[kParams].data(), 1040));
  }
}

// A failing step ends the issue with its code and line, releases what it
// holds and ends the frame; the decoder stays usable for the next issue.
TEST(D3D11Manager, FailedIssues) {
  struct Case {
    const char* name;
    UINT paramsSize;
    bool throwAtEnd;
    bool noSlices;
    UlqResult code;
    // In each case "end" is the last call, so a begun frame is closed whichever step fails.
    // "submit 4" appears just where all the buffers were filled and the end itself failed.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a picture-parameter buffer of 512 bytes", 512, false, false, kD2BufferTooSmall,
       {"begin", "get 0", "release 0", "end"}},
      {"the device removed at the end", 1040, true, false, UlqResult(DXGI_ERROR_DEVICE_REMOVED),
       {"begin", "get 0", "release 0", "get 4", "release 4", "get 6", "release 6", "get 5", "release 5", "submit 4",
        "end"}},
      {"no slices", 1040, false, true, kD2BufferNotFilled,
       {"begin", "get 0", "release 0", "get 4", "release 4", "get 6", "release 6", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CD3D11Rig rig;
    ASSERT_EQ(0, rig.Start()) << rig.AllLines();
    rig.context.typeSizes = {{kParams, c.paramsSize}, {kMatrix, 224}, {kBitstream, 4096}, {kSliceControl, 4096}};
    rig.context.throwComAtEnd = c.throwAtEnd;
    const CCountedPtr<H2D3D11Picture> job = rig.QueuedJob(c.noSlices ? std::vector<size_t>{} : std::vector<size_t>{100});
    EXPECT_EQ(c.code, job->PerformTask());
    EXPECT_EQ(c.calls, rig.context.calls);
    CStringBuilder line;
    line.AppendFormat(200, "Error %d (%s) while issuing picture.", c.code, ResultName(c.code));
    EXPECT_EQ(kLogError, rig.LevelOf(line.GetText(), "H2D3D11Picture::PerformTask")) << rig.AllLines();
    bool free = false;
    // Tried from another thread, because a lock still held by this one might let the same thread
    // in again and hide the leak. The join comes before free is read, so the two threads do not
    // race on it.
    std::thread([&] {
      CDeviceContextGuard other(CAbstractFrameDevicePtr(rig.device.Get()), false);
      free = other.TryLock();
    }).join();
    EXPECT_TRUE(free) << "the context stays locked";
    // The remaining steps repeat the issue after a failure of the context; a job without slices
    // has no such failure to undo.
    if (c.noSlices) continue;
    // The same decoder takes the next issue.
    rig.context.calls.clear();
    // Both causes of failure are taken back, whichever case set them, so the next issue shows the
    // state of the decoder alone.
    rig.context.throwComAtEnd = false;
    rig.context.typeSizes[kParams] = 1040;
    const CCountedPtr<H2D3D11Picture> next = rig.QueuedJob({100});
    EXPECT_EQ(0, next->PerformTask()) << rig.AllLines();
    EXPECT_EQ("end", rig.context.calls.back());
  }
}

// A job without a surface or with a surface of another kind is not issued.
TEST(D3D11Manager, IssueChecksItsSurface) {
  CD3D11Rig rig;
  ASSERT_EQ(0, rig.Start()) << rig.AllLines();
  rig.context.typeSizes = {{kParams, 1040}, {kMatrix, 224}, {kBitstream, 4096}, {kSliceControl, 4096}};
  const CCountedPtr<H2D3D11Picture> job = rig.QueuedJob({100});
  // Kept for its specification, which the substitute frame below copies.
  const CAbstractFramePtr surface = job->tag->surfaceFrame;
  job->tag->surfaceFrame.Clear();
  EXPECT_EQ(kD2TagOrFrameMissing, job->PerformTask());
  // The substitute has the same specification as a real surface and differs in its class, so it is
  // the cast in PerformTask that turns it away.
  job->tag->surfaceFrame =
      CAbstractFramePtr(new CFakeFrame(surface->GetSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice())));
  EXPECT_EQ(kResultPointer, job->PerformTask());
  EXPECT_EQ(kLogError, rig.LevelOf("Invalid frame type issuing picture.", "H2D3D11Picture::PerformTask"));
  // Both checks come before the frame is begun, so the context saw nothing.
  EXPECT_TRUE(rig.context.calls.empty());
}

// Preparing: a re-prepared job keeps its surface; with every surface held
// downstream the job gives up after the wait with the line that says so.
TEST(D3D11Manager, PreparationTakesAFreeSurface) {
  CD3D11Rig rig(1, -26);  // two surfaces
  ASSERT_EQ(0, rig.Start()) << rig.AllLines();
  // Both jobs stay referenced to the end of the test and so keep the two surfaces taken.
  const CCountedPtr<H2D3D11Picture> first = rig.QueuedJob({100});
  const CCountedPtr<H2D3D11Picture> second = rig.QueuedJob({100});
  ASSERT_TRUE(first->tag && first->tag->surfaceFrame && second->tag && second->tag->surfaceFrame);
  EXPECT_NE(first->tag->surfaceFrame.Get(), second->tag->surfaceFrame.Get());
  // The picture entry comes from the surface's array slice, so different surfaces must give
  // different entries.
  EXPECT_NE(first->dxva.mPicParams.CurrPic.bPicEntry, second->dxva.mPicParams.CurrPic.bPicEntry);

  CCountedPtr<H2D3D11Picture> third(dynamic_cast<H2D3D11Picture*>(rig.manager->TakePicture().Get()));
  // Returns after the wait for a free surface has run out, so this step takes a moment.
  EXPECT_EQ(kD2CannotAcquireFrame, third->Prepare(rig.Picture(), *rig.Slice(), nullptr));
  bool logged = false;
  for (const CRecordedLine& line : rig.recorder->Lines())
    logged |= line.function == "H2D3D11Picture::CheckPreparation" && line.level == kLogError &&
              line.text.rfind("Cannot acquire frame from frame store: looks like the downstream pipeline is "
                              "holding on to frames for too long (in use tags = ",
                              0) == 0 &&
              line.text.find(" total surfaces = 2 total counted objs = ") != std::string::npos;
  EXPECT_TRUE(logged) << rig.AllLines();
}

// Without a decoder a job cannot be prepared.
TEST(D3D11Manager, PreparationNeedsTheDecoder) {
  // The rig is not started, so HasDecoder answers false.
  CD3D11Rig rig;
  CCountedPtr<H2D3D11Picture> job(dynamic_cast<H2D3D11Picture*>(rig.manager->TakePicture().Get()));
  EXPECT_EQ(kD2PrepareStateInvalid, job->Prepare(rig.Picture(), *rig.Slice(), nullptr));
}

// The poll reads again while a pass found a report and ends on a pass of
// empty records or a failing query.
TEST(D3D11Manager, PollsWhileReportsCome) {
  CD3D11Rig rig;
  ASSERT_EQ(0, rig.Start()) << rig.AllLines();
  std::vector<H2Dxva::DXVA_Status_H264> full(17);
  // The feedback number is what sets these records apart from the empty ones. No job is in flight
  // here, so the reports belong to none.
  for (size_t i = 0; i < full.size(); ++i) full[i].StatusReportFeedbackNumber = UINT(1000 + i);
  rig.context.statusPasses = {full, std::vector<H2Dxva::DXVA_Status_H264>(17)};
  rig.manager->PollHere();
  // The full first pass causes a second read, and its empty records end the poll.
  EXPECT_EQ((std::vector<std::string>{"extension", "extension"}), rig.context.calls);

  rig.context.calls.clear();
  rig.context.statusPasses = {std::vector<H2Dxva::DXVA_Status_H264>(17)};
  rig.manager->PollHere();
  EXPECT_EQ(std::vector<std::string>{"extension"}, rig.context.calls);

  rig.context.calls.clear();
  // E_FAIL is 0x80004005, which the log line below shows in hexadecimal. A failing query ends the
  // poll after one call, without another try.
  rig.context.statusResult = E_FAIL;
  rig.manager->PollHere();
  EXPECT_EQ(std::vector<std::string>{"extension"}, rig.context.calls);
  EXPECT_EQ(kLogError,
            rig.LevelOf("Result 80004005 while retrieving completion status.", "H2D3D11Manager::CheckForPendingResults"))
      << rig.AllLines();
}

// Through the manager's worker: a queued picture is issued, its status
// report (naming its own surface) completes it, and it goes back to the pool.
TEST(D3D11Manager, AReportCompletesItsJob) {
  CD3D11Rig rig;
  ASSERT_EQ(0, rig.Start()) << rig.AllLines();
  rig.context.typeSizes = {{kParams, 1040}, {kMatrix, 224}, {kBitstream, 4096}, {kSliceControl, 4096}};
  // Makes the context answer status queries with a report for what was submitted, which is what
  // completes the job.
  rig.context.reportSubmitted = true;
  rig.manager->workerPolls = true;
  CCountedPtr<H2D3D11Picture> job = rig.QueuedJob({100});
  // Used to look at the job after its references are gone. This works because the job returns to
  // the manager's pool and is not deleted.
  H2D3D11Picture* const raw = job.Get();
  ASSERT_EQ(0, rig.manager->QueuePicture(H2HardwarePicturePtr(job.Get())));
  // The test's own reference would keep the job out of the pool, and its outcome would not be
  // counted.
  job.Clear();
  // The job's outcome is counted when its last reference goes, after the
  // poll that completed it: look again at every poll and now and then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::unique_lock<std::mutex> lock(rig.manager->mutex);
  while (rig.manager->GetRunningStats().GetDispositionCount(kH2DispSuccess) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    // Waiting gives up the mutex, which the worker needs to finish its poll. The 10 ms limit
    // covers an outcome that is counted after the last notification was sent.
    rig.manager->polled.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  ASSERT_EQ(1, rig.manager->GetRunningStats().GetDispositionCount(kH2DispSuccess)) << rig.AllLines();
  EXPECT_EQ(kH2PicFree, raw->GetState()) << rig.AllLines();
}

// The socket's maker: Direct3D 11 parameters with 20 extra surfaces on a
// Direct3D 11 device, whose retriever is the adapter's (Intel or plain)
// behind a staging copy; nothing for a device of another kind.
TEST(D3D11Manager, TheSocketsMakerChoosesParametersAndRetriever) {
  struct Case {
    CAbstractGPUManufacturer manufacturer;
    bool intel;
  };
  for (const Case& c : {Case{kGPUManufacturerCPU, false}, Case{kGPUManufacturerIntel, true}}) {
    CD3D11Rig rig(1, 20, 2, c.manufacturer);
    // The path is declared after the rig and so goes first, which lets go of the device before the
    // rig counts its live objects. The empty hub leaves the parameters without a converter.
    const H2HardwareDecodingPathPtr path =
        MakeH2HardwareManagerParameters(UAbstractHubPtr(), kHardwareDecodingD3D11, CAbstractFrameDevicePtr(rig.device.Get()));
    auto* parameters = dynamic_cast<H2D3D11ManagerParameters*>(path.Get());
    ASSERT_NE(nullptr, parameters);
    EXPECT_EQ(20, parameters->GetExtraSurfaces());
    // The maker's own mode; the rig's parameters use 2, so the value cannot have come from them.
    EXPECT_EQ(1, parameters->GetMode());
    EXPECT_TRUE(parameters->IsHardwareParameters());
    const CAbstractFrameSpec spec = parameters->GetDecodedFrameSpec(DecoderTraits());
    EXPECT_EQ(kFrameTypeDirect3D11, spec.GetFrameType());
    EXPECT_EQ(kFrameSubtypeD3D11VideoDecoder, spec.GetSubtype());
    EXPECT_EQ(kMapModeTarget, spec.GetMapMode());
    // Without a hub there is no converter to stage through.
    const H2HardwarePixelRetrieverPtr plain = parameters->MakePixelRetriever();
    // Without a converter the adapter's retriever is returned as it is, so its type can be checked
    // directly.
    EXPECT_EQ(c.intel, dynamic_cast<H2HardwareIntelPixelRetriever*>(plain.Get()) != nullptr);
    parameters->SetStagingConverter(CCountedPtr<CAbstractFrameConverter>(
        new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(), rig.logger)));
    const H2HardwarePixelRetrieverPtr staged = parameters->MakePixelRetriever();
    auto* staging = dynamic_cast<H2HardwareStagingPixelRetriever*>(staged.Get());
    ASSERT_NE(nullptr, staging);
    // The staging retriever wraps the same kind of adapter retriever as before, so setting a
    // converter does not change that choice.
    EXPECT_EQ(c.intel, dynamic_cast<H2HardwareIntelPixelRetriever*>(staging->GetInnerRetriever().Get()) != nullptr);
    path->SetPixelRetriever(H2HardwarePixelRetrieverPtr());
  }
  CD3D11Rig rig;
  // The requested kind of decoding and the device must agree: first a Direct3D 11 device is asked
  // for DXVA, then a plain device for Direct3D 11, and both give null.
  EXPECT_EQ(nullptr, MakeH2HardwareManagerParameters(UAbstractHubPtr(), kHardwareDecodingDXVA,
                                                     CAbstractFrameDevicePtr(rig.device.Get())));
  EXPECT_EQ(nullptr, MakeH2HardwareManagerParameters(
                         UAbstractHubPtr(), kHardwareDecodingD3D11,
                         CAbstractFrameDevicePtr(new CAbstractFrameDevice(rig.logger, 0))));
}

}  // namespace
