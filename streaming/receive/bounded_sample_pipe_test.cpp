// The consumer's sample pipe: frames of the socket it feeds, and the data
// sample pipe's drop rule and statistics under the consumer's arguments.
#include "streaming/receive/bounded_sample_pipe.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/recording_logger.h"

namespace {

TEST(BoundedSamplePipe, TakesTheTraitsOfTheSocketItFeeds) {
  CCountedPtr<CDataTossSocket> destination(new CDataTossSocket(CDataTraits::Raw(12)));
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  ZPBoundedSamplePipePtr pipe;
  ASSERT_EQ(MakeZPBoundedSamplePipe(pipe, *destination, CRelayLoggerPtr(logger.Get()),
                                    "ZPAutoVideoConsumer", 0, false, nullptr, kSeqPosition, false,
                                    nullptr),
            kResultSuccess);
  EXPECT_EQ(pipe->GetTraits().unitSize, 12);
  CStringBuilder text;
  pipe->Print(text);
  EXPECT_STREQ(text.GetText(), "[TZPSamplePipe Super:[CDataPipe Name:ZPAutoVideoConsumer]]");

  // Frames of 12 bytes pass; without a cap a long backlog stays whole.
  std::vector<uint8_t> frame(12, 0);
  for (int i = 0; i < 40; ++i) {
    CDataSocketRequest r(CFramePointer(CDataTraits::Raw(12), frame.data()), 1, kSeqPosition,
                         nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(pipe->GetOutputSocket()->Write(r), 1);
  }
  EXPECT_EQ(pipe->GetCount(), 40);
  EXPECT_TRUE(logger->Lines().empty());
}

}  // namespace
