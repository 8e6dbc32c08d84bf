#include "frames/cuda/cuda_conversion_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "frames/abstract_frame_device_set.h"
#include "frames/cuda/cuda_module.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/abstract_adapter.h"
#include "frames/cuda/testing/cuda_blit_fixture.h"
#include "frames/frame_results.h"

// A qualified definition like this must stand in an enclosing namespace, so it has to stay outside
// the anonymous namespace below.
const char* cuda_blit_test::FakeCudaFullDriverPath() { return TARNIX_FAKE_CUDA_FULL; }

namespace {

using namespace cuda_blit_test;

// The low byte, 0xC9, is 201: the driver result that
// ACopyWhoseContextCannotBeTakenCallsNoDriverCopy makes every context push return. The step's
// result thus carries the driver's own code.
constexpr UlqResult kCudaPushFailed = static_cast<UlqResult>(0x8BF400C9u);

// The defaults allow approximate scaling and ask for no rotation, so a case spells out only what
// it varies. The flag matters to the search: medium resampling with approx set to false must find
// no CUDA factory.
CImageConversionPars WithScaling(int32_t scaling, bool approx = true, int32_t rotation = kRotationUnchanged) {
  CImageConversionPars pars;
  pars.SetScaling(scaling);
  pars.SetApproxScalingOK(approx);
  pars.SetRotation(rotation);
  return pars;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. The 32-bit seed
// wraps on overflow, which is well defined for unsigned values.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    // The shift and the cast keep bits 23 to 30. The low bits of such a generator repeat after
    // very few steps (the lowest just alternates), so they would make a poor pattern.
    b = static_cast<uint8_t>(seed >> 23);
  }
  return out;
}

// ---- Which factory the search takes ----------------------------------------------------

TEST_F(CudaBlitTest, TheCheapestCudaFactoryWinsEachConversion) {
  // Rows that differ in one property show what decides the choice. BGRA to NV12, for example, goes
  // to the texture blit at cost 35 from a plain frame, but to the plain blit at cost 30 when the
  // source is a Direct3D 9 alias.
  const CImageTraits bgra = Picture(kFormatBGRA, 64, 32), argb = Picture(kFormatARGB, 64, 32);
  const CImageTraits nv12 = Picture(kFormatNV12, 64, 32), nv21 = Picture(kFormatNV21, 64, 32);
  const struct {
    const char* what;
    CAbstractFrameConversion step;
    const char* factory;  // "" when no CUDA factory applies
    // Compared only in rows that name a factory; the 0 in the others is a filler.
    int32_t cost;
  } cases[] = {
      {"memory to CUDA", Step(MemorySpec(nv12), CudaSpec(nv12)), "MemoryToCudaBlit", 100},
      {"CUDA to memory", Step(CudaSpec(nv12), MemorySpec(nv12)), "CudaToMemoryBlit", 100},
      {"NV12 copy", Step(CudaSpec(nv12), CudaSpec(nv12)), "CudaToCudaBlit", 100},
      {"host-mapped NV12 copy", Step(CudaSpec(nv12, kFrameSubtypeCudaHostMapAliased), CudaSpec(nv12)),
       "CudaToCudaBlit", 100},
      {"BGRA copy beats the plain copy", Step(CudaSpec(bgra), CudaSpec(bgra)), "CudaRGB32ToCudaRGB32Blit", 25},
      {"ARGB with low resampling", Step(CudaSpec(argb), CudaSpec(argb), WithScaling(kScalingResampleLow)),
       "CudaRGB32ToCudaRGB32Blit", 35},
      {"ARGB with medium resampling, no approximation",
       Step(CudaSpec(argb), CudaSpec(argb), WithScaling(kScalingResampleMedium, false)), "", 0},
      {"a rotation", Step(CudaSpec(bgra), CudaSpec(bgra), WithScaling(kScalingAuto, true, kRotation90CW)), "", 0},
      {"BGRA to NV12 of a plain frame", Step(CudaSpec(bgra), CudaSpec(nv12)), "CudaRGB32ToCudaSemiPlanarTexBlit", 35},
      {"BGRA to NV12 aliased from Direct3D 9", Step(CudaSpec(bgra, kFrameSubtypeCudaD3D9Aliased), CudaSpec(nv12)),
       "CudaBGRAToCudaNV12PlainBlit", 30},
      {"ARGB to NV21", Step(CudaSpec(argb), CudaSpec(nv21)), "CudaRGB32ToCudaSemiPlanarTexBlit", 35},
      {"NV12 to BGRA", Step(CudaSpec(nv12), CudaSpec(bgra)), "CudaNV12ToCudaBGRABlit", 30},
      {"NV21 to BGRA", Step(CudaSpec(nv21), CudaSpec(bgra)), "", 0},
      {"memory to CUDA, another format", Step(MemorySpec(bgra), CudaSpec(nv12)), "", 0},
  };
  for (const auto& c : cases) {
    int32_t cost = 0;
    const CAbstractFrameConversionNodeFactory* factory = FindBestFactory(c.step, nullptr, &cost);
    // A null factory becomes an empty name. That name contains no "Cuda", so a search that finds
    // nothing at all also satisfies the rows without a factory.
    const std::string name = factory != nullptr ? factory->GetName() : "";
    // Other back-ends' factories may answer for the rest; none of ours may.
    if (c.factory[0] == '\0') {
      EXPECT_EQ(name.find("Cuda"), std::string::npos) << c.what << ": " << name;
      continue;
    }
    EXPECT_EQ(name, c.factory) << c.what;
    EXPECT_EQ(cost, c.cost) << c.what;
  }
}

