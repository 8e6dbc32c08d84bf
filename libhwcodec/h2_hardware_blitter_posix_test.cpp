// The hardware blitter driven by the real processor over streams libx264
// makes at test time, decoding on a scripted accelerator: every frame comes
// out once and in ffprobe's order, the jobs carry input and output numbers
// in decoding and output order, the accelerator's reports (in order, out of
// order, missing, misnumbered, failed) end in the dispositions and success
// rate they stand for, and what the accelerator was given decodes in ffmpeg
// to the same frames as the source stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/command_output.h"
#include "codec/bit_source_managers.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/processor/processor.h"
#include "h264/testing/fake_frame_store_host.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/x264_streams.h"
#include "libhwcodec/h2_hardware_blitter.h"
#include "libhwcodec/testing/scripted_accelerator.h"

namespace {

using hwtest::CAccelerator;
using hwtest::CIssuedJob;
using hwtest::CRecycledJob;
using hwtest::CReportPlan;
using hwtest::CAcceleratorParameters;

// ffprobe's coded picture numbers of the frames in output order.
std::vector<int32_t> ProbeOrder(const std::string& file) {
  const CCommandOutput output = RunCommandOutput(
      "ffprobe -hide_banner -loglevel error -show_entries frame=coded_picture_number -of csv=p=0 " + file);
  std::vector<int32_t> order;
  if (!output.Succeeded()) return order;
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) order.push_back(std::stoi(line));
  }
  return order;
}

// The blitter numbers the frames it begins, by the plane block for the
// emitter and by the frame buffer for the recycled jobs, so that both name
// them by decoding number. flushAt: after that many pictures a flush with its
// output skipped (the decoder's skip-all flush) follows the picture's end.
class CNumberingBlitter : public H2HardwareBlitter {
 public:
  using H2HardwareBlitter::H2HardwareBlitter;
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice, int32_t mode,
                       int32_t threads, int32_t deblocking, H2RefPicLists& lists) override {
    const int32_t result = H2HardwareBlitter::BeginPicture(picture, slice, mode, threads, deblocking, lists);
    if (picture && picture->frameBuffer && picture->frameBuffer->planar) {
      const H2PlanarBufferPtr& planar = picture->frameBuffer->planar;
      // The second field of a pair continues its frame's number.
      if (!(picture->IsField() && planar->GetHeldFields() == 3)) {
        std::lock_guard<std::mutex> lock(mutex);
        byPlanes[planar->mAllocation.Get()] = next;
        // A frame that begins without planes (a buffer fresh from the pool
        // whose picture is not decoded) gets them only when it goes on: the
        // emitter names them as it allocates them into this slot.
        bySlot[&planar->mAllocation] = next;
        byBuffer[picture->frameBuffer.Get()] = next;
        ++next;
      }
    }
    return result;
  }
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* completion, int32_t type) override {
    const int32_t result = H2HardwareBlitter::EndPicture(picture, completion, type);
    if (++ended == flushAt) {
      const int32_t code = mdSkipAll;
      BeginFlush(&code);
      EndFlush(&code);
    }
    return result;
  }
  void CleanupRunSession() override {
    // The session's statistics are cleared with it.
    jobsBack = accelerator != nullptr && accelerator->WaitForEveryJobBack();
    successRate = GetSuccessRatio(2, &counted);
    H2HardwareBlitter::CleanupRunSession();
  }
  int32_t NameByPlanes(const void* planes) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = byPlanes.find(planes);
    return found != byPlanes.end() ? found->second : -1;
  }
  // The planes just allocated into slot, by the thread that allocated them:
  // named after the frame that last began with that slot. A frame that
  // begins later with them names them again. Naming them here, rather than
  // looking through the buffers at output, reads no buffer the test does not
  // hold: those may be recycled on the manager's thread meanwhile.
  void NamePlanes(const CCountedPtr<CCountedObject>* slot) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = bySlot.find(slot);
    if (found != bySlot.end()) byPlanes[slot->Get()] = found->second;
  }
  int32_t NameByBuffer(const H2FrameBuffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = byBuffer.find(buffer);
    return found != byBuffer.end() ? found->second : -1;
  }

  std::mutex mutex;
  std::map<const void*, int32_t> byPlanes;
  std::map<const H2FrameBuffer*, int32_t> byBuffer;
  // The planes slot of every frame begun, by its last frame.
  std::map<const CCountedPtr<CCountedObject>*, int32_t> bySlot;
  int32_t next = 0;
  int32_t ended = 0;
  int32_t flushAt = -1;
  CAccelerator* accelerator = nullptr;
  bool jobsBack = false;
  double successRate = -1;
  int32_t counted = -1;
};

