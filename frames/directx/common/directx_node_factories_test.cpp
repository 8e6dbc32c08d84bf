/*
 * Registers conversion factories whose nodes do no work, then checks which factory FindBestFactory
 * returns, and at what cost, for hand-built conversion steps. Spec and Step build those steps,
 * RegisterTestGroups fills the shared buckets, and BestFactory and NamesInBucket read them back.
 * The later tests cover span modifiers, the group mask, mappable frame kinds and the transform
 * rules. Registrations are not undone here, so a test that needs them makes them itself and relies
 * on a repeat having no effect.
 */
#include "frames/directx/common/directx_node_factories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/string_builder.h"
#include "frames/directx/common/directx_conversion_rules.h"
#include "frames/mappable_frame_kind.h"
#include "media/testing/picture_traits.h"

namespace {

CAbstractFrameSpec Spec(int32_t type, int32_t subtype, const CImageTraits* traits,
                        CAbstractFrameMapMode mode = kMapModeAny) {
  // A null pointer selects the constructor without traits, as the other one dereferences it. The
  // "no traits" rows of the cost table depend on this difference.
  if (traits == nullptr)
    return CAbstractFrameSpec(CAbstractFrameType(type), nullptr, mode, CAbstractFrameSubtype(subtype));
  return CAbstractFrameSpec(CAbstractFrameType(type), nullptr, *traits, mode, CAbstractFrameSubtype(subtype));
}

CAbstractFrameConversion Step(CAbstractFrameAliasKind alias, CAbstractFrameOpKind op,
                              const CAbstractFrameSpec& source, const CAbstractFrameSpec& dest,
                              const CImageConversionPars& pars = CImageConversionPars()) {
  // The alias kind belongs to the source side and the op kind to the step itself. With the default
  // pars a step asks for no blending, so only rows that pass their own pars test it.
  return CAbstractFrameConversion(CAbstractFrameConversionSource(alias, source), op, dest, nullptr, pars);
}

// Stands in for the Windows node classes: the factories and their cost rules
// are what is tested here.
class CRecordingNode : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;
  // Touches neither frame, so these tests need no graphics device.
  UlqResult Perform(CAbstractFrameConversionExecContext&, CCountedPtr<CAbstractFrame>&,
                    CCountedPtr<CAbstractFrame>&, uint32_t) override {
    return kResultSuccess;
  }
};
// The tag makes each node class a distinct type. That gives each factory alias below its own
// template instantiation and lets a dynamic_cast tell which factory built a node.
template <int32_t Tag>
class TTaggedNode final : public CRecordingNode {
 public:
  using CRecordingNode::CRecordingNode;
};

using CopyFactory = TDirectXNodeFactory<TTaggedNode<1>>;
using ShaderFactory = TDirectXNodeFactory<TTaggedNode<2>>;
using AliasFactory = TDirectXNodeFactory<TTaggedNode<3>>;
using D3D9CopyFactory = TDirectXNodeFactory<TTaggedNode<4>>;

// What the Windows groups register, with stand-in nodes.
void RegisterTestGroups() {
  // Order matters for the bucket test: a later registration is listed first, so the copy must be
  // registered before the shader blit. AliasFactory appears twice because the record is a separate
  // template argument, which gives one factory for plain Direct3D 9 surfaces and one for
  // video-processor surfaces.
  RegisterDirectXNodeFactory<D3D9CopyFactory, kD3D9ToD3D9BlitRecord>();
  RegisterDirectXNodeFactory<CopyFactory, kD3D11ToD3D11BlitRecord>();
  RegisterDirectXNodeFactory<ShaderFactory, kD3D11ToD3D11ShaderBlitRecord>();
  RegisterDirectXNodeFactory<AliasFactory, kD3D9ToD3D11AliasRecord>();
  RegisterDirectXNodeFactory<AliasFactory, kD3D9ProcessorToD3D11AliasRecord>();
}