// Hands the span of each step to CudaSpanModifiers and compares the intermediate kinds it appends,
// order included. A kind is a pair of frame type and subtype.
TEST_F(CudaBlitTest, TheSpanModifierOffersTheKindsThatLeadToCudaFrames) {
  const CImageTraits nv12 = Picture(kFormatNV12, 64, 32);
  const CAbstractFrameSpec memory = MemorySpec(nv12);
  using Kinds = std::vector<std::pair<int32_t, int32_t>>;
  const struct {
    const char* what;
    CAbstractFrameConversion step;
    // What the step calls for in a span that holds no kinds yet. The loop below takes out the
    // Direct3D 9 alias, because each span is given that kind beforehand.
    Kinds added;
  } cases[] = {
      {"to memory", Step(CudaSpec(nv12), memory), {}},
      {"to a Direct3D 9 alias", Step(memory, CudaSpec(nv12, kFrameSubtypeCudaD3D9Aliased)),
       {{kFrameTypeDirect3D9, kFrameSubtypeDefault}, {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor}}},
      {"to a Direct3D 11 alias", Step(memory, CudaSpec(nv12, kFrameSubtypeCudaD3D11Aliased)),
       {{kFrameTypeDirect3D11, kFrameSubtypeDefault}}},
      {"CUDA to CUDA", Step(CudaSpec(nv12), CudaSpec(nv12)), {}},
      {"memory to CUDA", Step(memory, CudaSpec(nv12)),
       {{kFrameTypeCuda, kFrameSubtypeCudaHostMapAliased},
        {kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased},
        {kFrameTypeCuda, kFrameSubtypeCudaD3D11Aliased}}},
  };
  CudaSpanModifiers modifier;
  for (const auto& c : cases) {
    CAbstractFrameConversionSpan span(c.step);
    span.AddIntermediateKind(kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased);  // present already: not doubled
    modifier.ModifySpan(span);
    Kinds got;
    // Entry 0 is the kind added by hand above, so the modifier's own kinds start at 1. For memory
    // to CUDA the span ends with three entries: the Direct3D 9 alias, then the host-mapped and the
    // Direct3D 11 kinds as the two new ones.
    for (int32_t i = 1; i < span.mKindCount; ++i) got.emplace_back(span.mKindTypes[i], span.mKindSubtypes[i]);
    Kinds wanted;
    for (const auto& kind : c.added)
      if (kind != std::pair<int32_t, int32_t>{kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased}) wanted.push_back(kind);
    EXPECT_EQ(got, wanted) << c.what;
  }
  // A full span stays as it is.
  const CAbstractFrameConversion toCuda = Step(memory, CudaSpec(nv12));
  // This is the step that gains kinds in the table above, so an unchanged span here is due to its
  // being full and not to the step.
  CAbstractFrameConversionSpan full(toCuda);
  // The subtypes run from 100 to 115, so no two of the sixteen entries are the same kind.
  for (int32_t i = 0; i < 16; ++i) full.AddIntermediateKind(kFrameTypeCoreVideo, 100 + i);
  modifier.ModifySpan(full);
  EXPECT_EQ(full.mKindCount, 16);
  // Looks at the last entry as well as the count, since a modifier that overwrote it would leave
  // the count at 16.
  EXPECT_EQ(full.mKindTypes[15], kFrameTypeCoreVideo);
}

// ---- Copies ----------------------------------------------------------------------------

TEST_F(CudaBlitTest, HostPicturesComeBackFromTheDevice) {
  // A semi-planar, a packed and a planar format, so that the copies meet pictures of two, one and
  // three planes.
  for (const int32_t format : {kFormatNV12, kFormatBGRA, kFormatYUV420P}) {
    SCOPED_TRACE(format);
    const CImageTraits traits = Picture(format, 34, 18);
    const CMemoryBufferFramePtr input = HostFrame(traits), output = HostFrame(traits);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    const CImageBufferSpec& in = input->GetBufferSpec();
    const CImageBufferSpec& out = output->GetBufferSpec();
    for (int32_t p = 0; p < traits.GetPlaneCount(); ++p) {
      // Each plane has its own seed (7, 8, 9), so a copy that mixes up two planes cannot pass. The
      // padding at the end of the rows is filled too.
      const std::vector<uint8_t> bytes = Pattern(size_t(in.GetPlanePitch(p) * in.GetPlaneRows(p)), 7 + p);
      std::memcpy(in.GetPlane(p), bytes.data(), bytes.size());
      // The output starts with other bytes than the input, so a row that the download leaves out
      // shows up as a mismatch.
      std::memset(out.GetPlane(p), 0xEE, bytes.size());
    }
    const CCudaFramePtr device = Frame(CudaSpec(traits)), copy = Frame(CudaSpec(traits));
    std::string name;
    // The bytes travel from input to device, from device to copy and from copy to output. The one
    // comparison at the end therefore covers the upload, the device copy and the download, and
    // each step relies on the one before it.
    ASSERT_EQ(Run(Step(MemorySpec(traits), CudaSpec(traits)), input.Get(), device.Get(), &name), kResultSuccess);
    EXPECT_EQ(name, "MemoryToCudaBlit");
    ASSERT_EQ(Run(Step(CudaSpec(traits), CudaSpec(traits)), device.Get(), copy.Get()), kResultSuccess);
    ASSERT_EQ(Run(Step(CudaSpec(traits), MemorySpec(traits)), copy.Get(), output.Get(), &name), kResultSuccess);
    EXPECT_EQ(name, "CudaToMemoryBlit");
    // The picture's rows; the padding rows below them are not compared.
    const CImageTraits& held = device->GetOnDeviceSpec()->GetTraits();
    for (int32_t p = 0; p < traits.GetPlaneCount(); ++p) {
      // The host and device pitches may differ, and a row can carry no more bytes than the
      // narrower of the two holds.
      const int64_t rowBytes = std::min(in.GetPlanePitch(p), CudaPlaneRowBytes(held, p));
      // The chroma planes of the two 4:2:0 formats have half the picture's 18 rows; plane 0 has
      // all of them.
      const int64_t rows = p == 0 || format == kFormatBGRA ? 18 : 9;
      for (int64_t y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(in.GetPlane(p) + y * in.GetPlanePitch(p), out.GetPlane(p) + y * out.GetPlanePitch(p),
                              size_t(rowBytes)),
                  0)
            << "plane " << p << " row " << y;
    }
    // Each step must pop the context it pushed; one left behind would show as a depth above 0.
    EXPECT_EQ(driver_.StackDepth(), 0);
  }
}

