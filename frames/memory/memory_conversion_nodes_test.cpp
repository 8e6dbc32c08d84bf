/*
 * Tests the memory conversion steps at three depths: the cost and choice of factories in the
 * registry, one step performed on its own, and whole conversions run by the converter. The fixture
 * registers the steps once for the process and gives every test a hub of devices with a recording
 * logger and a converter built on it. Small builders make the specs and requests, and a fake
 * mappable frame stands for a surface whose picture must be mapped before it can be read. Beyond
 * result codes, the tests look at plane pointers, reference counts, lock words and logged lines,
 * since these show who shares pixels and whether a mapping has ended.
 */
#include "frames/memory/memory_conversion_nodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/frame_results.h"
#include "frames/mappable_frame_kind.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/fake_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace {

using memory_hub_test::CMemoryHub;

// A kind of frame the CPU can map, standing for a GPU surface; registered as
// mappable for these tests only, and for its plain subtype only, since the
// registration outlives the suite and other suites of the binary ask about
// other subtypes of the type.
constexpr CAbstractFrameType kMappableType = kFrameTypeCoreVideo;
// The subtype the tests ask of a memory frame that is a view of a mapping; with the default
// subtype the same picture leads to other factories and costs.
constexpr CAbstractFrameSubtype kMappedMemory = CAbstractFrameSubtype(2);

// Puts the memory adapter's identifier into the spec, while OfType leaves the adapter null. Both
// ask for read and write, so map modes never decide a case built from them.
CAbstractFrameSpec Memory(const CImageTraits& traits, CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                            subtype);
}

CAbstractFrameSpec OfType(CAbstractFrameType type, const CImageTraits& traits) {
  return CAbstractFrameSpec(type, nullptr, traits, kMapModeReadWrite, kFrameSubtypeDefault);
}

// The usual picture is 96 by 48: 48 luma rows of 96 bytes and 24 interleaved chroma rows of 96
// bytes, 6912 visible bytes without padding.
CImageTraits Nv12Picture(int32_t width = 96, int32_t height = 48) { return PictureTraits(kFormatNV12, width, height); }

// Blend and rotation default to having no effect, so a request names just the setting its test is
// about.
CImageConversionPars ConversionPars(int32_t scaling, int32_t blend = kBlendNone, int32_t rotation = kRotationUnchanged) {
  CImageConversionPars pars;
  pars.mScaling = scaling;
  pars.mBlend = blend;
  pars.mRotation = rotation;
  return pars;
}

// Leaves the aliasing time-out at the conversion's own default, which the waiting test relies on
// and asserts to be -1.
CAbstractFrameConversion ConversionRequest(CAbstractFrameAliasKind alias, const CAbstractFrameSpec& from,
                                 CAbstractFrameOpKind op, const CAbstractFrameSpec& to,
                                 const CImageConversionPars& pars = CImageConversionPars()) {
  return CAbstractFrameConversion(CAbstractFrameConversionSource(alias, from), op, to, nullptr, pars);
}

// A frame of kMappableType whose picture lives in an aligned heap block;
// offset moves the mapped planes off that alignment.
class CMappableFrame : public CAbstractFrame {
 public:
  // The 128 spare bytes pay for both shifts, up to 63 to reach a 64-byte boundary and then the
  // offset, so an offset above 65 could run past the block. With a block at 16 past a boundary and
  // offset 8, the base lies 48 + 8 = 56 bytes in. The outer remainder turns 64 into 0 for a block
  // that is already aligned. mBase points into mStorage, so the vector must not be resized
  // afterwards.
  CMappableFrame(const CImageTraits& traits, int32_t offset)
      : CAbstractFrame(OfType(kMappableType, traits), new CFakeFrameDevice), mOffset(offset) {
    mStorage.resize(traits.GetAdjacentAllocationSize(0, 0, 0) + 128);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(mStorage.data());
    mBase = mStorage.data() + ((64 - raw % 64) % 64) + mOffset;
  }
  // Lays the planes straight over the heap block whatever the mode, with no copy in between. This
  // is what lets a test compare a view's plane 0 with Base().
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode) override {
    return GetPlaneLayout(mapping, mBase, 0);
  }
  // There is nothing to give back, as the block lives as long as the frame. The end of a mapping
  // is therefore observed through the base class's lock words, not here.
  UlqResult DoUnmap(int32_t) override { return kResultSuccess; }
  uint8_t* Base() const { return mBase; }

 private:
  int32_t mOffset;
  std::vector<uint8_t> mStorage;
  uint8_t* mBase = nullptr;
};

// Whether the frame's aliasing and mapping locks are free.
bool Unlocked(const CAbstractFrame& frame) { return frame.GetAliasWord() == 0 && frame.GetMapWord() == 0; }

// Joins everything logged so far into one text, streamed into assertions so that a failed
// conversion explains itself.
std::string Lines(const CRecordingLogger& logger) {
  std::string all;
  for (const CRecordedLine& line : logger.Lines()) all += line.function + ": " + line.text + "\n";
  return all;
}

// The lines the steps themselves logged.
std::string StepLines(const CRecordingLogger& logger) {
  std::string all;
  for (const CRecordedLine& line : logger.Lines())
    if (line.function.find("::Perform") != std::string::npos) all += line.function + ": " + line.text + "\n";
  return all;
}

