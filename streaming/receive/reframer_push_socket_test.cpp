// The reframer socket: the fit of each picture against an independent model,
// the rotation and portrait/landscape inversion the frame tags announce, the
// target each frame gets, positions, and the destination it asks a writer for.
#include "streaming/receive/reframer_push_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_trait_names.h"
#include "sockets/core/socket_result.h"
#include "streaming/receive/testing/reframer_rig.h"

namespace {

using reframer_test::CReframerRig;
using reframer_test::MemoryTarget;
using reframer_test::PackedPlanesOf;
using reframer_test::PhoneTag;

// Every plane of the buffer a byte of its own, margins included.
void FillPlanes(const CImageBufferSpec& planes) {
  for (int32_t p = 0; p < planes.GetPlaneCount(); ++p)
    std::memset(planes.GetPlane(p), 0x30 + 0x40 * p, size_t(planes.GetPlaneAllocationSize(p, 0, 0)));
}

// Writes one frame into a fresh rig's socket and answers the frame its sink
// took; null, with the failure reported, when the write failed.
CAbstractFramePtr WriteOne(CReframerRig& rig, CVideoPushSocket& socket, const CAbstractFramePtr& frame) {
  UlqResult result = 1;
  const int64_t written = CReframerRig::Write(socket, {frame}, kSeqPosition, CSidebandList(), &result);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(result, 0);
  const auto taken = rig.sink->Taken();
  return written == 1 && result == 0 && !taken.empty() ? taken.at(0).frame : CAbstractFramePtr();
}

CImageTraits Picture(double width, double height, double pixelAspectRatio = 1.0) {
  CImageTraits traits = PictureTraits(kFormatNV12, int32_t(width), int32_t(height));
  traits.SetPixelAspectRatio(pixelAspectRatio);
  return traits;
}

TEST(ReframerFit, PlacementAndCropMatchTheModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/reframer_fit_vectors.txt");
  ASSERT_TRUE(in.good()) << "missing test vectors";
  std::string line;
  int32_t checked = 0;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    double sw, sh, spar, dw, dh, dpar, zoom, transposed, zoomUsed;
    CImageRect rect, over;
    std::string bar;
    fields >> sw >> sh >> spar >> dw >> dh >> dpar >> zoom >> transposed >> bar >> zoomUsed >> bar >> rect.left >>
        rect.top >> rect.right >> rect.bottom >> bar >> over.left >> over.top >> over.right >> over.bottom;
    ASSERT_FALSE(fields.fail());
    CImageConversionPars pars;
    const double used = ZPReframerFit(&pars, Picture(sw, sh, spar), Picture(dw, dh, dpar), zoom, transposed != 0);
    EXPECT_EQ(used, zoomUsed);
    EXPECT_NEAR(pars.mDestRect.left, rect.left, 1e-9);
    EXPECT_NEAR(pars.mDestRect.top, rect.top, 1e-9);
    EXPECT_NEAR(pars.mDestRect.right, rect.right, 1e-9);
    EXPECT_NEAR(pars.mDestRect.bottom, rect.bottom, 1e-9);
    EXPECT_NEAR(pars.mOverscan.left, over.left, 1e-9);
    EXPECT_NEAR(pars.mOverscan.top, over.top, 1e-9);
    EXPECT_NEAR(pars.mOverscan.right, over.right, 1e-9);
    EXPECT_NEAR(pars.mOverscan.bottom, over.bottom, 1e-9);
    EXPECT_EQ(pars.mOverscanMode, kOverscanAddTo);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(ReframerFit, ZoomConstantAndResamplerAtTheirEdges) {
  const struct {
    double width, height, targetWidth, zoom, used;
  } zooms[] = {
      {1918, 1080, 1920, 0.0, -0.0010416666666667185},
      {1918, 1080, 1920, 0.5, 0.5},
      {1916, 1080, 1920, 0.0, 0.0},
      {1918, 1080, 1918, 0.0, 0.0},
  };
  for (const auto& z : zooms) {
    SCOPED_TRACE(z.width);
    EXPECT_EQ(ZPReframerZoomFor(z.zoom, Picture(z.width, z.height), Picture(z.targetWidth, 1080)), z.used);
  }
  const struct {
    double width, height;
    int32_t scaling;
  } scalings[] = {{640, 640, kScalingResampleHigh}, {641, 480, kScalingResampleLow}, {480, 641, kScalingResampleLow}};
  for (const auto& s : scalings) {
    SCOPED_TRACE(s.width);
    EXPECT_EQ(ZPReframerScalingFor(Picture(s.width, s.height)), s.scaling);
  }
}

// Rotation, inversion and target choice through whole writes. The specs
// hold a landscape and a portrait target, so the size of what comes out
// shows whether the picture was turned.
struct ReframerSocketTest : ::testing::Test {
  CReframerRig rig;
  ZPReframerSpecsPtr specs{
      new ZPReframerSpecs(MemoryTarget(64, 32), std::vector<CAbstractFrameSpec>{MemoryTarget(32, 64)}, false)};

  ZPReframerPushSocketPtr Socket(int32_t rotationOverride = ZPReframerLiveOptions::kNoRotationOverride) {
    const ZPReframerLiveOptionsPtr options(new ZPReframerLiveOptions(0, 0, 0, 0, rotationOverride));
    return ZPReframerPushSocketPtr(new ZPReframerPushSocket(rig.sink, rig.cache, options, specs, 0, false));
  }
  // One 64x32 frame written sequentially with the tags given (at its
  // position 0); the size of the frame that came out.
  std::string WriteOne(ZPReframerPushSocket& socket, const std::vector<CCountedPtr<CBitstreamTag>>& tags) {
    CSidebandList list;
    for (const auto& tag : tags) list.Insert(tag, 0);
    UlqResult result = 1;
    if (CReframerRig::Write(socket, {rig.Frame(64, 32)}, kSeqPosition, list, &result) != 1 || result != 0)
      return "failed";
    const auto taken = rig.sink->Taken();
    const CImageTraits& out = taken.back().frame->GetSpec().GetTraits();
    return std::to_string(out.GetWidth()) + "x" + std::to_string(out.GetHeight());
  }
  std::vector<std::string> RotationLines() {
    std::vector<std::string> lines;
    for (const CRecordedLine& l : rig.memory.logger->Lines())
      if (l.function.rfind("ZPReframerPushSocket::", 0) == 0) lines.push_back(l.function + ": " + l.text);
    return lines;
  }
};

TEST_F(ReframerSocketTest, TagsSetRotationAndInversionAndTheTargetFollows) {
  const ZPReframerPushSocketPtr socket = Socket();
  EXPECT_EQ(WriteOne(*socket, {}), "64x32");
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation90CW)}), "32x64");
  EXPECT_EQ(socket->GetEffectiveRotation(), kRotation90CW);
  EXPECT_EQ(RotationLines(),
            (std::vector<std::string>{
                "ZPReframerPushSocket::DoWrite: ZPReframerPushSocket rotation changed internally from " +
                std::string(GetRotationName(0)) + " to " + GetRotationName(6)}));

  // Rotation 90CW with the inversion flag: not turned after all.
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation90CW, 2)}), "64x32");
  EXPECT_TRUE(socket->GetInversion());
  // The last tag decides the flag; a tag that is no PTS tag clears it
  // (its position word reads 0) and leaves the rotation alone.
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation90CW, 2), CCountedPtr<CBitstreamTag>(new CBitstreamTag)}), "32x64");
  EXPECT_FALSE(socket->GetInversion());
  // Rotation 0 with the inversion flag: turned.
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotationUnchanged, 2)}), "32x64");
  EXPECT_EQ(socket->GetEffectiveRotation(), kRotationUnchanged);
  EXPECT_EQ(RotationLines().back(),
            "ZPReframerPushSocket::DoWrite: ZPReframerPushSocket portrait/landscape inversion changed internally to "
            "true");
}

