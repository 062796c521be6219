#!/usr/bin/env python3
"""Builds a small XPS package with zipfile from a JSON description.

usage: make_xps.py OUT.xps SPEC.json

SPEC: {"documents": [{"pages": [{"width": 816, "height": 1056,
                                  "hint": [w, h] or null, "body": "<Path .../>"}],
                      "structure": "<DocumentStructure ...>" or null}],
       "files": {"/Resources/font.ttf": "/path/on/disk"},
       "required": {"/Documents/1/Pages/1.fpage": ["/Resources/font.ttf"]},
       "core": "<cp:coreProperties ...>" or null}
"""
import json
import sys
import zipfile

NS = "http://schemas.microsoft.com/xps/2005/06"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    parts = {}
    ct = ('<?xml version="1.0" encoding="UTF-8"?>'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
          '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
          '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
          '<Default Extension="struct" ContentType="application/vnd.ms-package.xps-documentstructure+xml"/>'
          '<Default Extension="core" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
          '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
          '<Default Extension="png" ContentType="image/png"/>'
          '<Default Extension="icc" ContentType="application/vnd.ms-color.iccprofile"/>'
          '</Types>')
    parts["[Content_Types].xml"] = ct
    root_rels = ['<Relationship Id="R1" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" '
                 'Target="/FixedDocumentSequence.fdseq"/>']
    if spec.get("core"):
        parts["docProps/core.core"] = spec["core"]
        root_rels.append('<Relationship Id="R2" Type="http://schemas.openxmlformats.org/package/2006/'
                         'relationships/metadata/core-properties" Target="/docProps/core.core"/>')
    parts["_rels/.rels"] = '<Relationships xmlns="%s">%s</Relationships>' % (REL, "".join(root_rels))
    refs = []
    for d, doc in enumerate(spec["documents"], start=1):
        refs.append('<DocumentReference Source="/Documents/%d/FixedDocument.fdoc"/>' % d)
        pcs = []
        for p, page in enumerate(doc["pages"], start=1):
            name = "/Documents/%d/Pages/%d.fpage" % (d, p)
            hint = page.get("hint")
            attrs = ' Width="%s" Height="%s"' % (hint[0], hint[1]) if hint else ""
            pcs.append('<PageContent Source="%s"%s/>' % (name, attrs))
            parts[name[1:]] = ('<FixedPage xmlns="%s" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" '
                               'Width="%s" Height="%s" xml:lang="en-US"%s>%s</FixedPage>'
                               % (NS, page.get("width", 816), page.get("height", 1056), page.get("attrs", ""),
                                  page.get("body", "")))
        parts["Documents/%d/FixedDocument.fdoc" % d] = '<FixedDocument xmlns="%s">%s</FixedDocument>' % (NS, "".join(pcs))
        if doc.get("structure"):
            parts["Documents/%d/Structure/doc.struct" % d] = doc["structure"]
            parts["Documents/%d/_rels/FixedDocument.fdoc.rels" % d] = (
                '<Relationships xmlns="%s"><Relationship Id="S1" '
                'Type="http://schemas.microsoft.com/xps/2005/06/documentstructure" '
                'Target="/Documents/%d/Structure/doc.struct"/></Relationships>' % (REL, d))
    for name, path in spec.get("files", {}).items():
        with open(path, "rb") as f:
            parts[name.lstrip("/")] = f.read()
    for page, targets in spec.get("required", {}).items():
        d, base = page.rsplit("/", 1)
        rels = "".join('<Relationship Id="F%d" Type="http://schemas.microsoft.com/xps/2005/06/required-resource" '
                       'Target="%s"/>' % (i, t) for i, t in enumerate(targets))
        parts["%s/_rels/%s.rels" % (d.lstrip("/"), base)] = '<Relationships xmlns="%s">%s</Relationships>' % (REL, rels)
    parts["FixedDocumentSequence.fdseq"] = '<FixedDocumentSequence xmlns="%s">%s</FixedDocumentSequence>' % (NS, "".join(refs))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


if __name__ == "__main__":
    main()
