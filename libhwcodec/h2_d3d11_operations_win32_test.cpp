/*
 * Drives the frame and buffer operations of a Direct3D 11 video decode against a scripted context,
 * with no decoder device behind it. A buffer operation is acquired, filled and released; a begun
 * frame operation then takes its description, submits the collected descriptions and is ended. The
 * context records the calls that reach it and keeps what was submitted, while the link's logger
 * keeps the log lines. The tests compare those records, the returned or thrown codes and the
 * operations' own state with what a given order of calls should yield.
 */
#include "libhwcodec/h2_d3d11_operations_win32.h"

#include <comdef.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/blitter/blitter_results.h"
#include "libhwcodec/testing/scripted_video_context_win32.h"

namespace {

using hwtest::CScriptedVideoContext;

// Gives the operations the scripted context, a placeholder decoder and a recording logger. The
// context is held by reference, so it has to outlive the link.
class CTestLink : public H2D3D11VideoLink {
 public:
  explicit CTestLink(CScriptedVideoContext& context) : mContext(context), mLogger(new CRecordingLogger()) {}
  ID3D11VideoContext* GetVideoContext() const override { return mContext.As(); }
  // No object lives at this address: the value can be passed on and compared, but must not be
  // dereferenced. The same goes for kView.
  ID3D11VideoDecoder* GetVideoDecoder() const override { return reinterpret_cast<ID3D11VideoDecoder*>(0x1000); }
  const CRelayLoggerPtr& GetLinkLogger() const override { return mRelay; }
  CRecordingLogger& Recorded() { return *mLogger; }

 private:
  CScriptedVideoContext& mContext;
  CCountedPtr<CRecordingLogger> mLogger;
  // Initialised from mLogger, so mLogger has to stay declared before it.
  CRelayLoggerPtr mRelay{mLogger.Get()};
};

ID3D11VideoDecoderOutputView* const kView = reinterpret_cast<ID3D11VideoDecoderOutputView*>(0x2000);

class D3D11OperationsTest : public ::testing::Test {
 protected:
  CScriptedVideoContext context;
  // Declared after context, which it refers to, so it is built later and destroyed first.
  CTestLink link{context};
};

// The order an issued frame uses, with what reaches the context.
TEST_F(D3D11OperationsTest, AnIssuedFrameCallsInOrderAndDescribesItsBuffers) {
  const std::vector<uint8_t> bytes(1000, 0x5A);
  {
    H2D3D11FrameOperation frame(&link, kView);
    ASSERT_EQ(0, frame.Begin(false));
    H2D3D11BufferOperation pictureParameters(&link, 0);
    ASSERT_EQ(0, pictureParameters.Upload(bytes.data(), 1000, false));
    ASSERT_EQ(0, frame.AddBuffer(pictureParameters, 0, false));
    H2D3D11BufferOperation bitstream(&link, 6);
    ASSERT_EQ(0, bitstream.Acquire(1025, false));
    // The used size may pass the 1025 bytes asked for as long as the buffer itself is large
    // enough; the description then reports 1100.
    bitstream.SetUsedSize(1100);
    ASSERT_EQ(0, bitstream.Release(false));
    ASSERT_EQ(0, frame.AddBuffer(bitstream, 396, false));
    ASSERT_EQ(0, frame.Execute(false));
    // Execute empties the list, so the frame could collect a further batch before End.
    EXPECT_EQ(0, frame.GetBufferCount());
    ASSERT_EQ(0, frame.End(false));
  }
  // Upload appears as its own get and release, and both descriptions go out in a single submit.
  // The frame's scope has closed by now, so the list also shows that its destructor adds no second
  // "end".
  EXPECT_EQ((std::vector<std::string>{"begin", "get 0", "release 0", "get 6", "release 6", "submit 2", "end"}),
            context.calls);
  EXPECT_EQ(kView, context.beganView);
  ASSERT_EQ(2u, context.submitted.size());
  EXPECT_EQ(D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, context.submitted[0].BufferType);
  EXPECT_EQ(1000u, context.submitted[0].DataSize);
  EXPECT_EQ(D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, context.submitted[1].BufferType);
  EXPECT_EQ(1100u, context.submitted[1].DataSize);
  EXPECT_EQ(396u, context.submitted[1].NumMBsInBuffer);
  EXPECT_EQ(0u, context.submitted[1].DataOffset);
  // Byte 999 is the last of the 1000 uploaded. The bitstream buffer had nothing written to it, so
  // the value is still there.
  EXPECT_EQ(0x5A, context.buffer[999]);
  EXPECT_TRUE(link.Recorded().Lines().empty());
}

// Out-of-order calls answer their workflow codes without reaching the
// context, returned with noRaise and thrown without it.
TEST_F(D3D11OperationsTest, WrongOrderAnswersItsWorkflowCode) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. Each run builds new
    // operations on the shared link, so no workflow state carries over between cases.
    UlqResult (*run)(CTestLink&);
    uint32_t code;
  };
  const Case cases[] = {
      {"release never acquired", [](CTestLink& l) { return H2D3D11BufferOperation(&l, 0).Release(true); }, 0x8BF80066u},
      {"execute without buffers",
       [](CTestLink& l) {
         H2D3D11FrameOperation f(&l, kView);
         f.Begin(true);
         return f.Execute(true);
       },
       0x8BF8006Au},
      {"end before begin", [](CTestLink& l) { return H2D3D11FrameOperation(&l, kView).End(true); }, 0x8BF80069u},
      {"add before begin",
       [](CTestLink& l) {
         H2D3D11BufferOperation b(&l, 0);
         return H2D3D11FrameOperation(&l, kView).AddBuffer(b, 0, true);
       },
       0x8BF80069u},
      {"begin without a view", [](CTestLink& l) { return H2D3D11FrameOperation(&l, nullptr).Begin(true); }, 0x8BF80068u},
      {"status on a begun frame",
       [](CTestLink& l) {
         H2D3D11FrameOperation f(&l, kView);
         f.Begin(true);
         return f.ReadStatus(true);
       },
       0x8BF8006Bu},
      {"an unfilled buffer added",
       [](CTestLink& l) {
         H2D3D11FrameOperation f(&l, kView);
         f.Begin(true);
         H2D3D11BufferOperation b(&l, 5);
         // Acquired and released, but with neither an upload nor a used size, so the frame has
         // nothing to describe.
         b.Acquire(0, true);
         b.Release(true);
         return f.AddBuffer(b, 0, true);
       },
       0x8BF80067u},
  };
  for (const Case& c : cases) {
    // These codes have the top bit set and are negative as a signed 32-bit int, hence the cast
    // before comparing with the unsigned literal.
    EXPECT_EQ(c.code, uint32_t(c.run(link))) << c.name;
    EXPECT_TRUE(link.Recorded().Lines().empty()) << c.name;
  }
  H2D3D11FrameOperation frame(&link, kView);
  try {
    frame.End(false);
    // Reached only when End returns normally; without it a missing throw would pass unnoticed.
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(0x8BF80069u, uint32_t(code));
  }
}

