#include "base/text/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Str(const CStringBuilder& b) { return std::string(b.GetText(), b.GetLength()); }

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(MakeSlugTest, Examples) {
  struct Case {
    const char* text;
    int32_t n;
    const char* slug;
  } cases[] = {
      {"Tom's iPhone", -1, "Tom-s-iPhone"},
      {"Tom's iPhone", 3, "Tom"},
      {"Tom's iPhone", 4, "Tom-"},
      {"--a", -1, "-a"},
      {"a b!", -1, "a-b-"},
      {"caf\xC3\xA9 9", -1, "caf-9"},
      {"", -1, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(MakeSlug(c.text, c.n)), c.slug) << c.text << " n=" << c.n;
  }
}

// RFC 4648 section 10 vectors; with '+' and '/' as '-' and '_' and no
// padding they are the base64url forms.
TEST(Base64UrlTest, Rfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},
                              {"foo", "Zm9v"},  {"foob", "Zm9vYg"},  {"fooba", "Zm9vYmE"},
                              {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    const int32_t n = static_cast<int32_t>(strlen(v[0]));
    EXPECT_EQ(Str(Base64UrlEncode(v[0], n, true)), v[1]);
    EXPECT_EQ(Str(Base64UrlEncode(v[0], -1, false)), v[1]);
    EXPECT_EQ(Str(Base64UrlDecode(v[1], -1, -1, true)), v[0]);
  }
  const unsigned char urlBytes[] = {0xFB, 0xFF, 0xFE};
  EXPECT_EQ(Str(Base64UrlEncode(urlBytes, 3, true)), "-__-");
  EXPECT_EQ(Str(Base64UrlDecode("-__-", 4, -1, true)), std::string("\xFB\xFF\xFE"));
}

TEST(Base64UrlTest, AgreesWithPython) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/base64url_vectors.txt");
  ASSERT_TRUE(in.is_open());
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos);
    const std::string data = FromHex(line.substr(0, colon));
    const std::string encoded = line.substr(colon + 1);
    const int32_t n = static_cast<int32_t>(data.size());
    EXPECT_EQ(Str(Base64UrlEncode(data.data(), n, true)), encoded);
    EXPECT_EQ(Str(Base64UrlDecode(encoded.data(), static_cast<int32_t>(encoded.size()), -1, true)),
              data);
    ++cases;
  }
  EXPECT_GT(cases, 100);
}

TEST(Base64UrlTest, LimitsAndZeroBytes) {
  const char data[] = {'a', 'b', 0, 'c'};
  // Not raw: the input ends at its first zero byte, or after n.
  EXPECT_EQ(Str(Base64UrlEncode(data, 4, false)), "YWI");
  EXPECT_EQ(Str(Base64UrlEncode(data, 1, false)), "YQ");
  EXPECT_EQ(Str(Base64UrlEncode(data, 4, true)), "YWIAYw");
  EXPECT_EQ(Str(Base64UrlEncode(data, -1, true)), "");
  // Decoding stops at n bytes, and (not raw) at a zero byte.
  EXPECT_EQ(Str(Base64UrlDecode("YWIAYw", -1, -1, true)), std::string(data, 4));
  EXPECT_EQ(Str(Base64UrlDecode("YWIAYw", -1, -1, false)), "ab");
  EXPECT_EQ(Str(Base64UrlDecode("YWIAYw", -1, 1, true)), "a");
  // Characters outside the alphabet (padding, spaces, '+') are skipped.
  EXPECT_EQ(Str(Base64UrlDecode("Zm9v\nYg==", -1, -1, true)), "foob");
  EXPECT_EQ(Str(Base64UrlDecode("Z+m/8", -1, -1, true)), "fo");
}

