// The command line of the mail sender and the check of every address on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mailsender {

struct Arguments {
    std::string sender;
    std::vector<std::string> recipients;  // from the comma-separated list, trimmed, none empty
    std::string subject;
    std::string body_path;                // "" for no body
    std::string log_path;                 // "" for no log line
    std::string attachment_path;          // "" for no attachment (five-argument form)
};

// What is wrong with one address, or nothing. Refused: empty or longer than kMaxAddressBytes;
// control characters, blanks, bytes above 0x7F; quotes, commas and the other characters that
// change what a header or an address list means ("<>()[];:\); more than one '@', or an '@'
// without text on both sides. An address without '@' (a local user) is accepted.
std::optional<std::string> address_problem(std::string_view address);

// Five arguments (sender, recipient list, subject, body file, log file) or six (the sixth a file
// to attach). The error text names the refused address.
platform::Result<Arguments> parse_arguments(std::span<const std::string> args);

}  // namespace mailsender
