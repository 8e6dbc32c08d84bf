/*
 * Checks CStringBuilder through its public calls: text, length, terminator, capacity and whether
 * the inline buffer is still in use. One test walks a table of edits while a std::string and a
 * capacity counter predict the result of each step; the others use fixed examples for growth
 * limits, operators, copy and move, identifier output and token splitting. ExpectText is the check
 * they share. The expected numbers rest on an inline capacity of 127 and on growth to the larger
 * of twice the capacity and the need, so changing either rule moves many of them.
 */
#include "base/text/string_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/text/md5_hash.h"

namespace {

// Compares by pointer and length, so a zero byte inside the text shows up as a difference instead
// of ending the comparison. The terminator sits at index length and is not counted.
void ExpectText(const CStringBuilder& sb, const std::string& text) {
  EXPECT_EQ(sb.GetLength(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(sb.GetText(), static_cast<size_t>(sb.GetLength())), text);
  EXPECT_EQ(sb.GetText()[sb.GetLength()], '\0');
  EXPECT_LE(sb.GetLength(), sb.GetCapacity());
}

// Gives the text an unlimited format call would produce; each case then cuts it to its own window.
// The buffer is large enough because the longest formatted text in the table is 200 characters
// plus a separator and a number.
std::string Full(const char* format, const std::string& s, int32_t i) {
  char buffer[4096];
  std::snprintf(buffer, sizeof(buffer), format, s.c_str(), i);
  return buffer;
}

}  // namespace

// A builder driven through a sequence of edits next to a model made of a
// std::string, the capacity rules and snprintf's full output, cut where the
// window ends.
TEST(StringBuilder, EditSequenceAgainstSnprintf) {
  enum Kind { kAppend, kFormat, kFormatInPlace, kTruncate, kFormatReplace };
  struct Step {
    Kind kind;
    int32_t hint;  // AppendFormat hint; Truncate length
    std::string text;
    int32_t number;
  };
  const std::string s40(40, 'x');
  const std::string s200(200, 'y');
  // The order matters, since each step starts from the state the last one left. Lengths run 6,
  // 106, 117, 159, 253, 10, 52, 252, 456, 0, 2, 42, 1042, 1252 and the capacity goes 127, 254,
  // 653, 1306. An inserted step changes which limits the later ones reach.
  const Step steps[] = {
      {kFormat, 31, "", 12345},
      {kAppend, 0, std::string(100, 'a'), 0},
      {kFormatInPlace, 0, "in place", -1},
      {kFormat, 15, s40, 7},                     // grows: need 16 > free
      {kFormat, 3, s200, 42},                    // window = free capacity, cut there
      {kTruncate, 10, "", 0},
      {kFormatInPlace, 0, s40, 5},
      {kAppend, 0, s200, 0},
      {kFormat, 400, s200, -99},                 // grows to fit the hint
      {kTruncate, -5, "", 0},
      {kFormat, 0, "", 0},                       // nothing fits the hint; free space does
      {kFormatReplace, 0, s40, 1},
      {kAppend, 0, std::string(1000, 'b'), 0},
      {kFormatInPlace, 0, s200, 123456789},
  };
  CStringBuilder sb;
  std::string model;
  int32_t capacity = 127;
  // Mirrors the builder's growth rule: 127 becomes 254 when 133 is needed, but 254 becomes 653
  // when 653 is needed, because doubling gives only 508.
  auto grow = [&](int64_t n) {
    if (capacity < n) capacity = static_cast<int32_t>(std::max<int64_t>(2 * int64_t{capacity}, n));
  };
  int32_t index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    const int32_t length = static_cast<int32_t>(model.size());
    const char* format = "%s|%d";
    const std::string full = Full(format, step.text, step.number);
    int32_t returned = 0;
    switch (step.kind) {
      case kAppend: {
        const int32_t n = static_cast<int32_t>(step.text.size());
        // With >= an append that would fill the free space exactly also grows, which leaves room
        // for the terminator.
        if (n >= capacity - length) grow(int64_t{length} + n + 1);
        returned = sb.Append(step.text.c_str(), -1);
        EXPECT_EQ(returned, n);
        model += step.text;
        break;
      }
      case kFormat: {
        const int32_t need = step.hint + 1;
        if (capacity - length < need) grow(int64_t{length} + need);
        // Taken after grow, so it sees the new capacity. The window includes the terminator: at
        // length 159 of 254 it is 95, and 94 of the 203 formatted characters are kept.
        const size_t window = static_cast<size_t>(capacity - length);
        const std::string cut = full.substr(0, std::min(full.size(), window - 1));
        returned = sb.AppendFormat(step.hint, format, step.text.c_str(), step.number);
        EXPECT_EQ(returned, static_cast<int32_t>(cut.size()));
        model += cut;
        break;
      }
      case kFormatInPlace: {
        // In-place formatting never grows. It keeps one character less than AppendFormat would in
        // the same space, and nothing at all once free reaches 0.
        const int32_t free = capacity - length - 1;
        const std::string cut =
            free <= 0 ? std::string() : full.substr(0, std::min<size_t>(full.size(), free - 1));
        returned = sb.AppendFormatInPlace(format, step.text.c_str(), step.number);
        EXPECT_EQ(returned, static_cast<int32_t>(cut.size()));
        model += cut;
        break;
      }
      case kFormatReplace: {
        // Same rule as the in-place append with a length of 0: free is capacity - 1, and one more
        // is given up.
        model = full.substr(0, std::min<size_t>(full.size(), capacity - 2));
        returned = sb.FormatInPlace(format, step.text.c_str(), step.number);
        EXPECT_EQ(returned, static_cast<int32_t>(model.size()));
        break;
      }
      case kTruncate:
        sb.Truncate(step.hint);
        // A negative length clears the text and one past the end changes nothing; the capacity
        // stays as it was in both cases.
        model.resize(std::min<size_t>(model.size(), std::max(step.hint, 0)));
        break;
    }
    ExpectText(sb, model);
    EXPECT_EQ(sb.GetCapacity(), capacity);
    // Growth yields at least 254, so a capacity of 127 means the text has not left the inline
    // buffer.
    EXPECT_EQ(sb.IsInline(), capacity == 127);
  }
  EXPECT_GT(capacity, 1000);  // the sequence went well past the inline buffer
}

