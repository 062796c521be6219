# fontTools dumps for the font layer's tests: one process a test, one line a
# glyph or mapping, numbers printed as integers when integral, else %.17g.
import sys
from fontTools.ttLib import TTFont


def num(v):
    return "%d" % v if float(v).is_integer() else "%.17g" % v


def scaled_composite(data):
    # True for a composite record with a scaled or transformed component.
    if data is None or len(data) < 10 or not data[0] & 0x80:
        return False
    at = 10
    while at + 4 <= len(data):
        flags = (data[at] << 8) | data[at + 1]
        if flags & 0x00C8:
            return True
        at += 4 + (4 if flags & 1 else 2)
        if not flags & 0x20:
            break
    return False


def glyf(path, face, stride):
    # Every stride-th glyph, and every glyph with a scaled component.
    f = TTFont(path, fontNumber=int(face), lazy=True)
    g = f["glyf"]
    order = f.getGlyphOrder()
    stride = int(stride)
    out = []
    for i, name in enumerate(order):
        raw = g.glyphs[name]
        data = getattr(raw, "data", None)
        if stride > 1 and i % stride and not scaled_composite(data):
            continue
        c, e, fl = g[name].getCoordinates(g)
        pts = " ".join("%s %s %d" % (num(x), num(y), fl[k] & 1) for k, (x, y) in enumerate(c))
        out.append("%d|%s|%s" % (i, " ".join(map(str, e)), pts))
    sys.stdout.write("\n".join(out) + "\n")


def hmtx(path, face):
    f = TTFont(path, fontNumber=int(face), lazy=True)
    m = f["hmtx"].metrics
    sys.stdout.write("\n".join("%d %d %d" % (i, m[n][0], m[n][1]) for i, n in enumerate(f.getGlyphOrder())) + "\n")


def decode_codepage(cp):
    # Every double-byte code that Python's codec decodes to one character.
    out = []
    for hi in range(0x81, 0xFF):
        for lo in range(0x40, 0xFF):
            try:
                d = bytes([hi, lo]).decode("cp" + cp)
            except UnicodeDecodeError:
                continue
            if len(d) == 1:
                out.append("%d %d" % ((hi << 8) | lo, ord(d)))
    sys.stdout.write("\n".join(out) + "\n")


def mac_roman():
    sys.stdout.write(" ".join(str(ord(bytes([c]).decode("mac_roman"))) for c in range(0x80, 0x100)) + "\n")


def cmap_choice(path, face, platform, encoding):
    # The mapping of the subtable fontTools chooses (getBestCmap), as code
    # glyph-id lines; the subtable the reader chose must map the same.
    f = TTFont(path, fontNumber=int(face), lazy=True)
    order = {n: i for i, n in enumerate(f.getGlyphOrder())}
    best = f.getBestCmap()
    sys.stdout.write("\n".join("%d %d" % (c, order[n]) for c, n in sorted(best.items())) + "\n")



def cff_outlines(stride, *paths):
    # Every stride-th glyph of each font: "path gid width advance|M x y L x y
    # C ... Z ..." in charstring units, with the hmtx advance.
    from fontTools.pens.recordingPen import RecordingPen
    out = []
    for path in paths:
        f = TTFont(path, lazy=True)
        cff = f["CFF "].cff
        top = cff.topDictIndex[0]
        cs = top.CharStrings
        hmtx = f["hmtx"].metrics
        for gid, name in enumerate(f.getGlyphOrder()):
            if gid % int(stride):
                continue
            pen = RecordingPen()
            c = cs[name]
            c.draw(pen)
            ops = []
            for op, args in pen.value:
                if op == "moveTo":
                    ops.append("M " + " ".join("%s %s" % (num(x), num(y)) for x, y in args))
                elif op == "lineTo":
                    ops.append("L " + " ".join("%s %s" % (num(x), num(y)) for x, y in args))
                elif op == "curveTo":
                    ops.append("C " + " ".join("%s %s" % (num(x), num(y)) for x, y in args))
                elif op in ("closePath", "endPath"):
                    ops.append("Z")
            out.append("%s %d %s %d|%s" % (path, gid, num(c.width), hmtx[name][0], " ".join(ops)))
    sys.stdout.write("\n".join(out) + "\n")


def cff_predefined():
    # SIDs of the Standard encoding by code, then the Expert and ExpertSubset charsets.
    from fontTools.cffLib import cffStandardStrings, cffIExpertStrings, cffExpertSubsetStrings
    from fontTools.encodings.StandardEncoding import StandardEncoding
    sid = {n: i for i, n in enumerate(cffStandardStrings)}
    print(" ".join(str(sid[n]) for n in StandardEncoding))
    print(" ".join(str(sid[n]) for n in cffIExpertStrings))
    print(" ".join(str(sid[n]) for n in cffExpertSubsetStrings))



