#!/usr/bin/env python3
"""Independent RFC 8010 decoder used to cross-check the IPP encoder.

Reads one IPP message from the file named on the command line (or stdin) and
prints one header line, then one line per attribute:

    <group tag hex> <TAB> <name> <TAB> <value tag hex> <TAB> <values>

Values are joined with ","; integers and enums in decimal, booleans as
true/false, resolutions as 300x300dpi, ranges as 1-999, text as is and
collections as {member=value member=value} (nested as needed). The
decoder is strict: wrong value lengths, names inside collections, bad
nesting, missing end tag or trailing bytes make it exit with status 1 and a
message on stderr.
"""
import struct
import sys


class DecodeError(Exception):
    pass


class Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise DecodeError("truncated at offset %d (need %d bytes)" % (self.pos, n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def peek(self):
        if self.pos >= len(self.data):
            raise DecodeError("missing end-of-attributes tag")
        return self.data[self.pos]


TEXT_TAGS = {0x30, 0x35, 0x36, 0x41, 0x42, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}


def value_text(tag, raw):
    if tag in (0x21, 0x23):
        if len(raw) != 4:
            raise DecodeError("integer/enum of %d bytes" % len(raw))
        return str(struct.unpack(">i", raw)[0])
    if tag == 0x22:
        if len(raw) != 1 or raw[0] not in (0, 1):
            raise DecodeError("bad boolean %r" % raw)
        return "true" if raw[0] else "false"
    if tag == 0x32:
        if len(raw) != 9:
            raise DecodeError("resolution of %d bytes" % len(raw))
        x, y, units = struct.unpack(">iib", raw)
        unit = {3: "dpi", 4: "dpcm"}.get(units)
        if unit is None:
            raise DecodeError("bad resolution units %d" % units)
        return "%dx%d%s" % (x, y, unit)
    if tag == 0x33:
        if len(raw) != 8:
            raise DecodeError("rangeOfInteger of %d bytes" % len(raw))
        lo, hi = struct.unpack(">ii", raw)
        return "%d-%d" % (lo, hi)
    if tag in TEXT_TAGS:
        return raw.decode("utf-8")
    if 0x10 <= tag <= 0x1F:  # out-of-band values carry no bytes
        if raw:
            raise DecodeError("out-of-band value with %d bytes" % len(raw))
        return "<oob 0x%02x>" % tag
    raise DecodeError("unexpected value tag 0x%02x" % tag)


def read_record(cur):
    tag = cur.u8()
    name = cur.take(cur.u16()).decode("utf-8")
    raw = cur.take(cur.u16())
    return tag, name, raw


def read_collection(cur, raw):
    """Reads the members after a begCollection record up to its endCollection."""
    if raw:
        raise DecodeError("begCollection with a value")
    members = []
    member = None
    while True:
        if cur.peek() < 0x10:
            raise DecodeError("delimiter inside a collection")
        tag, name, raw = read_record(cur)
        if name:
            raise DecodeError("record name %r inside a collection" % name)
        if tag == 0x37:
            if raw:
                raise DecodeError("endCollection with a value")
            if member is not None and not member[1]:
                raise DecodeError("member %r without a value" % member[0])
            return "{" + " ".join("%s=%s" % (n, ",".join(v)) for n, v in members) + "}"
        if tag == 0x4A:
            if member is not None and not member[1]:
                raise DecodeError("member %r without a value" % member[0])
            if not raw:
                raise DecodeError("empty member name")
            member = (raw.decode("utf-8"), [])
            members.append(member)
            continue
        if member is None:
            raise DecodeError("member value before any member name")
        member[1].append(read_collection(cur, raw) if tag == 0x34 else value_text(tag, raw))


def dump(data):
    cur = Cursor(data)
    major, minor, code, req = struct.unpack(">BBHi", cur.take(8))
    out = ["version %d.%d code 0x%04x request %d" % (major, minor, code, req)]
    group = None
    attr = None  # [group, name, tag, values]
    attrs = []
    while True:
        t = cur.peek()
        if t == 0x03:
            cur.u8()
            break
        if t < 0x10:
            cur.u8()
            group = t
            attr = None
            continue
        if group is None:
            raise DecodeError("attribute before any group")
        tag, name, raw = read_record(cur)
        if tag in (0x37, 0x4A):
            raise DecodeError("0x%02x outside a collection" % tag)
        value = read_collection(cur, raw) if tag == 0x34 else value_text(tag, raw)
        if name:
            attr = [group, name, tag, [value]]
            attrs.append(attr)
        else:
            if attr is None:
                raise DecodeError("additional value without an attribute")
            attr[3].append(value)
    if cur.pos != len(data):
        raise DecodeError("%d bytes after the end tag" % (len(data) - cur.pos))
    for g, name, tag, values in attrs:
        out.append("0x%02x\t%s\t0x%02x\t%s" % (g, name, tag, ",".join(values)))
    return out


def main():
    data = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
    try:
        lines = dump(data)
    except (DecodeError, UnicodeDecodeError) as e:
        sys.stderr.write("ipp_dump: %s\n" % e)
        return 1
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
