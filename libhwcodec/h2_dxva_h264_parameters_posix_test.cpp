// The accelerator buffers as the real processor fills them for streams
// libx264 makes at test time, held byte for byte against an independent
// model (testdata/dxva_h264_model.py) that reads ffmpeg's trace of the same
// stream's headers: picture parameters, matrices, the reference frame list
// with its order counts, frame numbers and used-for-reference flags, and the
// long slice entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "base/testing/recording_logger.h"
#include "codec/bit_source_managers.h"
#include "frames/abstract_frame_device.h"
#include "frames/testing/fake_frame.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor.h"
#include "h264/testing/fake_frame_store_host.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/x264_streams.h"
#include "libhwcodec/h2_dxva_h264_picture.h"
#include "libhwcodec/h2_hardware_blitter.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"

namespace dxvastream {

// Decoder surfaces are fake frames numbered in the order the pictures take
// them, so the model can name a reference's surface by its decoding number.
class CNumberedSurface : public CFakeFrame {
 public:
  CNumberedSurface(const CAbstractFrameDevicePtr& device, int32_t number)
      : CFakeFrame(FakeFrameSpec(), device), index(number) {}
  // AcquireTarget takes this from a counter modulo 127, so it runs from 0 to 126. It thus fits the
  // seven index bits of a DXVA picture entry and can't be 0x7F, the index that marks a missing
  // reference.
  int32_t index;
};

// What the jobs of one run share with Capture. The jobs and the manager reach it through raw
// pointers, so it must outlive the processor and the blitter; the mutex guards the job map and the
// surface counter.
struct CCapture {
  std::mutex mutex;
  // Per job by report number (decoding order; jobs may be issued in another
  // order): pic params, matrix, count, long entries.
  std::map<int32_t, std::vector<uint8_t>> jobs;
  int32_t nextSurface = 0;
  CAbstractFrameDevicePtr device{new CFakeFrameDevice()};
};

// Inherits the real filling of the parameter structures and replaces what needs a driver: the
// decoder check, the target surface and the submission. PerformTask copies the structures out
// where a real job would submit them.
class CCapturingJob : public H2DxvaH264Picture {
 public:
  CCapturingJob(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager, CCapture* capture)
      : H2DxvaH264Picture(store, manager), mCapture(capture) {}
  // The cast checks the kind of surface: a frame that is not numbered gives false and leaves the
  // index alone, and AcquireTarget answers that with kResultPointer.
  bool GetSurfaceIndex(CAbstractFrame& frame, int32_t& index) const override {
    auto* surface = dynamic_cast<CNumberedSurface*>(&frame);
    if (surface == nullptr) return false;
    index = surface->index;
    return true;
  }
  int32_t PerformTask() override;

 protected:
  // CheckPreparation gives up with kD2PrepareStateInvalid before filling anything if this is
  // false.
  bool HasDecoder() override { return true; }
  UlqResult AcquireTarget(const CCountedPtr<H2Picture>& picture, int32_t& surfaceIndex) override {
    // The second field of a pair decodes into its first field's surface.
    if (!(picture->IsField() && tag->surfaceFrame)) {
      // The counter is shared by the jobs of the run, so taking a number needs the lock. Counter
      // values 126, 127 and 128 give surfaces 126, 0 and 1.
      std::lock_guard<std::mutex> lock(mCapture->mutex);
      tag->surfaceFrame = new CNumberedSurface(mCapture->device, mCapture->nextSurface++ % 127);
    }
    return GetSurfaceIndex(*tag->surfaceFrame, surfaceIndex) ? kResultSuccess : kResultPointer;
  }
  // Makes AddSlice fill a long entry per slice and EndSlices set the extents; PerformTask copies
  // that long array.
  bool UsesLongFormat() const override { return true; }
  const char* LongSliceFunction() const override { return "H2D3D11Picture::FillLongFormatSlicePars"; }

