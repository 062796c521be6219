# Prints the text of an OFD package, page by page in document order: the
# TextCode values of each page's content, escapes resolved, one text object
# a line. With --fonts, prints the font files the document embeds instead.
import re
import sys
import zipfile
import xml.etree.ElementTree as E

NS = '{http://www.ofdspec.org/2016}'
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
doc = E.fromstring(z.read('Doc_0/Document.xml'))
if len(sys.argv) > 2 and sys.argv[2] == '--fonts':
    for res in list(doc.iter(NS + 'PublicRes')) + list(doc.iter(NS + 'DocumentRes')):
        r = E.fromstring(z.read('Doc_0/' + res.text.strip()))
        base = r.get('BaseLoc') or ''
        for f in r.iter(NS + 'Font'):
            loc = f.find(NS + 'FontFile').text.strip()
            path = loc.lstrip('/') if loc.startswith('/') else 'Doc_0/' + (base + '/' if base else '') + loc
            assert path in names, path
            print(path)
    sys.exit(0)
for page in doc.iter(NS + 'Page'):
    content = E.fromstring(z.read('Doc_0/' + page.get('BaseLoc')))
    for t in content.iter(NS + 'TextObject'):
        s = ''.join(c.text or '' for c in t.iter(NS + 'TextCode'))
        print(re.sub(r'\\([0-9A-F]{4})', lambda m: chr(int(m.group(1), 16)), s))
