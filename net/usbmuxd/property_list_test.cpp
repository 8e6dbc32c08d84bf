#include "net/usbmuxd/property_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string PlistFromHex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

BarebonesPlistNodePtr Parse(const std::string& text) { return BarebonesPlistTokenizer(text.c_str()).ParseDocument(); }

// The top dictionary of a property list, or null.
BarebonesPlistNodePtr TopDict(const BarebonesPlistNodePtr& root) {
  if (root == nullptr) return nullptr;
  BarebonesPlistNodePtr plist = root->FindChild("plist");
  return plist != nullptr ? plist->FindChild("dict") : nullptr;
}

constexpr int64_t kDefault = -77;

// Every value of random dictionaries written by python's plistlib
// (testdata/usbmuxd_plist_vectors.py) reads back through the lookups.
TEST(PropertyList, ReadsWhatPlistlibWrites) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/usbmuxd_plist_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  std::string document;
  BarebonesPlistNodePtr top;
  int32_t values = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "doc") {
      std::string hex;
      fields >> hex;
      document = PlistFromHex(hex);
      top = TopDict(Parse(document));
      ASSERT_NE(top, nullptr) << document;
      continue;
    }
    if (kind != "int" && kind != "str") continue;
    std::string path, keyHex, value;
    fields >> path >> keyHex >> value;
    SCOPED_TRACE(document);
    BarebonesPlistNodePtr dict = top;
    if (path != "-") {
      std::istringstream parts(path);
      std::string part;
      while (dict != nullptr && std::getline(parts, part, '/')) dict = dict->GetDictForKey(PlistFromHex(part).c_str());
    }
    ASSERT_NE(dict, nullptr) << path;
    const std::string key = PlistFromHex(keyHex);
    if (kind == "int") {
      EXPECT_EQ(dict->GetIntegerForKey(key.c_str(), kDefault), std::stoll(value)) << key;
    } else {
      EXPECT_EQ(std::string(dict->GetStringForKey(key.c_str(), CStringBuilder("absent")).GetText()), PlistFromHex(value))
          << key;
    }
    ++values;
  }
  EXPECT_GT(values, 100);
}

// A reply in the service's usual form.
const char kReply[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n\t<key>MessageType</key>\n\t<string>Result</string>\n"
    "\t<key>Number</key>\n\t<integer>0</integer>\n</dict>\n</plist>\n";

TEST(PropertyList, UsualReplyHasTheDeclarationAsRoot) {
  const BarebonesPlistNodePtr root = Parse(kReply);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::string(root->name.GetText()), "xml");
  ASSERT_EQ(root->attributes.GetCount(), 2);
  EXPECT_EQ(std::string(root->attributes[0]->name.GetText()), "version");
  EXPECT_EQ(std::string(root->attributes[0]->value.GetText()), "1.0");
  EXPECT_EQ(root->attributes[0]->valueKind, BarebonesPlistTokenizer::kQuoted);
  const BarebonesPlistNodePtr doctype = root->FindChild("DOCTYPE");
  ASSERT_NE(doctype, nullptr);
  EXPECT_EQ(doctype->children.GetCount(), 0);
  EXPECT_NE(doctype->FindChild("-//Apple//DTD PLIST 1.0//EN", true), nullptr);
  const BarebonesPlistNodePtr dict = TopDict(root);
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->GetIntegerForKey("Number", kDefault), 0);
  EXPECT_EQ(std::string(dict->GetStringForKey("MessageType", CStringBuilder()).GetText()), "Result");
  // The same reply after a line feed is no document.
  EXPECT_EQ(Parse(std::string("\n") + kReply), nullptr);
}

std::string Dict(const std::string& inner) { return "<?xml version=\"1.0\"?><plist><dict>" + inner + "</dict></plist>"; }

