// The amplitude meter set against numpy statistics
// (testdata/amplitude_meter_vectors.py), and the measuring filters.
#include "audio/sockets/amplitude_meter_set.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "audio/testing/sound_socket_fakes.h"
#include "sockets/core/socket_result.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;
using sound_test::ReadFrames;
using sound_test::SplitCommas;
using sound_test::StoredSamples;
using sound_test::WriteFrames;

// Each case in the data file is a header line followed by one line of expected values for each
// channel. All the calls of a case go to the same meters, so the test also checks that sums, peaks
// and clip counts carry over from one Measure to the next.
TEST(AmplitudeMeterSet, StatisticsEqualNumpy) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/amplitude_meter_vectors.txt");
  ASSERT_TRUE(in.good());
  int32_t cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream head(line);
    std::string word, calls, samples;
    int32_t type, channels, block;
    head >> word >> type >> channels >> block >> calls >> samples;
    ASSERT_EQ(word, "case");
    SCOPED_TRACE(testing::Message() << "type " << type << " channels " << channels << " block " << block);
    const CSoundTraits traits(type, channels, 48000);
    CAmplitudeMeterSet meters(traits, block);
    std::vector<uint8_t> bytes = StoredSamples(samples, type);
    // Type 6 takes 4 bytes a sample and the other types in the data 2, so a stereo frame is 8 or 4
    // bytes. The same figure describes the frames to Measure and moves the pointer between calls;
    // if it were wrong, channels would mix from the second call on.
    const int32_t frameBytes = (type == 6 ? 4 : 2) * channels;
    uint8_t* at = bytes.data();
    for (const std::string& call : SplitCommas(calls)) {
      const int64_t n = std::stoll(call);
      meters.Measure(CFramePointer(CDataTraits::Raw(frameBytes), at), n);
      at += n * frameBytes;
    }
    for (int32_t c = 0; c < channels; ++c) {
      ASSERT_TRUE(std::getline(in, line));
      std::istringstream fields(line);
      double sum, peak;
      int32_t count, clipped, blockMax;
      fields >> word >> sum >> peak >> count >> clipped >> blockMax;
      const CAmplitudeMeter& m = meters.GetMeters()[c];
      // The kernels sum squares in float32 per call.
      EXPECT_NEAR(m.sumOfSquares, sum, 1e-5 * sum + 1e-9) << "channel " << c;
      EXPECT_FLOAT_EQ(m.peak, static_cast<float>(peak)) << "channel " << c;
      EXPECT_EQ(m.sampleCount, count) << "channel " << c;
      EXPECT_EQ(m.clippedCount, clipped) << "channel " << c;
      EXPECT_EQ(m.blockClipMaximum, blockMax) << "channel " << c;
    }
    ++cases;
  }
  // A data file without cases would otherwise pass with nothing compared.
  EXPECT_GT(cases, 0);
}

// The accepted rows each come to eight samples over all channels: 4 x 2, 8 x 1 and 1 x 8. Six
// samples (3 x 2), four samples, zero and a negative block are refused. Type 5 is refused with the
// same channels and block that type 2 is accepted with, so there the sample type alone decides.
TEST(AmplitudeMeterSet, RefusesBlocksThatAreNoWholeSteps) {
  struct Row {
    CSoundTraits traits;
    int32_t block;
    bool accepted;
  };
  const Row rows[] = {
      {{2, 2, 48000}, 4, true}, {{2, 2, 48000}, 3, false}, {{6, 1, 48000}, 4, false},
      {{6, 1, 48000}, 8, true}, {{6, 1, 48000}, 0, false}, {{6, 1, 48000}, -8, false},
      {{5, 2, 48000}, 4, false}, {{14, 8, 48000}, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.traits.GetSampleType() << "/" << row.traits.GetChannelCount() << " block "
                                    << row.block);
    if (row.accepted) {
      EXPECT_NO_THROW(CAmplitudeMeterSet(row.traits, row.block));
    } else {
      EXPECT_ANY_THROW(CAmplitudeMeterSet(row.traits, row.block));
    }
  }
}

// 400 samples make 200 stereo frames, read as two transfers of 100. A count of 200 in each channel
// shows that the meters add up over transfers, and the joined bytes must equal the source's. The
// largest sample, 399 x 37 = 14,763, fits 16 bits.
TEST(AmplitudeMeterSet, PullFilterMeasuresEveryTransferAndPassesItOn) {
  const CSoundTraits traits(2, 2, 48000);
  std::vector<int16_t> samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, BytesOf(samples)));
  CCountedPtr<TAmplitudeMeasuringSocket<CSoundForwardPullSocket>> meter(
      new TAmplitudeMeasuringSocket<CSoundForwardPullSocket>(source, 4));
  std::vector<uint8_t> first, second;
  ASSERT_EQ(ReadFrames(*meter, first, 100).count, 100);
  ASSERT_EQ(ReadFrames(*meter, second, 100).count, 100);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, BytesOf(samples));
  EXPECT_EQ(meter->GetMeters()[0].sampleCount, 200);
  EXPECT_EQ(meter->GetMeters()[1].sampleCount, 200);
}

TEST(AmplitudeMeterSet, OtherFormatsAreMeasuredAsFloat) {
  // 24-bit stereo: the pull filter delivers float; the push filter takes it.
  const CSoundTraits deep(3, 2, 44100);
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(deep, std::vector<uint8_t>(6 * 16)));
  TAmplitudeMeasuringSocket<CSoundForwardPullSocket> pull(source, 4);
  EXPECT_EQ(pull.CSoundPullSocket::GetSampleType(), 6);
  EXPECT_EQ(pull.GetMeasuredTraits().GetSampleType(), 6);
  EXPECT_EQ(pull.GetMeasuredTraits().GetChannelCount(), 2);

  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(deep));
  CCountedPtr<TAmplitudeMeasuringSocket<CSoundForwardPushSocket>> push(
      new TAmplitudeMeasuringSocket<CSoundForwardPushSocket>(target, 4));
  EXPECT_EQ(push->CSoundPushSocket::GetSampleType(), 6);
  // Two stereo frames, so channel 0 gets -1.5 and 0.25 and channel 1 gets 0.5 and 1.0. The peak is
  // an absolute value, 1.5, and a sample of exactly 1.0 already counts as clipped.
  ASSERT_EQ(WriteFrames(*push, BytesOf(std::vector<float>{-1.5f, 0.5f, 0.25f, 1.0f})).count, 2);
  EXPECT_EQ(push->GetMeters()[0].peak, 1.5f);
  EXPECT_EQ(push->GetMeters()[0].clippedCount, 1);
  EXPECT_EQ(push->GetMeters()[1].clippedCount, 1);
  // The target still receives 24-bit stereo, 6 bytes a frame, although the filter was given float.
  EXPECT_EQ(target->bytes.size(), 2u * 6u);
  EXPECT_ANY_THROW(TAmplitudeMeasuringSocket<CSoundForwardPullSocket>(nullptr, 4));
}

}  // namespace