// The converter's own search and run: memory to CUDA and back gives the
// input, and a second run of the same request takes the cached tree.
TEST_F(CudaBlitTest, TheConverterTakesAPictureToTheDeviceAndBack) {
  const CImageTraits traits = Picture(kFormatNV12, 48, 20);
  const CMemoryBufferFramePtr input = HostFrame(traits), output = HostFrame(traits);
  const CImageBufferSpec& in = input->GetBufferSpec();
  const CImageBufferSpec& out = output->GetBufferSpec();
  // Pitch times rows of both planes, padding included, so that a single memcpy or memset from
  // plane 0 covers the chroma as well.
  const size_t bytes = size_t(in.GetPlanePitch(0) * in.GetPlaneRows(0) + in.GetPlanePitch(1) * in.GetPlaneRows(1));
  const std::vector<uint8_t> pattern = Pattern(bytes, 11);
  std::memcpy(in.GetPlane(0), pattern.data(), bytes);  // both planes lie in one block
  const CCudaFramePtr device = Frame(CudaSpec(traits));
  for (int32_t round = 0; round < 2; ++round) {
    // Cleared in each round: otherwise the second could pass on the pixels that the first one
    // left.
    std::memset(out.GetPlane(0), 0, bytes);
    CCountedPtr<CAbstractFrame> held;
    ASSERT_EQ(converter_->Convert(input.Get(), device.Get(), Step(MemorySpec(traits), CudaSpec(traits)), held, "up",
                                  nullptr, nullptr),
              kResultSuccess);
    ASSERT_EQ(converter_->Convert(device.Get(), output.Get(), Step(CudaSpec(traits), MemorySpec(traits)), held,
                                  "down", nullptr, nullptr),
              kResultSuccess);
    // Compares the 48 picture bytes of each row and leaves out the padding. A chroma row is 48
    // bytes long too, as it holds 24 pairs of two bytes; there are 10 such rows against 20 of
    // luma.
    for (int32_t p = 0; p < 2; ++p)
      for (int32_t y = 0; y < (p == 0 ? 20 : 10); ++y)
        ASSERT_EQ(std::memcmp(in.GetPlane(p) + y * in.GetPlanePitch(p), out.GetPlane(p) + y * out.GetPlanePitch(p), 48),
                  0)
            << "round " << round << " plane " << p << " row " << y;
  }
}

