#include "streaming/delay/text_forms.h"

#include <string>

#include "atoms/core/ser_atom.h"
#include "gtest/gtest.h"
#include "media/frame_tag.h"
#include "media/frame_traits.h"

namespace {

constexpr char kZeroTraits[] =
    "[CPictureTraits mInclusiveBitPos:0 mSpecificBitPos:0 mFlags:0 mID:0 mOrder:0 mVBVDelay:0 "
    "mDependencyDepth:0 mDPBDepth:0 mStatistics:double[8] = { 0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000, "
    "0.000 }]";

TEST(TraitsTextTest, PictureTraits) {
  EXPECT_STREQ(kZeroTraits, PictureTraitsText(CPictureTraits()).GetText());
  CPictureTraits traits;
  traits.mInclusiveBitPos = -5;
  traits.mSpecificBitPos = 1LL << 40;
  traits.mFlags = 0xFFFFFFFFu;
  traits.mID = -7;
  traits.mOrder = 0xFFFF;
  traits.mDPBDepth = 3;
  traits.mStatistics[7] = 2.5;
  EXPECT_STREQ(
      "[CPictureTraits mInclusiveBitPos:-5 mSpecificBitPos:1099511627776 mFlags:4294967295 mID:-7 mOrder:65535 "
      "mVBVDelay:0 mDependencyDepth:0 mDPBDepth:3 mStatistics:double[8] = { 0.000, 0.000, 0.000, 0.000, 0.000, "
      "0.000, 0.000, 2.500 }]",
      PictureTraitsText(traits).GetText());
}

TEST(TraitsTextTest, FrameTraitsAndTag) {
  CFrameTraits traits;
  traits.mFieldContents = 3;
  traits.mStreamOrder = 2;
  const std::string frame = FrameTraitsText(traits).GetText();
  EXPECT_EQ(std::string("[CFrameTraits @CPictureTraits:") + kZeroTraits +
                " mFieldContents:3 mStreamOrder:2 mFieldTraits:CPictureTraits[2] = { " + kZeroTraits + ", " +
                kZeroTraits + " }]",
            frame);

  CCountedPtr<CFrameTag> tag(new CFrameTag(traits, 1234, 0, 0, -1, -1, 90000, CBitstreamTimeBasePtr()));
  CStringBuilder pts;
  tag->CBitstreamTagPTS::Print(pts);
  const std::string expected = std::string("[CFrameTag @CBitstreamTagPTS:") + pts.GetText() + " @CFrameTraits:" +
                               frame + "]";
  EXPECT_EQ(expected, FrameTagText(*tag).GetText());
  CStringBuilder appended;
  appended << *tag << " " << static_cast<const CFrameTraits&>(*tag);
  EXPECT_EQ(expected + " " + frame, appended.GetText());
  EXPECT_EQ(0u, std::string(pts.GetText()).find("[PTS:1234 "));
  CStringBuilder counted;
  AppendCountedTag(counted, tag.Get());
  EXPECT_EQ(expected, counted.GetText());
  CStringBuilder none;
  AppendCountedTag(none, nullptr);
  EXPECT_STREQ("(null)", none.GetText());
}

std::string Tree(const CSerAtomPlainBuffer& atom) {
  CStringBuilder text;
  AppendBracketedAtomTree(text, atom.GetRef());
  return text.GetText();
}

CSerAtomPlainBuffer Container(uint32_t code, std::initializer_list<const CSerAtomPlainBuffer*> children) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(code);
  for (const CSerAtomPlainBuffer* child : children) atom.AppendChild(child->GetRef());
  return atom;
}

TEST(AtomTreeTextTest, Table) {
  CSerAtomPlainBuffer int32Item, uint64Item, doubleItem, printable;
  int32Item.AssignAtom(kSerItemInt32, 4, "\x05\x00\x00\x00", false);
  uint64Item.AssignAtom(kSerItemUInt64, 8, "\x05\x00\x00\x00\x00\x00\x00\x00", false);
  const double one = 1.0;
  doubleItem.AssignAtom(kSerItemDouble, 8, &one, false);
  const std::string text300(300, 'a');
  printable.AssignAtom(MakeAtomCode("test"), 300, text300.data(), false);
  const CSerAtomPlainBuffer empty = Container(MakeAtomCode("ldgS"), {});
  const CSerAtomPlainBuffer two = Container(MakeAtomCode("ldgS"), {&int32Item, &empty});
  struct {
    const char* name;
    const CSerAtomPlainBuffer* atom;
    std::string text;
  } const cases[] = {
      {"empty payload", &empty, "[AtomSize:0 AtomCode:'ldgS']"},
      {"int32 item", &int32Item, "[AtomSize:4 AtomCode:0x44000008 Unparsed:4 Data:0x05000000]"},
      {"uint64 item reads as a child", &uint64Item,
       "[AtomSize:8 AtomCode:0x44000009 Children:[0:[AtomSize:0 AtomCode:0x00000005]]]"},
      {"double item", &doubleItem, "[AtomSize:8 AtomCode:0x4400000c Unparsed:8 Data:0x000000000000f03f]"},
      {"printable rest", &printable,
       "[AtomSize:300 AtomCode:'test' Unparsed:300 Data:\"" + std::string(250, 'a') + "\"...]"},
      {"two children", &two,
       "[AtomSize:20 AtomCode:'ldgS' Children:[0:[AtomSize:4 AtomCode:0x44000008 Unparsed:4 Data:0x05000000] "
       "1:[AtomSize:0 AtomCode:'ldgS']]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, Tree(*c.atom)) << c.name;
  CStringBuilder null;
  EXPECT_FALSE(AppendAtomTree(null, CSerAtomRef()));
  EXPECT_STREQ("NullAtom", null.GetText());
  CStringBuilder bracketed;
  AppendBracketedAtomTree(bracketed, CSerAtomRef());
  EXPECT_STREQ("[NullAtom]", bracketed.GetText());
}

TEST(AtomTreeTextTest, DeepNestingStopsDescending) {
  // 40 levels of nested headers: the levels from kAtomTreeMaxDepth on print
  // as the unparsed bytes of the last level described.
  CSerAtomPlainBuffer atom;
  atom.InitAtom(MakeAtomCode("leaf"));
  for (int32_t level = 0; level < 40; ++level) atom = Container(MakeAtomCode("nest"), {&atom});
  const std::string text = Tree(atom);
  size_t children = 0;
  for (size_t at = text.find("Children:"); at != std::string::npos; at = text.find("Children:", at + 1)) ++children;
  EXPECT_EQ(static_cast<size_t>(kAtomTreeMaxDepth), children);
  EXPECT_EQ(std::string::npos, text.find("'leaf'"));
  EXPECT_NE(std::string::npos, text.find(" Unparsed:64 Data:0x"));
}

}  // namespace