TEST_F(ReframerSocketTest, SeedsThatAreNoRotationLeaveTheRotationAlone) {
  const ZPReframerPushSocketPtr socket = Socket();
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation90CCW)}), "32x64");
  for (const int32_t seed : {8, 100, 0x7FFFFFFF, -1}) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(WriteOne(*socket, {PhoneTag(seed)}), "32x64");
    EXPECT_EQ(socket->GetEffectiveRotation(), kRotation90CCW);
    EXPECT_EQ(CReframerRig::Transforms().back().mRotation, kRotation90CCW);  // what the converter is asked
  }
  EXPECT_EQ(RotationLines().size(), 1u);
}

TEST_F(ReframerSocketTest, AnOverrideWinsWhileTheTagsStillCount) {
  const ZPReframerPushSocketPtr socket = Socket(kRotation90CW);
  EXPECT_EQ(WriteOne(*socket, {}), "32x64");
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation180)}), "32x64");
  EXPECT_EQ(socket->GetEffectiveRotation(), kRotation90CW);
  EXPECT_EQ(RotationLines().size(), 1u);  // the tag's change is still logged
  EXPECT_EQ(CReframerRig::Transforms().back().mRotation, kRotation90CW);
  // The inversion still applies on top of the override.
  EXPECT_EQ(WriteOne(*socket, {PhoneTag(kRotation180, 2)}), "64x32");
}