// GoogleTest makes a new fixture for each test, so the logger and the converter start fresh, while
// the registrations are shared by the whole process.
struct MemoryNodesTest : ::testing::Test {
  // The suite can be set up more than once in a process, for instance when tests are repeated. The
  // first call is harmless then, and the initialiser of the static flag runs a single time, so the
  // mappable kind is not registered twice. The kind object is static because its registration
  // outlives the suite.
  static void SetUpTestSuite() {
    RegisterMemoryConversionNodes();
    static CMappableFrameKind sKind;
    static const bool sRegistered =
        (RegisterMappableFrameKind(sKind, kMappableType, kFrameSubtypeDefault, kMapModeReadWrite), true);
    (void)sRegistered;
  }

  CMemoryHub memory;
  // Members are initialised in order of declaration and destroyed in reverse, so memory must stay
  // declared above the converter that is built from its devices and logger.
  CAbstractFrameConverterPtr converter{new CAbstractFrameConverter(memory.devices, CRelayLoggerPtr(memory.logger.Get()))};

  CMemoryBufferFramePtr NewFrame(const CImageTraits& traits) {
    return memory.devices->GetMemoryBufferDevice()->MakeFrame(Memory(traits)).DynamicCast<CMemoryBufferFrame>();
  }

  // Runs the one-step tree the search builds for step on the frames given,
  // as a tree's run would; name receives the node's factory.
  UlqResult PerformStep(const CAbstractFrameConversion& step, CCountedPtr<CAbstractFrame> source,
                        CCountedPtr<CAbstractFrame>& dest, std::string* name = nullptr) {
    // Going through the tree search rather than naming a node class means the step is also chosen
    // as in a real run. The node's Perform is then called directly, so the caller sees the node's
    // own result and what it did to dest. No tree gives kResultNotImpl, which is why callers also
    // check the factory name.
    CAbstractConversionTreePtr tree;
    converter->GetConversionTree(tree, step, 1, "Test step");
    if (!tree || !tree->GetRoot()) return kResultNotImpl;
    if (name != nullptr) *name = tree->GetRoot()->GetFactory()->GetName();
    CAbstractFrameConversionExecContext context{step, converter, "Test step", nullptr};
    return tree->GetRoot()->Perform(context, source, dest, 0);
  }
};

// ---- Costs through the registry the search asks ---------------------------------

TEST_F(MemoryNodesTest, TheCheapestMemoryStepWinsEachConversion) {
  // Half the width at the full height, 96 by 48 to 48 by 48, which is the shape the half-width
  // scaling cases ask for.
  const CImageTraits half = Nv12Picture(48, 48);
  struct Case {
    const char* what;
    CAbstractFrameConversion conversion;
    const char* factory;  // null: no memory step
    // Compared only when a factory is named; the rows with a null factory carry 0 as a filler.
    int32_t cost;
  } cases[] = {
      {"equal traits, identity", ConversionRequest(kAliasKindAliasOrBlit, Memory(Nv12Picture()), kOpKindAssignOrConstruct, Memory(Nv12Picture())),
       "MemoryToMemoryAlias", 1},
      {"mapped to mapped", ConversionRequest(kAliasKindAlias, Memory(Nv12Picture(), kMappedMemory), kOpKindConstruct,
                                   Memory(Nv12Picture(), kMappedMemory)),
       "MemoryToMemoryAlias", 1},
      {"default to mapped subtype", ConversionRequest(kAliasKindAliasOrBlit, Memory(Nv12Picture()), kOpKindAssign,
                                           Memory(Nv12Picture(), kMappedMemory)),
       "AbstractToMemoryAlias", 10},
      {"any mappable kind", ConversionRequest(kAliasKindAlias, OfType(kMappableType, Nv12Picture()), kOpKindConstruct,
                                    Memory(Nv12Picture(), kMappedMemory)),
       "AbstractToMemoryAlias", 10},
      {"copy, scaling None", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, Memory(Nv12Picture()), ConversionPars(kScalingNone)),
       "MemoryToMemoryBlit", 100},
      {"copy from a mapping", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture(), kMappedMemory), kOpKindAssign, Memory(Nv12Picture()),
                                      ConversionPars(kScalingNone)),
       "AbstractToMemoryBlit", 100},
      {"half width", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, Memory(half), ConversionPars(kScalingHalfWidth)),
       "MemoryToMemoryBlit", 130},
      {"resample, same format", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, Memory(Nv12Picture()),
                                        ConversionPars(kScalingResampleLow)),
       "MemoryToMemoryBlit", 300},
      {"resample across formats", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign,
                                          Memory(PictureTraits(kFormatBGRA, 96, 48)), ConversionPars(kScalingResampleLow)),
       nullptr, 0},
      {"chroma key", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, Memory(Nv12Picture()),
                             ConversionPars(kScalingNone, kBlendChromaKey)),
       nullptr, 0},
      {"alias with scaling", ConversionRequest(kAliasKindAlias, Memory(Nv12Picture()), kOpKindAssign, Memory(half),
                                     ConversionPars(kScalingHalfWidth)),
       nullptr, 0},
      {"to a mappable kind", ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, OfType(kMappableType, Nv12Picture()),
                                     ConversionPars(kScalingNone)),
       "MemoryToAbstractBlit", 100},
      {"from a mappable kind", ConversionRequest(kAliasKindBlit, OfType(kMappableType, Nv12Picture()), kOpKindAssign, Memory(Nv12Picture()),
                                       ConversionPars(kScalingNone)),
       "AbstractToMemoryBlit", 100},
      {"Cuda source", ConversionRequest(kAliasKindAliasOrBlit, OfType(kFrameTypeCuda, Nv12Picture()), kOpKindAssign,
                              Memory(Nv12Picture(), kMappedMemory)),
       nullptr, 0},
      {"no traits", ConversionRequest(kAliasKindAliasOrBlit, CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, kMapModeReadWrite,
                                                                       kFrameSubtypeDefault),
                            kOpKindAssign, Memory(Nv12Picture())),
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* found = FindBestFactory(c.conversion, converter.Get(), &cost);
    if (c.factory == nullptr) {
      // Nodes outside this family may be registered in the same binary, so a winner without
      // "Memory" in its name is accepted. The name is streamed only when the check fails, and then
      // found is not null.
      EXPECT_TRUE(found == nullptr || std::string(found->GetName()).find("Memory") == std::string::npos)
          << found->GetName();
      continue;
    }
    // Ends the test here, since the next line reads the factory's name through the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(), c.factory);
    EXPECT_EQ(cost, c.cost);
  }
}

