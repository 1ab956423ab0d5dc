"""Seed messages and their mutations. A mutant is a recipe: the fuzz seed and its index, the kind
of payload ("file": the antivirus test file, "name": a script under a forbidden ".vbs" name,
"clean": harmless bytes under a harmless name), a seed message and a list of mutation steps, each
with a seed of its own; `build` turns a recipe into the message's bytes and the description of
every step. A step that finds nothing to act on does nothing, so any subset of a recipe's steps
is a recipe too (the minimisation of a leak drops steps one by one).

Messages are held as text of code points 0-255 (latin-1), so every byte, NULs included, goes
through the mutations unchanged."""
import base64
import binascii
import quopri
import random

from oracle import TEST_FILE, TEST_FILE_LIMIT

CRLF = "\r\n"
KINDS = ("file", "name", "clean")
KIND_WEIGHTS = (5, 3, 2)
PAYLOADS = {
    "file": TEST_FILE,
    "name": b'MsgBox "hello"\r\n',
    "clean": b"Quarterly figures attached, nothing else.\r\n",
}
NAMES = {"file": "eicar.com", "name": "readme.vbs", "clean": "notes.txt"}
TOP_HEAD = ["From: Carol <carol@elsewhere.example>", "To: joe@example.org", "Subject: Files",
            "Message-ID: <m1@elsewhere.example>", "MIME-Version: 1.0"]
INNER_HEAD = ["From: Dave <dave@elsewhere.example>", "Subject: Forwarded", "MIME-Version: 1.0"]


class Part:
    """One entity of a message: its header fields ("Name: value"; a "\\n" in a field is a fold),
    then a leaf body (`payload`, written in `encoding`), parts under the delimiter `token`, or
    an enclosed message."""

    def __init__(self, headers, payload=None, encoding="7bit", children=None, token=None,
                 enclosed=None, carrier=False):
        self.headers = list(headers)
        self.payload = payload
        self.encoding = encoding
        self.children = children
        self.token = token
        self.enclosed = enclosed
        self.carrier = carrier  # holds the seed's payload
        self.separator = ""  # the line between header and body; None: no such line
        self.eol = None  # line end of this entity; None: its parent's
        self.preamble = []
        self.epilogue = []
        self.close = True
        self.delimiter_suffix = ""
        self.skip_delimiter = set()
        self.body_inserts = []  # (fraction of the body's lines, line)
        self.b64_width = 76
        self.strip_padding = False

    def walk(self):
        yield self
        for child in self.children or ():
            yield from child.walk()
        if self.enclosed is not None:
            yield from self.enclosed.walk()


# --- header fields ------------------------------------------------------------------------

def field_name(field):
    return field.split(":", 1)[0].strip().lower()


def field_index(part, name):
    for i, field in enumerate(part.headers):
        if field_name(field) == name:
            return i
    return None


def field_value(part, name):
    i = field_index(part, name)
    return None if i is None else part.headers[i].split(":", 1)[1].lstrip(" ")


def set_field_value(part, name, value):
    i = field_index(part, name)
    if i is not None:
        part.headers[i] = part.headers[i].split(":", 1)[0] + ": " + value


# --- seeds ------------------------------------------------------------------------------------

def text_part(text="The files are attached."):
    return Part(["Content-Type: text/plain; charset=us-ascii"], text.encode("latin-1"))


def attachment(kind, encoding="base64", ctype="application/octet-stream"):
    name = NAMES[kind]
    return Part([f'Content-Type: {ctype}; name="{name}"',
                 f"Content-Transfer-Encoding: {encoding}",
                 f'Content-Disposition: attachment; filename="{name}"'],
                PAYLOADS[kind], encoding, carrier=True)


def multipart(head, children, token="b1", subtype="mixed"):
    return Part(head + [f'Content-Type: multipart/{subtype}; boundary="{token}"'],
                children=children, token=token)


def single_body(head, kind, encoding="base64"):
    part = attachment(kind, encoding)
    part.headers = head + part.headers
    return part