TEST_F(ReframerSocketTest, SetRotationModeLogsOnlyChanges) {
  const ZPReframerPushSocketPtr socket = Socket();
  socket->SetRotationMode(kRotationUnchanged);
  EXPECT_TRUE(RotationLines().empty());
  socket->SetRotationMode(kRotation90CCW);
  EXPECT_EQ(RotationLines(), (std::vector<std::string>{
                                 "ZPReframerPushSocket::SetRotationMode: ZPReframerPushSocket rotation changed "
                                 "externally from " +
                                 std::string(GetRotationName(0)) + " to " + GetRotationName(7)}));
  EXPECT_EQ(WriteOne(*socket, {}), "32x64");
}

TEST_F(ReframerSocketTest, SequentialWritesContinueAfterAnExplicitPosition) {
  const ZPReframerPushSocketPtr socket = Socket();
  CSidebandList tags;
  tags.Insert(PhoneTag(kRotation90CW), 11);  // explicit write: absolute positions
  EXPECT_EQ(CReframerRig::Write(*socket, {rig.Frame(64, 32), rig.Frame(64, 32)}, 10, tags, nullptr), 2);
  CSidebandList relative;
  relative.Insert(PhoneTag(kRotationUnchanged), 1);  // sequential: relative to the write
  EXPECT_EQ(CReframerRig::Write(*socket, {rig.Frame(64, 32), rig.Frame(64, 32)}, kSeqPosition, relative, nullptr), 2);
  EXPECT_EQ(socket->GetSavedPosition(), 14);
  EXPECT_EQ(CReframerRig::Write(*socket, {rig.Frame(64, 32)}, 5, CSidebandList(), nullptr), 1);

  const auto taken = rig.sink->Taken();
  ASSERT_EQ(taken.size(), 5u);
  const int64_t positions[] = {10, 11, 12, 13, 5};
  const char* sizes[] = {"64x32", "32x64", "32x64", "64x32", "64x32"};
  for (size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(taken[i].position, positions[i]);
    const CImageTraits& t = taken[i].frame->GetSpec().GetTraits();
    EXPECT_EQ(std::to_string(t.GetWidth()) + "x" + std::to_string(t.GetHeight()), sizes[i]);
  }
  // Each frame is handed on with its own tag only.
  EXPECT_EQ(taken[1].seeds, std::vector<int32_t>{kRotation90CW});
  EXPECT_EQ(taken[3].seeds, std::vector<int32_t>{kRotationUnchanged});
  EXPECT_TRUE(taken[2].seeds.empty());
}

TEST_F(ReframerSocketTest, ANullFrameEndsTheWriteWithAParameterError) {
  const ZPReframerPushSocketPtr socket = Socket();
  UlqResult result = 0;
  EXPECT_EQ(CReframerRig::Write(*socket, {rig.Frame(64, 32), CAbstractFramePtr(), rig.Frame(64, 32)}, kSeqPosition,
                                CSidebandList(), &result),
            1);
  EXPECT_EQ(result, kSocketParameterError);
  EXPECT_EQ(rig.sink->Taken().size(), 1u);
}

TEST_F(ReframerSocketTest, WritersAreAskedForTheSourcesSizeInTheTargetsFormat) {
  const ZPReframerPushSocketPtr socket = Socket();
  const CAbstractFrameConversionSource source(kAliasKindBlit, MemoryTarget(48, 30, kFormatYUV420P));
  const CAbstractFrameConversionDest dest = socket->GetVideoPushDest(&source);
  EXPECT_EQ(dest.mSpec.GetTraits().GetWidth(), 48);
  EXPECT_EQ(dest.mSpec.GetTraits().GetHeight(), 30);
  EXPECT_EQ(dest.mSpec.GetTraits().GetFormatId(), kFormatNV12);

  // A packed 4:2:2 target takes the source's whole traits.
  specs->SetSpecs(MemoryTarget(64, 32, kFormatUYVY), {}, false);
  EXPECT_EQ(socket->GetVideoPushDest(&source).mSpec.GetTraits().GetFormatId(), kFormatYUV420P);

  // Without a source, or for a target that is no memory frame: nothing asked.
  EXPECT_EQ(socket->GetVideoPushDest(nullptr).mKind, kOpKindNone);
  specs->SetSpecs(CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault), {}, false);
  const CAbstractFrameConversionDest none = socket->GetVideoPushDest(&source);
  EXPECT_EQ(none.mKind, kOpKindNone);
  EXPECT_EQ(none.mSpec.GetFrameType(), kFrameTypeAny);
  EXPECT_FALSE(none.mSpec.HasTraits());
}

