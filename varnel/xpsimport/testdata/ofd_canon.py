#!/usr/bin/env python3
"""Prints a saved OFD package with its identifier numbering taken out.

usage: ofd_canon.py FILE.ofd

Every page's content follows in page order, each element as its tag and
attributes. Object IDs print as "#"; resource references (ResourceID, Font,
ColorSpace) print as the kind and SHA-256 of the resource's file, or the
resource element itself when it has no file. Two packages that differ only
in how identifiers were numbered print the same.
"""
import hashlib
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = "{http://www.ofdspec.org/2016}"
REFS = ("ResourceID", "Font", "ColorSpace")


def join(base, ref):
    ref = ref.strip()
    if ref.startswith("/"):
        return posixpath.normpath(ref.lstrip("/"))
    return posixpath.normpath(posixpath.join(base, ref))


def local(tag):
    return tag.split("}", 1)[-1]


def main():
    z = zipfile.ZipFile(sys.argv[1])
    names = set(z.namelist())
    out = []
    root = ET.fromstring(z.read("OFD.xml"))
    for body in root.iter(NS + "DocBody"):
        doc_root = join("", body.find(NS + "DocRoot").text)
        base = posixpath.dirname(doc_root)
        doc = ET.fromstring(z.read(doc_root))
        common = doc.find(NS + "CommonData")
        resources = {}
        for tag in ("PublicRes", "DocumentRes"):
            for r in common.findall(NS + tag):
                p = join(base, r.text)
                res = ET.fromstring(z.read(p))
                res_base = join(posixpath.dirname(p), res.get("BaseLoc", ""))
                for el in res.iter():
                    rid = el.get("ID")
                    if not rid:
                        continue
                    files = [c.text for c in el.iter() if local(c.tag) in ("MediaFile", "FontFile")]
                    if el.get("Profile"):
                        files.append(el.get("Profile"))
                    digest = ""
                    for f in files:
                        path = join(res_base, f)
                        digest += hashlib.sha256(z.read(path) if path in names else b"?").hexdigest()[:16]
                    attrs = sorted((k, v) for k, v in el.attrib.items() if k not in ("ID", "Profile"))
                    resources[rid] = "%s:%s:%s" % (local(el.tag), digest, attrs)
        for page in doc.iter(NS + "Page"):
            loc = join(base, page.get("BaseLoc"))
            out.append("page")
            for el in ET.fromstring(z.read(loc)).iter():
                attrs = []
                for k, v in sorted(el.attrib.items()):
                    if k == "ID":
                        v = "#"
                    elif k in REFS:
                        v = resources.get(v, "undeclared " + v)
                    attrs.append("%s=%s" % (k, v))
                out.append("%s %s %s" % (local(el.tag), " ".join(attrs), (el.text or "").strip()))
    print("\n".join(out))


if __name__ == "__main__":
    main()
