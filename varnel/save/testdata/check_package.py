#!/usr/bin/env python3
"""Independent check of a saved OFD package.

Reads the package with zipfile and ElementTree only and confirms that every
part the package refers to exists, that every resource identifier a page
(or template page) refers to is declared, and that no declared resource is
missing its file. Prints one line per problem; exit status 1 when there is
any, 0 otherwise.

usage: check_package.py PACKAGE.ofd
"""
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = "{http://www.ofdspec.org/2016}"
REF_ATTRS = ("Font", "DrawParam", "ImageMask", "ResourceID", "Substitution", "ColorSpace", "Relative")


def local(tag):
    return tag.split("}", 1)[-1]


def resolve(owner, base, ref):
    ref = ref.strip().replace("\\", "/")
    if not ref:
        return ""
    if ref.startswith("/"):
        return posixpath.normpath(ref.lstrip("/"))
    if base:
        if base.startswith("/"):
            folder = base.lstrip("/")
        else:
            folder = posixpath.join(posixpath.dirname(owner), base)
    else:
        folder = posixpath.dirname(owner)
    return posixpath.normpath(posixpath.join(folder, ref))


def main(path):
    problems = []
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    if z.testzip() is not None:
        problems.append("corrupt entry %s" % z.testzip())

    def parse(name):
        if name not in names:
            problems.append("missing part %s" % name)
            return None
        try:
            return ET.fromstring(z.read(name))
        except ET.ParseError as e:
            problems.append("malformed XML in %s: %s" % (name, e))
            return None

    ofd = parse("OFD.xml")
    if ofd is None:
        return problems
    for body in ofd.iter(NS + "DocBody"):
        declared = {}  # identifier -> kind, per document: identifiers are scoped by document
        root_el = body.find(NS + "DocRoot")
        doc_name = posixpath.normpath(root_el.text.strip().lstrip("/"))
        doc = parse(doc_name)
        if doc is None:
            continue
        common = doc.find(NS + "CommonData")
        res_files = []
        for tag in ("PublicRes", "DocumentRes"):
            for el in common.findall(NS + tag):
                res_files.append(resolve(doc_name, "", el.text))
        for rf in res_files:
            res = parse(rf)
            if res is None:
                continue
            base = res.get("BaseLoc", "")
            for el in res.iter():
                kind = local(el.tag)
                rid = el.get("ID")
                if rid is None or kind in ("Res",):
                    continue
                declared[rid.strip()] = kind
                for fattr in ("MediaFile", "FontFile", "Profile"):
                    loc = el.get(fattr)
                    child = el.find(NS + fattr)
                    if child is not None and child.text:
                        loc = child.text
                    if loc:
                        target = resolve(rf, base, loc)
                        if target not in names:
                            problems.append("resource %s in %s: missing file %s" % (rid, rf, target))
        contents = []
        for tp in common.findall(NS + "TemplatePage"):
            contents.append(resolve(doc_name, "", tp.get("BaseLoc")))
            declared[tp.get("ID").strip()] = "TemplatePage"
        for page in doc.find(NS + "Pages").findall(NS + "Page"):
            contents.append(resolve(doc_name, "", page.get("BaseLoc")))
        for c in contents:
            page = parse(c)
            if page is None:
                continue
            for el in page.iter():
                for a in REF_ATTRS:
                    v = el.get(a)
                    if v is None:
                        continue
                    for ident in v.split():
                        key = ident.lstrip("0") or ident
                        if key not in declared and ident not in declared:
                            problems.append("%s: %s %s of %s is not declared" % (c, a, ident, local(el.tag)))
                tid = el.get("TemplateID")
                if tid is not None and tid.strip() not in declared:
                    problems.append("%s: template %s is not declared" % (c, tid))
    return problems


if __name__ == "__main__":
    found = main(sys.argv[1])
    for p in found:
        print(p)
    sys.exit(1 if found else 0)
