/*
 * Checks the WAV and AIFF file sockets byte by byte: a writer puts frames into a memory store, and
 * the test reads the store raw or opens a reader on it. Small helpers reach the store's bytes
 * directly, so header fields are compared at fixed offsets and not through the code under test.
 * The reader tests start from a valid header and damage one field at a time. The last test leaves
 * headers aside and checks how frame positions, counts and tags map to units of the underlying
 * file.
 */
#include "audio/sockets/sound_file_sockets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "sockets/sources/data_memory_store_socket.h"

namespace {

using socket_test::CodeThrownBy;
using sound_test::BytesOf;
using sound_test::ValuesOf;

// With the default unit of 1 byte, store positions are byte offsets, which the header checks
// depend on. A unit of 2 serves to show that the file writers refuse such a store.
CDataMemoryStoreSocketPtr NewStore(int32_t unit = 1) {
  return CDataMemoryStoreSocketPtr(new CDataMemoryStoreSocket(CDataTraits::Raw(unit), 4096));
}

// The result shrinks to the count the read returned, and a negative count gives an empty vector,
// so a short read shows up as a mismatch in the caller's comparison.
std::vector<uint8_t> StoreBytes(CDataMemoryStoreSocket& store, int64_t from, int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  CDataPullSocket& pull = store;
  const int64_t n = pull.Read(CFramePointer(pull.GetTraits(), out.data()), count, from, nullptr,
                              CSocketDeadline(), nullptr);
  out.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return out;
}

// Writes from position 0. The count passed is the number of bytes, so the store must have 1-byte
// units.
void PutBytes(CDataMemoryStoreSocket& store, const std::vector<uint8_t>& bytes) {
  CDataPushSocket& push = store;
  std::vector<uint8_t> copy = bytes;
  push.Write(CFramePointer(push.GetTraits(), copy.data()), int64_t(copy.size()), 0, nullptr,
             CSocketDeadline(), nullptr);
}

// Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign bit
// of an int. The caller ensures that at + 3 is inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// A canonical header of 16-bit stereo, 44,100 Hz, 100 frames.
std::vector<uint8_t> GoodHeader() {
  uint8_t header[kWaveHeaderSize];
  EXPECT_TRUE(BuildWaveHeader(CSoundTraits(2, 2, 44100), 100, header));
  return std::vector<uint8_t>(header, header + kWaveHeaderSize);
}

// A frame is 2 channels of 2 bytes: 100 frames are 400 bytes of data, the RIFF size adds the 36
// header bytes after its own field to give 436, and the byte rate is 44,100 * 4 = 176,400.
TEST(WaveFileTest, HeaderOfSixteenBitStereo) {
  const std::vector<uint8_t> h = GoodHeader();
  EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(h, 4), 436u);
  EXPECT_EQ(Le32(h, 16), 16u);
  EXPECT_EQ(Le32(h, 28), 176400u);
  EXPECT_EQ(h[32], 4);
  EXPECT_EQ(h[34], 16);
  EXPECT_EQ(Le32(h, 40), 400u);
}

TEST(WaveFileTest, WrittenFileReadsBack) {
  CDataMemoryStoreSocketPtr store = NewStore();
  const std::vector<int16_t> frames{1, -1, 300, -300, 32767, -32768};
  {
    // The inner block releases the writer before the reader opens the store, because the reader
    // needs the finished header and not the zeros seen here.
    CCountedPtr<CWAVSoundOutputSocket> out(
        new CWAVSoundOutputSocket(store, CSoundTraits(2, 2, 22050), false));
    EXPECT_EQ(sound_test::WriteFrames(*out, BytesOf(frames)).count, 3);
    // Without the flag the header comes at the first flush.
    EXPECT_EQ(StoreBytes(*store, 0, 4), std::vector<uint8_t>(4, 0));
  }
  CCountedPtr<CWAVSoundInputSocket> in(new CWAVSoundInputSocket(store));
  EXPECT_EQ(in->GetSampleType(), 2);
  EXPECT_EQ(in->GetChannelCount(), 2);
  EXPECT_EQ(in->GetSampleRate(), 22050);
  EXPECT_EQ(in->GetLength(), 3);
  std::vector<uint8_t> got;
  EXPECT_EQ(sound_test::ReadFrames(*in, got, 3).count, 3);
  EXPECT_EQ(ValuesOf<int16_t>(got), frames);
  // Position 1 is the second frame: the reader counts from the first frame of data, not from the
  // start of the file.
  EXPECT_EQ(sound_test::ReadFrames(*in, got, 1, 1).count, 1);
  EXPECT_EQ(ValuesOf<int16_t>(got), (std::vector<int16_t>{300, -300}));
}