// Computes the key from the record's types and formats, then walks the linked list of that bucket.
// Only the key modulo the bucket count selects the list, so factories registered from other
// records can show up in the result too.
std::vector<std::string> NamesInBucket(const CDirectXNodeFactoryRecord& record) {
  std::vector<std::string> names;
  const uint32_t key = ComputeFactoryKey(record.mSourceType, record.mDestType, record.mSourceFormat,
                                         record.mDestFormat);
  for (auto* f = GetConversionFactoryBucket(key % kConversionFactoryBuckets); f != nullptr; f = f->GetNext())
    names.push_back(f->GetName());
  return names;
}

const char* BestFactory(const CAbstractFrameConversion& step, int32_t* cost = nullptr) {
  CAbstractFrameConversionNodeFactory* f = FindBestFactory(step, nullptr, cost);
  return f != nullptr ? f->GetName() : "<none>";
}

TEST(DirectXNodeFactories, RegisteringTwiceMakesNoSecondFactory) {
  RegisterTestGroups();
  // The names are taken between the two registrations, so the comparison below catches both an
  // added entry and a changed order.
  const std::vector<std::string> once = NamesInBucket(kD3D11ToD3D11BlitRecord);
  RegisterTestGroups();
  EXPECT_EQ(NamesInBucket(kD3D11ToD3D11BlitRecord), once);
  // Both Direct3D 11 factories share the bucket of their frame types, the
  // later registration first.
  EXPECT_EQ(once, (std::vector<std::string>{"D3D11ToD3D11ShaderBlit", "D3D11ToD3D11Blit"}));
  // Two equal names are right here: they come from the plain and the video-processor record, which
  // share a bucket and a name, and not from the repeated registration.
  EXPECT_EQ(NamesInBucket(kD3D9ToD3D11AliasRecord),
            (std::vector<std::string>{"D3D9ToD3D11Alias", "D3D9ToD3D11Alias"}));
}

TEST(DirectXNodeFactories, ConverterPicksByKindsFormatsAndCostRules) {
  RegisterTestGroups();
  const CImageTraits bgra = PictureTraits(kFormatBGRA, 640, 480), nv12 = PictureTraits(kFormatNV12, 640, 480);
  const CImageTraits smallBgra = PictureTraits(kFormatBGRA, 320, 240), yuv = PictureTraits(kFormatYUV420P, 640, 480);
  CImageConversionPars blend;
  blend.SetBlend(kBlendAlphaLast);
  // Neighbouring rows differ in little, so that each isolates one rule. NV12 to BGRA gets the
  // shader blit at 50 when the destination is a target, and no factory once that mode is missing.
  // BGRA to BGRA costs 40 with the copy, but adding a blend moves it to the shader blit at 50. In
  // the alias rows, source subtypes 1 and 3 are accepted at cost 3 while subtype 4 is refused.
  const struct Case {
    const char* what;
    CAbstractFrameConversion step;
    const char* factory;
    int32_t cost;
  } cases[] = {
      {"same format: the copy", Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &bgra), Spec(5, 1, &bgra)),
       "D3D11ToD3D11Blit", 40},
      {"format change into a target", Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &nv12),
                                           Spec(5, 1, &bgra, kMapModeTarget)),
       "D3D11ToD3D11ShaderBlit", 50},
      {"format change, destination not a target",
       Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &nv12), Spec(5, 1, &bgra)), "<none>", 0},
      {"blending is beyond the copy", Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &bgra),
                                           Spec(5, 1, &bgra, kMapModeTarget), blend),
       "D3D11ToD3D11ShaderBlit", 50},
      {"no traits", Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, nullptr), Spec(5, 1, nullptr, kMapModeTarget)),
       "<none>", 0},
      {"planar YUV is no Direct3D 11 blit format",
       Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &yuv), Spec(5, 1, &bgra, kMapModeTarget)), "<none>", 0},
      {"does not fit: refused when priced",
       Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &bgra), Spec(5, 1, &smallBgra, kMapModeTarget)), "<none>",
       0},
      {"Direct3D 9 copy", Step(kAliasKindBlit, kOpKindAssign, Spec(4, 1, &bgra), Spec(4, 3, &bgra)),
       "D3D9ToD3D9Blit", 50},
      {"Direct3D 9 surface as a Direct3D 11 frame",
       Step(kAliasKindAlias, kOpKindConstruct, Spec(4, 1, &bgra), Spec(5, 1, &bgra)), "D3D9ToD3D11Alias", 3},
      {"video-processor surface too",
       Step(kAliasKindAlias, kOpKindConstruct, Spec(4, 3, &bgra), Spec(5, 1, &bgra)), "D3D9ToD3D11Alias", 3},
      {"an alias keeps the size",
       Step(kAliasKindAlias, kOpKindConstruct, Spec(4, 1, &bgra), Spec(5, 1, &smallBgra)), "<none>", 0},
      {"an alias needs traits on both sides",
       Step(kAliasKindAlias, kOpKindConstruct, Spec(4, 1, &bgra), Spec(5, 1, nullptr)), "<none>", 0},
      {"a decoder surface is not aliased",
       Step(kAliasKindAlias, kOpKindConstruct, Spec(4, 4, &bgra), Spec(5, 1, &bgra)), "<none>", 0},
  };
  for (const Case& c : cases) {
    int32_t cost = 0;
    EXPECT_STREQ(BestFactory(c.step, &cost), c.factory) << c.what;
    if (std::string(c.factory) != "<none>") {
      EXPECT_EQ(cost, c.cost) << c.what;
    }
  }
}

