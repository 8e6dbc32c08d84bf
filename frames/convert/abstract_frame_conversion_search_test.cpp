/*
 * Runs the conversion search over small made-up graphs instead of real frame factories. A test
 * fills mEdges; the global factories read that vector through gEdges and answer cost queries from
 * it, and the search turns the steps it picks into CGraphNode trees, which are compared by printed
 * path and cost. The factories and the span modifier live for the whole run, so SetUp and TearDown
 * must reset what a test left in them. The later tests need no graph: they check scheme words,
 * branch point specs and half conversions directly.
 */
#include "frames/convert/abstract_frame_conversion_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

using Conversion = CAbstractFrameConversion;
using NodePtr = CAbstractFrameConversionNodePtr;
using Spec = CAbstractFrameSpec;

// The low 24 bits set, 0xFFFFFF, handed to the base factory so that its capability check does not
// narrow what a graph may offer.
constexpr uint32_t kSearchCaps = (1u << 24) - 1;

// Declared early because Edge stores a pointer to a factory while the factory's GetCost reads
// Edge.
class CGraphFactory;

// One edge of a test graph: the factory that may step from one frame kind
// and format to another, at a cost. Subtype and format 0 match any.
struct Edge {
  // Compared by address with the factory being asked, so an edge has to name one of the global
  // factory objects below.
  const CGraphFactory* factory;
  int32_t fromType;
  int32_t toType;
  // Returned unchanged by GetCost. It must not be negative, since -1 is the answer for "no such
  // step".
  int32_t cost;
  // The four filters are filled by position in the brace lists: both subtypes first, then both
  // formats. {&gA, kD3D11, kCuda, 10, 0, 0, 3, 3} leaves the subtypes open and demands format 3 on
  // both ends.
  int32_t fromSubtype = 0;
  int32_t toSubtype = 0;
  int32_t fromFormat = 0;
  int32_t toFormat = 0;
};

// The graph of the running test. The factories below answer only while one
// is set, so that they never compete in other tests; the specs of these
// tests carry no picture traits, which every real factory refuses.
std::vector<Edge>* gEdges = nullptr;

// The tests build, print and cost trees but never run them, so Perform touches no frame and just
// reports success.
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
  // The alias mask uses the alias kind values as bits: 1 admits aliases, 2 admits copies, 3 admits
  // both. The registry applies it, as GetCost itself does not look at the alias kind.
  CGraphFactory(const char* name, uint32_t aliasMask)
      : CAbstractFrameConversionNodeFactory(name, 3, aliasMask, 0, 0, 0, 0, 0, 0, 0, 0, kSearchCaps, 1) {}

  // Walks the edges in order and returns the cost of the first one that fits, so with two fitting
  // edges for one factory the earlier wins even if the later is cheaper. Only the two specs are
  // examined; transform, kinds and time-out play no part.
  int32_t GetCost(const Conversion& c, CAbstractFrameConverter*) const override {
    // Counted before the null check, so queries made while no graph is set count too; SetUp clears
    // them before a test starts.
    ++asked;
    if (gEdges == nullptr) return -1;
    const Spec& from = c.mSource.mSpec;
    const Spec& to = c.mDest.mSpec;
    for (const Edge& e : *gEdges) {
      // Types are compared exactly. kFrameTypeAbstract is just one more node of the graph here,
      // not a wildcard.
      if (e.factory != this || from.GetFrameType() != e.fromType || to.GetFrameType() != e.toType) continue;
      if (e.fromSubtype != 0 && from.GetSubtype() != e.fromSubtype) continue;
      if (e.toSubtype != 0 && to.GetSubtype() != e.toSubtype) continue;
      if (e.fromFormat != 0 && from.GetTraits().GetFormatId() != e.fromFormat) continue;
      if (e.toFormat != 0 && to.GetTraits().GetFormatId() != e.toFormat) continue;
      return e.cost;
    }
    return -1;
  }
  // Counts the attempt even when it is told to fail, and in that case leaves the output pointer as
  // it came in. The test of failing factories relies on both.
  void MakeNode(NodePtr& out, const CAbstractFrameConversionBuildContext& context) override {
    ++made;
    if (!failMake) out = new CGraphNode(context, this);
  }

  // Mutable because GetCost is const but still has to count its calls.
  mutable int32_t asked = 0;
  int32_t made = 0;
  bool failMake = false;
};