TEST_F(D3D11OperationsTest, BufferAcquiresOnceAndGivesBackOneTooSmall) {
  H2D3D11BufferOperation twice(&link, 0);
  ASSERT_EQ(0, twice.Acquire(16, true));
  ASSERT_EQ(0, twice.Release(true));
  context.calls.clear();
  // Release does not make the operation reusable: a second Acquire is refused before the context
  // is asked for anything.
  EXPECT_EQ(0x8BF80065u, uint32_t(twice.Acquire(16, true)));
  EXPECT_TRUE(context.calls.empty());

  context.bufferSize = 512;
  H2D3D11BufferOperation small(&link, 0);
  // The size is known only once the buffer has been obtained, so 512 bytes for a request of 1040
  // shows as a get followed at once by a release, and no data pointer is kept.
  EXPECT_EQ(0x8BF8006Fu, uint32_t(small.Acquire(1040, true)));
  EXPECT_EQ((std::vector<std::string>{"get 0", "release 0"}), context.calls);
  EXPECT_EQ(nullptr, small.GetData());

  context.nullBuffer = true;
  EXPECT_EQ(0x8BF80070u, uint32_t(H2D3D11BufferOperation(&link, 6).Acquire(1, true)));

  context.nullBuffer = false;
  context.bufferSize = 1024;
  H2D3D11BufferOperation over(&link, 6);
  ASSERT_EQ(0, over.Acquire(1000, true));
  try {
    // One byte more than the 1024 the buffer holds. SetUsedSize has no noRaise argument, so the
    // code arrives as an exception. This operation still holds its buffer until the test ends,
    // after the last comparison of calls.
    over.SetUsedSize(1025);
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(0x8BF80071u, uint32_t(code));
  }
  // Destroyed while holding: given back.
  context.calls.clear();
  { H2D3D11BufferOperation held(&link, 4); held.Acquire(1, true); }
  EXPECT_EQ((std::vector<std::string>{"get 4", "release 4"}), context.calls);
}

