// The worked geometry numbers of the picture description: allocations,
// layouts, crops, field dropping, placements and fitted parameters, as one
// table of (what, computed, expected).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"
#include "media/image_conversion_plane_pars.h"
#include "media/image_traits.h"
#include "media/testing/picture_traits.h"

namespace {

// One check of the table. The computation is stored as a function, so nothing runs while the table
// is being built, and its result is a double so that sizes, pointer distances, flags and constants
// fit the same column.
struct Row {
  std::string what;
  std::function<double()> compute;
  double want;
};

// Returns the offset of plane index, or the total size when index is negative. At 640 x 480 the
// luma plane takes 307200 bytes and each 4:2:0 chroma plane 320 x 240 = 76800, which makes 460800
// in all. Order 0x0123 puts U at 307200 and V at 384000; 0x0213 swaps the two.
double Layout(int32_t format, uint32_t order, int32_t index) {
  // All four entries are filled, whatever number of planes the format has.
  const int64_t w[4] = {640, 640, 640, 640}, h[4] = {480, 480, 480, 480};
  uint32_t offsets[4] = {};
  const uint32_t total = CImageFormat(format, order).GetAdjacentLayoutSize(w, h, 0, 0, 0, offsets);
  return index < 0 ? double(total) : double(offsets[index]);
}

// A 1920 x 1080 picture whose height is the interesting part, since 1080 is no multiple of 16 and
// its aligned height is 1088. With overscan 32 and 40 the rows expect a pad of 32 and an
// allocation of 1088 - 2 * 32 = 1024. The visible part is 1080 - 72 = 1008 rows, which leaves 16
// at the bottom and 0 at the top.
CImageTraits HdWithOverscan(double top, double bottom) {
  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  t.mOverscan.top = top;
  t.mOverscan.bottom = bottom;
  return t;
}

// The same picture with half the allocation each way: 960 for 1920 and 544 for 1088. Pads across
// go in steps of 32 here, so overscans of 48 and 40 both have room for one step and the pad is 32.
CImageTraits OneFourth(double left = 0, double right = 0) {
  CImageTraits t = HdWithOverscan(0, 0);
  t.SetGeometry(kGeometryOneFourth);
  t.mOverscan.left = left;
  t.mOverscan.right = right;
  return t;
}

// Reads the width of plane 1, the interleaved chroma plane of NV12. 1000 goes up to 1024, the next
// multiple of 64, while 1024 is a multiple already and must not grow by another step.
double AlignTo64PlaneWidth(int32_t width, uint32_t alignBits) {
  CImageTraits t = PictureTraits(kFormatNV12, width, 100);
  t.SetAlignBits(alignBits, alignBits);
  t.SetAlignTo64(true);
  return double(t.GetPlaneAllocationWidth(1));
}

// Swaps the axes of a picture in place: source and destination are the same object, so this also
// checks that no value is overwritten before it has been read.
CImageTraits Transposed() {
  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  // Four different numbers, so each side can be traced: left and top 1, 2 become 2, 1, and right
  // and bottom 3, 4 become 4, 3.
  t.mOverscan = CImageRect(1, 2, 3, 4);
  // Transposing turns the pixel shape on its side, so 2.0 becomes 1 / 2 = 0.5.
  t.mPixelAspectRatio = 2.0;
  CopyImageGeometry(&t, t, true);
  return t;
}

// What a crop leaves behind: the changed traits, the rectangle really used and the returned flag.
struct Crop {
  CImageTraits traits;
  CImageRect out;
  bool moved;
};

// Asks for a 100 x 50 rectangle at the odd origin (3, 5). The origin moves down to the even (2, 4)
// and the size is kept, so the rectangle used ends at (102, 54) and the flag is set. The plane
// widths stay 640, because a crop changes the picture and not the distance between rows in memory.
Crop Cropped() {
  Crop c{PictureTraits(kFormatNV12, 640, 480), {}, false};
  c.moved = c.traits.CropToRect(CImageRect(3, 5, 103, 55), 1, 1, &c.out);
  return c;
}

// The plane pointers of spec point into block, so the two are kept together and the block must
// live as long as the pointers are used. Returning the struct by value is fine for that: a moved
// vector keeps its buffer, and so its addresses.
struct NV21Layout {
  // More than the 3264 bytes that the layout is expected to need.
  std::vector<uint8_t> block = std::vector<uint8_t>(8192);
  CImageBufferSpec spec;
  uint32_t contiguous = 0;
};

// Lays out 64 x 32 NV21 planes one after the other. Plane 1 starts at 2176, which is 34 rows of 64
// bytes, and the total of 3264 leaves 1088 bytes, or 17 such rows, for the chroma.
NV21Layout LaidOutNV21() {
  NV21Layout l;
  l.spec = CImageBufferSpec(PictureTraits(kFormatNV21, 64, 32));
  l.spec.AssignAdjacentPlanes(l.block.data(), 0, 0, 0);
  // The size comes back through the pointer. It started at 0, so a call that stored nothing would
  // fail the row that wants 3264.
  l.spec.GetContiguousSize(&l.contiguous, 0);
  return l;
}

// A buffer after field dropping, with the plane pointers from before it, so that rows can measure
// how far each plane moved. As above, block owns the memory that the pointers refer to.
struct Dropped {
  std::vector<uint8_t> block;
  CImageBufferSpec spec;
  uint8_t* before[2];
  bool result;
};

// Drops one field of a 1080p NV12 buffer without copying pixels. Dropping the even field moves
// both planes on by one row of 1920 bytes and doubles the row distance to 3840, so rows 1, 3, 5
// and so on remain. The allocation height halves from 1088 to 544, and the pixel aspect becomes 2
// as each remaining row stands for two. Dropping the odd field leaves plane 0 where it was.
Dropped DropField(int32_t mode) {
  Dropped d;
  d.spec = CImageBufferSpec(PictureTraits(kFormatNV12, 1920, 1080));
  // The block gets its final size before the planes are assigned; resizing it later could move the
  // memory away from under the pointers.
  d.block.resize(d.spec.GetAdjacentAllocationSize(0, 0, 0));
  d.spec.AssignAdjacentPlanes(d.block.data(), 0, 0, 0);
  // Saved now, because ApplyDropField changes the pointers of this same spec.
  d.before[0] = d.spec.mPlanes[0];
  d.before[1] = d.spec.mPlanes[1];
  CImageConversionPars pars;
  pars.mDropField = mode;
  d.result = pars.ApplyDropField(&d.spec, PictureTraits(kFormatNV12, 1920, 1080), false);
  return d;
}

// Places 640 x 480 in 1280 x 720 and gives back the rectangle, with the scaling reported through
// result. Scaling 5 fills the target, while 0 keeps 640 x 480. A wanted rectangle of (1000, 500,
// 1640, 980) reaches past 1280 and 720 and is reported as impossible. With (0, 0, 1280, 480) only
// the width changes, and the reported scaling drops from 5 to 1.
CImageRect Placed(int32_t scaling, const CImageRect& destRect, int32_t* result) {
  CImageConversionPars pars;
  pars.mScaling = scaling;
  pars.mDestRect = destRect;
  CImageRect out;
  *result = pars.ComputeDestRect(PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatNV12, 1280, 720), &out,
                                 0, true);
  return out;
}

