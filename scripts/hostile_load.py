#!/usr/bin/env python3
"""The printer as an attacker on the same network would try it.

Each check starts a fresh printer, plays one kind of hostile client against
it, measures what the printer holds (peak resident memory from /proc) and
checks that the service stays with everyone else. Run through
scripts/hostile-load.sh; too long for the test command.
"""
import io
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("PRINTER", os.path.join(ROOT, "build/release/bin/printer"))
CORPUS_OFD = os.path.join(ROOT, "../shared/corpus/ofd/ofdrw/sign/doc1File.ofd")
failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


# ---- IPP ------------------------------------------------------------------

def attr(tag, name, value):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def request(op, req_id, attrs=(), job_id=None, last=None):
    b = struct.pack(">BBHi", 2, 0, op, req_id) + b"\x01"
    b += attr(0x47, "attributes-charset", "utf-8") + attr(0x48, "attributes-natural-language", "en")
    b += attr(0x45, "printer-uri", "ipp://localhost/ipp/print")
    for tag, name, value in attrs:
        b += attr(tag, name, value)
    if job_id is not None:
        b += attr(0x21, "job-id", struct.pack(">i", job_id))
    if last is not None:
        b += attr(0x22, "last-document", bytes([1 if last else 0]))
    return b + b"\x03"


def user(name):
    return (0x42, "requesting-user-name", name)