 private:
  CCapture* mCapture;
};
using CCapturingJobPool = TRecycledCountedObjectStore<CCapturingJob, H2HardwareManager*, CCapture*>;

// Stands for the driver's completion report. It carries the report number of an issued picture and
// answers 0 for whatever picture it is matched with.
class CAtOnceResult : public H2HardwarePictureResult {
 public:
  explicit CAtOnceResult(int32_t number) { reportNumber = number; }
  UlqResult MatchPicture(H2HardwarePicture&) override { return 0; }
};

class CCapturingManager : public H2HardwareManager {
 public:
  CCapturingManager(const H2HardwareManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats,
                    CCapture* capture)
      : H2HardwareManager(parameters, stats, 0),
        mPool(new CCapturingJobPool(nullptr, static_cast<H2HardwareManager*>(this), capture)) {}
  // Stopping has to happen here, not in the base destructor: by then the pool and the pending list
  // would be destroyed and the overrides of this class no longer reachable.
  ~CCapturingManager() override { Stop(true); }
  H2HardwarePicturePtr TakePicture() override { return H2HardwarePicturePtr(mPool->Take(true).Get()); }
  bool IsLibraryStarted() override { return mStarted; }
  UlqResult StartLib() override {
    mStarted = true;
    return 0;
  }
  UlqResult StopLib() override {
    mStarted = false;
    return 0;
  }
  // Turns the issued numbers into results. The swap empties the list under the lock, so a number
  // is reported once, and PushResult runs with the lock released so that Issued is not held up
  // meanwhile.
  void CheckForPendingResults() override {
    std::vector<int32_t> due;
    {
      std::lock_guard<std::mutex> lock(mPendingMutex);
      due.swap(mPending);
    }
    for (int32_t number : due) PushResult(H2HardwarePictureResultPtr(new CAtOnceResult(number)));
  }
  void Issued(int32_t number) {
    std::lock_guard<std::mutex> lock(mPendingMutex);
    mPending.push_back(number);
  }

 private:
  CCountedPtr<CCapturingJobPool> mPool;
  std::atomic<bool> mStarted{false};
  std::mutex mPendingMutex;
  std::vector<int32_t> mPending;
};

// The order matters: the bitstream size is known after FillBuffer, the slice locations need that
// size, and the copy must come after the locations, which are part of the long entries.
int32_t CCapturingJob::PerformTask() {
  const UlqResult filled = FillBuffer(nullptr, 0, 5);
  if (filled != 0) return filled;
  // Rounds up to a multiple of 128 as the real padding does, but with no driver buffer to cap it:
  // 1000 gives 1024, and 1024 stays 1024.
  const int32_t rounded = (GetFilledSize() + 127) / 128 * 128;
  const UlqResult located = SetSliceLocations(rounded);
  if (located != 0) return located;
  // The picture is marked as issued before its number is queued below, so a result can't turn up
  // for a picture that has not been marked yet.
  MarkIssued(GetManager()->Now());
  {
    std::lock_guard<std::mutex> lock(mCapture->mutex);
    auto put = [&](const void* data, size_t size) {
      const auto* p = static_cast<const uint8_t*>(data);
      // The first put for a report number creates its record and the later ones append to it, so
      // the order of the four calls below is the layout the model reads.
      std::vector<uint8_t>& bytes = mCapture->jobs[reportNumber];
      bytes.insert(bytes.end(), p, p + size);
    };
    put(&dxva.mPicParams, sizeof dxva.mPicParams);
    put(&dxva.mQMatrix, sizeof dxva.mQMatrix);
    // The count goes in front of the entries because records differ in length: a picture of four
    // slices has a 4 here, followed by four long entries.
    const int32_t count = dxva.mLongSlices.GetCount();
    put(&count, sizeof count);
    put(dxva.mLongSlices.Data(), sizeof(H2Dxva::DXVA_Slice_H264_Long) * size_t(count));
  }
  // The downcast holds because these jobs come from the pool of a CCapturingManager, which gives
  // them itself as their manager. The number is queued last, once the record is complete.
  static_cast<CCapturingManager*>(GetManager())->Issued(reportNumber);
  return 0;
}

// The surfaces hold no pixels: every retrieval succeeds without copying.
class CNoPixelsRetriever : public H2HardwarePixelRetriever {
 public:
  using H2HardwarePixelRetriever::H2HardwarePixelRetriever;
  int32_t RetrieveAndConvert(const CAbstractFramePtr&, const CImageBufferSpec&, const CImageRect&, int32_t, int32_t,
                             const XDOTFBufferPtr&) override {
    return 0;
  }
};

class CCapturingParameters : public H2HardwareManagerParameters {
 public:
  CCapturingParameters(const CRelayLoggerPtr& logger, CCapture* capture)
      : H2HardwareManagerParameters(CAbstractFrameDevicePtr(new CAbstractFrameDevice(logger, 0)), true,
                                    H2HardwarePixelRetrieverPtr(new CNoPixelsRetriever(logger)), CDependencyStorePtr(), 3, false, 5000000,
                                    H2HardwareRefTagHubPtr(), nullptr, 3),
        mCapture(capture) {}
  // The blitter gets its manager through this call, which is how the capturing jobs come into an
  // otherwise real pipeline.
  UlqResult MakeManager(H2HardwareManagerPtr* out, const H2HardwareRunningStatsPtr& stats,
                        const CNALParSetsPtr&) override {
    *out = H2HardwareManagerPtr(new CCapturingManager(H2HardwareManagerParametersPtr(this), stats, mCapture));
    return 0;
  }

