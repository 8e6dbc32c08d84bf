// Overlay images: PNG resources blended as the numpy model says (clipping
// on both sides, half transparency), the alpha planes' truncated means and
// their use for NV12 and YUY2 chroma, inverted logos and text sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/overlay_image.h"
#include "app/testing/overlay_vectors.h"
#include "platform/picture_source.h"

namespace {

// Loads the recorded pictures and blits for each test and registers the PNGs, which is how
// LoadPngResource finds them with a null module.
class OverlayImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors = OverlayVectors::Load();
    // A fatal failure in SetUp keeps the test body from running, so the bodies may index the
    // vectors freely.
    ASSERT_FALSE(vectors.pngs.empty()) << "no overlay vectors";
    vectors.RegisterPngs();
  }
  // The registered resources outlive a single test, so they are taken back here.
  void TearDown() override { vectors.UnregisterPngs(); }
  OverlayVectors vectors;
};

TEST_F(OverlayImageTest, BlendsAsTheModelSays) {
  for (const auto& b : vectors.blits) {
    SCOPED_TRACE("x " + std::to_string(b.x) + " y " + std::to_string(b.y) + " alpha " + std::to_string(b.alpha));
    OverlayImage image;
    LoadPngResource(image, nullptr, b.id, true, false);
    ASSERT_FALSE(image.IsEmpty());
    // Each blit starts from a fresh copy of the recorded frame, as drawing changes it in place.
    std::vector<uint8_t> frame = b.before;
    uint8_t* planes[2] = {frame.data(), nullptr};
    const int32_t strides[2] = {b.width * 4, 0};
    BlitOverlay(image, 0, b.width, b.height, planes, strides, b.x, b.y, b.alpha);
    // Byte-exact, so the truncation in the blend is part of what is checked.
    EXPECT_EQ(frame, b.after);
    // A global alpha of 0 draws nothing.
    frame = b.before;
    BlitOverlay(image, 0, b.width, b.height, planes, strides, b.x, b.y, 0);
    EXPECT_EQ(frame, b.before);
  }
}

// 3998 is not registered here, so the lookup fails; 3999 is found but cut in half, so decoding
// fails. Both paths must leave the image empty.
TEST_F(OverlayImageTest, AMissingOrBrokenResourceGivesAnEmptyImageThatDrawsNothing) {
  std::vector<uint8_t> broken = vectors.pngs[0].bytes;
  broken.resize(broken.size() / 2);
  RegisterPngResource(3999, broken);
  for (int32_t id : {3998, 3999}) {
    OverlayImage image;
    LoadPngResource(image, nullptr, id, true, false);
    EXPECT_TRUE(image.IsEmpty());
    // A 4 x 4 frame at 4 bytes a pixel, filled with 7 so that any write would show.
    std::vector<uint8_t> frame(64, 7);
    uint8_t* planes[2] = {frame.data(), nullptr};
    const int32_t strides[2] = {16, 0};
    BlitOverlay(image, 0, 4, 4, planes, strides, 0, 0, 255);
    EXPECT_EQ(frame, std::vector<uint8_t>(64, 7));
  }
  // Replaces the cut bytes with an empty entry so that they do not stay behind for later tests.
  RegisterPngResource(3999, {});
}

TEST_F(OverlayImageTest, AnInvertedLogoKeepsItsTransparency) {
  OverlayImage plain, inverted;
  LoadPngResource(plain, nullptr, 2001, true, false);
  LoadPngResource(inverted, nullptr, 2001, true, true);
  ASSERT_EQ(plain.width, inverted.width);
  // Both images are stored with the same row order, so bytes at the same index belong to the same
  // pixel.
  for (uint32_t i = 0; i < plain.width * plain.height * 4; ++i) {
    const uint8_t expected = i % 4 == 3 ? plain.plane0[0][i] : uint8_t(255 - plain.plane0[0][i]);
    ASSERT_EQ(inverted.plane0[0][i], expected) << i;
  }
}

// A 4 x 4 image, opaque white where alpha allows, with alphas whose means
// truncate.
OverlayBlock AlphaFixture(const uint8_t alphas[16]) {
  OverlayBlock block = MakeOverlayBlock(64);
  for (int32_t i = 0; i < 16; ++i) {
    // Colour equal to alpha is white in premultiplied form.
    block[4 * i] = block[4 * i + 1] = block[4 * i + 2] = alphas[i];
    block[4 * i + 3] = alphas[i];
  }
  return block;
}

