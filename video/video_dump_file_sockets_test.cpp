// Video dump files: our header against one built independently from the
// file layout (testdata/dump_header_vectors.py over tests/oracles/zp_atoms.py),
// files made there read here, and a table of headers a reader must refuse.
#include "video/video_dump_file_sockets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "video/testing/byte_store.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

// One line of the vector file. The meaning of fields depends on kind: "good" has format, width,
// height, rate numerator, denominator, rate value and bit rate; "bad" has the expected result code
// in hex first.
struct DumpVector {
  std::string kind, name;
  std::vector<std::string> fields;
  std::vector<uint8_t> bytes;
};

// Takes two digits per byte, so "0a10" gives 10 and 16; a single character left at the end is
// ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A file that cannot be opened gives an empty list rather than an error, which is why tests count
// the vectors they checked.
std::vector<DumpVector> LoadVectors() {
  std::vector<DumpVector> out;
  std::ifstream in(TARNIX_TEST_DATA_DIR "/dump_header_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    // Kind, name and fields stand before the separator and the header's hex bytes after it.
    // Without a separator the whole line is the head and bytes stays empty.
    const size_t colon = line.find(" : ");
    std::istringstream head(line.substr(0, colon));
    DumpVector v;
    head >> v.kind >> v.name;
    for (std::string f; head >> f;) v.fields.push_back(f);
    v.bytes = FromHex(colon == std::string::npos ? "" : line.substr(colon + 3));
    out.push_back(std::move(v));
  }
  return out;
}

// Builds the traits both for frames to be written and for comparison with what a reader found, so
// both directions rest on the same settings.
CImageTraits VectorTraits(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  traits.SetDecoderOverscan(false);
  return traits;
}

CMemoryBufferDevicePtr DumpDevice() {
  return CMemoryBufferDevicePtr(new CMemoryBufferDevice(nullptr, CRelayLoggerPtr()));
}

// A frame whose plane bytes all read (seed + byte index) & 0xFF.
CAbstractFramePtr SeededFrame(const CImageTraits& traits, int32_t seed) {
  CAbstractFramePtr frame =
      DumpDevice()->MakeFrame(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, traits, kMapModeReadWrite));
  const CImageBufferSpec& buffer = dynamic_cast<CMemoryBufferFrame*>(frame.Get())->GetBufferSpec();
  // k runs on across the planes instead of restarting, so the planes joined in order equal
  // SeededBytes with the same seed.
  int64_t k = 0;
  for (int32_t p = 0; p < traits.GetPlaneCount(); ++p)
    for (int64_t b = 0; b < GetVideoFramePlaneBytes(traits, p); ++b) buffer.GetPlane(p)[b] = uint8_t(seed + k++);
  return frame;
}

// The expected file bytes of a SeededFrame. Values wrap at 256: with seed 20, byte 235 is 255 and
// byte 236 is 0.
std::vector<uint8_t> SeededBytes(int64_t n, int32_t seed) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) out[size_t(k)] = uint8_t(seed + k);
  return out;
}

// Writes at kSeqPosition, so successive calls append frames; only the result comes back, not the
// count.
UlqResult WriteOne(CVideoPushSocket& socket, const CAbstractFramePtr& frame) {
  CFrameArray slots = FrameSlots(1);
  VideoFrameSlot(slots, 0) = frame;
  CDataSocketRequest r(slots, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  socket.Write(r);
  return r.result;
}

// Reads the frame at an explicit position. When out is given it is always assigned, null unless
// exactly one frame was read, so a frame from an earlier call cannot linger.
UlqResult ReadOne(CVideoPullSocket& socket, int64_t position, CAbstractFramePtr* out = nullptr) {
  CFrameArray slots = FrameSlots(1);
  CDataSocketRequest r(slots, 1, position, nullptr, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Read(r);
  if (out != nullptr) *out = n == 1 ? VideoFrameSlot(slots, 0) : nullptr;
  return r.result;
}

// The offset of the first byte where a and b differ (their lengths count);
// -1 when they are the same.
int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Only the common length is compared byte by byte. If that part agrees but the lengths differ,
  // the answer is the shorter length: {1, 2, 3} against {1, 2} gives 2.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return int64_t(i);
  return a.size() == b.size() ? -1 : int64_t(n);
}

// The plane bytes of a memory frame, planes in order.
std::vector<uint8_t> FrameBytes(const CAbstractFramePtr& frame) {
  std::vector<uint8_t> out;
  const auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  // A null or foreign frame gives no bytes, which FirstDifference then reports as a difference at
  // 0 against any expected content.
  if (memory == nullptr) return out;
  const CImageBufferSpec& buffer = memory->GetBufferSpec();
  for (int32_t p = 0; p < buffer.GetPlaneCount(); ++p)
    out.insert(out.end(), buffer.GetPlane(p), buffer.GetPlane(p) + GetVideoFramePlaneBytes(buffer, p));
  return out;
}

}  // namespace

