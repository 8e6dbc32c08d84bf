#include "frames/frame_spec_atoms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoms/serializers/frame_atoms.h"
#include "atoms/testing/atom_vectors.h"
#include "base/objects/result.h"
#include "base/text/md5_hash.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using CFakePtr = CCountedPtr<CFakeAdapterID>;

constexpr uint32_t kParentCode = MakeAtomCode("Prnt");
constexpr int32_t kLayoutError = static_cast<int32_t>(kSerLayoutError);

// The fake adapter of a vector line's adapter field: "-" for none, else
// <serial>,<maker>,<name hex>.
CFakePtr FakeFromField(const std::string& field) {
  if (field == "-") return nullptr;
  const size_t first = field.find(',');
  const size_t second = field.find(',', first + 1);
  const Bytes name = FromHex(field.substr(second + 1));
  return CFakePtr(new CFakeAdapterID(
      static_cast<CAbstractGPUManufacturer>(std::stol(field.substr(first + 1, second - first - 1))),
      std::string(name.begin(), name.end()).c_str(), static_cast<int32_t>(std::stol(field.substr(0, first)))));
}

Bytes BytesOf(const CSerAtomRef& atom) { return Bytes(atom.GetData(), atom.GetData() + atom.GetTotalSize()); }

// The one child that write added to a parent of Storage (after an item the
// parent already held).
template <class Storage, class Write>
Bytes AppendedIn(Write write) {
  Storage parent;
  parent.InitAtom(kParentCode);
  parent.AppendInt32Item(7);
  write(parent);
  CSerAtomCursor cursor(parent.GetRef());
  cursor.NextItem();
  const CSerAtomRef child = cursor.NextItem();
  EXPECT_FALSE(child.IsNull());
  EXPECT_TRUE(cursor.NextItem().IsNull());
  return child.IsNull() ? Bytes() : BytesOf(child);
}

template <class Write>
Bytes AppendedEverywhere(Write write) {
  const Bytes bytes = AppendedIn<CSerAtom>(write);
  EXPECT_EQ(AppendedIn<CSerAtomExt8Buffer>(write), bytes);
  EXPECT_EQ(AppendedIn<CSerAtomPlainBuffer>(write), bytes);
  return bytes;
}

Bytes AdapterAtom(CAbstractAdapterID* adapter) {
  return AppendedEverywhere([&](auto& parent) { WriteAdapterIDAtom(parent, adapter); });
}

// The 'cAFs' atom of spec, the same from all three storages and from both
// the appending and the filling writer.
Bytes SpecAtom(const CAbstractFrameSpec& spec) {
  const Bytes bytes = AppendedEverywhere([&](auto& parent) { AppendFrameSpecAtom(parent, spec); });
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kFrameSpecAtomCode);
  WriteFrameSpecAtom(spec, atom);
  EXPECT_EQ(BytesOf(atom.GetRef()), bytes);
  return bytes;
}

CAbstractAdapterIDPtr ReadAdapter(const Bytes& atom, CAbstractAdapterIDSet* set) {
  CSerAtomCursor cursor{CSerAtomRef(atom.data())};
  return ReadAdapterIDAtom(cursor, set);
}

void ReadSpec(const Bytes& atom, CAbstractAdapterIDSet* set, CAbstractFrameSpec& spec) {
  CSerAtomCursor cursor{CSerAtomRef(atom.data())};
  ReadFrameSpecAtom(cursor, set, spec);
}

// An adapter set of fakes, numbered as the frame library numbers them.
struct FakeAdapters {
  CAbstractAdapterIDSetPtr set{new CAbstractAdapterIDSet};
  std::vector<CFakePtr> ids;

