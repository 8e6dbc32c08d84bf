#include "mx/export_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "mx/testing/mx_atom_vectors.h"
#include "mx/layer_atoms.h"

namespace {

using atom_test::ThrownCode;
using mx_test::HexOf;

TEST(MxExportDirectoryTest, FilingRefusesTakenNamesAndUnfilingUndoes) {
  MxExportDirectory directory;
  MxExportClass* owner = FindOrAddClass(directory, "C", 1);
  MxExportMember* member = FindOrAddMember(directory, "C::m", 1);
  EXPECT_EQ(member->owner, owner);

  auto rival = std::make_unique<MxExportClass>("C", 0);
  EXPECT_FALSE(FileClass(directory, *rival));  // the name is taken
  auto other = std::make_unique<MxExportClass>("D", 0);
  auto clash = std::make_unique<MxExportMember>("C::m");
  ASSERT_TRUE(FileMember(*other, *clash));  // an unfiled class checks nothing
  EXPECT_FALSE(FileClass(directory, *other));  // but its member's name is taken
  EXPECT_EQ(directory.classCount, 1);
  EXPECT_EQ(directory.FindClass("D"), nullptr);
  EXPECT_FALSE(FileMember(*owner, *clash));  // it has a class already
  EXPECT_FALSE(UnfileMember(*owner, *clash));
  EXPECT_FALSE(UnfileClass(directory, *other));

  EXPECT_TRUE(UnfileClass(directory, *owner));
  EXPECT_EQ(directory.FindMember("C::m"), nullptr);
  EXPECT_EQ(directory.classCount, 0);
  EXPECT_TRUE(FileClass(directory, *other));
  EXPECT_EQ(directory.FindMember("C::m"), clash.get());
  delete owner;  // unfiled: its member goes with it
  other.reset();  // filed: takes itself and its member out of the directory
  clash.release();
  EXPECT_EQ(directory.front, nullptr);
  EXPECT_EQ(directory.FindMember("C::m"), nullptr);
  EXPECT_EQ(directory.FindClass("D"), nullptr);
}

TEST(MxExportDirectoryTest, DirectoryAndTreeAtomsMatchTheReferenceModelAndReadBack) {
  const auto builds = mx_test::ReferenceAtoms();
  MxExportDirectory directory;
  directory.name = "d";
  FindOrAddMember(directory, "C::m", 1);
  CSerAtomPlainBuffer written;
  WriteDirectory(written, directory);
  EXPECT_EQ(HexOf(written), builds.at("directory_d"));
  std::unique_ptr<MxExportDirectory> read(ReadDirectory(written.GetRef()));
  EXPECT_EQ(read->name, "d");
  ASSERT_EQ(read->classCount, 1);
  EXPECT_EQ(read->front->flag, 1);
  ASSERT_NE(read->FindMember("C::m"), nullptr);
  EXPECT_EQ(read->FindMember("C::m")->owner, read->FindClass("C"));

  MxTreeNode root("root", 7);
  root.AppendChild(new MxTreeNode("a", 1));
  root.AppendChild(new MxTreeNode("b", ~uint64_t{0}));
  WriteTreeNode(written, root);
  EXPECT_EQ(HexOf(written), builds.at("tree_root"));
  std::unique_ptr<MxTreeNode> tree(ReadTreeNode(written.GetRef()));
  EXPECT_EQ(tree->name, "root");
  EXPECT_EQ(tree->value, 7u);
  ASSERT_EQ(tree->childCount, 2);
  EXPECT_EQ(tree->first->parent, tree.get());
  EXPECT_EQ(tree->last->parent, tree.get());
  EXPECT_EQ(tree->first->next, tree->last);
  EXPECT_EQ(tree->last->previous, tree->first);
  EXPECT_EQ(tree->last->value, ~uint64_t{0});

  WriteTextList(written, {"one", "", "three"});
  EXPECT_EQ(HexOf(written), builds.at("text_list"));
  EXPECT_EQ(ReadTextList(written.GetRef()), (std::vector<std::string>{"one", "", "three"}));
  WriteStringAtom(written, nullptr);
  EXPECT_EQ(ReadStringAtom(written.GetRef()), "");
}

CSerAtomPlainBuffer ClassAtom(const char* name, std::function<void(CSerAtomPlainBuffer&)> flag,
                              std::initializer_list<const char*> members) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kMxClassAtom);
  atom.AppendTextItem(name);
  flag(atom);
  for (const char* member : members) {
    CSerAtomPlainBuffer text, wrapper;
    WriteStringAtom(text, member);
    wrapper.InitAtom(kMxMemberAtom);
    wrapper.AppendChild(text.GetRef());
    atom.AppendChild(wrapper.GetRef());
  }
  return atom;
}

void ByteFlag(CSerAtomPlainBuffer& atom) {
  const uint8_t one = 1;
  atom.AppendScalarItem(kSerItemChar, &one, 1);
}

