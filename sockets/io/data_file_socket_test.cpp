/*
 * Checks the stream and descriptor sockets against real files. The fixture gives a test its own
 * scratch folder, while shared input files come from the test data folder. Two larger tests run
 * the same work once per kind of socket: a script of opens, reads, seeks and lengths with expected
 * answers, and writes in shuffled pieces. The rest pin down direction changes on one stream,
 * append mode, failures, UTF-8 names and printed text. ReadWhole reads files back without going
 * through the sockets under test.
 */
#include "sockets/io/data_file_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sockets/io/data_file_descriptor_socket.h"
#include "sockets/testing/test_sockets.h"

#ifndef O_BINARY
// Platforms without a text mode do not define the flag; as 0 it can be or-ed in without effect.
// Where it exists, it keeps line ends from being translated.
#define O_BINARY 0
#endif

namespace {

using socket_test::CodeThrownBy;
using socket_test::PrintOf;
using R = CDataSocketRequest;
using Bytes = std::vector<uint8_t>;

std::string DataPath(const std::string& name) {
  return std::string(TARNIX_TEST_DATA_DIR) + "/" + name;
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch file of the test's own, removed at the end.
class FileSocketTest : public testing::Test {
 protected:
  // The folder carries the test's name, so different tests of the fixture can run at the same time
  // without meeting.
  void SetUp() override {
    mFolder = std::filesystem::temp_directory_path() /
              ("tarnix_file_socket_" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(mFolder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }
  // UTF-8 text of the path, as the file sockets take paths.
  std::string Scratch(const std::string& name) {
    const std::u8string text = (mFolder / std::filesystem::u8path(name)).u8string();
    return std::string(text.begin(), text.end());
  }
  std::filesystem::path mFolder;
};

// What both kinds of file socket do for the script's reader.
struct CFileReader {
  virtual ~CFileReader() = default;
  virtual CDataPullSocket& Socket() = 0;
  // The descriptor socket declares no seek or tell of its own, so its reader works on the raw
  // descriptor, whose offset the socket shares.
  virtual bool Seek(int64_t position, int32_t origin) = 0;
  virtual int64_t Tell() = 0;
};

struct StreamReader : CFileReader {
  StreamReader(const std::string& path, int32_t unit)
      : socket(new CDataFILESocket(path.c_str(), "rb", unit, false)) {}
  CDataPullSocket& Socket() override { return *socket; }
  bool Seek(int64_t position, int32_t origin) override { return socket->SeekTo(position, origin); }
  int64_t Tell() override { return socket->Tell(); }
  CCountedPtr<CDataFILESocket> socket;
};

struct DescriptorReader : CFileReader {
  DescriptorReader(const std::string& path, int32_t unit)
      : descriptor(new CPOSIXFileDescriptor(path.c_str(), O_RDONLY | O_BINARY, 0)),
        socket(new CDataFilePullSocket(CDataTraits::Raw(unit), descriptor)),
        unit(unit) {}
  CDataPullSocket& Socket() override { return *socket; }
  bool Seek(int64_t position, int32_t origin) override {
    return SeekFileDescriptor(descriptor->GetNumber(), position * unit, origin) >= 0;
  }
  int64_t Tell() override { return SeekFileDescriptor(descriptor->GetNumber(), 0, 1) / unit; }
  // Declared before socket because members are built in this order and the socket's initializer
  // uses the descriptor.
  CPOSIXFileDescriptorPtr descriptor;
  CCountedPtr<CDataFilePullSocket> socket;
  int32_t unit;
};

// Reads, seeks and lengths of python-written files, as python's model of
// plain file semantics says (testdata/file_socket_vectors.py).
TEST_F(FileSocketTest, ReadsAsPythonSeesTheFiles) {
  std::ifstream script(TARNIX_TEST_DATA_DIR "/file_socket_vectors.txt");
  ASSERT_TRUE(script.good());
  for (int kind = 0; kind < 2; ++kind) {
    // The first pass ends with the stream in a failed state; without clear the seekg would fail
    // and the second pass would read no lines.
    script.clear();
    script.seekg(0);
    std::map<std::string, Bytes> files;
    std::unique_ptr<CFileReader> reader;
    Bytes content;
    int32_t unit = 1;
    std::string line, where;
    int32_t checked = 0;
    while (std::getline(script, line)) {
      std::istringstream in(line);
      std::string op;
      in >> op;
      SCOPED_TRACE((kind == 0 ? "FILE " : "descriptor ") + where + " | " + line);
      if (op == "file") {
        std::string name;
        size_t size;
        in >> name >> size;
        files[name] = ReadWhole(DataPath(name));
        // Stops the test on a data file that does not match the script, where later mismatches
        // would only mislead.
        ASSERT_EQ(files[name].size(), size);
      } else if (op == "open") {
        std::string name;
        in >> name >> unit;
        where = name + " unit " + std::to_string(unit);
        content = files[name];
        if (kind == 0) {
          reader = std::make_unique<StreamReader>(DataPath(name), unit);
        } else {
          reader = std::make_unique<DescriptorReader>(DataPath(name), unit);
        }
      } else if (op == "length") {
        int64_t frames;
        in >> frames;
        EXPECT_EQ(reader->Socket().GetLength(), frames);
      } else if (op == "read") {
        int64_t position, count, got, start, tell;
        in >> position >> count >> got >> start >> tell;
        // The extra byte keeps the vector non-empty, so data() is a real address even for a count
        // of 0.
        Bytes buffer(static_cast<size_t>(count * unit + 1), 0xEE);
        R request(CFramePointer(CDataTraits::Raw(unit), buffer.data()), count,
                  position < 0 ? kSeqPosition : position, nullptr, CSocketDeadline::Forever(),
                  nullptr, 0);
        EXPECT_EQ(reader->Socket().Read(request), got);
        // DoRead completes a short read with success, so the end-of-stream code has to come from
        // the Read around it.
        EXPECT_EQ(request.result, got < count ? kSocketEndOfStream : kResultSuccess);
        const size_t n = static_cast<size_t>(got * unit);
        // start is a byte offset into the file while tell counts frames: two frames of 4 bytes
        // read from byte 4 would give start 4 and tell 3.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n),
                  Bytes(content.begin() + start, content.begin() + start + n));
        EXPECT_EQ(reader->Tell(), tell);
      } else if (op == "seek") {
        int64_t position, tell;
        int32_t origin, ok;
        in >> position >> origin >> ok >> tell;
        EXPECT_EQ(reader->Seek(position, origin), ok != 0);
        EXPECT_EQ(reader->Tell(), tell);
      }
      ++checked;
    }
    // Keeps an empty or cut script from passing unnoticed; a line counts whatever its op, file and
    // open lines included.
    EXPECT_GT(checked, 100);
  }
}

// Frames written in random pieces at explicit positions, in random order,
// make the file python wrote.
TEST_F(FileSocketTest, RandomAccessWritesMakeThePythonFile) {
  const Bytes expected = ReadWhole(DataPath("file_socket_big.bin"));
  const int32_t unit = 7;
  // Rounds down, so up to 6 bytes at the end of the file are neither written nor compared.
  const int64_t frames = static_cast<int64_t>(expected.size()) / unit;
  std::vector<std::pair<int64_t, int64_t>> pieces;  // {first frame, count}
  std::mt19937 random(5);
  // The pieces join without gap or overlap, each 1 to 900 frames long: with 1000 frames and a
  // first draw of 600, the second piece is at most 400.
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min<int64_t>(frames - at, 1 + random() % 900);
    pieces.emplace_back(at, n);
    at += n;
  }
  // Out of order, a piece can land past the current end; the gap before it is filled by later
  // pieces.
  std::shuffle(pieces.begin(), pieces.end(), random);
  Bytes source = expected;
  for (int kind = 0; kind < 2; ++kind) {
    const std::string path = Scratch(kind == 0 ? "stream.bin" : "descriptor.bin");
    {
      // Lives in its own block so that the socket is gone, and a buffered stream written out,
      // before the file is read back.
      CCountedPtr<CDataPushSocket> socket;
      if (kind == 0) {
        socket = new CDataFILESocket(path.c_str(), "wb+", unit, false);
      } else {
        socket = new CDataFilePushSocket(
            CDataTraits::Raw(unit),
            new CPOSIXFileDescriptor(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_BINARY, 0600));
      }
      for (const auto& [at, n] : pieces) {
        EXPECT_EQ(socket->Write(CFramePointer(CDataTraits::Raw(unit), source.data() + at * unit), n,
                                at, nullptr, CSocketDeadline::Forever(), nullptr),
                  n);
      }
    }
    const Bytes written = ReadWhole(path);
    EXPECT_EQ(written, Bytes(expected.begin(), expected.begin() + frames * unit)) << kind;
  }
}

// An update stream read, then written without a seek between them, then
// read again: each transfer goes on where the last one ended.
TEST_F(FileSocketTest, ReadsAndWritesOfOneStreamFollowEachOther) {
  const std::string path = Scratch("update.bin");
  std::filesystem::copy_file(std::filesystem::u8path(DataPath("file_socket_big.bin")),
                             std::filesystem::u8path(path));
  Bytes expected = ReadWhole(path);
  CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path.c_str(), "rb+", 2, false));
  Bytes buffer(200);
  const CFramePointer frames(CDataTraits::Raw(2), buffer.data());
  // Ten frames of 2 bytes leave the stream at byte 20, where the 6 bytes of the patch then go.
  // TurnTo supplies the seek the runtime needs between the two.
  EXPECT_EQ(file->Read(frames, 10, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr), 10);
  Bytes patch{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(file->Write(CFramePointer(CDataTraits::Raw(2), patch.data()), 3, kSeqPosition, nullptr,
                        CSocketDeadline::Forever(), nullptr),
            3);
  std::copy(patch.begin(), patch.end(), expected.begin() + 20);
  // (20 + 6) / 2 = 13. The read after it starts at byte 26 and first makes TurnTo flush the patch.
  EXPECT_EQ(file->Tell(), 13);
  EXPECT_EQ(file->Read(frames, 4, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr), 4);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8),
            Bytes(expected.begin() + 26, expected.begin() + 34));
  // The length counts frames still in the stream's buffer.
  EXPECT_EQ(file->Write(CFramePointer(CDataTraits::Raw(2), patch.data()), 3, 35000, nullptr,
                        CSocketDeadline::Forever(), nullptr),
            3);
  // Frame 35000 starts at byte 70000 and three frames reach 70006, which is 35003 frames.
  EXPECT_EQ(file->GetLength(), 35003);
  // Drops the last reference, which closes the owned stream and writes out its buffer before the
  // file is compared.
  file = nullptr;
  // If the file ended before byte 70000, resize fills the gap with zeros, which is how the gap
  // left by a write past the end reads.
  expected.resize(70006);
  std::copy(patch.begin(), patch.end(), expected.begin() + 70000);
  EXPECT_EQ(ReadWhole(path), expected);
}

