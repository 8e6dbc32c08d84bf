/*
 * Tests how conversion steps between frames are chosen, built, printed, run and compared, with
 * fakes that record what reached them. Fake factories enter the global registry at static
 * initialisation, and each has a group number that equals a source picture width; it offers a cost
 * just for that width, so the tests share one registry without competing. The fixture's Make
 * builds nodes straight from a factory, and Execute on a root node runs its children and then
 * itself, each fake logging its name in a shared list. Frames that nobody supplies come from a
 * replaceable function behind the fake device set. That list and that function are global, so the
 * fixture resets them after each of its tests.
 */
#include "frames/convert/abstract_frame_conversion_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/frame_results.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

using Conversion = CAbstractFrameConversion;
using Source = CAbstractFrameConversionSource;
using Spec = CAbstractFrameSpec;
using FramePtr = CCountedPtr<CAbstractFrame>;
using NodePtr = CAbstractFrameConversionNodePtr;

constexpr uint32_t kAllCaps = (1u << 24) - 1;  // every scaling, colour, rotation, blending
// A single capability bit, at the position given by the scaling's enum value; the strict factory
// uses it so that a rotation is refused.
constexpr uint32_t kAutoOnly = 1u << kScalingAuto;

// Mapping answers kResultNotImpl, so no pixels can be reached through this frame. The tests tell
// frames apart by address.
class CNodeTestFrame : public CAbstractFrame {
 public:
  CNodeTestFrame(const Spec& spec, const CAbstractFrameDevicePtr& device) : CAbstractFrame(spec, device) {}
  // A frame built this way belongs to a store. PreparingFrames looks for that store through
  // GetStore, and also hands out such a frame as a new one to see it turned down.
  explicit CNodeTestFrame(const CAbstractFrameStorePtr& store) : CAbstractFrame(store) {}
  UlqResult DoMap(CImageBufferSpec&, CAbstractFrameMapMode) override { return kResultNotImpl; }
  UlqResult DoUnmap(int32_t) override { return kResultSuccess; }
};

class CStoreDevice : public CAbstractFrameDevice {
 public:
  CStoreDevice() : CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval) {}
  CAbstractFrameType GetFrameType() const override { return kFrameTypeMemoryBuffer; }
  // Clearing makes turns this into a device that can't deliver: the store gets a null frame, and
  // the error code reported for that can be checked.
  FramePtr MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override {
    return makes ? FramePtr(new CNodeTestFrame(store)) : FramePtr();
  }
  bool makes = true;
};

// What the fake nodes did, in order.
std::vector<std::string>& Performed() {
  // Built on first use, so the log exists whenever a node asks for it, whatever the order of
  // static initialisation.
  static std::vector<std::string> sLog;
  return sLog;
}

// Frames need a picture; every test frame has this one.
const CAbstractFrameSpec& FrameSpec() {
  static const CAbstractFrameSpec sSpec = [] {
    CImageTraits traits;
    traits.mFormat = CImageFormat(5);
    traits.mWidth = 32;
    traits.mHeight = 16;
    return CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, traits, kMapModeAny, kFrameSubtypeDefault);
  }();
  return sSpec;
}

CAbstractFrameDevicePtr& TestDevice() {
  static CAbstractFrameDevicePtr sDevice(new CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval));
  return sDevice;
}

// A converter whose new frames the test decides: its device set makes them
// with gNewFrames (null: none), and the converter's temporary frames come from
// stores on the device the test adds to the set.
namespace converter_fake {

// What the device set's MakeFrame answers. Tests run one at a time; set it in
// the test body and reset it at its end.
std::function<FramePtr(const Spec& spec)> gNewFrames;

class CFakeDeviceSet : public CAbstractFrameDeviceSet {
 public:
  CFakeDeviceSet() : CAbstractFrameDeviceSet(nullptr, false, nullptr) {}
  // The function is read at the moment of the call, so a test may install it after it has built
  // the converter.
  FramePtr MakeFrame(const Spec& spec) override { return gNewFrames ? gNewFrames(spec) : nullptr; }
  // Every spec goes to the test's device: the stores of temporary frames
  // are made on it.
  CAbstractFrameDevicePtr FindDeviceForSpecLocked(const Spec&) override { return GetDevice(0); }
};

// A converter over a fresh device set that lists device (when given).
CAbstractFrameConverterPtr MakeConverter(const CAbstractFrameDevicePtr& device = nullptr) {
  // A fresh set for each call keeps a device added for one converter out of another test's
  // lookups.
  CCountedPtr<CAbstractFrameDeviceSet> set(new CFakeDeviceSet);
  if (device) set->AddDevice(device);
  return CAbstractFrameConverterPtr(new CAbstractFrameConverter(set, nullptr));
}

}  // namespace converter_fake

// Performs by recording itself; a constructing step makes its destination.
class CFakeNode : public CAbstractFrameConversionNode {
 public:
  CFakeNode(const CAbstractFrameConversionBuildContext& context, CAbstractFrameConversionNodeFactory* factory)
      : CAbstractFrameConversionNode(context, factory) {}
  UlqResult Perform(CAbstractFrameConversionExecContext&, FramePtr& source, FramePtr& dest,
                    uint32_t flags) override {
    // Refused before anything is recorded, so a name in the log means that the node was given a
    // source frame.
    if (!source) return kResultPointer;
    // Gives each construct step a product of its own, which the tests can follow by address. An
    // assign step leaves dest alone and so shows which frame it was told to write.
    if (GetOpKind() == kOpKindConstruct) dest = new CNodeTestFrame(FrameSpec(), TestDevice());
    // Logged whatever result holds, so a node that is set to fail still appears in the log.
    Performed().push_back(GetName().GetText());
    // These plain pointers hold no reference, and the frame may be gone when the test looks at
    // them: compare them, don't dereference them.
    seenSource = source.Get();
    seenDest = dest.Get();
    seenFlags = flags;
    return result;
  }
  UlqResult result = kResultSuccess;
  CAbstractFrame* seenSource = nullptr;
  CAbstractFrame* seenDest = nullptr;
  uint32_t seenFlags = 0;
};