// Lookups on small documents: a missing lookup answers kDefault / "absent",
// and a document that does not parse answers "unparsed".
TEST(PropertyList, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    const char* key;
    bool integer;        // GetIntegerForKey, else GetStringForKey
    std::string expected;  // "unparsed" when the document must fail
  };
  const std::vector<Case> cases = {
      {"case-blind names", Dict("<KEY>Number</KEY><INTEGER>5</INTEGER>"), "number", true, "5"},
      {"spaces around", Dict("<key>n</key><integer> 42 </integer>"), "n", true, "42"},
      {"space inside", Dict("<key>n</key><integer>4 2</integer>"), "n", true, "42"},
      {"tabs", Dict("<key>n</key><integer>-\t7\t</integer>"), "n", true, "-7"},
      {"tab before minus", Dict("<key>n</key><integer>\t-7</integer>"), "n", true, "-77"},
      {"hexadecimal", Dict("<key>n</key><integer>0x10</integer>"), "n", true, "-77"},
      {"plus sign", Dict("<key>n</key><integer>+3</integer>"), "n", true, "-77"},
      {"empty integer", Dict("<key>n</key><integer></integer>"), "n", true, "-77"},
      {"minus alone", Dict("<key>n</key><integer>-</integer>"), "n", true, "0"},
      {"space before minus", Dict("<key>n</key><integer> -3</integer>"), "n", true, "-77"},
      {"line break", Dict("<key>n</key><integer>12\n</integer>"), "n", true, "-77"},
      {"int64 max", Dict("<key>n</key><integer>9223372036854775807</integer>"), "n", true, "9223372036854775807"},
      {"int64 max + 1", Dict("<key>n</key><integer>9223372036854775808</integer>"), "n", true, "-77"},
      {"negative max", Dict("<key>n</key><integer>-9223372036854775807</integer>"), "n", true,
       "-9223372036854775807"},
      // Wraps past 2^64 that a "smaller than before" test misses.
      {"wrap past 2^64", Dict("<key>n</key><integer>18446744073709551617</integer>"), "n", true, "-77"},
      {"wrap far", Dict("<key>n</key><integer>99999999999999999999999</integer>"), "n", true, "-77"},
      {"string is no integer", Dict("<key>n</key><string>4</string>"), "n", true, "-77"},
      {"entities as written", Dict("<key>s</key><string>a&amp;b</string>"), "s", false, "a&amp;b"},
      {"integer is no string", Dict("<key>s</key><integer>4</integer>"), "s", false, "absent"},
      {"last key without value", Dict("<key>s</key><string>x</string><key>A</key>"), "A", false, "absent"},
      {"value skips text", Dict("<key>s</key>\n\t\n<string>y</string>"), "s", false, "y"},
      {"key without value goes on", Dict("<key>s</key>"), "s", false, "absent"},
      {"left open", "<?xml?><plist><dict><key>n</key><integer>9</integer>", "n", true, "9"},
      {"nameless closing tag", "<?xml?><plist><dict><key>n</key><integer>8</></dict></plist>", "n", true, "8"},
      {"self-closing value", Dict("<key>t</key><true/><key>n</key><integer>3</integer>"), "t", true, "-77"},
      {"empty tag ignored", Dict("<key>n</key><><integer>6</integer>"), "n", true, "6"},
      {"closing attributes", Dict("<key>n</key><integer>2</integer a=b>"), "n", true, "2"},
      {"comment", Dict("<!-- c --><key>n</key><integer>1</integer>"), "n", true, "unparsed"},
      {"wrong closing tag", Dict("<key>n</key><integer>1</string>"), "n", true, "unparsed"},
      {"unterminated quote", "<?xml version=\"1.0?><plist><dict></dict></plist>", "n", true, "unparsed"},
      {"bad attribute value", "<?xml version=1.0?><plist><dict></dict></plist>", "n", true, "unparsed"},
      {"no element name", "<?xml?><plist><dict><=></dict></plist>", "n", true, "unparsed"},
      {"digits name an element", "<?xml?><plist><dict><1a/><key>n</key><integer>4</integer></dict></plist>", "n",
       true, "4"},
      {"quoted element name", "<?xml?><plist><\"d\"></plist>", "n", true, "unparsed"},
      {"empty text", "", "n", true, "unparsed"},
      {"byte-order mark", "\xEF\xBB\xBF<?xml?><plist><dict></dict></plist>", "n", true, "unparsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BarebonesPlistNodePtr root = Parse(c.text);
    if (c.expected == "unparsed") {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    ASSERT_NE(root, nullptr);
    const BarebonesPlistNodePtr dict = TopDict(root);
    ASSERT_NE(dict, nullptr);
    if (c.integer) {
      EXPECT_EQ(dict->GetIntegerForKey(c.key, kDefault), std::stoll(c.expected));
    } else {
      EXPECT_EQ(std::string(dict->GetStringForKey(c.key, CStringBuilder("absent")).GetText()), c.expected);
    }
  }
}

TEST(PropertyList, SelfClosingElementIsAChildWithoutContent) {
  const BarebonesPlistNodePtr dict = TopDict(Parse(Dict("<key>t</key><true/><key>d</key><dict/>")));
  ASSERT_NE(dict, nullptr);
  const BarebonesPlistNodePtr value = dict->FindValueForKey("t");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value->name.GetText()), "true");
  EXPECT_EQ(value->children.GetCount(), 0);
  const BarebonesPlistNodePtr inner = dict->GetDictForKey("D");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->children.GetCount(), 0);
  EXPECT_EQ(dict->GetDictForKey("t"), nullptr);
}

