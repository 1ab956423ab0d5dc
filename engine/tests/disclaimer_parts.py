"""Writes what a message holds as a mail reader decodes it: for every leaf part, in message
order, <out dir>/<n>.bin (its decoded payload) and <n>.txt (its media type, a line end and its
file name); for every multipart/signed part, in message order, <out dir>/signed-<k>.bin: the bytes
of its first part exactly as they stand in the message, which is what the signature covers."""
import email
import email.policy
import os
import re
import sys


def signed_content(raw, part):
    # From the line end behind the first delimiter to the line end in front of the next one.
    delimiter = b"--" + part.get_boundary().encode("ascii")
    first = re.search(rb"(?m)^" + re.escape(delimiter) + rb"[ \t]*\r?\n", raw)
    if first is None:
        return b""
    end = raw.find(b"\r\n" + delimiter, first.end())
    return raw[first.end():end] if end >= 0 else b""


def main(message_path, out_dir):
    # From bytes: a file object would be read with its line ends translated.
    with open(message_path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    leaves = [part for part in message.walk() if not part.is_multipart()]
    for n, part in enumerate(leaves):
        with open(os.path.join(out_dir, "%d.bin" % n), "wb") as out:
            out.write(part.get_payload(decode=True) or b"")
        with open(os.path.join(out_dir, "%d.txt" % n), "w") as out:
            out.write("%s\n%s" % (part.get_content_type(), part.get_filename() or ""))
    signed = [part for part in message.walk() if part.get_content_type() == "multipart/signed"]
    for k, part in enumerate(signed):
        with open(os.path.join(out_dir, "signed-%d.bin" % k), "wb") as out:
            out.write(signed_content(raw, part))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