// Answers its cost only for conversions whose source picture is group
// pixels wide, so that the factories of one test never compete in another.
class CFakeFactory : public CAbstractFrameConversionNodeFactory {
 public:
  // Mind the order of the masks, opMask before aliasMask: 1, 2 means assign and blit, while 2, 1
  // would mean construct and alias.
  CFakeFactory(int32_t group, const char* name, uint32_t opMask, uint32_t aliasMask, int32_t sourceType,
               int32_t destType, int32_t sourceSubtype, int32_t destSubtype, int32_t sourceFormat,
               int32_t destFormat, uint32_t sourceModes, uint32_t destModes, uint32_t caps, int32_t cost)
      : CAbstractFrameConversionNodeFactory(name, opMask, aliasMask, sourceType, destType, sourceSubtype,
                                            destSubtype, sourceFormat, destFormat, sourceModes, destModes,
                                            caps, cost),
        mGroup(group) {}
  int32_t GetCost(const Conversion& c, CAbstractFrameConverter* converter) const override {
    // Counted before the width check, so the count tells that the registry visited this factory
    // even when it offers nothing.
    ++asked;
    // A cost of -1 means not applicable. The destination's width isn't looked at: a source 7001
    // pixels wide reaches group 7001 whatever it is converted to.
    if (c.mSource.mSpec.GetTraits().GetWidth() != mGroup) return -1;
    return CAbstractFrameConversionNodeFactory::GetCost(c, converter);
  }
  void MakeNode(NodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    // The node is tied to this factory: its name starts with the factory's name, and Compare tells
    // nodes apart by factory.
    out = new CFakeNode(context, this);
  }
  // Mutable because GetCost is const and still has to count.
  mutable int32_t asked = 0;

 private:
  int32_t mGroup;
};

// Registered at static initialisation, in this order, like a back-end's.
constexpr int32_t kOrderGroup = 7001;
// First, Second and Negative have the same types and formats and so share one bucket. Their order
// of definition decides the tie at cost 50, so moving these definitions changes what the registry
// tests must expect.
CFakeFactory gFirst(kOrderGroup, "First", 3, 3, kFrameTypeMetal, kFrameTypeQXAV, 0, 0, 3, 4, 0, 0, kAllCaps,
                    50);
CFakeFactory gSecond(kOrderGroup, "Second", 3, 3, kFrameTypeMetal, kFrameTypeQXAV, 0, 0, 3, 4, 0, 0, kAllCaps,
                     50);
CFakeFactory gNegative(kOrderGroup, "Negative", 3, 3, kFrameTypeMetal, kFrameTypeQXAV, 0, 0, 3, 4, 0, 0,
                       kAllCaps, -1);
// Alias mask 2 admits blits but not aliases. Wildcard types and formats of 0 put it in the bucket
// of key 1, and its cost of 10 beats the rest of the group wherever a blit is allowed.
CFakeFactory gWildBlit(kOrderGroup, "WildBlit", 3, 2, kFrameTypeAny, kFrameTypeAbstract, 0, 0, 0, 0, 0, 0,
                       kAllCaps, 10);
// Wildcard types with fixed formats: it lies in the bucket for formats 3 to 4, which conversions
// between other types with these formats reach too.
CFakeFactory gByFormat(kOrderGroup, "ByFormat", 3, 3, kFrameTypeAbstract, kFrameTypeAbstract, 0, 0, 3, 4, 0,
                       0, kAllCaps, 60);

constexpr int32_t kNodeGroup = 7002;
// The masks allow every kind, so this factory shows which kinds an undecided step prefers. Costs
// of 1 here and 100 for BlitAssign keep the two apart in sums, as in 100 + 1 + 1 = 102.
CFakeFactory gAliasConstruct(kNodeGroup, "AliasConstruct", 3, 3, kFrameTypeMemoryBuffer,
                             kFrameTypeMemoryBuffer, 0, 0, 0, 0, 0, 0, kAllCaps, 1);
CFakeFactory gBlitAssign(kNodeGroup, "BlitAssign", 1, 2, kFrameTypeMemoryBuffer, kFrameTypeMemoryBuffer, 0, 0,
                         0, 0, 0, 0, kAllCaps, 100);

// Tested through Accepts only: their costs never enter another test.
constexpr int32_t kAcceptGroup = 7003;
// Invalid on both sides acts as a rule and not as a type: source and destination must have the
// same type, whichever it is. Format 20 on both sides, as in SameFormat, asks the same of the
// formats, plane order included.
CFakeFactory gSameType(kAcceptGroup, "SameType", 3, 3, kFrameTypeInvalid, kFrameTypeInvalid, 0, 0, 0, 0, 0, 0,
                       kAllCaps, 1);
CFakeFactory gSameFormat(kAcceptGroup, "SameFormat", 3, 3, 0, 0, 0, 0, 20, 20, 0, 0, kAllCaps, 1);
CFakeFactory gBlitOnly(kAcceptGroup, "BlitOnly", 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, kAllCaps, 1);
// Limited on every point: assign only, one pair of types, a decoder source, a mode on each side
// and one scaling. The accepted step in the table meets all of these at once.
CFakeFactory gStrict(kAcceptGroup, "Strict", 1, 3, kFrameTypeDirect3D11, kFrameTypeMemoryBuffer,
                     kFrameSubtypeD3D11VideoDecoder, kFrameSubtypeDefault, 0, 0, kMapModeRead, kMapModeWrite,
                     kAutoOnly, 1);

// Registered like a back-end's (and, like theirs, gone only at exit); they
// touch only spans of conversions between pictures 7004 pixels wide.
constexpr int32_t kSpanGroup = 7004;
class CAddKind : public CAbstractFrameConversionSpanModifier {
 public:
  explicit CAddKind(int32_t type) : mType(type) {}
  void ModifySpan(CAbstractFrameConversionSpan& span) override {
    // Without the width check these kinds would turn up in any span that ApplySpanModifiers is run
    // on, since the modifiers are registered for the whole program.
    if (span.mConversion.mSource.mSpec.GetTraits().GetWidth() == kSpanGroup) span.AddIntermediateKind(mType, 1);
  }

