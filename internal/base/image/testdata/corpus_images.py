#!/usr/bin/python3
"""Extracts the image parts of the OFD and XPS packages of a corpus folder and
prints what PIL sees in each: file<TAB>format<TAB>width<TAB>height<TAB>mode,
or file<TAB>!<TAB>error when PIL cannot open it."""
import hashlib
import io
import os
import sys
import zipfile

from PIL import Image

corpus, out = sys.argv[1], sys.argv[2]
MAGIC = (b"\xff\xd8", b"\x89PNG", b"GIF8", b"BM", b"II*\x00", b"MM\x00*")
n = 0
seen = set()
for root, _, files in sorted(os.walk(corpus)):
    for name in sorted(files):
        if not name.lower().endswith((".ofd", ".xps", ".oxps")):
            continue
        try:
            z = zipfile.ZipFile(os.path.join(root, name))
            infos = z.infolist()
        except Exception:
            continue
        for info in infos:
            if info.file_size > 8 << 20 or not info.filename or info.is_dir():
                continue
            try:
                data = z.read(info)
            except Exception:
                continue
            if not data.startswith(MAGIC):
                continue
            digest = hashlib.sha256(data).digest()
            if digest in seen:
                continue
            seen.add(digest)
            n += 1
            path = os.path.join(out, "%04d" % n)
            with open(path, "wb") as f:
                f.write(data)
            try:
                im = Image.open(io.BytesIO(data))
                print("%s\t%s\t%d\t%d\t%s" % (path, im.format, im.width, im.height, im.mode))
            except Exception as e:  # noqa: BLE001
                print("%s\t!\t%s" % (path, str(e).replace("\t", " ")))