 private:
  CCapture* mCapture;
};

// The callback receives nothing but the processor, so Capture passes the blitter to it through
// this global.
D2IduroriBasePtr gCapturingPrimary;
D2IduroriBasePtr TakeCapturingPrimary(H2Processor*) {
  D2IduroriBasePtr blitter = gCapturingPrimary;
  // Dropping the global's reference leaves no hidden owner that would keep the blitter, and with
  // it the manager, alive after Capture returns. A second call would get a null pointer.
  gCapturingPrimary.Clear();
  return blitter;
}

// Decodes the stream through the real processor and returns the records joined in report number
// order. Log lines of warning level or above are gathered in problems, one per line with the
// function's name.
std::vector<uint8_t> Capture(const std::vector<uint8_t>& stream, std::string& problems) {
  CCapture capture;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  std::vector<uint8_t> bytes(stream);
  // The bit source is told stream.size(), so these 16 zero bytes are slack behind the data and not
  // part of the stream.
  bytes.resize(stream.size() + 16, 0);
  CCountedPtr<CCapturingParameters> parameters(new CCapturingParameters(CRelayLoggerPtr(logger.Get()), &capture));
  CCountedPtr<H2HardwareBlitter> blitter(new H2HardwareBlitter(H2HardwareManagerParametersPtr(parameters.Get())));
  CCountedPtr<CFakePlaneEmitter> emitter(new CFakePlaneEmitter());
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(bytes.data(), int32_t(stream.size()), CRelayLoggerPtr()));
  // Must be set before the processor is built, since TakeCapturingPrimary reads it.
  gCapturingPrimary = blitter.Get();
  const CDeinterlaceMode deinterlace(1, 1);
  const CTaskSpec here(false, umWait);
  H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                           CRelayLoggerPtr(logger.Get()), CImageFormat(0), &deinterlace, nullptr,
                                           false, 1, 0, 0, -1, 0, nullptr, nullptr, TakeCapturingPrimary));
  processor->Start(false, here);
  // The processor goes first, then the blitter it used, both before the log and the records are
  // read and while capture still exists for the jobs to write to.
  processor.Clear();
  blitter.Clear();
  for (const CRecordedLine& line : logger->Lines()) {
    if (line.level >= kLogWarning) problems += line.function + ": " + line.text + "\n";
  }
  std::lock_guard<std::mutex> lock(capture.mutex);
  std::vector<uint8_t> all;
  // The map iterates by ascending report number, so the output is in decoding order even if the
  // jobs were issued in another one.
  for (const auto& job : capture.jobs) all.insert(all.end(), job.second.begin(), job.second.end());
  return all;
}

struct DxvaStreamCase {
  const char* name;
  // Encoder parameters joined by colons. The word CQMFILE is a placeholder that the test replaces
  // with the path of the matrix file.
  const char* params;
  int32_t frames;
  const char* options;
};

