"""Writes the tray's 16 x 16, 32-bit icon (a filled disc) as an .ico file."""
import struct
import sys


def main():
    size = 16
    pixels = bytearray()
    for y in range(size - 1, -1, -1):  # bottom-up rows
        for x in range(size):
            inside = (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.5 ** 2
            pixels += bytes((0xD0, 0x70, 0x20, 0xFF)) if inside else bytes(4)
    mask = bytes(size * 4)  # 1 bit per pixel, rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + image)


if __name__ == "__main__":
    main()