// The header counts every frame up to the furthest write, and a swapped
// 24-bit format is stored as native 24-bit.
TEST(WaveFileTest, HighWaterMarkAndHeaderAfterEveryWrite) {
  CDataMemoryStoreSocketPtr store = NewStore();
  CCountedPtr<CWAVSoundOutputSocket> out(
      new CWAVSoundOutputSocket(store, CSoundTraits(15, 1, 8000), true));
  EXPECT_EQ(out->GetSampleType(), 3);
  // Ten 3-byte frames at position 90 end at frame 100, so the data size is 300 bytes although
  // frames 0 to 89 were not written.
  sound_test::WriteFrames(*out, std::vector<uint8_t>(3 * 10, 7), 90);
  EXPECT_EQ(out->GetFramesWritten(), 100);
  EXPECT_EQ(Le32(StoreBytes(*store, 0, 44), 40), 300u);
  // This write ends at frame 5, below the mark, so the count must not drop.
  sound_test::WriteFrames(*out, std::vector<uint8_t>(3 * 5, 7), 0);
  EXPECT_EQ(out->GetFramesWritten(), 100);
  EXPECT_EQ(StoreBytes(*store, 0, 44)[34], 24);
}

TEST(WaveFileTest, WriterRefusesWhatItCannotDescribe) {
  CDataMemoryStoreSocketPtr store = NewStore();
  for (int32_t type : {1, 4, 6, 7, 8, 13, 18}) {
    EXPECT_EQ(CodeThrownBy([&] { CWAVSoundOutputSocket(store, CSoundTraits(type, 2, 8000), false); }),
              int32_t(kSocketParameterError))
        << type;
  }
  EXPECT_EQ(CodeThrownBy([&] { CWAVSoundOutputSocket(NewStore(2), CSoundTraits(2, 2, 8000), false); }),
            int32_t(kSocketParameterError));
  // Past 4 GiB of data the 32-bit sizes would wrap: the write is refused
  // before anything reaches the file, and the header stays countable.
  CCountedPtr<CWAVSoundOutputSocket> out(new CWAVSoundOutputSocket(store, CSoundTraits(5, 1, 8000), false));
  // The 16 bytes are 4 frames, ending at frame 0x3FFFFFFA. That is 0xFFFFFFE8 bytes of data, which
  // still fits 32 bits, but the RIFF size adds 36 and would wrap to 0xC.
  const auto refused = sound_test::WriteFrames(*out, std::vector<uint8_t>(16), 0x3FFFFFF6);
  EXPECT_EQ(refused.result, kSocketParameterError);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(out->GetFramesWritten(), 0);
  EXPECT_EQ(store->CDataPullSocket::GetLength(), 0);
  EXPECT_EQ(sound_test::WriteFrames(*out, std::vector<uint8_t>(16), 0).count, 4);
}

TEST(WaveFileTest, ReaderRejectsAllButTheCanonicalHeader) {
  // Each case overwrites the bytes from offset at in a good header and leaves the rest alone, so a
  // single field causes the rejection. The byte rate case, for instance, stores 0x2B111 = 176,401,
  // one more than 44,100 * 4.
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"another chunk before data", 36, {'L', 'I', 'S', 'T'}},
      {"fmt of 18 bytes", 16, {18, 0, 0, 0}},
      {"not PCM", 20, {3, 0}},
      {"block align 0", 32, {0, 0}},
      {"block align off", 32, {2, 0}},
      {"byte rate off", 28, {0x11, 0xB1, 2, 0}},
      {"12 bits", 34, {12, 0}},
      {"RIFF size too small", 4, {0x33, 1, 0, 0}},
      {"no RIFF", 0, {'R', 'I', 'F', 'X'}},
      {"no WAVE", 8, {'W', 'A', 'V', 'F'}},
      {"no fmt", 12, {'f', 'm', 't', '_'}},
      // A data size whose 36 more bytes wrap 32 bits: the RIFF size cannot
      // hold it.
      {"data size wraps", 40, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> header = GoodHeader();
    std::copy(c.bytes.begin(), c.bytes.end(), header.begin() + long(c.at));
    CWaveHeaderInfo info;
    EXPECT_FALSE(ParseWaveHeader(header.data(), int64_t(header.size()), info)) << c.what;
    CDataMemoryStoreSocketPtr store = NewStore();
    PutBytes(*store, header);
    EXPECT_EQ(CodeThrownBy([&] { CWAVSoundInputSocket socket(store); }), int32_t(kSoundFileFormatError))
        << c.what;
  }
  // A file that ends inside the header (a memory store would pad it).
  std::vector<uint8_t> cut = GoodHeader();
  cut.resize(43);
  CCountedPtr<sound_test::CBytesSoundSource> shortFile(
      new sound_test::CBytesSoundSource(CSoundTraits(8, 1, 8000), cut));
  EXPECT_EQ(CodeThrownBy([&] { CWAVSoundInputSocket socket(shortFile); }), int32_t(kSoundFileFormatError));
}