def message_part(inner, subtype="rfc822"):
    return Part([f"Content-Type: message/{subtype}"], enclosed=inner)


def seed_message(template, kind):
    head = list(TOP_HEAD)
    if template == "attachment-base64":
        return multipart(head, [text_part(), attachment(kind)])
    if template == "attachment-qp":
        return multipart(head, [text_part(), attachment(kind, "quoted-printable")])
    if template == "attachment-uu":
        return multipart(head, [text_part(), attachment(kind, "x-uuencode")])
    if template == "text-7bit":
        part = attachment(kind, "7bit", "text/plain")
        part.headers.pop(1)
        return multipart(head, [text_part(), part])
    if template == "single-body":
        return single_body(head, kind)
    if template == "single-7bit":
        return single_body(head, kind, "7bit")
    if template == "nested":
        inner = multipart([], [text_part("Inner text."), attachment(kind)], "b2")
        return multipart(head, [text_part(), inner])
    if template == "enclosed":
        inner = multipart(list(INNER_HEAD), [text_part("Inner text."), attachment(kind)], "in")
        return multipart(head, [text_part("See the enclosed mail."), message_part(inner)])
    if template == "top-enclosed":
        inner = multipart(list(INNER_HEAD), [text_part("Inner text."), attachment(kind)], "in")
        top = message_part(inner)
        top.headers = head + top.headers
        return top
    if template == "text-body":
        part = single_body(head, kind, "7bit")
        # The test file as the message's plain text; a script only under its name.
        named = f'; name="{NAMES[kind]}"' if kind == "name" else ""
        part.headers[len(head):] = ["Content-Type: text/plain" + named]
        return part
    if template == "type-name-only":
        part = attachment(kind)
        part.headers.pop(2)
        return multipart(head, [text_part(), part])
    if template == "disposition-only":
        part = attachment(kind)
        part.headers[0] = "Content-Type: application/octet-stream"
        return multipart(head, [text_part(), part])
    raise ValueError(template)


TEMPLATES = ("attachment-base64", "attachment-qp", "attachment-uu", "text-7bit", "single-body",
             "single-7bit", "nested", "enclosed", "top-enclosed", "text-body", "type-name-only",
             "disposition-only")


# --- rendering --------------------------------------------------------------------------------

def body_lines(part):
    payload = part.payload
    if part.encoding == "base64":
        text = base64.b64encode(payload).decode("ascii")
        if part.strip_padding:
            text = text.rstrip("=")
        width = max(1, part.b64_width)
        return [text[i:i + width] for i in range(0, len(text), width)] or [""]
    if part.encoding == "quoted-printable":
        text = quopri.encodestring(payload).decode("latin-1")
        return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")
    if part.encoding == "x-uuencode":
        lines = ["begin 644 file"]
        for i in range(0, len(payload), 45):
            lines.append(binascii.b2a_uu(payload[i:i + 45]).decode("ascii").rstrip("\n"))
        return lines + ["`", "end"]
    return [payload.decode("latin-1")]


def render(part, eol=CRLF):
    eol = part.eol or eol
    out = [field.replace("\n", eol) + eol for field in part.headers]
    if part.separator is not None:
        out.append(part.separator + eol)
    if part.children is not None:
        out += [line + eol for line in part.preamble]
        for i, child in enumerate(part.children):
            if i not in part.skip_delimiter:
                out.append("--" + part.token + part.delimiter_suffix + eol)
            out.append(render(child, eol))
        if part.close:
            out.append("--" + part.token + "--" + eol)
        out += [line + eol for line in part.epilogue]
    elif part.enclosed is not None:
        out.append(render(part.enclosed, eol))
    else:
        lines = body_lines(part)
        for fraction, line in part.body_inserts:
            lines.insert(int(fraction * len(lines)), line)
        out += [line + eol for line in lines]
    return "".join(out)


# --- mutation steps ---------------------------------------------------------------------------
# Each step: (name, class, function(root, rng) -> (root, description or None)).

