#include "audio/sockets/sound_buffer.h"

#include <gtest/gtest.h>

#include "sockets/testing/counted_ptr_ops_checks.h"

namespace sound_buffer_ops {

// Element i: a buffer of 10 (i + 1) stereo 16-bit sample frames.
CSoundBufferPtr StereoBuffer(int32_t i) {
  return CSoundBufferPtr(new CSoundBuffer(CSoundTraits(2, 2, 48000), 10 * (i + 1)));
}

TEST(SoundBuffer, CountedElementsKeepReferencesAndAccountTheirSampleFrames) {
  // A stream of buffers counts the sample frames the buffers hold.
  const CSoundBufferPtr one = StereoBuffer(1);
  EXPECT_EQ(static_cast<const CCountedObject&>(*one).GetResourceUsage(kResourceFrameCount, nullptr), 20);
  counted_ops_test::CheckCountedPtrFrameOps<CSoundBuffer>(
      StereoBuffer, CCountedObjectPtr(static_cast<CDataPullSocket*>(new CDataBuffer(CDataTraits::Raw(4), 1))));
  EXPECT_EQ(CSoundBuffer::GetDataTraits().ops, &CCountedPtrFrameOps<CSoundBuffer>::GetSingleton());
}

TEST(SoundBuffer, ElementTableIsOneForEveryThread) { counted_ops_test::CheckSingletonFromThreads<CSoundBuffer>(); }

}  // namespace sound_buffer_ops
