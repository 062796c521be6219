#!/usr/bin/env python3
"""Counts the Canvas, Path and Glyphs elements of every page of XPS
packages (one section per argument, after a line "== path"), with
zipfile and ElementTree alone: the page markup and the remote resource
dictionaries it names, each dictionary once per page. One line per page:
"page <index> <part> canvas <n> path <n> glyphs <n>"."""
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

XPS = "http://schemas.microsoft.com/xps/2005/06"
OXPS = "http://schemas.openxps.org/oxps/v1.0"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
WS = " \t\r\n"


class Package:
    def __init__(self, path):
        self.z = zipfile.ZipFile(path)
        self.names = {'/' + i.filename.lower(): i.filename for i in self.z.infolist()}

    def xml(self, part):
        return ET.fromstring(self.z.read(self.names[part.lower()]))


def resolve(source, target):
    target = target.strip(WS)
    if target.startswith('/'):
        return posixpath.normpath(target)
    return posixpath.normpath(posixpath.join(posixpath.dirname(source), target))


def pages(pkg):
    rels = pkg.xml('/_rels/.rels')
    seq = None
    for r in rels.iter(RELS + 'Relationship'):
        if r.get('Type', '').endswith('/fixedrepresentation'):
            seq = resolve('/', r.get('Target'))
    out = []
    for ref in pkg.xml(seq):
        doc = resolve(seq, ref.get('Source'))
        for pc in pkg.xml(doc):
            out.append(resolve(doc, pc.get('Source')))
    return out


def count(root, ns, counts):
    for e in root.iter():
        for name in ('Canvas', 'Path', 'Glyphs'):
            if e.tag == '{%s}%s' % (ns, name):
                counts[name] += 1


def main():
    for path in sys.argv[1:]:
        print('== ' + path)
        pkg = Package(path)
        for i, part in enumerate(pages(pkg)):
            root = pkg.xml(part)
            ns = root.tag[1:].split('}')[0]
            counts = {'Canvas': 0, 'Path': 0, 'Glyphs': 0}
            count(root, ns, counts)
            seen = set()
            for d in root.iter('{%s}ResourceDictionary' % ns):
                src = d.get('Source')
                if src is None:
                    continue
                remote = resolve(part, src)
                if remote.lower() in seen:
                    continue
                seen.add(remote.lower())
                count(pkg.xml(remote), ns, counts)
            print('page %d %s canvas %d path %d glyphs %d' % (i, part, counts['Canvas'], counts['Path'],
                                                              counts['Glyphs']))


main()