// A source the CPU cannot map gets -1 from the factories that read it,
// whatever the rest of the step; every factory is listed in table order.
TEST_F(MemoryNodesTest, FactoriesRefuseASourceThatCannotBeMapped) {
  // This request and the next differ only in the kind of the source, so a different answer from
  // the same factory can come only from whether the CPU can map it.
  const CAbstractFrameConversion cuda =
      ConversionRequest(kAliasKindAliasOrBlit, OfType(kFrameTypeCuda, Nv12Picture()), kOpKindAssign, Memory(Nv12Picture(), kMappedMemory));
  const CAbstractFrameConversion mappable =
      ConversionRequest(kAliasKindAliasOrBlit, OfType(kMappableType, Nv12Picture()), kOpKindAssign, Memory(Nv12Picture(), kMappedMemory));
  std::vector<std::string> names;
  // Walks the list of one registry bucket, the one holding the steps with a mappable frame on one
  // side. It yields ten entries and the memory-to-memory bucket below yields eight, together the
  // eighteen of the table.
  for (CAbstractFrameConversionNodeFactory* f = GetConversionFactoryBucket(HashConversionKinds(0, 0, 0, 0));
       f != nullptr; f = f->GetNext()) {
    const std::string name = f->GetName();
    // The bucket may also list factories of other nodes, which must not upset the expected list.
    if (name != "AbstractToMemoryAlias" && name != "AbstractToMemoryBlit" && name != "MemoryToAbstractBlit") continue;
    names.push_back(name + " " + std::to_string(f->GetStoredCost()));
    // Listed above for its place in the order, but its source is system memory, so the refusal of
    // an unmappable source is not its concern.
    if (name == "MemoryToAbstractBlit") continue;
    EXPECT_EQ(f->GetCost(cuda, converter.Get()), -1) << name;
    if (name == "AbstractToMemoryAlias") {
      EXPECT_EQ(f->GetCost(mappable, converter.Get()), 10);
    }
  }
  const std::vector<std::string> expected = {
      "AbstractToMemoryAlias 10", "MemoryToAbstractBlit 100", "MemoryToAbstractBlit 130",
      "MemoryToAbstractBlit 300", "MemoryToAbstractBlit 110", "MemoryToAbstractBlit 140",
      "MemoryToAbstractBlit 310", "AbstractToMemoryBlit 100", "AbstractToMemoryBlit 130",
      "AbstractToMemoryBlit 300"};
  // Compares the order as well as the contents. Costs run 100, 130, 300 and then 110, 140, 310, so
  // the order is that of the table and not a sorting by cost; moving a row in the table breaks
  // this.
  EXPECT_EQ(names, expected);

  std::vector<int32_t> memoryCosts;
  for (CAbstractFrameConversionNodeFactory* f = GetConversionFactoryBucket(HashConversionKinds(2, 2, 0, 0));
       f != nullptr; f = f->GetNext()) {
    // rfind with position 0 matches only at the start of the name, so it serves as a prefix test
    // and covers both the alias and the blit.
    if (std::string(f->GetName()).rfind("MemoryToMemory", 0) == 0) memoryCosts.push_back(f->GetStoredCost());
  }
  // The two entries of cost 1 are the aliases. These are stored costs, read before a class's
  // GetCost rule is applied.
  EXPECT_EQ(memoryCosts, (std::vector<int32_t>{1, 1, 100, 110, 130, 140, 300, 310}));

  // A rotation passes only the rows with the wider transform masks.
  const CAbstractFrameConversion rotated = ConversionRequest(kAliasKindBlit, Memory(Nv12Picture()), kOpKindAssign, Memory(Nv12Picture()),
                                                   ConversionPars(kScalingNone, kBlendNone, kRotation90CW));
  // Accepts checks a row against the request without asking for its cost. Of the six blit rows
  // just the ones stored at 130 and 300 let the 90 degree turn through; the plain copy at 100 must
  // refuse it, or a rotated request could end as an unrotated copy.
  std::vector<int32_t> accepting;
  for (CAbstractFrameConversionNodeFactory* f = GetConversionFactoryBucket(HashConversionKinds(2, 2, 0, 0));
       f != nullptr; f = f->GetNext()) {
    if (std::string(f->GetName()) == "MemoryToMemoryBlit" && f->Accepts(rotated)) accepting.push_back(f->GetStoredCost());
  }
  EXPECT_EQ(accepting, (std::vector<int32_t>{130, 300}));
}