TEST(OverlayAlpha, ChromaAlphaIsTheTruncatedMeanOfPairsAndBlocks) {
  const uint8_t alphas[16] = {255, 0, 1, 2,  //
                              0, 0, 1, 1,    //
                              255, 255, 255, 254,
                              255, 255, 0, 0};
  OverlayImage image;
  SetOverlayPixels(image, AlphaFixture(alphas), 4, 4);
  // Row by row: (255 + 0) / 2 = 127, (1 + 2) / 2 = 1, then 0 and 1, then 255 and 509 / 2 = 254,
  // then 255 and 0.
  const uint8_t yuy2[8] = {127, 1, 0, 1, 255, 254, 255, 0};
  // The top left block is 255 / 4 = 63 and the top right 5 / 4 = 1; the bottom right is 509 / 4 =
  // 127.
  const uint8_t nv12[4] = {63, 1, 255, 127};
  EXPECT_EQ(std::memcmp(image.yuy2Alpha.get(), yuy2, 8), 0);
  EXPECT_EQ(std::memcmp(image.nv12ChromaAlpha.get(), nv12, 4), 0);

  // NV12: Y by the pixel's alpha, U and V by the block's.
  std::vector<uint8_t> frame(8 * 4 * 3 / 2, 100);
  // An 8 x 4 NV12 frame: 32 luma bytes, then 16 bytes of UV.
  uint8_t* planes[2] = {frame.data(), frame.data() + 32};
  const int32_t strides[2] = {8, 8};
  // At x 2 the luma starts at byte 2 and the chroma at pair 1, which is also byte 2 of its row.
  BlitOverlay(image, 1, 8, 4, planes, strides, 2, 0, 255);
  const uint8_t y = image.plane0[1][0], u = image.plane1[1][0], v = image.plane1[1][1];
  EXPECT_EQ(frame[2], y);     // alpha 255: copied
  EXPECT_EQ(frame[3], 100);   // alpha 0: kept
  // The pixel at this corner is opaque, yet its chroma is blended with the block's 63.
  EXPECT_EQ(frame[32 + 2], uint8_t((1.0f - 63 / 255.0f) * 100 + 63 / 255.0f * u));
  EXPECT_EQ(frame[32 + 3], uint8_t((1.0f - 63 / 255.0f) * 100 + 63 / 255.0f * v));
  EXPECT_EQ(frame[32 + 0], 100);  // left of the image

  // YUY2: both bytes of a pixel by the pair's alpha.
  std::vector<uint8_t> packed(8 * 4 * 2, 50);
  uint8_t* packedPlanes[2] = {packed.data(), nullptr};
  const int32_t packedStrides[2] = {16, 0};
  BlitOverlay(image, 2, 8, 4, packedPlanes, packedStrides, 0, 0, 255);
  const uint8_t* source = image.plane0[2];
  // The first four bytes are two pixels with alphas 255 and 0; both are blended with their pair's
  // 127.
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(packed[k], uint8_t((1.0f - 127 / 255.0f) * 50 + 127 / 255.0f * source[k])) << k;
  }
  // Frame rows are 16 bytes and image rows 8, hence the different row offsets.
  EXPECT_EQ(packed[16 * 2 + 0], source[8 * 2 + 0]);  // row 2, pair alpha 255
}

// Odd sides leave a last column or row without shared alpha, and 1 x 1 has no chroma rows at all.
TEST(OverlayAlpha, OddSizesKeepEveryPlaneInsideItsBlock) {
  // 12 x 5 / 8 x 3 rounds below the Y plane and the chroma rows together.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{5, 3}, {3, 2}, {1, 1}, {7, 6}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    const uint32_t w = size.first, h = size.second;
    OverlayBlock block = MakeOverlayBlock(uint64_t(w) * h * 4);
    std::memset(block.get(), 0xFF, size_t(w) * h * 4);
    OverlayImage image;
    SetOverlayPixels(image, std::move(block), w, h);
    // Both versions must exist, so neither conversion may fail on these sizes.
    ASSERT_NE(image.plane0[1], nullptr);
    ASSERT_NE(image.plane0[2], nullptr);
    // Opaque white drawn over a frame of the image's size gives white luma.
    std::vector<uint8_t> frame(size_t(w) * h * 2, 0);
    // The frame holds twice the luma size, enough for the UV rows at every size in the list.
    uint8_t* planes[2] = {frame.data(), frame.data() + size_t(w) * h};
    const int32_t strides[2] = {int32_t(w), int32_t(w)};
    BlitOverlay(image, 1, int32_t(w), int32_t(h), planes, strides, 0, 0, 255);
    // White is 235 in limited range; one step of rounding is allowed.
    EXPECT_GE(frame[0], 234);
  }
}