TEST(Base64UrlTest, DecoderStopsAtGivenLength) {
  // The buffer has no terminator; the decoder must read only its length
  // (AddressSanitizer catches an overread of the heap block).
  const std::string encoded = "Zm9vYmFy";
  std::vector<char> exact(encoded.begin(), encoded.end());
  EXPECT_EQ(Str(Base64UrlDecode(exact.data(), static_cast<int32_t>(exact.size()), -1, true)),
            "foobar");
  EXPECT_EQ(Str(Base64UrlDecode(exact.data(), 4, -1, true)), "foo");
  EXPECT_EQ(Str(Base64UrlDecode(exact.data(), 0, -1, true)), "");
}

TEST(Pack7BitTest, Examples) {
  bool flag = false;
  EXPECT_EQ(Str(Pack7Bit("\xC3\xA9", -1, &flag)), "\x10\x43\x69");
  EXPECT_FALSE(flag);
  EXPECT_EQ(Str(Unpack7Bit("\x10\x43\x69", 3, -1, &flag)), "\xC3\xA9");
  EXPECT_FALSE(flag);
  // Plain characters pass; a control byte 0x10-0x1F joins a run.
  EXPECT_EQ(Str(Pack7Bit("a\x11" "b\n", -1, &flag)), "a\x10\x11" "b\n");
  EXPECT_FALSE(flag);
  // 17 two-byte characters make a run of 16 and a run of 1, without flag.
  std::string seventeen;
  for (int32_t i = 0; i < 17; ++i) seventeen += "\xC3\xA9";
  const std::string packed = Str(Pack7Bit(seventeen.c_str(), -1, &flag));
  EXPECT_FALSE(flag);
  ASSERT_EQ(packed.size(), 1u + 32u + 1u + 2u);
  EXPECT_EQ(packed[0], '\x1F');
  EXPECT_EQ(packed[33], '\x10');
}

TEST(Pack7BitTest, Budget) {
  // Each plain character costs 2; a run costs 1 plus its full length.
  EXPECT_EQ(Str(Pack7Bit("abcdef", 6, nullptr)), "abc");
  EXPECT_EQ(Str(Pack7Bit("abcdef", 7, nullptr)), "abc");
  EXPECT_EQ(Str(Pack7Bit("a\xC3\xA9", 5, nullptr)), "a");   // run needs 4
  EXPECT_EQ(Str(Pack7Bit("a\xC3\xA9", 6, nullptr)), "a\x10\x43\x69");
  EXPECT_EQ(Str(Pack7Bit("abc", 0, nullptr)), "");
  // Unpacking counts output bytes.
  EXPECT_EQ(Str(Unpack7Bit("a\x10\x43\x69" "b", -1, 2, nullptr)), "a");
  EXPECT_EQ(Str(Unpack7Bit("a\x10\x43\x69" "b", -1, 3, nullptr)), "a\xC3\xA9");
  EXPECT_EQ(Str(Unpack7Bit("a\x10\x43\x69" "b", -1, 4, nullptr)), "a\xC3\xA9" "b");
}

TEST(Pack7BitTest, MalformedInput) {
  struct Case {
    const char* text;
    const char* packed;  // expected output
  } cases[] = {
      {"a\x80" "b", "ab"},                         // stray continuation byte
      {"\xFF", ""},                                 // never valid in UTF-8
      {"\xC3" "a", "a"},                            // sequence cut short
      {"\xE2\x82" "a", "a"},                        // three-byte sequence cut short
      {"\xC3\xA9\x80\xC3\xA9", "\x10\x43\x69\x10\x43\x69"},  // run after a short run
  };
  for (const Case& c : cases) {
    bool flag = false;
    EXPECT_EQ(Str(Pack7Bit(c.text, -1, &flag)), c.packed);
    EXPECT_TRUE(flag) << c.text;
  }
}