class CNumberingEmitter : public CFakePlaneEmitter {
 public:
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* spec, int32_t* flags) override {
    CFakePlaneEmitter::AllocatePicture(block, spec, flags);
    if (blitter != nullptr) blitter->NamePlanes(block);
  }
  void EmitPicture(XDPictureRecord* record, const CImageRect& rect, const XDOTFBufferPtr& buffer,
                   const CFrameTraits& frame, const CCountedPtr<CBitstreamTag>& tag, bool force,
                   const CCountedPtr<CCountedObject>& block) override {
    CFakePlaneEmitter::EmitPicture(record, rect, buffer, frame, tag, force, block);
    emitted.push_back(blitter->NameByPlanes(block.Get()));
  }
  CNumberingBlitter* blitter = nullptr;
  std::vector<int32_t> emitted;
};

D2IduroriBasePtr gPrimary;
D2IduroriBasePtr TakePrimary(H2Processor*) {
  D2IduroriBasePtr blitter = gPrimary;
  gPrimary.Clear();
  return blitter;
}

struct CRun {
  std::vector<int32_t> emitted;  // decoding numbers in output order
  std::vector<CIssuedJob> issued;
  std::vector<CRecycledJob> recycled;
  double successRate = 0;
  int32_t counted = 0;
  std::string input, output;  // the NAL-list dumps
};

class HardwareBlitterStreamTest : public ::testing::Test {
 protected:
  CRun Decode(const std::vector<uint8_t>& stream, bool minimumIssue = false, int32_t flushAt = -1) {
    std::vector<uint8_t> bytes(stream);
    bytes.resize(stream.size() + 16, 0);
    CCountedPtr<CAcceleratorParameters> parameters(
        new CAcceleratorParameters(CRelayLoggerPtr(logger.Get()), &accelerator, minimumIssue));
    CCountedPtr<CNumberingBlitter> blitter(new CNumberingBlitter(H2HardwareManagerParametersPtr(parameters.Get())));
    blitter->flushAt = flushAt;
    blitter->accelerator = &accelerator;
    CCountedPtr<CNumberingEmitter> emitter(new CNumberingEmitter());
    emitter->blitter = blitter.Get();
    accelerator.nameFrame = [&](const H2FrameBuffer* buffer) { return blitter->NameByBuffer(buffer); };
    CCountedPtr<CBitSourceInlineManager> manager(
        new CBitSourceInlineManager(bytes.data(), int32_t(stream.size()), CRelayLoggerPtr()));
    gPrimary = blitter.Get();
    const CDeinterlaceMode deinterlace(1, 1);
    const CTaskSpec here(false, umWait);
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(0), &deinterlace, nullptr,
                                             false, 1, 0, 0, -1, 0, nullptr, nullptr, TakePrimary));
    processor->Start(false, here);
    EXPECT_FALSE(processor->IsRunning());
    processor.Clear();
    CRun run;
    EXPECT_TRUE(blitter->jobsBack);
    run.successRate = blitter->successRate;
    run.counted = blitter->counted;
    run.emitted = emitter->emitted;
    run.issued = accelerator.Issued();
    run.recycled = accelerator.Recycled();
    run.input = logger->Channel(H2HardwareNALDump::kInputChannel);
    run.output = logger->Channel(H2HardwareNALDump::kOutputChannel);
    return run;
  }
  int32_t Lines(const std::string& text) const {
    int32_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

  CCountedPtr<CDumpChannelLogger> logger{new CDumpChannelLogger()};
  CAccelerator accelerator;
};

// Every emitted frame once, in ffprobe's order.
void ExpectEveryFrameOnceInOrder(const CRun& run, const std::vector<int32_t>& expected) {
  EXPECT_EQ(run.emitted, expected);
  std::set<int32_t> seen(run.emitted.begin(), run.emitted.end());
  EXPECT_EQ(seen.size(), run.emitted.size());
}