// The alias has no factory of its own; it is made here with another CUDA
// factory's record, as a tree would make it.
TEST_F(CudaBlitTest, TheAliasShowsAHostFrameToTheDevice) {
  const CImageTraits traits = Picture(kFormatNV12, 32, 16);
  const CMemoryBufferFramePtr host = HostFrame(traits);
  // Fills the 16 luma rows only, and luma is all that is read back below.
  std::memset(host->GetBufferSpec().GetPlane(0), 0x5A, size_t(host->GetBufferSpec().GetPlanePitch(0) * 16));
  // The spawning set makes the device of the host-mapped kind.
  const CAbstractFrameDeviceSetPtr devices(new CCudaSpawningDeviceSet(
      CAbstractSupportFactoryPtr(new CAbstractSupportFactory(logger_)), nullptr, nullptr, false));
  const CAbstractFrameConverterPtr converter(new CAbstractFrameConverter(devices, logger_));
  const CAbstractFrameSpec target(kFrameTypeCuda, adapterID_.Get(), traits, kMapModeTarget,
                                  kFrameSubtypeCudaHostMapAliased);
  // Performs one alias step from the host frame, with the operation and the target spec left to
  // the caller. dest works both ways: empty on entry it receives the frame the node makes,
  // otherwise it is the destination supplied to the node.
  const auto alias = [&](CAbstractFrameOpKind op, const CAbstractFrameSpec& to, CCountedPtr<CAbstractFrame>& dest) {
    const CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindAlias, MemorySpec(traits)), op, to,
                                        nullptr, CImageConversionPars());
    CAbstractFrameConversionNodePtr none1, none2;
    // The search for a plain memory to CUDA step gives the record, so the node is created under
    // MemoryToCudaBlit's factory.
    CAbstractFrameConversionNodeFactory* record = FindBestFactory(Step(MemorySpec(traits), CudaSpec(traits)), nullptr);
    const CAbstractFrameConversionNodePtr node(new AbstractToCudaAlias({step, 1, none1, none2}, record));
    CAbstractFrameConversionExecContext context{step, converter, "Test step", nullptr};
    CCountedPtr<CAbstractFrame> source(host.Get());
    return node->Perform(context, source, dest, 0);
  };
  CCountedPtr<CAbstractFrame> made;
  // made is empty here, so the node has to construct the frame; the cast below then shows that it
  // is a CUDA frame.
  ASSERT_EQ(alias(kOpKindConstruct, target, made), kResultSuccess);
  CCudaFramePtr cuda = made.DynamicCast<CCudaFrame>();
  ASSERT_NE(cuda, nullptr);
  EXPECT_EQ(cuda->GetSpec().GetSubtype(), kFrameSubtypeCudaHostMapAliased);
  // The device reads the host's bytes through its own pointers: a copy of
  // the alias into a plain frame holds them.
  const CCudaFramePtr plain = Frame(CudaSpec(traits));
  std::string name;
  ASSERT_EQ(Run(Step(CudaSpec(traits, kFrameSubtypeCudaHostMapAliased), CudaSpec(traits)), made, plain.Get(), &name),
            kResultSuccess);
  EXPECT_EQ(name, "CudaToCudaBlit");
  EXPECT_EQ(ReadPlane(*plain, 0, 32, 16), std::vector<uint8_t>(32 * 16, 0x5A));
  // made and cuda both refer to the alias, and the host memory stays registered while it lives.
  // Both have to be dropped before the count of registered blocks can reach 0.
  made = nullptr;
  cuda.Clear();
  EXPECT_EQ(driver_.RegisteredBlocks(), 0);

  // A supplied destination cannot become the alias; another picture is refused.
  CCountedPtr<CAbstractFrame> given(Frame(CudaSpec(traits)).Get());
  EXPECT_EQ(alias(kOpKindAssign, target, given), kResultNotImpl);
  CCountedPtr<CAbstractFrame> none;
  CAbstractFrameSpec other = target;
  // Only the height differs, 18 rows against the 16 of the host frame. An alias shows the host's
  // own bytes, so it cannot have another shape.
  other.SetTraits(Picture(kFormatNV12, 32, 18));
  // Cleared so that the last line read below comes from the refused step.
  recorder_->Clear();
  EXPECT_EQ(alias(kOpKindConstruct, other, none), kResultPointer);
  EXPECT_EQ(StepLines().back(), "AbstractToCudaAlias::Perform: Error 80004003 during conversion (Line:2844).");
}

TEST_F(CudaBlitTest, FramesOfOtherPitchesAreCopiedRowByRow) {
  const CImageTraits traits = Picture(kFormatNV12, 40, 10);
  const CCudaFramePtr source = Frame(CudaSpec(traits));
  // Affects the frames made from here on: source keeps the pitch it was allocated with and dest
  // gets another. Swapping this line with either allocation would undo the set-up.
  driver_.UseHostMemory(true, 256);
  const CCudaFramePtr dest = Frame(CudaSpec(traits));
  const int64_t narrow = CudaPlaneRowBytes(source->GetOnDeviceSpec()->GetTraits(), 0);
  // Guards the set-up, as the test says nothing about copying by rows unless the pitches really
  // differ.
  ASSERT_NE(narrow, CudaPlaneRowBytes(dest->GetOnDeviceSpec()->GetTraits(), 0));
  // 40 pixels a row make 40 luma bytes, and 20 chroma pairs make 40 bytes as well, over half as
  // many rows.
  const std::vector<uint8_t> luma = Pattern(size_t(40 * 10), 3), chroma = Pattern(size_t(40 * 5), 4);
  WritePlane(*source, 0, 40, luma);
  WritePlane(*source, 1, 40, chroma);
  driver_.ClearEvents();
  ASSERT_EQ(Run(Step(CudaSpec(traits), CudaSpec(traits)), source.Get(), dest.Get()), kResultSuccess);
  EXPECT_EQ(ReadPlane(*dest, 0, 40, 10), luma);
  EXPECT_EQ(ReadPlane(*dest, 1, 40, 5), chroma);
  // Ten luma rows and five chroma rows of the narrower pitch.
  std::string expected;
  for (int i = 0; i < 15; ++i) expected += "copyDtoD bytes=" + std::to_string(narrow) + "\n";
  // The whole log is compared, so an additional copy or a kernel launch would fail the test just
  // as a missing row would.
  EXPECT_EQ(driver_.Events(), expected);
}

TEST_F(CudaBlitTest, ACopyWhoseContextCannotBeTakenCallsNoDriverCopy) {
  const CImageTraits traits = Picture(kFormatNV12, 32, 16);
  const CMemoryBufferFramePtr host = HostFrame(traits);
  const CCudaFramePtr a = Frame(CudaSpec(traits)), b = Frame(CudaSpec(traits));
  // The frames above are made while pushes still succeed; only the three steps below meet the
  // failure.
  driver_.SetContextResults(0, 201, 4000);  // every push fails
  // Must be read after the line above and before the first step, so that an unchanged last call
  // speaks for the three steps alone.
  const std::string before = driver_.LastCall();
  driver_.ClearEvents();
  EXPECT_EQ(Run(Step(MemorySpec(traits), CudaSpec(traits)), host.Get(), a.Get()), kCudaPushFailed);
  EXPECT_EQ(Run(Step(CudaSpec(traits), MemorySpec(traits)), a.Get(), host.Get()), kCudaPushFailed);
  EXPECT_EQ(Run(Step(CudaSpec(traits), CudaSpec(traits)), a.Get(), b.Get()), kCudaPushFailed);
  EXPECT_EQ(driver_.LastCall(), before);
  EXPECT_EQ(driver_.Events(), "");
  // A failed push has put nothing on the stack, so it must not be followed by a pop either.
  EXPECT_EQ(driver_.StackDepth(), 0);
  // Lets pushes succeed again before the frames are released at the end of the test.
  driver_.SetContextResults(0, 0, 4000);
}