// The edges keep raw pointers to these objects, which is sound because they have static lifetime.
// The names given here are the ones PrintPath puts into the expected path strings.
CGraphFactory gA("A", 3);
CGraphFactory gB("B", 3);
CGraphFactory gC("C", 3);
CGraphFactory gD("D", 3);
// This one and the next admit a single alias kind each, which lets a test tell a view of a frame
// from a copy into it.
CGraphFactory gAliasOnly("AliasOnly", 1);
CGraphFactory gSearchBlitOnly("BlitOnly", 2);
// SetUp resets the factories through this list. A new factory has to be added here as well, or its
// counters and failMake carry over from one test to the next.
CGraphFactory* const kAllFactories[] = {&gA, &gB, &gC, &gD, &gAliasOnly, &gSearchBlitOnly};

constexpr int32_t kD3D11 = kFrameTypeDirect3D11;
constexpr int32_t kCuda = kFrameTypeCuda;
constexpr int32_t kMemory = kFrameTypeMemoryBuffer;
constexpr int32_t kCoreVideo = kFrameTypeCoreVideo;

// A spec without picture traits but with a pixel format.
Spec KindSpec(int32_t type, int32_t subtype = kFrameSubtypeDefault, int32_t format = 0,
              CAbstractAdapterID* adapter = nullptr) {
  Spec spec(CAbstractFrameType(type), adapter, kMapModeAny, CAbstractFrameSubtype(subtype));
  // Only the format is set and the sizes stay unset; a format of 0 passes edges without a format
  // filter only.
  spec.GetMutableTraits().mFormat = CImageFormat(format);
  return spec;
}

// The destination may be assigned or constructed, and by default the source may be aliased or
// copied. The transform and the time-out keep their defaults, so the graph tests are about frame
// kinds and formats alone.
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
  // The channel, the name and both flags must match exactly; any other request gets a null logger,
  // and the trace test would then find no lines.
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1, bool flag2) override {
    if (channel == 65 && std::string(name) == "AbsConvSearch" && !flag1 && !flag2) return mTrace;
    return nullptr;
  }
  // Kept apart from the lines of the logger itself, so a test can check that tracing adds nothing
  // to the ordinary log.
  CCountedPtr<CRecordingLogger> mTrace{new CRecordingLogger};
};

// Offers the test's extra kinds and formats to every split. One registration
// for the whole run: destroying a modifier empties the process-wide list,
// which would take other tests' modifiers with it.
struct CGraphModifier : CAbstractFrameConversionSpanModifier {
  // Reads the two vectors on each call, so a test changes the offer by assigning to them. While
  // they are empty, as TearDown leaves them, the modifier adds nothing.
  void ModifySpan(CAbstractFrameConversionSpan& span) override {
    for (const auto& [type, subtype] : kinds) span.AddIntermediateKind(type, subtype);
    for (int32_t format : formats) span.AddIntermediateFormat(format, 0x123);
  }
  std::vector<std::pair<int32_t, int32_t>> kinds;
  std::vector<int32_t> formats;
};
CGraphModifier gModifier;

class ConversionSearchTest : public ::testing::Test {
 protected:
  // Points the factories at the fixture's own vector. Tests may then replace, extend or shorten
  // mEdges at any time and the next query sees the change.
  void SetUp() override {
    gEdges = &mEdges;
    for (CGraphFactory* f : kAllFactories) {
      f->asked = 0;
      f->made = 0;
      f->failMake = false;
    }
  }
  void TearDown() override {
    // mEdges dies with the fixture, so the global pointer has to be dropped first or the factories
    // would read a destroyed vector in later tests.
    gEdges = nullptr;
    // The modifier stays registered after the test, so kinds and formats left in it would widen
    // the searches of the tests that follow.
    gModifier.kinds.clear();
    gModifier.formats.clear();
  }

  // Builds a new search object on each call, so no result cached by an earlier call can answer
  // this one. Tests that study the cache or the running iteration count create their own object
  // instead.
  NodePtr Search(const Conversion& c, int32_t depth = 4, int32_t* iterations = nullptr) {
    CAbstractFrameConversionSearch search(nullptr, mLogger, depth);
    NodePtr none, noneToo;
    NodePtr root = search.BuildTree(c, none, noneToo);
    if (iterations != nullptr) *iterations = search.GetIterations();
    // The search counts its depth down as it descends and must have restored it on return, whether
    // it found a tree or not.
    EXPECT_EQ(search.GetRemainingDepth(), depth);
    return root;
  }

  std::vector<Edge> mEdges;
  CCountedPtr<CTracingLogger> mLog{new CTracingLogger};
  // Declared after mLog because members are initialised in declaration order and this one is built
  // from it.
  CRelayLoggerPtr mLogger{mLog};
};