 private:
  int32_t mType;
};
CAddKind gAddSeven(7);
CAddKind gAddEight(8);

// Callers pass a group number as the width to choose which fake factories or modifiers take part.
CImageTraits NodePicture(int32_t width, int32_t format = 5, uint32_t planeOrder = 0x123) {
  CImageTraits traits;
  traits.mFormat = CImageFormat(format, planeOrder);
  traits.mWidth = width;
  traits.mHeight = 16;
  return traits;
}

// Takes plain integers so that the case tables can mix enum names and numbers. The adapter is
// null, which is why the check of temporary frames builds a spec of its own.
Spec SpecOf(int32_t type, const CImageTraits& traits, int32_t mapMode = kMapModeAny,
            int32_t subtype = kFrameSubtypeDefault) {
  return Spec(CAbstractFrameType(type), nullptr, traits, CAbstractFrameMapMode(mapMode),
              CAbstractFrameSubtype(subtype));
}

// The kinds are plain integers too: in the tables 1, 2 reads as alias and construct, and 2, 1 as
// blit and assign.
Conversion Step(int32_t aliasKind, int32_t opKind, const Spec& source, const Spec& dest,
                const CImageConversionPars& pars = CImageConversionPars()) {
  return Conversion(Source(CAbstractFrameAliasKind(aliasKind), source), CAbstractFrameOpKind(opKind), dest,
                    nullptr, pars);
}

// Name T in the call when passing a fake node: the node would give CFakeNode and the method
// pointer CAbstractFrameConversionNode, and deduction fails when the two differ.
template <class T>
std::string PrintedNode(const T& node, void (T::*print)(CStringBuilder&) const) {
  CStringBuilder text;
  (node.*print)(text);
  return text.GetText();
}

TEST(ConversionFactoryKeys, PlainAndFoldedKeys) {
  // Expected values computed with python3.
  const struct {
    // The rows agree with a * 32768 + b * 2048 + c * 64 + d * 2 + 1 in unsigned 32-bit arithmetic:
    // 2, 5, 3, 4 gives 65536 + 10240 + 192 + 8 + 1 = 75977. Negative kinds wrap: -1, 0, 0, 0 gives
    // 2^32 - 32768 + 1 = 4294934529.
    int32_t a, b, c, d;
    uint32_t plain;
  } plain[] = {
      {2, 5, 3, 4, 75977u}, {0, 0, 0, 0, 1u},           {0, 0, 3, 4, 201u},
      {2, 5, 0, 0, 75777u}, {-1, 0, 0, 0, 4294934529u}, {0x7FFFFFFF, 1, 2, 3, 4294936711u},
  };
  for (const auto& c : plain) EXPECT_EQ(HashConversionKinds(c.a, c.b, c.c, c.d), c.plain) << c.a;

  const struct {
    // One wildcard in a pair sets both members of the pair to 0 before hashing. With the types
    // folded, 3 to 4 leaves 192 + 8 + 1 = 201 whatever the other type was.
    int32_t sourceType, destType, sourceFormat, destFormat;
    uint32_t key;
  } folded[] = {
      {2, 5, 3, 4, 75977u},                 // nothing folded
      {kFrameTypeAbstract, 5, 3, 4, 201u},  // a wildcard type folds both types
      {2, kFrameTypeInvalid, 3, 4, 201u},   // so does Invalid
      {2, 5, 20, 4, 75777u},                // format 20 folds both formats
      {2, 5, 3, 0, 75777u},                 // so does format 0
      {0, 11, 20, 20, 1u},                  // everything folded
  };
  for (const auto& c : folded)
    EXPECT_EQ(ComputeFactoryKey(c.sourceType, c.destType, c.sourceFormat, c.destFormat), c.key)
        << c.sourceType;

  // Factories must register under the same folded keys that a lookup computes. Metal to QXAV keeps
  // all four kinds, WildBlit folds to 0, 0, 0, 0 with key 1, and ByFormat loses its types.
  EXPECT_EQ(gFirst.GetKeyHash(), HashConversionKinds(kFrameTypeMetal, kFrameTypeQXAV, 3, 4));
  EXPECT_EQ(gWildBlit.GetKeyHash(), 1u);
  EXPECT_EQ(gByFormat.GetKeyHash(), HashConversionKinds(0, 0, 3, 4));
}

TEST(ConversionFactoryRegistry, BucketsListTheNewestFirst) {
  // The list runs against the order of definition: Negative, Second, First. Another factory
  // registered under this key would shift it.
  CAbstractFrameConversionNodeFactory* head = GetConversionFactoryBucket(gFirst.GetKeyHash());
  ASSERT_EQ(head, &gNegative);
  EXPECT_EQ(head->GetNext(), &gSecond);
  EXPECT_EQ(head->GetNext()->GetNext(), &gFirst);

  // A factory that goes takes its whole bucket with it: nothing points at it
  // afterwards. (Cuda to AMF with these formats is nobody else's bucket.)
  const uint32_t key = ComputeFactoryKey(kFrameTypeCuda, kFrameTypeAMF, 13, 14);
  // The bucket must be empty beforehand: that gives the null after the block its meaning, and no
  // other factory is dropped along with the two.
  ASSERT_EQ(GetConversionFactoryBucket(key), nullptr);
  {
    CFakeFactory gone(0, "Gone", 3, 3, kFrameTypeCuda, kFrameTypeAMF, 0, 0, 13, 14, 0, 0, kAllCaps, 1);
    CFakeFactory alsoGone(0, "AlsoGone", 3, 3, kFrameTypeCuda, kFrameTypeAMF, 0, 0, 13, 14, 0, 0, kAllCaps, 1);
    EXPECT_EQ(GetConversionFactoryBucket(key), &alsoGone);
  }
  EXPECT_EQ(GetConversionFactoryBucket(key), nullptr);
}