TEST(VideoDumpFiles, OurHeaderIsTheIndependentOne) {
  int32_t checked = 0;
  for (const DumpVector& v : LoadVectors()) {
    if (v.kind != "good") continue;
    const CImageTraits traits = VectorTraits(std::stoi(v.fields[0]), std::stoi(v.fields[1]), std::stoi(v.fields[2]));
    CFrameRate rate;
    rate.numerator = std::stoi(v.fields[3]);
    rate.denominator = std::stoi(v.fields[4]);
    rate.value = std::stod(v.fields[5]);
    CCountedPtr<CByteStore> store(new CByteStore);
    CVideoDumpFileOutputSocketPtr out(new CVideoDumpFileOutputSocket(store, rate, CRelayLoggerPtr()));
    // The seed is the frame number, so each frame's place in the file can be told from its bytes.
    for (int32_t n = 0; n < 3; ++n) ASSERT_EQ(WriteOne(*out, SeededFrame(traits, n)), kResultSuccess) << v.name;
    const int64_t frameBytes = GetVideoFrameBytes(traits);
    // One header for three frames: a header repeated per frame would show up in this total.
    ASSERT_EQ(int64_t(store->bytes.size()), 520 + 3 * frameBytes) << v.name;
    EXPECT_EQ(FirstDifference(std::vector<uint8_t>(store->bytes.begin(), store->bytes.begin() + 520), v.bytes), -1)
        << v.name;
    // The frames from byte 520 on, back to back.
    const std::vector<uint8_t> second(store->bytes.begin() + 520 + frameBytes,
                                      store->bytes.begin() + 520 + 2 * frameBytes);
    EXPECT_EQ(FirstDifference(second, SeededBytes(frameBytes, 1)), -1) << v.name;
    ++checked;
  }
  // Guards against a loop that compared nothing, as with an empty vector list.
  EXPECT_EQ(checked, 4);
}

TEST(VideoDumpFiles, OurReaderReadsTheIndependentFiles) {
  for (const DumpVector& v : LoadVectors()) {
    // A "readable" vector has a header this writer does not produce, version 2, but which the
    // reader has to accept; its picture is fixed at 64x48 YUV420P.
    if (v.kind != "good" && v.kind != "readable") continue;
    const CImageTraits traits = v.kind == "good" ? VectorTraits(std::stoi(v.fields[0]), std::stoi(v.fields[1]),
                                                                std::stoi(v.fields[2]))
                                                 : VectorTraits(kFormatYUV420P, 64, 48);
    const int64_t frameBytes = GetVideoFrameBytes(traits);
    CCountedPtr<CByteStore> store(new CByteStore);
    store->bytes = v.bytes;
    for (int32_t n = 0; n < 3; ++n) {
      // Seeds 0, 10 and 20 mark the three frames, so the read at position 2 below must find seed
      // 20.
      const std::vector<uint8_t> frame = SeededBytes(frameBytes, 10 * n);
      store->bytes.insert(store->bytes.end(), frame.begin(), frame.end());
    }
    CVideoDumpFileInputSocketPtr in(new CVideoDumpFileInputSocket(store, DumpDevice()));
    // Before the header is read: the defaults.
    EXPECT_EQ(in->GetLength(), kSeqPosition) << v.name;
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(in->GetTraits(), CImageTraits()), 0) << v.name;
    CAbstractFramePtr frame;
    // The very first read asks for frame 2, so the header has to be parsed before the offset can
    // be known: with 4800-byte frames it is 520 + 2 x 4800 = 10120.
    ASSERT_EQ(ReadOne(*in, 2, &frame), kResultSuccess) << v.name;
    EXPECT_EQ(FirstDifference(FrameBytes(frame), SeededBytes(frameBytes, 20)), -1) << v.name;
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(in->GetTraits(), traits), 0) << v.name;
    EXPECT_EQ(in->GetDataStartOffset(), 520) << v.name;
    // The length follows from the store's size behind the header, 3 x F bytes over F.
    EXPECT_EQ(in->GetLength(), 3) << v.name;
    EXPECT_EQ(in->GetStreamTraits().format, kVideoDumpFileAtomCode) << v.name;
    EXPECT_EQ(in->GetVersion(), v.kind == "good" ? 1 : 2) << v.name;
    if (v.kind == "good") {
      EXPECT_EQ(in->GetStreamTraits().bitRate, std::stoll(v.fields[6])) << v.name;
      EXPECT_EQ(in->GetFrameRate().value, std::stod(v.fields[5])) << v.name;
    }
  }
}