// Each row is a graph of its own searched from scratch. The cost of a tree is the sum of its
// steps, as in 10 + 20 = 30 for the route through memory.
TEST_F(ConversionSearchTest, CheapestTreesOverTableOfGraphs) {
  struct Case {
    const char* name;
    Spec from;
    Spec to;
    std::vector<Edge> edges;
    const char* path;
    int32_t cost;
  };
  // Row two shows that a direct step at 50 ends the search although a split would cost 1 + 1 = 2.
  // The last two rows fix the tie rule: A and B cost 20, as do C and D, and the candidate found
  // first stays; with D at 9 the other route costs 19 and replaces it. So only a strictly lower
  // cost wins.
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
    // Copies into the same vector object, so gEdges stays valid from row to row.
    mEdges = test.edges;
    const NodePtr root = Search(Convert(test.from, test.to));
    EXPECT_EQ(PathOf(root), test.path);
    // The cost of a row without a route is a filler and is not compared, as there is no node to
    // ask.
    if (root != nullptr) {
      EXPECT_EQ(root->GetCost(), test.cost);
    }
  }
}

TEST_F(ConversionSearchTest, SplitPointsAreTheIntermediateFrames) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  // Both ends share format 5, so the format found on the memory frame must have come through the
  // search and not from a default.
  const Conversion c = Convert(KindSpec(kD3D11, 1, 5), KindSpec(kCuda, 1, 5));
  const NodePtr root = Search(c);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetSourceChild(), nullptr);
  // The memory frame between the steps: system memory on the CPU, read and
  // written, in the source's format; the copy's kinds decided by its factory.
  const Spec& point = root->GetConversion().mSource.mSpec;
  // The root is the second step, so its source spec describes the intermediate frame, which no
  // test input names.
  EXPECT_EQ(point.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(point.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(point.GetMapMode(), kMapModeReadWrite);
  EXPECT_EQ(point.GetAdapterID(), GetMemoryBufferAdapterID());
  EXPECT_EQ(point.GetTraits().GetFormatId(), 5);
  // Both halves have to describe the same frame: what the first step writes is what the second one
  // reads.
  EXPECT_EQ(Spec::Compare(root->GetSourceChild()->GetConversion().mDest.mSpec, point), 0);
  EXPECT_EQ(root->GetAliasKind(), kAliasKindAlias);
  // The request allowed assigning or constructing, but the intermediate frame does not exist yet,
  // so the first step has to construct it.
  EXPECT_EQ(root->GetSourceChild()->GetOpKind(), kOpKindConstruct);
}

TEST_F(ConversionSearchTest, ModifiersOfferFurtherKindsAndFormats) {
  // Format 9 and CoreVideo frames are neither end's, so only a modifier
  // brings them into the search.
  mEdges = {{&gA, kD3D11, kCoreVideo, 10, 0, 0, 3, 9}, {&gB, kCoreVideo, kCuda, 10, 0, 0, 9, 3}};
  const Conversion c = Convert(KindSpec(kD3D11, 1, 3), KindSpec(kCuda, 1, 3));
  // Without the modifier neither the CoreVideo kind nor format 9 is proposed, and both edges need
  // the two together.
  EXPECT_EQ(Search(c), nullptr);
  gModifier.kinds = {{kCoreVideo, kFrameSubtypeDefault}};
  gModifier.formats = {9};
  EXPECT_EQ(PathOf(Search(c)), "B(A(input))");
}

// The edges form loops, D3D11 to CoreVideo and back, CoreVideo to itself and memory to itself, and
// none of them reaches Cuda. Only the falling depth ends such a search.
TEST_F(ConversionSearchTest, CyclesEndAtTheDepth) {
  gModifier.kinds = {{kCoreVideo, kFrameSubtypeDefault}};
  mEdges = {{&gA, kD3D11, kCoreVideo, 1}, {&gB, kCoreVideo, kD3D11, 1}, {&gC, kCoreVideo, kCoreVideo, 1},
            {&gD, kMemory, kMemory, 1}};
  int32_t iterations = 0;
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)), 4, &iterations), nullptr);
  // More than one iteration proves that splits were tried and not just the direct step.
  EXPECT_GT(iterations, 1);
  // An exit from the cycle is found, at its own cost.
  mEdges.push_back({&gD, kCoreVideo, kCuda, 5});
  const NodePtr root = Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)));
  EXPECT_EQ(PathOf(root), "D(A(input))");
  ASSERT_NE(root, nullptr);
  // A costs 1 and D costs 5. Going round through B or C first would add to that, so the shortest
  // way out is expected.
  EXPECT_EQ(root->GetCost(), 6);
}

