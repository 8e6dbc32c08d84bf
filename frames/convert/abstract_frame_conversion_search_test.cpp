#include "frames/convert/abstract_frame_conversion_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/recording_logger_test.h"
#include "base/string_builder.h"
#include "frames/fake_adapter_id_test.h"
#include "frames/memory/memory_buffer_adapter_id.h"

namespace {

using Conversion = CAbstractFrameConversion;
using NodePtr = CAbstractFrameConversionNodePtr;
using Spec = CAbstractFrameSpec;

constexpr uint32_t kAllCaps = (1u << 24) - 1;

class CGraphFactory;

// One edge of a test graph: the factory that may step from one frame kind
// and format to another, at a cost. Subtype and format 0 match any.
struct Edge {
  const CGraphFactory* factory;
  int32_t fromType;
  int32_t toType;
  int32_t cost;
  int32_t fromSubtype = 0;
  int32_t toSubtype = 0;
  int32_t fromFormat = 0;
  int32_t toFormat = 0;
};

// The graph of the running test. The factories below answer only while one
// is set, so that they never compete in other tests; the specs of these
// tests carry no picture traits, which every real factory refuses.
std::vector<Edge>* gEdges = nullptr;

class CGraphNode : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;
  UlqResult Perform(CAbstractFrameConversionExecContext&, CCountedPtr<CAbstractFrame>&,
                    CCountedPtr<CAbstractFrame>&, uint32_t) override {
    return kResultSuccess;
  }
};

// Any kinds, formats and transforms as far as the registry goes; the
// running graph decides.
class CGraphFactory : public CAbstractFrameConversionNodeFactory {
 public:
  CGraphFactory(const char* name, uint32_t aliasMask)
      : CAbstractFrameConversionNodeFactory(name, 3, aliasMask, 0, 0, 0, 0, 0, 0, 0, 0, kAllCaps, 1) {}

  int32_t GetCost(const Conversion& c, CAbstractFrameConverter*) const override {
    ++asked;
    if (gEdges == nullptr) return -1;
    const Spec& from = c.mSource.mSpec;
    const Spec& to = c.mDest.mSpec;
    for (const Edge& e : *gEdges) {
      if (e.factory != this || from.GetFrameType() != e.fromType || to.GetFrameType() != e.toType) continue;
      if (e.fromSubtype != 0 && from.GetSubtype() != e.fromSubtype) continue;
      if (e.toSubtype != 0 && to.GetSubtype() != e.toSubtype) continue;
      if (e.fromFormat != 0 && from.GetTraits().GetFormatId() != e.fromFormat) continue;
      if (e.toFormat != 0 && to.GetTraits().GetFormatId() != e.toFormat) continue;
      return e.cost;
    }
    return -1;
  }
  void MakeNode(NodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    ++made;
    if (!failMake) out = new CGraphNode(context, this);
  }

  mutable int32_t asked = 0;
  int32_t made = 0;
  bool failMake = false;
};

CGraphFactory gA("A", 3);
CGraphFactory gB("B", 3);
CGraphFactory gC("C", 3);
CGraphFactory gD("D", 3);
CGraphFactory gAliasOnly("AliasOnly", 1);
CGraphFactory gBlitOnly("BlitOnly", 2);
CGraphFactory* const kAllFactories[] = {&gA, &gB, &gC, &gD, &gAliasOnly, &gBlitOnly};

constexpr int32_t kD3D11 = kFrameTypeDirect3D11;
constexpr int32_t kCuda = kFrameTypeCuda;
constexpr int32_t kMemory = kFrameTypeMemoryBuffer;
constexpr int32_t kCoreVideo = kFrameTypeCoreVideo;

// A spec without picture traits but with a pixel format.
Spec KindSpec(int32_t type, int32_t subtype = kFrameSubtypeDefault, int32_t format = 0,
              CAbstractAdapterID* adapter = nullptr) {
  Spec spec(CAbstractFrameType(type), adapter, kMapModeAny, CAbstractFrameSubtype(subtype));
  spec.GetMutableTraits().mFormat = CImageFormat(format);
  return spec;
}

