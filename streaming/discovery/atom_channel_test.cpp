#include "streaming/discovery/atom_channel.h"

#include <gtest/gtest.h>

#include <utility>

#include "atoms/core/serialization_results.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/queues/data_pipe.h"

namespace {

CSerAtomPlainBuffer UUIDAtom(uint64_t high, uint64_t low) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kAtomUUIDCode);
  atom.AppendUUIDItem(CAtomUUID{high, low});
  return atom;
}

// 'sCmS' with the six children, the one at skip left out and the one at
// wrongType written as a uint32 item instead.
CSerAtomPlainBuffer ModuleSpecAtom(int32_t skip = -1, int32_t wrongType = -1) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPModuleSpecAtomCode);
  for (int32_t i = 0; i < 6; ++i) {
    if (i == skip) continue;
    if (i == wrongType) {
      atom.AppendUInt32Item(7);
      continue;
    }
    switch (i) {
      case 0: atom.AppendChild(UUIDAtom(1, 2).GetRef()); break;
      case 1: atom.AppendChild(UUIDAtom(3, 0x50000).GetRef()); break;
      case 2: atom.AppendTextItem("com.calder.Phone"); break;
      case 3: atom.AppendUInt64Item(0x123456789); break;
      case 4: atom.AppendUInt32Item(2); break;
      case 5: atom.AppendUInt32Item(4); break;
    }
  }
  return atom;
}

}  // namespace

TEST(ModuleSpecAtomTest, ReadsTheSixChildrenAndNothingElse) {
  const ZPModuleSpec spec = ReadModuleSpecAtom(ModuleSpecAtom().GetRef());
  EXPECT_EQ(spec.ID, (CAtomUUID{1, 2}));
  EXPECT_EQ(spec.Broadcast, (CAtomUUID{3, 0x50000}));
  EXPECT_STREQ(spec.Name.GetText(), "com.calder.Phone");
  EXPECT_EQ(spec.Flags, 0x123456789u);
  EXPECT_EQ(spec.Type, 2);
  EXPECT_EQ(spec.Subtype, 4);

  for (int32_t child = 0; child < 6; ++child) {
    EXPECT_THROW(ReadModuleSpecAtom(ModuleSpecAtom(child).GetRef()), int) << "without " << child;
    if (child < 4) {  // the last two are uint32 items already
      EXPECT_THROW(ReadModuleSpecAtom(ModuleSpecAtom(-1, child).GetRef()), int) << "wrong " << child;
    }
  }
  CSerAtomPlainBuffer other = ModuleSpecAtom();
  other.InitAtom(MakeAtomCode("sCmX"));
  EXPECT_THROW(ReadModuleSpecAtom(other.GetRef()), int);
}

TEST(AtomChannelTest, ANullSideIsAPointerError) {
  CCountedPtr<CDataPipe> pipe(new CDataPipe(MakeCountedAtomTraits()));
  const CDataPushSocketPtr push(pipe.Get());
  const CDataPullSocketPtr pull(pipe.Get());
  const std::pair<CDataPushSocketPtr, CDataPullSocketPtr> sides[] = {
      {nullptr, pull}, {push, nullptr}, {nullptr, nullptr}};
  for (const auto& [writer, reader] : sides) {
    try {
      MakeAtomStreamChannel(writer, reader);
      ADD_FAILURE() << "no throw";
    } catch (...) {
      EXPECT_EQ(CodeOfCurrentException(), kResultPointer);
    }
  }
  EXPECT_NE(MakeAtomStreamChannel(push, pull), nullptr);
}
