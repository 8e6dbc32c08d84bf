/*
 * Checks how Direct3D 11 frames and their share records are written as atoms and read back. The
 * first tests need no graphics device: they build records from vector lines, write them into three
 * kinds of atom storage and compare bytes, or read atoms without a usable device, so that the code
 * thrown shows how far the reader got. The fixture tests register the serializations, create a
 * real device and go through the registry callbacks, pointer fields and the opening of a shared
 * texture. They skip, with a reason, where the machine has no device or no shared handles.
 */
#include "frames/directx/direct3d11_frame_atoms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/result.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/testing/fake_frame.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;

// The result constants are cast once to int32_t, the type in which ReadCode and the tests compare
// thrown codes.
constexpr int32_t kLayoutError = static_cast<int32_t>(kSerLayoutError);
constexpr int32_t kWrongSerialization = static_cast<int32_t>(kSerWrongSerialization);
constexpr int32_t kPointer = static_cast<int32_t>(kResultPointer);
constexpr int32_t kAtomsFail = static_cast<int32_t>(kResultFail);
constexpr uint32_t kParentCode = MakeAtomCode("Prnt");
const char kVectors[] = "direct3d11_frame_atom_vectors";

// Takes GetTotalSize bytes from the atom's start. The result is a copy, so it stays valid after
// the storage behind the ref is gone; ShareAtom depends on that.
Bytes BytesOf(const CSerAtomRef& atom) { return Bytes(atom.GetData(), atom.GetData() + atom.GetTotalSize()); }

// std::stoull throws on text without a leading hex number, so a malformed vector field ends the
// test instead of passing as zero.
uint64_t Hex64(const std::string& text) { return std::stoull(text, nullptr, 16); }

// The handles in the vectors are plain numbers to be carried through an atom. The tests that use
// them do not open them.
HANDLE HandleOf(const std::string& hex) { return reinterpret_cast<HANDLE>(uintptr_t(Hex64(hex))); }

// The share record of a "share" vector line (index, name, handles, GUID).
CDirect3D11ShareInfo ShareFromLine(const atom_test::VectorLine& v) {
  CDirect3D11ShareInfo share;
  const Bytes name = FromHex(v.fields[1]);
  // The length is passed explicitly because the decoded bytes carry no terminator.
  share.mName.Assign(reinterpret_cast<const char*>(name.data()), int32_t(name.size()));
  share.mSharedHandle = HandleOf(v.fields[2]);
  share.mNTHandle = HandleOf(v.fields[3]);
  share.mSourceProcess = HandleOf(v.fields[4]);
  const Bytes guid = FromHex(v.fields[5]);
  // The field must hold at least 16 bytes: memcpy takes sizeof(GUID) whatever the size of guid.
  std::memcpy(&share.mDecoderProfile, guid.data(), sizeof(GUID));
  return share;
}

// Keep the order of the result: a frame vector names its share by position in this list.
std::vector<atom_test::VectorLine> ShareLines() { return ReadVectors(kVectors, "share", 7, false); }

// The '11ti' atom of share, the same from all three storages.
Bytes ShareAtom(const CDirect3D11ShareInfo& share) {
  Bytes bytes[3];
  int32_t i = 0;
  // Takes the parent by value, so one generic lambda serves three storage types and each call
  // works on its own new parent.
  auto append = [&](auto parent) {
    parent.InitAtom(kParentCode);
    AppendDirect3D11ShareInfoAtom(parent, share);
    CSerAtomCursor cursor(parent.GetRef());
    const CSerAtomRef child = cursor.NextItem();
    // The parent must hold exactly one child, so the second step of the cursor has to come back
    // null.
    EXPECT_TRUE(cursor.NextItem().IsNull());
    // The bytes are copied before the parent dies at the end of the call. A null child becomes an
    // empty vector, which fails the caller's comparison instead of being read through.
    bytes[i++] = child.IsNull() ? Bytes() : BytesOf(child);
  };
  append(CSerAtom());
  append(CSerAtomExt8Buffer());
  append(CSerAtomPlainBuffer());
  // EXPECT and not ASSERT, because gtest's ASSERT macros do not compile in a function that returns
  // a value.
  EXPECT_EQ(bytes[1], bytes[0]);
  EXPECT_EQ(bytes[2], bytes[0]);
  return bytes[0];
}