// ---- Aliases -----------------------------------------------------------------------

// An alias of a free-standing memory frame shares its block and planes, and
// (for planes the caller gave) what keeps them alive.
TEST_F(MemoryNodesTest, AnAliasSharesTheSourcesMemory) {
  CMemoryBufferFramePtr source = NewFrame(Nv12Picture());
  CMemoryBufferFramePtr dest = NewFrame(Nv12Picture());
  ASSERT_TRUE(source && dest);
  // The same spec on both sides, with an alias demanded, leaves no room for a copy, so equal
  // pointers afterwards prove sharing.
  const CAbstractFrameConversion alias = ConversionRequest(kAliasKindAlias, source->GetSpec(), kOpKindAssign, source->GetSpec());
  CCountedPtr<CAbstractFrame> out;
  ASSERT_EQ(converter->Convert(source, dest, alias, &out, "Alias", nullptr, nullptr), kResultSuccess) << Lines(*memory.logger);
  // Assigning changes the given frame in place: the caller gets back its own object, now looking
  // at the source's block.
  EXPECT_EQ(out.Get(), dest.Get());
  EXPECT_EQ(dest->GetBlock().Get(), source->GetBlock().Get());
  // Checks the chroma plane as well, since a view that moved only plane 0 would mix two pictures.
  EXPECT_EQ(dest->GetBufferSpec().GetPlane(1), source->GetBufferSpec().GetPlane(1));

  // Over the caller's planes: the made alias keeps their owner.
  const CMemoryBufferBlockPtr ownerBlock(new CMemoryBufferBlock(int32_t(Nv12Picture().GetAdjacentAllocationSize(4, 0, 0)), 6));
  // The frame takes its owner as a plain counted object and is built without a block. The planes
  // below really do lie in this object's memory, so it has to outlive every view of them.
  const CCountedObjectPtr owner(ownerBlock);
  CImageBufferSpec planes(Nv12Picture());
  planes.AssignAdjacentPlanes(ownerBlock->GetData(), 4, 0, 0);
  CMemoryBufferFramePtr given(new CMemoryBufferFrame(planes, nullptr, kMapModeReadWrite, owner));
  CCountedPtr<CAbstractFrame> made;
  std::string name;
  ASSERT_EQ(PerformStep(ConversionRequest(kAliasKindAlias, given->GetSpec(), kOpKindConstruct, given->GetSpec()), given, made,
                        &name),
            kResultSuccess);
  EXPECT_EQ(name, "MemoryToMemoryAlias");
  // Assigned into a frame of its own, the view keeps the owner too.
  CMemoryBufferFramePtr assigned = NewFrame(Nv12Picture());
  // A second reference to the same frame, because the step takes its destination as a counted
  // pointer to the base class. The checks through assigned see the result, as the frame is changed
  // in place.
  CCountedPtr<CAbstractFrame> slot(assigned);
  ASSERT_EQ(PerformStep(ConversionRequest(kAliasKindAlias, given->GetSpec(), kOpKindAssign, given->GetSpec()), given, slot),
            kResultSuccess);
  EXPECT_EQ(assigned->GetOwner().Get(), owner.Get());
  EXPECT_EQ(assigned->GetBufferSpec().GetPlane(0), planes.GetPlane(0));
  // Dropping the source must release exactly one reference to the owner. The count would not move
  // if a view held on to the source frame itself, and the planes would be left without a keeper if
  // the views had not taken references of their own.
  const int32_t held = owner->GetReferenceCount();
  given.Clear();
  EXPECT_EQ(owner->GetReferenceCount(), held - 1);
  const auto* view = dynamic_cast<CMemoryBufferFrame*>(made.Get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetOwner().Get(), owner.Get());
  EXPECT_EQ(view->GetBufferSpec().GetPlane(0), planes.GetPlane(0));
}

