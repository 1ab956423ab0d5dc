/*
 * Checks mail addresses and turns 5 or 6 positional arguments into an Arguments value: sender,
 * comma-separated recipients, subject, body path, log path and an optional attachment path.
 * parse_arguments checks the sender and each recipient with address_problem and returns the first
 * refusal as an Error with code 0. The address shown in that message has its control and non-ASCII
 * bytes replaced by '?'.
 */
#include "neighbours/mailsender/arguments.h"

#include "neighbours/mailsender/bounds.h"

namespace mailsender {

namespace {

// Holds '"' and ',' as well, but the loop tests those first, so they get their own messages.
constexpr std::string_view kSpecials = "\"<>()[];:\\,";

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t";
    auto b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// The address as it may be shown in an error line.
std::string shown(std::string_view address) {
    std::string out;
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u >= 0x7F) ? '?' : c;
    }
    return out;
}

}  // namespace

std::optional<std::string> address_problem(std::string_view address) {
    if (address.empty()) return "empty address";
    // Length is tested before the bytes, so an overlong address is refused as too long whatever it
    // holds.
    if (address.size() > kMaxAddressBytes) return "address too long";
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "control character in address";
        if (u > 0x7F) return "non-ASCII byte in address";
        if (c == ' ') return "blank in address";
        if (c == '"') return "quote in address";
        if (c == ',') return "comma in address";
        if (kSpecials.find(c) != std::string_view::npos) return "character '" + std::string(1, c) +
                                                                "' in address";
    }
    // An address without any '@' passes; with one, "a@b@c" gives "more than one '@'", and "@x" or
    // "x@" give the missing-part message.
    auto at = address.find('@');
    if (at != std::string_view::npos) {
        if (address.find('@', at + 1) != std::string_view::npos) return "more than one '@'";
        if (at == 0 || at + 1 == address.size()) return "'@' without local part or domain";
    }
    return std::nullopt;
}

platform::Result<Arguments> parse_arguments(std::span<const std::string> args) {
    if (args.size() != 5 && args.size() != 6)
        return platform::Error{0, "expected 5 or 6 arguments, got " + std::to_string(args.size())};
    Arguments a;
    a.sender = args[0];
    if (auto problem = address_problem(a.sender))
        return platform::Error{0, "sender \"" + shown(a.sender) + "\" refused: " + *problem};

    std::string_view list = args[1];
    // Items are split at commas and trimmed of blanks and TABs, and empty items are skipped: "
    // a@x, ,b@y," gives two recipients. Duplicates are kept.
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (item.empty()) continue;
        if (auto problem = address_problem(item))
            return platform::Error{0, "recipient \"" + shown(item) + "\" refused: " + *problem};
        a.recipients.emplace_back(item);
    }
    // The count is checked only after every address has passed, so a bad address is reported
    // before "more than" is.
    if (a.recipients.empty()) return platform::Error{0, "no recipient"};
    if (a.recipients.size() > kMaxRecipients)
        return platform::Error{0, "more than " + std::to_string(kMaxRecipients) + " recipients"};

    a.subject = args[2];
    a.body_path = args[3];
    a.log_path = args[4];
    if (args.size() == 6) {
        a.attachment_path = args[5];
        // A sixth argument that is present but empty is an error and does not mean that there is
        // no attachment.
        if (a.attachment_path.empty()) return platform::Error{0, "empty attachment path"};
    }
    return a;
}

}  // namespace mailsender
