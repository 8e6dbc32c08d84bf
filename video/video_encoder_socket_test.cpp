// The encoder socket over a fake encoder: the marker units after every
// access unit, sideband on its way through the encoder and into the output,
// the end of the stream, and reads that are refused or aborted.
#include "video/video_encoder_socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "video/testing/byte_store.h"
#include "video/testing/fake_video_encoder.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

// Spelled out again instead of being taken from the socket's code, so an accidental change of the
// bytes there makes these tests fail.
const std::vector<uint8_t> kMarker = {0x00, 0x00, 0x01, 0x06, 0x05, 0x10, 0xA1, 0xF6, 0x20, 0x82, 0xBB, 0x2C,
                                      0x4D, 0x89, 0xBA, 0xDA, 0x38, 0xF9, 0x5B, 0x2A, 0x45, 0x56, 0x80};

// 6 + 153 + 1 = 160 bytes, the same size as kEncoderFillerUnitSize.
std::vector<uint8_t> Filler() {
  std::vector<uint8_t> out = {0x00, 0x00, 0x01, 0x06, 0x03, 153};
  out.insert(out.end(), 153, 0xFF);
  out.push_back(0x80);
  return out;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The decoding time lies 10 below the presentation time, so a test can tell whether the two were
// swapped: 777 must arrive with 767.
CCountedPtr<CBitstreamTag> EncoderPts(int64_t pts) {
  return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(pts, 1, 0, pts - 10, pts, 90000, nullptr));
}

// Returns the request's result, not the count that Write returns; a test that needs the count
// passes written.
UlqResult WriteIds(CVideoPushSocket& socket, const std::vector<int32_t>& ids, int64_t position,
                   CSidebandList* sideband = nullptr, int64_t* written = nullptr) {
  CFrameArray frames = FramesWithIds(ids);
  CDataSocketRequest r(frames, int64_t(ids.size()), position, sideband, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Write(r);
  if (written != nullptr) *written = n;
  return r.result;
}

struct Pulled {
  UlqResult result;
  std::vector<std::vector<uint8_t>> units;
  std::vector<CSidebandList> sideband;
};

// Reads into null buffer pointers and copies out bytes and sideband, so the result outlives the
// slots. An abort during the read passes through as an exception, and then nothing is returned.
Pulled Pull(CDataPullSocket& socket, int64_t count, int64_t deadline,
            CCountedPtr<CAbstractControlAgent> agent = nullptr) {
  Pulled out;
  const CDataTraits traits = MakeDataBufferTraits<CDataBuffer>();
  CFrameArray slots(traits);
  CFrameArray::Allocate(slots, CFramePointer(traits, nullptr), count, true);
  CDataSocketRequest r(slots, count, kSeqPosition, nullptr, CSocketDeadline(deadline), std::move(agent), 0);
  const int64_t n = socket.Read(r);
  out.result = r.result;
  // Only the first n slots were filled; those after them still hold null after a short read.
  for (int64_t i = 0; i < n; ++i) {
    const auto& buffer = *reinterpret_cast<CCountedPtr<CDataBuffer>*>(slots.GetElement(i));
    const CFramePointer data = buffer->GetData();
    out.units.emplace_back(data.data, data.data + buffer->GetDataLength());
    out.sideband.push_back(buffer->GetSideband());
  }
  return out;
}

// A converter that makes a new id frame (id 99) of the destination's frame description.
class CCopyingConverter : public CAbstractFrameConverter {
 public:
  CCopyingConverter() : CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(), CRelayLoggerPtr()) {}
  // Ignores the source frame: the id 99 shows that a queued frame came from here, and calls shows
  // how often that happened.
  UlqResult Convert(const CAbstractFramePtr&, const CAbstractFramePtr&, const CAbstractFrameConversion& conversion,
                    CAbstractFramePtr* out, const char*, CAbstractFramePtr*,
                    const CFrameConversionNodeDebugHelperPtr&) override {
    ++calls;
    *out = IdFrame(99, conversion.mDest.mSpec);
    return kResultSuccess;
  }
  int32_t calls = 0;
};

// The order of the members matters: encoder is built with logger, so logger has to be declared
// before it.
struct EncoderRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CFakeVideoEncoder> encoder{new CFakeVideoEncoder(FakeFrameSpec(), logger)};
  CCountedPtr<CByteStore> output{new CByteStore};
  CCountedPtr<CCopyingConverter> converter{new CCopyingConverter};
};

}  // namespace