  CFakeAdapterID* Add(CAbstractGPUManufacturer maker, const char* name, int32_t serial) {
    ids.emplace_back(new CFakeAdapterID(maker, name, serial));
    EXPECT_TRUE(set->AddAdapterID(ids.back()));
    ids.back()->SetIndexInSet(set, static_cast<int32_t>(ids.size()) - 1, 0);
    return ids.back();
  }
  void Add(const CFakePtr& adapter) {
    ids.push_back(adapter);
    EXPECT_TRUE(set->AddAdapterID(adapter));
  }
};

// The oracle's 'AdaI' atoms byte for byte; an adapter reads back as itself
// from a set that holds it among others.
TEST(FrameSpecAtomsTest, AdapterIdentityMatchesTheOracle) {
  const auto lines = ReadVectors("frame_spec_atom_vectors", "adai", 2, false);
  ASSERT_EQ(lines.size(), 5u);
  FakeAdapters local;
  local.Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 3060", 1);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const CFakePtr adapter = FakeFromField(line.fields[0]);
    const Bytes expected = FromHex(line.fields[1]);
    EXPECT_EQ(AdapterAtom(adapter), expected);
    if (adapter != nullptr) local.Add(adapter);
    EXPECT_EQ(ReadAdapter(expected, local.set).Get(), adapter.Get());
  }
}

// No adapter: the fresh MD5 state, maker 0 and a text of one NUL, read back
// as no adapter, even without an adapter set.
TEST(FrameSpecAtomsTest, NoAdapter) {
  const Bytes atom = AdapterAtom(nullptr);
  Bytes fresh;
  {
    CSerAtomPlainBuffer hash;
    hash.InitAtom(kMD5HashAtomCode);
    WriteMD5HashAtom(CMD5Hash(), hash);
    fresh = BytesOf(hash.GetRef());
  }
  CSerAtomCursor cursor{CSerAtomRef(atom.data())};
  EXPECT_EQ(BytesOf(cursor.TakeItem(kMD5HashAtomCode)), fresh);
  EXPECT_EQ(ReadUInt32Item(cursor.TakeItem(kSerItemUInt32)), 0u);
  const CSerAtomRef text = cursor.TakeItem(kSerItemText);
  ASSERT_EQ(text.GetPayloadSize(), 1u);
  EXPECT_EQ(text.GetPayload()[0], 0);
  EXPECT_TRUE(cursor.NextItem().IsNull());

  EXPECT_EQ(ReadAdapter(atom, nullptr), nullptr);
  FakeAdapters local;
  local.Add(kGPUManufacturerIntel, "Intel(R) UHD Graphics 770", 1);
  EXPECT_EQ(ReadAdapter(atom, local.set), nullptr);
}

