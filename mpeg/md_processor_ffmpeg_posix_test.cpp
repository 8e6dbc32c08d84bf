// The MPEG-1/2 video decoder end to end through its decoder interface, on
// streams ffmpeg's encoders make at test time (-threads 1), against
// ffmpeg's decode of the same streams. Our inverse transform is a
// fixed-point one of its own, so pictures agree within a tolerance: the
// largest sample difference and the PSNR of every plane of every picture,
// which also holds at a GOP's end (no drift). Pictures come out in display
// order, once each, and damaged streams decode without fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpeg/testing/md_processor_run.h"

namespace {

// Reads unformatted bytes, so whitespace and zero bytes survive. A path that can't be opened gives
// an empty vector instead of an error, which Make turns into a false result.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offsets of the start codes 00 00 01 code in the stream.
std::vector<size_t> FindStartCodes(const std::vector<uint8_t>& stream, uint8_t code) {
  std::vector<size_t> at;
  // The bound is written i + 3 < size because size() - 3 would wrap round for a stream under three
  // bytes. Each offset kept is that of the first zero, so at + 3 is the code byte and at + 4 the
  // first payload byte, which the edits in EditedStreams rely on.
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == code) at.push_back(i);
  }
  return at;
}

// The type indexes the string directly: 0 gives '?', 1 'I', 2 'P', 3 'B', 4 'D'. The range check
// keeps other values from reading outside the literal and makes them show as '?' in the compared
// order.
char TypeLetter(int32_t type) { return type >= 0 && type < 5 ? "?IPBD"[type] : '?'; }

// The strings are borrowed, so one built at run time must outlive the case that points to it.
// codec serves both as the encoder's name and as the container format's name in Make's command.
struct CStreamCase {
  const char* what;
  const char* source;  // lavfi graph
  int32_t frames;
  const char* pixelFormat;
  const char* codec;  // mpeg2video or mpeg1video
  const char* options;
};

class MDProcessorFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves mDir empty and keeps the test body from running; TearDown still runs
    // and then has nothing to remove.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array, not a
    // pointer to a literal.
    char dir[] = "/tmp/md_processor_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }

  // Encodes the case; the stream and ffmpeg's decode of it (every picture
  // once, in display order).
  bool Make(const CStreamCase& c, std::vector<uint8_t>* stream, std::vector<uint8_t>* decoded) {
    // The same two names serve each call. A later case overwrites them through -y, which does no
    // harm because the bytes have been read into the caller's vectors by then.
    const std::string file = mDir + "/in.mpv";
    const std::string raw = mDir + "/out.yuv";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -f lavfi -i \"") + c.source + "\" -frames:v " +
                               std::to_string(c.frames) + " -pix_fmt " + c.pixelFormat + " -c:v " + c.codec +
                               " -threads 1 " + c.options + " -f " + c.codec + " " + file;
    if (std::system(encode.c_str()) != 0) return false;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to fit a frame rate; one extra
    // picture would shift the planes after it in the raw file. Asking for the encoded pixel format
    // avoids a conversion that would blur the comparison.
    const std::string decode = "ffmpeg -nostdin -v error -y -threads 1 -i " + file +
                               " -fps_mode passthrough -f rawvideo -pix_fmt " + c.pixelFormat + " " + raw;
    if (std::system(decode.c_str()) != 0) return false;
    *stream = ReadFileBytes(file);
    *decoded = ReadFileBytes(raw);
    return !stream->empty() && !decoded->empty();
  }

  // Every plane of every picture within the tolerance, and ffmpeg's
  // pictures all accounted for.
  static void ExpectAgreement(const std::vector<CMDEmittedPicture>& ours, const std::vector<uint8_t>& theirs,
                              int32_t frames) {
    // A failed ASSERT leaves this helper only, not the test that called it, so the caller goes on
    // to its next check.
    ASSERT_EQ(ours.size(), size_t(frames));
    // Walks the raw file, which holds the Y, Cb and Cr planes of each picture one after another
    // without padding. At 176x144 in 4:2:0 the steps are 25344, 6336 and 6336 bytes, so picture 1
    // starts at 38016.
    size_t offset = 0;
    for (size_t n = 0; n < ours.size(); ++n) {
      for (int32_t p = 0; p < 3; ++p) {
        const std::vector<uint8_t>& mine = ours[n].planes[p];
        ASSERT_FALSE(mine.empty()) << "picture " << n << " plane " << p;
        // Must come before the comparison, which reads mine.size() bytes from the offset and would
        // run past the end if ffmpeg gave fewer.
        ASSERT_LE(offset + mine.size(), theirs.size()) << "picture " << n << " plane " << p;
        const CMDPlaneAgreement a = CompareMDPlane(mine.data(), theirs.data() + offset, mine.size());
        offset += mine.size();
        // The two limits catch different errors. A few samples may be off by up to 4, but 50 dB at
        // a peak of 255 means a mean squared error of about 0.65 at most, so a plane off by one
        // everywhere (48.1 dB) fails although its worst difference is 1.
        EXPECT_LE(a.worst, 4) << "picture " << n << " plane " << p;
        EXPECT_GE(a.psnr, 50.0) << "picture " << n << " plane " << p;
      }
      EXPECT_EQ(ours[n].integrity, kIntegrityAll) << "picture " << n;
    }
    // Left-over bytes would mean that ffmpeg showed more pictures, or larger ones, than were
    // compared.
    EXPECT_EQ(offset, theirs.size());
  }

  std::string mDir;
};

