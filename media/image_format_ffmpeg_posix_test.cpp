// Plane layouts and four-character codes against ffmpeg's own pixel-format
// descriptors, image helpers and raw tag table: an independent reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "media/graphics_format_map.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"

namespace {

struct Twin {
  int32_t format;
  AVPixelFormat pixFmt;
};

// Every format of ours that ffmpeg also knows (10, 14 and 15 it does not).
const Twin kTwins[] = {
    {kFormatYUV420P, AV_PIX_FMT_YUV420P}, {kFormatYUV422P, AV_PIX_FMT_YUV422P},
    {kFormatYUV444P, AV_PIX_FMT_YUV444P}, {kFormatUYVY, AV_PIX_FMT_UYVY422},
    {kFormatRGB24, AV_PIX_FMT_RGB24},     {kFormatARGB, AV_PIX_FMT_ARGB},
    {kFormatBGRA, AV_PIX_FMT_BGRA},       {kFormatRGBA, AV_PIX_FMT_RGBA},
    {kFormatRGB565, AV_PIX_FMT_RGB565LE}, {kFormatRGB24P, AV_PIX_FMT_GBRP},
    {kFormatNV12, AV_PIX_FMT_NV12},       {kFormatNV21, AV_PIX_FMT_NV21},
    {kFormatYUYV, AV_PIX_FMT_YUYV422},    {kFormatP010, AV_PIX_FMT_P010LE},
    {kFormatRGBA64, AV_PIX_FMT_RGBA64LE}, {kFormatY800, AV_PIX_FMT_GRAY8},
};

const int32_t kSizes[][2] = {{1, 1},     {2, 2},     {7, 5},     {16, 9},      {640, 480},
                             {641, 481}, {643, 360}, {481, 641}, {1281, 721}, {1920, 1080}};

TEST(ImageFormatFfmpegTest, PlaneFactsMatchPixelFormatDescriptors) {
  for (const Twin& t : kTwins) {
    SCOPED_TRACE(GetImageFormatName(t.format));
    const CImageFormat f(t.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(t.pixFmt);
    ASSERT_NE(desc, nullptr);
    ASSERT_EQ(f.GetPlaneCount(), av_pix_fmt_count_planes(t.pixFmt));

    int32_t components = 0;
    for (int32_t p = 0; p < f.GetPlaneCount(); ++p) components += f.GetComponentsPerElement(p);
    EXPECT_EQ(components, desc->nb_components);
    EXPECT_EQ(f.IsRGB(), (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0);
    EXPECT_EQ(f.HasAlpha(), (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0);

    // Bytes per element: the largest step of a component stored in the plane.
    int maxSteps[4] = {};
    av_image_fill_max_pixsteps(maxSteps, nullptr, desc);
    for (int32_t p = 0; p < f.GetPlaneCount(); ++p) EXPECT_EQ(f.GetBytesPerElement(p), maxSteps[p]) << p;

    // Chroma shifts: chroma planes are subsampled by the descriptor's shifts;
    // a packed 4:2:2 element covers (1 << log2_chroma_w) pixels.
    if (f.GetPlaneCount() > 1) {
      EXPECT_FALSE(f.IsPlaneHalfWidth(0));
      EXPECT_FALSE(f.IsPlaneHalfHeight(0));
      for (int32_t p = 1; p < f.GetPlaneCount(); ++p) {
        EXPECT_EQ(f.IsPlaneHalfWidth(p) ? 1 : 0, int(desc->log2_chroma_w)) << p;
        EXPECT_EQ(f.IsPlaneHalfHeight(p) ? 1 : 0, int(desc->log2_chroma_h)) << p;
        EXPECT_EQ(3 - f.GetPlaneWidthCode(p), int(desc->log2_chroma_w)) << p;
        EXPECT_EQ(3 - f.GetPlaneHeightCode(p), int(desc->log2_chroma_h)) << p;
      }
    } else {
      EXPECT_EQ(3 - f.GetPlaneWidthCode(0), int(desc->log2_chroma_w));
      EXPECT_EQ(f.GetPlaneHeightCode(0), 3);
    }
  }
}

TEST(ImageFormatFfmpegTest, RowBytesPlaneSizesAndLayoutsAtOddAndEvenSizes) {
  for (const Twin& t : kTwins) {
    const CImageFormat f(t.format);
    for (const auto& size : kSizes) {
      const int32_t w = size[0], h = size[1];
      SCOPED_TRACE(testing::Message() << GetImageFormatName(t.format) << " " << w << "x" << h);
      int lines[4] = {};
      ASSERT_GE(av_image_fill_linesizes(lines, t.pixFmt, w), 0);
      ptrdiff_t lines64[4];
      for (int i = 0; i < 4; ++i) lines64[i] = lines[i];
      size_t planeSizes[4] = {};
      ASSERT_GE(av_image_fill_plane_sizes(planeSizes, t.pixFmt, h, lines64), 0);
      const int total = av_image_get_buffer_size(t.pixFmt, w, h, 1);
      ASSERT_GT(total, 0);

      for (int32_t p = 0; p < f.GetPlaneCount(); ++p) {
        const int64_t rowBytes = f.GetPlaneRowBytes(w, p, true);
        EXPECT_EQ(rowBytes, lines[p]) << "plane " << p;
        EXPECT_EQ(rowBytes * f.GetPlaneElementHeight(h, p, true), int64_t(planeSizes[p])) << "plane " << p;
      }

      // The adjacent layout of a buffer of exactly this size: the same total
      // and the same plane starts as ffmpeg's contiguous buffer.
      CImageTraits traits;
      traits.SetFormat(f);
      traits.SetSize(w, h);
      traits.SetDecoderOverscan(false);
      traits.SetAlignBits(0, 0);
      traits.SetForcedAllocSize(w, h);
      uint32_t offsets[4] = {};
      EXPECT_EQ(traits.GetAdjacentAllocationSize(0, 0, 0, offsets), uint32_t(total));
      std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(total)]);
      uint8_t* data[4] = {};
      ASSERT_EQ(av_image_fill_pointers(data, t.pixFmt, h, block.get(), lines), total);
      for (int32_t p = 0; p < f.GetPlaneCount(); ++p)
        EXPECT_EQ(offsets[p], uint32_t(data[p] - block.get())) << "plane " << p;

      // The buffer spec addresses the same planes with the same pitches.
      CImageBufferSpec spec(traits);
      ASSERT_TRUE(spec.AssignAdjacentPlanes(block.get(), 0, 0, 0));
      uint32_t contiguous = 0;
      EXPECT_TRUE(spec.GetContiguousSize(&contiguous, 0));
      EXPECT_EQ(contiguous, uint32_t(total));
      for (int32_t p = 0; p < f.GetPlaneCount(); ++p) EXPECT_EQ(spec.GetPlanePitch(p), lines[p]);
    }
  }
}

TEST(ImageFormatFfmpegTest, FourCCsAgreeWithTheRawTagTable) {
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* raw = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  ASSERT_NE(raw, nullptr);
  // The pixel format ffmpeg's raw video decoder takes for a tag (API order),
  // or AV_PIX_FMT_NONE when the table lacks the tag.
  auto pixFmtOfTag = [raw](uint32_t apiTag) {
    AVCodecContext* ctx = avcodec_alloc_context3(raw);
    ctx->width = 16;
    ctx->height = 16;
    ctx->codec_tag = apiTag;
    const AVPixelFormat result = avcodec_open2(ctx, raw, nullptr) == 0 ? ctx->pix_fmt : AV_PIX_FMT_NONE;
    avcodec_free_context(&ctx);
    return result;
  };

  int32_t compared = 0;
  for (const Twin& t : kTwins) {
    const uint32_t code = CImageFormat(t.format).GetFourCC();
    if (code == 0) continue;
    const AVPixelFormat known = pixFmtOfTag(SwapFourCC(code));
    if (known == AV_PIX_FMT_NONE) continue;  // 'RGB3', 'RGB4', 'R565', 'P010', 'RGB6'...
    // Our 'ARGB' names BGRA memory (the Windows ARGB32 convention), where
    // ffmpeg's 'ARGB' tag means A, R, G, B bytes.
    if (t.format == kFormatBGRA) {
      EXPECT_EQ(known, AV_PIX_FMT_ARGB);
      continue;
    }
    EXPECT_EQ(known, t.pixFmt) << GetImageFormatName(t.format);
    ++compared;
  }
  EXPECT_GE(compared, 9);
  // YV12: the same 4:2:0 planar picture with the V plane first.
  EXPECT_EQ(pixFmtOfTag(SwapFourCC(CImageFormat(1, 0x0213).GetFourCC())), AV_PIX_FMT_YUV420P);

  // ffmpeg's own tag of each format, read through our code table: where we
  // know the code we must name the same format.
  for (const Twin& t : kTwins) {
    const unsigned tag = avcodec_pix_fmt_to_codec_tag(t.pixFmt);
    if (tag == 0) continue;
    const CImageFormat ours = ImageFormatFromFourCC(SwapFourCC(tag), false);
    if (ours.mFormat == 0) continue;
    if (t.pixFmt == AV_PIX_FMT_ARGB) {
      EXPECT_EQ(ours.mFormat, kFormatBGRA);  // the ARGB32 convention again
      continue;
    }
    EXPECT_EQ(ours.mFormat, t.format) << av_get_pix_fmt_name(t.pixFmt);
  }
}

}  // namespace
