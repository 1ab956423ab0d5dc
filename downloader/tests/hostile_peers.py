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
"""

import http.server
import os
import socketserver
import sys
import zlib

A = b"first update file\n"
B = b"b" * 3000
MIB = 1024 * 1024
ENDLESS_LIMIT = 1024 * MIB
HUGE_NAMES = 150_000
LONG_LINE = b"x" * (5 * MIB)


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
    listed_b = len(B) if mode in ("short", "long") else len(b_body)
    listing = b"a.dat %d\nb.dat %d\n" % (len(A), listed_b)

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

        def do_GET(self):
            if self.path == "/update/dirlist.txt":
                if mode == "endless-line":
                    return self.stream(endless_chunks())
                if mode == "huge-listing":
                    return self.stream(huge_lines(b"\n", True))
                if mode == "long-line":
                    return self.answer(LONG_LINE + b"\n" + listing)
                return self.answer(listing)
            if self.path == "/files/a.dat":
                return self.answer(A)
            if self.path == "/files/b.dat":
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
    for name, body in (("a.dat", A), ("b.dat", b_body)):
        with open(os.path.join(pub, name), "wb") as f:
            f.write(body)

    class Handler(FTPHandler):
        auth_failed_timeout = 0

        def ftp_SIZE(self, path):
            if mode in ("short", "long") and os.path.basename(path) == "b.dat":
                self.respond("213 %d" % len(B))
                return
            return super().ftp_SIZE(path)

        def ftp_NLST(self, path):
            if mode == "endless-line":
                return self.push_dtp_data(Producer(endless_chunks()), isproducer=True, cmd="NLST")
            if mode == "huge-listing":
                return self.push_dtp_data(Producer(huge_lines(b"\r\n", False)), isproducer=True,
                                          cmd="NLST")
            if mode == "long-line":
                return self.push_dtp_data(LONG_LINE + b"\r\na.dat\r\nb.dat\r\n", cmd="NLST")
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