TEST(StringBuilder, ConstructionAndCapacity) {
  CStringBuilder empty;
  ExpectText(empty, "");
  EXPECT_EQ(empty.GetCapacity(), 127);
  EXPECT_TRUE(empty.IsInline());

  const std::string s200(200, 'q'), s100(100, 'r');
  CStringBuilder fromLong(s200.c_str());
  ExpectText(fromLong, s200);
  // 200 characters need 201, so doubling to 254 decides. Below, the requested minimum of 500
  // exceeds 254 and is taken exactly.
  EXPECT_EQ(fromLong.GetCapacity(), 254);
  CStringBuilder withMinimum(s100.c_str(), 500);
  ExpectText(withMinimum, s100);
  EXPECT_EQ(withMinimum.GetCapacity(), 500);
  CStringBuilder fromNull(nullptr, 0);
  ExpectText(fromNull, "");
  EXPECT_EQ(fromNull.GetCapacity(), 127);

  // Append grows as soon as n >= capacity - length.
  CStringBuilder at126(std::string(126, 'a').c_str());
  // One free place is left at length 126, and 1 >= 1 grows. At length 125 two are free, so the
  // same append stays inline.
  at126.Append("b", 1);
  EXPECT_EQ(at126.GetCapacity(), 254);
  CStringBuilder at125(std::string(125, 'a').c_str());
  at125.Append("b", 1);
  EXPECT_EQ(at125.GetCapacity(), 127);
  EXPECT_TRUE(at125.IsInline());

  // AppendFormat: the window is the free capacity, not the hint.
  const std::string s40(40, 'z');
  CStringBuilder f;
  EXPECT_EQ(f.AppendFormat(15, "%s", s40.c_str()), 40);
  EXPECT_EQ(f.GetCapacity(), 127);
  CStringBuilder f120(std::string(120, 'a').c_str());
  // The hint needs 16 places and only 7 are free, so the builder grows first and all 40 characters
  // fit, although the hint announced 15.
  EXPECT_EQ(f120.AppendFormat(15, "%s", s40.c_str()), 40);
  EXPECT_EQ(f120.GetCapacity(), 254);

  CStringBuilder full(std::string(126, 'a').c_str());
  EXPECT_EQ(full.AppendFormatInPlace("%s", "xyz"), 0);
  ExpectText(full, std::string(126, 'a'));
  CStringBuilder nearly(std::string(120, 'a').c_str());
  // free is 127 - 120 - 1 = 6, of which 5 characters are used.
  EXPECT_EQ(nearly.AppendFormatInPlace("%s", s40.c_str()), 5);
  EXPECT_EQ(nearly.GetCapacity(), 127);
}