// An empty data chunk holds no frames, whatever follows it in the file.
TEST(WaveFileTest, EmptyDataChunkHasNoFrames) {
  uint8_t header[kWaveHeaderSize];
  ASSERT_TRUE(BuildWaveHeader(CSoundTraits(2, 2, 8000), 0, header));
  std::vector<uint8_t> file(header, header + kWaveHeaderSize);
  // A reader that measured the file instead of using the zero data size would take these 12 bytes
  // for three more frames.
  file.insert(file.end(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 1, 2, 3, 4});
  CDataMemoryStoreSocketPtr store = NewStore();
  PutBytes(*store, file);
  CCountedPtr<CWAVSoundInputSocket> in(new CWAVSoundInputSocket(store));
  EXPECT_EQ(in->GetLength(), 0);
}

// Sizes with the top bit set are lengths, not negative numbers.
TEST(WaveFileTest, ReaderTakesSizesAsUnsigned) {
  std::vector<uint8_t> header = GoodHeader();
  // The data size is 0x80000000 bytes, or 0x20000000 frames of 4 bytes, and the RIFF size is 36
  // more.
  const std::vector<uint8_t> riff{0x24, 0, 0, 0x80}, data{0, 0, 0, 0x80};
  std::copy(riff.begin(), riff.end(), header.begin() + 4);
  std::copy(data.begin(), data.end(), header.begin() + 40);
  CWaveHeaderInfo info;
  ASSERT_TRUE(ParseWaveHeader(header.data(), 44, info));
  EXPECT_EQ(info.length, 0x20000000);
}

TEST(AiffFileTest, HeaderNamesEveryFormat) {
  // Types 3 and 15 share the code in24 and differ only in the byte order flag at offset 73, so the
  // code and the flag are both checked.
  struct Case {
    int32_t type;
    const char* compression;
    uint8_t littleEndian;
  } cases[] = {{1, "NONE", 0}, {13, "NONE", 0}, {2, "sowt", 1}, {14, "twos", 0},
               {3, "in24", 1}, {15, "in24", 0}, {5, "in32", 1}, {17, "in32", 0},
               {6, "fl32", 1}, {18, "fl32", 0}, {7, "fl64", 1}, {19, "fl64", 0},
               {8, "raw ", 0}, {20, "raw ", 0}};
  for (const Case& c : cases) {
    uint8_t h[kAiffHeaderSize];
    ASSERT_EQ(BuildAiffHeader(CSoundTraits(c.type, 2, 48000), 10, h), kResultSuccess) << c.type;
    EXPECT_EQ(std::memcmp(h + 38, c.compression, 4), 0) << c.type;
    EXPECT_EQ(std::memcmp(h + 60, c.compression, 4), 0) << c.type;
    EXPECT_EQ(h[73], c.littleEndian) << c.type;
  }
  // The builder returns the error and the constructor throws the same one. The WAV writer answers
  // a type it refuses with kSocketParameterError instead.
  for (int32_t type : {4, 9, 10, 11, 12, 16, 21, 25, 26}) {
    uint8_t h[kAiffHeaderSize];
    EXPECT_EQ(BuildAiffHeader(CSoundTraits(type, 2, 48000), 0, h), kSoundFileFormatError) << type;
    EXPECT_EQ(CodeThrownBy([&] { CAIFFSoundOutputSocket(NewStore(), CSoundTraits(type, 2, 48000), false); }),
              int32_t(kSoundFileFormatError))
        << type;
  }
}

