#!/usr/bin/env python3
"""Compares the first cell of each raster-tile pattern on page 1 of an OFD
with the same place of mutool's rendering of the XPS it came from.

usage: tile_vs_mutool.py FILE.xps FILE.ofd WORKDIR

For every Pattern whose cell holds one ImageObject, the cell image is
scaled to the cell's size at 96 dpi, laid over white and compared with the
page area the pattern's CTM puts the first cell on. Prints one line
"REFLECT diff D" per pattern, D the mean absolute channel difference
(0..255); exits 2 when the tools are missing.
"""
import io
import os
import posixpath
import shutil
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

try:
    from PIL import Image, ImageChops, ImageStat
except ImportError:
    sys.exit(2)

NS = "{http://www.ofdspec.org/2016}"
DPI = 96.0


def px(mm):
    return mm / 25.4 * DPI


def join(base, ref):
    ref = ref.strip()
    if ref.startswith("/"):
        return posixpath.normpath(ref.lstrip("/"))
    return posixpath.normpath(posixpath.join(base, ref))


def media(z):
    """Resource ID to the image bytes it names."""
    out = {}
    root = ET.fromstring(z.read("OFD.xml"))
    doc_root = join("", root.find(NS + "DocBody/" + NS + "DocRoot").text)
    base = posixpath.dirname(doc_root)
    common = ET.fromstring(z.read(doc_root)).find(NS + "CommonData")
    for tag in ("PublicRes", "DocumentRes"):
        for r in common.findall(NS + tag):
            p = join(base, r.text)
            res = ET.fromstring(z.read(p))
            res_base = join(posixpath.dirname(p), res.get("BaseLoc", ""))
            for m in res.iter(NS + "MultiMedia"):
                out[m.get("ID")] = z.read(join(res_base, m.find(NS + "MediaFile").text))
    return out, base, doc_root


def main():
    xps, ofd, work = sys.argv[1:4]
    if not shutil.which("mutool"):
        sys.exit(2)
    page_png = os.path.join(work, "mutool_page1.png")
    subprocess.run(["mutool", "draw", "-q", "-r", str(int(DPI)), "-o", page_png, xps, "1"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    page = Image.open(page_png).convert("RGB")
    z = zipfile.ZipFile(ofd)
    images, base, doc_root = media(z)
    doc = ET.fromstring(z.read(doc_root))
    first = doc.find(NS + "Pages/" + NS + "Page")
    content = ET.fromstring(z.read(join(base, first.get("BaseLoc"))))
    for pat in content.iter(NS + "Pattern"):
        cell = list(pat.find(NS + "CellContent"))
        if len(cell) != 1 or cell[0].tag != NS + "ImageObject":
            continue
        a, b, c, d, e, f = (float(v) for v in pat.get("CTM").split())
        w, h = float(pat.get("Width")), float(pat.get("Height"))
        size = (round(px(w * a)), round(px(h * d)))
        tile = Image.open(io.BytesIO(images[cell[0].get("ResourceID")])).convert("RGBA").resize(size, Image.BILINEAR)
        over = Image.new("RGBA", size, (255, 255, 255, 255))
        over.alpha_composite(tile)
        x, y = round(px(e)), round(px(f))
        want = page.crop((x, y, x + size[0], y + size[1]))
        diff = ImageStat.Stat(ImageChops.difference(over.convert("RGB"), want)).mean
        print("%s diff %.2f" % (pat.get("ReflectMethod", "Normal"), sum(diff) / 3))


if __name__ == "__main__":
    main()
