#!/usr/bin/env python3
"""Prints, for each OFD package named on the command line, one JSON line with
what python's zipfile and ElementTree read for its first document:

  "docinfo":     the DocInfo texts of the first DocBody of OFD.xml (each the
                 direct text of its last child of that name), "Keywords" (the
                 text of every Keyword child) and "CustomDatas" (name and text
                 of every CustomData child, or null without CustomDatas);
  "attachments": null without an attachment list, else the list's entries
                 (inline in Document.xml, or read from the list part) with
                 their ID and the package path their FileLoc names;
  "pages":       for every page of the page list: its ID, the package path of
                 its part, its header (Area boxes, Template references and
                 PageRes texts of the root's children before Content) and the
                 number of annotations its index entries name (index PageIDs
                 matched to page IDs by number, as 007 and 7).

A child counts when it is in no namespace, in one of the two OFD namespaces
or in its parent's namespace. A package that cannot be read gives
{"error": "..."}."""
import json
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


def children(parent, local=None):
    parent_ns = split(parent.tag)[0]
    for c in parent:
        if not isinstance(c.tag, str):
            continue
        ns, name = split(c.tag)
        if (local is None or name == local) and (ns in OFD_NS or ns == parent_ns):
            yield c


def last(parent, local):
    found = None
    for c in children(parent, local):
        found = c
    return found


def text(e):
    """The character data directly inside e."""
    if e is None:
        return ""
    out = e.text or ""
    for c in e:
        out += c.tail or ""
    return out


def attr(e, name):
    return e.attrib.get(name, "")


def resolve(owner, ref):
    """A reference resolved against the folder of the part `owner`."""
    ref = ref.strip(" \t\r\n").replace("\\", "/")
    if not ref:
        return ""
    if ref.startswith("/"):
        return posixpath.normpath(ref).lstrip("/")
    folder = posixpath.dirname(owner.replace("\\", "/").lstrip("/"))
    return posixpath.normpath(posixpath.join(folder, ref)).lstrip("/")


def canon(i):
    s = i.strip(" \t\r\n")
    if not s or not s.isdigit() or not s.isascii():
        return None
    n = int(s)
    if n < 1 or n > 4294967295:
        return None
    return str(n)


def docinfo(body):
    info = last(body, "DocInfo")
    out = {}
    for name in ["DocID", "Title", "Author", "Subject", "Abstract", "CreationDate", "ModDate", "DocUsage", "Cover",
                 "Creator", "CreatorVersion"]:
        out[name] = text(last(info, name)) if info is not None else ""
    kw = last(info, "Keywords") if info is not None else None
    out["Keywords"] = [text(k) for k in children(kw, "Keyword")] if kw is not None else []
    cd = last(info, "CustomDatas") if info is not None else None
    out["CustomDatas"] = None if cd is None else [[attr(c, "Name"), text(c)] for c in children(cd, "CustomData")]
    return out


def attachments(z, doc_path, doc):
    node = last(doc, "Attachments")
    if node is None:
        return None
    inline = list(children(node, "Attachment"))
    if inline:
        return [{"id": attr(a, "ID"), "path": resolve(doc_path, text(last(a, "FileLoc")))} for a in inline]
    loc = text(node)
    if not loc.strip():
        return None
    part = resolve(doc_path, loc)
    root = ET.fromstring(z.read(part))
    return [{"id": attr(a, "ID"), "path": resolve(part, text(last(a, "FileLoc")))}
            for a in children(root, "Attachment")]


def header(z, path):
    root = ET.fromstring(z.read(path))
    area, templates, res = {}, [], []
    for c in children(root):
        name = split(c.tag)[1]
        if name == "Content":
            break
        if name == "Area":
            for box in ["PhysicalBox", "ApplicationBox", "ContentBox", "BleedBox"]:
                b = last(c, box)
                if b is not None:
                    area[box] = text(b)
        elif name == "Template":
            templates.append([attr(c, "TemplateID"), attr(c, "ZOrder")])
        elif name == "PageRes":
            res.append(text(c))
    return {"area": area, "templates": templates, "pageres": res}


def annotation_counts(z, doc_path, doc, page_ids):
    counts = {}
    loc = text(last(doc, "Annotations"))
    if not loc.strip():
        return counts
    index_path = resolve(doc_path, loc)
    try:
        index = ET.fromstring(z.read(index_path))
    except KeyError:
        return counts
    by_canon = {}
    for pid in page_ids:
        c = canon(pid)
        if c is not None:
            by_canon[c] = pid
    for entry in children(index, "Page"):
        pid = attr(entry, "PageID")
        c = canon(pid)
        if c is not None and c in by_canon:
            pid = by_canon[c]
        file_path = resolve(index_path, text(last(entry, "FileLoc")))
        try:
            part = ET.fromstring(z.read(file_path))
        except KeyError:
            continue
        counts[pid] = counts.get(pid, 0) + len(list(children(part, "Annot")))
    return counts


def package(path):
    z = zipfile.ZipFile(path)
    ofd = ET.fromstring(z.read("OFD.xml"))
    body = next(children(ofd, "DocBody"))
    doc_path = resolve("OFD.xml", text(last(body, "DocRoot")))
    doc = ET.fromstring(z.read(doc_path))
    out = {"docinfo": docinfo(body), "attachments": attachments(z, doc_path, doc), "pages": []}
    pages_node = None
    for p in children(doc, "Pages"):
        pages_node = p
    pages = list(children(pages_node, "Page")) if pages_node is not None else []
    counts = annotation_counts(z, doc_path, doc, [attr(p, "ID") for p in pages])
    for p in pages:
        part = resolve(doc_path, attr(p, "BaseLoc"))
        entry = {"id": attr(p, "ID"), "path": part, "annots": counts.get(attr(p, "ID"), 0)}
        try:
            entry.update(header(z, part))
        except Exception as e:  # noqa: BLE001 - reported, not fatal
            entry["error"] = str(e)
        out["pages"].append(entry)
    return out


for arg in sys.argv[1:]:
    try:
        print(json.dumps(package(arg), ensure_ascii=False))
    except Exception as e:  # noqa: BLE001 - one line per package whatever happens
        print(json.dumps({"error": str(e)}))
