/*
 * Holds the text of a GPU module of pixel-format conversion kernels and hands it out as a list of
 * strings. The first string opens the module with its header and three texture references, then
 * five kernels that read source planes through pointers; the second adds four texture-reading
 * kernels for each of the three references, alike but for the slot, so an edit to one belongs in
 * its two siblings. Mostly the caller passes colour rows and limits as parameters, but the two
 * BGRAToNV12 kernels carry their own coefficients and clamp to 16..224. The subsampling kernels'
 * width and height count output pairs, not source pixels.
 */
#include "frames/cuda/cuda_kernel_programs.h"

// The kernel module in PTX (ISA 5.0, sm_30, 64-bit addresses), hand-written:
// no CUDA toolkit builds here. The driver compiles it on a device's first
// kernel launch.
//
// Conventions every kernel keeps: x = ctaid.x * ntid.x + tid.x (and y
// alike); threads outside width x height return; a row starts at base +
// s64(y * pitch) with the product formed in 32 bits; a colour row sum is
// m1*c1, then fma with m0*c0, m2*c2, m3*c3 in that order; results are
// clamped to [minValue, maxValue] (a value below minValue gives minValue, one
// not below maxValue gives maxValue) and truncated toward zero. Texture
// fetches read GlobalTexN at (fma(sx, x, ox), fma(sy, y, oy)) and keep the
// low byte of each channel.

namespace {

// The entries that read planes directly.
constexpr const char kDirectKernels[] =
R"PTX(.version 5.0
.target sm_30
.address_size 64

.global .texref GlobalTex0;
.global .texref GlobalTex1;
.global .texref GlobalTex2;

.visible .entry Interleaved32To8(
	.param .align 16 .b8 row[16],
	.param .u64 dst,
	.param .u64 src,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .s32 srcPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32To8;
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd1, [src];
	cvta.to.global.u64 	%rd1, %rd1;
	ld.param.s32 	%r9, [srcPitch];
	mul.lo.s32 	%r10, %r2, %r9;
	cvt.s64.s32 	%rd2, %r10;
	add.s64 	%rd3, %rd1, %rd2;
	cvt.s64.s32 	%rd2, %r8;
	add.s64 	%rd3, %rd3, %rd2;
	ld.global.u8 	%r11, [%rd3];
	ld.global.u8 	%r12, [%rd3+1];
	ld.global.u8 	%r13, [%rd3+2];
	ld.global.u8 	%r14, [%rd3+3];
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r1;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
Done_Interleaved32To8:
	ret;
}

.visible .entry Interleaved32ToInterleaved16SubsampleXY(
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .u64 dst,
	.param .u64 src,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .s32 srcPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32ToInterleaved16SubsampleXY;
	shl.b32 	%r8, %r1, 3;
	shl.b32 	%r18, %r2, 1;
	ld.param.u64 	%rd1, [src];
	cvta.to.global.u64 	%rd1, %rd1;
	ld.param.s32 	%r9, [srcPitch];
	mul.lo.s32 	%r10, %r18, %r9;
	cvt.s64.s32 	%rd2, %r10;
	add.s64 	%rd3, %rd1, %rd2;
	cvt.s64.s32 	%rd2, %r8;
	add.s64 	%rd3, %rd3, %rd2;
	cvt.s64.s32 	%rd7, %r9;
	add.s64 	%rd8, %rd3, %rd7;
	ld.global.u8 	%r20, [%rd3];
	ld.global.u8 	%r21, [%rd3+4];
	ld.global.u8 	%r22, [%rd8];
	ld.global.u8 	%r23, [%rd8+4];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f1, %r24;
	ld.global.u8 	%r20, [%rd3+1];
	ld.global.u8 	%r21, [%rd3+5];
	ld.global.u8 	%r22, [%rd8+1];
	ld.global.u8 	%r23, [%rd8+5];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f2, %r24;
	ld.global.u8 	%r20, [%rd3+2];
	ld.global.u8 	%r21, [%rd3+6];
	ld.global.u8 	%r22, [%rd8+2];
	ld.global.u8 	%r23, [%rd8+6];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f3, %r24;
	ld.global.u8 	%r20, [%rd3+3];
	ld.global.u8 	%r21, [%rd3+7];
	ld.global.u8 	%r22, [%rd8+3];
	ld.global.u8 	%r23, [%rd8+7];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f4, %r24;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row0];
	ld.param.v4.f32 	{%f12, %f13, %f14, %f15}, [row1];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	mul.rn.f32 	%f10, %f13, %f2;
	fma.rn.f32 	%f10, %f12, %f1, %f10;
	fma.rn.f32 	%f10, %f14, %f3, %f10;
	fma.rn.f32 	%f16, %f15, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r25, %r1, 1;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r25;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	setp.lt.f32 	%p4, %f16, %f61;
	selp.f32 	%f11, %f16, %f61, %p4;
	setp.lt.f32 	%p5, %f16, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
Done_Interleaved32ToInterleaved16SubsampleXY:
	ret;
}

