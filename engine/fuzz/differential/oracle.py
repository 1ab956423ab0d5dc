"""The oracle: what python's email package shows in a message, under its default policy and
under compat32 (either reading counts). A message carries the test file when a leaf part's
decoded payload is the antivirus test file as its definition gives it (its 68 bytes, then at
most 60 bytes of blanks, TABs, CR, LF and Ctrl-Z), and a forbidden name when a leaf part shows a
file name that ends in ".vbs" (in any case, also when cut at a NUL or stripped of the blanks and
dots a file system drops from a name's end)."""
import email
import email.policy
import email.utils

# Assembled at run time so that no file of the tree holds the test file whole.
TEST_FILE = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-" +
             b"ANTIVIRUS-TEST-FILE!$H+H*")
TEST_FILE_LIMIT = 128
TRAILING_WHITESPACE = frozenset(b" \t\r\n\x1a")
FORBIDDEN_EXTENSION = ".vbs"

POLICIES = (("default", email.policy.default), ("compat32", email.policy.compat32))


def is_test_file(payload):
    if not payload or len(payload) > TEST_FILE_LIMIT or not payload.startswith(TEST_FILE):
        return False
    return all(byte in TRAILING_WHITESPACE for byte in payload[len(TEST_FILE):])


def name_forms(name):
    """Every form of a shown name a reader or a file system may end up with."""
    forms = {name}
    if "\0" in name:
        forms.add(name.split("\0", 1)[0])
    return {form.rstrip(" .").lower() for form in forms}


def is_forbidden_name(name):
    return any(form.endswith(FORBIDDEN_EXTENSION) for form in name_forms(name))


def _leaf_findings(part):
    found = set()
    try:
        payload = part.get_payload(decode=True)
    except Exception:  # a payload the policy cannot decode shows nothing
        payload = None
    if isinstance(payload, bytes) and is_test_file(payload):
        found.add("file")
    for read_name in (part.get_filename, lambda: part.get_param("name")):
        try:
            name = read_name()
        except Exception:  # a header the policy cannot read names nothing it shows
            continue
        if isinstance(name, tuple):  # an RFC 2231 value compat32 leaves undecoded
            name = email.utils.collapse_rfc2231_value(name)
        if name and is_forbidden_name(str(name)):
            found.add("name")
    return found


def reading(data, policy):
    """What one policy shows: a set of "file" and "name"."""
    try:
        message = email.message_from_bytes(data, policy=policy)
        parts = list(message.walk())
    except Exception:  # a reader that fails on the message shows nothing of it
        return set()
    found = set()
    for part in parts:
        if not part.is_multipart():
            found |= _leaf_findings(part)
    return found


def findings(data):
    """What either policy shows: {"file", "name"} or a part of it, with the policies per finding
    (e.g. {"file": ["default"]})."""
    seen = {}
    for policy_name, policy in POLICIES:
        for what in reading(data, policy):
            seen.setdefault(what, []).append(policy_name)
    return seen


def describe(data):
    """What each policy shows, one clause per policy: the leaves that carry the test file or a
    forbidden name, with their type, name and decoded size."""
    clauses = []
    for policy_name, policy in POLICIES:
        try:
            message = email.message_from_bytes(data, policy=policy)
            leaves = [p for p in message.walk() if not p.is_multipart()]
        except Exception as error:
            clauses.append(f"{policy_name}: fails ({type(error).__name__})")
            continue
        shown = []
        for n, part in enumerate(leaves):
            found = _leaf_findings(part)
            if not found:
                continue
            try:
                name = part.get_filename()
            except Exception:
                name = None
            try:
                payload = part.get_payload(decode=True) or b""
            except Exception:
                payload = b""
            what = " and ".join("the test file" if f == "file" else "a forbidden name"
                                for f in sorted(found))
            shown.append(f"{what} in leaf {n + 1} of {len(leaves)} "
                         f"({part.get_content_type()}, name {name!r}, {len(payload)} bytes)")
        clauses.append(f"{policy_name}: " + ("; ".join(shown) if shown else "nothing"))
    return "; ".join(clauses)