TEST_F(FileSocketTest, AppendModeWritesGoToTheEnd) {
  const std::string path = Scratch("append.bin");
  CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path.c_str(), nullptr, 1, true));
  const char* text = "abcde";
  file->Write(CFramePointer(CDataTraits::Raw(1), (uint8_t*)text), 3, kSeqPosition, nullptr,
              CSocketDeadline::Forever(), nullptr);
  // Position 0 is sought, yet the bytes land after the first three: a stream opened in append mode
  // writes at the end wherever it stands. The mode comes from the null passed above, which becomes
  // "ab+".
  file->Write(CFramePointer(CDataTraits::Raw(1), (uint8_t*)text + 3), 2, 0, nullptr,
              CSocketDeadline::Forever(), nullptr);
  // Flushed after every write: visible to another reader at once.
  EXPECT_EQ(ReadWhole(path), (Bytes{'a', 'b', 'c', 'd', 'e'}));
}

TEST_F(FileSocketTest, FailuresOfTheStreamSocket) {
  const std::string missing = Scratch("missing/none.bin");
  EXPECT_EQ(CodeThrownBy([&] { CDataFILESocket f(missing.c_str(), "rb", 1, false); }),
            kSocketIOError);
  EXPECT_EQ(CodeThrownBy([&] { CDataFILESocket f(static_cast<FILE*>(nullptr), false, 1, false); }),
            kSocketIOError);
  const std::string ten = DataPath("file_socket_ten.bin");
  EXPECT_EQ(CodeThrownBy([&] { CDataFILESocket f(ten.c_str(), "rb", 0, false); }),
            kSocketParameterError);

  CCountedPtr<CDataFILESocket> file(new CDataFILESocket(ten.c_str(), "rb", 4, false));
  Bytes buffer(16);
  R request(CFramePointer(CDataTraits::Raw(4), buffer.data()), 2, -3, nullptr,
            CSocketDeadline::Forever(), nullptr, 0);
  // A count set beforehand shows that the failed seek to -3 leaves transferred alone; SeekRequest
  // passes -1 for it, not 0.
  request.transferred = 1;
  file->Read(request);
  EXPECT_EQ(request.result, kSocketParameterError);
  EXPECT_EQ(request.transferred, 1);
  // Positions whose byte offset does not fit 64 bits.
  EXPECT_FALSE(file->SeekTo(INT64_MAX / 2, 0));
  // Times the unit of 4, half of either limit leaves the 64-bit range, so SeekTo refuses before
  // touching the stream and Tell still finds it at 0.
  EXPECT_FALSE(file->SeekTo(INT64_MIN / 2, 2));
  EXPECT_EQ(file->Tell(), 0);
}

