#!/usr/bin/env python3
"""Describes XPS packages (one section per argument, after a line
"== path") with zipfile and ElementTree alone, in the text form the
reader's corpus test prints: documents, pages with their declared
and actual sizes and link targets, outline entries, stories and core
properties."""
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

XPS = "http://schemas.microsoft.com/xps/2005/06"
OXPS = "http://schemas.openxps.org/oxps/v1.0"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CORE_REL = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
WS = " \t\r\n"


def quoted(s):
    out = ['"']
    for ch in s:
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ch == '\r':
            out.append('\\r')
        elif ch.isprintable():
            out.append(ch)
        elif ord(ch) < 0x10000:
            out.append('\\u%04x' % ord(ch))
        else:
            out.append('\\U%08x' % ord(ch))
    out.append('"')
    return ''.join(out)


class Package:
    def __init__(self, path):
        self.z = zipfile.ZipFile(path)
        self.names = {'/' + i.filename.lower(): i.filename for i in self.z.infolist()}

    def read(self, part):
        return self.z.read(self.names[part.lower()])

    def has(self, part):
        return part.lower() in self.names

    def xml(self, part):
        return ET.fromstring(self.read(part))

    def rels(self, source):
        if source == '/':
            name = '/_rels/.rels'
        else:
            d, f = posixpath.split(source)
            name = d + '/_rels/' + f + '.rels'
        if not self.has(name):
            return []
        return [(r.get('Type'), r.get('Target'), r.get('TargetMode', 'Internal'))
                for r in self.xml(name).iter(RELS + 'Relationship')]


def resolve(source, target):
    if target.startswith('/'):
        return posixpath.normpath(target)
    base = posixpath.dirname(source) if source != '/' else '/'
    return posixpath.normpath(posixpath.join(base, target))


def number(v):
    return float(v.strip(WS)) if v is not None else 0.0


def main(path):
    pkg = Package(path)
    out = []
    seq = None
    ns = None
    for typ, target, mode in pkg.rels('/'):
        for cand in (XPS, OXPS):
            if typ == cand + '/fixedrepresentation':
                seq, ns = resolve('/', target), cand
    out.append('format ' + ('xps' if ns == XPS else 'openxps'))
    q = '{' + ns + '}'
    docs = [resolve(seq, r.get('Source')) for r in pkg.xml(seq).iter(q + 'DocumentReference')]
    for doc in docs:
        out.append('document ' + doc)
        pages = list(pkg.xml(doc).iter(q + 'PageContent'))
        for pc in pages:
            part = resolve(doc, pc.get('Source'))
            names = [lt.get('Name') for lt in pc.iter(q + 'LinkTarget')]
            if ns == XPS:
                names = [n.strip(WS) for n in names]
            root = pkg.xml(part)
            line = 'page %s %.2f %.2f header %.2f %.2f links' % (
                part, number(pc.get('Width')), number(pc.get('Height')),
                number(root.get('Width')), number(root.get('Height')))
            out.append(line + ''.join(' ' + n for n in names))
        for typ, target, mode in pkg.rels(doc):
            if typ != ns + '/documentstructure':
                continue
            sq = '{' + ns + '/documentstructure}'
            st = pkg.xml(resolve(doc, target))
            for e in st.iter(sq + 'OutlineEntry'):
                level = int(e.get('OutlineLevel', '1').strip(WS))
                tgt = ' '.join(e.get('OutlineTarget').split())
                out.append('outline %d %s | %s' % (level, tgt, e.get('Description')))
            for story in st.iter(sq + 'Story'):
                pages = [int(r.get('Page').strip(WS)) for r in story.iter(sq + 'StoryFragmentReference')]
                out.append('story ' + story.get('StoryName') + ''.join(' %d' % p for p in pages))
    for typ, target, mode in pkg.rels('/'):
        if typ != CORE_REL:
            continue
        root = pkg.xml(resolve('/', target))
        values = {}
        for child in root:
            local = child.tag.split('}')[1]
            text = ''.join(child.itertext())
            if local in ('created', 'modified', 'lastPrinted'):
                text = text.strip(WS)
            values[local] = text
        for name in ('category', 'contentStatus', 'contentType', 'created', 'creator', 'description',
                     'identifier', 'keywords', 'language', 'lastModifiedBy', 'lastPrinted', 'modified',
                     'revision', 'subject', 'title', 'version'):
            if name in values:
                out.append('core %s=%s' % (name, quoted(values[name])))
    sys.stdout.write('== ' + path + '\n' + ''.join(line + '\n' for line in out))


if __name__ == '__main__':
    for p in sys.argv[1:]:
        main(p)
