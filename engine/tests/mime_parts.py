"""Writes the decoded payload of every leaf part of a message, in message order, as
<out dir>/<n>.bin, and the file name the reader shows for it (empty without one) as <n>.name:
the independent decoder the body split's part files are held against. The email package reads
the message under its compat32 policy, or under the policy named by a third argument
("default" or "compat32")."""
import email
import email.policy
import os
import sys


def main(message_path, out_dir, policy_name="compat32"):
    policy = email.policy.default if policy_name == "default" else email.policy.compat32
    # From bytes: a file object would be read with its line ends translated.
    with open(message_path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=policy)
    leaves = [part for part in message.walk() if not part.is_multipart()]
    for n, part in enumerate(leaves):
        payload = part.get_payload(decode=True) or b""
        with open(os.path.join(out_dir, "%d.bin" % n), "wb") as out:
            out.write(payload)
        try:
            name = part.get_filename() or ""
        except Exception:  # a header the policy cannot read names nothing it shows
            name = ""
        with open(os.path.join(out_dir, "%d.name" % n), "wb") as out:
            out.write(str(name).encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main(*sys.argv[1:4])