// The 64 values rise by one from 8 to 71, so no two positions share a weight and a matrix stored
// in the wrong scan order changes the decoded samples.
const char* const kCustomIntra =
    "-intra_matrix 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,"
    "40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71";
// Runs from 16 to 79, 8 above the intra matrix at each position, so using one matrix in place of
// the other shows up too.
const char* const kCustomInter =
    "-inter_matrix 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,"
    "48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79";

TEST_F(MDProcessorFfmpegTest, StreamsDecodeThroughTheDecoderAsFfmpegDecodesThem) {
  // Named here because the case below keeps its c_str(); a temporary would be gone before the loop
  // runs.
  const std::string matrices = std::string("-qscale:v 5 -g 12 -bf 2 ") + kCustomIntra + " " + kCustomInter;
  // Sizes matter as well as coding tools. 178x100 needs 12 by 7 macroblocks, which is 192x112
  // coded, and 1080 lines need 68 rows, which is 1088, so those cases also check that the planes
  // are cropped to the display size.
  const CStreamCase cases[] = {
      {"MPEG-2 I, P and B pictures", "testsrc2=size=176x144:rate=25", 13, "yuv420p", "mpeg2video",
       "-qscale:v 3 -g 12 -bf 2"},
      {"MPEG-2 field DCT and field prediction", "testsrc2=size=176x144:rate=25", 13, "yuv420p", "mpeg2video",
       "-qscale:v 3 -g 12 -bf 2 -flags +ildct+ilme"},
      {"MPEG-2 alternate scan, non-linear quantiser, intra VLC", "testsrc2=size=176x144:rate=25", 13, "yuv420p",
       "mpeg2video", "-qscale:v 6 -qmax 28 -g 12 -bf 2 -alternate_scan 1 -non_linear_quant 1 -intra_vlc 1"},
      {"MPEG-2 4:2:2", "testsrc2=size=176x144:rate=25", 13, "yuv422p", "mpeg2video", "-qscale:v 3 -g 12 -bf 2"},
      {"MPEG-2 custom matrices", "testsrc2=size=176x144:rate=25", 13, "yuv420p", "mpeg2video", matrices.c_str()},
      {"MPEG-2 several slices per row", "testsrc2=size=176x144:rate=25", 8, "yuv420p", "mpeg2video",
       "-qscale:v 4 -g 12 -bf 1 -ps 120"},
      {"MPEG-2 720x576, two GOPs", "testsrc2=size=720x576:rate=25", 14, "yuv420p", "mpeg2video",
       "-qscale:v 4 -g 7 -bf 2 -me_range 64"},
      {"MPEG-2 1920x1080", "testsrc2=size=1920x1080:rate=25", 4, "yuv420p", "mpeg2video", "-qscale:v 4 -g 4 -bf 1"},
      {"MPEG-1 I, P and B pictures, two GOPs", "testsrc2=size=352x240:rate=30", 14, "yuv420p", "mpeg1video",
       "-qscale:v 4 -g 7 -bf 2"},
      {"MPEG-1 several slices per row", "testsrc2=size=176x144:rate=25", 8, "yuv420p", "mpeg1video",
       "-g 12 -bf 1 -qscale:v 5 -ps 120"},
      {"MPEG-1 odd size 178x100", "testsrc2=size=178x100:rate=25", 8, "yuv420p", "mpeg1video",
       "-g 6 -bf 2 -qscale:v 4"},
      {"MPEG-1 static bars: skipped macroblocks",
       "smptebars=size=176x144:rate=25,drawbox=x=20+100*t:y=40:w=24:h=24:color=white:t=fill", 12, "yuv420p",
       "mpeg1video", "-g 12 -bf 2 -qscale:v 3"},
      {"MPEG-1 720x576", "testsrc2=size=720x576:rate=25", 6, "yuv420p", "mpeg1video", "-g 6 -bf 2 -qscale:v 6"},
  };
  for (const CStreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream, theirs;
    // A case that ffmpeg can't encode or decode ends the whole test here, and the cases after it
    // don't run.
    ASSERT_TRUE(Make(c, &stream, &theirs));
    const CMDProcessorRun run = RunMDProcessor(stream);
    EXPECT_EQ(run.startResult, 0);
    ASSERT_FALSE(run.pictures.empty());
    // The sequences that are not progressive carry a slice in the row below
    // the window of 144 lines: it is decoded, not aborted.
    EXPECT_EQ(run.abortedSlices, 0);
    ExpectAgreement(run.pictures, theirs, c.frames);
  }
}