def ebdt(path, face, stride):
    # Every stride-th glyph of every strike: "strike gid width height
    # bearingX bearingY advance crc", the crc over the 1-bit rows packed
    # without padding (the last byte's unused bits cleared).
    import zlib
    f = TTFont(path, fontNumber=int(face), lazy=True)
    eb, el = f["EBDT"], f["EBLC"]
    order = {n: i for i, n in enumerate(f.getGlyphOrder())}
    out = []
    for si, sd in enumerate(eb.strikeData):
        fixed = {}
        for st in el.strikes[si].indexSubTables:
            if st.indexFormat in (2, 5):
                for n in st.names:
                    fixed[n] = st.metrics
        for k, (name, g) in enumerate(sorted(sd.items(), key=lambda item: order[item[0]])):
            if k % int(stride):
                continue
            if hasattr(g, "data"):
                g.decompile()
            m = fixed.get(name) or g.metrics
            w, h = m.width, m.height
            nbits = w * h
            data = bytearray(g.imageData[: (nbits + 7) // 8])
            if nbits % 8:
                data[-1] &= (0xFF << (8 - nbits % 8)) & 0xFF
            out.append("%d %d %d %d %d %d %d %08x" % (si, order[name], w, h, m.horiBearingX, m.horiBearingY,
                                                      m.horiAdvance, zlib.crc32(bytes(data))))
    sys.stdout.write("\n".join(out) + "\n")



def odttf(*packages):
    # Every .odttf part: "package part sha256 weight|family|subfamily|full|ps",
    # de-obfuscated here with the key the part name's GUID gives.
    import hashlib
    import io
    import zipfile
    for pkg in packages:
        z = zipfile.ZipFile(pkg)
        for name in sorted(n for n in z.namelist() if n.lower().endswith(".odttf")):
            data = bytearray(z.read(name))
            guid = name.rsplit("/", 1)[-1][:36].replace("-", "")
            key = bytes.fromhex(guid)[::-1]
            for i in range(32):
                data[i] ^= key[i % 16]
            f = TTFont(io.BytesIO(bytes(data)), lazy=True)
            n = f["name"]
            fam = n.getDebugName(16) or n.getDebugName(1) or ""
            sub = (n.getDebugName(17) if n.getDebugName(16) and n.getDebugName(17) else n.getDebugName(2)) or ""
            weight = f["OS/2"].usWeightClass if "OS/2" in f else 0
            print("%s /%s %s %d|%s|%s|%s|%s" % (pkg, name, hashlib.sha256(bytes(data)).hexdigest(), weight, fam, sub,
                                                n.getDebugName(4) or "", n.getDebugName(6) or ""))


def opens(path):
    # Whether fontTools reads every table of the font file.
    f = TTFont(path)
    for tag in f.keys():
        f[tag]
    print(len(f.getGlyphOrder()))



def _deobfuscated(z, name):
    import io
    data = bytearray(z.read(name.lstrip("/")))
    if name.lower().endswith(".odttf"):
        key = bytes.fromhex(name.rsplit("/", 1)[-1][:36].replace("-", ""))[::-1]
        for i in range(32):
            data[i] ^= key[i % 16]
    return TTFont(io.BytesIO(bytes(data)), lazy=True)


def usage(pkg):
    # The glyphs each font of a package's pages draws, read independently:
    # explicit indices from Indices, other characters through the font's
    # Windows Unicode cmap. "part index glyph glyph ...", sorted.
    import posixpath
    import re
    import xml.etree.ElementTree as ET
    import zipfile
    z = zipfile.ZipFile(pkg)
    fonts, used = {}, {}
    for name in sorted(z.namelist()):
        if not name.lower().endswith(".fpage"):
            continue
        root = ET.fromstring(z.read(name))
        for g in root.iter():
            if not g.tag.endswith("}Glyphs"):
                continue
            uri = g.get("FontUri").strip()
            ref, _, frag = uri.partition("#")
            part = posixpath.normpath(ref if ref.startswith("/") else posixpath.join("/" + posixpath.dirname(name), ref))
            key = (part.lower(), int(frag or 0))
            if key[0] not in fonts:
                real = next(n for n in z.namelist() if "/" + n.lower() == key[0])
                f = _deobfuscated(z, "/" + real)
                fonts[key[0]] = ({c: f.getGlyphID(n) for c, n in f["cmap"].getcmap(3, 1).cmap.items()}, "/" + real)
            cmap = fonts[key[0]][0]
            text = g.get("UnicodeString") or ""
            if text.startswith("{}"):
                text = text[2:]
            units = text.encode("utf-16-le")
            chars = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
            pos = 0
            glyphs = used.setdefault(key, {0})
            indices = g.get("Indices") or ""
            for entry in (indices.split(";") if indices else []):
                m = re.match(r"\s*(?:\((\d+)(?::(\d+))?\))?\s*([^,]*)", entry)
                count = int(m.group(1) or 1)
                gid = m.group(3).strip()
                if gid:
                    glyphs.add(int(gid))
                elif pos < len(chars):
                    glyphs.add(cmap.get(chars[pos], 0))
                pos += count
            for c in chars[pos:]:
                glyphs.add(cmap.get(c, 0))
    for key in sorted(used, key=lambda k: (fonts[k[0]][1], k[1])):
        print("%s %d %s" % (fonts[key[0]][1], key[1], " ".join(map(str, sorted(used[key])))))


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