TEST(DirectXNodeFactories, MakeNodeBuildsTheFactorysNode) {
  // The registration returns the factory itself, so MakeNode can be called on it directly, without
  // a search by cost.
  CopyFactory& factory = RegisterDirectXNodeFactory<CopyFactory, kD3D11ToD3D11BlitRecord>();
  const CImageTraits bgra = PictureTraits(kFormatBGRA, 64, 64);
  const CAbstractFrameConversion step =
      Step(kAliasKindAliasOrBlit, kOpKindAssignOrConstruct, Spec(5, 1, &bgra), Spec(5, 1, &bgra));
  CAbstractFrameConversionNodePtr none, node;
  factory.MakeNode(node, CAbstractFrameConversionBuildContext{step, 40, none, none});
  // Must stop the test on failure, since the checks below dereference the node.
  ASSERT_TRUE(node);
  // Only the copy factory builds nodes with tag 1, so the cast fails for a node of any other
  // factory.
  EXPECT_NE(dynamic_cast<TTaggedNode<1>*>(node.Get()), nullptr);
  EXPECT_EQ(node->GetFactory(), &factory);
  // The factory's masks decide the step's "either" kinds.
  EXPECT_EQ(node->GetAliasKind(), kAliasKindBlit);
  EXPECT_EQ(node->GetOpKind(), kOpKindAssign);
}