.visible .entry SemiPlanar420ToInterleaved32(
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .align 16 .b8 row2[16],
	.param .align 16 .b8 row3[16],
	.param .u64 dst,
	.param .u64 lumaSrc,
	.param .u64 chromaSrc,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .s32 lumaPitch,
	.param .s32 chromaPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_SemiPlanar420ToInterleaved32;
	ld.param.u64 	%rd1, [lumaSrc];
	cvta.to.global.u64 	%rd1, %rd1;
	ld.param.s32 	%r9, [lumaPitch];
	mul.lo.s32 	%r10, %r2, %r9;
	cvt.s64.s32 	%rd2, %r10;
	add.s64 	%rd3, %rd1, %rd2;
	cvt.s64.s32 	%rd2, %r1;
	add.s64 	%rd3, %rd3, %rd2;
	ld.global.u8 	%r11, [%rd3];
	cvt.rn.f32.u32 	%f1, %r11;
	shr.s32 	%r18, %r2, 1;
	and.b32 	%r19, %r1, -2;
	ld.param.u64 	%rd7, [chromaSrc];
	cvta.to.global.u64 	%rd7, %rd7;
	ld.param.s32 	%r20, [chromaPitch];
	mul.lo.s32 	%r21, %r18, %r20;
	cvt.s64.s32 	%rd8, %r21;
	add.s64 	%rd9, %rd7, %rd8;
	cvt.s64.s32 	%rd8, %r19;
	add.s64 	%rd9, %rd9, %rd8;
	ld.global.u8 	%r12, [%rd9];
	ld.global.u8 	%r13, [%rd9+1];
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	mov.f32 	%f4, 0f437F0000;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	ld.param.v4.f32 	{%f30, %f31, %f32, %f33}, [row0];
	mul.rn.f32 	%f10, %f31, %f2;
	fma.rn.f32 	%f10, %f30, %f1, %f10;
	fma.rn.f32 	%f10, %f32, %f3, %f10;
	fma.rn.f32 	%f9, %f33, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	ld.param.v4.f32 	{%f34, %f35, %f36, %f37}, [row1];
	mul.rn.f32 	%f10, %f35, %f2;
	fma.rn.f32 	%f10, %f34, %f1, %f10;
	fma.rn.f32 	%f10, %f36, %f3, %f10;
	fma.rn.f32 	%f9, %f37, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
	ld.param.v4.f32 	{%f38, %f39, %f40, %f41}, [row2];
	mul.rn.f32 	%f10, %f39, %f2;
	fma.rn.f32 	%f10, %f38, %f1, %f10;
)PTX"
R"PTX(	fma.rn.f32 	%f10, %f40, %f3, %f10;
	fma.rn.f32 	%f9, %f41, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+2], %r17;
	ld.param.v4.f32 	{%f42, %f43, %f44, %f45}, [row3];
	mul.rn.f32 	%f10, %f43, %f2;
	fma.rn.f32 	%f10, %f42, %f1, %f10;
	fma.rn.f32 	%f10, %f44, %f3, %f10;
	fma.rn.f32 	%f9, %f45, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+3], %r17;