Conversion Convert(const Spec& from, const Spec& to, CAbstractFrameAliasKind alias = kAliasKindAliasOrBlit) {
  Conversion c;
  c.mSource = CAbstractFrameConversionSource(alias, from);
  c.mDest = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, to);
  return c;
}

std::string PathOf(const NodePtr& node) {
  if (node == nullptr) return "<none>";
  CStringBuilder text;
  node->PrintPath(text, false);
  return text.GetText();
}

// Opens the search's trace when asked for it by its channel and name.
class CTracingLogger : public CRecordingLogger {
 public:
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1, bool flag2) override {
    if (channel == 65 && std::string(name) == "AbsConvSearch" && !flag1 && !flag2) return mTrace;
    return nullptr;
  }
  CCountedPtr<CRecordingLogger> mTrace{new CRecordingLogger};
};

// Offers the graph's extra kinds and formats to every split while it lives.
struct CGraphModifier : CAbstractFrameConversionSpanModifier {
  void ModifySpan(CAbstractFrameConversionSpan& span) override {
    for (const auto& [type, subtype] : kinds) span.AddIntermediateKind(type, subtype);
    for (int32_t format : formats) span.AddIntermediateFormat(format, 0x123);
  }
  std::vector<std::pair<int32_t, int32_t>> kinds;
  std::vector<int32_t> formats;
};

class ConversionSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEdges = &mEdges;
    for (CGraphFactory* f : kAllFactories) {
      f->asked = 0;
      f->made = 0;
      f->failMake = false;
    }
  }
  void TearDown() override { gEdges = nullptr; }

  NodePtr Search(const Conversion& c, int32_t depth = 4, int32_t* iterations = nullptr) {
    CAbstractFrameConversionSearch search(nullptr, mLogger, depth);
    NodePtr none, noneToo;
    NodePtr root = search.BuildTree(c, none, noneToo);
    if (iterations != nullptr) *iterations = search.GetIterations();
    EXPECT_EQ(search.GetRemainingDepth(), depth);
    return root;
  }

  std::vector<Edge> mEdges;
  CCountedPtr<CTracingLogger> mLog{new CTracingLogger};
  CRelayLoggerPtr mLogger{mLog};
};

TEST_F(ConversionSearchTest, CheapestTreesOverTableOfGraphs) {
  struct Case {
    const char* name;
    Spec from;
    Spec to;
    std::vector<Edge> edges;
    const char* path;
    int32_t cost;
  };
  const Case cases[] = {
      {"direct step", KindSpec(kD3D11), KindSpec(kCuda), {{&gA, kD3D11, kCuda, 7}}, "A(input)", 7},
      {"a single step is taken even when two would cost less",
       KindSpec(kD3D11),
       KindSpec(kCuda),
       {{&gA, kD3D11, kCuda, 50}, {&gB, kD3D11, kMemory, 1}, {&gC, kMemory, kCuda, 1}},
       "A(input)",
       50},
      {"two steps through memory",
       KindSpec(kD3D11),
       KindSpec(kCuda),
       {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}},
       "C(B(input))",
       30},
      {"through the destination kind in the source format",
       KindSpec(kD3D11, 1, 3),
       KindSpec(kCuda, 1, 4),
       {{&gA, kD3D11, kCuda, 10, 0, 0, 3, 3}, {&gB, kCuda, kCuda, 10, 0, 0, 3, 4}},
       "B(A(input))",
       20},
      {"three steps: a split of a half",
       KindSpec(kD3D11),
       KindSpec(kCuda),
       {{&gA, kD3D11, kMemory, 10}, {&gB, kMemory, kFrameTypeAbstract, 10}, {&gC, kFrameTypeAbstract, kCuda, 10}},
       "C(B(A(input)))",
       30},
      {"no route", KindSpec(kD3D11), KindSpec(kCuda), {{&gA, kD3D11, kMemory, 1}}, "<none>", 0},
      {"equal costs: the kind tried first stays",
       KindSpec(kD3D11, kFrameSubtypeD3D11VideoDecoder),
       KindSpec(kCuda),
       {{&gA, kD3D11, kD3D11, 10, kFrameSubtypeD3D11VideoDecoder, kFrameSubtypeDefault},
        {&gB, kD3D11, kCuda, 10, kFrameSubtypeDefault},
        {&gC, kD3D11, kMemory, 10, kFrameSubtypeD3D11VideoDecoder},
        {&gD, kMemory, kCuda, 10}},
       "B(A(input))",
       20},
      {"a lower cost beats the kind tried first",
       KindSpec(kD3D11, kFrameSubtypeD3D11VideoDecoder),
       KindSpec(kCuda),
       {{&gA, kD3D11, kD3D11, 10, kFrameSubtypeD3D11VideoDecoder, kFrameSubtypeDefault},
        {&gB, kD3D11, kCuda, 10, kFrameSubtypeDefault},
        {&gC, kD3D11, kMemory, 10, kFrameSubtypeD3D11VideoDecoder},
        {&gD, kMemory, kCuda, 9}},
       "D(C(input))",
       19},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    mEdges = test.edges;
    const NodePtr root = Search(Convert(test.from, test.to));
    EXPECT_EQ(PathOf(root), test.path);
    if (root != nullptr) {
      EXPECT_EQ(root->GetCost(), test.cost);
    }
  }
}

