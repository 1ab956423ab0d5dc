// One RFC 822 mail from the arguments and the body: the header with the own-mail marker and its
// proof, then a single text part, or multipart/mixed with the text, the enclosed message and
// the attachment.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "neighbours/mailsender/arguments.h"
#include "neighbours/mailsender/body.h"
#include "platform/ownmail.h"

namespace mailsender {

// Date and Message-ID of one mail.
struct Stamp {
    std::string date;        // "Tue, 15 Dec 2026 19:33:40 +0000"
    std::string message_id;  // "<20261215193340.4242.9f3a...@domain>"
};

// RFC 5322 date of `t` in local time.
std::string rfc5322_date(std::time_t t);

// A fresh stamp: the time now, the process id and random digits, and the sender's domain (when
// it is a plain host name of at most kMaxMessageIdDomain characters, else "varnholt.invalid").
Stamp make_stamp(std::string_view sender);

// The mail in three pieces: the attachment's base64 lines (when there is one) go between `head`
// and `tail`, so that a large file is encoded while it is written, never held whole.
struct Mail {
    std::string head;
    std::string attachment_path;  // "" when there is none
    std::string tail;
    std::string boundary;         // "" for a single-part mail
};

Mail compose(const Arguments& args, const Body& body, const Stamp& stamp,
             const platform::ownmail::Key& key);

}  // namespace mailsender