// A conversion can match factories under four keys: nothing folded, types folded, formats folded,
// or both. The lowest cost over all four wins, not the closest match: for a blit, WildBlit at 10
// beats Second at 50.
TEST(ConversionFactoryRegistry, CheapestFactoryOverTheFourBuckets) {
  const Spec metal = SpecOf(kFrameTypeMetal, NodePicture(kOrderGroup, 3));
  const Spec qxav = SpecOf(kFrameTypeQXAV, NodePicture(kOrderGroup, 4));
  int32_t cost = 0;
  // Alias: the blit-only wildcard is out, the format bucket's 60 is dearer,
  // and of First and Second at 50 the later registered, visited first, wins.
  EXPECT_EQ(FindBestFactory(Step(kAliasKindAlias, kOpKindConstruct, metal, qxav), nullptr, &cost), &gSecond);
  EXPECT_EQ(cost, 50);
  EXPECT_GT(gNegative.asked, 0);  // asked, but its cost of -1 never wins
  // Other types with the same formats reach the format bucket only.
  const Spec d2d = SpecOf(kFrameTypeDirect2D1, NodePicture(kOrderGroup, 3));
  EXPECT_EQ(FindBestFactory(Step(kAliasKindAlias, kOpKindConstruct, d2d, qxav), nullptr, &cost), &gByFormat);
  EXPECT_EQ(cost, 60);
  // Blits may take the cheap wildcard of the last bucket.
  EXPECT_EQ(FindBestFactory(Step(kAliasKindBlit, kOpKindAssign, metal, qxav), nullptr, &cost), &gWildBlit);
  EXPECT_EQ(cost, 10);
  // The cost pointer may be left out. An undecided alias kind also allows a blit, so the cheap
  // wildcard is open to it.
  EXPECT_EQ(FindBestFactory(Step(kAliasKindAliasOrBlit, kOpKindAssign, metal, qxav), nullptr), &gWildBlit);
  // Nothing of the group applies to a picture of another width.
  const Spec other = SpecOf(kFrameTypeMetal, NodePicture(1, 3));
  // 123 is a marker: when nothing is found, cost keeps its old value, so a caller must look at the
  // returned pointer and not at the cost.
  cost = 123;
  EXPECT_EQ(FindBestFactory(Step(kAliasKindAlias, kOpKindConstruct, other, qxav), nullptr, &cost), nullptr);
  EXPECT_EQ(cost, 123);
}

