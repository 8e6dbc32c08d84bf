/*
 * Checks the chunky buffer, the re-randomizer and the chained array against a source that records
 * its calls. Samples count up from 1, so a value gives its frame and 0 can only be silence. The
 * buffer cases check both what comes out and which reads reached the source, since the window is
 * meant to read only the chunks it lacks. The chain case follows the targets of its stages as one
 * is bypassed and the source replaced.
 */
#include "audio/sockets/sound_chunky_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sockets/sound_chained_array.h"
#include "audio/sockets/sound_converter_socket.h"
#include "audio/sockets/sound_forward_socket.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;

// A mono 32-bit stream whose sample f is f + 1 (0 only in silence).
CCountedPtr<CBytesSoundSource> CountingSource(int32_t frames, bool knownLength = true) {
  std::vector<int32_t> samples(static_cast<size_t>(frames));
  for (int32_t f = 0; f < frames; ++f) samples[f] = f + 1;
  return CCountedPtr<CBytesSoundSource>(
      new CBytesSoundSource(CSoundTraits(5, 1, 8000), sound_test::BytesOf(samples), knownLength));
}

// The first sample of a chunk: f + 1 for frame f, 0 for silence.
int32_t FirstSample(CSoundChunkyInputBuffer& buffer, int32_t index) {
  // Asks for no frames itself: GetChunk hands back a pointer into the window and uses the request
  // for the result and the tags.
  CDataSocketRequest r(CFramePointer(), 0, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  const CFramePointer chunk = buffer.GetChunk(r, index);
  EXPECT_NE(chunk.data, nullptr);
  // The -1 tells a failed chunk from a silent one, which reads 0.
  return chunk.data != nullptr ? *reinterpret_cast<const int32_t*>(chunk.data) : -1;
}

TEST(SoundChunkyInputBufferTest, ChunksOfAShortStream) {
  CCountedPtr<CBytesSoundSource> source = CountingSource(10000);
  // Three chunks of 4096 hold 12288 frames, more than the stream, so the one fill reads all of it,
  // cut to the known 10000.
  CCountedPtr<CSoundChunkyInputBuffer> buffer(new CSoundChunkyInputBuffer(source, 3, 4096, true));
  EXPECT_EQ(buffer->GetChunkCount(), 3);
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].position, 0);
  EXPECT_EQ(source->calls[0].requested, 10000);
  // Indexes 5 and -7 lie beyond the two silent chunks on either side and are answered with the
  // outermost one.
  const struct {
    int32_t index;
    int32_t first;
  } cases[] = {{0, 1}, {1, 4097}, {2, 8193}, {5, 0}, {3, 0}, {-1, 0}, {-7, 0}};
  for (const auto& c : cases) EXPECT_EQ(FirstSample(*buffer, c.index), c.first) << c.index;
  // The end of the last chunk is cleared.
  CDataSocketRequest r(CFramePointer(), 0, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  const CFramePointer last = buffer->GetChunk(r, 2);
  // Chunk 2 starts at frame 8192 and holds 1808 real frames, so entry 1807 is the last sample and
  // 1808 the first silent one.
  EXPECT_EQ(reinterpret_cast<const int32_t*>(last.data)[10000 - 8192 - 1], 10000);
  EXPECT_EQ(reinterpret_cast<const int32_t*>(last.data)[10000 - 8192], 0);
  EXPECT_EQ(source->calls.size(), 1u);
}

TEST(SoundChunkyInputBufferTest, UnknownLengthIsFoundAtTheFirstFill) {
  CCountedPtr<CBytesSoundSource> source = CountingSource(5000, false);
  CCountedPtr<CSoundChunkyInputBuffer> buffer(new CSoundChunkyInputBuffer(source, 3, 4096, true));
  ASSERT_EQ(source->calls.size(), 1u);
  // With no length to cut it, the fill asks for the full 3 * 4096 frames. The 5000 that arrive fix
  // the length, and 4999 / 4096 + 1 = 2 the count.
  EXPECT_EQ(source->calls[0].requested, 12288);
  EXPECT_EQ(buffer->GetLength(), 5000);
  EXPECT_EQ(buffer->GetChunkCount(), 2);
  std::vector<uint8_t> out;
  const sound_test::Transfer t = sound_test::ReadFrames(*buffer, out, 6000);
  EXPECT_EQ(t.count, 5000);
  EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).back(), 5000);
}