// An alias of a pooled frame keeps it out of its pool until every frame that
// took the view is gone.
TEST_F(MemoryNodesTest, AnAliasKeepsAPooledFrameOutOfItsPool) {
  CAbstractFrameStorePtr store(new CAbstractFrameStore(Memory(Nv12Picture()), memory.devices, "Pool"));
  CCountedPtr<CAbstractFrame> pooled = store->TakeFrame(true);
  ASSERT_TRUE(pooled);
  // Noted while the frame is held, to prove later that dest shows the pooled frame's pixels and
  // not a copy of them.
  uint8_t* const pixels = dynamic_cast<CMemoryBufferFrame&>(*pooled).GetBufferSpec().GetPlane(0);
  CMemoryBufferFramePtr dest = NewFrame(Nv12Picture());
  const CAbstractFrameConversion alias = ConversionRequest(kAliasKindAlias, pooled->GetSpec(), kOpKindAssign, pooled->GetSpec());
  // No out pointer is passed, so the test holds no further reference to dest; one would keep the
  // view alive past dest.Clear() and spoil the counts below.
  ASSERT_EQ(converter->Convert(pooled, dest, alias, nullptr, "Pooled", nullptr, nullptr), kResultSuccess)
      << Lines(*memory.logger);
  EXPECT_EQ(dest->GetBufferSpec().GetPlane(0), pixels);
  CMemoryBufferFramePtr second(new CMemoryBufferFrame(*dest));  // takes the view too

  // The references go one at a time: the caller's, the first view and the copied view. The pool
  // reads 0, 0 and then 1, so the frame returns with the last holder and neither earlier nor
  // later.
  pooled.Clear();
  EXPECT_EQ(store->GetPooledCount(), 0);
  dest.Clear();
  EXPECT_EQ(store->GetPooledCount(), 0);
  second.Clear();
  EXPECT_EQ(store->GetPooledCount(), 1);
}

// A mappable frame seen as memory: the view's planes are the mapping, which
// ends with the view; a frame locked by a writer fails the alias at once.
TEST_F(MemoryNodesTest, AMappableFrameIsAliasedThroughItsMapping) {
  CCountedPtr<CMappableFrame> source(new CMappableFrame(Nv12Picture(), 0));
  const CAbstractFrameConversion alias =
      ConversionRequest(kAliasKindAlias, source->GetSpec(), kOpKindConstruct, Memory(Nv12Picture(), kMappedMemory));
  CCountedPtr<CAbstractFrame> out;
  // Constructing takes no destination; the new view arrives through out.
  ASSERT_EQ(converter->Convert(source, nullptr, alias, &out, "View", nullptr, nullptr), kResultSuccess)
      << Lines(*memory.logger);
  const auto* view = dynamic_cast<CMemoryBufferFrame*>(out.Get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetBufferSpec().GetPlane(0), source->Base());
  // The view itself holds the source's mapping, so the source stays locked after Convert has
  // returned.
  EXPECT_FALSE(Unlocked(*source));
  // Drops the last reference to the view, which must end the mapping and leave both lock words at
  // zero.
  out.Clear();
  EXPECT_TRUE(Unlocked(*source));

  {
    // The lock lives in this inner block, so its destructor has released the source by the time
    // the final check runs.
    CFrameMapLock writer;
    // Starts as a failure, so the assertion cannot pass unless Map really reported success.
    UlqResult code = kResultFail;
    source->Map(writer, kMapModeWrite, -1, &code);
    ASSERT_EQ(code, kResultSuccess);
    // The writer belongs to this same thread, so an alias that waited would never return. The
    // request's time-out does not help, as an alias maps without waiting whatever it says.
    EXPECT_EQ(converter->Convert(source, nullptr, alias, &out, "View", nullptr, nullptr), kFrameLockBusy);
    EXPECT_FALSE(out);
  }
  EXPECT_TRUE(Unlocked(*source));
}

// ---- Failures of single steps ------------------------------------------------------