TEST(ConversionFactoryAccepts, KindsTypesFormatsModesAndTransforms) {
  // Accepts is called directly, so the width check in GetCost plays no part and a width of 8 will
  // do.
  const CImageTraits p = NodePicture(8);
  const Spec memory = SpecOf(kFrameTypeMemoryBuffer, p), d3d11 = SpecOf(kFrameTypeDirect3D11, p);
  // ReadWrite satisfies the strict factory's Read, and WriteDiscard satisfies its Write: a mode
  // has to cover what is asked, not equal it. An unset mode doesn't pass, as the table shows for
  // the destination.
  const Spec decoder = SpecOf(kFrameTypeDirect3D11, p, kMapModeReadWrite, kFrameSubtypeD3D11VideoDecoder);
  const Spec memoryWrite = SpecOf(kFrameTypeMemoryBuffer, p, kMapModeWriteDiscard);
  CImageConversionPars rotate;
  rotate.mRotation = kRotation90CW;
  const struct {
    const char* name;
    // A reference, so that the registered factory itself is asked and no copy is made.
    const CFakeFactory& factory;
    Conversion conversion;
    bool accepted;
  } cases[] = {
      {"11/11 memory to memory", gSameType, Step(1, 2, memory, memory), true},
      {"11/11 D3D11 to D3D11", gSameType, Step(1, 2, d3d11, d3d11), true},
      {"11/11 memory to D3D11", gSameType, Step(1, 2, memory, d3d11), false},
      {"20/20 equal formats", gSameFormat, Step(1, 2, SpecOf(2, NodePicture(8, 7)), SpecOf(5, NodePicture(8, 7))),
       true},
      {"20/20 plane orders differ", gSameFormat,
       Step(1, 2, SpecOf(2, NodePicture(8, 7)), SpecOf(5, NodePicture(8, 7, 0x132))), false},
      {"20/20 formats differ", gSameFormat, Step(1, 2, SpecOf(2, NodePicture(8, 7)), SpecOf(5, NodePicture(8, 6))),
       false},
      {"alias against a blit mask", gBlitOnly, Step(kAliasKindAlias, 2, memory, memory), false},
      {"either against a blit mask", gBlitOnly, Step(kAliasKindAliasOrBlit, 2, memory, memory), true},
      {"unset alias kind", gBlitOnly, Step(kAliasKindNone, 2, memory, memory), false},
      {"strict: all fit", gStrict, Step(1, 1, decoder, memoryWrite), true},
      {"strict: construct against an assign mask", gStrict, Step(1, 2, decoder, memoryWrite), false},
      {"strict: subtype differs", gStrict, Step(1, 1, d3d11, memoryWrite), false},
      {"strict: source mode lacks Read", gStrict,
       Step(1, 1, SpecOf(5, p, kMapModeWrite, kFrameSubtypeD3D11VideoDecoder), memoryWrite), false},
      {"strict: destination mode unset", gStrict, Step(1, 1, decoder, memory), false},
      {"strict: rotation unsupported", gStrict, Step(1, 1, decoder, memoryWrite, rotate), false},
      {"strict: types swapped", gStrict, Step(1, 1, memoryWrite, decoder), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.factory.Accepts(c.conversion), c.accepted) << c.name;
}

class ConversionNodeTest : public testing::Test {
 protected:
  // The installed functions capture the fixture or locals of a test, so one left in place could be
  // called after these are gone.
  void TearDown() override {
    converter_fake::gNewFrames = nullptr;
    Performed().clear();
  }

  // A node made by factory for step, with children.
  CCountedPtr<CFakeNode> Make(CFakeFactory& factory, const Conversion& step, NodePtr source = nullptr,
                              NodePtr dest = nullptr) {
    // Going straight to MakeNode skips GetCost and Accepts, so a test can build a node for a step
    // that the factory itself would refuse, such as an alias step from BlitAssign.
    const CAbstractFrameConversionBuildContext context{step, factory.GetStoredCost(), source, dest};
    NodePtr node;
    factory.MakeNode(node, context);
    // The returned pointer takes its reference while node still holds one, so the object outlives
    // node. This relies on the count being kept in the object.
    return CCountedPtr<CFakeNode>(dynamic_cast<CFakeNode*>(node.Get()));
  }

  // The spec is ignored: the frame is 32 by 16 with format 5 in every case, so its picture tells
  // nothing about the spec that was asked for.
  FramePtr Frame(const Spec& = Spec()) { return new CNodeTestFrame(FrameSpec(), TestDevice()); }

  const Spec mMemory = SpecOf(kFrameTypeMemoryBuffer, NodePicture(kNodeGroup), kMapModeRead);
  // Names no picture, which keeps the printed forms short and lets the merge test see a width
  // arrive from the source.
  const Spec mPlain = Spec(kFrameTypeMemoryBuffer, nullptr, kMapModeAny, kFrameSubtypeDefault);
};

// Open kinds are settled when the node is built. AliasOrBlit becomes Alias if the factory's mask
// allows it and Blit if not; AssignOrConstruct becomes Construct if allowed and Assign if not.
TEST_F(ConversionNodeTest, ConstructionDecidesKindsMergesSpecsAndSumsCosts) {
  const auto leaf =
      Make(gAliasConstruct, Step(kAliasKindAliasOrBlit, kOpKindAssignOrConstruct, mMemory, mPlain));
  EXPECT_EQ(leaf->GetAliasKind(), kAliasKindAlias);                                 // mask has bit 0
  EXPECT_EQ(leaf->GetOpKind(), kOpKindConstruct);                                   // mask has bit 1
  EXPECT_EQ(leaf->GetConversion().mDest.mSpec.GetTraits().GetWidth(), kNodeGroup);  // merged from the source
  EXPECT_EQ(leaf->GetConversion().mDest.mSpec.GetMapMode(), kMapModeRead);
  EXPECT_EQ(leaf->GetCost(), 1);

  const auto blit =
      Make(gBlitAssign, Step(kAliasKindAliasOrBlit, kOpKindAssignOrConstruct, mMemory, mMemory));
  EXPECT_EQ(blit->GetAliasKind(), kAliasKindBlit);
  EXPECT_EQ(blit->GetOpKind(), kOpKindAssign);
  // Decided kinds stay as they are.
  const auto fixed = Make(gBlitAssign, Step(kAliasKindAlias, kOpKindConstruct, mMemory, mMemory));
  EXPECT_EQ(fixed->GetAliasKind(), kAliasKindAlias);
  EXPECT_EQ(fixed->GetOpKind(), kOpKindConstruct);

  const auto parent = Make(gBlitAssign, Step(2, 1, mMemory, mMemory), leaf, blit);
  EXPECT_EQ(parent->GetCost(), 100 + 1 + 100);
  // Serials rise by one with each node built, and the order here is leaf, blit, fixed, parent.
  // Another Make in between would break these two checks.
  EXPECT_EQ(parent->GetSerial(), fixed->GetSerial() + 1);
  EXPECT_EQ(blit->GetSerial(), leaf->GetSerial() + 1);
  EXPECT_EQ(parent->GetSourceChild().Get(), leaf.Get());
  EXPECT_EQ(parent->GetDestChild().Get(), blit.Get());
}

TEST_F(ConversionNodeTest, PrintForms) {
  const auto leaf = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto view = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto root = Make(gBlitAssign, Step(kAliasKindBlit, kOpKindAssign, mPlain, mPlain), leaf, view);
  const std::string l = leaf->GetName().GetText(), v = view->GetName().GetText(),
                    r = root->GetName().GetText();
  EXPECT_EQ(l, "AliasConstruct-" + std::to_string(leaf->GetSerial()));

  EXPECT_EQ(PrintedNode<CAbstractFrameConversionNode>(*leaf, &CAbstractFrameConversionNode::Print),
            "[ConvNode:" + l +
                " Cost:1 Conversion:[Alias:Alias Source:[Type:MemoryBuffer Subtype:Default] Op:Construct "
                "Dest:[Type:MemoryBuffer Subtype:Default] AliasingTimeout:<Infinite>]]");

  CStringBuilder path;
  // The flag says which end a leaf starts from: input on the source side, output on the
  // destination side. In the root's path the source child stands inside the brackets and the
  // destination child left of the arrow. Paths use factory names without serials, so trees of the
  // same shape print alike.
  leaf->PrintPath(path, false);
  EXPECT_STREQ(path.GetText(), "AliasConstruct(input)");
  // The print methods append to the builder, so it is emptied between two forms.
  path.Truncate(0);
  leaf->PrintPath(path, true);
  EXPECT_STREQ(path.GetText(), "AliasConstruct(output)");
  path.Truncate(0);
  root->PrintPath(path, false);
  EXPECT_STREQ(path.GetText(), "AliasConstruct(output)<-BlitAssign(AliasConstruct(input))");

  const std::string conv =
      "Conversion:[Alias:Alias Source:[Type:MemoryBuffer Subtype:Default] Op:Construct "
      "Dest:[Type:MemoryBuffer Subtype:Default] AliasingTimeout:<Infinite>]";
  CStringBuilder tree;
  root->PrintTree(tree);
  EXPECT_EQ(std::string(tree.GetText()),
            "Node:" + r +
                " Cost:102 Conversion:[Alias:Blit Source:[Type:MemoryBuffer Subtype:Default] Op:Assign "
                "Dest:[Type:MemoryBuffer Subtype:Default] AliasingTimeout:<Infinite>] Source:[Node:" +
                l + " Cost:1 " + conv + "] Dest:[Node:" + v + " Cost:1 " + conv + "]");

  // Checks just where each nested block begins, since the full form of a single node is compared
  // above.
  const std::string printed =
      PrintedNode<CAbstractFrameConversionNode>(*root, &CAbstractFrameConversionNode::Print);
  EXPECT_NE(printed.find(" SourceNode:[ConvNode:" + l + " "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" DestNode:[ConvNode:" + v + " "), std::string::npos) << printed;
}

TEST_F(ConversionNodeTest, FullDescriptionShowsWhatEachStepChanges) {
  const Spec d3d11(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault);
  // Sets one value for each kind of change. The expected text lists them in a fixed order, with
  // the drop field first, and not in the order in which they are set here.
  CImageConversionPars pars;
  pars.mScaling = kScalingResampleHigh;
  pars.mDestRect = CImageRect(0, 0, 4, 2);
  pars.mRotation = kRotation90CW;
  pars.mDropField = kDropFieldEven;
  pars.mColorAdjustment = CColorAdjustment(0.5, 0, 0);
  pars.mBlend = kBlendAlphaLast;
  const auto leaf = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, d3d11, pars));
  const std::string name = leaf->GetName().GetText();
  CStringBuilder text;
  leaf->PrintFull(text, false);
  EXPECT_EQ(
      std::string(text.GetText()),
      "[Type:MemoryBuffer Subtype:Default] ===> " + name +
          ", Type: MemoryBuffer -> Direct3D11, DropField:Even, Scaling:ResampleHigh, "
          "DestRect:[L:0.000 T:0.000 R:4.000 B:2.000], ColorAdjustment, Rotation:90CW, Blend:AlphaLast");
  text.Truncate(0);
  const auto same = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  // With true, as for a step on the destination side, the name comes before the spec and there is
  // no arrow between them. This step changes nothing, so no list of changes follows.
  same->PrintFull(text, true);
  EXPECT_EQ(std::string(text.GetText()),
            std::string(same->GetName().GetText()) + "[Type:MemoryBuffer Subtype:Default]");
  text.Truncate(0);
  // The root's unset source kind comes from its source child's product.
  const auto root = Make(gBlitAssign, Step(kAliasKindBlit, kOpKindAssign, Spec(), mPlain), leaf, same);
  root->PrintFull(text, false);
  const std::string full = text.GetText();
  EXPECT_EQ(full.find("[Type:MemoryBuffer Subtype:Default] ===> " + name), 0u) << full;
  EXPECT_NE(full.find(" ===> " + std::string(root->GetName().GetText()) +
                      ", Type: Direct3D11 -> MemoryBuffer ===> ((( " + same->GetName().GetText()),
            std::string::npos)
      << full;
  EXPECT_EQ(full.substr(full.size() - 4), " )))");
}