// A target the reframer passes through (packed 4:2:2, RGB 5-6-5, the tiled
// layouts) asks its writer for the writer's own frames. They come from the
// writer's pool (a decoder's pictures) and must go back to it: what goes on
// downstream, where a queue may hold it for a long time, is the reframer's
// own copy. The sink here keeps everything; a pool of three frames lasts a
// long run only when no written frame stays held.
TEST(ReframerSocket, PassedThroughFramesGoBackToTheWritersPool) {
  const struct {
    int32_t source, target;
  } cases[] = {
      {kFormatUYVY, kFormatUYVY},
      {kFormatRGB565, kFormatRGB565},
      {kFormatNV12Tiled64x32, kFormatNV12Tiled64x32},
      {kFormatNV12Tiled64x16, kFormatNV12Tiled64x16},
      {kFormatYUYV, kFormatYUYV},
      {kFormatYUV420P, kFormatYUYV},
  };
  constexpr int32_t kPool = 3, kFrames = 48;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " into " + std::to_string(c.target));
    CReframerRig rig(false);
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(MemoryTarget(64, 32, c.target), {}, false));
    const ZPReframerPushSocketPtr socket(
        new ZPReframerPushSocket(rig.sink, rig.cache, ZPReframerLiveOptions::MakeDefault(), specs, 0, false));
    // The writer's frames are what the reframer asks for.
    const CAbstractFrameConversionSource offered(kAliasKindAliasOrBlit, MemoryTarget(64, 32, c.source));
    const CAbstractFrameSpec asked = socket->GetVideoPushDest(&offered).mSpec;
    ASSERT_EQ(asked.GetTraits().GetFormatId(), c.source);
    const CAbstractFrameStorePtr pool = rig.memory.hub->GetConverter()->GetFrameStore(asked, nullptr);
    ASSERT_NE(pool, nullptr);
    pool->SetMaximumSize(kPool);
    for (int32_t i = 0; i < kFrames; ++i) {
      const CAbstractFramePtr frame = pool->TakeFrame(true);
      ASSERT_NE(frame, nullptr) << "the pool ran dry at frame " << i;
      UlqResult result = 1;
      ASSERT_EQ(CReframerRig::Write(*socket, {frame}, kSeqPosition, CSidebandList(), &result), 1) << i;
      ASSERT_EQ(result, 0) << i;
    }
    const auto taken = rig.sink->Taken();
    ASSERT_EQ(taken.size(), size_t(kFrames));
    for (const auto& sunk : taken) {
      EXPECT_NE(sunk.frame->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(pool.Get()));
    }
  }
}