TEST_F(ConversionSearchTest, DepthOneTriesOnlyASingleStep) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  int32_t iterations = 0;
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda)), 1, &iterations), nullptr);
  // One iteration is the attempt at the whole conversion; at depth 1 no split follows it.
  EXPECT_EQ(iterations, 1);
  EXPECT_EQ(PathOf(Search(Convert(KindSpec(kD3D11), KindSpec(kMemory)), 1)), "B(input)");
  // At depth 0 the call is still counted as one iteration, but not even the single step that gB
  // offers is taken.
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kMemory)), 0, &iterations), nullptr);
  EXPECT_EQ(iterations, 1);
}

TEST_F(ConversionSearchTest, SubSearchesAreCachedByConversionAndDepth) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  const Conversion c = Convert(KindSpec(kD3D11), KindSpec(kCuda));
  // A single object is kept for the whole test because the cache and the iteration count belong to
  // it.
  CAbstractFrameConversionSearch search(nullptr, mLogger, 4);
  NodePtr none, noneToo;
  const NodePtr first = search.BuildTree(c, none, noneToo);
  ASSERT_EQ(PathOf(first), "C(B(input))");
  const int32_t firstIterations = search.GetIterations();

  // The entry of the whole conversion, under its key with depth 4 only.
  const CAbstractFrameConversionSearchCachePtr entry =
      search.GetCache().Find(CAbstractFrameConversionSearch::MakeCacheKey(c, 4));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mDepth, 4);
  EXPECT_EQ(entry->mConversion, c);
  // 0x4EA is the word for a split at the source picture with no operation to place, the one
  // EnumerateSchemes gives for a plain conversion.
  EXPECT_EQ(entry->mBranchPoint.mScheme, 0x4EAu);
  EXPECT_EQ(entry->mBranchPoint.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);
  // The depth is part of the key because a result found with depth 4 may need more steps than
  // depth 3 allows.
  EXPECT_EQ(search.GetCache().Find(CAbstractFrameConversionSearch::MakeCacheKey(c, 3)), nullptr);

  // Searched again, the conversion splits at once at the cached point.
  const int32_t askedBefore = gA.asked + gB.asked + gC.asked;
  const NodePtr second = search.BuildTree(c, none, noneToo);
  EXPECT_EQ(PathOf(second), "C(B(input))");
  EXPECT_EQ(second->GetCost(), 30);
  // The iteration count runs on over calls, hence the subtraction. The division is an integer one:
  // if the repeat takes a single iteration, the first search must have taken at least 20.
  EXPECT_LT(search.GetIterations() - firstIterations, firstIterations / 10);
  EXPECT_LT(gA.asked + gB.asked + gC.asked - askedBefore, askedBefore / 10);

  // A point that no longer works is reported and gives no tree.
  mEdges.pop_back();
  // The step from memory to Cuda has just been removed, yet the cached entry still names memory as
  // the split point. The search reports that and gives up instead of looking for another route.
  EXPECT_EQ(search.BuildTree(c, none, noneToo), nullptr);
  const std::vector<CRecordedLine> lines = mLog->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CAbstractFrameConversionSearch::BuildTree");
  EXPECT_EQ(lines[0].level, kLogError);
  CStringBuilder expected;
  expected << "Could not replicate cached branching: " << c << " MaxDepth:4 BranchPoint:" << entry->mBranchPoint;
  EXPECT_EQ(lines[0].text, expected.GetText());
}

// A failed search is cached as well, marked by kSchemeNoBranchPoint and an otherwise default
// branch point.
TEST_F(ConversionSearchTest, ANoPathEntryAnswersAtOnce) {
  mEdges = {{&gA, kD3D11, kMemory, 1}};
  const Conversion c = Convert(KindSpec(kD3D11), KindSpec(kCuda));
  CAbstractFrameConversionSearch search(nullptr, mLogger, 4);
  NodePtr none, noneToo;
  EXPECT_EQ(search.BuildTree(c, none, noneToo), nullptr);
  const CAbstractFrameConversionSearchCachePtr entry =
      search.GetCache().Find(CAbstractFrameConversionSearch::MakeCacheKey(c, 4));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mBranchPoint.mScheme, kSchemeNoBranchPoint);
  EXPECT_EQ(Spec::Compare(entry->mBranchPoint.mSpec, CAbstractFrameConversionBranchPoint().mSpec), 0);
  const int32_t before = search.GetIterations();
  EXPECT_EQ(search.BuildTree(c, none, noneToo), nullptr);
  // The repeat costs exactly one iteration: the call itself, which finds the entry and returns.
  EXPECT_EQ(search.GetIterations(), before + 1);
}