// The 'D11f' atom of (spec, share), the same from all three storages.
Bytes FrameAtom(const CAbstractFrameSpec& spec, const CDirect3D11ShareInfo& share) {
  CSerAtom a;
  CSerAtomExt8Buffer b;
  CSerAtomPlainBuffer c;
  // No InitAtom comes first here, unlike in ShareAtom: the frame writer starts the top-level atom
  // itself.
  WriteDirect3D11FrameAtom(spec, share, a);
  WriteDirect3D11FrameAtom(spec, share, b);
  WriteDirect3D11FrameAtom(spec, share, c);
  EXPECT_EQ(BytesOf(b.GetRef()), BytesOf(a.GetRef()));
  EXPECT_EQ(BytesOf(c.GetRef()), BytesOf(a.GetRef()));
  return BytesOf(a.GetRef());
}

// The code reading atom with devices throws (0 when it returns).
int32_t ReadCode(const Bytes& atom, CAbstractFrameDeviceSet* devices) {
  // The ref points into atom's bytes, which must outlive the read. The auxiliary argument is null
  // throughout, so the result depends on the atom and the device set alone.
  return ThrownCode([&] { ReadDirect3D11FrameAtomWithDevices(CSerAtomRef(atom.data()), devices, nullptr); });
}

TEST(Direct3D11FrameAtoms, ShareAtomsMatchTheModelAndReadBack) {
  const auto lines = ShareLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& v : lines) {
    SCOPED_TRACE("share " + v.fields[0]);
    const CDirect3D11ShareInfo share = ShareFromLine(v);
    const Bytes atom = ShareAtom(share);
    EXPECT_EQ(atom, FromHex(v.fields[6]));

    CDirect3D11ShareInfo read;
    // Preset to a value that the atom does not hold, so the -1 expected below shows that the
    // reader resets the slice and does not merely leave it.
    read.mArraySlice = 5;
    // The cursor runs over the items inside the share atom, not over a parent's children as in
    // ShareAtom.
    CSerAtomCursor cursor{CSerAtomRef(atom.data())};
    ReadDirect3D11ShareInfoAtom(cursor, read);
    EXPECT_STREQ(read.mName.GetText(), share.mName.GetText());
    EXPECT_EQ(read.mSharedHandle, share.mSharedHandle);
    EXPECT_EQ(read.mNTHandle, share.mNTHandle);
    EXPECT_EQ(read.mSourceProcess, share.mSourceProcess);
    EXPECT_EQ(std::memcmp(&read.mDecoderProfile, &share.mDecoderProfile, sizeof(GUID)), 0);
    EXPECT_EQ(read.mArraySlice, -1);  // the slice does not travel
  }
  // A texture without a name: the text item is one NUL byte.
  const Bytes unnamed = ShareAtom(CDirect3D11ShareInfo());
  // Bytes 8 to 16 are compared below, which needs a size of at least 17. ASSERT stops the test
  // before the iterators could pass the end.
  ASSERT_GE(unnamed.size(), 17u);
  const uint8_t textItem[] = {0x30, 0x00, 0x00, 0x44, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(unnamed.begin() + 8, unnamed.begin() + 17), Bytes(std::begin(textItem), std::end(textItem)));
}

TEST(Direct3D11FrameAtoms, FrameAtomsMatchTheModel) {
  const auto shares = ShareLines();
  const auto lines = ReadVectors(kVectors, "frame", 6, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& v : lines) {
    SCOPED_TRACE(v.fields[0]);
    // The line gives type, subtype, map mode; the constructor wants map mode before subtype, hence
    // fields 1, 3, 2. Type and subtype are hexadecimal, the mode is decimal.
    const CAbstractFrameSpec spec(static_cast<CAbstractFrameType>(Hex64(v.fields[1])), nullptr,
                                  static_cast<CAbstractFrameMapMode>(std::stoi(v.fields[3])),
                                  static_cast<CAbstractFrameSubtype>(Hex64(v.fields[2])));
    // at() throws when a frame line names a share beyond the list, so the two sets of vectors
    // cannot drift apart unnoticed.
    const CDirect3D11ShareInfo share = ShareFromLine(shares.at(std::stoul(v.fields[4])));
    EXPECT_EQ(FrameAtom(spec, share), FromHex(v.fields[5]));
  }
}