TEST_F(MDProcessorFfmpegTest, OneAndFourWorkersGiveTheSamePictures) {
  const CStreamCase cases[] = {
      {"MPEG-2 several slices per row, B pictures", "testsrc2=size=352x288:rate=25", 8, "yuv420p", "mpeg2video",
       "-qscale:v 4 -g 12 -bf 2 -ps 200 -flags +ildct+ilme"},
      {"MPEG-2 1920x1080", "testsrc2=size=1920x1080:rate=25", 3, "yuv422p", "mpeg2video", "-qscale:v 3 -g 3 -bf 1"},
      {"MPEG-1", "testsrc2=size=352x240:rate=30", 8, "yuv420p", "mpeg1video", "-qscale:v 4 -g 6 -bf 2 -ps 150"},
  };
  for (const CStreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream, theirs;
    ASSERT_TRUE(Make(c, &stream, &theirs));
    const CMDProcessorRun one = RunMDProcessor(stream);
    CMDRunOptions options;
    options.maxThreads = 4;
    const CMDProcessorRun four = RunMDProcessor(stream, options);
    ASSERT_EQ(one.pictures.size(), size_t(c.frames));
    ASSERT_EQ(four.pictures.size(), one.pictures.size());
    for (size_t n = 0; n < one.pictures.size(); ++n) {
      EXPECT_EQ(four.pictures[n].id, one.pictures[n].id);
      // Exact equality, unlike the tolerance against ffmpeg: both runs use the same arithmetic, so
      // any difference comes from how the slices were shared out, such as a prediction read before
      // its reference was finished.
      for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(four.pictures[n].planes[p], one.pictures[n].planes[p]) << n;
    }
    // Equal totals show that no slice was lost or decoded twice, which identical samples alone
    // might hide.
    EXPECT_EQ(four.macroblocks, one.macroblocks);
    EXPECT_EQ(four.slices, one.slices);
    ExpectAgreement(four.pictures, theirs, c.frames);
  }
}

