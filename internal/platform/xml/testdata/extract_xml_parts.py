#!/usr/bin/env python3
"""Writes every XML part of every OFD package under a folder to numbered files.

Usage: extract_xml_parts.py CORPUS_DIR OUT_DIR

OUT_DIR/NNNNN.xml holds the bytes of one part; OUT_DIR/index.tsv lists
"NNNNN<TAB>package path relative to CORPUS_DIR<TAB>entry name" per part.
Packages that are not readable ZIP archives, and entries that cannot be
read, are skipped with a note on stderr.
"""
import os
import sys
import zipfile


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    packages = []
    for root, _, files in os.walk(corpus):
        for f in files:
            if f.lower().endswith(".ofd"):
                packages.append(os.path.join(root, f))
    packages.sort()
    n = 0
    with open(os.path.join(out, "index.tsv"), "w", encoding="utf-8") as index:
        for pkg in packages:
            rel = os.path.relpath(pkg, corpus)
            try:
                z = zipfile.ZipFile(pkg)
            except Exception as e:  # noqa: BLE001 - any unreadable package is skipped
                print(f"skip {rel}: {e}", file=sys.stderr)
                continue
            with z:
                for info in z.infolist():
                    if not info.filename.lower().endswith(".xml"):
                        continue
                    try:
                        data = z.read(info)
                    except Exception as e:  # noqa: BLE001
                        print(f"skip {rel}!{info.filename}: {e}", file=sys.stderr)
                        continue
                    name = f"{n:05d}.xml"
                    with open(os.path.join(out, name), "wb") as fh:
                        fh.write(data)
                    entry = info.filename.replace("\t", " ").replace("\n", " ")
                    index.write(f"{n:05d}\t{rel}\t{entry}\n")
                    n += 1
    print(n)


if __name__ == "__main__":
    main()