// Fits a 4:3 picture into 1920 x 1080. Zoom 0 shows all of it: 1080 rows give a width of 1440 and
// (1920 - 1440) / 2 = 240 on either side. Zoom 1 fills the width at a scale of 3, which makes 1440
// rows; the 360 too many are 120 source rows, cut as overscan of 60 at the top and 60 at the
// bottom. Zoom -0.5 halves 1440 to 720, leaving 600 at the left.
CImageConversionPars Fitted(double zoom) {
  CImageConversionPars pars;
  FitConversionPars(&pars, PictureTraits(kFormatNV12, 640, 480), PictureTraits(kFormatNV12, 1920, 1080), zoom,
                    CImageRect());
  return pars;
}

// The scaling chosen for a pair of sizes and deinterlace modes. The modes count even when the
// sizes are equal: modes 1 and 4 at 1920 x 1080 select deinterlacing, 1 and 1 no scaling at all.
int32_t Fixed(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t sourceMode, int32_t destMode) {
  CImageTraits s = PictureTraits(kFormatNV12, sw, sh), d = PictureTraits(kFormatNV12, dw, dh);
  s.mDeinterlaceModes = CDeinterlaceMode(sourceMode, sourceMode);
  d.mDeinterlaceModes = CDeinterlaceMode(destMode, destMode);
  return ChooseFixedScaling(s, d);
}