// The jobs that got output numbers, by number, name their frames in the order
// they were emitted; the numbers are 2, 4, 6, ... without gaps (a frame whose
// job had left takes none and does not move the counter).
void ExpectOutputNumbersFollowOutputOrder(const CRun& run) {
  std::vector<std::pair<int32_t, int32_t>> numbered;  // output number, decoding number
  for (const CRecycledJob& job : run.recycled) {
    if (job.outputNumber <= 0) continue;
    ASSERT_GE(job.frame, 0);
    numbered.emplace_back(job.outputNumber, job.frame);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<int32_t> byNumber;
  for (size_t i = 0; i < numbered.size(); ++i) {
    EXPECT_EQ(numbered[i].first, int32_t(2 * (i + 1)));
    byNumber.push_back(numbered[i].second);
  }
  std::vector<int32_t> emittedOfThose;
  const std::set<int32_t> those(byNumber.begin(), byNumber.end());
  for (const int32_t n : run.emitted) {
    if (those.count(n) != 0) emittedOfThose.push_back(n);
  }
  EXPECT_EQ(byNumber, emittedOfThose);
}

// The source's parameter sets followed by what the accelerator got, as a
// stream of its own.
std::string WriteIssuedStream(const CX264StreamFolder& dir, const std::string& name, const std::vector<uint8_t>& source,
                              const std::vector<CIssuedJob>& issued) {
  std::vector<uint8_t> out;
  // Parameter sets: every unit of type 7 or 8 of the source, with its start code.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= source.size(); ++i) {
    if (source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 1) starts.push_back(i + 3);
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : source.size();
    while (end > begin && source[end - 1] == 0) --end;
    const int32_t type = source[begin] & 0x1F;
    if (type != 7 && type != 8) continue;
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), source.begin() + std::ptrdiff_t(begin), source.begin() + std::ptrdiff_t(end));
  }
  for (const CIssuedJob& job : issued) out.insert(out.end(), job.bitstream.begin(), job.bitstream.end());
  const std::string file = dir.File(name + "_issued.264");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return file;
}

std::vector<std::string> DumpLines(const std::string& text, bool slicesOnly) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line == "------") continue;
    if (slicesOnly) {
      const int32_t type = std::stoi(line.substr(0, 2), nullptr, 16) & 0x1F;
      if (type != 1 && type != 5) continue;
    }
    lines.push_back(line);
  }
  return lines;
}

struct StreamCase {
  const char* name;
  const char* params;
  int32_t frames;
};

const StreamCase kStreams[] = {
    {"cabac_pyramid", "bframes=3:b-pyramid=normal:keyint=12", 30},
    {"mbaff", "interlaced=1:bframes=2", 16},
    {"slices4", "slices=4:bframes=2:cabac=0", 16},
};

TEST_F(HardwareBlitterStreamTest, EveryFrameDecodesOnceInOrderAndTheAcceleratorGetsTheWholeStream) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    accelerator.issued.clear();
    accelerator.recycled.clear();
    accelerator.prepared = 0;
    const std::string file = dir.Make(c.name, c.params, "176x144", c.frames);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    const std::vector<int32_t> expected = ProbeOrder(file);
    ASSERT_EQ(expected.size(), size_t(c.frames));
    const std::vector<uint8_t> stream = ReadWholeFile(file);
    const CRun run = Decode(stream);

    ExpectEveryFrameOnceInOrder(run, expected);
    ASSERT_EQ(run.recycled.size(), size_t(c.frames));
    for (const CRecycledJob& job : run.recycled) EXPECT_EQ(job.disposition, kH2DispSuccess);
    EXPECT_DOUBLE_EQ(run.successRate, 1.0);
    EXPECT_EQ(run.counted, std::min(c.frames, 32));
    // Frames take two input numbers each, in decoding order. A job may be
    // issued before an earlier one whose references are still decoding, so
    // the issue order is the decoding order only up to such overtakings.
    std::vector<CIssuedJob> byInput(run.issued);
    std::sort(byInput.begin(), byInput.end(),
              [](const CIssuedJob& a, const CIssuedJob& b) { return a.inputNumber < b.inputNumber; });
    for (size_t i = 0; i < byInput.size(); ++i) EXPECT_EQ(byInput[i].inputNumber, int32_t(2 * (i + 1)));
    ExpectOutputNumbersFollowOutputOrder(run);
    EXPECT_EQ(Lines("picture was not complete"), 0);

    // Every slice reached its job intact: ffmpeg decodes what the
    // accelerator got to the source's frames.
    const std::vector<std::string> source = FfmpegStreamMd5s(file);
    ASSERT_EQ(source.size(), size_t(c.frames));
    EXPECT_EQ(FfmpegStreamMd5s(WriteIssuedStream(dir, c.name, stream, byInput)), source);

    // The dumps agree unit by unit on what was sent.
    EXPECT_EQ(DumpLines(run.input, true), DumpLines(run.output, false));
    EXPECT_GT(DumpLines(run.input, false).size(), DumpLines(run.output, false).size());
  }
}

