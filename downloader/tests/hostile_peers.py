"""Update servers that lie, for the downloader's tests and its memory benchmark.

    hostile_peers.py http MODE PORT
    hostile_peers.py ftp  MODE PORT ROOT

Both serve the update set a.dat (18 bytes) and b.dat on 127.0.0.1 only. The HTTP peer answers
/update/dirlist.txt and /files/<name>; the FTP peer (pyftpdlib, user "updater", password
"ftp-secret") serves ROOT/pub. MODE names the lie:

    sound         the set as it is
    short         b.dat is sent with half the size the listing or SIZE announces
    long          b.dat is sent with twice that size
    broken-gzip   (http) b.dat comes as "Content-Encoding: gzip" with bytes that are no gzip
    gzip-bomb     (http) b.dat comes gzip-coded: 256 MiB of zeros in a few hundred KiB
    endless-line  the listing is one line without CR that does not end (1 GiB at most)
    long-line     the listing opens with a 5 MiB line, then lists the set
    huge-listing  the listing names 150,000 files, more than a listing may
    crlf          (http) dirlist.txt with CR LF line ends
    lf            (ftp) the NLST data with LF line ends
    empty         the listing names nothing
    missing       b.dat is listed but not served (http 404, ftp 550 to SIZE)
    retr-550      (ftp) SIZE answers for b.dat, RETR refuses it with 550
    huge-size     b.dat is announced with 2^62 bytes (http listing) or 2^53 (ftp SIZE)
    case-twins    (http) the listing names a.dat and A.DAT
    own-bytes     b.dat is named with a byte past ASCII: "b\xe9.dat" as Latin-1 (http, asked for
                  as /files/b%E9.dat) or "b\xc3\xa9.dat", UTF-8 (ftp)
    keepalive     (ftp) RETR b.dat is answered by a "150" line every half second, never data
    trickle       (http) b.dat comes at one byte every two seconds
    stall         (http) b.dat's headers come, then nothing
    part-twin     the listing names a.dat.part (5 bytes) before a.dat, the name a.dat is
                  received under; part-twin-case names it A.DAT.PART
    long-name     the listing names a file of 253 bytes, too long for its temporary name
    ctl-name      the listing names "\x1b[2Jclear.dat": an escape at the name's start
    html-lang     (http) dirlist.txt is an HTML page that opens with <html lang="en">
    dot-and-empty the listing also names .hidden.dat (3 bytes) and an empty empty.dat
    data-reset    (ftp) the data connection of RETR b.dat is reset, then 226 is sent
    worst-listing the largest listing the bounds admit: 100,000 names of 161 bytes (16.4 MB),
                  none of them served
"""

import http.server
import os
import socket
import socketserver
import struct
import sys
import time
import zlib

A = b"first update file\n"
B = b"b" * 3000
MIB = 1024 * 1024
ENDLESS_LIMIT = 1024 * MIB
HUGE_NAMES = 150_000
LONG_LINE = b"x" * (5 * MIB)
HTTP_OWN_NAME = b"b\xe9.dat"
PART = b"first"
LONG_NAME = b"n" * 249 + b".dat"
CTL_NAME = b"\x1b[2Jclear.dat"
HIDDEN = b"dot"

# Files beside the set that a mode lists, with their bytes.
EXTRA = {
    "part-twin": [(b"a.dat.part", PART)],
    "part-twin-case": [(b"A.DAT.PART", PART)],
    "long-name": [(LONG_NAME, b"long")],
    "ctl-name": [(CTL_NAME, b"clear")],
    "dot-and-empty": [(b".hidden.dat", HIDDEN), (b"empty.dat", b"")],
}
FTP_OWN_NAME = "b\u00e9.dat"  # UTF-8 on the wire and on disk


def bomb():
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = bytes(MIB)
    parts = [packer.compress(block) for _ in range(256)]
    parts.append(packer.flush())
    return b"".join(parts)


def endless_chunks():
    sent = 0
    block = b"a" * (64 * 1024)
    while sent < ENDLESS_LIMIT:
        yield block
        sent += len(block)


WORST_NAMES = 100_000
WORST_NAME_BYTES = 161


def worst_lines(line_end, with_size):
    batch = []
    for i in range(WORST_NAMES):
        name = b"w%07d" % i
        name += b"x" * (WORST_NAME_BYTES - len(name) - 4) + b".dat"
        batch.append(name + (b" 1" if with_size else b"") + line_end)
        if len(batch) == 4096:
            yield b"".join(batch)
            batch = []
    if batch:
        yield b"".join(batch)


def huge_lines(line_end, with_size):
    batch = []
    for i in range(HUGE_NAMES):
        batch.append(b"f%07d.dat%s%s" % (i, b" 1" if with_size else b"", line_end))
        if len(batch) == 4096:
            yield b"".join(batch)
            batch = []
    if batch:
        yield b"".join(batch)


# --- HTTP ---------------------------------------------------------------------------------

