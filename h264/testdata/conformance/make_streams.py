#!/usr/bin/env python3
"""Makes the decoder's stored conformance streams and their references.

Each stream is a raw H.264 (Annex B) file made by Debian's ffmpeg with
libx264 from testsrc2 frames, one per coding feature, and beside it the
reference: `ffmpeg -threads 1 -i FILE -fflags +bitexact -f framemd5 -` of the
same file (the lines `h264_framemd5 FILE` prints), the MD5 of every decoded
picture's cropped yuv420p planes. The decoder's tests decode the stored
files and compare with the stored MD5s, so
the ground does not move when a new x264 or ffmpeg arrives and a fault that
both a new encoder and a new reference decoder shared would still show; the
tests that make their streams at test time stay as a second check.

Run it once when the set changes, from anywhere:
    python3 h264/testdata/conformance/make_streams.py
It rewrites every NAME.264 and NAME.framemd5 of this folder and prints the
versions of the tools that made them (keep that line in the commit message).
The streams stay small: few frames, small sizes, so the whole set is a few
hundred kilobytes.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# A textured strip panning 200 pixels a frame, whose co-located vectors in
# temporal direct prediction pass 2048 quarter samples.
PAN = (",geq=lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)',"
       "crop=1024:64:x=n*200:y=0")

# Frames woven from two moments of testsrc2, top or bottom field first.
WEAVE_TOP = ",tinterlace=mode=interleave_top"
WEAVE_BOTTOM = ",tinterlace=mode=interleave_bottom"

# name, x264 parameters (CQMFILE: every weight 255), size, frames, filters after testsrc2, encoder options
STREAMS = [
    # CAVLC I and P
    ("baseline", "bframes=0:keyint=3", "352x288", 3, "", "-profile:v baseline"),
    ("transform_8x8_jvt", "cabac=0:bframes=0:8x8dct=1:cqm=jvt:keyint=3", "176x144", 5, "", ""),
    ("weights_255_qp51", "cabac=0:bframes=0:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144", 3, "", ""),
    ("weightp_1", "cabac=0:bframes=0:weightp=1", "176x144", 8, ",fade=in:0:8", ""),
    ("weightp_2", "cabac=0:bframes=0:weightp=2", "176x144", 8, ",fade=in:0:8", ""),
    ("four_refs", "cabac=0:bframes=0:ref=4:keyint=12", "176x144", 8, "", ""),
    ("twenty_slices", "cabac=0:bframes=0:slices=20", "320x320", 3, "", ""),
    ("one_mb_slices", "cabac=0:bframes=0:slice-max-mbs=1", "256x64", 3, "", ""),
    ("constrained_intra", "cabac=0:bframes=0:constrained-intra=1:keyint=4", "176x144", 6, "", ""),
    ("cropped", "cabac=0:bframes=0", "98x62", 4, "", ""),
    ("no_deblock", "cabac=0:bframes=0:no-deblock=1", "176x144", 4, "", ""),
    ("deblock_offsets", "cabac=0:bframes=0:deblock=3,-2", "176x144", 4, "", ""),
    # CAVLC B
    ("b_spatial", "cabac=0:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 10, "", ""),
    ("b_temporal", "cabac=0:bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 10, "", ""),
    ("b_weightb_implicit", "cabac=0:bframes=3:b-adapt=0:direct=temporal:weightb=1", "176x144", 9, ",fade=in:0:9", ""),
    ("b_pyramid", "cabac=0:bframes=3:b-adapt=0:b-pyramid=normal:ref=3:direct=spatial", "176x144", 13, "", ""),
    ("b_8x8_cqm", "cabac=0:bframes=3:b-adapt=0:8x8dct=1:cqm=jvt:direct=temporal", "176x144", 9, "", ""),
    ("b_slices_cropped", "cabac=0:bframes=2:b-adapt=0:slices=3:direct=spatial", "98x62", 7, "", ""),
    ("b_fast_pan", "cabac=0:bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:"
     "level=5.1:qp=30", "2816x64", 9, PAN, ""),
    # CABAC
    ("cabac_i_p", "bframes=0:keyint=4", "176x144", 6, "", ""),
    ("cabac_transform_8x8_jvt", "bframes=0:8x8dct=1:cqm=jvt:keyint=3", "176x144", 5, "", ""),
    ("cabac_weights_255_qp51", "bframes=0:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144", 3, "", ""),
    ("cabac_weightp_2", "bframes=0:weightp=2", "176x144", 8, ",fade=in:0:8", ""),
    ("cabac_four_refs", "bframes=0:ref=4:keyint=12", "176x144", 8, "", ""),
    ("cabac_one_mb_slices", "bframes=0:slice-max-mbs=1", "256x64", 3, "", ""),
    ("cabac_cropped", "bframes=0", "98x62", 4, "", ""),
    ("cabac_b_spatial", "bframes=3:b-adapt=0:direct=spatial", "176x144", 9, "", ""),
    ("cabac_b_temporal_8x8_slices", "bframes=3:b-adapt=0:direct=temporal:8x8dct=1:slices=3", "176x144", 9, "", ""),
    ("cabac_weightb", "bframes=3:b-adapt=0:weightb=1", "176x144", 9, ",fade=in:0:9", ""),
    ("cabac_weightp_2_b", "bframes=3:b-adapt=0:weightp=2", "176x144", 9, ",fade=in:0:9", ""),
    ("cabac_b_pyramid", "bframes=3:b-adapt=0:b-pyramid=normal:ref=3", "176x144", 13, "", ""),
    ("cabac_high_720p", "bframes=3:b-adapt=0:keyint=8:qp=36", "1280x720", 3, "", "-profile:v high"),
    # CAVLC frames in macroblock pairs (single-pass only), without the loop
    # filter, from frames woven of two moments (field pairs beside frame
    # pairs); Main or High profile as in the decoder's MBAFF tables.
    ("mbaff_i_tff", "cabac=0:interlaced=1:keyint=1:no-deblock=1", "176x144", 3, WEAVE_TOP, "-profile:v main"),
    ("mbaff_i_slices", "cabac=0:interlaced=1:keyint=1:no-deblock=1:slices=8", "176x144", 2, WEAVE_TOP,
     "-profile:v main"),
    ("mbaff_p_refs_weightp", "cabac=0:interlaced=1:bframes=0:no-deblock=1:ref=4:weightp=2", "176x144", 8,
     ",fade=in:0:16" + WEAVE_TOP, "-profile:v main"),
    ("mbaff_p_bff_8x8dct", "cabac=0:interlaced=1:bff=1:bframes=0:no-deblock=1:8x8dct=1:ref=2", "176x144", 6,
     WEAVE_BOTTOM, "-profile:v high"),
    ("mbaff_b_spatial_slices", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:slices=4:ref=2",
     "176x144", 9, WEAVE_TOP, "-profile:v main"),
    ("mbaff_b_spatial_bff_weights",
     "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:weightb=1:weightp=2", "176x144", 9,
     ",fade=in:0:18" + WEAVE_BOTTOM, "-profile:v main"),
    ("mbaff_b_constrained_intra",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2", "176x144", 9,
     WEAVE_TOP, "-profile:v main"),
    ("mbaff_b_temporal_refs", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=4",
     "176x144", 9, WEAVE_TOP, "-profile:v main"),
    ("mbaff_b_temporal_bff_8x8dct",
     "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:8x8dct=1:b-pyramid=normal:ref=3",
     "176x144", 9, WEAVE_BOTTOM, "-profile:v high"),
    # The same coded with CABAC, and one stream through the loop filter.
    ("mbaff_cabac_i_slices", "interlaced=1:keyint=1:no-deblock=1:slices=8", "176x144", 2, WEAVE_TOP,
     "-profile:v main"),
    ("mbaff_cabac_p_bff_8x8dct", "interlaced=1:bff=1:bframes=0:no-deblock=1:8x8dct=1:ref=2", "176x144", 6,
     WEAVE_BOTTOM, "-profile:v high"),
    ("mbaff_cabac_b_spatial_weights", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:weightb=1:weightp=2",
     "176x144", 9, ",fade=in:0:18" + WEAVE_TOP, "-profile:v main"),
    ("mbaff_cabac_b_temporal_bff_refs", "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=4",
     "176x144", 9, WEAVE_BOTTOM, "-profile:v main"),
    ("mbaff_cabac_b_deblocked_slices", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:slices=4:deblock=-2,1:ref=2",
     "176x144", 9, WEAVE_TOP, "-profile:v main"),
]


def write_cqm_file(path):
    lists = ["INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA", "INTER4X4_CHROMAU",
             "INTER4X4_CHROMAV", "INTRA8X8_LUMA", "INTER8X8_LUMA"]
    with open(path, "w") as out:
        for k, name in enumerate(lists):
            out.write(f"{name} =\n{','.join(['255'] * (16 if k < 6 else 64))}\n\n")


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as scratch:
        cqm = os.path.join(scratch, "cqm255.txt")
        write_cqm_file(cqm)
        for name, params, size, frames, filters, options in STREAMS:
            stream = os.path.join(HERE, name + ".264")
            run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 f"testsrc2=size={size}:rate=25{filters}", "-frames:v", str(frames), "-pix_fmt", "yuv420p",
                 "-c:v", "libx264", *options.split(), "-x264-params", params.replace("CQMFILE", cqm),
                 "-f", "h264", stream])
            with open(os.path.join(HERE, name + ".framemd5"), "w") as out:
                subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                "-i", stream, "-fflags", "+bitexact", "-f", "framemd5", "-"],
                               check=True, stdout=out, stdin=subprocess.DEVNULL)
    total = sum(os.path.getsize(os.path.join(HERE, n + ".264")) for n, *_ in STREAMS)
    version = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.splitlines()[0]
    x264 = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libx264-164"], capture_output=True, text=True)
    print(f"{len(STREAMS)} streams, {total} bytes; made by {version}, libx264 {x264.stdout or 'unknown'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
