#!/usr/bin/env python3
"""The engine against public programs doing the same work on the same input, in one run.

Each measurement runs the engine's command and the peer's in turn (ours, theirs, ours, ...)
after one warm-up of each, restores the input between runs outside the timing, and prints the
median wall time of each side, the median of the pairwise ratios (ours / theirs) and the peak
resident size of each side (the largest of its runs, from wait4):

  split    one message with N small base64 attachments: engine_split_once (header pass and
           body split into a directory) against `ripmime -i MSG -d DIR`; the second view (the
           same split with --second-view, by engine_split_second_view, which also loads the
           MIME library the split alone does not need) is reported apart, and so is a whole pass of the staged
           engine over that one message with an antivirus engine that exits at once
  pass     a pass of the staged Varnholt.exe over N small claimed messages (a text part and a
           600-byte attachment each), antivirus engine that exits at once, against `clamscan`
           over the same message files with the stage's one-signature database
  qp       one message with a quoted-printable attachment of 20 MiB: engine_split_once against
           `ripmime -i MSG -d DIR`

Usage: peers_bench.py BUILD_DIR [--runs N] [--only split|pass|qp] [--sizes N,N,...]
BUILD_DIR is an optimised build (cmake --preset release) holding stage/ and engine/.
"""

import argparse
import base64
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024
PEAK_FILE = os.path.join(tempfile.gettempdir(), "vh-peers-peak-%d" % os.getpid())


# GNU time reports the peak resident size of the command it starts. A process started from this
# one would report at least this one's size (the counter comes along through fork and exec).
TIME = "/usr/bin/time"


