#!/usr/bin/env python3
"""Checks a saved OFD package outside our reader.

usage: check_ofd.py FILE.ofd

Every XML part parses (and passes xmllint when it is installed), every page
and resource file the documents name exists, every resource a page object
refers to is declared. Prints "box B" for every page, then
"pages N paths P images I documents D".
"""
import posixpath
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

NS = "{http://www.ofdspec.org/2016}"


def fail(msg):
    print("check_ofd: " + msg)
    sys.exit(1)


def join(base, ref):
    """A package path: absolute references start at the package root."""
    ref = ref.strip()
    if ref.startswith("/"):
        return posixpath.normpath(ref.lstrip("/"))
    return posixpath.normpath(posixpath.join(base, ref))


def main():
    z = zipfile.ZipFile(sys.argv[1])
    names = set(z.namelist())
    xmllint = shutil.which("xmllint")
    for n in names:
        if n.endswith(".xml"):
            data = z.read(n)
            try:
                ET.fromstring(data)
            except ET.ParseError as e:
                fail("%s: %s" % (n, e))
            if xmllint:
                with tempfile.NamedTemporaryFile(suffix=".xml") as t:
                    t.write(data)
                    t.flush()
                    if subprocess.run([xmllint, "--noout", t.name]).returncode != 0:
                        fail("%s: xmllint" % n)
    root = ET.fromstring(z.read("OFD.xml"))
    pages = paths = images = documents = 0
    for body in root.iter(NS + "DocBody"):
        documents += 1
        doc_root = join("", body.find(NS + "DocRoot").text)
        if doc_root not in names:
            fail("missing " + doc_root)
        base = posixpath.dirname(doc_root)
        doc = ET.fromstring(z.read(doc_root))
        declared = set()
        common = doc.find(NS + "CommonData")
        res_parts = []
        for tag in ("PublicRes", "DocumentRes"):
            for r in common.findall(NS + tag):
                res_parts.append(join(base, r.text))
        for p in res_parts:
            if p not in names:
                fail("missing resource part " + p)
            res = ET.fromstring(z.read(p))
            res_base = join(posixpath.dirname(p), res.get("BaseLoc", ""))
            for el in res.iter():
                if el.get("ID"):
                    declared.add(el.get("ID"))
                if el.tag == NS + "MediaFile":
                    f = join(res_base, el.text)
                    if f not in names:
                        fail("missing media file " + f)
        for page in doc.iter(NS + "Page"):
            loc = join(base, page.get("BaseLoc"))
            if loc not in names:
                fail("missing page " + loc)
            pages += 1
            content = ET.fromstring(z.read(loc))
            box = content.find(NS + "Area/" + NS + "PhysicalBox")
            if box is None:
                box = common.find(NS + "PageArea/" + NS + "PhysicalBox")
            print("box " + (box.text.strip() if box is not None else "-"))
            for el in content.iter():
                if el.tag == NS + "PathObject":
                    paths += 1
                if el.tag == NS + "ImageObject":
                    images += 1
                    if el.get("ResourceID") not in declared:
                        fail("%s: undeclared image %s" % (loc, el.get("ResourceID")))
                for attr in ("ColorSpace", "Font", "DrawParam"):
                    v = el.get(attr)
                    if v and v not in declared:
                        fail("%s: undeclared %s %s" % (loc, attr, v))
    print("pages %d paths %d images %d documents %d" % (pages, paths, images, documents))


if __name__ == "__main__":
    main()