TEST(StringBuilder, AppendTruncateAndOperators) {
  CStringBuilder sb;
  // A null pointer with a positive count appends that many spaces; with a count of -1 it appends
  // nothing.
  EXPECT_EQ(sb.Append(nullptr, 3), 3);
  EXPECT_EQ(sb.Append("abc", 0), 0);
  EXPECT_EQ(sb.Append(nullptr, -1), 0);
  ExpectText(sb, "   ");
  sb.Truncate(10);
  ExpectText(sb, "   ");
  sb.Truncate(-5);
  ExpectText(sb, "");
  EXPECT_EQ(sb.Assign("hello", -1), 5);
  EXPECT_EQ(sb.Assign("wor", 2), 2);
  ExpectText(sb, "wo");

  const char* nothing = nullptr;
  CStringBuilder other("!");
  // A null C string is written as <null>, while an empty builder adds nothing.
  sb << nothing << " " << int32_t{-12} << " " << 7L << other << CStringBuilder();
  ExpectText(sb, "wo<null> -12 7!");

  CMD5Hash hash;
  hash.UpdateBytes("abc", 3);
  CStringBuilder digest;
  digest << hash;
  ExpectText(digest, "900150983CD24FB0D6963F7D28E17F72");
  CMD5Hash failed;
  // A hash with an error code prints the code in its last 8 digits with zeros before it, so the
  // width stays at 32.
  failed.SetErrorCode(static_cast<int32_t>(0x8007000Eu));
  CStringBuilder code;
  code << failed;
  ExpectText(code, "0000000000000000000000008007000E");
  // Exactly 32 characters also on a nearly full builder.
  CStringBuilder nearlyFull(std::string(120, 'a').c_str());
  nearlyFull << hash;
  EXPECT_EQ(nearlyFull.GetLength(), 152);

  // Appending a builder's own text (which may move while growing).
  CStringBuilder self(std::string(100, 's').c_str());
  // Here 100 >= 27 forces growth while the source is the builder's own inline text, so the
  // characters must still be readable during the move. The second append has 54 places free and
  // copies within the same block.
  self << self;
  ExpectText(self, std::string(200, 's'));
  self.Append(self.GetText() + 190, 10);
  ExpectText(self, std::string(210, 's'));
}

