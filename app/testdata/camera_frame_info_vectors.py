"""A frame-info record packed with python's struct, as the camera driver
lays it out: driver data, the kernel buffer size and a VIDEOINFOHEADER whose
64-bit AvgTimePerFrame sits at offset 60. Prints the record's hex, then the
fields the service reads with their values."""
import struct
import sys

LAYOUT = "<16sI4i4iIIq IiiHHII iiII 8s"
record = struct.pack(LAYOUT, bytes(range(16)), 1382400, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 333333,
                     40, 1280, -720, 1, 12, 0x3231564E, 1382400, 11, 12, 13, 14, b"ABCDEFGH")
assert len(record) == 116, len(record)
assert struct.calcsize(LAYOUT) == 116
with open(sys.argv[1], "w") as out:
    out.write("record %s\n" % record.hex())
    out.write("buffer_size %d\nwidth %d\nheight %d\nbit_count %d\ncompression %d\nsize_image %d\n"
              % (1382400, 1280, -720, 12, 0x3231564E, 1382400))
    # Offsets of the fields read, from the layout itself.
    out.write("offset_buffer_size %d\n" % struct.calcsize("<16s"))
    out.write("offset_width %d\n" % struct.calcsize("<16sI4i4iIIqI"))
    out.write("offset_bit_count %d\n" % struct.calcsize("<16sI4i4iIIqIiiH"))
    out.write("offset_size_image %d\n" % struct.calcsize("<16sI4i4iIIqIiiHHI"))
