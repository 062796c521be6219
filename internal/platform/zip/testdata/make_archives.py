#!/usr/bin/env python3
"""Builds the ZIP archives that the reader tests open.

Usage: make_archives.py OUTDIR

Well-formed archives come from Python's own zipfile module; damaged ones
(bad CRC-32, truncated or overlong data, odd data descriptors, unknown
methods) are assembled field by field below, so that each holds exactly one
fault. Entry contents are made by content(name), which the C++ tests
reproduce (see ExpectedContent in reader_test.cc).
"""

import io
import os
import struct
import sys
import zipfile
import zlib


def content(name, size):
    """Deterministic text-like bytes: 'name:i\\n' lines cut to size."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += ("%s:%d\n" % (name, i)).encode()
        i += 1
    return bytes(out[:size])


def deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


DOS_DATE = ((2021 - 1980) << 9) | (3 << 5) | 4  # 2021-03-04
DOS_TIME = (5 << 11) | (6 << 5) | (8 // 2)  # 05:06:08


class Entry:
    def __init__(self, name, data, method=8, **kw):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.payload = kw.get("payload")
        if self.payload is None:
            self.payload = deflate(data) if method == 8 else data
        self.crc = kw.get("crc", zlib.crc32(data))
        self.usize = kw.get("usize", len(data))
        self.csize = kw.get("csize", len(self.payload))
        self.flags = kw.get("flags", 0)
        # None, "sig", "nosig", "sig64"
        self.descriptor = kw.get("descriptor")
        self.desc_crc = kw.get("desc_crc", self.crc)
        self.extra = kw.get("extra", b"")
        self.comment = kw.get("comment", b"")
        self.dos_date = kw.get("dos_date", DOS_DATE)
        self.dos_time = kw.get("dos_time", DOS_TIME)
        self.creator = kw.get("creator", (3 << 8) | 20)
        self.external = kw.get("external", 0o100644 << 16)
        self.local_offset_delta = kw.get("local_offset_delta", 0)
        if self.descriptor:
            self.flags |= 0x08


def build(entries, comment=b"", prefix=b""):
    """Assembles an archive; offsets are relative to the archive's start."""
    body = bytearray()
    central = bytearray()
    for e in entries:
        offset = len(body)
        lcrc, lcs, lus = e.crc, e.csize, e.usize
        if e.descriptor:
            lcrc, lcs, lus = 0, 0, 0
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method,
                            e.dos_time, e.dos_date, lcrc, lcs, lus,
                            len(e.name), len(e.extra))
        body += e.name + e.extra + e.payload
        if e.descriptor == "sig":
            body += struct.pack("<IIII", 0x08074B50, e.desc_crc, e.csize, e.usize)
        elif e.descriptor == "nosig":
            body += struct.pack("<III", e.desc_crc, e.csize, e.usize)
        elif e.descriptor == "sig64":
            body += struct.pack("<IIQQ", 0x08074B50, e.desc_crc, e.csize, e.usize)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.creator, 20,
                               e.flags, e.method, e.dos_time, e.dos_date, e.crc,
                               e.csize, e.usize, len(e.name), len(e.extra),
                               len(e.comment), 0, 0, e.external,
                               offset + e.local_offset_delta)
        central += e.name + e.extra + e.comment
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                      len(central), len(body), len(comment))
    return prefix + bytes(body) + bytes(central) + end + comment