TEST(DirectXSpanModifiers, OffersBGRAThenNV12WhenTheFormatChanges) {
  const CImageTraits nv12 = PictureTraits(kFormatNV12, 64, 64), bgra = PictureTraits(kFormatBGRA, 64, 64);
  // Still NV12, but with its planes in another order. The table expects two offers for it, so a
  // changed plane order alone counts as a format change.
  CImageTraits nv21Order = nv12;
  nv21Order.SetPlaneOrder(0x132);
  // The rows hold references, so the traits above must outlive the table.
  const struct Case {
    const CImageTraits& source;
    const CImageTraits& dest;
    int32_t count;
  } cases[] = {{nv12, nv12, 0}, {nv12, bgra, 2}, {nv12, nv21Order, 2}};
  for (const Case& c : cases) {
    const CAbstractFrameConversion step =
        Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &c.source), Spec(5, 1, &c.dest));
    CAbstractFrameConversionSpan span(step);
    span.AddIntermediateFormat(kFormatNV12, kNormalPlaneOrder);  // already offered by someone
    DirectXSpanModifiers::Modify(span);
    // NV12 is already in the span, so a changing step gains only BGRA: 1 + 1 = 2 entries, with
    // BGRA at index 1. A step that keeps its format stays at 1.
    ASSERT_EQ(span.mFormatCount, 1 + (c.count == 0 ? 0 : 1));
    if (c.count != 0) {
      EXPECT_EQ(span.mFormats[1].format, kFormatBGRA);
      EXPECT_EQ(span.mFormats[1].planeOrder, kNormalPlaneOrder);
    }
    // An empty span shows the full offer and its order: BGRA, then NV12, or nothing when source
    // and destination agree.
    CAbstractFrameConversionSpan fresh(step);
    DirectXSpanModifiers::Modify(fresh);
    ASSERT_EQ(fresh.mFormatCount, c.count);
    if (c.count == 2) {
      EXPECT_EQ(fresh.mFormats[0].format, kFormatBGRA);
      EXPECT_EQ(fresh.mFormats[1].format, kFormatNV12);
    }
  }
}

TEST(DirectXSpanModifiers, RegisteredOnceForEverySearch) {
  RegisterDirectXSpanModifiers();
  RegisterDirectXSpanModifiers();
  const CImageTraits nv12 = PictureTraits(kFormatNV12, 64, 64), bgra = PictureTraits(kFormatBGRA, 64, 64);
  const CAbstractFrameConversion step = Step(kAliasKindBlit, kOpKindAssign, Spec(5, 1, &nv12), Spec(5, 1, &bgra));
  CAbstractFrameConversionSpan span(step);
  // The modifier is not named here. It is reached only through its registration, which is what
  // this test adds to the direct Modify calls above.
  ApplySpanModifiers(span);
  ASSERT_EQ(span.mFormatCount, 2);
  EXPECT_EQ(span.mFormats[0].format, kFormatBGRA);
  EXPECT_EQ(span.mFormats[1].format, kFormatNV12);
}

TEST(DirectXConversionGroups, FollowTheLoadedLibraries) {
  // The rows show what each group needs: the span group any one of the libraries, the Direct3D 9
  // group only d3d9, the Direct3D 11 group both dxgi and d3d11, and the cross group all three.
  // With d3d9 and d3d11 but no dxgi, for instance, only the span and Direct3D 9 groups remain.
  const struct Case {
    bool d3d9, dxgi, d3d11;
    uint32_t groups;
  } cases[] = {
      {false, false, false, 0},
      {true, false, false, kDirectXSpanGroup | kDirect3D9Group},
      {false, true, false, kDirectXSpanGroup},
      {false, false, true, kDirectXSpanGroup},
      {false, true, true, kDirectXSpanGroup | kDirect3D11Group},
      {true, false, true, kDirectXSpanGroup | kDirect3D9Group},
      {true, true, true, kDirectXSpanGroup | kDirect3D9Group | kDirect3D11Group | kDirectXCrossGroup},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DirectXConversionGroupsFor(c.d3d9, c.dxgi, c.d3d11), c.groups) << c.d3d9 << c.dxgi << c.d3d11;
}

TEST(DirectXMappableFrameKinds, ReadAndWriteOfTheThreeKinds) {
  RegisterDirectXMappableFrameKinds();
  RegisterDirectXMappableFrameKinds();
  for (int32_t type : {kFrameTypeDirect2D1, kFrameTypeDirect3D9, kFrameTypeDirect3D11}) {
    // The Direct3D 9 decoder subtype is accepted with all three types, so mapping is not limited
    // to subtypes that belong to the frame type.
    EXPECT_TRUE(IsMappableFrameKind(type, kFrameSubtypeD3D9VideoDecoder, kMapModeReadWrite)) << type;
    EXPECT_FALSE(IsMappableFrameKind(type, kFrameSubtypeAny, kMapModeTarget)) << type;
  }
  // A type outside the registered three serves as the counter-check; without it, a function that
  // accepts every type for reading would pass.
  EXPECT_FALSE(IsMappableFrameKind(kFrameTypeCuda, kFrameSubtypeAny, kMapModeRead));
}