// Covers the default font size, given as 0, and three explicit heights.
TEST(OverlayText, TextImagesHaveEvenSidesAndAlphaFromRed) {
  for (int32_t height : {0, 13, 36, 72}) {
    SCOPED_TRACE(height);
    OverlayImage image;
    RenderTextImage(image, "Tarnix - phone camera", height);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_EQ(image.width % 2, 0u);
    EXPECT_EQ(image.height % 2, 0u);
    if (height > 0) {
      // The rendered height may fall one short of the requested one.
      EXPECT_GE(image.height, uint32_t(height) - 1);
    }
    bool opaque = false, transparent = false;
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
      const uint8_t* pixel = image.plane0[0] + 4 * i;
      // Byte 2 is red and byte 3 alpha. The row flip does not matter, as the two are compared
      // within one pixel.
      ASSERT_EQ(pixel[3], pixel[2]);
      opaque |= pixel[3] == 255;
      transparent |= pixel[3] == 0;
    }
    // Both kinds must occur, since a blank or solid picture would also pass the equality above.
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(transparent);
  }
  OverlayImage empty;
  // Empty text has nothing to render and must leave the image empty.
  RenderTextImage(empty, "", 20);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace

namespace {

// Returns an empty directory that the caller has to remove.
std::filesystem::path FreshDirectory(const char* name) {
  // Unique per process: parallel test runs share the temporary directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (std::string(name) + "_" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + "_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as no bytes, so a missing dump shows up as a failed
// comparison.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The saved PNG decodes back to the image's own premultiplied pixels, top
// row first, whatever the alpha; the raw dumps hold each version's planes.
TEST(OverlayFiles, SavedPngAndRawDumpsHoldThePlanes) {
  const uint32_t w = 4, h = 2;
  // Premultiplied: no colour byte above its alpha.
  const uint8_t alphas[w * h] = {255, 0, 128, 1, 254, 77, 200, 3};
  std::vector<uint8_t> top(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint8_t a = alphas[i];
    // Blue is three quarters of alpha, green half and red all of it, so a swapped channel would
    // show: alpha 255 gives 191, 127 and 255.
    top[i * 4 + 0] = uint8_t(a * 3 / 4);
    top[i * 4 + 1] = uint8_t(a / 2);
    top[i * 4 + 2] = a;
    top[i * 4 + 3] = a;
  }
  OverlayBlock block = MakeOverlayBlock(top.size());
  // SetOverlayPixels flips its block in place, so top stays behind as the upright reference.
  std::memcpy(block.get(), top.data(), top.size());
  OverlayImage image;
  SetOverlayPixels(image, std::move(block), w, h);

  const std::filesystem::path dir = FreshDirectory("tarnix_overlay_files");
  const std::string png = (dir / "logo.png").string();
  ASSERT_EQ(SavePng(image, png.c_str()), 0);
  const std::vector<uint8_t> bytes = FileBytes(png);
  DecodedPicture decoded;
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), &decoded));
  EXPECT_EQ(decoded.width, int32_t(w));
  EXPECT_EQ(decoded.height, int32_t(h));
  // SavePng divides the colours by alpha and decoding multiplies them again; the rounding must
  // bring back every byte, even at alpha 1 and 3.
  EXPECT_EQ(decoded.bgra, top);
  EXPECT_EQ(SavePng(OverlayImage(), png.c_str()), -1);
  // The parent directory does not exist, so the file cannot be created.
  EXPECT_EQ(SavePng(image, (dir / "missing" / "logo.png").string().c_str()), -1);

  DumpOverlayPlanes(image, dir.string().c_str());
  const uint64_t pixels = uint64_t(w) * h;
  const std::vector<uint8_t> argb = FileBytes(dir / "ARGB32_4x2.raw");
  // The dump keeps the stored order, bottom row first, and so is compared with the plane and not
  // with top.
  EXPECT_EQ(argb, std::vector<uint8_t>(image.plane0[0], image.plane0[0] + pixels * 4));
  std::vector<uint8_t> nv12(image.plane0[1], image.plane0[1] + pixels);
  // For 4 x 2 the UV plane is one row of 4 bytes, half the pixel count.
  nv12.insert(nv12.end(), image.plane1[1], image.plane1[1] + pixels / 2);
  EXPECT_EQ(FileBytes(dir / "NV12_4x2.raw"), nv12);
  EXPECT_EQ(FileBytes(dir / "YUY2_4x2.raw"), std::vector<uint8_t>(image.plane0[2], image.plane0[2] + pixels * 2));
  std::filesystem::remove_all(dir);
}
