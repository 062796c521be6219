#!/usr/bin/env python3
"""Prints, for each OFD package named on the command line, what python's
zipfile and ElementTree read from its OFD.xml: one line per package with the
number of DocBody entries followed by each DocBody's DocRoot text in hex
(the last DocRoot child, empty when absent), separated by blanks. A package
whose OFD.xml cannot be read gives the line "error"."""
import sys
import xml.etree.ElementTree as ET
import zipfile

OFD_NS = {"", "http://www.ofdspec.org/2016", "http://www.ofdspec.org"}


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def accepted(child, parent_ns):
    ns, _ = split(child.tag)
    return ns in OFD_NS or ns == parent_ns


for path in sys.argv[1:]:
    try:
        with zipfile.ZipFile(path) as z:
            root = ET.fromstring(z.read("OFD.xml"))
    except Exception:
        print("error")
        continue
    root_ns, _ = split(root.tag)
    fields = []
    for body in root:
        if split(body.tag)[1] != "DocBody" or not accepted(body, root_ns):
            continue
        body_ns = split(body.tag)[0]
        doc_root = ""
        for c in body:
            if split(c.tag)[1] == "DocRoot" and accepted(c, body_ns):
                doc_root = c.text or ""
        fields.append(doc_root.encode("utf-8").hex())
    print(" ".join([str(len(fields))] + fields))