TEST_F(ConversionSearchTest, TraceOnTheConvertersTraceLogger) {
  mEdges = {{&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kCuda, 20}};
  const Conversion c = Convert(KindSpec(kD3D11), KindSpec(kCuda));
  ASSERT_NE(Search(c), nullptr);
  const std::vector<CRecordedLine> trace = mLog->mTrace->Lines();
  ASSERT_FALSE(trace.empty());
  CStringBuilder first;
  // The indent has one "*--" per level of remaining depth, four for the whole conversion. The
  // direct step is tried before any split, so its failure is the first line.
  first << "*--*--*--*--Single-step not available (no tree found) for: " << c;
  EXPECT_EQ(trace[0].text, first.GetText());
  EXPECT_EQ(trace[0].level, kLogRaw);
  bool found = false;
  for (const CRecordedLine& line : trace) {
    // rfind with position 0 tests whether the line starts with this text. The half conversion runs
    // one level down, hence three indent marks.
    if (line.text.rfind("*--*--*--Found single-step (B, cost 10) for: [", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(mLog->Count(), 0u);  // nothing on the converter's own logger
}

TEST_F(ConversionSearchTest, TwoGPUsSplitOnlyThroughAnyFrameAndMemory) {
  CAbstractAdapterIDPtr one(new CFakeAdapterID(kGPUManufacturerNVIDIA, "One", 1));
  CAbstractAdapterIDPtr two(new CFakeAdapterID(kGPUManufacturerAMD, "Two", 2));
  // The edges do not look at adapters, so gA would gladly go from one GPU to the other at cost 1.
  mEdges = {{&gA, kD3D11, kD3D11, 1}, {&gB, kD3D11, kMemory, 10}, {&gC, kMemory, kD3D11, 10}};
  const Spec onOne = KindSpec(kD3D11, 1, 0, one.Get());
  EXPECT_EQ(PathOf(Search(Convert(onOne, KindSpec(kD3D11, 1, 0, one.Get())))), "A(input)");
  const NodePtr root = Search(Convert(onOne, KindSpec(kD3D11, 1, 0, two.Get())));
  EXPECT_EQ(PathOf(root), "C(B(input))");
  ASSERT_NE(root, nullptr);
  // B and C cost 10 each. The cheaper direct step was never an option, which the trace line below
  // confirms.
  EXPECT_EQ(root->GetCost(), 20);
  CStringBuilder ruledOut;
  ruledOut << "*--*--*--*--Single-step not available (ruled out by mismatched GPUs) for: "
           << Convert(onOne, KindSpec(kD3D11, 1, 0, two.Get()));
  EXPECT_NE(mLog->mTrace->Joined().find(ruledOut.GetText()), std::string::npos);
}

// Covers the tree in which the destination is first viewed as another kind of frame and the copy
// then writes straight into that view. The path shows it as "AliasOnly(output)<-BlitOnly(input)".
TEST_F(ConversionSearchTest, ACopyMayWriteIntoAViewOfTheDestination) {
  struct Case {
    int32_t memoryToCuda;
    const char* path;
    int32_t cost;
  };
  // The destination seen as a memory frame (an alias, cost 1) and the source
  // copied into it (100) against a copy to memory and a step to the
  // destination; the plain split wins a tie.
  const Case cases[] = {{50, "AliasOnly(output)<-BlitOnly(input)", 101}, {1, "A(BlitOnly(input))", 101}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    // The alias edge runs from the destination kind to memory because the view is made of the
    // destination. With the last edge at 50 the plain split costs 100 + 50 = 150 against 1 + 100 =
    // 101; with 1 both cost 101.
    mEdges = {{&gAliasOnly, kCuda, kMemory, 1}, {&gSearchBlitOnly, kD3D11, kMemory, 100}, {&gA, kMemory, kCuda, test.memoryToCuda}};
    const NodePtr root = Search(Convert(KindSpec(kD3D11), KindSpec(kCuda), kAliasKindBlit));
    EXPECT_EQ(PathOf(root), test.path);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetCost(), test.cost);
  }
  // Without the copy required, no view of the destination is made.
  mEdges = {{&gAliasOnly, kCuda, kMemory, 1}, {&gAliasOnly, kD3D11, kMemory, 1}};
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda), kAliasKindAlias)), nullptr);
}