TEST(VideoDumpFiles, BadHeadersAreRefusedAndReadAgain) {
  const std::vector<DumpVector> vectors = LoadVectors();
  std::vector<uint8_t> good;
  // This header replaces each bad one below, to show that the same socket recovers.
  for (const DumpVector& v : vectors)
    if (v.kind == "readable") good = v.bytes;
  ASSERT_FALSE(good.empty());
  int32_t checked = 0;
  for (const DumpVector& v : vectors) {
    if (v.kind != "bad") continue;
    // Failure codes such as 0x8C010001 exceed the positive range of a 32-bit int, so they are
    // parsed as unsigned and then converted.
    const UlqResult expected = UlqResult(std::stoul(v.fields[0], nullptr, 16));
    CCountedPtr<CByteStore> store(new CByteStore);
    store->bytes = v.bytes;  // a truncated header stays truncated: no frames behind it
    CVideoDumpFileInputSocketPtr in(new CVideoDumpFileInputSocket(store, DumpDevice()));
    CAbstractFramePtr frame;
    EXPECT_EQ(ReadOne(*in, 0, &frame), expected) << v.name;
    EXPECT_EQ(frame, nullptr) << v.name;
    // Version, offset and frame must all look as if nothing had been read; a leftover offset would
    // shift every later frame.
    EXPECT_EQ(in->GetVersion(), 0) << v.name;
    EXPECT_EQ(in->GetDataStartOffset(), 0) << v.name;
    // The next read starts again from byte 0.
    store->bytes = good;
    // Adds the 4800 bytes of one 64x48 YUV420P frame, so that frame 0 exists behind the good
    // header.
    store->bytes.resize(good.size() + 4800, 0x5A);
    EXPECT_EQ(ReadOne(*in, 0, &frame), kResultSuccess) << v.name;
    // Version 2 belongs to the replacement header, so the socket really parsed it again.
    EXPECT_EQ(in->GetVersion(), 2) << v.name;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(VideoDumpFiles, OtherTraitsAfterTheHeaderAreRefused) {
  const CImageTraits traits = VectorTraits(kFormatYUV420P, 64, 48);
  CCountedPtr<CByteStore> store(new CByteStore);
  CFrameRate rate;
  rate.value = 25.0;
  {
    CVideoDumpFileOutputSocketPtr out(new CVideoDumpFileOutputSocket(store, rate, CRelayLoggerPtr()));
    EXPECT_EQ(WriteOne(*out, SeededFrame(traits, 0)), kResultSuccess);
    // Only the width differs, 32 instead of 64, and that is enough for a refusal.
    EXPECT_EQ(WriteOne(*out, SeededFrame(VectorTraits(kFormatYUV420P, 32, 48), 1)), kSocketStateError);
    // The refused frame left no bytes behind: still the header and one frame, 5320 bytes.
    EXPECT_EQ(int64_t(store->bytes.size()), 520 + 4800);
    // A refusal does not end the stream; a frame of the header's traits is still accepted and goes
    // directly behind the first.
    EXPECT_EQ(WriteOne(*out, SeededFrame(traits, 2)), kResultSuccess);
  }
  // The inner scope has destroyed the output socket by now, and its destructor makes the final
  // flush.
  EXPECT_GE(store->finalFlushes, 1);
  ASSERT_EQ(int64_t(store->bytes.size()), 520 + 2 * 4800);
  CVideoDumpFileInputSocketPtr in(new CVideoDumpFileInputSocket(store, DumpDevice()));
  CAbstractFramePtr frame;
  ASSERT_EQ(ReadOne(*in, 1, &frame), kResultSuccess);
  // Frame 1 in the file has seed 2, since the refused frame with seed 1 took no position.
  EXPECT_EQ(FirstDifference(FrameBytes(frame), SeededBytes(4800, 2)), -1);
  // 4800 bytes x 25 frames x 8 bits is 960000, well below the cap, so the rate is exact.
  EXPECT_EQ(in->GetStreamTraits().bitRate, 4800 * 25 * 8);
  EXPECT_EQ(in->GetFrameRate().value, 25.0);
}

TEST(VideoDumpFiles, AFailedHeaderWriteLeavesNoHeader) {
  const CImageTraits traits = VectorTraits(kFormatYUV420P, 64, 48);
  CCountedPtr<CByteStore> store(new CByteStore);
  // A limit of 100 is less than the 520-byte header, so the write fails within the header, before
  // any frame data.
  store->writeLimit = 100;
  CVideoDumpFileOutputSocketPtr out(new CVideoDumpFileOutputSocket(store, CFrameRate(), CRelayLoggerPtr()));
  EXPECT_EQ(WriteOne(*out, SeededFrame(traits, 0)), kSocketIOError);
  EXPECT_EQ(out->GetDataStartOffset(), 0);
  // Default traits mean that the socket still counts the header as unwritten; had they been
  // recorded, later frames would go out without one.
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(out->GetCurrentTraits(), CImageTraits()), 0);
}