Done_SemiPlanar420ToInterleaved32:
	ret;
}

.visible .entry BGRAToNV12Luma(
	.param .u64 dst,
	.param .u64 src,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .s32 srcPitch
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;
	.reg .f64 	%fd<8>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_BGRAToNV12Luma;
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd1, [src];
	cvta.to.global.u64 	%rd1, %rd1;
	ld.param.s32 	%r9, [srcPitch];
	mul.lo.s32 	%r10, %r2, %r9;
	cvt.s64.s32 	%rd2, %r10;
	add.s64 	%rd3, %rd1, %rd2;
	cvt.s64.s32 	%rd2, %r8;
	add.s64 	%rd3, %rd3, %rd2;
	ld.global.u8 	%r11, [%rd3];
	ld.global.u8 	%r12, [%rd3+1];
	ld.global.u8 	%r13, [%rd3+2];
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	mul.rn.f32 	%f5, %f3, 0f3E83913F;
	fma.rn.f32 	%f5, %f2, 0f3F012335, %f5;
	cvt.f64.f32 	%fd1, %f5;
	cvt.rn.f64.u32 	%fd2, %r11;
	fma.rn.f64 	%fd3, %fd2, 0d3FB905755FD37A3B, %fd1;
	add.rn.f64 	%fd4, %fd3, 0d402FFD9B00000000;
	cvt.rn.f32.f64 	%f6, %fd4;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r1;
	add.s64 	%rd6, %rd6, %rd5;
	max.f32 	%f6, %f6, 0f41800000;
	min.f32 	%f6, %f6, 0f43600000;
	cvt.rzi.u32.f32 	%r17, %f6;
	st.global.u8 	[%rd6], %r17;
Done_BGRAToNV12Luma:
	ret;
}

.visible .entry BGRAToNV12Chroma(
	.param .u64 dst,
	.param .u64 src,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .s32 srcPitch
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_BGRAToNV12Chroma;
	shl.b32 	%r8, %r1, 3;
	shl.b32 	%r18, %r2, 1;
	ld.param.u64 	%rd1, [src];
	cvta.to.global.u64 	%rd1, %rd1;
	ld.param.s32 	%r9, [srcPitch];
	mul.lo.s32 	%r10, %r18, %r9;
	cvt.s64.s32 	%rd2, %r10;
	add.s64 	%rd3, %rd1, %rd2;
	cvt.s64.s32 	%rd2, %r8;
	add.s64 	%rd3, %rd3, %rd2;
	cvt.s64.s32 	%rd7, %r9;
	add.s64 	%rd8, %rd3, %rd7;
	ld.global.u8 	%r20, [%rd3];
	ld.global.u8 	%r21, [%rd3+4];
	ld.global.u8 	%r22, [%rd8];
	ld.global.u8 	%r23, [%rd8+4];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f1, %r24;
	ld.global.u8 	%r20, [%rd3+1];
	ld.global.u8 	%r21, [%rd3+5];
	ld.global.u8 	%r22, [%rd8+1];
	ld.global.u8 	%r23, [%rd8+5];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f2, %r24;
	ld.global.u8 	%r20, [%rd3+2];
	ld.global.u8 	%r21, [%rd3+6];
	ld.global.u8 	%r22, [%rd8+2];
	ld.global.u8 	%r23, [%rd8+6];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f3, %r24;
	ld.global.u8 	%r20, [%rd3+3];
	ld.global.u8 	%r21, [%rd3+7];
	ld.global.u8 	%r22, [%rd8+3];
	ld.global.u8 	%r23, [%rd8+7];
	add.s32 	%r24, %r20, %r21;
	add.s32 	%r24, %r24, %r22;
	add.s32 	%r24, %r24, %r23;
	cvt.rn.f32.u32 	%f4, %r24;
	mul.rn.f32 	%f5, %f2, 0fBD94F8C7;
	fma.rn.f32 	%f5, %f3, 0fBD17C65B, %f5;
	fma.rn.f32 	%f5, %f1, 0f3DE0DBF4, %f5;
	add.rn.f32 	%f5, %f5, 0f430002EC;
	mul.rn.f32 	%f6, %f2, 0fBDBC5CD3;
	fma.rn.f32 	%f6, %f3, 0f3DE0DBF4, %f6;
	fma.rn.f32 	%f6, %f1, 0fBC91FC86, %f6;
	add.rn.f32 	%f6, %f6, 0f43000130;
	shl.b32 	%r25, %r1, 1;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r25;
	add.s64 	%rd6, %rd6, %rd5;
	max.f32 	%f5, %f5, 0f41800000;
	min.f32 	%f5, %f5, 0f43600000;
	cvt.rzi.u32.f32 	%r17, %f5;
	st.global.u8 	[%rd6], %r17;
	max.f32 	%f6, %f6, 0f41800000;
	min.f32 	%f6, %f6, 0f43600000;
	cvt.rzi.u32.f32 	%r17, %f6;
	st.global.u8 	[%rd6+1], %r17;
Done_BGRAToNV12Chroma:
	ret;
}

)PTX";