// Between them the streams cover B pictures with and without a pyramid, interlaced coding,
// weighted prediction, several slices per picture, preset and custom matrices, and a longer
// reference list.
const DxvaStreamCase kDxvaStreams[] = {
    {"ipb", "bframes=2:b-pyramid=none:keyint=10:ref=3", 16, ""},
    {"pyramid", "bframes=3:b-pyramid=normal:keyint=12:ref=4", 24, ""},
    {"mbaff", "interlaced=1:bframes=2:ref=3", 12, ""},
    {"weighted", "weightp=2:bframes=2:ref=3", 16, "-weightb 1"},
    {"slices4_8x8", "slices=4:bframes=2:8x8dct=1:cabac=0", 12, ""},
    {"cqm_jvt", "cqm=jvt:bframes=1:8x8dct=1", 8, ""},
    {"ref_override", "bframes=2:ref=5:keyint=30", 16, ""},
    {"cqmfile", "bframes=1:8x8dct=1:cqmfile=CQMFILE", 8, ""},
};

// Lists of our own, luma only: the chroma lists fall back.
const char kCqmFile[] =
    "INTRA4X4_LUMA =\n6,12,19,26,12,19,26,31,19,26,31,35,26,31,35,39\n"
    "INTER4X4_LUMA =\n9,13,18,21,13,18,21,24,18,21,24,27,21,24,27,30\n"
    "INTRA8X8_LUMA =\n" "6,9,12,15,18,21,24,27,9,12,15,18,21,24,27,30,12,15,18,21,24,27,30,33,"
    "15,18,21,24,27,30,33,36,18,21,24,27,30,33,36,39,21,24,27,30,33,36,39,42,24,27,30,33,36,39,42,45,"
    "27,30,33,36,39,42,45,48\n"
    "INTER8X8_LUMA =\n" "9,11,13,15,17,19,21,23,11,13,15,17,19,21,23,25,13,15,17,19,21,23,25,27,"
    "15,17,19,21,23,25,27,29,17,19,21,23,25,27,29,31,19,21,23,25,27,29,31,33,21,23,25,27,29,31,33,35,"
    "23,25,27,29,31,33,35,37\n";

// Encodes a stream per case, captures its buffers, has ffmpeg trace the headers and lets the model
// compare the two. A failed ASSERT ends the test with the remaining cases not run, while a failed
// EXPECT goes on to the next stream.
TEST(DxvaH264StreamTest, BuffersMatchTheModelOfTheTracedHeaders) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  for (const DxvaStreamCase& c : kDxvaStreams) {
    SCOPED_TRACE(c.name);
    std::string params = c.params;
    const size_t cqm = params.find("CQMFILE");
    if (cqm != std::string::npos) {
      const std::string cqmFile = dir.File("lists.cqm");
      // The temporary closes the file at the end of this statement, so the lists are on disk
      // before the encoder opens them.
      std::ofstream(cqmFile) << kCqmFile;
      // 7 is the length of the word CQMFILE.
      params.replace(cqm, 7, cqmFile);
    }
    const std::string file = dir.Make(c.name, params, "176x144", c.frames, "", c.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    std::string problems;
    const std::vector<uint8_t> captured = Capture(ReadWholeFile(file), problems);
    EXPECT_EQ("", problems);
    ASSERT_FALSE(captured.empty());
    const std::string ours = dir.File(std::string(c.name) + ".dxva");
    std::ofstream(ours, std::ios::binary)
        .write(reinterpret_cast<const char*>(captured.data()), std::streamsize(captured.size()));
    // The stream is copied, not encoded again, so the trace describes the same headers. The filter
    // writes its trace to the error output, hence the redirection of stream 2 into the trace file.
    const CCommandOutput trace = RunCommandOutput("ffmpeg -nostdin -hide_banner -i " + file +
                                                  " -c copy -bsf:v trace_headers -f null - 2> " + file + ".trace");
    ASSERT_TRUE(trace.Succeeded());
    // The exit code of the model is the verdict. Its error output is joined to its text so that a
    // mismatch shows up in the failure message.
    const CCommandOutput model = RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR +
                                                  "/libhwcodec/testdata/dxva_h264_model.py " + file + ".trace " +
                                                  ours + " 2>&1");
    EXPECT_TRUE(model.Succeeded()) << model.text;
  }
}

}  // namespace dxvastream