// Eight descriptions fit; a ninth is refused and nothing is written past them.
TEST_F(D3D11OperationsTest, ANinthDescriptionIsRefused) {
  H2D3D11FrameOperation frame(&link, kView);
  ASSERT_EQ(0, frame.Begin(true));
  H2D3D11BufferOperation buffer(&link, 6);
  ASSERT_EQ(0, buffer.Upload("abc", 3, true));
  // One released buffer may be described repeatedly; each call takes a slot of its own.
  for (int32_t i = 0; i < H2D3D11FrameOperation::kMaxBuffers; ++i) ASSERT_EQ(0, frame.AddBuffer(buffer, 0, true)) << i;
  EXPECT_EQ(0x8BF80068u, uint32_t(frame.AddBuffer(buffer, 0, true)));
  // The refused call leaves the count alone, so the full batch can still be submitted, and that
  // frees the slots for the next AddBuffer.
  EXPECT_EQ(H2D3D11FrameOperation::kMaxBuffers, frame.GetBufferCount());
  ASSERT_EQ(0, frame.Execute(true));
  EXPECT_EQ(0, frame.AddBuffer(buffer, 0, true));
}

TEST_F(D3D11OperationsTest, ExceptionsInACallBecomeCodesWithTheirLine) {
  context.throwComAtEnd = true;
  {
    H2D3D11FrameOperation frame(&link, kView);
    ASSERT_EQ(0, frame.Begin(true));
    EXPECT_EQ(uint32_t(DXGI_ERROR_DEVICE_REMOVED), uint32_t(frame.End(true)));
    // The state moves on even though End failed, which is what keeps the destructor from ending
    // the frame again.
    EXPECT_EQ(2, frame.GetState());
  }
  // Not ended a second time by the destructor.
  EXPECT_EQ((std::vector<std::string>{"begin", "end"}), context.calls);
  ASSERT_EQ(1u, link.Recorded().Lines().size());
  const CRecordedLine line = link.Recorded().Lines()[0];
  EXPECT_EQ("H2D3D11FrameOperation::End", line.function);
  // Without error information the description is null.
  EXPECT_EQ("D3D11Video: Caught _com_error 887A0005 ((null)) at \"libhwcodec\\\\H2D3D11Link\":360.", line.text);

  context.throwOtherAtBegin = true;
  H2D3D11FrameOperation frame(&link, kView);
  // An exception that is not a _com_error has no code to pass on and becomes E_UNEXPECTED. Unlike
  // a failed End, a failed Begin leaves the state where it was, at 0.
  EXPECT_EQ(uint32_t(E_UNEXPECTED), uint32_t(frame.Begin(true)));
  EXPECT_EQ(0, frame.GetState());
  EXPECT_EQ("D3D11Video: Caught unknown exception at \"libhwcodec\\\\H2D3D11Link\":322.",
            link.Recorded().Lines().back().text);
}

TEST_F(D3D11OperationsTest, StatusQueryAsksForSeventeenRecords) {
  // Reading status needs no output view, whereas Begin refuses to run without one.
  H2D3D11FrameOperation query(&link, nullptr);
  ASSERT_EQ(0, query.ReadStatus(true));
  EXPECT_EQ(7u, context.extension.Function);
  // 17 records of 12 bytes each, so index 16 is the last valid one and 17 is refused below.
  EXPECT_EQ(204u, context.extension.PrivateOutputDataSize);
  EXPECT_EQ(nullptr, context.extension.pPrivateInputData);
  EXPECT_EQ(0u, context.extension.ResourceCount);
  H2Dxva::DXVA_Status_H264 entry{};
  ASSERT_EQ(0, query.GetStatusEntry(16, entry));
  EXPECT_EQ(10u, entry.StatusReportFeedbackNumber);
  EXPECT_EQ(2, entry.bStatus);
  EXPECT_EQ(33, entry.wNumMbsAffected);
  EXPECT_EQ(0x8BF80072u, uint32_t(query.GetStatusEntry(17, entry)));
  EXPECT_EQ(0, query.ReadStatus(true));  // again, still not begun
}

}  // namespace