TEST_F(ConversionNodeTest, TreeRunsChildrenThenItselfAndCounts) {
  // source child makes the frame the root reads; destination child turns the
  // real destination into the frame the root writes.
  const auto source = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto view = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto root = Make(gBlitAssign, Step(kAliasKindBlit, kOpKindAssign, mPlain, mPlain), source, view);

  // The helper is told of each node after it has run, together with the result, so it sees
  // failures as well as successes.
  struct CWatcher : CFrameConversionNodeDebugHelper {
    void NodePerformed(CAbstractFrameConversionNode* node, UlqResult result,
                       CAbstractFrameConversionExecContext&, FramePtr&, FramePtr&, uint32_t) override {
      seen.push_back(node->GetName().GetText() + std::string(result == 0 ? " ok" : " failed"));
    }
    std::vector<std::string> seen;
  };
  CCountedPtr<CWatcher> watcher(new CWatcher);
  const Conversion request = root->GetConversion();
  // No converter is needed: input and output are both given, and the two children make the frames
  // in between.
  CAbstractFrameConversionExecContext x{request, nullptr, "Test", watcher};
  FramePtr input = Frame(mPlain), output = Frame(mPlain);
  CAbstractFrame* const givenOutput = output.Get();

  ASSERT_EQ(root->Execute(x, input, output, 0), kResultSuccess);
  const std::vector<std::string> order = {source->GetName().GetText(), view->GetName().GetText(),
                                          root->GetName().GetText()};
  EXPECT_EQ(Performed(), order);
  EXPECT_EQ(x.mNodeCount, 3);
  ASSERT_EQ(watcher->seen.size(), 3u);
  EXPECT_EQ(watcher->seen[2], order[2] + " ok");
  EXPECT_EQ(source->seenSource, input.Get());
  EXPECT_EQ(root->seenSource, source->seenDest);  // the source child's product
  EXPECT_EQ(view->seenSource, givenOutput);       // the real destination
  EXPECT_EQ(root->seenDest, view->seenDest);      // written through the view
  EXPECT_EQ(output.Get(), givenOutput);           // the caller keeps its frame
  EXPECT_EQ(root->GetPerformanceCount(), 1);

  // A failing step is still reported and counted; nothing after it runs.
  root->result = kResultFail;
  EXPECT_EQ(root->Execute(x, input, output, 0), kResultFail);
  EXPECT_EQ(watcher->seen.back(), order[2] + " failed");
  EXPECT_EQ(root->GetPerformanceCount(), 2);
  source->result = kResultAbort;
  // Cleared so that the log holds this call alone. The source logs itself before it returns its
  // failure, so one name is expected and not an empty list.
  Performed().clear();
  EXPECT_EQ(root->Execute(x, input, output, 0), kResultAbort);
  EXPECT_EQ(Performed(), std::vector<std::string>{order[0]});

  // Statistics: every node once, with the totals of all.
  CStringBuilder stats;
  int64_t time = 0, count = 0;
  // The result is the number of nodes. The text follows the order of execution, source, view,
  // root, and each node's counters are set back to 0, as the check on the root shows.
  EXPECT_EQ(root->PrintAndResetStats(stats, time, count), 3);
  EXPECT_EQ(count, 3 + 2 + 2);  // source ran 3 times, the view and the root twice
  const std::string text = stats.GetText();
  EXPECT_NE(text.find(order[0] + " ("), std::string::npos) << text;
  EXPECT_NE(text.find(" / 3) ===> " + order[1] + " ("), std::string::npos) << text;
  EXPECT_NE(text.find(" / 2) ===> " + order[2] + " ("), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), " / 2)");
  EXPECT_EQ(root->GetPerformanceCount(), 0);
  // Taken again at once: no runs, and no division by zero.
  stats.Truncate(0);
  // Zeroed so that the check sees what the second call yields and not the 7 runs of the first.
  count = 0;
  root->PrintAndResetStats(stats, time, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::string(stats.GetText()).substr(stats.GetLength() - 5), " / 0)");
}