TEST_F(HardwareBlitterStreamTest, ReportsInAnyOrderMissingOrFailedEndInTheirDispositions) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string file = dir.Make("pyramid", "bframes=3:b-pyramid=normal:keyint=12", "176x144", 30);
  ASSERT_FALSE(file.empty());
  const std::vector<int32_t> expected = ProbeOrder(file);
  ASSERT_EQ(expected.size(), 30u);
  // By issue index: a few errors of both kinds, one report never sent and one
  // sent under a number no job has.
  auto plan = [](int32_t i) {
    CReportPlan p;
    if (i == 9) p.kind = CReportPlan::kWithhold;
    if (i == 17) p.kind = CReportPlan::kWrongNumber;
    if (i == 4 || i == 21) p.status = 5;
    if (i == 13) p.status = 7, p.reset = true;
    return p;
  };
  accelerator.script = plan;
  accelerator.reverse = true;
  const CRun run = Decode(ReadWholeFile(file));

  ExpectEveryFrameOnceInOrder(run, expected);
  // A failed or dropped reference leaves the pictures begun after its
  // failure that predict from it without integrity until the next I picture:
  // they get no job. How many that are depends on when the failure shows, so
  // the plan goes by issue index; even when every failure cuts its group
  // short, the last group reaches the wrong number.
  const int32_t jobs = int32_t(run.issued.size());
  EXPECT_EQ(Lines("Beginning unstable "), 30 - jobs);
  ASSERT_GT(jobs, 17);
  std::map<int32_t, int32_t> wanted;  // disposition -> count
  for (int32_t i = 0; i < jobs; ++i) {
    const CReportPlan p = plan(i);
    ++wanted[p.kind != CReportPlan::kReport ? kH2DispOrphaned
             : p.status == 0               ? kH2DispSuccess
             : p.reset                     ? kH2DispResetError
                                           : kH2DispNonResetError];
  }
  std::map<int32_t, int32_t> got;
  for (const CRecycledJob& job : run.recycled) ++got[job.disposition];
  EXPECT_EQ(got, wanted);
  // Successes and non-reset errors count as success for the emitter.
  EXPECT_DOUBLE_EQ(run.successRate, double(wanted[kH2DispSuccess] + wanted[kH2DispNonResetError]) / jobs);
  EXPECT_EQ(run.counted, jobs);
  EXPECT_EQ(Lines("Dropping stale picture "), 2);
  EXPECT_EQ(Lines(": Report number not found"), 1);
  // The reports really came out of order.
  std::vector<int32_t> completionOrder, issueOrder;
  for (const CRecycledJob& job : run.recycled) completionOrder.push_back(job.reportNumber);
  for (const CIssuedJob& job : run.issued) issueOrder.push_back(job.reportNumber);
  EXPECT_NE(completionOrder, issueOrder);
  ExpectOutputNumbersFollowOutputOrder(run);
}

TEST_F(HardwareBlitterStreamTest, AMinimumQueueOfFourComesFirstAndAFlushDiscardsWhatWaits) {
  CX264StreamFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string file = dir.Make("gop", "bframes=0:keyint=8", "176x144", 16);
  ASSERT_FALSE(file.empty());
  const std::vector<int32_t> expected = ProbeOrder(file);
  ASSERT_EQ(expected.size(), 16u);
  // Three pictures wait below the minimum queue when the flush comes.
  const CRun run = Decode(ReadWholeFile(file), true, 3);

  EXPECT_EQ(Lines("Issuing test passed because we have at least 4 unissued pictures."), 1);
  EXPECT_EQ(Lines("Minimum queue threshold passed, starting to issue."), 1);
  // The waiting pictures were discarded, so their frames come out undecoded
  // and the P pictures after them lack integrity until the next IDR picture.
  ASSERT_EQ(run.recycled.size(), 11u);
  for (size_t i = 0; i < run.recycled.size(); ++i) {
    EXPECT_EQ(run.recycled[i].disposition, i < 3 ? kH2DispDiscarded : kH2DispSuccess) << i;
  }
  EXPECT_EQ(Lines("Beginning unstable P picture."), 5);
  // Nothing of the earlier run went to the accelerator; the later jobs carry
  // the seed the flush moved on by two.
  ASSERT_EQ(run.issued.size(), 8u);
  for (const CIssuedJob& job : run.issued) EXPECT_EQ(job.seed, 3);
  // Every frame comes out, the undecoded ones too (an unstable picture gets
  // no planes, so only the decoded group can be named here).
  ASSERT_EQ(run.emitted.size(), 16u);
  EXPECT_EQ(std::vector<int32_t>(run.emitted.begin() + 8, run.emitted.end()),
            std::vector<int32_t>(expected.begin() + 8, expected.end()));
}

}  // namespace