// The texture families, one entry per texture slot.
constexpr const char kTextureKernels[] =
R"PTX(.visible .entry Interleaved32Texture_0(
	.param .align 16 .b8 coordTransform[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32Texture_0;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex0, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	st.global.u8 	[%rd6], %r11;
	st.global.u8 	[%rd6+1], %r12;
	st.global.u8 	[%rd6+2], %r13;
	st.global.u8 	[%rd6+3], %r14;
Done_Interleaved32Texture_0:
	ret;
}

.visible .entry Interleaved32TextureTo32_0(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .align 16 .b8 row2[16],
	.param .align 16 .b8 row3[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo32_0;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex0, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	ld.param.v4.f32 	{%f30, %f31, %f32, %f33}, [row0];
	mul.rn.f32 	%f10, %f31, %f2;
	fma.rn.f32 	%f10, %f30, %f1, %f10;
	fma.rn.f32 	%f10, %f32, %f3, %f10;
	fma.rn.f32 	%f9, %f33, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	ld.param.v4.f32 	{%f34, %f35, %f36, %f37}, [row1];
	mul.rn.f32 	%f10, %f35, %f2;
	fma.rn.f32 	%f10, %f34, %f1, %f10;
	fma.rn.f32 	%f10, %f36, %f3, %f10;
	fma.rn.f32 	%f9, %f37, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
	ld.param.v4.f32 	{%f38, %f39, %f40, %f41}, [row2];
	mul.rn.f32 	%f10, %f39, %f2;
	fma.rn.f32 	%f10, %f38, %f1, %f10;
	fma.rn.f32 	%f10, %f40, %f3, %f10;
	fma.rn.f32 	%f9, %f41, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+2], %r17;
	ld.param.v4.f32 	{%f42, %f43, %f44, %f45}, [row3];
	mul.rn.f32 	%f10, %f43, %f2;
	fma.rn.f32 	%f10, %f42, %f1, %f10;
	fma.rn.f32 	%f10, %f44, %f3, %f10;
	fma.rn.f32 	%f9, %f45, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+3], %r17;
Done_Interleaved32TextureTo32_0:
	ret;
}

.visible .entry Interleaved32TextureTo8_0(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo8_0;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex0, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r1;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
Done_Interleaved32TextureTo8_0:
	ret;
}