TEST_F(ConversionSearchTest, SplitPointsAreTheIntermediateFrames) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  const Conversion c = Convert(KindSpec(kD3D11, 1, 5), KindSpec(kCuda, 1, 5));
  const NodePtr root = Search(c);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetSourceChild(), nullptr);
  // The memory frame between the steps: system memory on the CPU, read and
  // written, in the source's format; the copy's kinds decided by its factory.
  const Spec& point = root->GetConversion().mSource.mSpec;
  EXPECT_EQ(point.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(point.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(point.GetMapMode(), kMapModeReadWrite);
  EXPECT_EQ(point.GetAdapterID(), GetMemoryBufferAdapterID());
  EXPECT_EQ(point.GetTraits().GetFormatId(), 5);
  EXPECT_EQ(Spec::Compare(root->GetSourceChild()->GetConversion().mDest.mSpec, point), 0);
  EXPECT_EQ(root->GetAliasKind(), kAliasKindAlias);
  EXPECT_EQ(root->GetSourceChild()->GetOpKind(), kOpKindConstruct);
}

TEST_F(ConversionSearchTest, ModifiersOfferFurtherKindsAndFormats) {
  // Format 9 and CoreVideo frames are neither end's, so only a modifier
  // brings them into the search.
  mEdges = {{&gA, kD3D11, kCoreVideo, 10, 0, 0, 3, 9}, {&gB, kCoreVideo, kCuda, 10, 0, 0, 9, 3}};
  const Conversion c = Convert(KindSpec(kD3D11, 1, 3), KindSpec(kCuda, 1, 3));
  EXPECT_EQ(Search(c), nullptr);
  CGraphModifier modifier;
  modifier.kinds = {{kCoreVideo, kFrameSubtypeDefault}};
  modifier.formats = {9};
  EXPECT_EQ(PathOf(Search(c)), "B(A(input))");
}

TEST_F(ConversionSearchTest, CyclesEndAtTheDepth) {
  CGraphModifier modifier;
  modifier.kinds = {{kCoreVideo, kFrameSubtypeDefault}};
  mEdges = {{&gA, kD3D11, kCoreVideo, 1}, {&gB, kCoreVideo, kD3D11, 1}, {&gC, kCoreVideo, kCoreVideo, 1},
            {&gD, kMemory, kMemory, 1}};
  int32_t iterations = 0;
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)), 4, &iterations), nullptr);
  EXPECT_GT(iterations, 1);
  // An exit from the cycle is found, at its own cost.
  mEdges.push_back({&gD, kCoreVideo, kCuda, 5});
  const NodePtr root = Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)));
  EXPECT_EQ(PathOf(root), "D(A(input))");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetCost(), 6);
}

TEST_F(ConversionSearchTest, DepthOneTriesOnlyASingleStep) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  int32_t iterations = 0;
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)), 1, &iterations), nullptr);
  EXPECT_EQ(iterations, 1);
  EXPECT_EQ(PathOf(Search(Convert(KindSpec(kD3D11), KindSpec(kMemory)), 1)), "B(input)");
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kMemory)), 0, &iterations), nullptr);
  EXPECT_EQ(iterations, 1);
}

}  // namespace
