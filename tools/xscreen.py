#!/usr/bin/env python3
"""Reads pixels and selections from the X server of $DISPLAY.

    xscreen.py pixels X,Y [X,Y ...]           the screen's pixels as RRGGBB, one a line
    xscreen.py window ID X,Y [X,Y ...]        a window's own pixels as AARRGGBB (alpha 00 for a window
                                              without an alpha channel), in window coordinates
    xscreen.py png OUT [X,Y,WIDTH,HEIGHT]     the screen (or that part of it) as an RGB PNG
    xscreen.py owned SELECTION                status 0 when a client owns the selection, else 1

While a compositing manager runs, the screen is read through the composite overlay window: reading the
root window instead makes the server paint the redirected windows into it unblended first, which shows
what no one sees and spoils the picture until the compositor paints again.
"""
import ctypes
import struct
import sys
import zlib

VP, UL, INT, UINT = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", INT), ("y", INT), ("width", INT), ("height", INT), ("border_width", INT),
                ("depth", INT), ("rest", ctypes.c_byte * 200)]


def load():
    x = ctypes.CDLL("libX11.so.6")
    composite = ctypes.CDLL("libXcomposite.so.1")
    x.XOpenDisplay.restype = VP
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = UL
    x.XDefaultRootWindow.argtypes = [VP]
    x.XDefaultScreen.argtypes = [VP]
    x.XInternAtom.restype = UL
    x.XInternAtom.argtypes = [VP, ctypes.c_char_p, INT]
    x.XGetSelectionOwner.restype = UL
    x.XGetSelectionOwner.argtypes = [VP, UL]
    x.XGetWindowAttributes.argtypes = [VP, UL, ctypes.POINTER(XWindowAttributes)]
    x.XGetImage.restype = VP
    x.XGetImage.argtypes = [VP, UL, INT, INT, UINT, UINT, UL, INT]
    x.XGetPixel.restype = UL
    x.XGetPixel.argtypes = [VP, INT, INT]
    composite.XCompositeGetOverlayWindow.restype = UL
    composite.XCompositeGetOverlayWindow.argtypes = [VP, UL]
    return x, composite


class Screen:
    def __init__(self):
        self.x, composite = load()
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise OSError("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.display)
        selection = b"_NET_WM_CM_S%d" % self.x.XDefaultScreen(self.display)
        composited = self.x.XGetSelectionOwner(self.display, self.x.XInternAtom(self.display, selection, 0))
        self.source = composite.XCompositeGetOverlayWindow(self.display, self.root) if composited else self.root

    def owned(self, selection):
        return self.x.XGetSelectionOwner(self.display, self.x.XInternAtom(self.display, selection, 0)) != 0

    def size(self, window):
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            raise OSError(f"no window {window:#x}")
        return attributes.width, attributes.height, attributes.depth

    def image(self, window, left, top, width, height):
        image = self.x.XGetImage(self.display, window, left, top, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise OSError(f"cannot read {width}x{height}+{left}+{top} of window {window:#x}")
        return lambda x, y: self.x.XGetPixel(image, x, y)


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
    if len(argv) < 3 or argv[1] not in ("pixels", "window", "png", "owned"):
        sys.exit(__doc__)
    screen = Screen()
    if argv[1] == "owned":
        sys.exit(0 if screen.owned(argv[2].encode()) else 1)
    width, height, _ = screen.size(screen.root)
    if argv[1] == "pixels":
        pixel = screen.image(screen.source, 0, 0, width, height)
        for point in argv[2:]:
            x, y = numbers(point, 2)
            print("%06X" % (pixel(x, y) & 0xFFFFFF))
    elif argv[1] == "window":
        window = int(argv[2], 0)
        width, height, depth = screen.size(window)
        pixel = screen.image(window, 0, 0, width, height)
        for point in argv[3:]:
            x, y = numbers(point, 2)
            print("%08X" % (pixel(x, y) & (0xFFFFFFFF if depth == 32 else 0xFFFFFF)))
    else:
        left, top, width, height = numbers(argv[3], 4) if len(argv) > 3 else (0, 0, width, height)
        pixel = screen.image(screen.source, left, top, width, height)
        rows = ([(pixel(x, y) >> shift) & 0xFF for x in range(width) for shift in (16, 8, 0)]
                for y in range(height))
        write_png(argv[2], width, height, rows)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (OSError, ValueError) as e:
        sys.exit(f"xscreen.py: {e}")