// A picture that the reframer would copy byte for byte into a frame of the
// target's very shape goes on as it is, described as the target, when its
// memory is settled: a frame of a store without a maximum, or a writable
// view over the whole of one (a decoder's picture converted for output).
// Everything else is drawn into the reframer's own frame: a read-only view
// (memory its maker may write again), a frame of a pool of fixed size (which
// needs its frames back), a frame of no store, a picture placed or adjusted.
TEST(ReframerSocket, OnlyASettledPictureOfTheTargetsShapeGoesOnWithoutACopy) {
  enum Source { kStoreFrame, kTallerStoreFrame, kWritableView, kReadOnlyView, kBoundedStoreFrame, kOwnFrame };
  const struct {
    const char* name;
    Source source;
    int32_t targetWidth;
    double brightness;
    bool passed;
  } cases[] = {
      {"store frame", kStoreFrame, 64, 0.0, true},
      {"store frame with more rows", kTallerStoreFrame, 64, 0.0, true},
      {"writable view of a store frame", kWritableView, 64, 0.0, true},
      {"read-only view of a store frame", kReadOnlyView, 64, 0.0, false},
      {"frame of a pool of fixed size", kBoundedStoreFrame, 64, 0.0, false},
      {"frame of no store", kOwnFrame, 64, 0.0, false},
      {"pillar-boxed", kStoreFrame, 96, 0.0, false},
      {"brightened", kStoreFrame, 64, 0.25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReframerRig rig(false);
    const CAbstractFrameSpec target = MemoryTarget(c.targetWidth, 32);
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(target, {}, false));
    const ZPReframerLiveOptionsPtr options(
        new ZPReframerLiveOptions(0.0, c.brightness, 0.0, 0.0, ZPReframerLiveOptions::kNoRotationOverride));
    const ZPReframerPushSocketPtr socket(new ZPReframerPushSocket(rig.sink, rig.cache, options, specs, 0, false));

    CImageTraits traits = MemoryTarget(64, 32).GetTraits();
    if (c.source == kTallerStoreFrame) {
      for (int32_t p = 0; p < traits.GetPlaneCount(); ++p) {
        traits.mPlaneAllocWidth[p] = int32_t(traits.GetPlaneAllocationWidth(p));
        traits.mPlaneAllocHeight[p] = int32_t(traits.GetPlaneAllocationHeight(p)) + 16;
      }
    }
    const CAbstractFrameStorePtr pool =
        rig.memory.hub->GetConverter()->GetFrameStore(memory_hub_test::MemorySpec(traits), nullptr);
    ASSERT_NE(pool, nullptr);
    if (c.source == kBoundedStoreFrame) pool->SetMaximumSize(3);
    CAbstractFramePtr frame = c.source == kOwnFrame ? rig.Frame(64, 32) : pool->TakeFrame(true);
    auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    ASSERT_NE(memory, nullptr);
    const CImageBufferSpec& planes = memory->GetBufferSpec();
    FillPlanes(planes);
    const std::string picture = PackedPlanesOf(frame);
    if (c.source == kWritableView || c.source == kReadOnlyView) {
      frame = CAbstractFramePtr(new CMemoryBufferFrame(
          planes, CMemoryBufferDevicePtr(memory->GetMemoryDevice()),
          c.source == kWritableView ? kMapModeReadWrite : kMapModeRead, CCountedObjectPtr(frame.Get())));
    }

    const CAbstractFramePtr sunk = WriteOne(rig, *socket, frame);
    ASSERT_NE(sunk, nullptr);
    auto* out = dynamic_cast<CMemoryBufferFrame*>(sunk.Get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetBufferSpec().GetPlane(0) == planes.GetPlane(0), c.passed);
    EXPECT_TRUE(sunk->GetSpec() == target);
    if (c.targetWidth == 64 && c.brightness == 0.0) {
      EXPECT_TRUE(PackedPlanesOf(sunk) == picture);
    }
  }
}

// An I420 target takes the colour description of a YUV picture: the
// samples keep their meaning through the reframer, and whoever turns them
// into RGB afterwards (the camera's sink) converts them by the stream's own
// description, not by the target's fixed one. An I420 picture of the
// target's shape goes on as it is; one of another size, or in NV12, is
// drawn into the reframer's frame and keeps its description too. Other
// targets keep their own.
TEST(ReframerSocket, AnI420TargetKeepsTheColoursOfAYUVPicture) {
  const CColorSpec targetColours(0x2020285u);  // unspecified, full range
  const CColorSpec pictureColours(0x01010105u);  // BT.709, studio range
  const auto described = [](CAbstractFrameSpec spec, const CColorSpec& colours) {
    spec.GetMutableTraits().mColorSpec = colours;
    return spec;
  };
  const struct {
    const char* name;
    int32_t targetFormat, pictureFormat, pictureWidth;
    bool passed;
    CColorSpec out;
  } cases[] = {
      {"I420 of the target's shape", kFormatYUV420P, kFormatYUV420P, 64, true, pictureColours},
      {"I420 scaled", kFormatYUV420P, kFormatYUV420P, 32, false, pictureColours},
      {"NV12 picture", kFormatYUV420P, kFormatNV12, 64, false, pictureColours},
      {"NV12 target", kFormatNV12, kFormatYUV420P, 64, false, targetColours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReframerRig rig(false);
    const CAbstractFrameSpec target = described(MemoryTarget(64, 32, c.targetFormat), targetColours);
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(target, {}, false));
    const ZPReframerPushSocketPtr socket(
        new ZPReframerPushSocket(rig.sink, rig.cache, ZPReframerLiveOptions::MakeDefault(), specs, 0, false));
    const CAbstractFrameSpec pictureSpec =
        described(MemoryTarget(c.pictureWidth, c.pictureWidth / 2, c.pictureFormat), pictureColours);
    // What the writer is asked for already carries the picture's colours.
    const CAbstractFrameConversionSource offered(kAliasKindAliasOrBlit, pictureSpec);
    EXPECT_EQ(socket->GetVideoPushDest(&offered).mSpec.GetTraits().mColorSpec.mSpec, c.out.mSpec);

    const CAbstractFrameStorePtr pool = rig.memory.hub->GetConverter()->GetFrameStore(pictureSpec, nullptr);
    ASSERT_NE(pool, nullptr);
    const CAbstractFramePtr frame = pool->TakeFrame(true);
    auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    ASSERT_NE(memory, nullptr);
    const CImageBufferSpec& planes = memory->GetBufferSpec();
    FillPlanes(planes);
    const std::string picture = PackedPlanesOf(frame);
    const CAbstractFramePtr sunk = WriteOne(rig, *socket, frame);
    ASSERT_NE(sunk, nullptr);
    auto* out = dynamic_cast<CMemoryBufferFrame*>(sunk.Get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetBufferSpec().GetPlane(0) == planes.GetPlane(0), c.passed);
    EXPECT_EQ(sunk->GetSpec().GetTraits().mColorSpec.mSpec, c.out.mSpec);
    EXPECT_EQ(sunk->GetSpec().GetTraits().GetWidth(), 64);
    if (c.passed) {
      EXPECT_TRUE(PackedPlanesOf(sunk) == picture);
    }
  }
}