def post(port, body, source="127.0.0.1", timeout=30):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    head = ("POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
            "Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
    s.sendall(head + body)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    at = data.find(b"\r\n\r\n")
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    ipp = data[at + 4:] if at >= 0 else b""
    return status, (struct.unpack(">H", ipp[2:4])[0] if len(ipp) >= 8 else None), ipp


def job_state(port, job_id):
    _, st, ipp = post(port, request(0x0009, 1, job_id=job_id))
    at = ipp.find(b"job-state\x00\x04")
    return struct.unpack(">i", ipp[at + 11:at + 15])[0] if at >= 0 else None


def wait_end(port, job_id, limit=60):
    end = time.time() + limit
    while time.time() < end:
        st = job_state(port, job_id)
        if st is not None and st >= 7:
            return st
        time.sleep(0.05)
    return None


def job_id_of(ipp):
    at = ipp.find(b"job-id\x00\x04")
    return struct.unpack(">i", ipp[at + 8:at + 12])[0] if at >= 0 else None


# ---- the printer ----------------------------------------------------------

class Printer:
    def __init__(self, args=(), tmpdir=None):
        self.work = tempfile.mkdtemp(prefix="hostile-")
        self.tmp = tmpdir or os.path.join(self.work, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        self.out = os.path.join(self.work, "out")
        env = dict(os.environ, TMPDIR=self.tmp)
        self.stdout = open(os.path.join(self.work, "stdout"), "wb")
        self.stderr = open(os.path.join(self.work, "stderr"), "wb")
        self.proc = subprocess.Popen([BIN, "-listen", "127.0.0.1:0", "-output", self.out, *args],
                                     stdout=self.stdout, stderr=self.stderr, env=env)
        self.port = None
        for _ in range(200):
            for line in open(os.path.join(self.work, "stdout"), encoding="utf-8", errors="replace"):
                if line.startswith("服务地址：http://127.0.0.1:"):
                    self.port = int(line.split(":")[-1].split("/")[0])
            if self.port:
                break
            time.sleep(0.05)
        assert self.port, "printer did not start"

    def status(self, field):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
        return 0

    def rss(self):
        return self.status("VmRSS")

    def peak(self):
        return self.status("VmHWM")

    def lines(self, which):
        return open(os.path.join(self.work, which), encoding="utf-8", errors="replace").read().splitlines()

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        code = self.proc.wait(timeout=60)
        if self.tmp.startswith(self.work):
            subprocess.run(["rm", "-rf", self.work])
        return code


def mib(n):
    return "%.1f MiB" % (n / 1048576)


# ---- checks ---------------------------------------------------------------

def connection_flood():
    print("256 idle connections from 127.0.0.1, reopened as they close; Get-Printer-Attributes from 127.0.0.2")
    p = Printer()
    stop = threading.Event()
    socks = []

    def flood():
        while not stop.is_set():
            while len(socks) < 256 and not stop.is_set():
                try:
                    socks.append(socket.create_connection(("127.0.0.1", p.port), timeout=5,
                                                          source_address=("127.0.0.1", 0)))
                except OSError:
                    time.sleep(0.01)
            # Drop the ones the printer closed (refused over the share, or silent too long).
            for s in list(socks):
                s.setblocking(False)
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        raise OSError
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                socks.remove(s)
                s.close()
            time.sleep(0.01)

    t = threading.Thread(target=flood)
    t.start()
    time.sleep(1.0)
    worst = 0
    for i in range(10):
        start = time.time()
        try:
            _, st, _ = post(p.port, request(0x000B, i + 1), source="127.0.0.2", timeout=5)
        except OSError:
            st = None
        worst = max(worst, time.time() - start)
        check(st == 0, "Get-Printer-Attributes %d answered (%.3f s)" % (i + 1, time.time() - start))
        time.sleep(0.3)
    check(worst < 1.0, "every answer within 1 s (worst %.3f s)" % worst)
    stop.set()
    t.join()
    for s in socks:
        s.close()
    check(p.stop() == 0, "orderly stop")


def held_jobs():
    print("16 Create-Jobs without documents from one client, then a Print-Job from another")
    p = Printer()
    codes = [post(p.port, request(0x0005, i + 1, [user("eve")]))[1] for i in range(16)]
    check(codes.count(0) == 4 and codes.count(0x0507) == 12,
          "the client got 4 waiting jobs, 12 busy answers (%s)" % [hex(c) for c in codes])
    doc = open(CORPUS_OFD, "rb").read()
    _, st, ipp = post(p.port, request(0x0002, 99, [user("bob"), (0x42, "job-name", "bob"),
                                                   (0x49, "document-format", "application/ofd")]) + doc,
                      source="127.0.0.2")
    check(st == 0, "Print-Job of another client accepted (status %s)" % (hex(st) if st is not None else st))
    check(wait_end(p.port, job_id_of(ipp)) == 9, "and completed")
    check(os.path.exists(os.path.join(p.out, "bob.ofd")), "its result saved")
    check(p.stop() == 0, "orderly stop")


def tiny_records():
    print("256 connections each send 1 MiB of tiny records and wait")
    p = Printer()
    base = p.rss()
    body = struct.pack(">BBHi", 2, 0, 2, 1) + b"\x01" + attr(0x47, "attributes-charset", "utf-8")
    body += attr(0x44, "a", "b") + b"\x44\x00\x00\x00\x00" * ((1 << 20) // 5 - 10)
    socks = []
    refused = 0
    for _ in range(256):
        s = socket.create_connection(("127.0.0.1", p.port), timeout=30, source_address=("127.0.0.%d" % (2 + len(socks) % 16), 0))
        s.sendall(("POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
                   "Content-Length: %d\r\n\r\n" % (len(body) + 100)).encode())
        try:
            s.sendall(body)
        except OSError:
            refused += 1
        socks.append(s)
    time.sleep(2)
    held = p.rss()
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(12).startswith(b"HTTP/1.1 503"):
                refused += 1
        except (BlockingIOError, OSError):
            pass
    print("    resident before %s, while they wait %s, peak %s; %d refused with 503"
          % (mib(base), mib(held), mib(p.peak()), refused))
    check(p.peak() - base < 200 << 20, "the waiting requests hold less than 200 MiB together")
    check(refused > 0, "requests beyond the budget are refused")
    for s in socks:
        s.close()
    time.sleep(1)
    _, st, _ = post(p.port, request(0x000B, 2))
    check(st == 0, "the printer answers afterwards")
    check(p.stop() == 0, "orderly stop")


def unread_answers():
    print("200 clients ask Get-Jobs for a long list and never read")
    p = Printer()
    long_name = "n" * 60000
    for i in range(64):
        _, st, ipp = post(p.port, request(0x0005, i + 1, [user("u"), (0x42, "job-name", long_name)]))
        jid = job_id_of(ipp)
        post(p.port, request(0x0008, i + 1, [user("u")], job_id=jid))
    size = len(post(p.port, request(0x000A, 1, [(0x44, "which-jobs", "all")]))[2])
    print("    one answer is %s" % mib(size))
    base = p.rss()
    socks = []
    body = request(0x000A, 7, [(0x44, "which-jobs", "all")])
    for i in range(200):
        s = socket.create_connection(("127.0.0.1", p.port), timeout=30, source_address=("127.0.0.%d" % (2 + i % 16), 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(("POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
                   "Content-Length: %d\r\n\r\n" % len(body)).encode() + body)
        socks.append(s)
    time.sleep(3)
    print("    resident before %s, while unread %s, peak %s" % (mib(base), mib(p.rss()), mib(p.peak())))
    check(p.rss() - base < 200 << 20, "the unread answers hold less than 200 MiB together")
    _, st, _ = post(p.port, request(0x000B, 2), source="127.0.0.100")
    check(st == 0, "another client is answered meanwhile")
    print("    waiting for the write deadline (30 s)...")
    time.sleep(33)
    # A client whose answer was too large for the socket buffers has lost its
    # connection; one that got a short busy answer holds nothing any more.
    dropped = delivered = 0
    for s in socks:
        s.setblocking(False)
        data, closed = b"", False
        try:
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    closed = True
                    break
                data += chunk
        except BlockingIOError:
            pass
        except OSError:
            closed = True
        at = data.find(b"\r\n\r\n")
        short_busy = at >= 0 and data[at + 6:at + 8] == b"\x05\x07" and len(data) - at - 4 < 1000
        if closed:
            dropped += 1
        elif short_busy:
            delivered += 1
    print("    %d dropped at the deadline, %d answered busy" % (dropped, delivered))
    check(dropped + delivered == len(socks), "every unread answer was either dropped or a short busy one")
    check(dropped > 0, "some were dropped at the write deadline")
    for s in socks:
        s.close()
    check(p.stop() == 0, "orderly stop")


def large_ofd(path, size):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("OFD.xml", '<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody>'
                              '<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>')
        z.writestr("Doc_0/Document.xml", '<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Pages>'
                                         '<ofd:Page ID="1" BaseLoc="P/C.xml"/></ofd:Pages></ofd:Document>')
        with z.open("Doc_0/Res/noise.bin", "w", force_zip64=True) as f:
            chunk = os.urandom(1 << 20)
            for _ in range(size >> 20):
                f.write(chunk)


def kill_during_save():
    print("SIGKILL while a large result is saved across file systems")
    shm = tempfile.mkdtemp(prefix="hostile-spool-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
    if not shm or os.stat(shm).st_dev == os.stat(tempfile.gettempdir()).st_dev:
        print("  skip  no second file system for the spool folder")
        return
    p = Printer(tmpdir=shm)
    doc = os.path.join(p.work, "big.ofd")
    large_ofd(doc, 400 << 20)
    killed = False
    with open(doc, "rb") as f:
        data = f.read()
    _, st, _ = post(p.port, request(0x0002, 1, [user("u"), (0x42, "job-name", "big")]) + data)
    check(st == 0, "the large job was queued")
    # Kill as soon as the printer writes into the output folder.
    end = time.time() + 60
    while time.time() < end and not killed:
        try:
            for fd in os.listdir("/proc/%d/fd" % p.proc.pid):
                target = os.readlink("/proc/%d/fd/%s" % (p.proc.pid, fd))
                if target.startswith(p.out):
                    p.proc.send_signal(signal.SIGKILL)
                    killed = True
                    break
        except OSError:
            pass
    p.proc.wait()
    check(killed, "killed in the middle of the save")
    left = [n for n in os.listdir(p.out)] if os.path.isdir(p.out) else []
    complete = [n for n in left if n.endswith(".ofd") and os.path.getsize(os.path.join(p.out, n)) == len(data)]
    partial = [n for n in left if n.endswith(".ofd") and n not in complete]
    print("    output folder after the kill: %s" % (left or "empty"))
    check(not partial, "no partial file under a .ofd name")
    spools = [n for n in os.listdir(shm) if n.startswith("varnel-printer-")]
    check(len(spools) == 1, "the killed printer left its spool folder")
    q = Printer(tmpdir=shm)
    now = [n for n in os.listdir(shm) if n.startswith("varnel-printer-")]
    check(spools[0] not in now and len(now) == 1, "the next start removed it")
    check(q.stop() == 0, "orderly stop")
    subprocess.run(["rm", "-rf", shm, p.work, q.work])


OFD_NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'
DOCUMENT_XML = ('<ofd:Document %s><ofd:Pages><ofd:Page ID="1" BaseLoc="P/C.xml"/></ofd:Pages></ofd:Document>'
                % OFD_NS)


def padded_ofd(path, blanks):
    """OFD.xml padded with blanks: a few hundred kilobytes on disk."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("OFD.xml", "w", force_zip64=True) as f:
            f.write(('<ofd:OFD %s><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>' % OFD_NS)
                    .encode())
            chunk = b" " * (1 << 20)
            for _ in range(blanks >> 20):
                f.write(chunk)
            f.write(b"</ofd:OFD>")
        z.writestr("Doc_0/Document.xml", DOCUMENT_XML)


def many_pages(path, pages):
    """Document.xml listing `pages` pages."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("OFD.xml", '<ofd:OFD %s><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>'
                              '</ofd:DocBody></ofd:OFD>' % OFD_NS)
        with z.open("Doc_0/Document.xml", "w", force_zip64=True) as f:
            f.write(('<ofd:Document %s><ofd:Pages>' % OFD_NS).encode())
            batch = 10000
            for start in range(0, pages, batch):
                f.write("".join('<ofd:Page ID="%d" BaseLoc="P/%d.xml"/>' % (i, i)
                                for i in range(start + 1, start + batch + 1)).encode())
            f.write(b"</ofd:Pages></ofd:Document>")


def print_jobs(p, docs):
    """Sends every (name, bytes) at once from its own address; returns the job ids."""
    ids = {}

    def one(i, name, data):
        _, st, ipp = post(p.port, request(0x0002, i + 1, [user("u%d" % i), (0x42, "job-name", name)]) + data,
                          source="127.0.0.%d" % (2 + i), timeout=300)
        ids[name] = job_id_of(ipp) if st == 0 else None

    threads = [threading.Thread(target=one, args=(i, n, d)) for i, (n, d) in enumerate(docs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return ids


def memory():
    budget = 1 << 30
    print("documents built to take memory, against a budget of %s" % mib(budget))
    work = tempfile.mkdtemp(prefix="hostile-docs-")
    padded = os.path.join(work, "padded.ofd")
    padded_ofd(padded, 500 << 20)
    bomb = os.path.join(work, "bomb.ofd")
    padded_ofd(bomb, 1 << 30)
    pages = os.path.join(work, "pages.ofd")
    many_pages(pages, 10000000)
    print("    crafted: padded OFD.xml %d KB, bomb %d KB, 10,000,000 pages %d KB"
          % (os.path.getsize(padded) >> 10, os.path.getsize(bomb) >> 10, os.path.getsize(pages) >> 10))
    ordinary = open(CORPUS_OFD, "rb").read()
    cases = [
        ("four padded at once, and an ordinary job", [("padded %d" % i, open(padded, "rb").read()) for i in range(4)]),
        ("a zip bomb", [("bomb", open(bomb, "rb").read())]),
        ("ten million pages", [("pages", open(pages, "rb").read())]),
    ]
    for what, docs in cases:
        print("  " + what)
        p = Printer(["-memory", str(budget)])
        base = p.peak()
        docs = docs + [("ordinary", ordinary)]
        ids = print_jobs(p, docs)
        ends = {name: wait_end(p.port, jid, 300) if jid else None for name, jid in ids.items()}
        peak = p.peak()
        out, err = p.lines("stdout"), p.lines("stderr")
        check(p.stop() == 0, "orderly stop")
        print("    peak resident %s (at start %s)" % (mib(peak), mib(base)))
        check(peak < budget + (160 << 20), "peak within the budget (and the printer's own %s)" % mib(160 << 20))
        check(ends.get("ordinary") == 9, "the ordinary job completed")
        for name in ids:
            if name == "ordinary":
                continue
            done = [l for l in out if l.startswith("打印完成：") and ("/%s.ofd" % name) in l]
            failed = [l for l in err if l.startswith("打印失败：")]
            line = done[0] if done else None
            state = ends.get(name)
            if state == 8 and failed:
                line = failed[min(len(failed) - 1, 0)]
            check(state in (8, 9) and (state == 9) == bool(done),
                  "%s ended (%s) with a line" % (name, {8: "aborted", 9: "completed"}.get(state, state)))
        for l in err:
            print("    " + l[:160])
    subprocess.run(["rm", "-rf", work])


CHECKS = {
    "connections": connection_flood,
    "held": held_jobs,
    "records": tiny_records,
    "answers": unread_answers,
    "kill": kill_during_save,
    "memory": memory,
}

if __name__ == "__main__":
    names = sys.argv[1:] or list(CHECKS)
    for n in names:
        CHECKS[n]()
    print("hostile load: %s" % ("all checks passed" if not failures else "%d failed" % len(failures)))
    sys.exit(1 if failures else 0)