def run_once(argv, peak_file):
    """Wall seconds, peak resident KiB and exit code of one run; output thrown away."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        code = subprocess.call([TIME, "-f", "%M", "-o", peak_file, "--"] + argv,
                               stdin=subprocess.DEVNULL, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
    with open(peak_file) as f:
        lines = f.read().split()
    return seconds, int(lines[-1]) if lines and lines[-1].isdigit() else 0, code


class Side:
    def __init__(self, name, argv, reset, check=None, ok_codes=(0,)):
        self.name, self.argv, self.reset, self.check, self.ok_codes = name, argv, reset, check, ok_codes
        self.seconds, self.peak_kib = [], 0

    def run(self, counted):
        self.reset()
        seconds, peak, code = run_once(self.argv, PEAK_FILE)
        if code not in self.ok_codes:
            sys.exit(f"{self.name}: exit code {code}: {' '.join(self.argv)}")
        if self.check:
            self.check()
        if counted:
            self.seconds.append(seconds)
        self.peak_kib = max(self.peak_kib, peak)
        return seconds


def compare(label, ours, theirs, runs):
    ours.run(False)
    theirs.run(False)
    ratios = []
    for _ in range(runs):
        a = ours.run(True)
        b = theirs.run(True)
        ratios.append(a / b)
    row = {
        "what": label,
        "ratio": statistics.median(ratios),
        "ours_ms": statistics.median(ours.seconds) * 1000,
        "theirs_ms": statistics.median(theirs.seconds) * 1000,
        "ours_peak_mib": ours.peak_kib / 1024,
        "theirs_peak_mib": theirs.peak_kib / 1024,
        "spread": (min(ratios), max(ratios)),
    }
    print(f"| {label} | {row['ratio']:.2f} ({row['spread'][0]:.2f}-{row['spread'][1]:.2f}) | "
          f"{row['ours_ms']:.1f} / {row['theirs_ms']:.1f} ms | "
          f"{row['ours_peak_mib']:.1f} / {row['theirs_peak_mib']:.1f} MiB |", flush=True)
    return row


def empty_dir(path):
    def reset():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return reset


def b64_lines(data):
    text = base64.b64encode(data).decode()
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\r\n"


def attachments_message(n):
    out = ["X-QLRcpt-To: joe@example.org", "From: Carol <carol@elsewhere.example>",
           "To: joe@example.org", "Subject: Parts", "MIME-Version: 1.0",
           'Content-Type: multipart/mixed; boundary="b1"', "",
           "--b1", "Content-Type: text/plain", "", "The parts are attached."]
    for i in range(n):
        name = "p%05d.txt" % i
        out += ["--b1", 'Content-Type: application/octet-stream; name="%s"' % name,
                "Content-Transfer-Encoding: base64",
                'Content-Disposition: attachment; filename="%s"' % name, "",
                b64_lines(b"part %d\r\n" % i)[:-2]]
    out.append("--b1--")
    return ("\r\n".join(out) + "\r\n").encode()


def small_message(n):
    data = bytes((ord("a") + (i * 7 + n) % 26) for i in range(600))
    return ("X-QLRcpt-To: joe@example.org\r\nFrom: Carol <carol@elsewhere.example>\r\n"
            "To: joe@example.org\r\nSubject: Report %d\r\nMessage-ID: <%d@elsewhere.example>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n"
            "--b1\r\nContent-Type: application/octet-stream; name=\"report.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\n" % (n, n)
            + b64_lines(data) + "--b1--\r\n").encode()


def qp_encode(data):
    """Quoted-printable in lines of at most 76 characters with soft breaks."""
    lines, line = [], []
    width = 0
    for byte in data:
        if byte == 0x0A:
            if line and line[-1] in (" ", "\t"):
                line[-1] = "=%02X" % ord(line[-1])
            lines.append("".join(line))
            line, width = [], 0
            continue
        if byte == 0x0D:
            continue
        c = chr(byte)
        piece = c if (33 <= byte <= 126 and c != "=") or c in " \t" else "=%02X" % byte
        if width + len(piece) > 75:
            lines.append("".join(line) + "=")
            line, width = [], 0
        line.append(piece)
        width += len(piece)
    lines.append("".join(line))
    return "\r\n".join(lines) + "\r\n"


def qp_message(mib):
    rng = random.Random(25)
    words = ["mail", "scanner", "attachment", "Gr\xfc\xdfe", "caf\xe9", "=", "  ", "report",
             "the", "and", "quoted", "printable", "line", "\t", "na\xefve", "100%"]
    text, size = [], 0
    while size < mib * MiB * 0.8:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 30)))
        text.append(line)
        size += len(line) + 1
    body = qp_encode("\n".join(text).encode("latin-1"))
    return ("X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: big\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nThe file is attached.\r\n"
            "--b\r\nContent-Type: text/plain; name=\"big.txt\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "Content-Disposition: attachment; filename=\"big.txt\"\r\n\r\n" + body
            + "--b--\r\n").encode("latin-1")


class Installation:
    """A program directory with the staged engine and the instant antivirus engine, a host laid
    out by the stage's host stand-in, and claimed messages in its local queue."""

    def __init__(self, build, root, messages):
        stage = os.path.join(build, "stage")
        self.program = os.path.join(root, "prog")
        self.host = os.path.join(root, "host")
        self.queue = os.path.join(self.host, "LocalQ")
        os.makedirs(os.path.join(self.program, "AVPLITE"))
        for name in ("Varnholt.exe", "VERINFO.INI"):
            shutil.copy2(os.path.join(stage, name), self.program)
        shutil.copy2(os.path.join(build, "engine", "engine_bench_instant_antivirus"),
                     os.path.join(self.program, "AVPLITE", "AVPDOS32.EXE"))
        subprocess.run([os.path.join(stage, "quillet-host"), "setup", self.host, "--domain",
                        "example.org"], check=True, stdout=subprocess.DEVNULL)
        # Spelled as the set-up writes it; the engine asks for VARNHOLT.INI.
        with open(os.path.join(self.program, "varnholt.ini"), "w", newline="") as ini:
            ini.write("[General]\r\napppath=%s\r\nInputMailDirectory=%s\r\n" % (self.host, self.queue))
        self.files = []
        for number, data in enumerate(messages, 1):
            path = os.path.join(self.queue, "QL%d.MS_" % number)
            with open(path, "wb") as f:
                f.write(data)
            self.files.append(path)
        self.reset()

    def reset(self):
        """Every message claimed again, as before the first pass."""
        for path in self.files:
            given_back = path[:-1] + "G"
            if os.path.exists(given_back):
                os.replace(given_back, path)
            open(path[:-3] + "LCK", "wb").close()
        for name in ("REPORT.LOG", "VARNHOLT.SEM"):
            try:
                os.remove(os.path.join(self.program, name))
            except FileNotFoundError:
                pass

    def check_given_back(self):
        missing = [p for p in self.files if not os.path.exists(p[:-1] + "G")]
        if missing:
            sys.exit("the engine did not give back %d of %d messages (%s)"
                     % (len(missing), len(self.files), missing[0]))

    def side(self):
        return Side("Varnholt.exe", [os.path.join(self.program, "Varnholt.exe")], self.reset,
                    self.check_given_back)