// An output frame that went back to the pool, scribbled over, comes out
// again holding only the new picture: bars beside a pillar-boxed picture are
// refilled with black, and a picture that covers the whole target (of the
// same shape, or zoomed to fill a wider one and cut) draws every pixel
// itself (its frame gets no refill).
TEST(ReframerSocket, APooledFrameShowsNothingOfItsLastPicture) {
  const struct {
    const char* name;
    int32_t targetWidth;
    double zoom;
  } cases[] = {{"covering", 64, 0.0}, {"pillar-boxed", 96, 0.0}, {"zoomed to fill", 96, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReframerRig rig(false);
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(MemoryTarget(c.targetWidth, 48), {}, false));
    const ZPReframerLiveOptionsPtr options(
        new ZPReframerLiveOptions(c.zoom, 0.0, 0.0, 0.0, ZPReframerLiveOptions::kNoRotationOverride));
    const ZPReframerPushSocketPtr socket(new ZPReframerPushSocket(rig.sink, rig.cache, options, specs, 0, false));
    const CAbstractFramePtr source = rig.Frame(64, 48);
    UlqResult result = 1;
    ASSERT_EQ(CReframerRig::Write(*socket, {source}, kSeqPosition, CSidebandList(), &result), 1);
    ASSERT_EQ(result, 0);
    std::string picture;
    const CAbstractFrame* pooled = nullptr;
    {
      const CAbstractFramePtr first = rig.sink->Taken().at(0).frame;
      picture = PackedPlanesOf(first);
      ASSERT_FALSE(picture.empty());
      auto* memory = dynamic_cast<CMemoryBufferFrame*>(first.Get());
      ASSERT_NE(memory, nullptr);
      const CImageBufferSpec& b = memory->GetBufferSpec();
      for (int32_t p = 0; p < b.GetPlaneCount(); ++p)
        std::memset(b.GetPlane(p), 0x5A, size_t(b.GetPlaneAllocationSize(p, 0, 0)));
      pooled = first.Get();
    }
    rig.sink->Clear();  // the last hold: the frame goes back to its store

    ASSERT_EQ(CReframerRig::Write(*socket, {source}, kSeqPosition, CSidebandList(), &result), 1);
    ASSERT_EQ(result, 0);
    const CAbstractFramePtr second = rig.sink->Taken().at(0).frame;
    EXPECT_EQ(second.Get(), pooled);
    EXPECT_TRUE(PackedPlanesOf(second) == picture) << "the frame shows more than the new picture";
  }
}

TEST(ReframerSocket, ANullCacheOrSpecsIsRefusedAtConstruction) {
  CReframerRig rig;
  const ZPReframerLiveOptionsPtr options = ZPReframerLiveOptions::MakeDefault();
  const ZPReframerSpecsPtr specs(new ZPReframerSpecs);
  EXPECT_THROW(ZPReframerPushSocket(rig.sink, nullptr, options, specs, 0, false), int);
  EXPECT_THROW(ZPReframerPushSocket(rig.sink, rig.cache, options, nullptr, 0, false), int);
  EXPECT_THROW(ZPReframerPushSocket(rig.sink, rig.cache, nullptr, specs, 0, false), int);
}

}  // namespace
