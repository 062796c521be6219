#!/usr/bin/env python3
"""Reads OFD.xml of every OFD package under a folder with zipfile and
ElementTree, independently of the project's own code.

Usage: ofd_xml_reference.py CORPUS_DIR OUT_DIR

For every package whose OFD.xml could be read, OUT_DIR/NNNNN.xml holds the
bytes of OFD.xml, and OUT_DIR/index.tsv has one line
  NNNNN <TAB> hex(package path) <TAB> DocBody count <TAB> hex(DocRoot 1) <TAB> ...
where a DocBody is a child of the root named DocBody in no namespace, an OFD
namespace or the root's own namespace, and its DocRoot is the concatenated
character data directly inside its last such DocRoot child ("" without one).
Packages that are not readable, or whose OFD.xml ElementTree rejects, are
listed on stderr and left out.
"""
import os
import sys
import zipfile
import xml.etree.ElementTree as ET

OFD_NS = ("http://www.ofdspec.org/2016", "http://www.ofdspec.org")


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def accepted(ns, parent_ns):
    return ns == "" or ns in OFD_NS or ns == parent_ns


def direct_text(e):
    return (e.text or "") + "".join(c.tail or "" for c in e)


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    packages = []
    for root, _, files in os.walk(corpus):
        packages += [os.path.join(root, f) for f in files if f.lower().endswith(".ofd")]
    packages.sort()
    n = 0
    with open(os.path.join(out, "index.tsv"), "w", encoding="ascii") as index:
        for pkg in packages:
            rel = os.path.relpath(pkg, corpus)
            try:
                with zipfile.ZipFile(pkg) as z:
                    data = z.read("OFD.xml")
                root = ET.fromstring(data)
            except Exception as e:  # noqa: BLE001 - any unreadable package is left out
                print(f"skip {rel}: {e}", file=sys.stderr)
                continue
            root_ns, _ = split(root.tag)
            roots = []
            for body in root:
                if not isinstance(body.tag, str):
                    continue
                ns, local = split(body.tag)
                if local != "DocBody" or not accepted(ns, root_ns):
                    continue
                doc_root = ""
                for child in body:
                    if not isinstance(child.tag, str):
                        continue
                    cns, clocal = split(child.tag)
                    if clocal == "DocRoot" and accepted(cns, ns):
                        doc_root = direct_text(child)
                roots.append(doc_root)
            name = f"{n:05d}"
            with open(os.path.join(out, name + ".xml"), "wb") as f:
                f.write(data)
            fields = [name, rel.encode("utf-8").hex(), str(len(roots))]
            fields += [r.encode("utf-8").hex() for r in roots]
            index.write("\t".join(fields) + "\n")
            n += 1


if __name__ == "__main__":
    main()