// Nesting is bounded: the parser recurses per level and the text comes from
// the outside.
TEST(PropertyList, NestingDepthIsBounded) {
  const auto nested = [](int32_t levels) {
    std::string text;
    for (int32_t i = 0; i < levels; ++i) text += "<a>";
    for (int32_t i = 0; i < levels; ++i) text += "</a>";
    return text;
  };
  EXPECT_NE(Parse(nested(BarebonesPlistTokenizer::kMaxDepth)), nullptr);
  EXPECT_EQ(Parse(nested(BarebonesPlistTokenizer::kMaxDepth + 1)), nullptr);
  // Deep enough to overflow a stack without the bound.
  std::string deep;
  for (int32_t i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_EQ(Parse(deep), nullptr);
}

TEST(PropertyList, TokenizerKinds) {
  BarebonesPlistTokenizer tokenizer("ab <x y=\"q r\" z_1 = 2/?!.>tail");
  std::vector<std::pair<int32_t, std::string>> tokens;
  int32_t kind = -1;
  CStringBuilder text;
  for (int32_t i = 0; i < 16; ++i) {
    tokenizer.NextToken(kind, text);
    tokens.emplace_back(kind, text.GetText());
    if (kind == BarebonesPlistTokenizer::kError) tokenizer.NextToken(kind, text);  // stays on the error
    if (kind == BarebonesPlistTokenizer::kError) break;
  }
  using T = BarebonesPlistTokenizer;
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {T::kTextToken, "ab "}, {T::kOpen, ""},     {T::kWord, "x"},  {T::kWord, "y"},    {T::kEquals, ""},
      {T::kQuoted, "q r"},    {T::kWord, "z_1"},  {T::kEquals, ""}, {T::kWord, "2"},    {T::kSlash, ""},
      {T::kQuestion, ""},     {T::kBang, ""},     {T::kError, ""}};
  EXPECT_EQ(tokens, expected);
}

TEST(PropertyList, WrittenFrame) {
  CStringBuilder out;
  AppendPlistHeader(out);
  AppendPlistEntry(out, "K", "string", "v");
  AppendPlistFooter(out);
  EXPECT_EQ(std::string(out.GetText()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n\t<dict>\n\t\t<key>K</key>\n\t\t<string>v</string>\n\t</dict>\n</plist>\n");
}

}  // namespace