.visible .entry Interleaved32TextureToInterleaved16SubsampleXY_0(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureToInterleaved16SubsampleXY_0;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex0, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row0];
)PTX"
R"PTX(	ld.param.v4.f32 	{%f12, %f13, %f14, %f15}, [row1];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	mul.rn.f32 	%f10, %f13, %f2;
	fma.rn.f32 	%f10, %f12, %f1, %f10;
	fma.rn.f32 	%f10, %f14, %f3, %f10;
	fma.rn.f32 	%f16, %f15, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r25, %r1, 1;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r25;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	setp.lt.f32 	%p4, %f16, %f61;
	selp.f32 	%f11, %f16, %f61, %p4;
	setp.lt.f32 	%p5, %f16, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
Done_Interleaved32TextureToInterleaved16SubsampleXY_0:
	ret;
}

.visible .entry Interleaved32Texture_1(
	.param .align 16 .b8 coordTransform[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32Texture_1;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex1, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	st.global.u8 	[%rd6], %r11;
	st.global.u8 	[%rd6+1], %r12;
	st.global.u8 	[%rd6+2], %r13;
	st.global.u8 	[%rd6+3], %r14;
Done_Interleaved32Texture_1:
	ret;
}

.visible .entry Interleaved32TextureTo32_1(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .align 16 .b8 row2[16],
	.param .align 16 .b8 row3[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo32_1;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex1, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	ld.param.v4.f32 	{%f30, %f31, %f32, %f33}, [row0];
	mul.rn.f32 	%f10, %f31, %f2;
	fma.rn.f32 	%f10, %f30, %f1, %f10;
	fma.rn.f32 	%f10, %f32, %f3, %f10;
	fma.rn.f32 	%f9, %f33, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	ld.param.v4.f32 	{%f34, %f35, %f36, %f37}, [row1];
	mul.rn.f32 	%f10, %f35, %f2;
	fma.rn.f32 	%f10, %f34, %f1, %f10;
	fma.rn.f32 	%f10, %f36, %f3, %f10;
	fma.rn.f32 	%f9, %f37, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
	ld.param.v4.f32 	{%f38, %f39, %f40, %f41}, [row2];
	mul.rn.f32 	%f10, %f39, %f2;
	fma.rn.f32 	%f10, %f38, %f1, %f10;
	fma.rn.f32 	%f10, %f40, %f3, %f10;
	fma.rn.f32 	%f9, %f41, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+2], %r17;
	ld.param.v4.f32 	{%f42, %f43, %f44, %f45}, [row3];
	mul.rn.f32 	%f10, %f43, %f2;
	fma.rn.f32 	%f10, %f42, %f1, %f10;
	fma.rn.f32 	%f10, %f44, %f3, %f10;
	fma.rn.f32 	%f9, %f45, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+3], %r17;
Done_Interleaved32TextureTo32_1:
	ret;
}

.visible .entry Interleaved32TextureTo8_1(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo8_1;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex1, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r1;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
Done_Interleaved32TextureTo8_1:
	ret;
}

.visible .entry Interleaved32TextureToInterleaved16SubsampleXY_1(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
)PTX"
R"PTX(	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureToInterleaved16SubsampleXY_1;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex1, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row0];
	ld.param.v4.f32 	{%f12, %f13, %f14, %f15}, [row1];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	mul.rn.f32 	%f10, %f13, %f2;
	fma.rn.f32 	%f10, %f12, %f1, %f10;
	fma.rn.f32 	%f10, %f14, %f3, %f10;
	fma.rn.f32 	%f16, %f15, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r25, %r1, 1;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r25;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	setp.lt.f32 	%p4, %f16, %f61;
	selp.f32 	%f11, %f16, %f61, %p4;
	setp.lt.f32 	%p5, %f16, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
Done_Interleaved32TextureToInterleaved16SubsampleXY_1:
	ret;
}