def _carrier(root):
    return next((p for p in root.walk() if p.carrier), None)


def _with_headers(root):
    return [p for p in root.walk() if p.headers]


def _multiparts(root):
    return [p for p in root.walk() if p.children]


def _parent_of(root, target):
    for p in root.walk():
        if p.children and target in p.children:
            return p
    return None


def _path(root, target):
    """Where a part stands: "top", "part 2", "part 2.1", "enclosed message" ..."""
    def find(part, trail):
        if part is target:
            return trail
        for i, child in enumerate(part.children or ()):
            found = find(child, trail + [str(i + 1)])
            if found is not None:
                return found
        if part.enclosed is not None:
            return find(part.enclosed, trail + ["msg"])
        return None
    trail = find(root, [])
    return "top" if not trail else "part " + ".".join(trail)


def step_separator_whitespace(root, rng):
    parts = [p for p in _with_headers(root) if p.separator == ""]
    if not parts:
        return root, None
    part = rng.choice(parts)
    part.separator = rng.choice([" ", "\t", "  ", " \t", "\t "])
    return root, f"the empty line after the header of {_path(root, part)} is {part.separator!r}"


def step_separator_missing(root, rng):
    parts = [p for p in _with_headers(root) if p.separator is not None]
    if not parts:
        return root, None
    part = rng.choice(parts)
    part.separator = None
    return root, f"no empty line after the header of {_path(root, part)}"


def step_header_missing(root, rng):
    parts = [p for p in root.walk() if p.headers and p is not root and p.children is None]
    if not parts:
        return root, None
    part = rng.choice(parts)
    part.headers = []
    part.separator = rng.choice([None, ""])
    return root, (f"{_path(root, part)} has no header"
                  + (" and no empty line" if part.separator is None else ", only an empty line"))


def step_blank_in_header(root, rng):
    parts = [p for p in _with_headers(root) if len(p.headers) > 1]
    if not parts:
        return root, None
    part = rng.choice(parts)
    at = rng.randrange(1, len(part.headers))
    line = rng.choice(["", " ", "\t"])
    part.headers.insert(at, line)
    return root, f"line {line!r} inside the header of {_path(root, part)} before field {at + 1}"


def _encoded_word(text, rng):
    data = text.encode("latin-1")
    charset = rng.choice(["us-ascii", "utf-8", "iso-8859-1", "UTF-8"])
    if rng.random() < 0.5:
        return f"=?{charset}?B?{base64.b64encode(data).decode()}?="
    q = "".join(c if c.isalnum() else ("_" if c == " " else "=%02X" % ord(c)) for c in text)
    return f"=?{charset}?Q?{q}?="


def step_encoded_word_type(root, rng):
    parts = [p for p in root.walk() if field_index(p, "content-type") is not None]
    if not parts:
        return root, None
    part = rng.choice(parts)
    value = field_value(part, "content-type")
    if ";" in value and rng.random() < 0.4:
        media, params = value.split(";", 1)
        new = media + ";" + _encoded_word(params.strip(), rng)
    else:
        new = _encoded_word(value, rng)
    set_field_value(part, "content-type", new)
    return root, f"Content-Type of {_path(root, part)} as an encoded word: {new}"


def _name_fields(part):
    return [i for i, f in enumerate(part.headers)
            if field_name(f) in ("content-type", "content-disposition")
            and ("name=" in f.lower() or "name*" in f.lower())]


def _replace_name(field, new_param):
    """The field with its name/filename parameter replaced by `new_param` (the whole
    `name=...` text)."""
    lower = field.lower()
    for key in ("filename=", "name="):
        at = lower.find(key)
        if at < 0:
            continue
        end = at + len(key)
        if end < len(field) and field[end] == '"':
            close = field.find('"', end + 1)
            end = len(field) if close < 0 else close + 1
        else:
            semi = field.find(";", end)
            end = len(field) if semi < 0 else semi
        return field[:at] + new_param + field[end:]
    return field


def _param_key(field):
    return "filename" if "filename" in field.lower() else "name"


