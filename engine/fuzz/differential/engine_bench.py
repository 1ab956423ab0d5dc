"""One engine of the build as the run tests lay it out: a program directory with a copy of
Varnholt.exe, VERINFO.INI and the antivirus engine of the build (AVPLITE/ with its signature
files), a host directory laid out by `quillet-host setup`, and a quarantine directory. A batch
of messages is queued in LocalQ by `quillet-host queue`, claimed by `quillet-host claim`, and
the engine runs one pass over them; each message then has its outcome: delivered (its .MSG back
in LocalQ), quarantined (in the quarantine directory), deleted (gone, with a line of its own
that says so), kept claimed (its .MS_ and .LCK kept, with its line), or lost."""
import os
import re
import shutil
import subprocess

RECIPIENT = "joe@example.org"
SETTINGS = {
    "AttachmentsNotAllowed": "*.vbs",
}
QUEUED = re.compile(rb"^queued (.*)$", re.M)
PROCESSING = re.compile(rb"^Processing (.*)\.MSG\r?$", re.M)


class EngineFailed(Exception):
    pass


def write_settings(path, sections):
    with open(path, "wb") as f:
        for section, keys in sections.items():
            f.write(f"[{section}]\r\n".encode())
            for key, value in keys.items():
                f.write(f"{key}={value}\r\n".encode())


class Engine:
    def __init__(self, build_dir, root, timeout=900):
        self.stage = os.path.join(build_dir, "stage")
        self.host_tool = os.path.join(self.stage, "quillet-host")
        self.root = root
        self.program = os.path.join(root, "prog")
        self.host = os.path.join(root, "host")
        self.local_q = os.path.join(self.host, "LocalQ")
        self.quarantine = os.path.join(root, "Q")
        self.inbox = os.path.join(root, "in")
        self.timeout = timeout
        for name in ("Varnholt.exe", "VERINFO.INI", os.path.join("AVPLITE", "AVPDOS32.EXE")):
            if not os.path.exists(os.path.join(self.stage, name)):
                raise EngineFailed(f"no {name} in {self.stage}: build varnholt_engine, avpdos32, "
                                   "stage_AVPLITE_eicar_hdb, stage_VERINFO_INI and quillet_host")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(self.program)
        os.makedirs(self.quarantine)
        os.makedirs(self.inbox)
        for name in ("Varnholt.exe", "VERINFO.INI"):
            shutil.copy2(os.path.join(self.stage, name), os.path.join(self.program, name))
        shutil.copytree(os.path.join(self.stage, "AVPLITE"), os.path.join(self.program, "AVPLITE"))
        self._host("setup", self.host, "--version", "3.1", "--domain", "example.org")
        general = {"apppath": self.host,
                   "InputMailDirectory": self.local_q + "," + os.path.join(self.host, "RemoteQ"),
                   "QuarantineDirectory": self.quarantine}
        general.update(SETTINGS)
        write_settings(os.path.join(self.program, "VARNHOLT.INI"), {"General": general})

    def _host(self, *args):
        done = subprocess.run([self.host_tool, *args], capture_output=True)
        if done.returncode != 0:
            raise EngineFailed(f"quillet-host {args[0]} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout

    def left_in_work_directory(self):
        """The files an engine pass left in its work directory (none: each message's work files
        go with it), which are then removed."""
        work = os.path.join(self.program, "TEMP")
        if not os.path.isdir(work):
            return 0
        names = os.listdir(work)
        for name in names:
            path = os.path.join(work, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        return len(names)

    def _empty(self):
        for directory in (self.local_q, self.quarantine, self.inbox):
            for name in os.listdir(directory):
                path = os.path.join(directory, name)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        for name in ("REPORT.LOG", ".stdout", ".stderr"):
            path = os.path.join(self.program, name)
            if os.path.exists(path):
                os.remove(path)

    def queue(self, messages):
        """Queues and claims the messages; the queue path of each (without its extension) and
        the claimed bytes."""
        self._empty()
        queued = []
        for n, data in enumerate(messages):
            eml = os.path.join(self.inbox, f"{n}.eml")
            with open(eml, "wb") as f:
                f.write(data)
            out = self._host("queue", self.host, "LocalQ", "--to", RECIPIENT, "--eml", eml)
            found = QUEUED.search(out)
            if not found:
                raise EngineFailed("quillet-host queue named no file: " + out.decode(errors="replace"))
            queued.append(os.path.splitext(found.group(1).decode())[0])
        self._host("claim", self.host)
        claimed = []
        for q in queued:
            with open(q + ".MS_", "rb") as f:
                claimed.append(f.read())
        return queued, claimed

    def run(self):
        """One pass of the engine over the claimed messages: (exit code or None on a hang,
        standard error, report log)."""
        stdin = os.path.join(self.program, ".stdin")
        open(stdin, "wb").close()
        with open(stdin, "rb") as i, open(os.path.join(self.program, ".stdout"), "wb") as o, \
                open(os.path.join(self.program, ".stderr"), "wb") as e:
            try:
                code = subprocess.run([os.path.join(self.program, "Varnholt.exe")], stdin=i,
                                      stdout=o, stderr=e, timeout=self.timeout).returncode
            except subprocess.TimeoutExpired:
                code = None
        with open(os.path.join(self.program, ".stderr"), "rb") as f:
            err = f.read()
        log_path = os.path.join(self.program, "REPORT.LOG")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        return code, err, log

    def outcome(self, queued, sections):
        """(outcome, delivered bytes or None, report section) of one queued message."""
        section = sections.get(queued, b"")
        name = os.path.basename(queued)
        delivered = queued + ".MSG"
        if os.path.exists(delivered):
            with open(delivered, "rb") as f:
                return "delivered", f.read(), section
        if os.path.exists(os.path.join(self.quarantine, name.upper() + ".MSG")):
            return "quarantined", None, section
        if os.path.exists(queued + ".MS_"):
            kept = b"stays claimed" in section and os.path.exists(queued + ".LCK")
            return ("claimed" if kept else "lost"), None, section
        if re.search(rb"[Dd]elet", section):
            return "deleted", None, section
        return "lost", None, section

    def pass_over(self, messages):
        """Queues, claims and scans the messages: (claimed bytes, outcomes, exit code, standard
        error, the number of files left in the work directory)."""
        queued, claimed = self.queue(messages)
        code, err, log = self.run()
        sections = split_sections(log)
        outcomes = [self.outcome(q, sections) for q in queued]
        return claimed, outcomes, code, err, self.left_in_work_directory()


def split_sections(log):
    """The report log's lines of each message, by its queue path without extension."""
    sections = {}
    starts = [(m.start(), m.group(1).decode(errors="replace")) for m in PROCESSING.finditer(log)]
    for n, (start, path) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(log)
        sections[path] = log[start:end]
    return sections
