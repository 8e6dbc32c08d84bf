#include "mx/export_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(MxExportNameTest, NamesFromSignaturesAndGivenNames) {
  struct Case {
    bool signature;  // built from a signature text, else from a given name
    MxExportKind kind;
    const char* input;
    bool flag;
    const char* name;
  };
  const Case cases[] = {
      {true, 3, "void __cdecl Foo::Bar(int)", false, "Foo::Bar"},
      {true, 5, "void __cdecl Foo::Bar(int)", false, "Foo::Bar$vi"},  // signatures never pass the flag
      {false, 5, "Foo::Bar", true, "Foo::Bar$c$vi"},
      {false, 3, "Foo::Bar", true, "Foo::Bar$c"},
      {false, 4, "Foo::Bar", true, "Foo::Bar$st"},  // only kinds 3 and 5 mind the flag
      {true, 1, "void __cdecl Foo::Bar(int)", false, "Foo::Foo"},
      {true, 2, "void __cdecl Foo::Bar(int)", false, "Foo::~Foo"},
      {true, 9, "void __cdecl Foo::Bar(int)", false, "Foo::$sd"},
      {true, 6, "Foo::Bar", false, "Foo::$gr"},
      {true, 7, "Foo::Bar", false, "Foo::$vd"},
      {true, 8, "Foo::Bar", false, "Foo::$pc"},
      {true, 10, "Foo::Bar", false, "Foo::$sv"},
      {true, 11, "Foo::Bar", false, "Foo::$sc"},
      {true, 12, "Foo::Bar", false, "Foo::$qh"},
      {true, 13, "Foo::Bar", false, "Foo::$gi"},
      {true, 14, "Foo::Bar", false, "Foo::$sq"},
      {true, 4, "Foo::Bar", false, "Foo::Bar$st"},  // no '(': the whole text
      {true, 3, "Foo (int)", false, "Foo ( int)"},  // a space before '(': the whole text, normalised
      {true, 3, "(int)", false, "( int)"},          // '(' first: the whole text
      {true, 1, "Bar(int)", false, "Bar::Bar"},     // no colon: its own first component
      {true, 3, "int __cdecl A<B>::f(char)", false, "A< B> ::f"},
      {false, 3, "A<B>::f(char)", false, "A< B> ::f( char)"},  // a given name is not scanned for '('
      {false, 1, "A<B>::f(char)", false, "A<B>::A<B>"},       // its first component is
      {true, 0, "Foo::Bar", false, ""},
      {true, 15, "Foo::Bar", false, ""},
      {false, -1, "Foo::Bar", false, ""},
      {false, 3, " \t\r\nunsigned\t\tint \n", false, "unsigned int"},
      {false, 3, "a  b", false, "a b"},
      {false, 3, "a < b", false, "a < b"},
      {false, 3, "a<b", false, "a< b"},
      {false, 3, "f(int*, char&)", false, "f( int* , char& )"},
      {false, 3, "~X$y/z:w_9", false, "~X$y/z:w_9"},
      {false, 3, "", false, ""},
      {false, 3, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    const MxNameBuffer name =
        c.signature ? BuildExportNameFromSignature(c.kind, c.input) : BuildExportName(c.kind, c.input, c.flag);
    EXPECT_EQ(std::string(name.Text()), c.name) << c.kind << " " << (c.input ? c.input : "(null)");
    EXPECT_EQ(name.length, static_cast<int32_t>(std::strlen(c.name)));
  }
}

TEST(MxExportNameTest, BufferGrowthCopiesAndCuts) {
  MxNameBuffer buffer;
  const std::string ten(10, 'x');
  AppendNamePart(buffer, MxNamePart{ten.c_str(), -1}, true);
  EXPECT_EQ(buffer.capacity, 256);
  const std::string ninety(90, 'y');
  AppendNamePart(buffer, MxNamePart{ninety.c_str(), 90}, true);
  ASSERT_EQ(buffer.length, 100);
  const std::string twoHundred(200, 'z');
  AppendNamePart(buffer, MxNamePart{twoHundred.c_str(), -1}, false);
  EXPECT_EQ(buffer.capacity, 512);
  EXPECT_EQ(buffer.length, 300);
  // A part beyond twice the capacity sizes the block by the part.
  const std::string big(2000, 'w');
  AppendNamePart(buffer, MxNamePart{big.c_str(), -1}, true);
  EXPECT_EQ(buffer.capacity, 4 * 2000 + 2 * 300 + 2);
  EXPECT_EQ(std::string(buffer.Text()), ten + ninety + twoHundred + big);

  MxNameBuffer copy = buffer;
  EXPECT_EQ(copy.capacity, buffer.capacity);
  EXPECT_NE(copy.text, buffer.text);
  EXPECT_EQ(std::string(copy.Text()), std::string(buffer.Text()));
  copy = MxNameBuffer();  // frees the old block
  EXPECT_EQ(copy.text, nullptr);

  MxNameBuffer path = BuildExportName(3, "Mod", false);
  AppendPathPart(path, " Name  x ");
  EXPECT_STREQ(path.Text(), "Mod/Name x");
  CutAtSlash(path);
  EXPECT_EQ(path.length, 3);
  EXPECT_STREQ(path.Text(), "Mod");
  MxNameBuffer plain = BuildExportName(3, "Plain", false);
  CutAtSlash(plain);
  EXPECT_STREQ(plain.Text(), "Plain");
  MxNameBuffer empty;
  CutAtSlash(empty);
  EXPECT_EQ(empty.length, 0);
}

TEST(MxExportNameTest, QualifiedAndFirstParts) {
  const MxNamePart qualified = QualifiedNameOf(MxNamePart{"void __cdecl Foo::Bar(int)", -1});
  EXPECT_EQ(std::string(qualified.text, qualified.length), "Foo::Bar");
  const MxNamePart first = FirstComponentOf(MxNamePart{"void __cdecl Foo::Bar(int)", -1});
  EXPECT_EQ(std::string(first.text, first.length), "Foo");
  // A given length bounds the scan: the '(' behind it is not seen.
  const MxNamePart cut = QualifiedNameOf(MxNamePart{"Foo::Bar(int)", 8});
  EXPECT_EQ(std::string(cut.text, cut.length), "Foo::Bar");
  const MxNamePart none = QualifiedNameOf(MxNamePart{nullptr, -1});
  EXPECT_EQ(none.length, 0);
}

}  // namespace