// The node is made after the costs are compared. When the chosen factory delivers none, the search
// does not fall back to the memory route, though B and C could serve it for 2.
TEST_F(ConversionSearchTest, AFactoryThatMakesNoNodeLeavesThatStepWithoutATree) {
  mEdges = {{&gA, kD3D11, kCuda, 1}, {&gB, kD3D11, kMemory, 1}, {&gC, kMemory, kCuda, 1}};
  gA.failMake = true;
  EXPECT_EQ(Search(Convert(KindSpec(kD3D11), KindSpec(kCuda))), nullptr);
  EXPECT_EQ(gA.made, 1);
  // Neither of the other factories was even asked for a node.
  EXPECT_EQ(gB.made + gC.made, 0);
}

CImageConversionPars Transform(int32_t scaling, int32_t rotation, double brightness = 0.0,
                               const CImageRect& rect = CImageRect()) {
  CImageConversionPars t;
  t.mScaling = scaling;
  t.mRotation = rotation;
  t.mColorAdjustment.mBrightness = brightness;
  t.mDestRect = rect;
  return t;
}

CImageTraits SearchPicture(int32_t width, int32_t height) {
  CImageTraits traits;
  traits.mFormat = CImageFormat(5);
  traits.SetSize(width, height);
  return traits;
}