TEST(StringBuilder, CopyAndMove) {
  const std::string longText(300, 'h');
  CStringBuilder heap(longText.c_str());
  // 300 characters cannot be inline, so the move can pass the block itself. Comparing addresses
  // proves that no copy was made, and the source falls back to an empty inline builder.
  const char* block = heap.GetText();
  CStringBuilder moved(std::move(heap));
  EXPECT_EQ(moved.GetText(), block);  // the block was handed over
  ExpectText(moved, longText);
  ExpectText(heap, "");
  EXPECT_TRUE(heap.IsInline());
  EXPECT_EQ(heap.GetCapacity(), 127);

  CStringBuilder small("inline");
  CStringBuilder movedSmall(std::move(small));
  ExpectText(movedSmall, "inline");
  ExpectText(small, "inline");  // an inline source is copied and keeps its text
  EXPECT_TRUE(movedSmall.IsInline());

  CStringBuilder target("old text");
  target = CStringBuilder();
  ExpectText(target, "");
  CStringBuilder copy(moved);
  ExpectText(copy, longText);
  EXPECT_NE(copy.GetText(), moved.GetText());
  CStringBuilder assigned;
  assigned = moved;
  ExpectText(assigned, longText);
  assigned = static_cast<const CStringBuilder&>(assigned);
  ExpectText(assigned, longText);

  CStringBuilder emptySource;
  CStringBuilder copyTarget(longText.c_str());
  // An empty source must still clear the target, not leave the 300 old characters in place.
  copyTarget = emptySource;
  ExpectText(copyTarget, "");

  CStringBuilder moveTarget(longText.c_str());
  moveTarget = std::move(moved);
  ExpectText(moveTarget, longText);
  CStringBuilder& alias = moveTarget;
  // Self-move through a reference. A move that emptied its source as above would lose the text
  // here.
  moveTarget = std::move(alias);
  ExpectText(moveTarget, longText);
}

TEST(StringBuilder, AppendUUID128) {
  struct SCase {
    uint64_t low, high;
    const char* text;
  };
  const SCase cases[] = {
      {0, 0, "<0x0>"},
      {0x2a, 0, "<0x2a>"},
      {~0ull, 0, "<0xffffffffffffffff>"},
      {0x2a, 1, "<0x1000000000000002a>"},  // the low half keeps its 16 digits
      {0x0123456789abcdefull, 0xfedcba9876543210ull, "<0xfedcba98765432100123456789abcdef>"},
  };
  for (const SCase& c : cases) {
    // The low half comes first in the array but last in the text. Leading zeros are dropped from
    // the whole number, so the low half is padded only when the high half is not 0.
    const uint64_t halves[2] = {c.low, c.high};
    CStringBuilder sb("id ");
    EXPECT_EQ(&sb.AppendUUID128(halves), &sb);
    ExpectText(sb, std::string("id ") + c.text);
  }
}

TEST(StringBuilder, GetToken) {
  struct Case {
    const char* text;
    int32_t start;
    bool trim;
    char separator;
    const char* token;
    int32_t stop;
  };
  const Case cases[] = {
      {"  abc , def", 0, true, ',', "abc", 6},
      {"  abc , def", 7, true, ',', "def", 11},
      {"  abc , def", 0, false, ',', "  abc ", 6},
      {"a b", 0, false, '\0', "a", 1},
      {"a b", 1, false, '\0', "b", 3},
      {" \t\r\nword\t", 0, false, '\0', "word", 8},
      {"   ", 0, true, ',', "", 3},
      {"x,", 2, true, ',', "", 2},
      {",y", 0, true, ',', "", 0},
      {"\xC2\xA0z", 0, false, '\0', "\xC2\xA0z", 3},  // high bytes are not whitespace
      {"abc", 99, true, ',', "", 3},                    // position past the end
      {"abc", -4, false, ',', "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    // GetToken reads the start from position and leaves it on the separator or at the text's
    // length. It does not step over the separator: after stopping at 6 the next call starts at 7.
    // With '\0' as separator whitespace divides the tokens, and leading whitespace is skipped even
    // without trim.
    const CStringBuilder sb(c.text);
    int32_t position = c.start;
    const CStringBuilder token = sb.GetToken(position, c.trim, c.separator);
    ExpectText(token, c.token);
    EXPECT_EQ(position, c.stop);
  }
}
