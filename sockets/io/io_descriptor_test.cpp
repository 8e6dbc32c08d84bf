#include "sockets/io/io_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/text/string_builder.h"

namespace {

bool IsOpenNumber(int32_t number) {
  struct stat info {};
  return fstat(number, &info) == 0;
}

class IODescriptorTest : public testing::Test {
 protected:
  void SetUp() override {
    mPath = (std::filesystem::temp_directory_path() /
             ("tarnix_io_descriptor_" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
              "_" + testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(mPath, ignored);
  }
  CPOSIXFileDescriptorPtr OpenOwned() {
    return CPOSIXFileDescriptorPtr(
        new CPOSIXFileDescriptor(mPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  }
  std::string mPath;
};

std::string PrintedDescriptor(const CAbstractIODescriptor& descriptor) {
  CStringBuilder text;
  descriptor.Print(text);
  return text.GetText();
}

class CBareDescriptor : public CAbstractIODescriptor {
 public:
  bool IsValid() const override { return false; }
  void Close() override {}
};

TEST_F(IODescriptorTest, PrintShowsTheNumberOrInvalid) {
  EXPECT_EQ(PrintedDescriptor(CBareDescriptor()), "<AbstractIODescriptor>");
  EXPECT_EQ(PrintedDescriptor(CPOSIXFileDescriptor(7, false)), "FD:7");
  EXPECT_EQ(PrintedDescriptor(CPOSIXFileDescriptor(0, false)), "FD:0");
  EXPECT_EQ(PrintedDescriptor(CPOSIXFileDescriptor(-1, false)), "FD:<Invalid>");
  EXPECT_EQ(PrintedDescriptor(CPOSIXFileDescriptor(-5, true)), "FD:<Invalid>");
}

TEST_F(IODescriptorTest, AFailedOpenLeavesTheNumberAtMinusOne) {
  const std::string missing = mPath + "_missing/nothing";
  CPOSIXFileDescriptor descriptor(missing.c_str(), O_RDONLY, 0);
  EXPECT_FALSE(descriptor.IsValid());
  EXPECT_EQ(descriptor.GetNumber(), -1);
  EXPECT_TRUE(descriptor.IsOwned());
  descriptor.Close();  // nothing to close
  EXPECT_EQ(descriptor.GetNumber(), -1);
}

// Who closes the number: Close and destruction close only an owned number;
// Detach hands an owned one over and refuses a borrowed one.
TEST_F(IODescriptorTest, OwnershipDecidesWhoClosesTheNumber) {
  struct Case {
    const char* action;
    bool owned;
    int32_t detachAnswer;  // 1: the number, -1: -1 (only for "detach")
    bool validAfter;
    bool openAfter;
  };
  const Case cases[] = {
      {"close", true, 0, false, false},   {"close", false, 0, false, true},
      {"destroy", true, 0, false, false}, {"destroy", false, 0, false, true},
      {"detach", true, 1, false, true},   {"detach", false, -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.owned ? " owned" : " borrowed"));
    CPOSIXFileDescriptorPtr opener = OpenOwned();
    ASSERT_TRUE(opener->IsValid());
    const int32_t number = opener->GetNumber();
    // The test keeps the number unless the case hands it to an owner.
    CPOSIXFileDescriptorPtr descriptor =
        c.owned ? CPOSIXFileDescriptorPtr(new CPOSIXFileDescriptor(opener->Detach(), true))
                : CPOSIXFileDescriptor::Wrap(number);
    EXPECT_EQ(descriptor->IsOwned(), c.owned);
    EXPECT_EQ(PrintedDescriptor(*descriptor), "FD:" + std::to_string(number));
    if (std::string(c.action) == "close") {
      descriptor->Close();
      EXPECT_EQ(PrintedDescriptor(*descriptor), "FD:<Invalid>");
      descriptor->Close();  // a second close does nothing
    } else if (std::string(c.action) == "detach") {
      EXPECT_EQ(descriptor->Detach(), c.detachAnswer == 1 ? number : -1);
    }
    if (std::string(c.action) != "destroy") {
      EXPECT_EQ(descriptor->IsValid(), c.validAfter);
    }
    descriptor.Clear();
    EXPECT_EQ(IsOpenNumber(number), c.openAfter);
    if (c.openAfter && opener->IsValid()) {
      opener.Clear();  // the borrowed case: the opener still owns it
    } else if (c.openAfter) {
      CloseFileDescriptor(number);  // handed over by Detach
    }
    opener.Clear();
    EXPECT_FALSE(IsOpenNumber(number));
  }
}

}  // namespace