TEST_F(CudaBlitTest, CopiesRefuseOtherPicturesAndFrames) {
  const CImageTraits traits = Picture(kFormatNV12, 32, 16), other = Picture(kFormatNV12, 32, 18);
  const CMemoryBufferFramePtr host = HostFrame(traits);
  const CCudaFramePtr a = Frame(CudaSpec(traits));
  // The three calls below share this valid step; only the frames handed over break what it
  // promises.
  const auto step = Step(MemorySpec(traits), CudaSpec(traits));
  // Not a memory frame, no destination, another destination class.
  EXPECT_EQ(Run(step, a.Get(), a.Get()), kResultPointer);
  EXPECT_EQ(Run(step, host.Get(), nullptr), kAFIncongruentParameters);
  EXPECT_EQ(Run(step, host.Get(), host.Get()), kResultPointer);
  // These three refusals are silent, unlike the size mismatch below, which logs a line.
  EXPECT_TRUE(StepLines().empty());
  // Sizes that differ, logged at the matching site.
  CAbstractFrameConversion mismatched = Step(CudaSpec(traits), CudaSpec(other));
  EXPECT_EQ(Run(mismatched, a.Get(), a.Get()), kResultPointer);
  ASSERT_EQ(StepLines().size(), 1u);
  EXPECT_EQ(StepLines()[0], "CudaToCudaBlit::Perform: Error 80004003 during conversion (Line:2367).");
}

// ---- Kernel blits: launches and refusals ----------------------------------------------

TEST_F(CudaBlitTest, BgraToNv12RunsTheFixedOrTheMatrixKernels) {
  // The launch lines follow from this size. Luma needs 1280 / 16 = 80 by 720 / 16 = 45 blocks;
  // chroma, 640 x 360 samples in blocks of 8 x 8, needs the same 80 x 45. The source pitch is 1280
  // x 4 = 5120 bytes.
  const CImageTraits bgra = Picture(kFormatBGRA, 1280, 720);
  // The frame is made plain; the step says where it came from.
  const CCudaFramePtr source = Frame(CudaSpec(bgra));
  // The destination's colour spec alone decides between the kernels: the default takes the fixed
  // pair, the other one the pair driven by a matrix.
  for (const uint32_t spec : {kDefaultColorSpec, 0x01010105u}) {
    SCOPED_TRACE(spec);
    const CImageTraits nv12 = Picture(kFormatNV12, 1280, 720, spec);
    const CCudaFramePtr dest = Frame(CudaSpec(nv12));
    driver_.ClearEvents();
    std::string name;
    ASSERT_EQ(Run(Step(CudaSpec(bgra, kFrameSubtypeCudaD3D9Aliased), CudaSpec(nv12)), source.Get(), dest.Get(), &name),
              kResultSuccess);
    EXPECT_EQ(name, "CudaBGRAToCudaNV12PlainBlit");
    const std::vector<std::string> launches = Launches();
    ASSERT_EQ(launches.size(), 2u);
    if (spec == kDefaultColorSpec) {
      // rfind with position 0 can match only at the start of the line, so a result of 0 means that
      // the line begins with this text.
      EXPECT_EQ(launches[0].rfind("launch BGRAToNV12Luma grid=80x45x1 block=16x16x1 ", 0), 0u) << launches[0];
      EXPECT_NE(launches[0].find(" width=1280 height=720 dstPitch=1280 srcPitch=5120"), std::string::npos)
          << launches[0];
      EXPECT_EQ(launches[1].rfind("launch BGRAToNV12Chroma grid=80x45x1 block=8x8x1 ", 0), 0u) << launches[1];
      // The chroma width counts pairs, not bytes: 640 pairs of two bytes fill 1280, which is why
      // the pitch equals that of the luma plane.
      EXPECT_NE(launches[1].find(" width=640 height=360 dstPitch=1280 srcPitch=5120"), std::string::npos)
          << launches[1];
    } else {
      EXPECT_EQ(launches[0].rfind("launch Interleaved32To8 grid=80x45x1 block=16x16x1 ", 0), 0u) << launches[0];
      // The matrix kernels receive their clamp limits as arguments; 16 to 235 is the limited range
      // of luma.
      EXPECT_NE(launches[0].find(" minValue=16 maxValue=235"), std::string::npos) << launches[0];
      EXPECT_EQ(launches[1].rfind("launch Interleaved32ToInterleaved16SubsampleXY grid=80x45x1 block=8x8x1 ", 0), 0u)
          << launches[1];
      EXPECT_NE(launches[1].find(" width=640 height=360 "), std::string::npos) << launches[1];
    }
  }
}