def http_peer(mode, port):
    b_body, b_coding = B, None
    if mode == "short":
        b_body = B[: len(B) // 2]
    elif mode == "long":
        b_body = B * 2
    elif mode == "broken-gzip":
        b_body, b_coding = b"\x1f\x8b\x08\x00 this is no gzip stream " * 10, "gzip"
    elif mode == "gzip-bomb":
        b_body, b_coding = bomb(), "gzip"
    listed_b = len(B) if mode in ("short", "long", "trickle", "stall") else len(b_body)
    if mode == "huge-size":
        listed_b = 2 ** 62
    b_name = HTTP_OWN_NAME if mode == "own-bytes" else b"b.dat"
    listing = b"a.dat %d\n%s %d\n" % (len(A), b_name, listed_b)
    if mode == "crlf":
        listing = listing.replace(b"\n", b"\r\n")
    elif mode == "empty":
        listing = b""
    elif mode == "case-twins":
        listing = b"a.dat %d\nA.DAT %d\n" % (len(A), len(A))
    elif mode == "html-lang":
        listing = b'<!-- error -->\n<html lang="en">\n<body>a.dat 18</body>\n</html>\n'
    extra = dict(EXTRA.get(mode, []))
    listing = b"".join(b"%s %d\n" % (n, len(body)) for n, body in extra.items()) + listing
    served = {"/files/" + "".join("%%%02X" % c if c > 127 or c < 33 or c in b"%[]" else chr(c)
                                  for c in n): body for n, body in extra.items()}
    b_path = "/files/" + "".join("%%%02X" % c if c > 127 else chr(c) for c in b_name)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, body, coding=None):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            if coding:
                self.send_header("Content-Encoding", coding)
            self.end_headers()
            self.wfile.write(body)

        def stream(self, chunks):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                for chunk in chunks:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True

        def slowly(self, body, pause):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass

        def stall(self, body):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(3600)

        def do_GET(self):
            if self.path == "/update/dirlist.txt":
                if mode == "endless-line":
                    return self.stream(endless_chunks())
                if mode == "huge-listing":
                    return self.stream(huge_lines(b"\n", True))
                if mode == "worst-listing":
                    return self.stream(worst_lines(b"\n", True))
                if mode == "long-line":
                    return self.answer(LONG_LINE + b"\n" + listing)
                return self.answer(listing)
            if self.path == "/files/a.dat":
                return self.answer(A)
            if self.path in served:
                return self.answer(served[self.path])
            if self.path == b_path and mode != "missing":
                if mode == "trickle":
                    return self.slowly(b_body, 2.0)
                if mode == "stall":
                    return self.stall(b_body)
                return self.answer(b_body, b_coding)
            self.send_error(404)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    Server(("127.0.0.1", port), Handler).serve_forever()


# --- FTP ----------------------------------------------------------------------------------

class Producer:
    def __init__(self, chunks):
        self.chunks = iter(chunks)

    def more(self):
        return next(self.chunks, b"")


def ftp_peer(mode, port, root):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    pub = os.path.join(root, "pub")
    os.makedirs(pub, exist_ok=True)
    b_body = {"short": B[: len(B) // 2], "long": B * 2}.get(mode, B)
    b_name = FTP_OWN_NAME if mode == "own-bytes" else "b.dat"
    for name, body in (("a.dat", A), (b_name, b_body)):
        with open(os.path.join(pub, name), "wb") as f:
            f.write(body)
    extra = EXTRA.get(mode, [])
    for name, body in extra:
        with open(os.path.join(os.fsencode(pub), name), "wb") as f:
            f.write(body)

    class Handler(FTPHandler):
        auth_failed_timeout = 0
        ports = 0

        def ftp_PORT(self, line):
            # data-reset: every data connection after the listing's is made and reset at once.
            Handler.ports += 1
            if mode != "data-reset" or Handler.ports == 1:
                return super().ftp_PORT(line)
            nums = [int(x) for x in line.split(",")]
            s = socket.create_connection((".".join(map(str, nums[:4])), nums[4] * 256 + nums[5]))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            self.respond("200 Active data connection established.")

        def ftp_SIZE(self, path):
            if os.path.basename(path) == "b.dat":
                if mode in ("short", "long"):
                    return self.respond("213 %d" % len(B))
                if mode == "missing":
                    return self.respond("550 No such file.")
                if mode == "huge-size":
                    return self.respond("213 %d" % 2 ** 53)
            return super().ftp_SIZE(path)

        def ftp_RETR(self, file):
            if mode == "data-reset":
                self.respond("150 File status okay. About to open data connection.")
                return self.respond("226 Transfer complete.")
            if os.path.basename(file) == "b.dat":
                if mode == "retr-550":
                    return self.respond("550 Permission denied.")
                if mode == "keepalive":
                    self.respond("150 File status okay. About to open data connection.")
                    def again():
                        if self.connected:
                            self.respond("150 Still opening the data connection.")
                        else:
                            self.keepalive.cancel()
                    self.keepalive = self.ioloop.call_every(0.5, again)
                    return None
            return super().ftp_RETR(file)

        def ftp_NLST(self, path):
            if mode == "endless-line":
                return self.push_dtp_data(Producer(endless_chunks()), isproducer=True, cmd="NLST")
            if mode == "huge-listing":
                return self.push_dtp_data(Producer(huge_lines(b"\r\n", False)), isproducer=True,
                                          cmd="NLST")
            if mode == "worst-listing":
                return self.push_dtp_data(Producer(worst_lines(b"\r\n", False)), isproducer=True,
                                          cmd="NLST")
            if mode == "long-line":
                return self.push_dtp_data(LONG_LINE + b"\r\na.dat\r\nb.dat\r\n", cmd="NLST")
            if mode == "lf":
                return self.push_dtp_data(b"a.dat\nb.dat\n", cmd="NLST")
            if mode == "empty":
                return self.push_dtp_data(b"", cmd="NLST")
            if extra:
                names = [n for n, _ in extra] + [b"a.dat", b"b.dat"]
                return self.push_dtp_data(b"".join(n + b"\r\n" for n in names), cmd="NLST")
            return super().ftp_NLST(path)

    authorizer = DummyAuthorizer()
    authorizer.add_user("updater", "ftp-secret", root, perm="elr")
    Handler.authorizer = authorizer
    FTPServer(("127.0.0.1", port), Handler).serve_forever()


def main():
    kind, mode, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "http":
        http_peer(mode, port)
    else:
        ftp_peer(mode, port, sys.argv[4])


if __name__ == "__main__":
    main()