// The expected words can be read by bits. Bits 0-1 place the colour step, bits 2-3 the scaling and
// bits 4-5 the rotation: 0 puts it in the right half, 1 in the left half, 2 means it is not
// needed. Bits 8-10 choose the picture at the split point: 0 destination, 2 inset, 3 transposed
// inset, 4 source, 5 transposed source.
TEST(ConversionSchemes, OneWordPerPlacementOfTheNeededOperations) {
  struct Case {
    const char* name;
    CImageConversionPars transform;
    std::vector<uint32_t> words;
  };
  const CImageRect inset(10, 10, 100, 60);
  const CImageRect whole(0, 0, 640, 480);
  // Each needed operation can go to either half, so one gives 2 words, two give 4 and three give
  // 8. 0x44A has rotation bits 0, so the point is the source picture and the right half rotates;
  // 0x09A has 1, so the left half rotates and the point is already the destination picture.
  const Case cases[] = {
      {"nothing to do", Transform(kScalingAuto, 0), {0x4EA}},
      {"unscaled into the whole picture", Transform(kScalingNone, 0, 0.0, whole), {0x4EA}},
      {"rotation", Transform(kScalingAuto, kRotation180), {0x44A, 0x09A}},
      {"colour", Transform(kScalingAuto, 0, 0.5), {0x468, 0x4A9}},
      {"scaling into an inset", Transform(kScalingResampleLow, 0, 0.0, inset), {0x462, 0x2A6}},
      {"scaling and a transposing rotation",
       Transform(kScalingResampleLow, kRotation90CW, 0.0, inset),
       {0x442, 0x512, 0x306, 0x296}},
      {"everything",
       Transform(kScalingResampleLow, kRotation90CW, 0.5, inset),
       {0x440, 0x510, 0x401, 0x511, 0x304, 0x214, 0x305, 0x295}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Both ends are the same 640 x 480 picture, so any operation in the words comes from the
    // transform of the row.
    Conversion c = Convert(Spec(kFrameTypeMemoryBuffer, nullptr, SearchPicture(640, 480)),
                           Spec(kFrameTypeMemoryBuffer, nullptr, SearchPicture(640, 480)));
    c.mTransform = test.transform;
    uint32_t words[kMaxConversionSchemes] = {};
    const int32_t count = EnumerateSchemes(c, words);
    // Only the first count entries were written by the call; the rest of the array stays zero and
    // is left out.
    EXPECT_EQ(std::vector<uint32_t>(words, words + count), test.words);
  }
}

// An operation that is not needed prints nothing, so 0x4EA shows just its picture. Ending a word
// in 3 gives the unused colour value and prints "Invalid", and a picture number without a name
// prints "<Unknown>".
TEST(ConversionSchemes, PrintedWithTheirPoint) {
  CAbstractFrameConversionBranchPoint point;
  point.mSpec = Spec(kFrameTypeMemoryBuffer);
  CStringBuilder spec;
  point.mSpec.Print(spec);
  // The spec prints itself here, so the expected text does not depend on the format of a spec.
  const std::string tail = std::string("Point:") + spec.GetText() + "]";
  const struct {
    uint32_t word;
    const char* head;
  } cases[] = {
      {0x4EA, "[Scheme:Source "},
      {0x09A, "[Scheme:Dest Rotation: Left "},
      {0x512 | 0x3, "[Scheme:SourceTransposed Scaling: Right Color: Invalid Rotation: Left "},
      {0x700, "[Scheme:<Unknown> Scaling: Right Color: Right Rotation: Right "},
  };
  for (const auto& test : cases) {
    point.mScheme = test.word;
    CStringBuilder text;
    text << point;
    EXPECT_EQ(std::string(text.GetText()), test.head + tail);
  }
}

// One mark per level, with both ends bounded: a negative depth gives an empty string and depth 9
// gives five marks.
TEST(ConversionSchemes, TraceIndentFollowsTheDepth) {
  EXPECT_STREQ(GetTraceIndent(-1), "");
  EXPECT_STREQ(GetTraceIndent(0), "");
  EXPECT_STREQ(GetTraceIndent(1), "*--");
  EXPECT_STREQ(GetTraceIndent(4), "*--*--*--*--");
  EXPECT_STREQ(GetTraceIndent(9), "*--*--*--*--*--");
}

TEST(ConversionBranchPoints, SpecsOfTheRectangleKinds) {
  CImageTraits source = SearchPicture(1280, 720);
  CImageTraits dest = SearchPicture(1920, 1080);
  dest.SetAlignBits(0, 0);
  // The aspect ratio and the overscan get unusual values so that the checks can tell whether the
  // inset took them from the destination.
  dest.mPixelAspectRatio = 2.0;
  dest.mOverscan = CImageRect(1, 2, 3, 4);
  Conversion c = Convert(Spec(kFrameTypeDirect3D11, nullptr, source), Spec(kFrameTypeCuda, nullptr, dest));
  // The right and bottom edges are fractional on purpose: 80.9 - 10 and 60.5 - 20 have to come out
  // as the whole sizes 70 and 40.
  c.mTransform = Transform(kScalingResampleLow, 0, 0.0, CImageRect(10, 20, 80.9, 60.5));

  // Picture numbers 0 and 4 hand back the spec of the destination or the source unchanged.
  EXPECT_EQ(Spec::Compare(MakeBranchPointSpec(c, 0x000), c.mDest.mSpec), 0);
  EXPECT_EQ(Spec::Compare(MakeBranchPointSpec(c, 0x400), c.mSource.mSpec), 0);

  // Inset: the rectangle's size (70 x 40); alignment grown from 0 while the
  // destination width (1920) and height (1080) allow: x to 4, y to 3.
  const Spec inset = MakeBranchPointSpec(c, 0x200);
  EXPECT_EQ(inset.GetFrameType(), kFrameTypeCuda);
  const CImageTraits& i = inset.GetTraits();
  EXPECT_EQ(i.mWidth, 70);
  EXPECT_EQ(i.mHeight, 40);
  // Exponent 4 rounds 70 up to a multiple of 16, giving 80; exponent 3 leaves the height of 40,
  // already a multiple of 8. The height stops at 3 because 1080 = 8 x 135.
  EXPECT_EQ(i.mPlaneAllocWidth[0], 80);
  EXPECT_EQ(i.mPlaneAllocHeight[3], 40);
  EXPECT_EQ(i.mPixelAspectRatio, 2.0);
  EXPECT_EQ(i.mFlags, 0x00FFFF00u);
  // The grown alignment shows only in the plane sizes; the alignment field keeps the destination's
  // 0.
  EXPECT_EQ(i.GetWidthAlignBits(), 0u);
  EXPECT_EQ(i.mOverscan, dest.mOverscan);
  EXPECT_EQ(i.GetFormatId(), 5);

  // Transposed inset: 40 x 70, the exponents exchanged (x 3, y 4), the
  // aspect ratio inverted.
  const CImageTraits t = MakeBranchPointSpec(c, 0x300).GetTraits();
  EXPECT_EQ(t.mWidth, 40);
  EXPECT_EQ(t.mHeight, 70);
  EXPECT_EQ(t.mPlaneAllocWidth[1], 40);
  // With the exponents exchanged the height of 70 is rounded up to a multiple of 16, while the
  // width of 40 already fits a multiple of 8.
  EXPECT_EQ(t.mPlaneAllocHeight[0], 80);
  EXPECT_EQ(t.mPixelAspectRatio, 0.5);

  // CoreVideo rows are a multiple of 64 pixels.
  Conversion toCoreVideo = c;
  toCoreVideo.mDest.mSpec.SetFrameKind(kFrameTypeCoreVideo, kFrameSubtypeDefault);
  // The transposed inset is 40 wide and takes one block of 64; the upright one is 70 wide and
  // needs two.
  EXPECT_EQ(MakeBranchPointSpec(toCoreVideo, 0x300).GetTraits().mPlaneAllocWidth[0], 64);
  EXPECT_EQ(MakeBranchPointSpec(toCoreVideo, 0x200).GetTraits().mPlaneAllocWidth[0], 128);

  // Transposed ends.
  const CImageTraits st = MakeBranchPointSpec(c, 0x500).GetTraits();
  EXPECT_EQ(st.mWidth, 720);
  EXPECT_EQ(st.mHeight, 1280);
  EXPECT_EQ(st.mPlaneAllocWidth[0], 0);
  const CImageTraits cv = MakeBranchPointSpec(toCoreVideo, 0x500).GetTraits();
  // 720 is rounded up to 12 x 64 = 768. Only the row width is fixed for CoreVideo; the plane
  // height stays 0.
  EXPECT_EQ(cv.mPlaneAllocWidth[0], 768);
  EXPECT_EQ(cv.mPlaneAllocWidth[3], 768);
  EXPECT_EQ(cv.mPlaneAllocHeight[0], 0);
}

TEST(ConversionHalves, EachHalfDoesTheOperationsItsSideIsGiven) {
  Conversion c = Convert(Spec(kFrameTypeDirect3D11, nullptr, SearchPicture(640, 480)),
                         Spec(kFrameTypeCuda, nullptr, SearchPicture(640, 480)), kAliasKindBlit);
  c.mTransform = Transform(kScalingResampleLow, kRotation90CW, 0.25, CImageRect(0, 0, 320, 240));
  c.mTransform.mBlend = kBlendChromaKey;
  c.mTransform.mFlags = 0;
  c.mAliasingTimeout = 77;
  CAbstractFrameConversionBranchPoint point;
  point.mSpec = Spec(kFrameTypeMemoryBuffer, nullptr, SearchPicture(320, 240));
  // Scaling on the right, colour on the left, rotation on the left.
  point.mScheme = 0x400 | (1 << 4) | (0 << 2) | 1;

  // The arguments name the destination side of the half first and its source side second. The left
  // half runs from the source to the point, the right half from the point to the destination, and
  // the last argument is true for the right one.
  const Conversion left = MakeHalfConversion(point, c, kHalfSidePoint, kHalfSideSource, false);
  EXPECT_EQ(Spec::Compare(left.mSource.mSpec, c.mSource.mSpec), 0);
  EXPECT_EQ(Spec::Compare(left.mDest.mSpec, point.mSpec), 0);
  EXPECT_EQ(left.mSource.mKind, kAliasKindBlit);
  EXPECT_EQ(left.mAliasingTimeout, 77);
  EXPECT_EQ(left.mTransform.mRotation, kRotation90CW);
  EXPECT_EQ(left.mTransform.mColorAdjustment.mBrightness, 0.25);
  EXPECT_EQ(left.mTransform.mBlend, kBlendChromaKey);
  // Scaling belongs to the other half, so this one gets Auto with an empty rectangle, which asks
  // for no placement.
  EXPECT_EQ(left.mTransform.mScaling, kScalingAuto);
  EXPECT_TRUE(left.mTransform.mDestRect.IsEmpty());

  const Conversion right = MakeHalfConversion(point, c, kHalfSideDest, kHalfSidePoint, true);
  EXPECT_EQ(Spec::Compare(right.mSource.mSpec, point.mSpec), 0);
  EXPECT_EQ(Spec::Compare(right.mDest.mSpec, c.mDest.mSpec), 0);
  // Operations done on the left must be neutral here, or the picture would be rotated or
  // recoloured twice.
  EXPECT_EQ(right.mTransform.mRotation, kRotationUnchanged);
  EXPECT_EQ(right.mTransform.mColorAdjustment.mBrightness, 0.0);
  EXPECT_EQ(right.mTransform.mBlend, kBlendNone);
  EXPECT_EQ(right.mTransform.mScaling, kScalingResampleLow);
  EXPECT_EQ(right.mTransform.mDestRect, c.mTransform.mDestRect);
  EXPECT_EQ(right.mTransform.mFlags, 0u);

  // An inset point: the left half scales into it, the right half places it.
  point.mScheme = 0x200 | (2 << 4) | (1 << 2) | 2;
  // The point is already of the inset's size, so the scaled picture fills it and no rectangle is
  // passed on.
  const Conversion into = MakeHalfConversion(point, c, kHalfSidePoint, kHalfSideSource, false);
  EXPECT_EQ(into.mTransform.mScaling, kScalingResampleLow);
  EXPECT_TRUE(into.mTransform.mDestRect.IsEmpty());
  const Conversion place = MakeHalfConversion(point, c, kHalfSideDest, kHalfSidePoint, true);
  // The picture has its final size by now, so this half only puts it into the rectangle, unscaled.
  EXPECT_EQ(place.mTransform.mScaling, kScalingNone);
  EXPECT_EQ(place.mTransform.mDestRect, c.mTransform.mDestRect);
}

}  // namespace
