#!/usr/bin/env python3
"""Prints, for each OFD package named on the command line, what python's
zipfile and ElementTree count: one line per package with the number of
DocBody entries of OFD.xml followed by the number of pages of each document
(the Page children of the last Pages child of its Document.xml root, with the
namespace rule of OFD: a child counts when it is in no namespace, in one of
the two OFD namespaces or in its parent's namespace). A document whose
Document.xml cannot be read gives "x"; a package whose OFD.xml cannot be read
gives the line "error"."""
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

OFD_NS = {"", "http://www.ofdspec.org/2016", "http://www.ofdspec.org"}


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def children(parent, local):
    parent_ns = split(parent.tag)[0]
    for c in parent:
        if not isinstance(c.tag, str):
            continue
        ns, name = split(c.tag)
        if name == local and (ns in OFD_NS or ns == parent_ns):
            yield c


def page_count(z, doc_root):
    ref = doc_root.strip().replace("\\", "/").lstrip("/")
    path = posixpath.normpath(ref)
    try:
        root = ET.fromstring(z.read(path))
    except Exception:
        return "x"
    if split(root.tag)[1] != "Document":
        return "x"
    pages = list(children(root, "Pages"))
    if not pages:
        return "0"
    return str(len(list(children(pages[-1], "Page"))))


for path in sys.argv[1:]:
    try:
        z = zipfile.ZipFile(path)
        root = ET.fromstring(z.read("OFD.xml"))
    except Exception:
        print("error")
        continue
    counts = []
    for body in children(root, "DocBody"):
        doc_root = ""
        for c in children(body, "DocRoot"):
            doc_root = c.text or ""
        counts.append(page_count(z, doc_root))
    print(" ".join([str(len(counts))] + counts))
