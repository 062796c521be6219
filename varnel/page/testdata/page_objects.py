#!/usr/bin/env python3
"""Independent reading of the page parts of OFD packages, for the tests.

Usage: page_objects.py CORPUS_DIR OUT_DIR

Every ZIP entry of every *.ofd file under CORPUS_DIR whose XML root element
is named "Page" (any namespace) is a page or template content part. Each is
written to OUT_DIR/NNNN.xml, and OUT_DIR/index.json lists, per part, the
package, the entry and, per layer, the graphic objects in document order as
[type, ID, [enclosing page-block IDs, outermost first]].

Only python3's zipfile and ElementTree are used. OFD namespace rule: a child
element is OFD when its namespace is empty, one of the two GB/T 33190
namespaces, or equal to its parent's namespace; other children are skipped
with their content. A later Content of the page replaces an earlier one.
"""
import json
import os
import sys
import zipfile
import xml.etree.ElementTree as ET

OFD_NS = ("http://www.ofdspec.org/2016", "http://www.ofdspec.org")
OBJECTS = ("TextObject", "PathObject", "ImageObject", "CompositeObject")


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def children(elem):
    ns, _ = split(elem.tag)
    for c in elem:
        if not isinstance(c.tag, str):
            continue  # comments, processing instructions
        cns, local = split(c.tag)
        if cns == "" or cns in OFD_NS or cns == ns:
            yield c, local


def walk(container, chain, out):
    for c, local in children(container):
        if local in OBJECTS:
            out.append([local, c.get("ID", ""), list(chain)])
        elif local == "PageBlock":
            walk(c, chain + [c.get("ID", "")], out)


def main():
    corpus, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    index = []
    for dirpath, _, files in sorted(os.walk(corpus)):
        for name in sorted(files):
            if not name.endswith(".ofd"):
                continue
            path = os.path.join(dirpath, name)
            try:
                z = zipfile.ZipFile(path)
            except zipfile.BadZipFile:
                continue
            for info in z.infolist():
                if not info.filename.lower().endswith(".xml"):
                    continue
                data = z.read(info)
                try:
                    root = ET.fromstring(data)
                except ET.ParseError:
                    continue
                if split(root.tag)[1] != "Page":
                    continue
                content = None
                for c, local in children(root):
                    if local == "Content":
                        content = c
                layers = []
                if content is not None:
                    for c, local in children(content):
                        if local == "Layer":
                            objs = []
                            walk(c, [], objs)
                            layers.append(objs)
                part = "%04d.xml" % len(index)
                with open(os.path.join(out_dir, part), "wb") as f:
                    f.write(data)
                index.append({"part": part, "package": os.path.relpath(path, corpus),
                              "entry": info.filename, "layers": layers})
    with open(os.path.join(out_dir, "index.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
