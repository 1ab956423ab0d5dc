"""Holds a rebuilt message against the message it should be: every part, container or leaf, in
message order, with the same header fields (names, values and order), the same media type and
the same decoded payload; nested preambles and epilogues the same too. Only the preamble of the
message itself may differ (the engine writes its multipart note there). Writes every difference
to the report file, one a line, and exits with 1 when there is one."""
import email
import email.policy
import sys


def read(path):
    # From bytes: a file object would be read with its line ends translated.
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.compat32)


def payload(part):
    if part.is_multipart():
        return None
    return part.get_payload(decode=True) or b""


def describe(part):
    return "%s %s" % (part.get_content_type(), part.get("Content-ID") or part.get_filename() or "")


def compare(expected, rebuilt):
    wanted = list(expected.walk())
    got = list(rebuilt.walk())
    problems = []
    if len(wanted) != len(got):
        problems.append("%d parts, expected %d: %s" % (
            len(got), len(wanted), [describe(p) for p in got]))
    for n, (w, g) in enumerate(zip(wanted, got)):
        where = "part %d (%s)" % (n, describe(w))
        if w.items() != g.items():
            problems.append("%s: header fields %r, expected %r" % (where, g.items(), w.items()))
        if w.get_content_type() != g.get_content_type():
            problems.append("%s: media type %s" % (where, g.get_content_type()))
        if payload(w) != payload(g):
            problems.append("%s: payload %r, expected %r" % (where, payload(g)[:200],
                                                               payload(w)[:200]))
        if n > 0 and w.preamble != g.preamble:
            problems.append("%s: preamble %r, expected %r" % (where, g.preamble, w.preamble))
        if w.epilogue != g.epilogue:
            problems.append("%s: epilogue %r, expected %r" % (where, g.epilogue, w.epilogue))
    return problems


def main(expected_path, rebuilt_path, report_path):
    problems = compare(read(expected_path), read(rebuilt_path))
    with open(report_path, "w") as report:
        for p in problems:
            report.write(p + "\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