TEST(AiffFileTest, ExtendedRates) {
  // The first two bytes hold the sign and an exponent biased by 16,383, the other eight a mantissa
  // with its leading 1 stored. 48,000 lies between 2^15 and 2^16, so the exponent is 16,398 =
  // 0x400E and the mantissa starts with 0xBB80, which is 48,000 itself. The value 1/3 ends in
  // 0xA8, 0 because a double supplies only 53 mantissa bits.
  struct Case {
    double rate;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-2, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {1.0 / 3, {0x3F, 0xFD, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xA8, 0}},
  };
  for (const Case& c : cases) {
    uint8_t out[10];
    EncodeExtended80(c.rate, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), c.bytes) << c.rate;
  }
}

TEST(AiffFileTest, HeaderFromTheStartAndRewrittenAtFlush) {
  CDataMemoryStoreSocketPtr store = NewStore();
  {
    CCountedPtr<CAIFFSoundOutputSocket> out(
        new CAIFFSoundOutputSocket(store, CSoundTraits(14, 2, 48000), false));
    std::vector<uint8_t> h = StoreBytes(*store, 0, 98);
    ASSERT_EQ(h.size(), 98u);
    EXPECT_EQ(std::memcmp(h.data() + 82, "SSND", 4), 0);
    EXPECT_EQ(h[25], 0);  // no frames yet
    sound_test::WriteFrames(*out, std::vector<uint8_t>(4 * 5, 9));
    EXPECT_EQ(StoreBytes(*store, 98, 20), std::vector<uint8_t>(20, 9));
  }
  const std::vector<uint8_t> h = StoreBytes(*store, 0, 98);
  // Numbers in this header are big-endian, so these are the lowest bytes of their fields. Five
  // 4-byte frames are 20 bytes; the FORM size adds the 90 header bytes after its own field, and
  // the SSND size the 8 bytes ahead of the data in its chunk.
  EXPECT_EQ(h[25], 5);
  EXPECT_EQ(h[7], 20 + 90);
  EXPECT_EQ(h[89], 20 + 8);
  EXPECT_EQ(CodeThrownBy([&] { CAIFFSoundOutputSocket(NewStore(2), CSoundTraits(2, 2, 48000), false); }),
            int32_t(kSocketParameterError));
}

// A 2-byte file unit under 16-bit stereo: 2 units per frame, the data
// offset in units, the tags moved to frame positions.
TEST(SoundFileSocketTest, FileUnitsPerFrame) {
  // The data starts at unit 3, past the 99s, and its six units make three frames. Frame p begins
  // at unit 3 + 2 * p, so the tag at unit 5 comes out at frame 1.
  std::vector<int16_t> words{99, 99, 99, 1, 2, 3, 4, 5, 6};
  CCountedPtr<sound_test::CBytesSoundSource> file(
      new sound_test::CBytesSoundSource(CSoundTraits(2, 1, 8000), BytesOf(words)));
  file->tags = {{5, 77}};
  CCountedPtr<CSoundFileInputSocket> in(new CSoundFileInputSocket(file, CSoundTraits(2, 2, 8000), 3, 0));
  EXPECT_EQ(in->GetLength(), 3);
  std::vector<uint8_t> got;
  const auto t = sound_test::ReadFrames(*in, got, 2, 1);
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(ValuesOf<int16_t>(got), (std::vector<int16_t>{3, 4, 5, 6}));
  EXPECT_EQ(t.sideband, (socket_test::Entries{{1, 77}}));
  EXPECT_EQ(file->calls.back().position, 5);
  EXPECT_EQ(file->calls.back().requested, 4);
  // 24-bit mono frames are no whole number of 2-byte units.
  CCountedPtr<CSoundFileInputSocket> odd(new CSoundFileInputSocket(file, CSoundTraits(3, 1, 8000), 0, 0));
  // Construction succeeds and the read is what fails; the same goes for the null file below, with
  // another code.
  EXPECT_EQ(sound_test::ReadFrames(*odd, got, 2).result, kSocketParameterError);
  CCountedPtr<CSoundFileInputSocket> none(new CSoundFileInputSocket(nullptr, CSoundTraits(2, 2, 8000), 0, 0));
  EXPECT_EQ(sound_test::ReadFrames(*none, got, 2).result, kSocketStateError);
}

}  // namespace