TEST(GeometryTableTest, WorkedNumbers) {
  // Shared by the placement rows, which capture it by reference, so it has to outlive the loop
  // below. Rows that check the result call Placed first and then read it, so none depends on the
  // row before.
  int32_t r = 0;
  const std::vector<Row> rows = {
      // Adjacent plane layout of 4:2:0 planar at 640 x 480.
      {"I420 total", [] { return Layout(1, 0x0123, -1); }, 460800},
      {"I420 offset U", [] { return Layout(1, 0x0123, 1); }, 307200},
      {"I420 offset V", [] { return Layout(1, 0x0123, 2); }, 384000},
      {"YV12 offset U", [] { return Layout(1, 0x0213, 1); }, 384000},
      {"YV12 offset V", [] { return Layout(1, 0x0213, 2); }, 307200},
      {"UYVY w7 elements down", [] { return double(CImageFormat(4).GetPlaneElementWidth(7, 0, false)); }, 3},
      {"UYVY w7 elements up", [] { return double(CImageFormat(4).GetPlaneElementWidth(7, 0, true)); }, 4},
      {"UYVY w7 samples", [] { return double(CImageFormat(4).GetPlaneSampleWidth(7, 0, false)); }, 7},
      {"NV12 w641 chroma elements", [] { return double(CImageFormat(12).GetPlaneElementWidth(641, 1, true)); }, 321},
      {"NV12 w641 chroma row bytes", [] { return double(CImageFormat(12).GetPlaneRowBytes(641, 1, true)); }, 642},

      // Derived allocation sizes.
      {"1080p aligned width", [] { return double(HdWithOverscan(0, 0).GetAlignedWidth()); }, 1920},
      {"1080p aligned height", [] { return double(HdWithOverscan(0, 0).GetAlignedHeight()); }, 1088},
      {"1080p padY", [] { return double(HdWithOverscan(0, 0).GetPadY()); }, 0},
      {"1080p allocation width", [] { return double(HdWithOverscan(0, 0).GetAllocationWidth()); }, 1920},
      {"1080p allocation height", [] { return double(HdWithOverscan(0, 0).GetAllocationHeight()); }, 1088},
      {"1080p plane allocation height", [] { return double(HdWithOverscan(0, 0).GetPlaneAllocationHeight(0)); }, 1090},
      {"1080p visible height", [] { return HdWithOverscan(0, 0).GetVisibleHeight(); }, 1080},
      {"overscan 32/40 padY", [] { return double(HdWithOverscan(32, 40).GetPadY()); }, 32},
      {"overscan 32/40 allocation height", [] { return double(HdWithOverscan(32, 40).GetAllocationHeight()); }, 1024},
      {"overscan 32/40 allocation top", [] { return HdWithOverscan(32, 40).GetAllocationOverscan().top; }, 0},
      {"overscan 32/40 allocation bottom", [] { return HdWithOverscan(32, 40).GetAllocationOverscan().bottom; }, 16},
      {"one fourth allocation width", [] { return double(OneFourth().GetAllocationWidth()); }, 960},
      {"one fourth allocation height", [] { return double(OneFourth().GetAllocationHeight()); }, 544},
      {"one fourth pad multiple", [] { return double(OneFourth().GetPadMultipleX()); }, 32},
      {"one fourth pad across", [] { return double(OneFourth(48, 40).GetPadX()); }, 32},
      {"align-to-64 of 1000", [] { return AlignTo64PlaneWidth(1000, 0); }, 1024},
      {"align-to-64 of 1024", [] { return AlignTo64PlaneWidth(1024, 4); }, 1024},

      // Transposition.
      {"transposed width", [] { return double(Transposed().mWidth); }, 1080},
      {"transposed height", [] { return double(Transposed().mHeight); }, 1920},
      {"transposed overscan left", [] { return Transposed().mOverscan.left; }, 2},
      {"transposed overscan top", [] { return Transposed().mOverscan.top; }, 1},
      {"transposed overscan right", [] { return Transposed().mOverscan.right; }, 4},
      {"transposed overscan bottom", [] { return Transposed().mOverscan.bottom; }, 3},
      {"transposed aspect", [] { return Transposed().mPixelAspectRatio; }, 0.5},

      // Crop with the origin aligned to 2.
      {"crop out left", [] { return Cropped().out.left; }, 2},
      {"crop out top", [] { return Cropped().out.top; }, 4},
      {"crop out right", [] { return Cropped().out.right; }, 102},
      {"crop out bottom", [] { return Cropped().out.bottom; }, 54},
      {"crop moved", [] { return double(Cropped().moved); }, 1},
      {"crop width", [] { return double(Cropped().traits.mWidth); }, 100},
      {"crop height", [] { return double(Cropped().traits.mHeight); }, 50},
      {"crop keeps plane width 0", [] { return double(Cropped().traits.mPlaneAllocWidth[0]); }, 640},
      {"crop keeps plane width 1", [] { return double(Cropped().traits.mPlaneAllocWidth[1]); }, 640},

      // Buffer layout of NV21 at 64 x 32.
      {"NV21 plane 1 offset", [] { auto l = LaidOutNV21(); return double(l.spec.mPlanes[1] - l.spec.mPlanes[0]); }, 2176},
      {"NV21 total", [] { return double(PictureTraits(kFormatNV21, 64, 32).GetAdjacentAllocationSize(0, 0, 0)); }, 3264},
      {"NV21 contiguous size", [] { return double(LaidOutNV21().contiguous); }, 3264},

      // Field dropping on a 1080p NV12 buffer.
      {"even geometry", [] { return double(DropField(kDropFieldEven).spec.GetGeometry()); }, 1},
      {"even allocation height", [] { return double(DropField(kDropFieldEven).spec.GetAllocationHeight()); }, 544},
      {"even plane width 0", [] { return double(DropField(kDropFieldEven).spec.GetPlaneAllocationWidth(0)); }, 3840},
      {"even plane width 1", [] { return double(DropField(kDropFieldEven).spec.GetPlaneAllocationWidth(1)); }, 3840},
      {"even plane 0 moved", [] { auto d = DropField(kDropFieldEven); return double(d.spec.mPlanes[0] - d.before[0]); }, 1920},
      {"even plane 1 moved", [] { auto d = DropField(kDropFieldEven); return double(d.spec.mPlanes[1] - d.before[1]); }, 1920},
      {"even result", [] { return double(DropField(kDropFieldEven).result); }, 1},
      {"even aspect", [] { return DropField(kDropFieldEven).spec.mPixelAspectRatio; }, 2},
      {"odd geometry", [] { return double(DropField(kDropFieldOdd).spec.GetGeometry()); }, 2},
      {"odd plane 0 moved", [] { auto d = DropField(kDropFieldOdd); return double(d.spec.mPlanes[0] - d.before[0]); }, 0},
      {"odd result", [] { return double(DropField(kDropFieldOdd).result); }, 0},

      // Fixed scalings.
      {"1080p into 960x1080", [] { return double(Fixed(1920, 1080, 960, 1080, 1, 1)); }, kScalingHalfWidth},
      {"1080p into 960x540", [] { return double(Fixed(1920, 1080, 960, 540, 1, 1)); }, kScalingOneFourth},
      {"1080p into 1920x540", [] { return double(Fixed(1920, 1080, 1920, 540, 1, 1)); }, kScalingHalfHeight},
      {"deinterlace nowhere to everywhere", [] { return double(Fixed(1920, 1080, 1920, 1080, 1, 4)); }, kScalingDeinterlace},
      {"equal sizes", [] { return double(Fixed(1920, 1080, 1920, 1080, 1, 1)); }, kScalingNone},

      // Placement of 640 x 480 into 1280 x 720.
      {"low both ways right", [&r] { return Placed(5, {}, &r).right; }, 1280},
      {"low both ways bottom", [&r] { return Placed(5, {}, &r).bottom; }, 720},
      {"low both ways result", [&r] { Placed(5, {}, &r); return double(r); }, 5},
      {"none right", [&r] { return Placed(0, {}, &r).right; }, 640},
      {"none bottom", [&r] { return Placed(0, {}, &r).bottom; }, 480},
      {"none result", [&r] { Placed(0, {}, &r); return double(r); }, 0},
      {"dest rect left", [&r] { return Placed(0, CImageRect(100, 50, 740, 530), &r).left; }, 100},
      {"dest rect outside", [&r] { Placed(0, CImageRect(1000, 500, 1640, 980), &r); return double(r); }, kScalingImpossible},
      {"horizontal only keeps height", [&r] { Placed(5, CImageRect(0, 0, 1280, 480), &r); return double(r); }, 1},

      // Fitting 4:3 into 16:9.
      {"fit zoom 0 left", [] { return Fitted(0).mDestRect.left; }, 240},
      {"fit zoom 0 right", [] { return Fitted(0).mDestRect.right; }, 1680},
      {"fit zoom 0 top", [] { return Fitted(0).mDestRect.top; }, 0},
      {"fit zoom 0 bottom", [] { return Fitted(0).mDestRect.bottom; }, 1080},
      {"fit zoom 0 overscan", [] { return Fitted(0).mOverscan.IsZero() ? 0.0 : 1.0; }, 0},
      {"fit zoom 0 mode", [] { return double(Fitted(0).mOverscanMode); }, kOverscanAddTo},
      {"fit zoom 1 left", [] { return Fitted(1).mDestRect.left; }, 0},
      {"fit zoom 1 bottom", [] { return Fitted(1).mDestRect.bottom; }, 1080},
      {"fit zoom 1 overscan top", [] { return Fitted(1).mOverscan.top; }, 60},
      {"fit zoom 1 overscan bottom", [] { return Fitted(1).mOverscan.bottom; }, 60},
      {"fit zoom 1 overscan left", [] { return Fitted(1).mOverscan.left; }, 0},
      {"fit zoom -0.5 width", [] { return Fitted(-0.5).mDestRect.Width(); }, 720},
      {"fit zoom -0.5 left", [] { return Fitted(-0.5).mDestRect.left; }, 600},

      // Sampling matrices.
      {"sample centres translation",
       [] { return MakePlaneSamplingMatrix(CImageSamplingFactors(1, 1, 2), 4, 4, nullptr).m[0][2]; }, 0.125},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which number was
  // off. The comparison allows a few units in the last place, so fractions need not match bit for
  // bit.
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(row.compute(), row.want) << row.what;
}

}  // namespace
