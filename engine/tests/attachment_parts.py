"""Writes the attachments of a message as a mail reader saves them: for every part with a file
name, in message order, <out dir>/<n>.bin (its decoded payload; for an enclosed message,
message/*, nothing: its bytes are those it has in the mail) and <n>.txt (its media type, its file
name and the file name its Content-Disposition alone gives, one a line)."""
import email
import email.header
import email.policy
import email.utils
import os
import sys


def shown(name):
    # Encoded words in a parameter, which mail readers decode as well.
    if "=?" in name:
        return str(email.header.make_header(email.header.decode_header(name)))
    return name


def main(message_path, out_dir):
    with open(message_path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    n = 0
    for part in message.walk():
        name = part.get_filename()
        if name is None:
            continue
        enclosed = part.get_content_maintype() == "message"
        with open(os.path.join(out_dir, "%d.bin" % n), "wb") as out:
            out.write(b"" if enclosed else (part.get_payload(decode=True) or b""))
        disposition_name = part.get_param("filename", None, "content-disposition")
        with open(os.path.join(out_dir, "%d.txt" % n), "w", encoding="utf-8",
                  errors="surrogateescape") as out:
            out.write("%s\n%s\n%s" % (part.get_content_type(), shown(name),
                                       email.utils.collapse_rfc2231_value(disposition_name)
                                       if disposition_name else ""))
        n += 1


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