TEST_F(FileSocketTest, RenameAndRemoveWithUtf8Names) {
  const std::string a = Scratch("d\xC3\xA9j\xC3\xA0.bin"), b = Scratch("\xE6\x97\xA5.bin");
  {
    // The block ends before the rename, because an open file cannot be renamed on some platforms
    // and its bytes may still sit in the buffer.
    CCountedPtr<CDataFILESocket> file(new CDataFILESocket(a.c_str(), "wb", 1, false));
    file->Write(CFramePointer(CDataTraits::Raw(1), (uint8_t*)"xy"), 2, kSeqPosition, nullptr,
                CSocketDeadline::Forever(), nullptr);
  }
  EXPECT_TRUE(RenameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(a)));
  EXPECT_EQ(ReadWhole(b), (Bytes{'x', 'y'}));
  EXPECT_TRUE(RemoveFile(b.c_str()));
  EXPECT_FALSE(RemoveFile(b.c_str()));
  EXPECT_FALSE(RenameFile(b.c_str(), a.c_str()));
}

TEST_F(FileSocketTest, DescriptorSocketsWithoutAValidDescriptor) {
  Bytes buffer(8);
  const CFramePointer frames(CDataTraits::Raw(2), buffer.data());
  CCountedPtr<CDataFilePullSocket> pull(new CDataFilePullSocket(CDataTraits::Raw(2), nullptr));
  // One socket gets no descriptor and the other an invalid one; NumberOf turns both into -1, so
  // both are refused before a byte moves.
  CCountedPtr<CDataFilePushSocket> push(
      new CDataFilePushSocket(CDataTraits::Raw(2), new CPOSIXFileDescriptor(-1, true)));
  R read(frames, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pull->Read(read), 0);
  EXPECT_EQ(read.result, kSocketParameterError);
  R write(frames, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(push->Write(write), 0);
  EXPECT_EQ(write.result, kSocketParameterError);
  EXPECT_EQ(pull->GetLength(), 0);
  EXPECT_EQ(CodeThrownBy([&] { CDataFilePullSocket bad(CDataTraits::Raw(0), nullptr); }),
            kSocketParameterError);
}

TEST_F(FileSocketTest, OneDescriptorReadAndWrittenAndPrinted) {
  const std::string path = Scratch("both.bin");
  CPOSIXFileDescriptorPtr fd(
      new CPOSIXFileDescriptor(path.c_str(), O_RDWR | O_CREAT | O_BINARY, 0600));
  CCountedPtr<CDataFileSocket> file(new CDataFileSocket(CDataTraits::Raw(4), fd, fd));
  std::vector<int32_t> values{1, 2, 3, 4, 5};
  EXPECT_EQ(static_cast<CDataPushSocket&>(*file).Write(socket_test::FramesOf(values), 5, 0, nullptr,
                                                       CSocketDeadline::Forever(), nullptr),
            5);
  std::vector<int32_t> back(3);
  // Position 2 is byte 8, which brings the shared offset back from 20, where the write ended.
  EXPECT_EQ(static_cast<CDataPullSocket&>(*file).Read(socket_test::FramesOf(back), 3, 2, nullptr,
                                                      CSocketDeadline::Forever(), nullptr),
            3);
  EXPECT_EQ(back, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(static_cast<CDataPullSocket&>(*file).GetLength(), 5);

  const std::string n = std::to_string(fd->GetNumber());
  EXPECT_EQ(PrintOf(static_cast<CDataPullSocket&>(*file)), "[FileFD:" + n + "]");
  // Wrap makes a second object over the same number; Print compares objects, so this one shows
  // both sides.
  CCountedPtr<CDataFileSocket> two(
      new CDataFileSocket(CDataTraits::Raw(4), fd, CPOSIXFileDescriptor::Wrap(fd->GetNumber())));
  EXPECT_EQ(PrintOf(static_cast<CDataPushSocket&>(*two)),
            "[FilePull:[FD:" + n + "] Push:[FD:" + n + "]]");
  CCountedPtr<CDataFilePullSocket> pull(new CDataFilePullSocket(CDataTraits::Raw(4), fd));
  EXPECT_EQ(PrintOf(*pull), "[FilePull FD:" + n + "]");

  CCountedPtr<CDataFILESocket> stream(new CDataFILESocket(path.c_str(), "rb", 1, false));
  const std::string text = PrintOf(static_cast<CDataPullSocket&>(*stream));
  // rfind with a start of 0 can match just at the front, so this tests for a prefix; the address
  // after it may differ between runs.
  EXPECT_EQ(text.rfind("[FILE Handle:(void *) ", 0), 0u) << text;
  EXPECT_NE(text.find(" Owned:true]"), std::string::npos) << text;
}

}  // namespace
