"""Writes the decoded payload of every leaf part of a message, in message order, as
<out dir>/<n>.bin: the independent decoder the body split's part files are held against."""
import email
import email.policy
import os
import sys


def main(message_path, out_dir):
    # From bytes: a file object would be read with its line ends translated.
    with open(message_path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    leaves = [part for part in message.walk() if not part.is_multipart()]
    for n, part in enumerate(leaves):
        payload = part.get_payload(decode=True) or b""
        with open(os.path.join(out_dir, "%d.bin" % n), "wb") as out:
            out.write(payload)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
