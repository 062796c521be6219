#!/usr/bin/env python3
"""Times the Info-ZIP tools on the data that zip_bench.cc measures.

Usage: bench_external.py CORPUS_OFD_DIR DUMP_DIR [REPEATS]

DUMP_DIR is what platform_zip_bench writes with VARNEL_ZIP_BENCH_DUMP set:
files/ (the generated entries) and generated.zip (our archive of them).
Prints MB/s (10^6 bytes of uncompressed data per second, best of REPEATS,
process start-up included) for:
  - `unzip -p` over every corpus package, and over generated.zip;
  - `zip -6` of files/ (images stored with -n .jpg, as our writer stores
    them), with the compressed size over the input size.
"""

import glob
import os
import subprocess
import sys
import tempfile
import time
import zipfile


def best_time(cmd, repeats, cwd=None):
    best = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best


def uncompressed(path):
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist())


def main():
    corpus, dump = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5

    packages = sorted(glob.glob(os.path.join(corpus, "**", "*.ofd"), recursive=True))
    total_bytes = sum(uncompressed(p) for p in packages)
    total_time = sum(best_time(["unzip", "-p", p], repeats) for p in packages)
    print("unzip -p corpus: %d packages, %.1f MB, %.3f s, %.1f MB/s" %
          (len(packages), total_bytes / 1e6, total_time, total_bytes / 1e6 / total_time))

    gen = os.path.join(dump, "generated.zip")
    gen_bytes = uncompressed(gen)
    t = best_time(["unzip", "-p", gen], repeats)
    print("unzip -p generated.zip: %.1f MB, %.3f s, %.1f MB/s" % (gen_bytes / 1e6, t, gen_bytes / 1e6 / t))

    files = os.path.join(dump, "files")
    in_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(files) for f in fs)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "z.zip")
        best = None
        for _ in range(repeats):
            if os.path.exists(out):
                os.remove(out)
            t0 = time.perf_counter()
            subprocess.run(["zip", "-q", "-6", "-r", "-n", ".jpg", out, "."], cwd=files, check=True)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        size = os.path.getsize(out)
    print("zip -6 files/: %.1f MB in, %.3f s, %.1f MB/s, ratio %.4f" %
          (in_bytes / 1e6, best, in_bytes / 1e6 / best, size / in_bytes))


if __name__ == "__main__":
    main()
