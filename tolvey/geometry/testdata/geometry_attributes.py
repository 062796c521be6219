# Lists the geometry and glyph attribute values of every XPS package under a
# folder, read with python's zipfile and ElementTree: one record per line,
# fields separated by U+001F: package path, part name, kind (Data, Figures,
# Glyphs), and the values (Glyphs: Indices, UnicodeString, CaretStops), each
# "=" and the value, or "-" when absent. Values are percent-escaped for %,
# LF, CR and U+001F.
import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

SEP = "\x1f"
PIECE = re.compile(r"^(.*)/\[(\d+)\](\.last)?\.piece$", re.I)


def esc(v):
    if v is None:
        return "-"
    return "=" + v.replace("%", "%25").replace("\n", "%0A").replace("\r", "%0D").replace(SEP, "%1F")


def read(z, name):
    try:
        return z.read(name)
    except Exception:  # broken packages are the package reader's business
        return None


def parts(z):
    pieces = {}
    for info in z.infolist():
        m = PIECE.match(info.filename)
        if m:
            pieces.setdefault(m.group(1), []).append((int(m.group(2)), info.filename))
        else:
            data = read(z, info.filename)
            if data is not None:
                yield info.filename, data
    for name, items in pieces.items():
        chunks = [read(z, n) for _, n in sorted(items)]
        if all(c is not None for c in chunks):
            yield name, b"".join(chunks)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main(root):
    out = sys.stdout
    for dirpath, _, files in sorted(os.walk(root)):
        for f in sorted(files):
            if not f.lower().endswith((".xps", ".oxps")):
                continue
            path = os.path.join(dirpath, f)
            try:
                z = zipfile.ZipFile(path)
            except Exception:
                continue
            with z:
                for name, data in parts(z):
                    if not name.lower().endswith((".fpage", ".dict", ".xaml")):
                        continue
                    try:
                        tree = ET.fromstring(data)
                    except Exception:
                        continue
                    for el in tree.iter():
                        if not isinstance(el.tag, str):
                            continue
                        tag = local(el.tag)
                        rel = os.path.relpath(path, root)
                        if tag == "Path" and "Data" in el.attrib:
                            out.write(SEP.join([rel, name, "Data", esc(el.attrib["Data"])]) + "\n")
                        elif tag == "PathGeometry" and "Figures" in el.attrib:
                            out.write(SEP.join([rel, name, "Figures", esc(el.attrib["Figures"])]) + "\n")
                        elif tag == "Glyphs":
                            a = el.attrib
                            out.write(SEP.join([rel, name, "Glyphs", esc(a.get("Indices")), esc(a.get("UnicodeString")),
                                                esc(a.get("CaretStops"))]) + "\n")


main(sys.argv[1])