TEST_F(ConversionNodeTest, ADestinationChildProvidesAMissingDestination) {
  const auto view = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto root = Make(gBlitAssign, Step(kAliasKindBlit, kOpKindAssign, mPlain, mPlain), nullptr, view);
  const Conversion request = root->GetConversion();
  CAbstractFrameConversionExecContext x{request, converter_fake::MakeConverter(), "Test", nullptr};
  // Must be in place before Execute: while it is unset the device set answers null, and there
  // would be no frame for the empty output.
  converter_fake::gNewFrames = [this](const Spec& spec) { return Frame(spec); };
  FramePtr input = Frame(mPlain), output;
  ASSERT_EQ(root->Execute(x, input, output, kConversionProvideDest), kResultSuccess);
  // The missing destination is made for the view to read (through the
  // converter, as no store is named); the root writes into the view of it,
  // and the caller receives the destination itself.
  EXPECT_EQ(view->seenFlags, kConversionSourceFromStore);
  // The caller's flag isn't passed on as it is: the view learns where its source came from, and
  // the root gets no flags.
  EXPECT_EQ(root->seenFlags, 0u);
  ASSERT_TRUE(output);
  EXPECT_EQ(output.Get(), view->seenSource);
  EXPECT_EQ(root->seenDest, view->seenDest);
  EXPECT_NE(output.Get(), root->seenDest);
}

TEST_F(ConversionNodeTest, PreparingFrames) {
  using X = CAbstractFrameConversionExecContext;
  // This device serves both the store and the converter's temporary frames, so its makes switch
  // affects the two together.
  CCountedPtr<CStoreDevice> device(new CStoreDevice);
  const Spec stored = SpecOf(kFrameTypeMemoryBuffer, NodePicture(32));
  CAbstractFrameStorePtr store(new CAbstractFrameStore(CAbstractFrameDevicePtr(device), stored, "Prepare"));
  const Conversion request;
  CAbstractFrameConversionExecContext x{request, converter_fake::MakeConverter(device), "Test", nullptr};

  // Construct empties the frame; a given frame is kept otherwise.
  FramePtr frame = Frame(mPlain);
  // A construct step makes its own destination, so a frame held from before is released and
  // success comes with an empty frame.
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindConstruct, false, nullptr),
            kResultSuccess);
  EXPECT_FALSE(frame);
  frame = Frame(mPlain);
  CAbstractFrame* const given = frame.Get();
  // The frame at hand wins, although the call asks for one from the store and names a store.
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindAssign, true, store), kResultSuccess);
  EXPECT_EQ(frame.Get(), given);
  frame.Clear();
  // With op kind None no frame is fetched and the answer is still success, so success alone
  // doesn't promise a frame.
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindNone, true, store), kResultSuccess);
  EXPECT_FALSE(frame);

  // From the store when its spec fits the step.
  EXPECT_EQ(X::PrepareFrame(x, frame, Spec(), kAliasKindAlias, kOpKindAssign, true, store), kResultSuccess);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(store.Get()));
  frame.Clear();
  EXPECT_EQ(X::PrepareFrame(x, frame, SpecOf(kFrameTypeMemoryBuffer, NodePicture(64)), kAliasKindAlias,
                            kOpKindAssign, true, store),
            kResultInvalidArg);
  device->makes = false;
  // With the pool emptied there is no earlier frame to hand out again, so the store has to ask the
  // device, which makes none now.
  store->EmptyPool();
  EXPECT_EQ(X::PrepareFrame(x, frame, Spec(), kAliasKindAlias, kOpKindAssign, true, store),
            kAFStoreAssignFailed);

  // Blits take the converter's temporary frames; others new frames.
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindBlit, kOpKindAssign, false, store), kAFTempFrameFailed);
  // (the converter keeps stores only for specs that name their adapter)
  const Spec onAdapter(kFrameTypeMemoryBuffer, new CFakeAdapterID(kGPUManufacturerUnknown, "Temp", 1), NodePicture(32),
                       kMapModeAny, kFrameSubtypeDefault);
  // Switched back on, since the converter's temporary frames come from stores on this same device.
  device->makes = true;
  EXPECT_EQ(X::PrepareFrame(x, frame, onAdapter, kAliasKindBlit, kOpKindAssign, false, store), kResultSuccess);
  EXPECT_TRUE(frame);
  frame.Clear();
  // No function is installed yet, so the device set makes nothing and the step can't get its new
  // frame.
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindAssign, false, nullptr),
            kAFCannotConstructFrame);
  // A new frame that already belongs to a store is turned down and dropped, so frame stays empty.
  // The lambda captures the local store by reference and is replaced before the test ends.
  converter_fake::gNewFrames = [&](const Spec&) { return FramePtr(new CNodeTestFrame(store)); };
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindAssign, false, nullptr),
            kResultNotImpl);
  EXPECT_FALSE(frame);
  converter_fake::gNewFrames = [this](const Spec& spec) { return Frame(spec); };
  EXPECT_EQ(X::PrepareFrame(x, frame, mPlain, kAliasKindAlias, kOpKindAssign, false, nullptr),
            kResultSuccess);
  EXPECT_TRUE(frame);

  // Without a converter nothing can be had.
  CAbstractFrameConversionExecContext bare{request, nullptr, "Test", nullptr};
  frame.Clear();
  EXPECT_EQ(X::PrepareFrame(bare, frame, mPlain, kAliasKindBlit, kOpKindAssign, false, nullptr),
            kAFTempFrameFailed);
  EXPECT_EQ(X::PrepareFrame(bare, frame, mPlain, kAliasKindAlias, kOpKindAssign, false, nullptr),
            kAFCannotConstructFrame);
}

