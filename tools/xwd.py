#!/usr/bin/env python3
"""Reads the screen dumps of xwd (ZPixmap, 24 or 32 bits per pixel, as X servers write them).

    xwd.py pixels DUMP X,Y [X,Y ...]       prints each pixel as RRGGBB, one a line (AARRGGBB for a
                                            dump of a 32-bit window, whose pixels carry alpha)
    xwd.py png DUMP OUT [X,Y,WIDTH,HEIGHT]  writes the dump (or that part of it) as an RGB PNG
"""
import struct
import sys
import zlib

HEADER = struct.Struct(">25I")


class Dump:
    def __init__(self, data):
        fields = HEADER.unpack_from(data)
        (header_size, version, pixmap_format, depth, self.width, self.height, _xoffset, byte_order,
         _unit, _bit_order, _pad, self.bpp, self.stride, _class, red, green, blue, _bits, _entries,
         colours) = fields[:20]
        if version != 7 or pixmap_format != 2 or self.bpp not in (24, 32):
            raise ValueError("not a 24 or 32 bit ZPixmap dump of xwd")
        self.order = "little" if byte_order == 0 else "big"
        self.masks = (red, green, blue)
        if depth == 32:
            self.masks = ((0xFFFFFFFF & ~(red | green | blue)),) + self.masks
        self.shifts = tuple((m & -m).bit_length() - 1 for m in self.masks)
        self.pixels = data[header_size + colours * 12:]
        if len(self.pixels) < self.stride * self.height:
            raise ValueError("the dump is cut short")

    def rgb(self, x, y):
        """The pixel's channels: red, green, blue, with alpha first for a 32-bit dump."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise ValueError(f"{x},{y} lies outside the {self.width}x{self.height} dump")
        size = self.bpp // 8
        at = y * self.stride + x * size
        value = int.from_bytes(self.pixels[at:at + size], self.order)
        return tuple((value & m) >> s for m, s in zip(self.masks, self.shifts))


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def numbers(text, count):
    values = [int(v) for v in text.split(",")]
    if len(values) != count:
        raise ValueError(f"'{text}' is not {count} numbers separated by commas")
    return values


def main(argv):
    if len(argv) < 3 or argv[1] not in ("pixels", "png"):
        sys.exit(__doc__)
    with open(argv[2], "rb") as f:
        dump = Dump(f.read())
    if argv[1] == "pixels":
        for point in argv[3:]:
            x, y = numbers(point, 2)
            print("".join("%02X" % c for c in dump.rgb(x, y)))
        return
    left, top, width, height = numbers(argv[4], 4) if len(argv) > 4 else (0, 0, dump.width, dump.height)
    rows = ([c for x in range(left, left + width) for c in dump.rgb(x, y)[-3:]] for y in range(top, top + height))
    write_png(argv[3], width, height, rows)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (OSError, ValueError) as e:
        sys.exit(f"xwd.py: {e}")