// The direct matrix path honours a full-range destination; the texture path
// clamps to the limited range whatever the destination says, and samples
// chroma with the doubled map.
TEST_F(CudaBlitTest, ClampRangesAndTheTexturePathsSemiPlanarKernels) {
  const CImageTraits bgra = Picture(kFormatBGRA, 64, 32), full = Picture(kFormatNV12, 64, 32, 0x02020285u);
  const CCudaFramePtr source = Frame(CudaSpec(bgra)), dest = Frame(CudaSpec(full));
  const struct {
    // The only input that differs between the two cases. Both run on the same two frames, and the
    // subtype in the step is what leads to one factory or the other.
    CAbstractFrameSubtype from;
    const char* factory;
    // In coordTransform the first two numbers are the scale and the last two the offset. With
    // (1,1,0.5,0.5) an output pixel reads the centre of its own texel. With (2,2,1,1) chroma
    // sample 3 reads at 2 x 3 + 1 = 7, the border between texels 6 and 7, which is the middle of
    // the pair it stands for.
    std::vector<std::string> heads;  // each launch line starts so
    const char* range;
  } cases[] = {
      {kFrameSubtypeCudaD3D9Aliased, "CudaBGRAToCudaNV12PlainBlit",
       {"launch Interleaved32To8 grid=4x2x1 block=16x16x1 ",
        "launch Interleaved32ToInterleaved16SubsampleXY grid=4x2x1 block=8x8x1 "},
       " minValue=0 maxValue=255"},
      {kFrameSubtypeDefault, "CudaRGB32ToCudaSemiPlanarTexBlit",
       {"launch Interleaved32TextureTo8_0 grid=4x2x1 block=16x16x1 coordTransform=(1,1,0.5,0.5) ",
        "launch Interleaved32TextureToInterleaved16SubsampleXY_0 grid=4x2x1 block=8x8x1 coordTransform=(2,2,1,1) "},
       " minValue=16 maxValue=235"},
  };
  for (const auto& c : cases) {
    driver_.ClearEvents();
    std::string name;
    ASSERT_EQ(Run(Step(CudaSpec(bgra, c.from), CudaSpec(full)), source.Get(), dest.Get(), &name), kResultSuccess);
    EXPECT_EQ(name, c.factory);
    const std::vector<std::string> launches = Launches();
    ASSERT_EQ(launches.size(), c.heads.size()) << c.factory;
    for (size_t i = 0; i < launches.size(); ++i) {
      EXPECT_EQ(launches[i].rfind(c.heads[i], 0), 0u) << launches[i];
      // Holds for the luma and the chroma launch alike, as both are given the same limits.
      EXPECT_NE(launches[i].find(c.range), std::string::npos) << launches[i];
    }
  }
}