TEST(MxExportDirectoryTest, ClassFlagsTakeTheFirstByteOfAnyValidScalar) {
  struct Case {
    const char* name;
    std::function<void(CSerAtomPlainBuffer&)> flag;
    int32_t want;  // -1: refused
  };
  const Case cases[] = {
      {"int32 0x0101", [](CSerAtomPlainBuffer& a) { a.AppendInt32Item(0x0101); }, 1},
      {"one byte", ByteFlag, 1},
      {"uint64", [](CSerAtomPlainBuffer& a) { a.AppendUInt64Item(0x1234); }, 0x34},
      {"text", [](CSerAtomPlainBuffer& a) { a.AppendTextItem("x"); }, 'x'},
      {"empty text", [](CSerAtomPlainBuffer& a) { a.AppendScalarItem(kSerItemText, nullptr, 0); }, -1},
      {"int32 of 3 bytes", [](CSerAtomPlainBuffer& a) { a.AppendScalarItem(kSerItemInt32, "abc", 3); }, -1},
      {"type 0", [](CSerAtomPlainBuffer& a) { a.AppendScalarItem(0x44000000, "a", 1); }, -1},
      {"not a scalar", [](CSerAtomPlainBuffer& a) { a.AppendScalarItem(0x41726179, "a", 1); }, -1},
      {"missing", [](CSerAtomPlainBuffer&) {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CSerAtomPlainBuffer atom = ClassAtom("C", c.flag, {});
    std::unique_ptr<MxExportClass> read;
    const int32_t thrown = ThrownCode([&] { read.reset(ReadClass(atom.GetRef())); });
    if (c.want < 0) {
      EXPECT_EQ(thrown, kSerLayoutError);
    } else {
      ASSERT_EQ(thrown, 0);
      EXPECT_EQ(read->flag, c.want);
    }
  }
}

TEST(MxExportDirectoryTest, MalformedOrDuplicateContentFailsTheLayoutCheck) {
  auto directoryOf = [](std::initializer_list<CSerAtomPlainBuffer*> classes) {
    CSerAtomPlainBuffer atom;
    atom.InitAtom(kMxDirectoryAtom);
    atom.AppendTextItem("d");
    for (CSerAtomPlainBuffer* c : classes) atom.AppendChild(c->GetRef());
    return atom;
  };
  CSerAtomPlainBuffer c1 = ClassAtom("C", ByteFlag, {"C::m"});
  CSerAtomPlainBuffer c1again = ClassAtom("C", ByteFlag, {"C::n"});
  CSerAtomPlainBuffer d1 = ClassAtom("D", ByteFlag, {"C::m"});
  CSerAtomPlainBuffer twice = ClassAtom("E", ByteFlag, {"E::x", "E::x"});
  CSerAtomPlainBuffer good = ClassAtom("D", ByteFlag, {"D::m", "D::n"});

  CSerAtomPlainBuffer truncated = directoryOf({&c1, &good});
  // A last child cut short is an error, not the end of the children.
  truncated.GetData()[4] -= 1;
  CSerAtomPlainBuffer wrongHeader = directoryOf({&c1});
  wrongHeader.GetData()[0] ^= 1;
  CSerAtomPlainBuffer deepTree;
  deepTree.InitAtom(kMxTreeNodeAtom);
  for (int32_t level = 0; level < kMxMaxTreeDepth + 1; ++level) {
    CSerAtomPlainBuffer parent;
    parent.InitAtom(kMxTreeNodeAtom);
    parent.AppendUInt64Item(level);
    parent.AppendTextItem("n");
    if (level > 0) parent.AppendChild(deepTree.GetRef());
    deepTree = std::move(parent);
  }
  CSerAtomPlainBuffer shallowTree;
  shallowTree.InitAtom(kMxTreeNodeAtom);
  shallowTree.AppendUInt64Item(1);
  shallowTree.AppendTextItem("n");

  struct Case {
    const char* name;
    std::function<void()> read;
    int32_t thrown;
  };
  const CSerAtomPlainBuffer classes[] = {directoryOf({&c1, &c1again}), directoryOf({&c1, &d1}),
                                         directoryOf({&twice}), directoryOf({&c1, &good})};
  const Case cases[] = {
      {"two classes of one name", [&] { delete ReadDirectory(classes[0].GetRef()); }, kSerLayoutError},
      {"one member in two classes", [&] { delete ReadDirectory(classes[1].GetRef()); }, kSerLayoutError},
      {"one member twice in a class", [&] { delete ReadDirectory(classes[2].GetRef()); }, kSerLayoutError},
      {"two good classes", [&] { delete ReadDirectory(classes[3].GetRef()); }, 0},
      {"truncated", [&] { delete ReadDirectory(truncated.GetRef()); }, kSerLayoutError},
      {"wrong header", [&] { delete ReadDirectory(wrongHeader.GetRef()); }, kSerLayoutError},
      {"no atom", [&] { delete ReadDirectory(CSerAtomRef()); }, kSerLayoutError},
      {"tree deeper than the bound", [&] { delete ReadTreeNode(deepTree.GetRef()); }, kSerLayoutError},
      {"tree of one node", [&] { delete ReadTreeNode(shallowTree.GetRef()); }, 0},
      {"text list holding an int", [&] {
         CSerAtomPlainBuffer list;
         list.InitAtom(kMxListAtom);
         list.AppendInt32Item(1);
         ReadTextList(list.GetRef());
       }, kSerLayoutError},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownCode(c.read), c.thrown) << c.name;
}

}  // namespace