TEST(Direct3D11FrameAtoms, DecoderOutputSpecsAreWrittenAsPlainTextures) {
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    CAbstractFrameType writtenType;
    CAbstractFrameSubtype writtenSubtype;
  };
  // In the first two cases the D3D11 decoder subtype becomes Default, and type Any becomes
  // Direct3D11. The other three come back unchanged: Default, Any and the D3D9 decoder subtype are
  // kept as they are.
  for (const Case& c : {Case{kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder, kFrameTypeDirect3D11, kFrameSubtypeDefault},
                        Case{kFrameTypeAny, kFrameSubtypeD3D11VideoDecoder, kFrameTypeDirect3D11, kFrameSubtypeDefault},
                        Case{kFrameTypeDirect3D11, kFrameSubtypeDefault, kFrameTypeDirect3D11, kFrameSubtypeDefault},
                        Case{kFrameTypeDirect3D11, kFrameSubtypeAny, kFrameTypeDirect3D11, kFrameSubtypeAny},
                        Case{kFrameTypeDirect3D11, kFrameSubtypeD3D9VideoDecoder, kFrameTypeDirect3D11, kFrameSubtypeD3D9VideoDecoder}}) {
    // The traits come from the shared test spec, so type and subtype are what varies between
    // cases. Map mode and format must pass through untouched.
    const CAbstractFrameSpec spec =
        CAbstractFrameSpec(c.type, nullptr, TestDirect3D11Spec(kFormatNV12, kMapModeTarget).GetTraits(),
                           kMapModeTarget, c.subtype);
    const CAbstractFrameSpec written = Direct3D11FrameAtomSpec(spec);
    EXPECT_EQ(written.GetFrameType(), c.writtenType);
    EXPECT_EQ(written.GetSubtype(), c.writtenSubtype);
    EXPECT_EQ(written.GetMapMode(), kMapModeTarget);
    EXPECT_EQ(written.GetTraits().GetFormatId(), kFormatNV12);
  }
}

TEST(Direct3D11FrameAtoms, ReaderIsStrict) {
  // Without a device set a well-formed Direct3D11/Default atom gets as far
  // as the device: E_POINTER.
  const auto lines = ReadVectors(kVectors, "read", 3, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& v : lines) {
    SCOPED_TRACE(v.fields[0]);
    // Parsed as unsigned and then cast, because failure codes have the top bit set: 8C010003 does
    // not fit a signed 32-bit parse.
    const int32_t model = static_cast<int32_t>(std::stoul(v.fields[2], nullptr, 16));
    // A model code of 0 stands for a well-formed atom and turns into kPointer. Another code is
    // expected as it is, which also shows that the atom was refused before the device was looked
    // for.
    EXPECT_EQ(ReadCode(FromHex(v.fields[1]), nullptr), model == 0 ? kPointer : model);
  }
}

TEST(Direct3D11FrameAtoms, ReaderOpensOnlyDirect3D11DefaultSpecs) {
  const auto lines = ReadVectors(kVectors, "frame", 6, false);
  ASSERT_FALSE(lines.empty());
  // (case, what reading its atom gives with no device set)
  const std::pair<const char*, int32_t> expected[] = {
      {"target_default", kPointer}, {"decoder_output", kPointer}, {"any_subtype", kAtomsFail},
      {"memory_kept", kAtomsFail},       {"decoder_subtype_other_type", kPointer}};
  // decoder_output gets as far as the device because the writer already turned its subtype into
  // Default. any_subtype keeps Any in the atom and is refused.
  for (const auto& [name, code] : expected) {
    SCOPED_TRACE(name);
    // Without this flag, a case name missing from the vectors would match no line and pass
    // unchecked.
    bool found = false;
    for (const auto& v : lines) {
      if (v.fields[0] != name) continue;
      found = true;
      EXPECT_EQ(ReadCode(FromHex(v.fields[5]), nullptr), code);
    }
    EXPECT_TRUE(found);
  }
  // An empty device set has no Direct3D 11 device.
  const CAbstractFrameDeviceSetPtr empty(new CAbstractFrameDeviceSet(nullptr, false, CRelayLoggerPtr()));
  // Relies on the first frame vector being a Direct3D11/Default atom; another kind would be
  // refused before the set is asked for a device.
  EXPECT_EQ(ReadCode(FromHex(lines.at(0).fields[5]), empty.Get()), kPointer);
}