TEST_F(MemoryNodesTest, StepFailuresAreReportedWithTheirLines) {
  CAbstractFrameStorePtr store(new CAbstractFrameStore(Memory(Nv12Picture()), memory.devices, "Pool"));
  CCountedPtr<CMappableFrame> mappable(new CMappableFrame(Nv12Picture(), 0));
  // Eight bytes past a 64-byte boundary, so the mapped planes are not aligned to 16 bytes; the
  // blits refuse such planes on either side.
  CCountedPtr<CMappableFrame> offEight(new CMappableFrame(Nv12Picture(), 8));
  CMemoryBufferFramePtr memoryFrame = NewFrame(Nv12Picture());
  // A frame whose picture no kernel of the converter produces from NV12,
  // behind a step whose traits promise a plain NV12 copy.
  CMemoryBufferFramePtr unreachable = NewFrame(PictureTraits(kFormatP010, 96, 48));
  // Planes the caller gave, 8 bytes off a 16-byte boundary.
  const CMemoryBufferBlockPtr block(new CMemoryBufferBlock(int32_t(Nv12Picture().GetAdjacentAllocationSize(4, 0, 0)) + 64, 6));
  // The planes start 8 bytes into the block, and the 64 bytes added to the block's size keep the
  // shifted picture inside it.
  CImageBufferSpec planes(Nv12Picture());
  planes.AssignAdjacentPlanes(block->GetData() + 8, 4, 0, 0);
  CMemoryBufferFramePtr misaligned(new CMemoryBufferFrame(planes, nullptr, kMapModeReadWrite, block));

  // The steps are described by these specs and not by the frames passed along, so a case can hand
  // a node a frame that does not match its step, as the one with the P010 destination does.
  const CAbstractFrameSpec mapped = Memory(Nv12Picture(), kMappedMemory);
  const CAbstractFrameSpec plain = Memory(Nv12Picture());
  const CAbstractFrameSpec gpu = OfType(kMappableType, Nv12Picture());
  const CImageConversionPars none = ConversionPars(kScalingNone);
  struct Case {
    const char* what;
    CAbstractFrameConversion step;
    CCountedPtr<CAbstractFrame> source;
    CCountedPtr<CAbstractFrame> dest;
    // Tells a failure inside the expected node apart from a search that found no node or a
    // different one.
    const char* factory;
    UlqResult result;
    // The expected text is matched in full, with the result in hexadecimal and the number after
    // "Line:", so a change to the logged number has to be made here too.
    const char* line;  // null: nothing logged
  } cases[] = {
      {"alias into a pooled frame", ConversionRequest(kAliasKindAlias, gpu, kOpKindAssign, mapped), mappable,
       store->TakeFrame(true), "AbstractToMemoryAlias", kResultPointer,
       "AbstractToMemoryAlias::Perform: Error 80004003 during conversion (Line:5859)."},
      {"construct with a destination", ConversionRequest(kAliasKindAlias, gpu, kOpKindConstruct, mapped), mappable,
       NewFrame(Nv12Picture()), "AbstractToMemoryAlias", kAFIncongruentParameters, nullptr},
      {"assign without a destination", ConversionRequest(kAliasKindBlit, plain, kOpKindAssign, plain, none), memoryFrame,
       nullptr, "MemoryToMemoryBlit", kAFIncongruentParameters, nullptr},
      {"no source", ConversionRequest(kAliasKindBlit, gpu, kOpKindAssign, plain, none), nullptr, NewFrame(Nv12Picture()),
       "AbstractToMemoryBlit", kResultPointer, nullptr},
      {"memory planes off by 8", ConversionRequest(kAliasKindBlit, plain, kOpKindAssign, plain, none), misaligned,
       NewFrame(Nv12Picture()), "MemoryToMemoryBlit", kResultPointer,
       "MemoryToMemoryBlit::Perform: Error 80004003 during conversion (Line:5811)."},
      {"mapped source off by 8", ConversionRequest(kAliasKindBlit, gpu, kOpKindAssign, plain, none), offEight,
       NewFrame(Nv12Picture()), "AbstractToMemoryBlit", kResultPointer,
       "AbstractToMemoryBlit::Perform: Error 80004003 during conversion (Line:5961)."},
      {"mapped destination off by 8", ConversionRequest(kAliasKindBlit, plain, kOpKindAssign, gpu, none), memoryFrame,
       offEight, "MemoryToAbstractBlit", kResultPointer,
       "MemoryToAbstractBlit::Perform: Error 80004003 during conversion (Line:5909)."},
      {"converter converts nothing", ConversionRequest(kAliasKindBlit, gpu, kOpKindAssign, plain, none), mappable,
       unreachable,
       "AbstractToMemoryBlit", kAFBufferConversionFailed,
       "AbstractToMemoryBlit::Perform: Error 8BF5000A during conversion (Line:5966)."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case would also see the lines of the cases before it.
    memory.logger->Clear();
    // Plane 0 of a destination in system memory, noted before the step runs. It stays null when
    // there is no destination or when that is a mappable frame.
    uint8_t* const before = c.dest ? dynamic_cast<CMemoryBufferFrame*>(c.dest.Get()) != nullptr
                                         ? dynamic_cast<CMemoryBufferFrame*>(c.dest.Get())->GetBufferSpec().GetPlane(0)
                                         : nullptr
                                   : nullptr;
    // The step gets a copy of the pointer, so c.dest still names the original frame if the step
    // puts another one in its place.
    CCountedPtr<CAbstractFrame> dest = c.dest;
    std::string name;
    EXPECT_EQ(PerformStep(c.step, c.source, dest, &name), c.result);
    EXPECT_EQ(name, c.factory);
    EXPECT_EQ(dest.Get(), c.dest.Get());  // never replaced on failure
    // The same frame object is not enough: an alias that failed halfway could have pointed its
    // planes elsewhere already.
    if (before != nullptr) {
      EXPECT_EQ(dynamic_cast<CMemoryBufferFrame*>(dest.Get())->GetBufferSpec().GetPlane(0), before);
    }
    EXPECT_EQ(StepLines(*memory.logger), c.line != nullptr ? std::string(c.line) + "\n" : std::string());
    // The case without a source has no lock to look at. For the others this proves that a step
    // failing after it mapped the source has let go again.
    if (c.source) {
      EXPECT_TRUE(Unlocked(*c.source));  // any mapping ended
    }
  }
}

// ---- Blits -------------------------------------------------------------------------

// A blit waits for a writer to let go of its source (the step's time-out is
// -1); an alias would have failed at once.
TEST_F(MemoryNodesTest, ABlitWaitsForAWriterToLetGo) {
  CCountedPtr<CMappableFrame> source(new CMappableFrame(Nv12Picture(), 0));
  CMemoryBufferFramePtr dest = NewFrame(Nv12Picture());
  const CAbstractFrameConversion blit =
      ConversionRequest(kAliasKindBlit, source->GetSpec(), kOpKindAssign, Memory(Nv12Picture()), ConversionPars(kScalingNone));
  // The rest of the test depends on an unlimited wait; with a finite time-out the blit could give
  // up while the writer still holds the frame.
  ASSERT_EQ(blit.mAliasingTimeout, -1);

  // Held by pointer so that the lock can be released at a chosen moment in the middle of the test.
  auto writer = std::make_unique<CFrameMapLock>();
  UlqResult code = kResultFail;
  source->Map(*writer, kMapModeWrite, -1, &code);
  ASSERT_EQ(code, kResultSuccess);
  // Writes 96 * 48 = 4608 bytes of luma while the lock is held. The last of them, index 4607, is
  // read back from the destination at the end, so the copy must have come after the write.
  std::memset(writer->GetMapping().GetPlane(0), 0x5A, 96 * 48);

  UlqResult blitted = kResultFail;
  // The lambda refers to this function's locals, and blitted is read only after join, so the two
  // threads never touch it at the same time.
  std::thread worker([&] { blitted = converter->Convert(source, dest, blit, nullptr, "Blit", nullptr, nullptr); });
  // Bounds the loop below: a blit that failed to wait would never be counted as a waiter, and the
  // test should then fail instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The worker may be held up at either lock, so the waiters of both are added. Letting the writer
  // go before one is seen would prove nothing about waiting.
  while (source->GetAliasWaiters() + source->GetMapWaiters() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // This must not become an ASSERT: returning here would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_GT(source->GetAliasWaiters() + source->GetMapWaiters(), 0);
  // The release has to come before join, or the worker would wait for a writer that is never let
  // go.
  writer.reset();
  worker.join();
  EXPECT_EQ(blitted, kResultSuccess) << Lines(*memory.logger);
  EXPECT_EQ(dest->GetBufferSpec().GetPlane(0)[96 * 48 - 1], 0x5A);
  EXPECT_TRUE(Unlocked(*source));
}

// Pictures copied through the blits equal plain slices of an ffmpeg testsrc2
// frame, whatever the pitch on either side; into a mappable frame and back.
TEST_F(MemoryNodesTest, BlitsCopyEveryVisibleByte) {
  const auto pictures = atom_test::ReadVectors("memory_blit_picture_vectors", "picture", 5, false);
  // With no pictures the loop would not run and the test would pass without checking anything.
  ASSERT_FALSE(pictures.empty());
  for (const auto& picture : pictures) {
    const int32_t width = std::stoi(picture.fields[0]), height = std::stoi(picture.fields[1]);
    const int32_t pitch = std::stoi(picture.fields[2]);
    // The same picture twice: padded has pitch bytes a row and is the input, tight has width bytes
    // a row and is what must come out.
    const std::vector<uint8_t> padded = atom_test::FromHex(picture.fields[3]);
    const std::vector<uint8_t> tight = atom_test::FromHex(picture.fields[4]);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));

    // The padded picture in a block of its own, pitch bytes a row.
    CImageTraits wide = Nv12Picture(width, height);
    // Makes the frame's row length that of the padded data, so the bytes copied in below fall on
    // the right rows.
    wide.SetForcedAllocSize(pitch, height);
    const CMemoryBufferBlockPtr block(new CMemoryBufferBlock(int32_t(padded.size()), 6));
    std::memcpy(block->GetData(), padded.data(), padded.size());
    CMemoryBufferFramePtr source(new CMemoryBufferFrame(wide, block, nullptr, kMapModeReadWrite));
    // The data was copied to the start of the block, so a frame that placed its first plane
    // elsewhere would show a shifted picture.
    ASSERT_EQ(source->GetBufferSpec().GetPlane(0), block->GetData());

    // The picture goes through the mappable frame and back, so the write mapping and the read
    // mapping are both used before a single byte is compared.
    CCountedPtr<CMappableFrame> gpu(new CMappableFrame(Nv12Picture(width, height), 0));
    CMemoryBufferFramePtr back = NewFrame(Nv12Picture(width, height));
    const CImageConversionPars none = ConversionPars(kScalingNone);
    ASSERT_EQ(converter->Convert(source, gpu, ConversionRequest(kAliasKindBlit, source->GetSpec(), kOpKindAssign, gpu->GetSpec(), none),
                                 nullptr, "Up", nullptr, nullptr),
              kResultSuccess)
        << Lines(*memory.logger);
    ASSERT_EQ(converter->Convert(gpu, back, ConversionRequest(kAliasKindBlit, gpu->GetSpec(), kOpKindAssign, back->GetSpec(), none),
                                 nullptr, "Down", nullptr, nullptr),
              kResultSuccess)
        << Lines(*memory.logger);

    const CImageBufferSpec& out = back->GetBufferSpec();
    int32_t wrong = 0;
    // NV12 has two planes: luma with height rows, then interleaved chroma with half as many rows
    // of the same width. In the tight data chroma starts at width * height, which is byte 4608 for
    // a 96 by 48 picture.
    for (int32_t plane = 0; plane < 2; ++plane) {
      const int32_t rows = plane == 0 ? height : height / 2;
      const uint8_t* expected = tight.data() + (plane == 0 ? 0 : width * height);
      // Compares width bytes of each row and steps by each side's own row length, so padding is
      // ignored and wrong counts rows, not bytes.
      for (int32_t y = 0; y < rows; ++y)
        wrong += std::memcmp(out.GetPlane(plane) + y * out.GetPlanePitch(plane), expected + y * width, size_t(width)) != 0;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The sample at (x, y) of a picture's plane.
uint8_t SampleAt(const CImageBufferSpec& b, int32_t plane, int32_t x, int32_t y) {
  // x counts bytes and not pixels, so callers scale it for interleaved planes.
  return b.GetPlane(plane)[y * b.GetPlanePitch(plane) + x];
}

// Y, U, V at (x, y) of a 4:2:0 picture (planar or semi-planar); 4:2:0
// pictures to 4:2:2 repeat each chroma row, as ffmpeg's neighbour scaling
// does (the reshuffle kernels are checked against it).
struct CYuv {
  uint8_t y, u, v;
};
// Two by two pixels share one chroma sample. Pixel (5, 3) of NV12 takes U and V from bytes 4 and 5
// of row 1 in plane 1; the planar layout takes both at (2, 1), from planes 1 and 2.
CYuv Yuv420At(const CImageBufferSpec& b, int32_t x, int32_t y) {
  if (b.GetFormatId() == kFormatNV12)
    return {SampleAt(b, 0, x, y), SampleAt(b, 1, 2 * (x / 2), y / 2), SampleAt(b, 1, 2 * (x / 2) + 1, y / 2)};
  return {SampleAt(b, 0, x, y), SampleAt(b, 1, x / 2, y / 2), SampleAt(b, 2, x / 2, y / 2)};
}
// Four bytes Y U Y V cover two pixels. For x = 5 the pair starts at byte 8, luma is byte 10, and U
// and V are bytes 9 and 11. Chroma is read from row y itself, as this format keeps it for every
// row; all other formats are treated as 4:2:0.
CYuv YuvAt(const CImageBufferSpec& b, int32_t x, int32_t y) {
  if (b.GetFormatId() != kFormatYUYV) return Yuv420At(b, x, y);
  const uint8_t* pair = b.GetPlane(0) + y * b.GetPlanePitch(0) + 4 * (x / 2);
  return {pair[(x & 1) * 2], pair[1], pair[3]};
}


// Another format or another size than the source's goes through the picture
// converter (the factories promise what it accepts); the same format and
// size stay a plain copy, and a smaller picture of the same format that no
// kernel resizes is cropped by it. Sources have wider rows than their
// destinations, so a pitch taken from the wrong side shows.
TEST_F(MemoryNodesTest, ABlitConvertsBetweenFormatsAndSizes) {
  struct Case {
    int32_t from, to;
    int32_t toWidth, toHeight;
  } const cases[] = {
      {kFormatYUV420P, kFormatNV12, 96, 48},   {kFormatYUV420P, kFormatYUYV, 96, 48},
      {kFormatNV12, kFormatYUV420P, 96, 48},   {kFormatNV12, kFormatYUYV, 96, 48},
      {kFormatYUV420P, kFormatYUV420P, 96, 48}, {kFormatYUV420P, kFormatYUV420P, 48, 24},
      {kFormatYUV420P, kFormatNV12, 192, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " + std::to_string(c.toWidth));
    CImageTraits wide = PictureTraits(c.from, 96, 48);
    // Rows of 224 bytes for a picture 96 wide give the source a longer row than even the 192 wide
    // destination, which the assertion below confirms.
    wide.SetForcedAllocSize(224, 48);
    CMemoryBufferFramePtr source = NewFrame(wide);
    CMemoryBufferFramePtr dest = NewFrame(PictureTraits(c.to, c.toWidth, c.toHeight));
    ASSERT_TRUE(source && dest);
    const CImageBufferSpec& in = source->GetBufferSpec();
    ASSERT_GT(in.GetPlanePitch(0), dest->GetBufferSpec().GetPlanePitch(0));
    // A fixed seed gives the same picture in every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the top byte of the state is taken as the sample.
    uint32_t seed = 12345;
    for (int32_t p = 0; p < in.GetPlaneCount(); ++p) {
      // Fills the padding too, so a kernel that strays past the visible width picks up noise that
      // the comparison can catch.
      for (int64_t i = 0; i < in.GetPlanePitch(p) * in.GetPlaneRows(p); ++i) {
        seed = seed * 1103515245u + 12345u;
        in.GetPlane(p)[i] = uint8_t(seed >> 24);
      }
    }
    std::string name;
    // The step may replace the pointer it is given, so it gets its own reference; the pixels are
    // still checked through dest, which must be the frame that was filled.
    CCountedPtr<CAbstractFrame> out(dest.Get());
    ASSERT_EQ(PerformStep(ConversionRequest(kAliasKindBlit, source->GetSpec(), kOpKindAssign, dest->GetSpec(),
                                            ConversionPars(kScalingNone)),
                          source, out, &name),
              kResultSuccess)
        << Lines(*memory.logger);
    EXPECT_EQ(name, "MemoryToMemoryBlit");
    // The 48 and 192 wide cases end here, having shown that the memory blit was chosen and
    // succeeded. The remaining cases are all 96 by 48, which the fixed bounds of the loops rely
    // on.
    if (c.toWidth != 96) continue;  // placing and cropping are the converter's own business
    int32_t wrong = 0;
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 96; ++x) {
        // Both sides are reduced to Y, U and V at the same pixel, so layouts can differ. From NV12
        // to YUYV, rows 2 and 3 of the destination must both carry chroma row 1 of the source.
        const CYuv a = YuvAt(in, x, y), b = YuvAt(dest->GetBufferSpec(), x, y);
        // A pixel counts once however many of its components differ.
        wrong += a.y != b.y || a.u != b.u || a.v != b.v;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
