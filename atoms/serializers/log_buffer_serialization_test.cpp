/*
 * Checks the log atom against stored vectors in both directions: a buffer built from a line's
 * fields must serialize to its bytes, and those bytes read through the registry must give the
 * fields back. A second set of vectors names the code each read must end in, zero meaning success.
 * The last test also calls the entries directly, to see them refuse another class, null and an
 * auxiliary object.
 */
#include "atoms/serializers/log_buffer_serialization.h"

#include <gtest/gtest.h>

#include <string>

#include "atoms/testing/serialized_bytes.h"
#include "base/text/md5_hash.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using serializer_test::Serialized;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads a 'CLgB' atom through the registry as a log buffer.
CLogBufferPtr ReadBack(const Bytes& atom) {
  return DeserializeCountedObject(CSerAtomRef(atom.data()), true).DynamicCast<CLogBuffer>();
}

class LogBufferSerializationTest : public ::testing::Test {
 protected:
  // Runs before each test, on top of the registration at start-up, so repeating the call must
  // change nothing.
  void SetUp() override { RegisterLogBufferSerializations(); }
};

TEST_F(LogBufferSerializationTest, MatchesTheOracleInEveryStorage) {
  const auto lines = ReadVectors("serializer_vectors", "log", 4, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const LogLevel level = std::stoi(line.fields[0]);
    // A line may have no name at all, given to the constructor as null; it is still expected back
    // as an empty string.
    const bool noName = line.fields[1] == "none";
    const std::string function = noName ? "" : Text(FromHex(line.fields[1]));
    const std::string text = Text(FromHex(line.fields[2]));
    const Bytes expected = FromHex(line.fields[3]);
    // The explicit length hands over the bytes behind a NUL as well, which the checks below expect
    // to be gone after reading.
    CLogBufferPtr buffer(new CLogBuffer(level, text.data(), static_cast<int64_t>(text.size()),
                                        noName ? nullptr : function.c_str(), false));
    EXPECT_EQ(Serialized(buffer.Get()), expected) << line.fields[3];

    // Back as a buffer that owns its name (an empty one for a line without),
    // its text up to the first NUL.
    const CLogBufferPtr read = ReadBack(expected);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetLevel(), level);
    EXPECT_TRUE(read->OwnsFunctionName());
    EXPECT_EQ(std::string(read->GetFunctionName()), function);
    // Without a NUL, find gives npos and substr keeps the whole text.
    EXPECT_EQ(std::string(read->GetText()), text.substr(0, text.find('\0')));
    EXPECT_EQ(read->GetTextLength(), static_cast<int64_t>(std::string(read->GetText()).size()));
  }
  // 38 + name + text bytes.
  CLogBufferPtr sized(new CLogBuffer(kLogWarning, "hello", -1, "Func", false));
  const Bytes atom = Serialized(sized.Get());
  // 38 + 4 for Func + 5 for hello = 47; the payload size leaves out 8 of these, giving 39.
  EXPECT_EQ(atom.size(), 47u);
  EXPECT_EQ(CSerAtomRef(atom.data()).GetPayloadSize(), 39u);
}

TEST_F(LogBufferSerializationTest, ReaderIsStrict) {
  const auto lines = ReadVectors("serializer_vectors", "logread", 6, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const Bytes atom = FromHex(line.fields[1]);
    const int32_t expected = static_cast<int32_t>(std::stoul(line.fields[2], nullptr, 16));
    CLogBufferPtr read;
    EXPECT_EQ(ThrownCode([&] { read = ReadBack(atom); }), expected) << line.fields[0];
    // A refused atom leaves no buffer to compare.
    if (expected != 0) continue;
    ASSERT_NE(read, nullptr) << line.fields[0];
    EXPECT_EQ(read->GetLevel(), std::stoi(line.fields[3])) << line.fields[0];
    EXPECT_EQ(std::string(read->GetFunctionName()), Text(FromHex(line.fields[4]))) << line.fields[0];
    EXPECT_EQ(std::string(read->GetText()), Text(FromHex(line.fields[5]))) << line.fields[0];
  }
}

TEST_F(LogBufferSerializationTest, EntriesKeepToTheirClass) {
  CLogBufferPtr buffer(new CLogBuffer(kLogError, "text", -1, "Fn", false));
  CStringBuilder text;
  EXPECT_TRUE(DescribeCountedObject(text, buffer.Get()));
  EXPECT_STREQ(text.GetText(), "Fn: ERROR:text");

  // Hashing a line leaves the digest as it was, and is reported as done.
  CMD5Hash hash;
  hash.UpdateBytes("x", 1);
  EXPECT_TRUE(HashCountedObject(hash, buffer.Get()));
  // The count is still the single byte fed in above.
  EXPECT_EQ(hash.GetByteCount(), 1u);

  // Neither an object of another class nor null may be written as a log line.
  CCountedPtr<CDataBuffer> plain(new CDataBuffer(CDataTraits::Raw(1), 4));
  CSerAtom atom;
  EXPECT_EQ(ThrownCode([&] { CLogBufferEntries::WriteEntry(atom, plain.Get(), nullptr); }), kSerWrongSerialization);
  EXPECT_EQ(ThrownCode([&] { CLogBufferEntries::WriteEntry(atom, nullptr, nullptr); }), kSerWrongSerialization);
  EXPECT_FALSE(CLogBufferEntries::CheckEntry(CSerAtomRef()));

  const Bytes bytes = Serialized(buffer.Get());
  CCountedObjectPtr out;
  CCountedObjectPtr aux(buffer.Get());
  // The bytes are a valid atom, so the refusal comes from the auxiliary object alone.
  EXPECT_EQ(ThrownCode([&] { CLogBufferEntries::ReadEntry(out, CSerAtomRef(bytes.data()), &aux); }), kResultFail);
  EXPECT_EQ(FindCountedSerializationByTypeName("CLogBuffer")->customCode, kLogBufferAtomCode);
}

}  // namespace