// The adapters of the test statics: none.
class CTestStatics : public UAbstractStatics {
 public:
  CTestStatics() : UAbstractStatics(CRelayLoggerPtr(), nullptr) {}
  void UpdateAdapterIDSet() override {}
};

TEST(Direct3D11FrameAtoms, ReaderChecksItsArgumentsAndTheHub) {
  const auto lines = ReadVectors(kVectors, "frame", 6, false);
  ASSERT_FALSE(lines.empty());
  const Bytes atom = FromHex(lines.at(0).fields[5]);  // Direct3D11/Default
  const CSerAtomRef ref(atom.data());
  Bytes other = atom;
  // Flipping one bit of the first byte changes the atom's code and leaves the size and items
  // valid, so the code alone can be the reason for a refusal.
  other[0] ^= 1;  // another code
  const CSerAtomRef otherRef(other.data());

  CCountedObjectPtr aux(new CFakeFrameDevice);
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(ref, &aux, nullptr); }), kAtomsFail);
  // Both the filled auxiliary slot and the code are wrong here. kAtomsFail shows that the slot is
  // checked first; with an empty slot the same atom gives kLayoutError.
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(otherRef, &aux, nullptr); }), kAtomsFail);
  CCountedObjectPtr none;
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(otherRef, &none, nullptr); }), kLayoutError);
  // The device set is null as well, and the layout error still wins: the code is checked before
  // the device.
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtomWithDevices(otherRef, nullptr, nullptr); }), kLayoutError);
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(ref, &none, nullptr); }), kPointer);

  // The registered reader: the process has no interop hub yet.
  CCountedObjectPtr out(new CFakeFrameDevice);
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameEntry(out, ref, &none); }), kPointer);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameEntry(out, ref, &aux); }), kAtomsFail);

  // A hub whose device set has no Direct3D 11 device.
  const CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, CRelayLoggerPtr()));
  const UAbstractHubPtr hub(new UAbstractHub(UAbstractStaticsPtr(new CTestStatics), devices));
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(ref, nullptr, hub); }), kPointer);
}

class Direct3D11FrameAtomsDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Runs before the test bodies because they look the class up by name and use
    // DescribeCountedObject and SerializeCountedObject. SetUp runs per test, so registration must
    // stand being repeated.
    RegisterDirect3D11FrameSerializations();
    std::string reason;
    device_ = MakeTestDirect3D11Device(logger_, reason);
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the bodies may use
    // device_ and devices_ without checking them.
    if (!device_) GTEST_SKIP() << reason;
    devices_ = new CAbstractFrameDeviceSet(nullptr, false, logger_);
    ASSERT_TRUE(devices_->AddDevice(CAbstractFrameDevicePtr(device_.Get())));
  }

  // Returns null when the device makes no frame or one of another class. It can only EXPECT, since
  // it returns a value, so callers must ASSERT on the result.
  CDirect3D11FramePtr MakeFrame(CAbstractFrameMapMode mode) {
    const CCountedPtr<CAbstractFrame> made = device_->MakeFrame(TestDirect3D11Spec(kFormatRGBA, mode));
    EXPECT_TRUE(made) << recorder_->Joined();
    return SignatureDynamicCast<CDirect3D11Frame>(made);
  }

  // Must stay declared before logger_, whose initializer takes this recorder.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11DevicePtr device_;
  CAbstractFrameDeviceSetPtr devices_;
};