.visible .entry Interleaved32Texture_2(
	.param .align 16 .b8 coordTransform[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32Texture_2;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex2, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	st.global.u8 	[%rd6], %r11;
	st.global.u8 	[%rd6+1], %r12;
	st.global.u8 	[%rd6+2], %r13;
	st.global.u8 	[%rd6+3], %r14;
Done_Interleaved32Texture_2:
	ret;
}

.visible .entry Interleaved32TextureTo32_2(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .align 16 .b8 row2[16],
	.param .align 16 .b8 row3[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo32_2;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex2, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r8, %r1, 2;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r8;
	add.s64 	%rd6, %rd6, %rd5;
	ld.param.v4.f32 	{%f30, %f31, %f32, %f33}, [row0];
	mul.rn.f32 	%f10, %f31, %f2;
	fma.rn.f32 	%f10, %f30, %f1, %f10;
	fma.rn.f32 	%f10, %f32, %f3, %f10;
	fma.rn.f32 	%f9, %f33, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	ld.param.v4.f32 	{%f34, %f35, %f36, %f37}, [row1];
	mul.rn.f32 	%f10, %f35, %f2;
	fma.rn.f32 	%f10, %f34, %f1, %f10;
	fma.rn.f32 	%f10, %f36, %f3, %f10;
	fma.rn.f32 	%f9, %f37, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
	ld.param.v4.f32 	{%f38, %f39, %f40, %f41}, [row2];
	mul.rn.f32 	%f10, %f39, %f2;
	fma.rn.f32 	%f10, %f38, %f1, %f10;
	fma.rn.f32 	%f10, %f40, %f3, %f10;
	fma.rn.f32 	%f9, %f41, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+2], %r17;
	ld.param.v4.f32 	{%f42, %f43, %f44, %f45}, [row3];
	mul.rn.f32 	%f10, %f43, %f2;
	fma.rn.f32 	%f10, %f42, %f1, %f10;
	fma.rn.f32 	%f10, %f44, %f3, %f10;
	fma.rn.f32 	%f9, %f45, %f4, %f10;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+3], %r17;
Done_Interleaved32TextureTo32_2:
	ret;
}

.visible .entry Interleaved32TextureTo8_2(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureTo8_2;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex2, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
)PTX"
R"PTX(	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r1;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
Done_Interleaved32TextureTo8_2:
	ret;
}