TEST(DirectXConversionRules, CheckConversionTransformExplainsTheFailure) {
  CImageConversionTransform t;
  t.mDestination = PictureTraits(kFormatBGRA, 320, 240);
  t.mScaling = kScalingAuto;
  CStringBuilder message;
  // The function returns true when the transform has failed. Here it has not, and the message must
  // stay empty even though no rectangle was set.
  EXPECT_FALSE(CheckConversionTransform(t, &message));
  EXPECT_STREQ(message.GetText(), "");

  const struct Case {
    CImageRect rect;
    const char* message;
  } cases[] = {
      {CImageRect(0, 0, 0, 0), "Conversion transform target dest rect is empty."},
      {CImageRect(10, 10, 100, 100), "Unknown conversion transform error performing scaling adjustment."},
      {CImageRect(0, 0, 640.7, 480.2),
       "Conversion transform can't fit 640x480 into a 320x240 buffer with the given scaling options."},
  };
  // From here on the transform counts as failed, and the rectangle alone decides which message
  // explains it.
  t.mScaling = kScalingImpossible;
  for (const Case& c : cases) {
    // An empty rectangle is named first. One that lies within the 320x240 destination gives no
    // visible reason, so the general message is used. The last one is too large, and its 640.7 by
    // 480.2 is reported as 640x480, without the fractions.
    t.mRect = c.rect;
    CStringBuilder text;
    EXPECT_TRUE(CheckConversionTransform(t, &text));
    EXPECT_STREQ(text.GetText(), c.message);
    // The message is optional: a null builder must give the same verdict.
    EXPECT_TRUE(CheckConversionTransform(t, nullptr));
  }
}

TEST(DirectXConversionRules, CopiesNeedAreasAndNoScaling) {
  CImageConversionTransform t;
  // The destination is larger than the source, yet default parameters ask for no enlargement, so
  // the whole 64x48 source stays visible and a plain copy remains possible.
  BuildConversionTransform(&t, PictureTraits(kFormatBGRA, 64, 48), PictureTraits(kFormatBGRA, 128, 96), CImageConversionPars());
  ASSERT_NE(t.mScaling, kScalingImpossible);
  EXPECT_EQ(SourceVisibleArea(t), CImageRect(0, 0, 64, 48));
  EXPECT_FALSE(IsUnfitForCopy(t));
  // Each variant starts from the transform that passed and changes one field, so a refusal can
  // only come from that field.
  CImageConversionTransform scaled = t;
  scaled.mScaling = kScalingResampleLow;
  EXPECT_TRUE(IsUnfitForCopy(scaled));
  CImageConversionTransform nowhere = t;
  nowhere.mRect = CImageRect();
  EXPECT_TRUE(IsUnfitForCopy(nowhere));
}

TEST(DirectXConversionRules, UnorderedAccessAlternative) {
  // A start value the function would not produce shows whether it wrote anything. Format 28 is
  // accepted and leaves 12345 alone, 87 is refused with 28 as its substitute, and 106 is refused
  // with 0 because it has none.
  uint32_t alternative = 12345;
  EXPECT_TRUE(IsUnorderedAccessFormat(28, &alternative));
  EXPECT_EQ(alternative, 12345u);
  EXPECT_FALSE(IsUnorderedAccessFormat(87, &alternative));
  EXPECT_EQ(alternative, 28u);
  EXPECT_FALSE(IsUnorderedAccessFormat(103 + 3, &alternative));
  EXPECT_EQ(alternative, 0u);
}

}  // namespace