TEST_F(Direct3D11FrameAtomsDeviceTest, RegistryCallbacks) {
  const CDirect3D11FramePtr frame = MakeFrame(kMapModeTarget);
  ASSERT_TRUE(frame);
  // A valid frame of another class, for the calls that must refuse it.
  const CCountedObjectPtr fake(new CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice)));

  const CCountedSerialization* entry = FindCountedSerializationByTypeName("CDirect3D11Frame");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->customCode, kDirect3D11FrameAtomCode);
  EXPECT_EQ(entry->reader, &ReadDirect3D11FrameEntry);

  // Checker.
  CSerAtomPlainBuffer d11f;
  // An atom with a code and no items is enough: the checker accepts it without asking for the
  // contents.
  d11f.InitAtom(kDirect3D11FrameAtomCode);
  CSerAtomPlainBuffer other;
  other.InitAtom(kDirect3D11ShareInfoAtomCode);
  EXPECT_TRUE(CheckDirect3D11FrameEntry(d11f.GetRef()));
  EXPECT_FALSE(CheckDirect3D11FrameEntry(other.GetRef()));
  EXPECT_FALSE(CheckDirect3D11FrameEntry(CSerAtomRef()));

  // Describer: the class, the base class, the frame's own description.
  CStringBuilder text;
  // The seeded "<" shows that the describer appends to the text. The registry's version starts
  // empty, so it is compared from the second character on.
  text << "<";
  EXPECT_TRUE(DescribeDirect3D11FrameEntry(text, frame.Get()));
  CStringBuilder own;
  frame->Print(own);
  EXPECT_EQ(std::string(text.GetText()),
            std::string("<[CDirect3D11Frame @CAbstractFrame:") + own.GetText() + "]");
  CStringBuilder viaRegistry;
  EXPECT_TRUE(DescribeCountedObject(viaRegistry, frame.Get()));
  EXPECT_STREQ(viaRegistry.GetText(), text.GetText() + 1);
  CStringBuilder untouched;
  EXPECT_FALSE(DescribeDirect3D11FrameEntry(untouched, fake.Get()));
  EXPECT_FALSE(DescribeDirect3D11FrameEntry(untouched, nullptr));
  EXPECT_TRUE(untouched.IsEmpty());

  // Hasher: a frame adds nothing.
  CMD5Hash hash;
  EXPECT_TRUE(HashDirect3D11FrameEntry(hash, frame.Get()));
  // True together with an unchanged hash means that the object was accepted and contributed
  // nothing.
  EXPECT_EQ(hash.Compare(CMD5Hash()), 0);
  EXPECT_FALSE(HashDirect3D11FrameEntry(hash, fake.Get()));

  // Writers: 0x8C010003 for a null object or another class, the auxiliary
  // slot emptied first.
  CCountedObjectPtr aux(new CFakeFrameDevice);
  CSerAtom atom;
  EXPECT_EQ(ThrownCode([&] { WriteDirect3D11FrameEntry(atom, nullptr, &aux); }), kWrongSerialization);
  EXPECT_EQ(aux, nullptr);
  CSerAtomExt8Buffer ext;
  EXPECT_EQ(ThrownCode([&] { WriteDirect3D11FrameEntry(ext, fake.Get(), nullptr); }), kWrongSerialization);
  CSerAtomPlainBuffer plain;
  EXPECT_EQ(ThrownCode([&] { WriteDirect3D11FrameEntry(plain, fake.Get(), nullptr); }), kWrongSerialization);
  // The direct writer answers a null frame with the pointer code, where the registered entry above
  // gives the wrong-serialization code.
  EXPECT_EQ(ThrownCode([&] { WriteDirect3D11FrameAtom(static_cast<CDirect3D11Frame*>(nullptr), plain); }), kPointer);
}