TEST(Unpack7BitTest, MalformedAndTruncated) {
  struct Case {
    std::string packed;
    std::string text;
  } cases[] = {
      {"a\x80" "b", "ab"},                             // high byte skipped
      {"\x11\x43\x69", "\xC3\xA9"},                    // run of 2 cut by end of text
      {"\x10\x43", ""},                                // lead without continuation
      {"\x11\x43" "\x11", "\x11"},                     // broken lead, breaker reread
      {"\x11\x62\x42" "\x11", "\x11"},                 // good continuation dropped too
      {"\x10\x62\x42", ""},                            // sequence cut by the end
      {"\x10\x20" "a", "a"},                           // 0x20 is no run character
      {std::string("\x11\x43\x69\0\x41", 5), "\xC3\xA9"},  // zero byte inside a run
  };
  for (const Case& c : cases) {
    bool flag = false;
    EXPECT_EQ(Str(Unpack7Bit(c.packed.data(), static_cast<int32_t>(c.packed.size()), -1, &flag)),
              c.text);
    EXPECT_TRUE(flag);
  }
}

// Random UTF-8 text (one- to four-byte characters and control bytes) packs
// into 7-bit bytes without flag and unpacks to the same text; every
// truncation of the packed bytes unpacks without reading past its length.
TEST(Pack7BitTest, RandomRoundTripsAndTruncations) {
  std::mt19937 rng(7);
  for (int32_t round = 0; round < 300; ++round) {
    std::string text;
    const int32_t characters = static_cast<int32_t>(rng() % 60);
    for (int32_t i = 0; i < characters; ++i) {
      const uint32_t kind = rng() % 6;
      uint32_t cp;
      if (kind == 0) {
        cp = 1 + rng() % 0x1F;
      } else if (kind == 1) {
        cp = 0x20 + rng() % 0x60;
      } else if (kind == 2) {
        cp = 0x80 + rng() % 0x780;
      } else if (kind == 3 || kind == 4) {
        do {
          cp = 0x800 + rng() % 0xF800;
        } while (cp >= 0xD800 && cp < 0xE000);
      } else {
        cp = 0x10000 + rng() % 0x100000;
      }
      if (cp < 0x80) {
        text += static_cast<char>(cp);
      } else if (cp < 0x800) {
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | (cp >> 18));
        text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    bool flag = false;
    const std::string packed = Str(Pack7Bit(text.c_str(), -1, &flag));
    ASSERT_FALSE(flag);
    for (unsigned char c : packed) ASSERT_LT(c, 0x80);
    EXPECT_EQ(Str(Unpack7Bit(packed.c_str(), -1, -1, &flag)), text);
    EXPECT_FALSE(flag);
    for (size_t cut = 0; cut < packed.size(); ++cut) {
      std::vector<char> part(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
      const std::string out =
          Str(Unpack7Bit(part.data(), static_cast<int32_t>(cut), -1, nullptr));
      // A truncation yields a prefix of the text.
      ASSERT_EQ(text.compare(0, out.size(), out), 0);
    }
  }
}

TEST(Utf8CutPositionTest, MovesBackOverContinuations) {
  const char* text = "a\xE2\x82\xAC" "b";  // a, euro sign, b
  EXPECT_EQ(Utf8CutPosition(text, 0), 0);
  EXPECT_EQ(Utf8CutPosition(text, 1), 1);
  EXPECT_EQ(Utf8CutPosition(text, 2), 1);
  EXPECT_EQ(Utf8CutPosition(text, 3), 1);
  EXPECT_EQ(Utf8CutPosition(text, 4), 4);
  EXPECT_EQ(Utf8CutPosition(text, 5), 5);
  EXPECT_EQ(Utf8CutPosition(text, 9), 5);
  EXPECT_EQ(Utf8CutPosition(text, -1), 5);
  // At most 4 moves, never below 0.
  EXPECT_EQ(Utf8CutPosition("\x80\x80\x80\x80\x80\x80" "a", 5), 1);
  EXPECT_EQ(Utf8CutPosition("\x80\x80\x80" "a", 2), 0);
}

}  // namespace