// With window 3 the window follows the wanted chunk and reads only the
// chunks it did not hold.
TEST(SoundChunkyInputBufferTest, WindowSlidesOverALongStream) {
  CCountedPtr<CBytesSoundSource> source = CountingSource(100 * 16);
  CCountedPtr<CSoundChunkyInputBuffer> buffer(new CSoundChunkyInputBuffer(source, 3, 16, true));
  EXPECT_EQ(FirstSample(*buffer, 1), 17);
  EXPECT_EQ(source->calls.size(), 1u);
  // Chunk 3 wants 2 and 4, so the window goes from 0 to 2. Chunk 2 is kept; 3 and 4 are read, 32
  // frames from 3 * 16 = 48.
  EXPECT_EQ(FirstSample(*buffer, 3), 49);
  EXPECT_EQ(buffer->GetFirstChunk(), 2);
  ASSERT_EQ(source->calls.size(), 2u);
  EXPECT_EQ(source->calls[1].position, 48);
  EXPECT_EQ(source->calls[1].requested, 32);
  // Chunk 2 wants its neighbour 1: back by one chunk, read at the front.
  EXPECT_EQ(FirstSample(*buffer, 2), 33);
  ASSERT_EQ(source->calls.size(), 3u);
  EXPECT_EQ(source->calls[2].position, 16);
  EXPECT_EQ(source->calls[2].requested, 16);
  EXPECT_EQ(buffer->GetFirstChunk(), 1);
  // And forward by one again: chunk 4 read at the end.
  EXPECT_EQ(FirstSample(*buffer, 3), 49);
  ASSERT_EQ(source->calls.size(), 4u);
  EXPECT_EQ(source->calls[3].position, 64);
  EXPECT_EQ(source->calls[3].requested, 16);
  // A jump reads a whole window.
  EXPECT_EQ(FirstSample(*buffer, 50), 50 * 16 + 1);
  EXPECT_EQ(source->calls.back().position, 49 * 16);
  EXPECT_EQ(source->calls.back().requested, 48);
  // Back to a window at 48, then on to one at 50: chunk 49 comes from frames moved within the
  // buffer, chunk 51 from a new read.
  EXPECT_EQ(FirstSample(*buffer, 49), 49 * 16 + 1);
  EXPECT_EQ(FirstSample(*buffer, 51), 51 * 16 + 1);
}

// Sequential reads share one read position; reads at a position are served
// there, so readers of the same frames see the same samples.
TEST(SoundChunkyInputBufferTest, ReadsSequentiallyOrAtTheirPosition) {
  CCountedPtr<CBytesSoundSource> source = CountingSource(1000);
  source->tags = {{5, 1}, {40, 2}};
  CCountedPtr<CSoundChunkyInputBuffer> buffer(new CSoundChunkyInputBuffer(source, 3, 16, false));
  std::vector<uint8_t> out;
  sound_test::Transfer t = sound_test::ReadFrames(*buffer, out, 30);
  EXPECT_EQ(t.count, 30);
  EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).front(), 1);
  EXPECT_EQ(t.sideband, (sound_test::Entries{{5, 1}}));
  t = sound_test::ReadFrames(*buffer, out, 30);
  EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).front(), 31);
  // The tag at 40 came in with the first fill of 48 frames and has to survive the window's move.
  EXPECT_EQ(t.sideband, (sound_test::Entries{{40, 2}}));
  for (int reader = 0; reader < 2; ++reader) {
    t = sound_test::ReadFrames(*buffer, out, 20, 500);
    EXPECT_EQ(t.count, 20);
    EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).front(), 501);
  }
  // Still 30 + 30: the two reads at 500 did not move it.
  EXPECT_EQ(buffer->GetReadPosition(), 60);
  t = sound_test::ReadFrames(*buffer, out, 100, 950);
  EXPECT_EQ(t.count, 50);
  EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).back(), 1000);
}