.visible .entry Interleaved32TextureToInterleaved16SubsampleXY_2(
	.param .align 16 .b8 coordTransform[16],
	.param .align 16 .b8 row0[16],
	.param .align 16 .b8 row1[16],
	.param .u64 dst,
	.param .s32 width,
	.param .s32 height,
	.param .s32 dstPitch,
	.param .f32 minValue,
	.param .f32 maxValue
)
{
	.reg .pred 	%p<8>;
	.reg .b32 	%r<64>;
	.reg .f32 	%f<64>;
	.reg .b64 	%rd<24>;

	mov.u32 	%r3, %ctaid.x;
	mov.u32 	%r4, %ntid.x;
	mov.u32 	%r5, %tid.x;
	mad.lo.s32 	%r1, %r3, %r4, %r5;
	mov.u32 	%r3, %ctaid.y;
	mov.u32 	%r4, %ntid.y;
	mov.u32 	%r5, %tid.y;
	mad.lo.s32 	%r2, %r3, %r4, %r5;
	ld.param.s32 	%r6, [width];
	ld.param.s32 	%r7, [height];
	setp.ge.s32 	%p1, %r1, %r6;
	setp.ge.s32 	%p2, %r2, %r7;
	or.pred 	%p3, %p1, %p2;
	@%p3 bra 	Done_Interleaved32TextureToInterleaved16SubsampleXY_2;
	ld.param.v4.f32 	{%f20, %f21, %f22, %f23}, [coordTransform];
	cvt.rn.f32.s32 	%f24, %r1;
	cvt.rn.f32.s32 	%f25, %r2;
	fma.rn.f32 	%f26, %f20, %f24, %f22;
	fma.rn.f32 	%f27, %f21, %f25, %f23;
	tex.2d.v4.u32.f32 	{%r11, %r12, %r13, %r14}, [GlobalTex2, {%f26, %f27}];
	and.b32 	%r11, %r11, 255;
	and.b32 	%r12, %r12, 255;
	and.b32 	%r13, %r13, 255;
	and.b32 	%r14, %r14, 255;
	cvt.rn.f32.u32 	%f1, %r11;
	cvt.rn.f32.u32 	%f2, %r12;
	cvt.rn.f32.u32 	%f3, %r13;
	cvt.rn.f32.u32 	%f4, %r14;
	ld.param.v4.f32 	{%f5, %f6, %f7, %f8}, [row0];
	ld.param.v4.f32 	{%f12, %f13, %f14, %f15}, [row1];
	mul.rn.f32 	%f10, %f6, %f2;
	fma.rn.f32 	%f10, %f5, %f1, %f10;
	fma.rn.f32 	%f10, %f7, %f3, %f10;
	fma.rn.f32 	%f9, %f8, %f4, %f10;
	mul.rn.f32 	%f10, %f13, %f2;
	fma.rn.f32 	%f10, %f12, %f1, %f10;
	fma.rn.f32 	%f10, %f14, %f3, %f10;
	fma.rn.f32 	%f16, %f15, %f4, %f10;
	ld.param.f32 	%f60, [minValue];
	ld.param.f32 	%f61, [maxValue];
	shl.b32 	%r25, %r1, 1;
	ld.param.u64 	%rd4, [dst];
	cvta.to.global.u64 	%rd4, %rd4;
	ld.param.s32 	%r15, [dstPitch];
	mul.lo.s32 	%r16, %r2, %r15;
	cvt.s64.s32 	%rd5, %r16;
	add.s64 	%rd6, %rd4, %rd5;
	cvt.s64.s32 	%rd5, %r25;
	add.s64 	%rd6, %rd6, %rd5;
	setp.lt.f32 	%p4, %f9, %f61;
	selp.f32 	%f11, %f9, %f61, %p4;
	setp.lt.f32 	%p5, %f9, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6], %r17;
	setp.lt.f32 	%p4, %f16, %f61;
	selp.f32 	%f11, %f16, %f61, %p4;
	setp.lt.f32 	%p5, %f16, %f60;
	selp.f32 	%f11, %f60, %f11, %p5;
	cvt.rzi.u32.f32 	%r17, %f11;
	st.global.u8 	[%rd6+1], %r17;
Done_Interleaved32TextureToInterleaved16SubsampleXY_2:
	ret;
}

)PTX";

}  // namespace

// Returns a reference to an array of three pointers, so the length is part of the type and a
// caller needs no separate count. The pieces form one module and must be used in order: only the
// first has the version, target and address-size lines and declares GlobalTex0 to GlobalTex2,
// which the second refers to, so the second cannot be compiled alone. The pointers are not const,
// so a write through the reference would change what later callers get. Kernels are looked up by
// entry name, so renaming one in the text also means changing whoever asks for it.
const char* (&GetCudaKernelModulePieces())[3] {
  // The null comes last to end the list for a reader that walks until null: index 0 and 1 are
  // text, index 2 stops it. A new piece goes before the null, and the 3 must grow here and in the
  // return type, as a fourth initialiser does not fit. The first text ends in a newline, so
  // joining the two puts the second's first .visible on a line of its own. Inside each text the
  // raw literals are already merged by the compiler, so a break in the middle of a kernel, as in
  // SemiPlanar420ToInterleaved32, has no effect on the module.
  static const char* sPieces[3] = {kDirectKernels, kTextureKernels, nullptr};
  // The array is static, so the reference stays valid after the return, and each call gives the
  // same array with nothing for the caller to free; a plain local would leave the reference
  // dangling. Because the bound of 3 is kept, a range-based for visits the null as well, so such a
  // loop has to check for it before using the pointer as text.
  return sPieces;
}
