#!/usr/bin/env python3
"""Prints "<package>\t<pages>" for every OFD package under a folder: the
number of Pages/Page entries summed over the Document.xml of every DocBody,
read with zipfile and ElementTree alone."""
import glob
import os
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile


def local(tag):
    return tag.rsplit('}', 1)[-1]


def main(root):
    for path in sorted(glob.glob(os.path.join(root, '**', '*.ofd'), recursive=True)):
        try:
            z = zipfile.ZipFile(path)
            names = {n.lower(): n for n in z.namelist()}
            ofd = ET.fromstring(z.read(names['ofd.xml']))
            total = 0
            for el in ofd.iter():
                if local(el.tag) != 'DocRoot':
                    continue
                target = posixpath.normpath(el.text.strip().lstrip('/')).lower()
                doc = ET.fromstring(z.read(names[target]))
                pages = [c for c in doc if local(c.tag) == 'Pages']
                total += sum(1 for p in pages[0] if local(p.tag) == 'Page') if pages else 0
            print(f'{os.path.relpath(path, root)}\t{total}')
        except Exception as exc:  # a package the reference cannot read is left out
            print(f'# {path}: {exc}', file=sys.stderr)


if __name__ == '__main__':
    main(sys.argv[1])