def step_encoded_word_name(root, rng):
    part = _carrier(root)
    if part is None or not _name_fields(part):
        return root, None
    i = rng.choice(_name_fields(part))
    key = _param_key(part.headers[i])
    name = _current_name(part.headers[i]) or "x"
    if rng.random() < 0.5:
        cut = rng.randrange(1, max(2, len(name)))
        word = _encoded_word(name[:cut], rng) + rng.choice([" ", "", "\n "]) + _encoded_word(
            name[cut:], rng)
    else:
        word = _encoded_word(name, rng)
    quoted = rng.random() < 0.6
    part.headers[i] = _replace_name(part.headers[i], f'{key}="{word}"' if quoted else f"{key}={word}")
    return root, f"{key} of {_path(root, part)} as encoded words: {part.headers[i]!r}"


def _current_name(field):
    lower = field.lower()
    for key in ("filename=", "name="):
        at = lower.find(key)
        if at < 0:
            continue
        rest = field[at + len(key):]
        if rest.startswith('"'):
            return rest[1:].split('"', 1)[0]
        return rest.split(";", 1)[0].strip()
    return None


def step_name_syntax(root, rng):
    part = _carrier(root)
    if part is None or not _name_fields(part):
        return root, None
    i = rng.choice(_name_fields(part))
    field = part.headers[i]
    key = _param_key(field)
    name = _current_name(field) or "x"
    cut = rng.randrange(1, max(2, len(name)))
    forms = [
        f"{key} = \"{name}\"",
        f"{key}={name}",
        f"{key}*0=\"{name[:cut]}\"; {key}*1=\"{name[cut:]}\"",
        f"{key}*=utf-8''{''.join('%%%02X' % ord(c) for c in name)}",
        f"{key}*0*=utf-8''{name[:cut]}; {key}*1={name[cut:]}",
        f"{key}=\"harmless.txt\"; {key}=\"{name}\"",
        f"{key}=\"{name}\"; {key}=\"harmless.txt\"",
        f"{key}=\"{name[:cut]}\\{name[cut:]}\"",
        f"{key}=\"{name}",
        f"{key}={name} (comment)",
        f"{key.upper()}=\"{name}\"",
        f"{key}=\"{name}\";;",
        f"{key}=\"{name} \"",
        f"{key}=\"{name}.\"",
        f"{key}=\"dir/{name}\"",
        f"{key}=\"C:\\\\{name}\"",
        f"{key}=\"{name}\\0.txt\"".replace("\\0", "\0"),
        f"{key}=\"{name[:cut]}\0{name[cut:]}\"",
    ]
    form = rng.choice(forms)
    part.headers[i] = _replace_name(field, form)
    return root, f"{key} of {_path(root, part)} written {form!r}"