TEST_F(CudaBlitTest, KernelBlitsRefuseWhatTheyCannotAddress) {
  const CImageTraits bgra = Picture(kFormatBGRA, 64, 32), nv12 = Picture(kFormatNV12, 64, 32);
  const CCudaFramePtr rgb = Frame(CudaSpec(bgra)), yuv = Frame(CudaSpec(nv12));
  // Another device's frame.
  CCudaAdapterIDPtr second;
  // The same library with device index 1, so that the frame made below belongs to a different
  // adapter from the fixture's frames.
  ASSERT_EQ(SafeNew(second, kGPUManufacturerNVIDIA, "GPU", library_, int32_t{1}, logger_), kResultSuccess);
  CCudaFrameDevicePtr otherDevice;
  ASSERT_EQ(SafeNew(otherDevice, second), kResultSuccess);
  const CCudaFramePtr foreign = Frame(CudaSpec(nv12), otherDevice);
  // Frames over CUDA arrays, and over planes whose row offsets leave the
  // kernels' 32-bit arithmetic (20000 x 4 bytes x 30000 rows > 2^31).
  const CImageTraits huge = Picture(kFormatBGRA, 20000, 30000), hugeNv12 = Picture(kFormatNV12, 20000, 30000);
  // Made-up addresses will do, because each case has to be refused before a kernel is launched and
  // nothing reads through them. The array handles below are made up for the same reason.
  const CUdeviceptr fake[4] = {0x10000, 0, 0, 0};
  // The luma plane of this size spans about 20000 x 30000 = 600 million bytes, which is below
  // 2^31. In the mixed cases it is the BGRA side, with 2400 million, that goes beyond the limit.
  const CUdeviceptr fakeNv12[4] = {0x10000, 0x20000, 0, 0};
  const CCountedPtr<CAbstractFrame> hugeRgb(new CCudaFrame(device_, CudaSpec(huge), CCudaOnDeviceSpec(huge, fake), {}));
  const CCountedPtr<CAbstractFrame> hugeYuv(
      new CCudaFrame(device_, CudaSpec(hugeNv12), CCudaOnDeviceSpec(hugeNv12, fakeNv12), {}));
  const CCountedPtr<CAbstractFrame> arrayYuv(new CCudaFrame(
      device_, CudaSpec(nv12), CCudaOnDeviceSpec(nv12, reinterpret_cast<CUarray>(uintptr_t{0x5000})), {}));
  const struct {
    const char* what;
    CAbstractFrameConversion step;
    // The table holds counted references of its own. They keep frames such as the host frame in
    // the last row alive once the temporary that made them is gone.
    CCountedPtr<CAbstractFrame> source, dest;
    UlqResult result;
    const char* line;  // null: nothing logged
  } cases[] = {
      {"NV12 to BGRA across devices", Step(CudaSpec(nv12), CudaSpec(bgra)), foreign.Get(), rgb.Get(), kResultPointer,
       "CudaNV12ToCudaBGRABlit::Perform: Error 80004003 during conversion (Line:2690)."},
      {"NV12 to BGRA from an array", Step(CudaSpec(nv12), CudaSpec(bgra)), arrayYuv, rgb.Get(), kResultInvalidArg,
       "CudaNV12ToCudaBGRABlit::Perform: Error 80070057 during conversion (Line:2701)."},
      {"NV12 to BGRA beyond 32-bit offsets", Step(CudaSpec(hugeNv12), CudaSpec(huge)), hugeYuv, hugeRgb,
       kResultInvalidArg, "CudaNV12ToCudaBGRABlit::Perform: Error 80070057 during conversion (Line:2701)."},
      {"BGRA to NV12 beyond 32-bit offsets",
       Step(CudaSpec(huge, kFrameSubtypeCudaD3D9Aliased), CudaSpec(hugeNv12)), hugeRgb, hugeYuv, kResultInvalidArg,
       "CudaBGRAToCudaNV12PlainBlit::Perform: Error 80070057 during conversion (Line:2439)."},
      {"BGRA to NV12 into an array", Step(CudaSpec(bgra, kFrameSubtypeCudaD3D9Aliased), CudaSpec(nv12)), rgb.Get(),
       arrayYuv, kAFIncongruentParameters,
       "CudaBGRAToCudaNV12PlainBlit::Perform: Error 8BF5000F during conversion (Line:2437)."},
      {"BGRA to NV12 of another size",
       Step(CudaSpec(bgra, kFrameSubtypeCudaD3D9Aliased), CudaSpec(Picture(kFormatNV12, 64, 34))), rgb.Get(),
       yuv.Get(), kResultInvalidArg,
       "CudaBGRAToCudaNV12PlainBlit::Perform: Error 80070057 during conversion (Line:2439)."},
      {"BGRA copy into a texture-path array", Step(CudaSpec(bgra), CudaSpec(bgra)), rgb.Get(),
       CCountedPtr<CAbstractFrame>(new CCudaFrame(
           device_, CudaSpec(bgra), CCudaOnDeviceSpec(bgra, reinterpret_cast<CUarray>(uintptr_t{0x6000})), {})),
       kResultFail, "CudaRGB32ToCudaRGB32Blit::Perform: Error 80004005 during conversion (Line:2771)."},
      {"BGRA copy beyond 32-bit offsets", Step(CudaSpec(huge), CudaSpec(huge)), hugeRgb, hugeRgb, kResultInvalidArg,
       "CudaRGB32ToCudaRGB32Blit::Perform: Error 80070057 during conversion (Line:2771)."},
      {"a source that is no CUDA frame", Step(CudaSpec(nv12), CudaSpec(bgra)), HostFrame(nv12).Get(), rgb.Get(),
       kResultPointer, nullptr},
  };
  for (const auto& c : cases) {
    // Both logs start empty for each case, so the launches and lines checked below belong to it
    // alone.
    recorder_->Clear();
    driver_.ClearEvents();
    EXPECT_EQ(Run(c.step, c.source, c.dest), c.result) << c.what;
    EXPECT_TRUE(Launches().empty()) << c.what;
    std::vector<std::string> lines;
    // Other code may log during a step as well, as the CCudaTransformPars constructor does when a
    // picture does not fit. Only the lines of a Perform method are compared.
    for (const std::string& line : StepLines())
      if (line.find("::Perform") != std::string::npos) lines.push_back(line);
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      ASSERT_FALSE(lines.empty()) << c.what;
      EXPECT_EQ(lines.back(), c.line) << c.what;
    }
  }
}

// Nearest texels: output pixel (x, y) of the placed rectangle reads texel
// (sx x + ox, sy y + oy) of the source, rounded down.
TEST_F(CudaBlitTest, Rgb32TexturePathCropsAndScales) {
  const CImageTraits source = Picture(kFormatBGRA, 16, 12), dest = Picture(kFormatBGRA, 16, 12);
  const CCudaFramePtr from = Frame(CudaSpec(source)), to = Frame(CudaSpec(dest));
  const std::vector<uint8_t> pixels = Pattern(size_t(4 * 16 * 12), 5);
  WritePlane(*from, 0, 4 * 16, pixels);
  // Marks the destination so that a write outside the rectangle can be seen.
  WritePlane(*to, 0, 4 * 16, std::vector<uint8_t>(size_t(4 * 16 * 12), 0xEE));
  CImageConversionPars pars = WithScaling(kScalingResampleLow);
  // The corners are (4, 2) and (12, 8). 16 / 8 and 12 / 6 both give a scale of 2, so pixel 3 of a
  // row in the rectangle reads at 2 x 3 + 0.5 = 6.5, which is texel 6.
  pars.SetDestRect(CImageRect(4, 2, 12, 8));  // 8 x 6: half the source each way
  std::string name;
  ASSERT_EQ(Run(Step(CudaSpec(source), CudaSpec(dest), pars), from.Get(), to.Get(), &name), kResultSuccess);
  EXPECT_EQ(name, "CudaRGB32ToCudaRGB32Blit");
  const std::vector<std::string> launches = Launches();
  ASSERT_EQ(launches.size(), 1u);
  // The kernel knows nothing of the rectangle's place: it gets the rectangle's size and an address
  // already moved to its first pixel. 8 x 6 pixels fit in a single 16 x 16 block.
  EXPECT_EQ(launches[0],
            "launch Interleaved32Texture_0 grid=1x1x1 block=16x16x1 coordTransform=(2,2,0.5,0.5) dst=" +
                [&] {
                  char text[32];
                  // The first pixel of the rectangle lies 2 rows of 64 bytes and 4 pixels of 4
                  // bytes into the plane, 144 bytes in all.
                  std::snprintf(text, sizeof text, "%llX",
                                static_cast<unsigned long long>(to->GetOnDeviceSpec()->GetPlane(0) + 2 * 64 + 16));
                  return std::string(text);
                }() +
                " width=8 height=6 dstPitch=64");
  const std::vector<uint8_t> got = ReadPlane(*to, 0, 4 * 16, 12);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 2 && y < 8;
      for (int32_t k = 0; k < 4; ++k) {
        // For pixel (5, 3) the source is column 2 x (5 - 4) = 2 of row 2 x (3 - 2) = 2, which
        // starts at byte 4 x (2 x 16 + 2) = 136. Outside the rectangle the marker must have
        // survived.
        const uint8_t wanted = inside ? pixels[size_t(4 * (2 * (y - 2) * 16 + 2 * (x - 4)) + k)] : 0xEE;
        ASSERT_EQ(got[size_t(4 * (y * 16 + x) + k)], wanted) << x << "," << y << " byte " << k;
      }
    }
  }
  // A colour adjustment turns the copy into the matrix kernel.
  pars.mColorAdjustment.mBrightness = 0.25;
  // Drops the launch of the plain copy, so that the one line expected below is that of the matrix
  // kernel.
  driver_.ClearEvents();
  ASSERT_EQ(Run(Step(CudaSpec(source), CudaSpec(dest), pars), from.Get(), to.Get()), kResultSuccess);
  ASSERT_EQ(Launches().size(), 1u);
  EXPECT_EQ(Launches()[0].rfind("launch Interleaved32TextureTo32_0 ", 0), 0u) << Launches()[0];
  EXPECT_NE(Launches()[0].find(" minValue=0 maxValue=255"), std::string::npos);
}

