#!/usr/bin/env python3
"""The engine against public programs doing the same work on the same input, in one run.

Each measurement runs the engine's command and the others in turn (ours, theirs, ours, ...)
after one warm-up of each, restores the input between runs outside the timing, and prints for
each side the minimum and the median wall time of the whole process, the median of the pairwise
ratios (ours / theirs) with their spread, the peak resident size (the largest of its runs, from
GNU time) and the machine's load: its load average over the last minute before and after the
row, and the mean number of runnable threads (procs_running of /proc/stat, this script's own
one left out) sampled before every run of the row, which follows a change at once:

  split    one message with N small base64 attachments: engine_split_once (header pass and
           body split into a directory) against one start of `ripmime -i MSG -d DIR`, once on
           the machine as it is and once with `stress-ng --cpu <processors>` running beside it;
           the second view (the same split with --second-view, by engine_split_second_view,
           which also loads the MIME library the split alone does not need) is reported apart,
           and so is a whole pass of the staged engine over that one message with an antivirus
           engine that exits at once
  pass     a pass of the staged Varnholt.exe over N small claimed messages (a text part and a
           600-byte attachment each), antivirus engine that exits at once, against, on the same
           files in the same rounds: the spawn loop (engine_bench_spawn_loop: one posix_spawn
           and waitpid per message of the same antivirus engine with the arguments the engine
           gives it, the floor a pass may approach), one `ripmime` start per message, and
           `clamscan` over the same message files with the stage's one-signature database;
           then the engine's own work per message, (pass - spawn loop) / N; from N = 5,000 on
           at most three rounds
  syscalls the system calls of the engine's own process in a pass over N messages (strace -ff,
           one file per process): per message, less those of a pass over an empty queue, with
           the calls of the started processes before their exec and after it apart, a top list
           by call, and the spawn loop's calls per message beside them
  qp       one message with a quoted-printable attachment of 20 MiB: engine_split_once against
           `ripmime -i MSG -d DIR`

Usage: peers_bench.py BUILD_DIR [--runs N] [--only split|pass|syscalls|qp] [--sizes N,N,...]
       [--strace-messages N]
BUILD_DIR is an optimised build (cmake --preset release) holding stage/ and engine/.
"""

import argparse
import base64
import collections
import glob
import os
import re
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
    """Wall seconds, processor seconds (user and system, the command and what it waited for),
    peak resident KiB and exit code of one run; output thrown away."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        code = subprocess.call([TIME, "-f", "%U %S %M", "-o", peak_file, "--"] + argv,
                               stdin=subprocess.DEVNULL, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
    with open(peak_file) as f:
        words = f.read().split()
    try:
        user, system, peak = float(words[-3]), float(words[-2]), int(words[-1])
    except (IndexError, ValueError):
        user, system, peak = 0.0, 0.0, 0
    return seconds, user + system, peak, code


def load_now():
    return os.getloadavg()[0]


def running_now():
    """Threads runnable at this moment, less the one of this script reading it."""
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("procs_running "):
                return int(line.split()[1]) - 1
    return 0


class Load:
    def __init__(self):
        self.before, self.samples = load_now(), []

    def sample(self):
        self.samples.append(running_now())

    def done(self):
        self.after = load_now()
        return self

    def __str__(self):
        running = " (%.1f running)" % statistics.mean(self.samples) if self.samples else ""
        return "%.1f-%.1f%s" % (self.before, self.after, running)


def processors():
    return len(os.sched_getaffinity(0))


class Side:
    def __init__(self, name, argv, reset, check=None, ok_codes=(0,)):
        self.name, self.argv, self.reset, self.check, self.ok_codes = name, argv, reset, check, ok_codes
        self.seconds, self.cpu, self.peak_kib = [], [], 0

    def run(self, counted):
        self.reset()
        seconds, cpu, peak, code = run_once(self.argv, PEAK_FILE)
        if code not in self.ok_codes:
            sys.exit(f"{self.name}: exit code {code}: {' '.join(self.argv)}")
        if self.check:
            self.check()
        if counted:
            self.seconds.append(seconds)
            self.cpu.append(cpu)
        self.peak_kib = max(self.peak_kib, peak)
        return seconds

    def wall_ms(self):
        """Minimum and median wall time of the counted runs, in ms."""
        return min(self.seconds) * 1000, statistics.median(self.seconds) * 1000


def in_turn(sides, runs, warm_up=True):
    """Every side once per round, in the given order, `runs` rounds after a warm-up round; the
    load during the rounds. Each side's `seconds` then holds one figure per round."""
    if warm_up:
        for side in sides:
            side.run(False)
    load = Load()
    for _ in range(runs):
        for side in sides:
            load.sample()
            side.run(True)
    return load.done()