TEST(VideoEncoderSocket, MarkerUnitsAfterEveryAccessUnit) {
  const std::vector<uint8_t> unit = {0x00, 0x00, 0x01, 0x65, 0x11, 0x22};
  // Only mode 0 tells the two ways out apart: forwarded units stay bare, while pulled ones still
  // get the marker. Mode 7 stands for the modes above 2, which behave like 2.
  const struct {
    int32_t mode;
    std::vector<uint8_t> forwarded, pulled;
  } cases[] = {
      {0, unit, Concat({unit, kMarker})},
      {1, Concat({unit, kMarker}), Concat({unit, kMarker})},
      {2, Concat({unit, kMarker, Filler()}), Concat({unit, kMarker, Filler()})},
      {7, Concat({unit, kMarker, Filler()}), Concat({unit, kMarker, Filler()})},
  };
  for (const auto& c : cases) {
    EncoderRig rig;
    rig.encoder->units = {unit};
    CVideoEncoderSocketPtr forwarding(new CVideoEncoderSocket(rig.output, rig.encoder, rig.converter, 0,
                                                              CEncoderParameterOverride(), c.mode, false));
    // Two frames go in while the encoder has one unit set, so that unit is expected twice, each
    // time followed by its own markers.
    ASSERT_EQ(WriteIds(*forwarding, {1, 2}, kSeqPosition), kResultSuccess);
    EXPECT_EQ(forwarding->ForwardOutput(UlqTimeout<0>(0)), kResultSuccess);
    EXPECT_EQ(rig.output->bytes, Concat({c.forwarded, c.forwarded})) << c.mode;
    EXPECT_EQ(forwarding->GetBuffersOutput(), 2);

    // A new encoder and socket, so the units forwarded above cannot affect what is pulled.
    EncoderRig pull;
    pull.encoder->units = {unit};
    CVideoEncoderSocketPtr pulling(
        new CVideoEncoderSocket(pull.encoder, pull.converter, CEncoderParameterOverride(), c.mode));
    ASSERT_EQ(WriteIds(*pulling, {1}, kSeqPosition), kResultSuccess);
    Pulled got = Pull(*pulling, 1, kClockForever);
    ASSERT_EQ(got.units.size(), 1u);
    EXPECT_EQ(got.units[0], c.pulled) << c.mode;
  }
}

