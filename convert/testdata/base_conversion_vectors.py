#!/usr/bin/env python3
"""Whole-picture models of the base unit's conversion kernels, in numpy.

Each case is a random picture (fixed seed) of W x H pixels without overscan,
stored tightly (row pitch = row bytes, chroma planes of ceil(W/2) x ceil(H/2)
samples), and the destination the kernel must leave: a picture of the same
W x H size first filled with 0x5A, of which the kernel writes only what its
rule converts (whole blocks of 16 or 32 columns, whole row pairs).

YUV to RGB follows the 16-bit multiply-high pipeline: mulhi(a, b) =
floor(a * b / 65536), offsets in units of 1/32, the shift, even and blend
final forms. RGB to YUV: term(c, k) = floor(c * 64 * k / 65536), Q15 factors,
offsets 16 and 128 in units of 1/64, chroma from the 2x2 block's RGB averaged
with rounding (pairs first, then rows). Averages are (a + b + 1) >> 1.

Besides the exact bytes, a 'near' line gives the float BT.601 studio-range
values rounded to nearest (at the bytes the exact line converts); the
fixed-point result stays within 1 of it for the shift form and for RGB to
YUV.

The 32-bit swizzles are byte permutations of each pixel; the UYVY
three-row blend is avg(avg(prev, next), centre) over luma rows and chroma
rows (4:4:4 chroma halved first); the UYVY quarter size and the same-format
down-scaling nest rounding averages in each family's order (vertical first,
or horizontal first for 4:2:2 chroma), and the same-format one-fourth
kernel takes the rounded mean of four, (a + b + c + d + 2) >> 2, outside its
vector blocks (the planes are 16-byte aligned allocations, the pitch is the
row's bytes).

Lines:
  case <kernel> <source format> <destination format> <W> <H> <alpha field> <result>
  source <hex bytes>
  expect <hex bytes>
  near <hex bytes>      (only for the kernels checked against floats)
"""
import sys

import numpy as np

FILL = 0x5A
RNG = np.random.default_rng(20240917)


def mulhi(a, b):
    return (np.asarray(a, np.int64) * b) >> 16


def avg(a, b):
    return (np.asarray(a, np.int64) + np.asarray(b, np.int64) + 1) >> 1


def sat8(x):
    return np.clip(x, 0, 255).astype(np.uint8)


GAIN, V2R, V2G, U2G, U2B = 9535, 13074, -6660, -3203, 16531
ROFF, GOFF, BOFF = -7133, 4336, -8862


def sums(y, u, v):
    """Channel sums (R, G, B) in units of 1/32 of luma y with chroma u, v."""
    yt = 2 * mulhi(128 * np.asarray(y, np.int64), GAIN)
    u16, v16 = 128 * np.asarray(u, np.int64), 128 * np.asarray(v, np.int64)
    r = 2 * mulhi(v16, V2R) + ROFF
    g = 2 * (mulhi(v16, V2G) + mulhi(u16, U2G)) + GOFF
    b = 2 * mulhi(u16, U2B) + BOFF
    return [yt + r, yt + g, yt + b]


def shift(x):
    return sat8(x >> 5)


def even(x):
    return sat8(2 * mulhi(x, 1024))


def blend(a, b):
    h = lambda x: mulhi(2 * mulhi(x, 1024), 16383)
    return sat8(2 * (h(a) + h(b)))


def float_rgb(y, u, v):
    y = 1.164 * (np.asarray(y, float) - 16)
    u = np.asarray(u, float) - 128
    v = np.asarray(v, float) - 128
    return [sat8(np.round(c)) for c in (y + 1.596 * v, y - 0.813 * v - 0.391 * u, y + 2.018 * u)]


ORDER = {6: "argb", 7: "bgra", 8: "rgba"}


def pack(fmt, r, g, b, a):
    a = np.full_like(r, a)
    chans = {"a": a, "r": r, "g": g, "b": b}
    return np.stack([chans[c] for c in ORDER[fmt]], -1)


def planes_of(fmt, w, h):
    """(rows, row bytes) of each plane in the tight layout."""
    hw, hh = (w + 1) // 2, (h + 1) // 2
    return {1: [(h, w), (hh, hw), (hh, hw)], 2: [(h, w), (h, hw), (h, hw)], 3: [(h, w)] * 3,
            6: [(h, 4 * w)], 7: [(h, 4 * w)], 8: [(h, 4 * w)], 12: [(h, w), (hh, 2 * hw)],
            13: [(h, w), (hh, 2 * hw)], 4: [(h, 4 * hw)], 16: [(h, 4 * hw)], 19: [(h, w)],
            5: [(h, 3 * w)], 9: [(h, 2 * w)]}[fmt]


def random_planes(fmt, w, h):
    return [RNG.integers(0, 256, shape, dtype=np.uint8) for shape in planes_of(fmt, w, h)]