TEST_F(Direct3D11FrameAtomsDeviceTest, OnlyAFieldOfTheFrameClassReadsTheAtom) {
  // A 'D11f' atom in a 'CCPt' field: a field of a base class refuses it
  // before any reader runs; a field of the class reaches the reader, which
  // has no hub.
  const CAbstractFrameSpec spec = TestDirect3D11Spec(kFormatRGBA, kMapModeTarget);
  CSerAtomPlainBuffer frameAtom;
  WriteDirect3D11FrameAtom(spec, CDirect3D11ShareInfo(), frameAtom);
  CSerAtomPlainBuffer envelope;
  envelope.InitAtom(kCountedPointerAtomCode);
  // The envelope holds the code of the class first and the object's atom after it.
  envelope.AppendUInt32Item(kDirect3D11FrameAtomCode);
  envelope.AppendChild(frameAtom.GetRef());
  CSerAtomPlainBuffer parent;
  parent.InitAtom(kParentCode);
  parent.AppendChild(envelope.GetRef());

  // A new cursor per call starts at the parent's first item again, so one failed read cannot
  // influence the next.
  auto read = [&](auto field) {
    return ThrownCode([&] {
      CSerAtomCursor cursor(parent.GetRef());
      field(cursor);
    });
  };
  const int32_t notSubclass = static_cast<int32_t>(kSerNotSubclass);
  EXPECT_EQ(read([](CSerAtomCursor& c) { ReadCountedPointerField<CAbstractFrame>(c, kDirect3D11FrameAtomCode); }),
            notSubclass);
  EXPECT_EQ(read([](CSerAtomCursor& c) { ReadCountedPointerField<CCountedObject>(c, kDirect3D11FrameAtomCode); }),
            notSubclass);
  EXPECT_EQ(read([](CSerAtomCursor& c) { ReadCountedPointerField<CDirect3D11Frame>(c, kDirect3D11FrameAtomCode); }),
            kPointer);
}

TEST_F(Direct3D11FrameAtomsDeviceTest, OpeningTheSharedTexture) {
  // A record whose handle names no shared texture: the opening's own
  // failure comes back from the reader.
  CDirect3D11ShareInfo bogus;
  bogus.mSharedHandle = reinterpret_cast<HANDLE>(uintptr_t(0x40000042));
  bogus.mSourceProcess = GetCurrentProcess();
  CSerAtomPlainBuffer atom;
  WriteDirect3D11FrameAtom(TestDirect3D11Spec(kFormatRGBA, kMapModeTarget), bogus, atom);
  const int32_t code = ThrownCode(
      [&] { ReadDirect3D11FrameAtomWithDevices(atom.GetRef(), devices_.Get(), nullptr); });
  // Which failure comes back is up to Direct3D, so the sign is checked and not a fixed code.
  EXPECT_LT(code, 0);
  EXPECT_NE(code, kPointer);  // the device was found
  // The same through a hub with that device set.
  const UAbstractHubPtr hub(new UAbstractHub(UAbstractStaticsPtr(new CTestStatics), devices_));
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameAtom(atom.GetRef(), nullptr, hub); }), code);

  // A frame of this device, written through the registry and opened again.
  const CDirect3D11FramePtr frame = MakeFrame(kMapModeTarget);
  ASSERT_TRUE(frame);
  CDirect3D11ShareInfo share;
  // Asked separately from the writer, so the test knows beforehand whether writing can succeed on
  // this machine.
  const HRESULT shared = frame->GetShareInfo(share, GetUseNTHandleSharing());
  CSerAtom written;
  const int32_t writeCode = ThrownCode([&] { SerializeCountedObject(written, frame.Get(), true); });
  if (FAILED(shared) || share.mSharedHandle == nullptr) {
    // The writer throws what the share record answered.
    if (FAILED(shared)) {
      EXPECT_EQ(writeCode, int32_t(shared));
    }
    GTEST_SKIP() << "Direct3D 11 here has no shared texture handles (GetSharedHandle answered "
                 << ResultName(shared) << ", 0x" << std::hex << uint32_t(shared) << ")";
  }
  ASSERT_EQ(writeCode, 0);
  // Opened through the same device set, so the device that made the texture is also the one that
  // opens it.
  const CDirect3D11FramePtr opened =
      ReadDirect3D11FrameAtomWithDevices(written.GetRef(), devices_.Get(), nullptr);
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->GetTexture(), nullptr);
  EXPECT_EQ(opened->GetSpec().GetTraits().GetFormatId(), kFormatRGBA);
}

}  // namespace