def step_boundary_syntax(root, rng):
    parts = _multiparts(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    b = part.token
    forms = [  # (parameter text, delimiter token)
        (f"boundary={b}", b),
        (f"boundary = \"{b}\"", b),
        (f"boundary=\"{b}\"x", rng.choice([b, f'"{b}"x', f'{b}"x', f"{b}x"])),
        (f"boundary=\"{b[:1]}\\{b[1:]}\"", rng.choice([b, f"{b[:1]}\\{b[1:]}"])),
        (f"boundary={b}/x", rng.choice([b, f"{b}/x"])),
        (f"boundary={b} x", rng.choice([b, f"{b} x"])),
        (f"boundary={b}(c)", rng.choice([b, f"{b}(c)"])),
        (f"boundary=\"{b} \"", rng.choice([b, f"{b} "])),
        (f"boundary=\"{b}", rng.choice([b, f'"{b}'])),
        (f"boundary={b}\"", rng.choice([b, f'{b}"'])),
        (f"boundary*0=\"{b[:1]}\"; boundary*1=\"{b[1:]}\"", b),
        (f"boundary=\"\"; boundary=\"{b}\"", b),
        (f"boundary=\"{b}\"; boundary=\"z{b}\"", rng.choice([b, f"z{b}"])),
        (f"BOUNDARY=\"{b}\"", b),
        (f"boundary=\"{b}\0x\"", rng.choice([b, f"{b}\0x"])),
        (f"boundary='{b}'", rng.choice([b, f"'{b}'"])),
    ]
    param, token = rng.choice(forms)
    i = field_index(part, "content-type")
    if i is None:
        return root, None
    field = part.headers[i]
    at = field.lower().find("boundary=")
    if at < 0:
        return root, None
    end = field.find('"', field.find('"', at) + 1) + 1 if '"' in field[at:] else len(field)
    part.headers[i] = field[:at] + param + field[end:]
    part.token = token
    return root, f"boundary of {_path(root, part)} written {param!r}, delimiter lines --{token}"


def step_field_syntax(root, rng):
    parts = _with_headers(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    content = [i for i, f in enumerate(part.headers) if field_name(f).startswith("content-")]
    if not content:
        return root, None
    i = rng.choice(content)
    field = part.headers[i]
    name, value = field.split(":", 1)
    value = value.lstrip(" ")
    choice = rng.randrange(8)
    if choice == 0:
        part.headers[i] = name.lower() + ": " + value
    elif choice == 1:
        part.headers[i] = name + rng.choice([" ", "\t", "  "]) + ": " + value
    elif choice == 2:
        part.headers[i] = name + ":" + value
    elif choice == 3:
        part.headers[i] = name + ":\n " + value.replace("; ", ";\n\t")
    elif choice == 4:
        part.headers[i] = name + ":\t" + value
    elif choice == 5:
        other = {"content-type": "text/plain", "content-transfer-encoding": "7bit",
                 "content-disposition": "inline"}.get(name.strip().lower(), "x")
        part.headers.insert(i + rng.choice([0, 1]), name + ": " + other)
    elif choice == 6:
        part.headers.insert(0, part.headers.pop(i))
    else:
        part.headers[i] = name.upper() + ": " + value
    return root, f"field {i + 1} of {_path(root, part)} now {part.headers[i]!r} ({choice})"


ENCODINGS = ["BASE64", " base64 ", "base64 (comment)", "x-uuencode", "uuencode", "x-uue",
             "quoted-printable", "7bit", "8bit", "binary", "x-unknown", "", "base-64",
             "\"base64\"", "base64;", "Base64"]


def step_encoding_declared(root, rng):
    part = _carrier(root)
    if part is None:
        return root, None
    value = rng.choice(ENCODINGS)
    if field_index(part, "content-transfer-encoding") is None:
        part.headers.append("Content-Transfer-Encoding: " + value)
    else:
        set_field_value(part, "content-transfer-encoding", value)
    return root, f"{_path(root, part)} declares Content-Transfer-Encoding {value!r}, body {part.encoding}"


def step_encoding_applied(root, rng):
    part = _carrier(root)
    if part is None:
        return root, None
    part.encoding = rng.choice(["base64", "quoted-printable", "x-uuencode", "7bit"])
    if rng.random() < 0.5:
        if field_index(part, "content-transfer-encoding") is None:
            part.headers.append("Content-Transfer-Encoding: " + part.encoding)
        else:
            set_field_value(part, "content-transfer-encoding", part.encoding)
    return root, (f"{_path(root, part)} body written {part.encoding}, declared "
                  f"{field_value(part, 'content-transfer-encoding')!r}")


def step_encoding_repeated(root, rng):
    part = _carrier(root)
    if part is None:
        return root, None
    value = rng.choice(ENCODINGS)
    at = rng.randrange(len(part.headers) + 1)
    part.headers.insert(at, "Content-Transfer-Encoding: " + value)
    return root, f"a second Content-Transfer-Encoding {value!r} at field {at + 1} of {_path(root, part)}"


def step_body_lines(root, rng):
    part = _carrier(root)
    if part is None:
        return root, None
    choice = rng.randrange(6)
    if choice == 0:
        line = rng.choice(["", " ", "\t", "  \t"])
        part.body_inserts.append((rng.random(), line))
        what = f"line {line!r} inside the body"
    elif choice == 1:
        part.b64_width = rng.choice([1, 4, 8, 60, 64, 72, 75, 77, 80, 100, 200, 998, 2000])
        what = f"base64 lines of {part.b64_width}"
    elif choice == 2:
        part.strip_padding = True
        what = "base64 without padding"
    elif choice == 3:
        line = rng.choice(["!!!", "====", "begin 644 x", "end", "--", "=", "*"])
        part.body_inserts.append((rng.choice([0.0, 1.0, rng.random()]), line))
        what = f"line {line!r} inside the body"
    elif choice == 4:
        part.body_inserts.append((1.0, ""))
        what = "an empty line after the body"
    else:
        line = rng.choice(["\0", "AAAA\0", "\0\0\0\0"])
        part.body_inserts.append((rng.random(), line))
        what = f"line {line!r} inside the body"
    return root, f"{what} of {_path(root, part)}"


def step_enclose_whole(root, rng):
    subtype = rng.choice(["rfc822", "rfc822", "global", "partial", "external-body"])
    top = message_part(root, subtype)
    top.headers = list(TOP_HEAD) + top.headers
    return top, f"the whole message enclosed in a top-level message/{subtype}"


def step_enclose_part(root, rng):
    part = _carrier(root)
    parent = _parent_of(root, part) if part is not None else None
    if parent is None:
        return root, None
    subtype = rng.choice(["rfc822", "rfc822", "global", "partial", "external-body"])
    inner = part
    inner.headers = list(INNER_HEAD) + inner.headers
    parent.children[parent.children.index(part)] = message_part(inner, subtype)
    return root, f"the attachment enclosed as a message/{subtype} part"


def step_enclosed_line_ends(root, rng):
    parts = [p.enclosed for p in root.walk() if p.enclosed is not None] + [root]
    part = rng.choice(parts)
    part.eol = rng.choice(["\r", "\n", "\r\r\n"])
    return root, f"line ends {part.eol!r} in {_path(root, part)}"


def step_enclosed_empty_header(root, rng):
    parts = [p.enclosed for p in root.walk() if p.enclosed is not None]
    if not parts:
        return root, None
    part = rng.choice(parts)
    keep = rng.random() < 0.5
    part.headers = [f for f in part.headers if keep and field_name(f).startswith("content-")]
    return root, f"enclosed message {_path(root, part)} keeps {'only its content fields' if keep else 'no header'}"


def step_delimiter_missing(root, rng):
    parts = _multiparts(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    choice = rng.randrange(3)
    if choice == 0:
        part.skip_delimiter.add(0)
        what = "no delimiter line before the first part"
    elif choice == 1:
        part.skip_delimiter.update(range(len(part.children)))
        what = "no delimiter line at all"
    else:
        part.close = False
        what = "no closing delimiter"
    return root, f"{what} in {_path(root, part)}"


def step_mime_version_missing(root, rng):
    removed = 0
    for part in root.walk():
        i = field_index(part, "mime-version")
        if i is not None and (part is root or rng.random() < 0.5):
            part.headers.pop(i)
            removed += 1
    return root, f"MIME-Version removed ({removed})" if removed else None


def step_multipart_over_body(root, rng):
    """A multipart header over the attachment's own body: no delimiter line at all, with the
    attachment's transfer encoding (or none) beside the multipart type."""
    part = _carrier(root)
    parent = _parent_of(root, part) if part is not None else None
    if parent is None:
        return root, None
    parent.children, parent.token = None, None
    parent.payload, parent.encoding, parent.carrier = part.payload, part.encoding, True
    encoding = field_value(part, "content-transfer-encoding")
    if encoding is not None and rng.random() < 0.8:
        at = rng.choice([field_index(parent, "content-type") or 0, len(parent.headers)])
        parent.headers.insert(at, "Content-Transfer-Encoding: " + encoding)
    return root, (f"{_path(root, parent)} keeps its multipart type over the attachment's "
                  f"{part.encoding} body, declared {field_value(parent, 'content-transfer-encoding')!r}")


def step_preamble_epilogue(root, rng):
    parts = _multiparts(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    lines = rng.choice([["This is a multi-part message in MIME format."], [""], [" "],
                        ["--" + part.token + "x"], ["Content-Type: text/plain", ""],
                        ["--" + part.token[:-1]], ["--"], ["-- " + part.token]])
    where = rng.choice(["preamble", "epilogue"])
    getattr(part, where).extend(lines)
    return root, f"{where} {lines!r} in {_path(root, part)}"


def step_nest(root, rng):
    part = _carrier(root)
    parent = _parent_of(root, part) if part is not None else None
    if parent is None:
        return root, None
    subtype = rng.choice(["mixed", "alternative", "related", "signed", "x-unknown"])
    token = "n" + str(rng.randrange(100))
    parent.children[parent.children.index(part)] = multipart([], [part], token, subtype)
    return root, f"the attachment nested in a multipart/{subtype} (boundary {token})"


def step_delimiter_padding(root, rng):
    parts = _multiparts(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    part.delimiter_suffix = rng.choice([" ", "\t", "  \t", "x", "--x", " x"])
    return root, f"delimiter lines of {_path(root, part)} end with {part.delimiter_suffix!r}"


def step_payload_whitespace(root, rng):
    part = _carrier(root)
    if part is None:
        return root, None
    room = max(1, TEST_FILE_LIMIT - len(part.payload))
    tail = "".join(rng.choice(" \t\r\n\x1a") for _ in range(rng.randint(1, min(8, room))))
    part.payload += tail.encode("latin-1")
    return root, f"{tail!r} behind the payload"


def step_nul(root, rng):
    parts = _with_headers(root)
    if not parts:
        return root, None
    part = rng.choice(parts)
    i = rng.randrange(len(part.headers))
    field = part.headers[i]
    at = rng.randrange(len(field) + 1)
    part.headers[i] = field[:at] + "\0" + field[at:]
    return root, f"NUL at {at} of {part.headers[i]!r} in {_path(root, part)}"


TREE_STEPS = [
    ("separator-whitespace", "header-end", step_separator_whitespace),
    ("separator-missing", "header-end", step_separator_missing),
    ("header-missing", "header-end", step_header_missing),
    ("blank-in-header", "header-end", step_blank_in_header),
    ("encoded-word-type", "views-disagree", step_encoded_word_type),
    ("encoded-word-name", "views-disagree", step_encoded_word_name),
    ("name-syntax", "views-disagree", step_name_syntax),
    ("boundary-syntax", "views-disagree", step_boundary_syntax),
    ("field-syntax", "views-disagree", step_field_syntax),
    ("encoding-declared", "transfer-encoding", step_encoding_declared),
    ("encoding-applied", "transfer-encoding", step_encoding_applied),
    ("encoding-repeated", "transfer-encoding", step_encoding_repeated),
    ("body-lines", "transfer-encoding", step_body_lines),
    ("enclose-whole", "enclosed-message", step_enclose_whole),
    ("enclose-part", "enclosed-message", step_enclose_part),
    ("enclosed-line-ends", "enclosed-message", step_enclosed_line_ends),
    ("enclosed-empty-header", "enclosed-message", step_enclosed_empty_header),
    ("delimiter-missing", "no-delimiter", step_delimiter_missing),
    ("mime-version-missing", "no-delimiter", step_mime_version_missing),
    ("multipart-over-body", "no-delimiter", step_multipart_over_body),
    ("preamble-epilogue", "structure", step_preamble_epilogue),
    ("nest", "structure", step_nest),
    ("delimiter-padding", "structure", step_delimiter_padding),
    ("payload-whitespace", "trailing-whitespace", step_payload_whitespace),
    ("nul", "nul", step_nul),
]


# Steps on the rendered text.

def step_line_ends(text, rng):
    choice = rng.randrange(3)
    if choice == 0:
        return text.replace(CRLF, "\r"), "every line end a bare CR"
    probability = rng.choice([0.1, 0.3, 0.5])
    eol = "\r" if choice == 1 else "\n\r"
    lines = text.split(CRLF)
    out = lines[0]
    for line in lines[1:]:
        out += (eol if rng.random() < probability else CRLF) + line
    return out, f"{probability:.0%} of the line ends {eol!r}"


def step_truncate(text, rng):
    cut = rng.randint(len(text) * 6 // 10, len(text))
    return text[:cut], f"cut after {cut} of {len(text)} characters"


NOISE = ['"', ";", "\\", "=", " ", "\t", ":", "\r", "\n", "\0", "-", "(", ")", "'", "\r\n"]


def step_byte_noise(text, rng):
    at = rng.randrange(len(text) + 1)
    choice = rng.randrange(3)
    if choice == 0:
        noise = rng.choice(NOISE)
        return text[:at] + noise + text[at:], f"{noise!r} inserted at {at}"
    if choice == 1:
        return text[:at] + text[at + 1:], f"character {at} ({text[at:at + 1]!r}) deleted"
    noise = rng.choice(NOISE)
    return text[:at] + noise + text[at + 1:], f"character {at} replaced by {noise!r}"


def step_line_duplicate(text, rng):
    lines = text.split(CRLF)
    i = rng.randrange(len(lines))
    lines.insert(i, lines[i])
    return CRLF.join(lines), f"line {i + 1} ({lines[i][:40]!r}) doubled"


TEXT_STEPS = [
    ("line-ends", "line-ends", step_line_ends),
    ("truncate", "truncation", step_truncate),
    ("byte-noise", "bytes", step_byte_noise),
    ("line-duplicate", "bytes", step_line_duplicate),
]

STEPS = {name: (cls, fn, "tree") for name, cls, fn in TREE_STEPS}
STEPS.update({name: (cls, fn, "text") for name, cls, fn in TEXT_STEPS})
STEP_NAMES = [name for name, _, _ in TREE_STEPS] + [name for name, _, _ in TEXT_STEPS]
STEP_COUNTS = (1, 1, 2, 2, 2, 3, 3, 4)


class Recipe:
    def __init__(self, seed, index, kind, template, steps):
        self.seed, self.index, self.kind, self.template = seed, index, kind, template
        self.steps = steps  # [(step name, step seed)]

    def to_json(self):
        return {"seed": self.seed, "index": self.index, "kind": self.kind,
                "template": self.template, "steps": [list(s) for s in self.steps]}

    @staticmethod
    def from_json(d):
        return Recipe(d["seed"], d["index"], d["kind"], d["template"],
                      [tuple(s) for s in d["steps"]])

    def without(self, i):
        return Recipe(self.seed, self.index, self.kind, self.template,
                      self.steps[:i] + self.steps[i + 1:])


def recipe(seed, index):
    rng = random.Random(f"{seed}:{index}")
    kind = rng.choices(KINDS, weights=KIND_WEIGHTS)[0]
    template = rng.choice(TEMPLATES)
    steps = [(name, rng.getrandbits(32)) for name in rng.choices(STEP_NAMES, k=rng.choice(STEP_COUNTS))]
    # Steps on the tree go first, those on the text after.
    steps.sort(key=lambda s: STEPS[s[0]][2] == "text")
    return Recipe(seed, index, kind, template, steps)


def build(r):
    """The message's bytes as it is handed to the host, and what each step did."""
    root = seed_message(r.template, r.kind)
    done = []
    text = None
    for name, step_seed in r.steps:
        _, fn, phase = STEPS[name]
        rng = random.Random(step_seed)
        if phase == "tree":
            root, what = fn(root, rng)
        else:
            if text is None:
                text = render(root)
            text, what = fn(text, rng)
        if what:
            done.append(f"{name}: {what}")
    if text is None:
        text = render(root)
    return text.encode("latin-1"), done