TEST_F(MDProcessorFfmpegTest, DisplayOrderAndDecodingOrder) {
  // -g 12 -bf 2: coded I0 P3 B1 B2 P6 B4 B5 ...; shown in numbered order.
  const CStreamCase c = {"", "testsrc2=size=176x144:rate=25", 10, "yuv420p", "mpeg2video", "-qscale:v 4 -g 12 -bf 2"};
  std::vector<uint8_t> stream, theirs;
  ASSERT_TRUE(Make(c, &stream, &theirs));
  std::string shown, coded;
  std::vector<int32_t> shownIds, codedIds;
  const CMDProcessorRun display = RunMDProcessor(stream);
  for (const CMDEmittedPicture& p : display.pictures) {
    shown += TypeLetter(p.type);
    shownIds.push_back(p.id);
  }
  CMDRunOptions options;
  options.decodingOrder = true;
  const CMDProcessorRun decoding = RunMDProcessor(stream, options);
  for (const CMDEmittedPicture& p : decoding.pictures) {
    coded += TypeLetter(p.type);
    codedIds.push_back(p.id);
  }
  EXPECT_EQ(shown, "IBBPBBPBBP");
  EXPECT_EQ(coded, "IPBBPBBPBB");
  EXPECT_EQ(codedIds, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Ids count pictures in decoding order. The first P picture is decoded second (id 2) but shown
  // fourth, after the B pictures with ids 3 and 4, hence 1, 3, 4, 2.
  EXPECT_EQ(shownIds, (std::vector<int32_t>{1, 3, 4, 2, 6, 7, 5, 9, 10, 8}));
  ExpectAgreement(display.pictures, theirs, c.frames);
}

// Streams edited after encoding: what the decoder does with headers that
// are missing or out of place, user data, the start-up delay and a size
// change between sequences.
TEST_F(MDProcessorFfmpegTest, EditedStreams) {
  // Eight pictures with -g 4 make two groups, each opened by its own sequence header. Without B
  // pictures the coded order is the shown order, so pictures[n] is also the n-th picture in
  // ffmpeg's output.
  const CStreamCase c = {"", "testsrc2=size=176x144:rate=25", 8, "yuv420p", "mpeg2video", "-qscale:v 4 -g 4 -bf 0"};
  std::vector<uint8_t> stream, theirs;
  ASSERT_TRUE(Make(c, &stream, &theirs));
  const size_t pictureBytes = 176 * 144 * 3 / 2;
  ASSERT_EQ(theirs.size(), pictureBytes * 8);
  const std::vector<size_t> sequences = FindStartCodes(stream, 0xB3);
  const std::vector<size_t> pictures = FindStartCodes(stream, 0x00);
  ASSERT_EQ(sequences.size(), 2u);
  ASSERT_EQ(pictures.size(), 8u);
  {
    SCOPED_TRACE("pictures before the first sequence header are passed over");
    // The cut drops the first sequence header, so pictures 0 to 3 have none. Decoding starts at
    // the second header, and the expected output begins at picture 4.
    const std::vector<uint8_t> cut(stream.begin() + long(pictures[0]), stream.end());
    const CMDProcessorRun run = RunMDProcessor(cut);
    ExpectAgreement(run.pictures, std::vector<uint8_t>(theirs.begin() + long(4 * pictureBytes), theirs.end()), 4);
  }
  {
    SCOPED_TRACE("an MPEG-2 picture without its coding extension is not decoded");
    std::vector<uint8_t> edited = stream;
    const std::vector<size_t> extensions = FindStartCodes(edited, 0xB5);
    // The first extension after the last picture's start code is that picture's coding extension.
    // The last picture is chosen because no other one predicts from it, so the seven before it
    // must come out unchanged.
    const auto last = std::find_if(extensions.begin(), extensions.end(), [&](size_t at) { return at > pictures[7]; });
    ASSERT_NE(last, extensions.end());
    edited[*last + 3] = 0xB0;  // a reserved start code, passed over
    const CMDProcessorRun run = RunMDProcessor(edited);
    EXPECT_EQ(run.abortedSlices, 0);
    ExpectAgreement(run.pictures, std::vector<uint8_t>(theirs.begin(), theirs.begin() + long(7 * pictureBytes)), 7);
  }
  {
    SCOPED_TRACE("sequence user data: 100 bytes kept with the next start code, 40,000 dropped");
    // The filler 0xAA has no zero bytes, so a block can't end early on a start code inside it.
    std::vector<uint8_t> block = {0, 0, 1, 0xB2};
    block.insert(block.end(), 100, 0xAA);
    block.insert(block.end(), {0, 0, 1, 0xB2});
    block.insert(block.end(), 40000, 0xAA);
    // Inserting ahead of the first group header puts both blocks between the sequence headers and
    // the group, where they count as sequence user data.
    const size_t group = FindStartCodes(stream, 0xB8)[0];
    std::vector<uint8_t> edited = stream;
    edited.insert(edited.begin() + long(group), block.begin(), block.end());
    const CMDProcessorRun run = RunMDProcessor(edited);
    // 104 is the 100 bytes plus the four of the next start code. The second block, 40004 bytes
    // counted the same way, is over the 32768 limit and leaves no entry.
    EXPECT_EQ(run.userDataLengths, (std::vector<int32_t>{104}));
    ExpectAgreement(run.pictures, theirs, 8);
  }
  {
    SCOPED_TRACE("a picture's vbv_delay of 45000 is half a second of start-up delay");
    std::vector<uint8_t> edited = stream;
    // After the start code: temporal_reference (10 bits), picture_coding_type
    // (3), vbv_delay (16), bits 13 to 28.
    uint32_t word = uint32_t(edited[pictures[0] + 4]) << 24 | uint32_t(edited[pictures[0] + 5]) << 16 |
                    uint32_t(edited[pictures[0] + 6]) << 8 | edited[pictures[0] + 7];
    // Bit 28 of 32, counted from the top, lies three places above the bottom, hence the shift by
    // 3. The field counts a 90 kHz clock: 45000 / 90000 = 0.5 s. The mask keeps the picture type
    // and temporal reference intact.
    word = (word & ~(0xFFFFu << 3)) | (45000u << 3);
    for (int32_t b = 0; b < 4; ++b) edited[pictures[0] + 4 + size_t(b)] = uint8_t(word >> (24 - 8 * b));
    const CMDProcessorRun run = RunMDProcessor(edited);
    ASSERT_FALSE(run.startUpDelays.empty());
    EXPECT_DOUBLE_EQ(run.startUpDelays[0], 0.5);
  }
  {
    SCOPED_TRACE("a second sequence of another size and chroma format");
    const CStreamCase small = {"", "testsrc2=size=96x64:rate=25", 5, "yuv422p", "mpeg2video",
                               "-qscale:v 3 -g 12 -bf 2"};
    std::vector<uint8_t> second, secondTheirs;
    ASSERT_TRUE(Make(small, &second, &secondTheirs));
    std::vector<uint8_t> both = stream;
    both.insert(both.end(), second.begin(), second.end());
    const CMDProcessorRun run = RunMDProcessor(both);
    // Stops before the iterators below step past the end. Thirteen is 8 + 5: pictures still held
    // when the size changes must be emitted, not dropped with the old buffers.
    ASSERT_EQ(run.pictures.size(), 13u);
    ExpectAgreement(std::vector<CMDEmittedPicture>(run.pictures.begin(), run.pictures.begin() + 8), theirs, 8);
    ExpectAgreement(std::vector<CMDEmittedPicture>(run.pictures.begin() + 8, run.pictures.end()), secondTheirs, 5);
  }
}

TEST_F(MDProcessorFfmpegTest, StatisticsLine) {
  // Seven pictures with -bf 2 are shown as I B B P B B P, which gives the 1I, 2P, 4B looked for
  // below.
  const CStreamCase c = {"", "testsrc2=size=176x144:rate=25", 7, "yuv420p", "mpeg2video",
                         "-qscale:v 4 -g 12 -bf 2 -b:v 0"};
  std::vector<uint8_t> stream, theirs;
  ASSERT_TRUE(Make(c, &stream, &theirs));
  const CMDProcessorRun run = RunMDProcessor(stream);
  // 7 pictures of 11 x 9 macroblocks; the rest depends on the clock.
  EXPECT_EQ(run.stats.rfind("7 pics, 693/693 mbs, 25.00fps, ", 0), 0u) << run.stats;
  EXPECT_NE(run.stats.find("W176, H144, DW176, DH144, 0 aborted slices, MPEG-2 (Main/Main), 4:2:0, "),
            std::string::npos)
      << run.stats;
  EXPECT_NE(run.stats.find("1I, 2P, 4B, 0D, 0 FramePred, 0 FieldPred, 0 DualPrime, 0 16x8MC, "), std::string::npos)
      << run.stats;
  EXPECT_NE(run.stats.find(", ANOVA dur_mean(dur_stdev), size_mean(size_stdev), regr_b, "
                           "unexpl_dur_stdev(percent_of_mean): -- I: "),
            std::string::npos)
      << run.stats;
  EXPECT_NE(run.stats.find("B total."), std::string::npos) << run.stats;
  EXPECT_EQ(run.stats.back(), '.');
}

TEST_F(MDProcessorFfmpegTest, CutAndFlippedStreamsDecodeWithoutFault) {
  // Every read and write stays in its buffer (the sanitizers watch), and
  // every picture that comes out has its full size, whatever was cut or
  // flipped.
  const CStreamCase cases[] = {
      {"MPEG-2", "testsrc2=size=96x64:rate=25", 8, "yuv422p", "mpeg2video",
       "-qscale:v 3 -g 4 -bf 2 -flags +ildct+ilme -intra_vlc 1"},
      {"MPEG-1", "testsrc2=size=96x64:rate=25", 8, "yuv420p", "mpeg1video", "-qscale:v 3 -g 4 -bf 2"},
  };
  // A fixed seed makes the same damage on each run with the same streams, so a failing round can
  // be repeated.
  uint32_t seed = 2024;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // Drops the low eight bits, which repeat after very short periods in a generator that wraps at
    // a power of two and would make the small remainders below regular.
    return seed >> 8;
  };
  for (const CStreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream, theirs;
    ASSERT_TRUE(Make(c, &stream, &theirs));
    // Keeps the remainders below away from zero divisors and leaves room for the offsets 20 and
    // 12.
    ASSERT_GT(stream.size(), 200u);
    int32_t pictures = 0;
    for (int32_t round = 0; round < 150; ++round) {
      std::vector<uint8_t> damaged = stream;
      if (round % 3 == 0) {
        // The length runs from 20 to size - 1, so at least one byte is cut off.
        damaged.resize(20 + next() % (stream.size() - 20));
      } else {
        for (int32_t flips = 1 + int32_t(next() % 8); flips > 0; --flips) {
          // Spares the first 12 bytes, the sequence start code and the eight after it, which hold
          // the picture size; later headers can still be hit.
          const size_t at = 12 + next() % (damaged.size() - 12);
          damaged[at] = uint8_t(damaged[at] ^ (1u << (next() % 8)));
        }
      }
      const CMDProcessorRun run = RunMDProcessor(damaged);
      for (const CMDEmittedPicture& p : run.pictures) {
        EXPECT_EQ(p.planes[0].size(), size_t(p.width) * size_t(p.height));
      }
      pictures += int32_t(run.pictures.size());
    }
    // Without this the test would pass even if the damaged streams gave no pictures and the size
    // check never ran.
    EXPECT_GT(pictures, 0);
  }
}

}  // namespace