def write(outdir, name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


class Unseekable(io.RawIOBase):
    """An output without seek, which makes zipfile write data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)

    def seekable(self):
        return False

    def tell(self):
        return len(self.buf)

    def seek(self, *a):
        raise OSError("unseekable")


def basic_entries(z):
    def info(name, method, **kw):
        zi = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        zi.compress_type = method
        zi.external_attr = 0o100644 << 16
        for k, v in kw.items():
            setattr(zi, k, v)
        return zi

    z.writestr(info("stored.txt", zipfile.ZIP_STORED), content("stored.txt", 1000))
    z.writestr(info("deflated.txt", zipfile.ZIP_DEFLATED), content("deflated.txt", 50000),
               compresslevel=9)
    d = info("dir/", zipfile.ZIP_STORED)
    d.external_attr = (0o40755 << 16) | 0x10
    z.writestr(d, b"")
    z.writestr(info("dir/empty.txt", zipfile.ZIP_STORED), b"")
    z.writestr(info("名字/Ünïcode.txt", zipfile.ZIP_DEFLATED), content("unicode", 3000))
    z.writestr(info("commented.txt", zipfile.ZIP_DEFLATED, comment=b"entry comment"),
               content("commented.txt", 10))
    z.writestr(info("big.bin", zipfile.ZIP_DEFLATED), content("big.bin", 3 << 20))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)

    # Stored, deflated, a directory, an empty file, a UTF-8 name, comments.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        basic_entries(z)
        z.comment = b"archive comment"
    basic = buf.getvalue()
    write(outdir, "basic.zip", basic)

    # The same behind 1000 bytes of something else (a self-extracting stub).
    write(outdir, "prefixed.zip", b"\x7fELF" + b"x" * 996 + basic)
    # Cut in the middle: no end record.
    write(outdir, "truncated_file.zip", basic[: len(basic) // 2])

    # Data descriptors (with signatures) for every entry.
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as z:
        basic_entries(z)
    write(outdir, "descriptor.zip", bytes(out.buf))

    # ZIP64: lowered limits make zipfile use ZIP64 sizes, offsets and end
    # records on a small archive; the plain end record is then saturated by
    # hand, as writers of really large archives leave it.
    saved = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 1000, 2
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("a.txt", (2021, 3, 4, 5, 6, 8)), content("a.txt", 5000))
        zi = zipfile.ZipInfo("b.txt", (2021, 3, 4, 5, 6, 8))
        zi.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(zi, content("b.txt", 20000))
        z.writestr(zipfile.ZipInfo("c.txt", (2021, 3, 4, 5, 6, 8)), content("c.txt", 1500))
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved
    data = bytearray(buf.getvalue())
    eocd = data.rfind(b"PK\x05\x06")
    struct.pack_into("<HHII", data, eocd + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    write(outdir, "zip64.zip", bytes(data))
    write(outdir, "prefixed_zip64.zip", b"stub" * 100 + bytes(data))

    # More than 65,535 entries: a ZIP64 end record with a saturated count.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for i in range(70000):
            z.writestr(zipfile.ZipInfo("f%05d" % i, (2021, 3, 4, 5, 6, 8)), b"%d" % i)
    write(outdir, "many.zip", buf.getvalue())

    text = content("t", 4000)

    # Descriptors without signature, and with 8-byte sizes.
    write(outdir, "descriptor_forms.zip", build([
        Entry("nosig.txt", text, descriptor="nosig"),
        Entry("sig64.txt", text, descriptor="sig64"),
        Entry("stored_nosig.txt", text, method=0, descriptor="nosig"),
    ]))

    # One fault per archive.
    write(outdir, "bad_crc_deflate.zip", build([Entry("x", text, crc=zlib.crc32(text) ^ 1)]))
    write(outdir, "bad_crc_stored.zip", build([Entry("x", text, method=0, crc=zlib.crc32(text) ^ 1)]))
    write(outdir, "bad_crc_descriptor.zip",
          build([Entry("x", text, descriptor="sig", desc_crc=zlib.crc32(text) ^ 1)]))
    # Central CRC wrong but the descriptor agrees with it: the data decides.
    write(outdir, "bad_crc_both.zip",
          build([Entry("x", text, descriptor="sig", crc=5, desc_crc=5)]))
    full = deflate(text)
    write(outdir, "truncated_deflate.zip",
          build([Entry("x", text, payload=full[: len(full) // 2])]))
    write(outdir, "short_stored.zip",
          build([Entry("x", text, method=0, payload=text[:3000], usize=4000)]))
    write(outdir, "long_deflate.zip", build([Entry("x", text, usize=3999)]))
    write(outdir, "long_stored.zip", build([Entry("x", text, method=0, usize=3999)]))
    write(outdir, "corrupt_deflate.zip",
          build([Entry("x", text, payload=b"\xff" * 64)]))
    write(outdir, "method99.zip", build([Entry("x", text, method=99, payload=text)]))
    write(outdir, "zero_crc.zip", build([Entry("x", text, crc=0)]))
    write(outdir, "bad_local_offset.zip", build([Entry("x", text, local_offset_delta=7)]))
    write(outdir, "dir_with_size.zip",
          build([Entry("d/", b"", method=0, usize=5, csize=0, payload=b"")]))
    # The DEFLATE stream ends on its own, but the recorded compressed size
    # puts the data descriptor past the end of the file.
    write(outdir, "descriptor_missing.zip",
          build([Entry("x", text, descriptor="sig", csize=1 << 20)]))
    write(outdir, "not_a_zip.bin", b"this is not a zip archive at all" * 40)

    # Extended timestamp 2021-03-04 05:06:08 UTC with MS-DOS fields written in
    # local time at UTC+08:00 (13:06:08).
    ts = 1614834368
    ext = struct.pack("<HHBI", 0x5455, 5, 1, ts)
    dos_time_plus8 = (13 << 11) | (6 << 5) | (8 // 2)
    # NTFS times: 2009-02-13 23:31:30.5 UTC in 100 ns ticks since 1601.
    ntfs_ticks = (1234567890 + 11644473600) * 10_000_000 + 5_000_000
    ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, ntfs_ticks, 0, 0)
    write(outdir, "times.zip", build([
        Entry("ext_plus8.txt", b"a", extra=ext, dos_time=dos_time_plus8),
        Entry("ext_only.txt", b"b", extra=ext, dos_time=0, dos_date=0),
        Entry("dos_only.txt", b"c"),
        Entry("ntfs.txt", b"d", extra=ntfs, dos_time=0, dos_date=0),
    ]))


if __name__ == "__main__":
    main()
