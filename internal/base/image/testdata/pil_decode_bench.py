#!/usr/bin/python3
"""PIL's decode throughput to RGBA over the files of a folder, by format."""
import os
import sys
import time

from PIL import Image

folder = sys.argv[1]
by = {}
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), "rb").read()
    try:
        im = Image.open(os.path.join(folder, name))
        fmt = im.format.lower()
        if fmt == "tiff":
            continue
        Image.open(os.path.join(folder, name)).convert("RGBA")
        by.setdefault(fmt, []).append((os.path.join(folder, name), im.width * im.height))
    except Exception:  # noqa: BLE001
        pass
for fmt, files in sorted(by.items()):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        px = 0
        for path, n in files:
            Image.open(path).convert("RGBA").tobytes()
            px += n
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    print("PIL %s: %.1f MP/s (%d files)" % (fmt, px / best / 1e6, len(files)))
