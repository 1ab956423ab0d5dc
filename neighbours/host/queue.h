// `queue`: writes one message into a queue as the host receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace host {

// Header that carries the envelope recipient; the first line of every queue file.
inline constexpr std::string_view kRecipientHeader = "X-QLRcpt-To: ";

struct Submission {
    std::string from;  // header sender (needed unless `eml_file`)
    std::string to;    // envelope recipient
    std::string subject;
    std::optional<std::string> body_file;  // text of the body
    std::optional<std::string> eml_file;   // a whole message: header and body
};

// The queue file's text: the recipient header, then the message, all lines ended by CR LF.
platform::Result<std::string> queue_file_text(const Submission& submission,
                                              std::string_view domain);

// Writes the message under a temporary name in `queue_dir` and renames it, without replacing,
// to a new QL<n>.MSG; the path of the queue file.
platform::Result<std::string> queue_message(std::string_view queue_dir, std::string_view text);

}  // namespace host
