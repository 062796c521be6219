#!/usr/bin/env python3
"""Lists a ZIP archive with Python's zipfile, for comparison with our reader.

Usage: dump_zip.py ARCHIVE OUTDIR

Writes OUTDIR/index.tsv: first the line "comment <hex>", then one line per
entry in central directory order with tab-separated fields
  index name_hex comment_hex method flags creator_version reader_version
  crc32 compressed_size uncompressed_size external_attrs extra_hex
and the entry's bytes, as zipfile reads them, in OUTDIR/<index>.bin.
"""

import os
import sys
import zipfile


def main():
    archive, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    with zipfile.ZipFile(archive) as z, open(os.path.join(outdir, "index.tsv"), "w") as idx:
        idx.write("comment\t%s\n" % z.comment.hex())
        for i, zi in enumerate(z.infolist()):
            # zipfile decodes names; give back the bytes as stored.
            raw_name = zi.orig_filename.encode("utf-8" if zi.flag_bits & 0x800 else "cp437")
            idx.write("\t".join(str(x) for x in [
                i, raw_name.hex(), zi.comment.hex(), zi.compress_type, zi.flag_bits,
                (zi.create_system << 8) | zi.create_version, zi.extract_version,
                zi.CRC, zi.compress_size, zi.file_size, zi.external_attr,
                zi.extra.hex()]) + "\n")
            with open(os.path.join(outdir, "%d.bin" % i), "wb") as f:
                f.write(z.read(zi))


if __name__ == "__main__":
    main()