def signature_database(build):
    avplite = os.path.join(build, "stage", "AVPLITE")
    for name in sorted(os.listdir(avplite)):
        if name.endswith((".hdb", ".ndb", ".ldb", ".cvd", ".hsb")):
            return os.path.join(avplite, name)
    sys.exit("no signature database in " + avplite)


def bench_split(args, tmp):
    split = os.path.join(args.build, "engine", "engine_split_once")
    split_and_view = os.path.join(args.build, "engine", "engine_split_second_view")
    for n in args.sizes or (250, 2000, 8000):
        msg = os.path.join(tmp, "split%d.MS_" % n)
        with open(msg, "wb") as f:
            f.write(attachments_message(n))
        ours_dir, theirs_dir = os.path.join(tmp, "ours"), os.path.join(tmp, "theirs")
        theirs = lambda: Side("ripmime", ["ripmime", "-i", msg, "-d", theirs_dir], empty_dir(theirs_dir))
        compare("split, %d attachments" % n,
                Side("split", [split, msg, ours_dir], empty_dir(ours_dir)), theirs(), args.runs)
        compare("split and second view, %d attachments" % n,
                Side("split", [split_and_view, msg, ours_dir, "--second-view"], empty_dir(ours_dir)),
                theirs(), args.runs)
        with open(msg, "rb") as f:
            inst = Installation(args.build, os.path.join(tmp, "one%d" % n), [f.read()])
        compare("whole pass over that message, %d attachments" % n, inst.side(), theirs(),
                args.runs)


def bench_pass(args, tmp):
    database = signature_database(args.build)
    for n in args.sizes or (100, 1000, 5000):
        inst = Installation(args.build, os.path.join(tmp, "pass%d" % n),
                            [small_message(i) for i in range(1, n + 1)])
        listing = os.path.join(tmp, "files%d.txt" % n)
        with open(listing, "w") as f:
            f.write("\n".join(inst.files) + "\n")
        # clamscan exits 1 when it finds something; these messages are clean.
        clam = Side("clamscan", ["clamscan", "--no-summary", "-d", database, "--file-list", listing],
                    inst.reset)
        compare("pass over %d messages" % n, inst.side(), clam, args.runs)


def bench_qp(args, tmp):
    split = os.path.join(args.build, "engine", "engine_split_once")
    msg = os.path.join(tmp, "qp.MS_")
    with open(msg, "wb") as f:
        f.write(qp_message(20))
    ours_dir, theirs_dir = os.path.join(tmp, "ours"), os.path.join(tmp, "theirs")
    compare("quoted-printable split, %.0f MiB message" % (os.path.getsize(msg) / MiB),
            Side("split", [split, msg, ours_dir], empty_dir(ours_dir)),
            Side("ripmime", ["ripmime", "-i", msg, "-d", theirs_dir], empty_dir(theirs_dir)),
            args.runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=("split", "pass", "qp"))
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")])
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    print("| measurement | ratio ours / theirs (min-max) | median wall, ours / theirs | "
          "peak memory, ours / theirs |")
    print("|---|---|---|---|")
    try:
        with tempfile.TemporaryDirectory(prefix="vh-peers-") as tmp:
            for name, bench in (("split", bench_split), ("pass", bench_pass), ("qp", bench_qp)):
                if args.only in (None, name):
                    bench(args, tmp)
    finally:
        if os.path.exists(PEAK_FILE):
            os.remove(PEAK_FILE)


if __name__ == "__main__":
    main()