def blank_planes(fmt, w, h):
    return [np.full(shape, FILL, np.uint8) for shape in planes_of(fmt, w, h)]


def chroma_uv(fmt, planes):
    if fmt in (12, 13):
        c = planes[1]
        first, second = c[:, 0::2], c[:, 1::2]
        return (second, first) if fmt == 13 else (first, second)
    return planes[1], planes[2]


def yuv_to_rgb(src_fmt, dst_fmt, variant, src, w, h, alpha):
    dst = blank_planes(dst_fmt, w, h)
    near = blank_planes(dst_fmt, w, h)
    out, out_near = dst[0].reshape(h, w, 4), near[0].reshape(h, w, 4)
    y = src[0]
    u, v = chroma_uv(src_fmt, src)
    if variant == "onefourth":
        cols = 32 * (w // 32)
        for k in range(h // 2):
            a = avg(y[2 * k, 0:cols:2], y[2 * k, 1:cols:2])
            b = avg(y[2 * k + 1, 0:cols:2], y[2 * k + 1, 1:cols:2])
            yy = avg(a, b)
            cu, cv = u[k, :cols // 2], v[k, :cols // 2]
            out[k, :cols // 2] = pack(dst_fmt, *[shift(s) for s in sums(yy, cu, cv)], alpha)
        return dst, None
    cols = 16 * (w // 16)
    if src_fmt == 2 and variant == "plain":
        for r in range(h):
            cu, cv = np.repeat(u[r, :cols // 2], 2), np.repeat(v[r, :cols // 2], 2)
            out[r, :cols] = pack(dst_fmt, *[even(s) for s in sums(y[r, :cols], cu, cv)], alpha)
        return dst, None
    for k in range(h // 2):
        c0, c1 = (2 * k, 2 * k + 1) if src_fmt == 2 else (k, k)
        u0, v0 = np.repeat(u[c0, :cols // 2], 2), np.repeat(v[c0, :cols // 2], 2)
        u1, v1 = np.repeat(u[c1, :cols // 2], 2), np.repeat(v[c1, :cols // 2], 2)
        if variant == "plain":
            for r in (2 * k, 2 * k + 1):
                out[r, :cols] = pack(dst_fmt, *[shift(s) for s in sums(y[r, :cols], u0, v0)], alpha)
                out_near[r, :cols] = pack(dst_fmt, *float_rgb(y[r, :cols], u0, v0), alpha)
        elif variant == "deint":
            sa, sb = sums(y[2 * k, :cols], u0, v0), sums(y[2 * k + 1, :cols], u1, v1)
            px = pack(dst_fmt, *[blend(a, b) for a, b in zip(sa, sb)], alpha)
            out[2 * k, :cols] = px
            out[2 * k + 1, :cols] = px
        else:  # half width
            for r in (2 * k, 2 * k + 1):
                yy = avg(y[r, 0:cols:2], y[r, 1:cols:2])
                out[r, :cols // 2] = pack(dst_fmt, *[shift(s) for s in sums(yy, u[k, :cols // 2], v[k, :cols // 2])],
                                          alpha)
    return dst, (near if variant == "plain" else None)


def term(c, k):
    return (np.asarray(c, np.int64) * 64 * k) >> 16


def rgb_y(r, g, b):
    return sat8(((term(g, 16530) + term(b, 3203)) * 2 + 1024 + term(r, 8420) * 2) >> 6)


def rgb_u(r, g, b):
    return sat8(((term(g, -9534) + term(b, 14391)) * 2 + 8192 + term(r, -4857) * 2) >> 6)


def rgb_v(r, g, b):
    return sat8(((term(g, -12055) + term(b, -2336)) * 2 + 8192 + term(r, 14391) * 2) >> 6)


def rgb_to_yuv(src_fmt, dst_fmt, src, w, h):
    dst = blank_planes(dst_fmt, w, h)
    near = blank_planes(dst_fmt, w, h)
    px = src[0].reshape(h, w, 4).astype(np.int64)
    order = ORDER[src_fmt]
    R, G, B = (px[:, :, order.index(c)] for c in "rgb")
    cols = 16 * (w // 16)
    rows = 2 * (h // 2)
    fy = lambda r, g, b: sat8(np.round(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256))
    fu = lambda r, g, b: sat8(np.round(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256))
    fv = lambda r, g, b: sat8(np.round(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256))
    dst[0][:rows, :cols] = rgb_y(R, G, B)[:rows, :cols]
    near[0][:rows, :cols] = fy(R, G, B)[:rows, :cols]
    ave = [avg(avg(c[0:rows:2, 0:cols:2], c[0:rows:2, 1:cols:2]), avg(c[1:rows:2, 0:cols:2], c[1:rows:2, 1:cols:2]))
           for c in (R, G, B)]
    u, v, nu, nv = rgb_u(*ave), rgb_v(*ave), fu(*ave), fv(*ave)
    if dst_fmt == 1:
        dst[1][:rows // 2, :cols // 2], dst[2][:rows // 2, :cols // 2] = u, v
        near[1][:rows // 2, :cols // 2], near[2][:rows // 2, :cols // 2] = nu, nv
    else:
        first, second = (v, u) if dst_fmt == 13 else (u, v)
        nfirst, nsecond = (nv, nu) if dst_fmt == 13 else (nu, nv)
        dst[1][:rows // 2, 0:cols:2], dst[1][:rows // 2, 1:cols:2] = first, second
        near[1][:rows // 2, 0:cols:2], near[1][:rows // 2, 1:cols:2] = nfirst, nsecond
    return dst, near


def three_row(p):
    """avg(row i, avg(row i - 1, row i + 1)), edge rows standing in."""
    prev = np.concatenate([p[:1], p[:-1]])
    nxt = np.concatenate([p[1:], p[-1:]])
    return avg(p, avg(prev, nxt)).astype(np.uint8)


def quad(p):
    """avg(avg(a, c), avg(b, d)) of every 2x2 group: rows first."""
    vert = avg(p[0::2][: p.shape[0] // 2], p[1::2][: p.shape[0] // 2])
    return avg(vert[:, 0::2], vert[:, 1::2]).astype(np.uint8)


def semi_to_planar(variant, src_fmt, src, w, h):
    dst = blank_planes(1, w, h)
    u, v = chroma_uv(src_fmt, src)
    if variant == "deint":
        cols = 32 * (w // 32)
        dst[0][:h, :cols] = three_row(src[0][:h, :cols])
        pairs = 16 * ((2 * (w // 2)) // 32)
        rows = h // 2
        dst[1][:rows, :pairs] = three_row(u[:rows, :pairs])
        dst[2][:rows, :pairs] = three_row(v[:rows, :pairs])
    else:  # one fourth
        out = 16 * (w // 32) + (8 if w % 32 >= 16 else 0)
        dst[0][: h // 2, :out] = quad(src[0][: 2 * (h // 2), : 2 * out])
        b = 2 * (w // 2)
        cout = 8 * (b // 32) + (4 if b % 32 >= 16 else 0)
        crow = (h // 2) // 2
        dst[1][:crow, :cout] = quad(u[: 2 * crow, : 2 * cout])
        dst[2][:crow, :cout] = quad(v[: 2 * crow, : 2 * cout])
    return dst


def identity_deint(fmt, src, w, h):
    dst = blank_planes(fmt, w, h)
    for p, plane in enumerate(src):
        rows = plane.shape[0] if p == 0 else h // 2
        n = plane.shape[1] if p == 0 else w // 2
        n = n if n % 16 == 0 else n & ~7
        dst[p][:rows, :n] = three_row(plane[:rows, :n])
    return dst


def planar444_to_420(src, w, h):
    dst = blank_planes(1, w, h)
    dst[0][:] = src[0]
    for p in (1, 2):
        out = 16 * (w // 32)
        dst[p][: h // 2, :out] = quad(src[p][: 2 * (h // 2), : 2 * out])
    return dst


def pack565(r, g, b):
    """RGB565 words from 8-bit channels (low bits dropped), as low, high bytes."""
    word = ((np.asarray(r, np.int64) >> 3) << 11) | ((np.asarray(g, np.int64) >> 2) << 5) | (np.asarray(b, np.int64) >> 3)
    return np.stack([word & 0xFF, word >> 8], -1).astype(np.uint8)


def yuv_to_565(src_fmt, variant, src, w, h):
    """Planar 4:2:0 / 4:2:2 to RGB565: shift form for plain 4:2:0, blend for
    the deinterlace, even form otherwise; quarter-size luma vertical first."""
    dst = blank_planes(9, w, h)
    out = dst[0].reshape(h, w, 2)
    y, u, v = (p.astype(np.int64) for p in src)
    is422 = src_fmt == 2
    if variant == "onefourth":
        cols = 32 * (w // 32)
        for k in range(h // 2):
            yy = avg(avg(y[2 * k, 0:cols:2], y[2 * k + 1, 0:cols:2]), avg(y[2 * k, 1:cols:2], y[2 * k + 1, 1:cols:2]))
            n = cols // 2
            cu = avg(u[2 * k, :n], u[2 * k + 1, :n]) if is422 else u[k, :n]
            cv = avg(v[2 * k, :n], v[2 * k + 1, :n]) if is422 else v[k, :n]
            out[k, :n] = pack565(*[even(x) for x in sums(yy, cu, cv)])
        return dst
    cols = 16 * (w // 16)
    if is422 and variant == "plain":
        for r in range(h):
            cu, cv = np.repeat(u[r, :cols // 2], 2), np.repeat(v[r, :cols // 2], 2)
            out[r, :cols] = pack565(*[even(x) for x in sums(y[r, :cols], cu, cv)])
        return dst
    for k in range(h // 2):
        c0, c1 = (2 * k, 2 * k + 1) if is422 else (k, k)
        u0, v0 = np.repeat(u[c0, :cols // 2], 2), np.repeat(v[c0, :cols // 2], 2)
        u1, v1 = np.repeat(u[c1, :cols // 2], 2), np.repeat(v[c1, :cols // 2], 2)
        if variant == "plain":
            for r in (2 * k, 2 * k + 1):
                out[r, :cols] = pack565(*[shift(x) for x in sums(y[r, :cols], u0, v0)])
        elif variant == "deint":
            sa, sb = sums(y[2 * k, :cols], u0, v0), sums(y[2 * k + 1, :cols], u1, v1)
            out[2 * k, :cols] = out[2 * k + 1, :cols] = pack565(*[blend(a, b) for a, b in zip(sa, sb)])
        else:  # half width: pairs averaged, one chroma sample per output pixel
            for r in (2 * k, 2 * k + 1):
                yy = avg(y[r, 0:cols:2], y[r, 1:cols:2])
                out[r, :cols // 2] = pack565(*[even(x) for x in sums(yy, u[k, :cols // 2], v[k, :cols // 2])])
    return dst


def expand565(dst_fmt, src, w, h, alpha):
    dst = blank_planes(dst_fmt, w, h)
    cols = 8 * (w // 8)
    word = src[0].reshape(h, w, 2).astype(np.int64)
    word = word[..., 0] | (word[..., 1] << 8)
    r, g, b = ((word >> 11) & 31) << 3, ((word >> 5) & 63) << 2, (word & 31) << 3
    px = pack(dst_fmt, r.astype(np.uint8), g.astype(np.uint8), b.astype(np.uint8), alpha)
    dst[0].reshape(h, w, 4)[:, :cols] = px[:, :cols]
    return dst


def packed_fields(fmt, plane):
    """Y0, U, Y1, V of every element of packed 4:2:2 rows."""
    e = plane.reshape(plane.shape[0], -1, 4).astype(np.int64)
    if fmt == 4:
        return e[..., 1], e[..., 0], e[..., 3], e[..., 2]
    return e[..., 0], e[..., 1], e[..., 2], e[..., 3]


def packed_to_rgb(sf, df, blend_rows, src, w, h, alpha):
    """Packed 4:2:2 to 32-bit RGB or RGB565: shift form; the line blend
    averages each row with the one below, converts in the even form and
    repeats its last converted row."""
    dst = blank_planes(df, w, h)
    bpp = 2 if df == 9 else 4
    out = dst[0].reshape(h, w, bpp)
    cols = 16 * (w // 16)
    plane = src[0].astype(np.int64)
    rows = h - 1 if blend_rows else h
    if rows <= 0:
        return dst
    if blend_rows:
        plane = avg(plane[:-1], plane[1:])
    y0, u, y1, v = packed_fields(sf, plane[:rows, : 2 * cols])
    yy = np.stack([y0, y1], -1).reshape(rows, cols)
    uu, vv = np.repeat(u, 2, 1), np.repeat(v, 2, 1)
    form = even if blend_rows else shift
    chans = [form(x) for x in sums(yy, uu, vv)]
    out[:rows, :cols] = pack565(*chans) if df == 9 else pack(df, *chans, alpha)
    if blend_rows:
        out[h - 1] = out[h - 2]
    return dst


def packed_to_420(sf, df, src, w, h):
    dst = blank_planes(df, w, h)
    cols, pairs = 16 * (w // 16), h // 2
    y0, u, y1, v = packed_fields(sf, src[0][: 2 * pairs, : 2 * cols])
    dst[0][: 2 * pairs, :cols] = np.stack([y0, y1], -1).reshape(2 * pairs, cols)
    cu, cv = avg(u[0::2], u[1::2]), avg(v[0::2], v[1::2])
    if df == 12:
        dst[1][:pairs, 0:cols:2], dst[1][:pairs, 1:cols:2] = cu, cv
    else:
        dst[1][:pairs, : cols // 2], dst[2][:pairs, : cols // 2] = cu, cv
    return dst


def mulhi16(a, f):
    """The signed 16-bit multiply-high of a (already scaled) and factor f."""
    return (np.asarray(a, np.int64) * f) >> 16


def wrap16(x):
    return ((np.asarray(x, np.int64) + 32768) & 0xFFFF) - 32768


def matrix_yuv(src_fmt, variant, src, w, h, m, alpha):
    """YUV to 32-bit through factors m (2^13 = 1.0): output byte j =
    sat(wrap(sum 2 mulhi(x_i 128, m[4i + j])) >> 5); and the float value of
    the same weighted sum (m / 8192), for the 'near' line."""
    dst = blank_planes(6, w, h)
    near = blank_planes(6, w, h)
    out, out_near = dst[0].reshape(h, w, 4), near[0].reshape(h, w, 4)
    y = src[0].astype(np.int64)
    if src_fmt in (12, 13):
        c1, c2 = src[1][:, 0::2].astype(np.int64), src[1][:, 1::2].astype(np.int64)
    else:
        c1, c2 = src[1].astype(np.int64), src[2].astype(np.int64)
    n = h // 2

    def blend_rows(p, count):
        return blend3(p, count) if count > 0 else p[:0]

    if src_fmt == 3:
        cols, rows = 8 * (w // 8), h
        yy, u, v = y[:rows, :cols], c1[:rows, :cols], c2[:rows, :cols]
    elif variant == "onefourth":
        cols, rows = 8 * (w // 16), n
        yv = avg(y[0: 2 * n: 2], y[1: 2 * n: 2])
        yy = avg(yv[:, 0: 2 * cols: 2], yv[:, 1: 2 * cols: 2])
        u, v = c1[:n, :cols], c2[:n, :cols]
    else:
        cols = w if (src_fmt in (12, 13) and variant == "plain") else 16 * (w // 16)
        rows = 2 * n
        yl, cu, cv = y[:rows], c1[:n], c2[:n]
        if variant == "deint":
            yl, cu, cv = blend_rows(yl, rows), blend_rows(cu, n), blend_rows(cv, n)
        yy = yl[:, :cols]
        u = np.repeat(np.repeat(cu, 2, 0), 2, 1)[:rows, :cols]
        v = np.repeat(np.repeat(cv, 2, 0), 2, 1)[:rows, :cols]
    xs = [yy, u, v, np.full_like(yy, alpha)]
    for j in range(4):
        s = sum(2 * mulhi16(128 * x, m[4 * i + j]) for i, x in enumerate(xs))
        out[:rows, :cols, j] = sat8(wrap16(s) >> 5)
        exact = sum(x * (m[4 * i + j] / 8192.0) for i, x in enumerate(xs))
        out_near[:rows, :cols, j] = sat8(np.floor(exact + 0.5))
    return dst, near


def matrix_rgb(df, src, w, h, m):
    """32-bit RGB through factors m (2^15 to YUV, 2^14 to RGB): q =
    mulhi(x 64, f), summed with wrap-around, doubled, >> 6 or 5; 4:2:0
    chroma from the 2x2 block's byte-averaged pixel (pairs, then rows)."""
    px = src[0].reshape(h, w, 4).astype(np.int64)
    scale, shift = (16384.0, 5) if df in (6, 7, 8) else (32768.0, 6)

    def outputs(p, j):
        s = sum(mulhi16(64 * p[..., i], m[4 * i + j]) for i in range(4))
        exact = sum(p[..., i] * (m[4 * i + j] / scale) for i in range(4))
        return sat8(wrap16(2 * wrap16(s)) >> shift), sat8(np.floor(exact + 0.5))

    dst, near = blank_planes(df, w, h), blank_planes(df, w, h)
    if df in (6, 7, 8, 3):
        cols = 8 * (w // 8)
        for j in range(4 if df != 3 else 3):
            e, f = outputs(px[:, :cols], j)
            if df == 3:
                dst[j][:, :cols], near[j][:, :cols] = e, f
            else:
                dst[0].reshape(h, w, 4)[:, :cols, j] = e
                near[0].reshape(h, w, 4)[:, :cols, j] = f
        return dst, near
    cols, rows = 16 * (w // 16), 2 * (h // 2)
    e, f = outputs(px[:rows, :cols], 0)
    dst[0][:rows, :cols], near[0][:rows, :cols] = e, f
    q = px[:rows, :cols]
    block = avg(avg(q[0::2, 0::2], q[0::2, 1::2]), avg(q[1::2, 0::2], q[1::2, 1::2]))
    (u, nu), (v, nv) = outputs(block, 1), outputs(block, 2)
    if df == 1:
        dst[1][: rows // 2, : cols // 2], dst[2][: rows // 2, : cols // 2] = u, v
        near[1][: rows // 2, : cols // 2], near[2][: rows // 2, : cols // 2] = nu, nv
    else:
        dst[1][: rows // 2, 0:cols:2], dst[1][: rows // 2, 1:cols:2] = u, v
        near[1][: rows // 2, 0:cols:2], near[1][: rows // 2, 1:cols:2] = nu, nv
    return dst, near


def swizzle(order, src, w, h):
    dst = blank_planes(7, w, h)
    cols = 4 * (w // 4)
    px = src[0].reshape(h, w, 4)
    dst[0].reshape(h, w, 4)[:, :cols] = px[:, :cols][..., order]
    return dst


def uyvy(luma, u, v):
    """Rows of luma (2n per row) and chroma (n per row) as UYVY bytes."""
    out = np.empty((luma.shape[0], 2 * luma.shape[1]), np.uint8)
    out[:, 0::4], out[:, 1::4], out[:, 2::4], out[:, 3::4] = u, luma[:, 0::2], v, luma[:, 1::2]
    return out


def blend3(p, count):
    """blend(row r - 1, row r, row r + 1) of the first count rows, edges repeated."""
    p = np.asarray(p[:count], np.int64)
    prev = np.concatenate([p[:1], p[:-1]])
    nxt = np.concatenate([p[1:], p[-1:]])
    return avg(avg(prev, nxt), p)


def halve(p):
    return avg(p[:, 0::2], p[:, 1::2])


def uyvy_deint(sf, src, w, h):
    dst = blank_planes(4, w, h)
    rows = 2 * (h // 2) if sf in (12, 13) else h
    cols = 16 * (w // 16)
    if cols == 0 or rows == 0:
        return dst
    u, v = chroma_uv(sf, src)
    u, v = u[:, : cols // (1 if sf == 3 else 2)], v[:, : cols // (1 if sf == 3 else 2)]
    if sf == 3:
        u, v = halve(u), halve(v)
    if sf in (1, 12, 13):
        crows = (rows + 1) // 2
        bu, bv = np.repeat(blend3(u, crows), 2, 0)[:rows], np.repeat(blend3(v, crows), 2, 0)[:rows]
    else:
        bu, bv = blend3(u, rows), blend3(v, rows)
    dst[0][:rows, : 2 * cols] = uyvy(blend3(src[0][:, :cols], rows), bu, bv)
    return dst


def uyvy_one_fourth(sf, src, w, h):
    dst = blank_planes(4, w, h)
    rows, cols = h // 2, 32 * (w // 32)
    if cols == 0 or rows == 0:
        return dst
    y = src[0][: 2 * rows, :cols].astype(np.int64)
    luma = halve(avg(y[0::2], y[1::2]))
    u, v = chroma_uv(sf, src)
    n = cols // 2 if sf != 3 else cols

    def chroma(c):
        c = c[:, :n].astype(np.int64)
        if sf == 2:  # horizontal first, then vertical
            hc = halve(c[: 2 * rows])
            return avg(hc[0::2], hc[1::2])
        if sf == 3:  # vertical first, then two horizontal halvings
            c = c[: 2 * rows]
            return halve(halve(avg(c[0::2], c[1::2])))
        return halve(c[:rows])  # one chroma row per output row

    dst[0][:rows, :cols] = uyvy(luma, chroma(u), chroma(v))
    return dst


# Output byte k of each group of 2 x size source bytes averages source bytes
# FIRST[k] and SECOND[k] of the group.
GROUPS = {1: ([0], [1]), 2: ([0, 1], [2, 3]), 4: ([0, 1, 2, 3], [4, 5, 6, 7]),
          "uyvy": ([0, 1, 2, 5], [4, 3, 6, 7]), "yuyv": ([0, 1, 4, 3], [2, 5, 6, 7])}


def same_scale(kind, fmt, src, w, h):
    """Scalar_Identity8_HalfHeight / _HalfWidth / _OneFourth on a one-plane
    picture; None for an element size the horizontal kinds refuse."""
    plane = src[0].astype(np.int64)
    n = plane.shape[1]
    dst = blank_planes(fmt, w, h)
    if kind == "halfheight":
        dst[0][: h // 2] = avg(plane[0: 2 * (h // 2): 2], plane[1: 2 * (h // 2): 2])
        return dst
    element = {19: 1, 9: 2, 6: 4, 7: 4, 8: 4, 4: 4, 16: 4}.get(fmt)
    if element is None:
        return None
    first, second = GROUPS["uyvy" if fmt == 4 else ("yuyv" if fmt == 16 else element)]
    groups = n // (2 * element)
    a_idx = (2 * element * np.arange(groups)[:, None] + np.array(first)[None, :]).ravel()
    b_idx = (2 * element * np.arange(groups)[:, None] + np.array(second)[None, :]).ravel()
    out = element * groups
    if kind == "halfwidth":
        dst[0][:, :out] = avg(plane[:, a_idx], plane[:, b_idx])
        return dst
    up, lo = plane[0: 2 * (h // 2): 2], plane[1: 2 * (h // 2): 2]
    cascade = avg(avg(up[:, a_idx], lo[:, a_idx]), avg(up[:, b_idx], lo[:, b_idx]))
    mean4 = (up[:, a_idx] + up[:, b_idx] + lo[:, a_idx] + lo[:, b_idx] + 2) >> 2
    aligned16, aligned4 = n % 16 == 0, n % 4 == 0
    if element == 1:
        split = (n // 16 * 16) if aligned16 else (n // 8 * 8 if aligned4 else 0)
    elif element == 2:
        split = n // 32 * 32 if aligned16 else 0
    else:
        split = n // 128 * 128 if aligned16 and n >= 128 else 0
    use = (2 * np.arange(out)) < split
    dst[0][: h // 2, :out] = np.where(use[None, :], cascade, mean4)
    return dst


def hexes(planes):
    return "".join(bytes(np.ascontiguousarray(p, np.uint8)).hex() for p in planes)


def main(path):
    lines = []
    w, h = 88, 7

    def emit(kernel, sf, df, src, want, near=None, alpha=0xFFFF, result=None, matrix=None):
        if result is None:
            result = 2 if kernel.startswith("VU_") and "_HalfWidth" in kernel else 0
        lines.append(f"case {kernel} {sf} {df} {w} {h} {alpha} {result}")
        if matrix is not None:
            lines.append("matrix " + " ".join(str(int(f)) for f in matrix))
        lines.append("source " + hexes(src))
        lines.append("expect " + hexes(want))
        if near is not None:
            lines.append("near " + hexes(near))

    yuv = [("VU_420Planar_ARGB", 1, 6, "plain"), ("VU_420Planar_BGRA_Deint", 1, 7, "deint"),
           ("VU_420Planar_RGBA_HalfWidth", 1, 8, "half"), ("VU_420Planar_ARGB_OneFourth", 1, 6, "onefourth"),
           ("VU_422Planar_BGRA", 2, 7, "plain"), ("VU_422Planar_RGBA_Deint", 2, 8, "deint"),
           ("VU_420SemiPlanarVU_ARGB", 13, 6, "plain"), ("VU_420SemiPlanarUV_RGBA_Deint", 12, 8, "deint"),
           ("VU_420SemiPlanarUV_BGRA_OneFourth", 12, 7, "onefourth")]
    for kernel, sf, df, variant in yuv:
        alpha = int(RNG.integers(0, 65536))
        src = random_planes(sf, w, h)
        want, near = yuv_to_rgb(sf, df, variant, src, w, h, (alpha >> 8) & 0xFF)
        emit(kernel, sf, df, src, want, near, alpha)
    for kernel, sf, df in [("VU_BGRA_420SemiPlanar", 7, 12), ("VU_ARGB_420Planar", 6, 1),
                           ("VU_RGBA_420SemiPlanar", 8, 13)]:
        src = random_planes(sf, w, h)
        want, near = rgb_to_yuv(sf, df, src, w, h)
        emit(kernel, sf, df, src, want, near)
    for kernel, sf, variant in [("VU_SemiPlanar_Planar_Deint", 12, "deint"),
                                ("VU_SemiPlanar_Planar_OneFourth", 13, "onefourth")]:
        src = random_planes(sf, w, h)
        emit(kernel, sf, 1, src, semi_to_planar(variant, sf, src, w, h))
    src = random_planes(1, w, h)
    emit("VU_Identity8_Deint", 1, 1, src, identity_deint(1, src, w, h))
    src = random_planes(3, w, h)
    emit("VU_AnyPlanar_AnyPlanar", 3, 1, src, planar444_to_420(src, w, h))
    for kernel, sf, df, order in [("VU_RGBA_BGRA", 8, 7, [2, 1, 0, 3]), ("VU_ARGB_BGRA", 7, 6, [3, 2, 1, 0]),
                                  ("VU_ARGB_RGBA", 6, 8, [1, 2, 3, 0]), ("VU_RGBA_ARGB", 8, 6, [3, 0, 1, 2])]:
        w, h = 87, 5  # three pixels of every row left alone
        src = random_planes(sf, w, h)
        emit(kernel, sf, df, src, swizzle(order, src, w, h))
    for sf, fmt_name in [(1, "420Planar"), (2, "422Planar"), (3, "444Planar"), (12, "420SemiPlanarUV"),
                         (13, "420SemiPlanarVU")]:
        for w, h in [(88, 7), (40, 1)]:
            src = random_planes(sf, w, h)
            emit(f"VU_{fmt_name}_422UYVY_Deint", sf, 4, src, uyvy_deint(sf, src, w, h))
        w, h = 104, 7
        src = random_planes(sf, w, h)
        emit(f"VU_{fmt_name}_422UYVY_OneFourth", sf, 4, src, uyvy_one_fourth(sf, src, w, h))
    for kernel, sf, variant in [("VU_420Planar_RGB565", 1, "plain"), ("VU_420Planar_RGB565_Deint", 1, "deint"),
                                ("VU_420Planar_RGB565_OneFourth", 1, "onefourth"),
                                ("VU_420Planar_RGB565_HalfWidth", 1, "half"), ("VU_422Planar_RGB565", 2, "plain"),
                                ("VU_422Planar_RGB565_Deint", 2, "deint"),
                                ("VU_422Planar_RGB565_OneFourth", 2, "onefourth")]:
        w, h = 104, 7
        src = random_planes(sf, w, h)
        emit(kernel, sf, 9, src, yuv_to_565(sf, variant, src, w, h))
    for kernel, df in [("VU_RGB565_ARGB", 6), ("VU_RGB565_BGRA", 7), ("VU_RGB565_RGBA", 8)]:
        w, h = 45, 3
        alpha = int(RNG.integers(0, 65536))
        src = random_planes(9, w, h)
        emit(kernel, 9, df, src, expand565(df, src, w, h, alpha >> 8), alpha=alpha)
    for kernel, sf, df, blend_rows in [("VU_422YUYV_ARGB", 16, 6, False), ("VU_422UYVY_BGRA", 4, 7, False),
                                       ("VU_422YUYV_RGBA", 16, 8, False), ("VU_422UYVY_RGB565", 4, 9, False),
                                       ("VU_422UYVY_ARGB_Deint", 4, 6, True), ("VU_422UYVY_RGBA_Deint", 4, 8, True),
                                       ("VU_422UYVY_RGB565_Deint", 4, 9, True)]:
        w, h = 40, 5  # 8 remainder columns, which the line blend's last-row copy carries
        alpha = int(RNG.integers(0, 65536))
        src = random_planes(sf, w, h)
        emit(kernel, sf, df, src, packed_to_rgb(sf, df, blend_rows, src, w, h, alpha >> 8), alpha=alpha)
    for kernel, sf, df in [("VU_422YUYV_420Planar", 16, 1), ("VU_422UYVY_420Planar", 4, 1),
                           ("VU_422YUYV_420SemiPlanarUV", 16, 12), ("VU_422UYVY_420SemiPlanarUV", 4, 12)]:
        w, h = 72, 5
        src = random_planes(sf, w, h)
        emit(kernel, sf, df, src, packed_to_420(sf, df, src, w, h))
    # Colour-matrix kernels: factor blocks near what a converter composes
    # (gains on the diagonal, chroma cross terms, offsets in the alpha row).
    def yuv_block():
        m = np.zeros(16, np.int64)
        m[0:3] = RNG.integers(8000, 10000, 3)
        m[4:8] = RNG.integers(-4000, 16000, 4)
        m[8:12] = RNG.integers(-7000, 14000, 4)
        m[12:16] = RNG.integers(-9000, 5000, 4)
        m[3], m[7], m[11], m[15] = 0, 0, 0, 8192
        return m

    for kernel, sf, variant, (w, h) in [
            ("VU_Matrix_420Planar_Interleaved32", 1, "plain", (70, 5)),
            ("VU_Matrix_420Planar_Interleaved32_OneFourth", 1, "onefourth", (70, 5)),
            ("VU_Matrix_420Planar_Interleaved32_Deint", 1, "deint", (70, 7)),
            ("VU_Matrix_444Planar_Interleaved32", 3, "plain", (70, 5)),
            ("VU_Matrix_420SemiPlanar_Interleaved32", 12, "plain", (70, 5)),
            ("VU_Matrix_420SemiPlanar_Interleaved32", 13, "plain", (30, 4)),
            ("VU_Matrix_420SemiPlanar_Interleaved32_Deint", 12, "deint", (48, 6)),
            ("VU_Matrix_420SemiPlanar_Interleaved32_OneFourth", 13, "onefourth", (70, 5))]:
        alpha = int(RNG.integers(0, 65536))
        m = yuv_block()
        src = random_planes(sf, w, h)
        want, near = matrix_yuv(sf, variant, src, w, h, m, alpha >> 8)
        emit(kernel, sf, 6, src, want, near, alpha=alpha, matrix=m)
    for kernel, df, scale in [("VU_Matrix_Interleaved32_444Planar", 3, 32768),
                              ("VU_Matrix_Interleaved32_420Planar", 1, 32768),
                              ("VU_Matrix_Interleaved32_420SemiPlanar", 12, 32768),
                              ("VU_Matrix_Interleaved32_Interleaved32", 7, 16384)]:
        w, h = 70, 5
        m = RNG.integers(-scale // 4, scale // 3, 16)
        src = random_planes(6, w, h)
        want, near = matrix_rgb(df, src, w, h, m)
        emit(kernel, 6, df, src, want, near, matrix=m)
    scaling = [("HalfHeight", 19, 64, 5), ("HalfHeight", 4, 128, 8), ("HalfWidth", 4, 128, 3),
               ("HalfWidth", 16, 100, 3), ("HalfWidth", 9, 50, 3), ("HalfWidth", 7, 33, 3),
               ("HalfWidth", 5, 32, 3), ("OneFourth", 19, 96, 6), ("OneFourth", 19, 92, 5),
               ("OneFourth", 19, 93, 4), ("OneFourth", 16, 100, 4), ("OneFourth", 4, 64, 5),
               ("OneFourth", 9, 48, 4), ("OneFourth", 6, 40, 4), ("OneFourth", 5, 32, 4)]
    for kind, fmt, w, h in scaling:
        src = random_planes(fmt, w, h)
        want = same_scale(kind.lower(), fmt, src, w, h)
        refused = want is None
        emit(f"Scalar_Identity8_{kind}", fmt, fmt, src, blank_planes(fmt, w, h) if refused else want,
             result=-1 if refused else 0)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