TEST_F(CudaBlitTest, TransformParsPlaceTheSourceOnTheDestination) {
  const CImageTraits source = Picture(kFormatBGRA, 1920, 1080), dest = Picture(kFormatBGRA, 1280, 720);
  // Only the transform is worked out here and no kernel runs, so an invented plane address is
  // enough for source and destination.
  const CUdeviceptr planes[4] = {0x1000, 0, 0, 0};
  const CAbstractFrameConversion step = Step(CudaSpec(source), CudaSpec(dest), WithScaling(kScalingResampleLow));
  const CCudaTransformPars pars(CCudaOnDeviceSpec(source, planes), CCudaOnDeviceSpec(dest, planes), step, logger_);
  ASSERT_TRUE(pars.isValid);
  // Source pixels per destination pixel: 1920 / 1280 and 1080 / 720 are both 1.5. With the offset
  // of 0.5 the last column, 1279, reads at 1279 x 1.5 + 0.5 = 1919, the last one of the source.
  EXPECT_EQ(pars.coordTransform.x, 1.5f);
  EXPECT_EQ(pars.coordTransform.y, 1.5f);
  EXPECT_EQ(pars.coordTransform.z, 0.5f);
  EXPECT_EQ(pars.coordTransform.w, 0.5f);
  EXPECT_EQ(pars.minValue, 0u);
  EXPECT_EQ(pars.maxValue, 255u);

  // A destination rectangle outside a 640 x 480 destination.
  const CImageTraits small = Picture(kFormatBGRA, 640, 480);
  CImageConversionPars outside;
  outside.SetScaling(kScalingNone);
  // The rectangle is 640 x 480, just the size of the picture, so its size is no obstacle. Its
  // place is: it ends at 1240 x 880, and only 40 x 80 pixels of it lie on the destination.
  outside.SetDestRect(CImageRect(600, 400, 1240, 880));
  recorder_->Clear();
  const CCudaTransformPars refused(CCudaOnDeviceSpec(small, planes), CCudaOnDeviceSpec(small, planes),
                                   Step(CudaSpec(small), CudaSpec(small), outside), logger_);
  // A constructor has no result to return, so a refusal shows in isValid and in the line it logs.
  EXPECT_FALSE(refused.isValid);
  ASSERT_EQ(StepLines().size(), 1u);
  EXPECT_EQ(StepLines()[0],
            "CCudaTransformPars::CCudaTransformPars: Cuda can't fit 640x480 into a 640x480 buffer as per the given "
            "scaling options.");
}

TEST_F(CudaBlitTest, AFourthTextureSlotWaitsForAFreedOne) {
  // Owning pointers allow a single slot to be given back while the other two stay taken.
  std::vector<std::unique_ptr<CCudaGlobalTexSlot>> held;
  for (int32_t i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<CCudaGlobalTexSlot>());
    // The slots are handed out from 0 upwards, which requires all three to be free when the test
    // begins.
    EXPECT_EQ(held.back()->GetName(), "GlobalTex" + std::to_string(i));
  }
  // -1 is the index of no slot, so the check at the end can tell that the thread really stored
  // one.
  std::atomic<int32_t> fourth{-1};
  std::thread waiter([&] {
    CCudaGlobalTexSlot slot;
    fourth = slot.GetSlot();
  });
  // Has to come before the join: with all three slots taken the waiter could not finish and the
  // join would not return. Should the slot be freed before the thread asks, the waiter takes it at
  // once; as 0 and 2 are still held, it gets 1 in either order.
  held[1].reset();
  waiter.join();
  EXPECT_EQ(fourth.load(), 1);
}

}  // namespace