TEST(VideoEncoderSocket, FramesQueueWithTheirOwnSideband) {
  EncoderRig rig;
  CVideoEncoderSocketPtr socket(new CVideoEncoderSocket(rig.encoder, rig.converter, CEncoderParameterOverride(), 1));
  CSidebandList sideband;
  for (int64_t p = 0; p < 3; ++p) sideband.Insert(EncoderPts(9000 * (p + 1)), p);
  // Frame 1 has another description and is converted; the others go as
  // they are.
  CFrameArray frames = FramesWithIds({1, 2, 3});
  // 32x32 differs from the description the encoder was made with, which forces a conversion for
  // this frame alone; it is queued as 99, not 2.
  VideoFrameSlot(frames, 1) = IdFrame(2, FakeFrameSpec(32, 32));
  CDataSocketRequest r(frames, 3, 10, &sideband, CSocketDeadline(), nullptr, 0);
  socket->Write(r);
  ASSERT_EQ(r.result, kResultSuccess);
  ASSERT_EQ(rig.encoder->queued.size(), 3u);
  EXPECT_EQ(rig.converter->calls, 1);
  EXPECT_EQ(IdOf(rig.encoder->queued[0].frame), 1);
  EXPECT_EQ(IdOf(rig.encoder->queued[1].frame), 99);
  EXPECT_EQ(IdOf(rig.encoder->queued[2].frame), 3);
  // A positioned write: no tags, as the sideband is positioned at 0..2.
  for (const auto& q : rig.encoder->queued) {
    auto* tag = dynamic_cast<CVideoEncoderSideband*>(q.tag.Get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetList().GetCount(), 0);
  }
  // 10 + 3 frames = 13.
  EXPECT_EQ(socket->GetInputPosition(), 13);
  // A write at another position is refused; a sequential one continues.
  EXPECT_EQ(WriteIds(*socket, {4}, 20), kSocketParameterError);
  CSidebandList next;
  // Positions 1 and 2 belong to the second and third frames of this sequential write, which are
  // entries 4 and 5 of the queue after the three frames already there.
  next.Insert(EncoderPts(777), 1);
  next.Insert(EncoderPts(888), 2);
  EXPECT_EQ(WriteIds(*socket, {5, 6, 7}, kSeqPosition, &next), kResultSuccess);
  ASSERT_EQ(rig.encoder->queued.size(), 6u);
  auto* second = dynamic_cast<CVideoEncoderSideband*>(rig.encoder->queued[4].tag.Get());
  ASSERT_EQ(second->GetList().GetCount(), 1);
  EXPECT_EQ(second->GetList().GetAt(0).position, 0);
  EXPECT_EQ(rig.encoder->queued[4].pts, CTimeValue(int64_t(777)));
  EXPECT_EQ(rig.encoder->queued[4].dts, CTimeValue(int64_t(767)));
  // The first frame of this write has no tag, so its time stays 0.
  EXPECT_EQ(rig.encoder->queued[3].pts, CTimeValue(int64_t(0)));
  // Pulled buffers carry their frame's entries from their first byte.
  Pulled got = Pull(*socket, 6, kClockForever);
  ASSERT_EQ(got.units.size(), 6u);
  // The sixth unit belongs to frame 7, whose entry was given at position 2 and is back at 0.
  ASSERT_EQ(got.sideband[5].GetCount(), 1);
  EXPECT_EQ(got.sideband[5].GetAt(0).position, 0);
  // Elements that are not buffers take no access unit.
  CFrameArray wrong = FrameSlots(1);
  // Leaves exactly one unit in the encoder; if the refused read had taken it, Pending() would be 0
  // below.
  ASSERT_EQ(WriteIds(*socket, {8}, kSeqPosition), kResultSuccess);
  CDataSocketRequest bad(wrong, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  socket->Read(bad);
  EXPECT_EQ(bad.result, kSocketStateError);
  EXPECT_EQ(rig.encoder->Pending(), 1u);
}

TEST(VideoEncoderSocket, AutoForwardDrainsToTheEndOfTheStream) {
  EncoderRig rig;
  rig.encoder->units = {{1, 2, 3, 4}, {5, 6}, {7, 8, 9}};
  // Makes the encoder turn away the first two attempts to queue, which sends the write through its
  // retry loop.
  rig.encoder->refuseQueues = 2;
  CVideoEncoderSocketPtr socket(new CVideoEncoderSocket(rig.output, rig.encoder, rig.converter, 1000,
                                                        CEncoderParameterOverride(), 0, true));
  CSidebandList sideband;
  for (int64_t p = 0; p < 3; ++p) sideband.Insert(EncoderPts(100 + p), p);
  // The refused queue attempts are retried in 5 ms steps.
  EXPECT_EQ(WriteIds(*socket, {1, 2, 3}, kSeqPosition, &sideband), kResultSuccess);
  // Three frames plus the two refused attempts.
  EXPECT_EQ(rig.encoder->queueAttempts, 5);
  // A complete flush returns only once the encoder has reported the end of the stream, so all the
  // output can be checked right after it.
  EXPECT_EQ(socket->Flush(true), kResultSuccess);
  // The output starts at 1000 and the units add 4 + 2 + 3 = 9 bytes; mode 0 adds no markers.
  ASSERT_EQ(rig.output->bytes.size(), 1009u);
  EXPECT_EQ(std::vector<uint8_t>(rig.output->bytes.begin() + 1000, rig.output->bytes.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(socket->GetOutputPosition(), 1009);
  // Each unit starts where the one before it ended: 1000, 1000 + 4, 1004 + 2.
  EXPECT_EQ(rig.output->positions, (std::vector<int64_t>{1000, 1004, 1006}));
  // Each unit's entries at its first byte in the output.
  ASSERT_EQ(rig.output->sideband.GetCount(), 3);
  EXPECT_EQ(rig.output->sideband.GetAt(0).position, 1000);
  EXPECT_EQ(rig.output->sideband.GetAt(1).position, 1004);
  EXPECT_EQ(rig.output->sideband.GetAt(2).position, 1006);
  // The socket drains itself in this mode, so both outside ways of taking output must fail.
  EXPECT_EQ(socket->ForwardOutput(UlqTimeout<0>()), kResultFail);
  EXPECT_EQ(Pull(*socket, 1, kClockForever).result, kResultFail);
  // Drops the last reference, so the destructor runs now and its line is the newest in the log.
  socket = nullptr;
  const std::vector<CRecordedLine> lines = rig.logger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text,
            "CVideoEncoderSocket tearing down, 3 buffers output, 3 ending own position, 1009 ending output position.");
}

TEST(VideoEncoderSocket, UntrackedOutputLeavesSidebandUnmoved) {
  EncoderRig rig;
  // kSeqPosition as output position turns tracking off: the entry keeps its unit-relative 0 and
  // the position does not advance.
  CVideoEncoderSocketPtr socket(new CVideoEncoderSocket(rig.output, rig.encoder, rig.converter, kSeqPosition,
                                                        CEncoderParameterOverride(), 0, false));
  CSidebandList sideband;
  sideband.Insert(EncoderPts(5), 0);
  ASSERT_EQ(WriteIds(*socket, {1}, kSeqPosition, &sideband), kResultSuccess);
  EXPECT_EQ(socket->ForwardOutput(UlqTimeout<0>(0)), kResultSuccess);
  EXPECT_EQ(socket->GetOutputPosition(), kSeqPosition);
  ASSERT_EQ(rig.output->sideband.GetCount(), 1);
  EXPECT_EQ(rig.output->sideband.GetAt(0).position, 0);
}

TEST(VideoEncoderSocket, ShortReadsAndAbortedReads) {
  // Two units before the time-out of a read for four.
  {
    EncoderRig rig;
    CVideoEncoderSocketPtr socket(new CVideoEncoderSocket(rig.encoder, rig.converter, CEncoderParameterOverride(), 0));
    ASSERT_EQ(WriteIds(*socket, {1, 2}, kSeqPosition), kResultSuccess);
    // The deadline is 20 ms away: the two ready units are delivered and the wait for a third runs
    // out. The result then reports the time-out, although two buffers were filled.
    Pulled got = Pull(*socket, 4, UTimeBase::Now() + 20'000'000);
    EXPECT_EQ(got.units.size(), 2u);
    EXPECT_EQ(got.result, kSocketTimedOut);
  }
  // An abort reaches a blocked receive through the socket's unblocker, or
  // ends the polling between its slices.
  for (const bool interruptible : {true, false}) {
    EncoderRig rig;
    rig.encoder->interruptible = interruptible;
    CVideoEncoderSocketPtr socket(new CVideoEncoderSocket(rig.encoder, rig.converter, CEncoderParameterOverride(), 0));
    CCountedPtr<CControlAgent> agent(new CControlAgent);
    std::thread aborter([&] {
      // Aborting only once the receive is blocked makes sure the wait itself is ended; an earlier
      // abort could be caught by the check made before it.
      rig.encoder->WaitForBlockedReceive();
      agent->Abort(int32_t(kResultAbort));
    });
    int32_t caught = 0;
    try {
      // There is no time limit and no unit is ever queued, so only the abort can end this read.
      Pull(*socket, 1, kClockForever, agent);
    } catch (int code) {
      caught = code;
    }
    // Joined before the interrupt count and the log are looked at, so the other thread is finished
    // with both.
    aborter.join();
    EXPECT_EQ(caught, int32_t(kResultAbort)) << interruptible;
    // The polling path ends through its own abort check and must not call on the encoder to
    // interrupt.
    EXPECT_EQ(rig.encoder->interrupts, interruptible ? 1 : 0);
    if (interruptible) {
      bool logged = false;
      for (const CRecordedLine& line : rig.logger->Lines()) {
        logged = logged || (line.function == "CVideoEncoderSocket::UnblockLocked" &&
                            line.text == "CVideoEncoderSocket interrupted ReceiveOutputBuffer(), result 0.");
      }
      EXPECT_TRUE(logged);
    }
  }
}

namespace {

// Overrides the step that makes the tag so that it fails every time, which lets the test reach
// DoWrite's handling of that failure without running out of memory.
class CNoSidebandSocket : public CVideoEncoderSocket {
 public:
  using CVideoEncoderSocket::CVideoEncoderSocket;

 protected:
  CCountedPtr<CVideoEncoderSideband> MakeEncoderSideband(const CSidebandList&, UlqResult* result) override {
    *result = kResultOutOfMemory;
    return nullptr;
  }
};

}  // namespace

TEST(VideoEncoderSocket, AFrameThatCannotCarryItsTagsIsNotCountedAsWritten) {
  EncoderRig rig;
  CCountedPtr<CNoSidebandSocket> socket(
      new CNoSidebandSocket(rig.encoder, rig.converter, CEncoderParameterOverride(), 0));
  // Starts at -1 so that the 0 expected below has to come from the write.
  int64_t written = -1;
  // Frame 1 needs no conversion and fails only at its tag. The loop stops there, so frame 2 is not
  // tried and the encoder receives nothing.
  EXPECT_EQ(WriteIds(*socket, {1, 2}, kSeqPosition, nullptr, &written), kResultOutOfMemory);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(rig.encoder->queued.empty());
}