def spread(values, digits=2):
    return "%.*f (%.*f-%.*f)" % (digits, statistics.median(values), digits, min(values), digits,
                                 max(values))


def compare(label, ours, theirs, runs):
    load = in_turn([ours, theirs], runs)
    ratios = [a / b for a, b in zip(ours.seconds, theirs.seconds)]
    row = {
        "what": label,
        "ratio": statistics.median(ratios),
        "ours_ms": statistics.median(ours.seconds) * 1000,
        "theirs_ms": statistics.median(theirs.seconds) * 1000,
        "ours_peak_mib": ours.peak_kib / 1024,
        "theirs_peak_mib": theirs.peak_kib / 1024,
        "spread": (min(ratios), max(ratios)),
        "load": load,
    }
    print("| %s | %s | %.1f / %.1f ms | %.1f / %.1f ms | %.1f / %.1f MiB | %s |"
          % ((label, spread(ratios)) + ours.wall_ms() + theirs.wall_ms()
             + (row["ours_peak_mib"], row["theirs_peak_mib"], load)), flush=True)
    return row


class Stress:
    """`stress-ng --cpu <processors>` beside the measurement: one busy worker per processor."""

    def __enter__(self):
        self.workers = processors()
        # The time-out only guards against a run that is killed before it can stop the workers.
        self.process = subprocess.Popen(["stress-ng", "--cpu", str(self.workers), "--timeout",
                                         "1800s", "--quiet"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(10)  # the workers running, the load average on its way up
        if self.process.poll() is not None:
            sys.exit("stress-ng ended at once with code %d" % self.process.returncode)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return False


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
        root = os.path.realpath(root)
        self.program = os.path.join(root, "prog")
        self.host = os.path.join(root, "host")
        self.queue = os.path.join(self.host, "LocalQ")
        os.makedirs(os.path.join(self.program, "AVPLITE"))
        for name in ("Varnholt.exe", "VERINFO.INI"):
            shutil.copy2(os.path.join(stage, name), self.program)
        self.scanner = os.path.join(self.program, "AVPLITE", "AVPDOS32.EXE")
        shutil.copy2(os.path.join(build, "engine", "engine_bench_instant_antivirus"), self.scanner)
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
        return Side("Varnholt.exe", [self.engine()], self.reset, self.check_given_back)

    def engine(self):
        return os.path.join(self.program, "Varnholt.exe")

    def scanner_argv(self):
        """The antivirus engine's command line as the engine gives it for a clean message: the
        scan switches, the report switch and the work directory (TEMP in the program
        directory); the syscalls measurement checks it against the engine's own execve."""
        return [self.scanner, "/-", "/M", "/P", "/B", "/Y", "/R", "/*",
                "/WA=" + os.path.join(self.program, "REPORT.LOG"),
                os.path.join(self.program, "TEMP")]


def signature_database(build):
    avplite = os.path.join(build, "stage", "AVPLITE")
    for name in sorted(os.listdir(avplite)):
        if name.endswith((".hdb", ".ndb", ".ldb", ".cvd", ".hsb")):
            return os.path.join(avplite, name)
    sys.exit("no signature database in " + avplite)


def bench_split(args, tmp):
    split = os.path.join(args.build, "engine", "engine_split_once")
    split_and_view = os.path.join(args.build, "engine", "engine_split_second_view")
    ours_dir, theirs_dir = os.path.join(tmp, "ours"), os.path.join(tmp, "theirs")
    sizes = args.sizes or (250, 2000, 8000)
    messages = {}
    for n in sizes:
        messages[n] = os.path.join(tmp, "split%d.MS_" % n)
        with open(messages[n], "wb") as f:
            f.write(attachments_message(n))
    ripmime = lambda n: Side("ripmime", ["ripmime", "-i", messages[n], "-d", theirs_dir],
                             empty_dir(theirs_dir))
    once = lambda n: Side("split", [split, messages[n], ours_dir], empty_dir(ours_dir))
    for n in sizes:
        compare("split, %d attachments" % n, once(n), ripmime(n), args.runs)
        compare("split and second view, %d attachments" % n,
                Side("split", [split_and_view, messages[n], ours_dir, "--second-view"],
                     empty_dir(ours_dir)),
                ripmime(n), args.runs)
        with open(messages[n], "rb") as f:
            inst = Installation(args.build, os.path.join(tmp, "one%d" % n), [f.read()])
        compare("whole pass over that message, %d attachments" % n, inst.side(), ripmime(n),
                args.runs)
    with Stress() as stress:
        for n in sizes:
            compare("split, %d attachments, stress-ng --cpu %d beside it" % (n, stress.workers),
                    once(n), ripmime(n), args.runs)


def bench_pass(args, tmp):
    database = signature_database(args.build)
    spawn_loop = os.path.join(args.build, "engine", "engine_bench_spawn_loop")
    ripmime = shutil.which("ripmime") or sys.exit("ripmime is not installed")
    rip_dir = os.path.join(tmp, "ripmime")
    own = []
    for index, n in enumerate(args.sizes or (100, 1000, 5000)):
        inst = Installation(args.build, os.path.join(tmp, "pass%d" % n),
                            [small_message(i) for i in range(1, n + 1)])
        listing = os.path.join(tmp, "files%d.txt" % n)
        with open(listing, "w") as f:
            f.write("\n".join(inst.files) + "\n")
        engine = inst.side()
        floor = Side("spawn loop", [spawn_loop, "-n", str(n)] + inst.scanner_argv(), inst.reset)

        def rip_reset():
            inst.reset()
            empty_dir(rip_dir)()
        # One start per message into one directory; --overwrite keeps it at one set of files
        # (the default makes every name unique against those of the messages before).
        rip = Side("ripmime", [spawn_loop, "-f", listing, ripmime, "-i", "{}", "-d", rip_dir,
                               "--overwrite"], rip_reset)
        # clamscan exits 1 when it finds something; these messages are clean.
        clam = Side("clamscan", ["clamscan", "--no-summary", "-d", database, "--file-list", listing],
                    inst.reset)
        # The first size warms the programs and their libraries; the queue's files were written
        # just before and are in the page cache. From 5,000 messages on a round takes minutes
        # on a loaded machine: three rounds still give a minimum and a median.
        runs = args.runs if n < 5000 else min(args.runs, 3)
        load = in_turn([engine, floor, rip, clam], runs, warm_up=index == 0)
        for peer, what in ((floor, "spawn loop, one start of the instant antivirus engine a message"),
                           (rip, "one ripmime start a message"),
                           (clam, "clamscan over the same files, one-signature database")):
            ratios = [a / b for a, b in zip(engine.seconds, peer.seconds)]
            print("| pass over %d messages against %s | %s | %.1f / %.1f ms | %.1f / %.1f ms | "
                  "%.1f / %.1f MiB | %s |"
                  % ((n, what, spread(ratios)) + engine.wall_ms() + peer.wall_ms()
                     + (engine.peak_kib / 1024, peer.peak_kib / 1024, load)), flush=True)
        own.append((n, engine, floor, rip, load))
    print()
    print("| messages | pass, min / median | spawn loop, min / median | ripmime a message, min / "
          "median | pass / spawn loop | pass / ripmime | own work a message, (pass - spawn loop) "
          "/ N | own CPU a message | load |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n, engine, floor, rip, load in own:
        wall = [(a - b) * 1000 / n for a, b in zip(engine.seconds, floor.seconds)]
        cpu = [(a - b) * 1000 / n for a, b in zip(engine.cpu, floor.cpu)]
        print("| %d | %.0f / %.0f ms | %.0f / %.0f ms | %.0f / %.0f ms | %s | %s | %s ms | %s ms "
              "| %s |"
              % ((n,) + engine.wall_ms() + floor.wall_ms() + rip.wall_ms()
                 + (spread([a / b for a, b in zip(engine.seconds, floor.seconds)]),
                    spread([a / b for a, b in zip(engine.seconds, rip.seconds)]),
                    spread(wall, 3), spread(cpu, 3), load)), flush=True)


def strace_files(argv, prefix):
    """The system calls of every process of one run of `argv`, one file per process."""
    for old in glob.glob(prefix + ".*"):
        os.remove(old)
    with open(os.devnull, "wb") as null:
        code = subprocess.call(["strace", "-ff", "-qq", "-s", "4096", "-o", prefix, "--"] + argv,
                               stdin=subprocess.DEVNULL, stdout=null, stderr=null)
    if code != 0:
        sys.exit("strace of %s: exit code %d" % (argv[0], code))
    return glob.glob(prefix + ".*")


CALL = re.compile(r"^([a-z_0-9]+)\(")
EXECVE = re.compile(r'^execve\("([^"]*)", \[(.*)\], .*\) = 0$')


class Calls:
    """Counts of system calls by name, and of those that failed."""

    def __init__(self):
        self.calls, self.failed = collections.Counter(), collections.Counter()

    def add(self, line):
        match = CALL.match(line)  # a resumed call ("<... read resumed>") counted where it began
        if not match:
            return
        self.calls[match.group(1)] += 1
        if re.search(r"\) += -1 E", line):
            self.failed[match.group(1)] += 1

    def total(self):
        return sum(self.calls.values())


def traced_pass(inst, argv, prefix, engine=True):
    """The calls of the first process (the one started), those of the other processes before
    their exec (the start's own work in the child) and after it, and the argument vectors the
    others were executed with."""
    own, before_exec, programs, execs = Calls(), Calls(), Calls(), []
    inst.reset()
    for path in strace_files(argv, prefix):
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
        first = EXECVE.match(lines[0]) if lines else None
        if first and first.group(1) == argv[0]:
            for line in lines:
                own.add(line)
            continue
        executed = False
        for line in lines:
            if not executed:
                match = EXECVE.match(line)
                if match:
                    executed = True
                    execs.append([match.group(1)] + re.findall(r'"((?:[^"\\]|\\.)*)"',
                                                               match.group(2))[1:])
            (programs if executed else before_exec).add(line)
    if engine:
        inst.check_given_back()
    return own, before_exec, programs, execs


def bench_syscalls(args, tmp):
    n = args.strace_messages
    spawn_loop = os.path.join(args.build, "engine", "engine_bench_spawn_loop")
    inst = Installation(args.build, os.path.join(tmp, "strace%d" % n),
                        [small_message(i) for i in range(1, n + 1)])
    empty = Installation(args.build, os.path.join(tmp, "strace0"), [])
    prefix = os.path.join(tmp, "strace", "calls")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    load = Load()
    load.sample()
    own, before_exec, programs, execs = traced_pass(inst, [inst.engine()], prefix)
    start_up, _, _, _ = traced_pass(empty, [empty.engine()], prefix)
    floor, floor_child, _, _ = traced_pass(inst, [spawn_loop, "-n", str(n)] + inst.scanner_argv(),
                                           prefix, engine=False)
    load.done()
    # The spawn loop must start what the engine starts, as the engine starts it.
    expected = inst.scanner_argv()
    if len(execs) != n or any(e != expected for e in execs):
        odd = next((e for e in execs if e != expected), None)
        sys.exit("the engine started %d programs for %d messages; the spawn loop's command %s "
                 "differs from the engine's %s" % (len(execs), n, expected, odd))
    print("| system calls a message, pass over %d messages | engine's process | of them failed "
          "| started process before its exec | the antivirus engine | load |" % n)
    print("|---|---|---|---|---|---|")
    print("| the engine, less a pass over an empty queue (%d calls) | %.1f | %.1f | %.1f | %.1f "
          "| %s |"
          % (start_up.total(), (own.total() - start_up.total()) / n,
             (sum(own.failed.values()) - sum(start_up.failed.values())) / n,
             before_exec.total() / n, programs.total() / n, load))
    print("| the spawn loop, in all | %.1f | %.1f | %.1f | %.1f | |"
          % (floor.total() / n, sum(floor.failed.values()) / n, floor_child.total() / n,
             programs.total() / n))
    print()
    print("| call | engine's process, a message | of them failed | started process before "
          "its exec | spawn loop, a message |")
    print("|---|---|---|---|---|")
    per_message = collections.Counter({name: own.calls[name] - start_up.calls[name]
                                       for name in own.calls})
    for name, count in per_message.most_common(args.top):
        print("| %s | %.2f | %.2f | %.2f | %.2f |"
              % (name, count / n, (own.failed[name] - start_up.failed[name]) / n,
                 before_exec.calls[name] / n, floor.calls[name] / n))
    print(flush=True)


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


HEADER = ("| measurement | ratio ours / theirs (min-max) | wall ours, min / median | wall theirs, "
          "min / median | peak memory, ours / theirs | load before-after (running) |\n"
          "|---|---|---|---|---|---|")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=("split", "pass", "syscalls", "qp"))
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")])
    parser.add_argument("--strace-messages", type=int, default=100)
    parser.add_argument("--top", type=int, default=15, help="calls in the top list")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    print("%d processors, load %.1f at the start (%d running)"
          % (processors(), load_now(), running_now()), flush=True)
    try:
        with tempfile.TemporaryDirectory(prefix="vh-peers-") as tmp:
            for name, bench in (("split", bench_split), ("pass", bench_pass),
                                ("syscalls", bench_syscalls), ("qp", bench_qp)):
                if args.only in (None, name):
                    print()
                    if name != "syscalls":
                        print(HEADER)
                    bench(args, tmp)
    finally:
        if os.path.exists(PEAK_FILE):
            os.remove(PEAK_FILE)


if __name__ == "__main__":
    main()
