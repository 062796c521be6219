#!/usr/bin/python3
"""Writes PNG, GIF and BMP files of every kind into a folder, with the pixels
ImageMagick decodes from each as straight RGBA beside them (file.rgba, 8 or
16 bits MSB first), and prints file<TAB>depth<TAB>width<TAB>height per file.
16-bit BMP channels are computed here from the raw file instead, as
value * 255 / max truncated (ImageMagick replicates bits)."""
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

out = sys.argv[1]
rnd = random.Random(7)
W, H = 23, 17


def noise(mode, w=W, h=H, maxv=255):
    im = Image.new(mode, (w, h))
    bands = len(im.getbands())
    im.putdata([tuple(rnd.randint(0, maxv) for _ in range(bands)) if bands > 1 else rnd.randint(0, maxv)
                for _ in range(w * h)])
    return im


def magick(path, depth, frame=""):
    raw = path + ".rgba"
    subprocess.run(["convert", path + frame, "-depth", str(depth), "-endian", "MSB", "rgba:" + raw], check=True)
    print("%s\t%d\t%d\t%d" % (path, depth, W, H))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(name, bits, color_type, rows, plte=None, trns=None):
    """A PNG at a bit depth PIL and ImageMagick will not write; rows of samples."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        acc, n = 0, 0
        for v in row:
            acc = acc << bits | v
            n += bits
            if n == 8:
                raw.append(acc)
                acc, n = 0, 0
        if n:
            raw.append(acc << (8 - n))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), bits, color_type, 0, 0, 0))
    if plte is not None:
        data += chunk(b"PLTE", bytes(plte))
    if trns is not None:
        data += chunk(b"tRNS", trns if isinstance(trns, bytes) else struct.pack(">H", trns))
    data += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    p = os.path.join(out, name)
    open(p, "wb").write(data)
    return p


def save(name, im, **kw):
    p = os.path.join(out, name)
    im.save(p, **kw)
    return p


# PNG: grey at every depth, with and without a transparent grey; palettes with
# tRNS; grey-alpha; RGB with a transparent colour; RGBA; 16-bit; interlaced.
magick(save("g8.png", noise("L")), 8)
for bits in (1, 2, 4):
    for trns in (None, 1):
        name = "g%d%s.png" % (bits, "t" if trns is not None else "")
        magick(write_png(name, bits, 0, [[rnd.randint(0, (1 << bits) - 1) for _ in range(W)] for _ in range(H)],
                         trns=trns), 8)
    magick(write_png("p%d.png" % bits, bits, 3, [[rnd.randint(0, (1 << bits) - 1) for _ in range(W)] for _ in range(H)],
                     plte=[rnd.randint(0, 255) for _ in range(3 << bits)], trns=bytes([7, 200])), 8)
gt = noise("L", maxv=3)
gt = gt.point(lambda v: v * 85)
magick(save("gtrns.png", gt, transparency=170), 8)
p16 = os.path.join(out, "g16.png")
subprocess.run(["convert", "-size", "%dx%d" % (W, H), "gradient:#102030-#f0e0d0", "-colorspace", "gray", "-depth", "16",
                p16], check=True)
magick(p16, 16)
pal = noise("P", maxv=40)
pal.putpalette([rnd.randint(0, 255) for _ in range(41 * 3)])
magick(save("p8trns.png", pal, transparency=bytes([0, 128, 255] + [255] * 38)), 8)
magick(save("la.png", noise("LA")), 8)
rgb = noise("RGB", maxv=3).point(lambda v: v * 85)
magick(save("rgbtrns.png", rgb, transparency=(85, 170, 255)), 8)
magick(save("rgba.png", noise("RGBA")), 8)
p = os.path.join(out, "rgba16.png")
subprocess.run(["convert", "-size", "%dx%d" % (W, H), "gradient:#10203040-#f0e0d0c0", "-depth", "16", p], check=True)
magick(p, 16)
p = os.path.join(out, "rgb16.png")
subprocess.run(["convert", "-size", "%dx%d" % (W, H), "plasma:", "-depth", "16", "-type", "TrueColor", p], check=True)
magick(p, 16)
p = os.path.join(out, "interlaced.png")
subprocess.run(["convert", save("tmp.png", noise("RGBA")), "-interlace", "PNG", p], check=True)
magick(p, 8)

# GIF: a palette with a transparent index, and an interlaced one.
g = noise("P", maxv=30)
g.putpalette([rnd.randint(0, 255) for _ in range(31 * 3)])
magick(save("t.gif", g, transparency=3), 8, "[0]")
p = os.path.join(out, "interlaced.gif")
subprocess.run(["convert", os.path.join(out, "t.gif"), "-interlace", "GIF", p], check=True)
magick(p, 8, "[0]")

# BMP: 24-bit, 8-bit and 1-bit palettes, 32-bit with alpha bit fields.
magick(save("rgb24.bmp", noise("RGB")), 8)
p8 = noise("P", maxv=200)
p8.putpalette([rnd.randint(0, 255) for _ in range(201 * 3)])
magick(save("p8.bmp", p8), 8)
magick(save("b1.bmp", noise("1", maxv=1)), 8)
p = os.path.join(out, "argb8888.bmp")
subprocess.run(["convert", save("tmp.png", noise("RGBA")), "-define", "bmp:subtype=ARGB8888", p], check=True)
magick(p, 8)

# 16-bit bit fields: the oracle computes the channels from the raw file.
for sub, alpha in (("RGB565", False), ("ARGB1555", True), ("ARGB4444", True)):
    p = os.path.join(out, sub + ".bmp")
    src = save("tmp.png", noise("RGBA" if alpha else "RGB"))
    args = ["convert", src, "-type", "TrueColorAlpha" if alpha else "TrueColor", "-define", "bmp:subtype=" + sub, p]
    subprocess.run(args, check=True)
    d = open(p, "rb").read()
    off, info = struct.unpack("<I", d[10:14])[0], struct.unpack("<I", d[14:18])[0]
    w, h = struct.unpack("<ii", d[18:26])
    masks = list(struct.unpack("<4I", d[54:70]))
    if info < 56:
        masks[3] = 0
    stride = ((w * 16 + 31) // 32) * 4
    rows = []
    for y in range(abs(h)):
        stored = y if h < 0 else abs(h) - 1 - y
        row = bytearray()
        for x in range(w):
            v = struct.unpack("<H", d[off + stride * stored + 2 * x: off + stride * stored + 2 * x + 2])[0]
            for m in masks:
                if m == 0:
                    row.append(255)
                    continue
                shift = (m & -m).bit_length() - 1
                row.append(((v & m) >> shift) * 255 // (m >> shift))
        rows.append(bytes(row))
    open(p + ".rgba", "wb").write(b"".join(rows))
    print("%s\t8\t%d\t%d" % (p, w, abs(h)))
os.remove(os.path.join(out, "tmp.png"))