// Which local adapter a remote identity lands on: the first hit of identity
// hash, then printed name, then the first of the maker, then index 0.
TEST(FrameSpecAtomsTest, ResolutionOrder) {
  FakeAdapters local;
  CFakeAdapterID* intel = local.Add(kGPUManufacturerIntel, "Intel(R) UHD Graphics 770", 10);
  CFakeAdapterID* nvidiaA = local.Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090", 11);
  CFakeAdapterID* nvidiaB = local.Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 3060", 12);
  CFakeAdapterID* amd = local.Add(kGPUManufacturerAMD, "AMD Radeon RX 7900", 13);

  struct Case {
    const char* what;
    CAbstractGPUManufacturer maker;
    const char* name;
    int32_t serial;
    CAbstractAdapterID* expected;
  };
  const Case cases[] = {
      // Same identity hash: wins over a name and maker pointing elsewhere
      // (the fakes hash serial and name, so a twin of B hashes as B).
      {"hash hit", kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 3060", 12, nvidiaB},
      {"hash miss, name hit", kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 3060", 99, nvidiaB},
      {"name hit across makers", kGPUManufacturerIntel, "AMD Radeon RX 7900", 99, amd},
      {"neither: first of the maker", kGPUManufacturerNVIDIA, "NVIDIA GeForce GTX 1080", 99, nvidiaA},
      {"nameless: first of the maker", kGPUManufacturerAMD, "", 99, amd},
      {"maker 0, no name match: index 0", kGPUManufacturerUnknown, "Virtual Display", 99, intel},
      {"unknown maker value: index 0", static_cast<CAbstractGPUManufacturer>(77), "", 5, intel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CFakePtr remote(new CFakeAdapterID(c.maker, c.name, c.serial));
    const Bytes atom = AdapterAtom(remote);
    EXPECT_EQ(ReadAdapter(atom, local.set).Get(), c.expected);
    const CAbstractAdapterIDSetPtr empty(new CAbstractAdapterIDSet);
    EXPECT_EQ(ReadAdapter(atom, empty), nullptr);
    EXPECT_EQ(ThrownCode([&] { ReadAdapter(atom, nullptr); }), static_cast<int32_t>(kResultPointer));
  }
}

// Statics that hold a given adapter set, and the hub a process getter hands out.
class CSetStatics : public UAbstractStatics {
 public:
  explicit CSetStatics(const CAbstractAdapterIDSetPtr& set) : UAbstractStatics(nullptr, nullptr) {
    SetAdapterIDSet(set);
  }
  void UpdateAdapterIDSet() override {}
};
UAbstractHubPtr sProcessHub;

// Without a set of its own the reader resolves against the process hub's
// adapters, and asks for them only when the atom names an adapter.
TEST(FrameSpecAtomsTest, NullSetMeansTheProcessHubsAdapters) {
  FakeAdapters local;
  local.Add(kGPUManufacturerIntel, "Intel(R) UHD Graphics 770", 10);
  CFakeAdapterID* nvidia = local.Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090", 11);
  const CFakePtr remote(new CFakeAdapterID(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090", 11));
  const Bytes named = AdapterAtom(remote);
  const Bytes none = AdapterAtom(nullptr);

  static int32_t sAsked = 0;
  SetProcessHubGetter([] {
    ++sAsked;
    return sProcessHub;
  });
  sProcessHub = nullptr;  // a getter that has no hub yet
  EXPECT_EQ(ThrownCode([&] { ReadAdapter(named, nullptr); }), static_cast<int32_t>(kResultPointer));
  sProcessHub = UAbstractHubPtr(new UAbstractHub(new CSetStatics(nullptr), nullptr));  // no set
  EXPECT_EQ(ThrownCode([&] { ReadAdapter(named, nullptr); }), static_cast<int32_t>(kResultPointer));
  sProcessHub = UAbstractHubPtr(new UAbstractHub(new CSetStatics(local.set), nullptr));
  EXPECT_EQ(ReadAdapter(named, nullptr).Get(), nvidia);
  sAsked = 0;
  EXPECT_EQ(ReadAdapter(none, nullptr), nullptr);
  EXPECT_EQ(sAsked, 0);

  SetProcessHubGetter(nullptr);
  sProcessHub = nullptr;
  EXPECT_EQ(ThrownCode([&] { ReadAdapter(named, nullptr); }), static_cast<int32_t>(kResultPointer));
}

// The oracle's 'cAFs' atoms from every storage; read back against a set that
// holds the frame spec's adapter, the same frame spec with the very adapter
// object.
TEST(FrameSpecAtomsTest, FrameSpecMatchesTheOracle) {
  const auto lines = ReadVectors("frame_spec_atom_vectors", "spec", 7, false);
  ASSERT_EQ(lines.size(), 5u);
  FakeAdapters local;
  local.Add(kGPUManufacturerAMD, "AMD Radeon RX 7800", 1);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const auto type = static_cast<CAbstractFrameType>(std::stoul(line.fields[1], nullptr, 16));
    const auto subtype = static_cast<CAbstractFrameSubtype>(std::stoul(line.fields[2], nullptr, 16));
    const CFakePtr adapter = FakeFromField(line.fields[3]);
    const auto mode = static_cast<CAbstractFrameMapMode>(std::stoi(line.fields[4]));
    const Bytes expected = FromHex(line.fields[6]);
    CAbstractFrameSpec spec(type, adapter, mode, subtype);
    if (line.fields[5] != "-") {
      const Bytes traitsAtom = FromHex(line.fields[5]);
      CSerAtomCursor cursor{CSerAtomRef(traitsAtom.data())};
      CImageTraits traits;
      ReadImageTraitsAtom(cursor, traits);
      spec = CAbstractFrameSpec(type, adapter, traits, mode, subtype);
    }
    EXPECT_EQ(SpecAtom(spec), expected);

    if (adapter != nullptr) local.Add(adapter);
    CAbstractFrameSpec back(kFrameTypeMemoryBuffer, local.ids[0], kMapModeRead);
    ReadSpec(expected, local.set, back);
    EXPECT_EQ(back.GetAdapterID().Get(), adapter.Get());
    EXPECT_EQ(back.GetFrameType(), type);
    EXPECT_EQ(back.GetSubtype(), subtype);
    EXPECT_EQ(back.GetMapMode(), mode);
    EXPECT_EQ(back.HasTraits(), spec.HasTraits());
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(back.GetTraits(), spec.GetTraits()), 0);
    EXPECT_EQ(back, spec);
    EXPECT_EQ(SpecAtom(back), expected);
  }
}

// The frame spec takes over the adapter it read and lets go of the one it held.
TEST(FrameSpecAtomsTest, ReadingReplacesTheAdapter) {
  FakeAdapters local;
  CFakeAdapterID* wanted = local.Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090", 4);
  const CFakePtr held(new CFakeAdapterID(kGPUManufacturerIntel, "Intel(R) Arc(TM) A770", 5));
  const Bytes atom = SpecAtom(CAbstractFrameSpec(kFrameTypeDirect3D11, wanted));

  const int32_t heldBefore = held->GetReferenceCount();
  const int32_t wantedBefore = wanted->GetReferenceCount();
  {
    CAbstractFrameSpec spec(kFrameTypeDirect3D11, held);
    EXPECT_EQ(held->GetReferenceCount(), heldBefore + 1);
    ReadSpec(atom, local.set, spec);
    EXPECT_EQ(spec.GetAdapterID().Get(), wanted);
    EXPECT_EQ(held->GetReferenceCount(), heldBefore);
    EXPECT_EQ(wanted->GetReferenceCount(), wantedBefore + 1);
  }
  EXPECT_EQ(wanted->GetReferenceCount(), wantedBefore);
}

// Missing, misplaced or malformed children refuse with 0x8C010001 and leave
// the frame spec as it was; trailing children and a text without its NUL
// (read as no name) are accepted.
TEST(FrameSpecAtomsTest, ReaderIsStrict) {
  const auto lines = ReadVectors("frame_spec_atom_vectors", "read", 3, false);
  ASSERT_GE(lines.size(), 20u);
  FakeAdapters local;
  CFakeAdapterID* adapter = local.Add(kGPUManufacturerAMD, "AMD Radeon RX 7900", 3);
  CImageTraits traits;
  traits.SetSize(64, 48);
  const CAbstractFrameSpec before(kFrameTypeCuda, adapter, traits, kMapModeWrite, kFrameSubtypeDefault);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const Bytes atom = FromHex(line.fields[1]);
    const int32_t expected = static_cast<int32_t>(std::stoul(line.fields[2], nullptr, 16));
    CAbstractFrameSpec spec = before;
    EXPECT_EQ(ThrownCode([&] { ReadSpec(atom, local.set, spec); }), expected);
    if (expected != 0) {
      EXPECT_EQ(SpecAtom(spec), SpecAtom(before));
    } else {
      EXPECT_EQ(spec.GetAdapterID(), nullptr);
      EXPECT_EQ(spec.GetFrameType(), kFrameTypeMemoryBuffer);
    }
  }
}

}  // namespace