TEST_F(ConversionNodeTest, CompareAndHash) {
  const auto a = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  const auto b = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  EXPECT_EQ(CAbstractFrameConversionNode::Compare(a, b), 0);  // the serial is not compared
  const auto withChild = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain), a);
  const auto cheaper = Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  EXPECT_EQ(CAbstractFrameConversionNode::Compare(cheaper, withChild), -1);  // cost 1 before 2
  // Kinds that are already decided stay, so this node has the same step as a and differs from it
  // in factory and cost.
  const auto other = Make(gBlitAssign, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain));
  // The factory is compared by address and before the cost: by cost, a at 1 would come before
  // other at 100 in any case. Which global has the lower address isn't fixed, so the expected sign
  // is worked out here.
  const int32_t byFactory = &gAliasConstruct < &gBlitAssign ? -1 : 1;
  EXPECT_EQ(CAbstractFrameConversionNode::Compare(a, other), byFactory);

  // Takes the 128-bit MD5 as two 64-bit halves, so that two digests can be compared as pairs.
  const auto digest = [](const CAbstractFrameConversionNode& node) {
    CMD5Hash hash;
    node.UpdateHash(hash);
    uint64_t high = 0, low = 0;
    hash.GetHashHalves(high, low);
    return std::make_pair(high, low);
  };
  EXPECT_EQ(digest(*a), digest(*b));  // same step, no children
  // The child is b this time, with another serial and address than a but the same step. Equal
  // digests show that neither of the two enters the hash.
  const auto withOtherChild =
      Make(gAliasConstruct, Step(kAliasKindAlias, kOpKindConstruct, mPlain, mPlain), b);
  EXPECT_EQ(digest(*withChild), digest(*withOtherChild));  // children hash by content
  EXPECT_NE(digest(*a), digest(*withChild));
}

TEST(ConversionSpan, KindsAndFormatsUpToSixteenWithoutDuplicates) {
  const Conversion c;
  CAbstractFrameConversionSpan span(c);
  EXPECT_EQ(span.mFormats[15].format, 0);
  EXPECT_EQ(span.mFormats[15].planeOrder, 0x123u);
  // A kind is the pair of type and subtype. The repeated pair is dropped, but AppendKind doesn't
  // look for duplicates, so three calls leave 2 entries.
  span.AddIntermediateKind(2, 1);
  span.AddIntermediateKind(2, 1);
  span.AppendKind(2, 1);  // no check
  EXPECT_EQ(span.mKindCount, 2);
  // 14 places are left: subtypes 100 to 113 go into slots 2 to 15, and the last six pairs are
  // dropped without an error.
  for (int32_t i = 0; i < 20; ++i) span.AddIntermediateKind(3, 100 + i);
  EXPECT_EQ(span.mKindCount, 16);
  EXPECT_EQ(span.mKindSubtypes[15], 113);
  span.AppendKind(9, 9);  // never beyond the arrays
  EXPECT_EQ(span.mKindCount, 16);

  // The plane order is part of a format's identity: the second call adds an entry, while the third
  // repeats the first and adds none.
  span.AddIntermediateFormat(5, 0x123);
  span.AddIntermediateFormat(5, 0x132);
  span.AddIntermediateFormat(5, 0x123);
  EXPECT_EQ(span.mFormatCount, 2);
  for (int32_t i = 0; i < 20; ++i) span.AddIntermediateFormat(100 + i, 0x123);
  EXPECT_EQ(span.mFormatCount, 16);
}

TEST(ConversionSpan, ModifiersRunNewestFirst) {
  // The source width of 7004 lets the two global modifiers act on this span; at another width they
  // would leave it as it is.
  const Spec picture = SpecOf(kFrameTypeMemoryBuffer, NodePicture(kSpanGroup));
  const Conversion c = Step(kAliasKindBlit, kOpKindAssign, picture, picture);
  CAbstractFrameConversionSpan span(c);
  ApplySpanModifiers(span);
  ASSERT_EQ(span.mKindCount, 2);
  EXPECT_EQ(span.mKindTypes[0], 8);
  EXPECT_EQ(span.mKindTypes[1], 7);
  EXPECT_EQ(span.mKindSubtypes[0], 1);
}

TEST(ConversionErrors, LoggedWithTheFileNameAndReturned) {
  CCountedPtr<CRecordingLogger> log(new CRecordingLogger);
  const CRelayLoggerPtr logger(log);
  EXPECT_EQ(LogConversionError(kResultSuccess, logger, "F", "a.cpp", 1), kResultSuccess);
  // A result of 1 isn't a failure although it isn't 0: it comes back unchanged and leaves no line.
  // Failures are the codes with the top bit set, like those below.
  EXPECT_EQ(LogConversionError(1, logger, "F", "a.cpp", 1), 1);
  EXPECT_EQ(log->Count(), 0u);
  // The text keeps what follows the last slash or backslash, so paths of both styles end as a bare
  // file name. A name with neither, such as Line below, is kept whole.
  EXPECT_EQ(
      LogConversionError(kAFBufferConversionFailed, logger, "Node::Perform", "C:\\src\\frames\\node.cpp", 42),
      kAFBufferConversionFailed);
  EXPECT_EQ(LogConversionError(kResultPointer, logger, "Node::Perform", "/src/frames/other.cpp", 7),
            kResultPointer);
  EXPECT_EQ(LogConversionError(kResultFail, logger, "Node::Perform", "Line", 9), kResultFail);
  // The code is handed back even without a logger, so a caller can return this call's result
  // directly. It records nothing, hence 3 lines from four failures.
  EXPECT_EQ(LogConversionError(kResultFail, CRelayLoggerPtr(), "Node::Perform", "Line", 9), kResultFail);
  const auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "Node::Perform");
  EXPECT_EQ(lines[0].level, kLogError);
  // The code is printed as eight hexadecimal digits in upper case. The function has a field of its
  // own and isn't repeated in the text.
  EXPECT_EQ(lines[0].text, "Error 8BF5000A during conversion (node.cpp:42).");
  EXPECT_EQ(lines[1].text, "Error 80004003 during conversion (other.cpp:7).");
  EXPECT_EQ(lines[2].text, "Error 80004005 during conversion (Line:9).");
}

}  // namespace