TEST(SoundReRandomizerTest, SequentialReadsGetPositions) {
  CCountedPtr<CBytesSoundSource> source = CountingSource(1000);
  CCountedPtr<CSoundReRandomizerPullSocket> socket(new CSoundReRandomizerPullSocket(source));
  EXPECT_EQ(socket->GetSoundTraits().GetSampleType(), 5);
  EXPECT_EQ(socket->CSoundPullSocket::unitSize, 4);
  std::vector<uint8_t> out;
  sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(socket.Get()), out, 100);
  sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(socket.Get()), out, 50);
  sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(socket.Get()), out, 10, 400);
  sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(socket.Get()), out, 10);
  std::vector<int64_t> positions;
  for (const auto& call : source->calls) positions.push_back(call.position);
  // The read at 400 moves the running position, so the last read continues at 410 and not at 150.
  // The chunky buffer, in contrast, keeps the two apart.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 100, 400, 410}));
  EXPECT_EQ(sound_test::ValuesOf<int32_t>(out).front(), 411);
  EXPECT_EQ(static_cast<CSoundPullSocket*>(socket.Get())->GetLength(), 1000);
  EXPECT_EQ(socket_test::CodeThrownBy([] { CSoundReRandomizerPullSocket s(nullptr); }), kResultPointer);
}

// Stages re-targeted in order, bypassed and refusing ones left out, and the
// end fitted to the array's own traits.
TEST(PullChainedArrayTest, ChainsTheStagesItCan) {
  // Scaled by 32768 the frame is 0.5, -0.25, and its mono mean is the 0.125 expected below.
  std::vector<int16_t> samples = {16384, -8192};
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 2, 8000), sound_test::BytesOf(samples)));
  // Gives the stages a source with fitting traits until the chain re-targets them.
  CCountedPtr<CBytesSoundSource> placeholder(new CBytesSoundSource(CSoundTraits(2, 2, 8000), {}));
  CSoundPullSocketPtr toFloat(new CSoundConverterInputSocket(placeholder, 6, nullptr, 16));
  CSoundPullSocketPtr plain(new CSoundPullSocket(CSoundTraits(2, 2, 8000)));  // takes no source
  CSoundPullSocketPtr forward(new CSoundForwardPullSocket(CSoundPullSocketPtr(placeholder)));
  CCountedPtr<CPullChainedArray> chain(
      new CPullChainedArray(CSoundTraits(7, 1, 8000), source, {toFloat, plain, forward}));
  EXPECT_EQ(chain->GetLastStage().Get(), forward.Get());
  // The stage plain takes no source, so forward is fed by the one before it.
  EXPECT_EQ(static_cast<CSoundForwardPullSocket*>(forward.Get())->GetTarget().Get(), toFloat.Get());
  EXPECT_EQ(forward->GetSampleType(), 6);
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(*chain, out, 1).count, 1);
  EXPECT_EQ(sound_test::ValuesOf<double>(out), (std::vector<double>{0.125}));

  chain->SetBypass(0, true);
  // The stage plain still counts although it takes no source; only the bypassed one is left out.
  EXPECT_EQ(chain->GetStageCount(true), 2);
  EXPECT_EQ(chain->GetStageCount(false), 3);
  EXPECT_EQ(forward->GetSampleType(), 2);
  EXPECT_EQ(socket_test::CodeThrownBy([&] { chain->SetBypass(3, true); }), kSocketParameterError);
  EXPECT_FALSE(chain->ReplaceSource(nullptr));
  CCountedPtr<CBytesSoundSource> next(new CBytesSoundSource(CSoundTraits(2, 2, 8000), sound_test::BytesOf(samples)));
  EXPECT_TRUE(chain->ReplaceSource(next));
  // With toFloat bypassed and plain refusing, forward is the first stage that can read the new
  // source.
  EXPECT_EQ(static_cast<CSoundForwardPullSocket*>(forward.Get())->GetTarget().Get(),
            static_cast<CSoundPullSocket*>(next.Get()));
}

}  // namespace
