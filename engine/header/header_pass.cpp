#include "engine/header/header_pass.h"

#include "engine/header/address_rules.h"
#include "engine/header/header_parsers.h"
#include "engine/mime/header_reader.h"
#include "engine/mime/media_types.h"
#include "engine/base/keep_claimed.h"
#include "engine/header/own_mail.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/header/translat.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"

namespace engine {

namespace {

using platform::TextStream;

constexpr std::string_view kDefaultRecipientField = "X-QLRcpt-To";

std::string cut_address(std::string_view text) {
    return std::string(text.substr(0, bounds::kAddress));
}

std::string_view trim_trailing_white(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// The text between the first '<' and the first '>' of `text`; empty without a '>' behind it.
std::string_view in_angle_brackets(std::string_view text, std::size_t lt) {
    std::size_t gt = text.find('>');
    if (gt == std::string_view::npos || gt < lt) return {};
    return text.substr(lt + 1, gt - lt - 1);
}

bool in_domains_dat(const RunContext& run, std::string_view domain) {
    if (run.host_dir.empty()) return false;
    const std::string path = platform::join_path(run.host_dir, "domains.dat");
    if (!run.domains_reader || run.domains_reader->file() != path) run.domains_reader.emplace(path);
    std::size_t room = bounds::kDomainsDatNames;
    for (const std::string& name : run.domains_reader->snapshot().section_names()) {
        // Names are read into one buffer, each with its terminator; a name that no longer fits
        // is left out whole.
        if (name.size() + 1 > room) break;
        room -= name.size() + 1;
        if (platform::iequals(name, domain)) return true;
    }
    return false;
}

// The envelope recipient: the first field of the recipient header name, which the host writes
// at the top; a later field of that name (a sender may write one) decides nothing. Without one
// so far, a line naming the recipient behind "for", or the To field.
void read_recipient(RunContext& run, MessageContext& msg, const HeaderField& field,
                    std::string_view recipient_field, HeaderState& state) {
    if (auto value = header_field(field.unfolded, recipient_field)) {
        if (state.recipient_field_seen) return;
        state.recipient_field_seen = true;
        std::string recipient = cut_address(trim_trailing_white(*value));
        if (!platform::iequals(recipient, msg.recipient)) log_message(run, "X-To: %s\n", recipient);
        msg.recipient = std::move(recipient);
        msg.goes_outside = address_goes_outside(run, msg.recipient);
        return;
    }
    if (!msg.recipient.empty()) return;
    std::optional<std::string> named;
    for (const std::string& line : field.lines())
        if ((named = recipient_after_for(line))) break;
    if (named) {
        msg.recipient = std::move(*named);
        log_message(run, "To: %s\n", msg.recipient);
    } else if (auto to = header_field(field.unfolded, "To")) {
        std::size_t lt = to->find('<');
        if (lt != std::string_view::npos) {
            msg.recipient = cut_address(in_angle_brackets(*to, lt));
            log_message(run, "To: %s\n", msg.recipient);
        } else {
            msg.recipient = cut_address(trim_trailing_white(*to));
        }
    }
    if (!msg.recipient.empty()) msg.goes_outside = address_goes_outside(run, msg.recipient);
}

void read_sender(RunContext& run, MessageContext& msg, std::string_view line) {
    if (!msg.sender.empty()) return;
    auto value = header_field(line, "From");
    if (!value) return;
    msg.sender = sender_address(*value);
    msg.sender_is_admin = sender_is_admin(run, msg.sender);
    log_message(run, "From: %s\n", msg.sender);
    msg.from_outside = address_goes_outside(run, msg.sender);
}

// The header file, made on the first header line and added to the segment list. A file that
// cannot be made is reported.
platform::Result<TextStream> create_header_file(RunContext& run, MessageContext& msg) {
    auto reserved = reserve_work_file(run.names, run.work_dir, ".HDR");
    if (!reserved) {
        print_file_error(run.work_dir, reserved.error());
        return reserved.error();
    }
    msg.header_file = reserved.value().path;
    TextStream header = TextStream::adopt(std::move(reserved.value().fd),
                                          platform::OwnPath(msg.header_file));
    add_segment(msg, msg.header_file, SegmentType::Header, SegmentKind::Copy, false, std::nullopt,
                false);
    return header;
}

// Skip rules of a message whose header ended: own mail (with its proof), then the address
// rules, each only while no earlier one applied. True when one applies.
bool skipped(RunContext& run, MessageContext& msg) {
    if (msg.own_mail) {
        if (own_mail_proven(run, msg)) {
            log_message(run, "Not checking as mail originated from Varnholt!\n");
            return true;
        }
        msg.own_mail = false;
    }
    return skip_by_address_rules(run, msg.recipient, msg.sender);
}

// Reads the header into the header file, field by field: each field is copied as it was read
// (a field the Subject parser rewrote, as rewritten) and parsed unfolded. True when the header
// ended (at its empty line, in front of the body's first line or at the end of the message) and
// the header file holds the whole header; false for a message without one; the error of a
// header file that could not be made or written (reported).
platform::Result<bool> copy_header(RunContext& run, MessageContext& msg,
                                   std::string_view recipient_field, HeaderState& state) {
    HeaderReader reader(*msg.message);
    HeaderFieldReader fields(reader);
    std::optional<TextStream> header;
    HeaderField field;
    bool ended = false;
    bool content_type_written = false;
    // The header file, made on the first line of the header (or where the header ends in
    // front of the body's first line without one).
    const auto open_header = [&]() -> platform::Status {
        if (header) return {};
        auto created = create_header_file(run, msg);
        if (!created) return created.error();
        header.emplace(std::move(created).value());
        return {};
    };
    // The header file ends behind the header, with the note of a multipart/mixed message.
    const auto end_header = [&] {
        if (msg.multipart_mixed) header->write("\n" + std::string(kMultipartNoteLine) + "\n");
        if (!content_type_written) msg.header_media_type = std::string(kPlainText);
        ended = true;
    };
    while (fields.next(field)) {
        if (field.continues && header) {
            // The rest of a field longer than it is held: copied, not parsed.
            write_header_field(*header, field);
            continue;
        }
        if (field.is_empty_line() && !header) return false;  // the message begins with an empty line
        if (field.body_line) {
            // The header ends in front of a line that is none of its own, as mail readers end
            // it: that line is the body's first, which the split reads again.
            if (!reader.put_back(field.begins_at)) {
                const auto error = platform::Error::from_errno("cannot read " + msg.queue_file);
                print_file_error(msg.queue_file, error);
                return error;
            }
        }
        if (auto opened = open_header(); !opened) return opened.error();
        if (field.ends_header()) {
            end_header();
            break;
        }
        read_recipient(run, msg, field, recipient_field, state);
        read_sender(run, msg, field.unfolded);
        std::string parsed = field.unfolded;
        parse_header_line(run, msg, parsed, state);
        if (parsed == field.unfolded) write_header_field(*header, field);
        else write_header_line(*header, parsed, false);
        // The body's media type as the header file shows it: its first Content-Type field, as
        // written.
        if (!content_type_written)
            if (auto type = content_type_field_media(parsed)) {
                msg.header_media_type = std::move(*type);
                msg.header_wide_charset =
                    names_wide_charset(*header_field(parsed, "Content-Type"));
                content_type_written = true;
            }
    }
    // A message that ends inside its header has an empty body, as readers read it: its header
    // is read (and its names checked) like any other.
    if (header && !ended) end_header();
    if (header && (header->failed() || !header->close())) {
        // A header file that did not reach the disk whole must not be rebuilt from.
        const auto error = platform::Error::from_errno("cannot write " + msg.header_file);
        print_file_error(msg.header_file, error);
        return error;
    }
    return ended;
}

}  // namespace

std::string recipient_header_name(const RunContext& run) {
    const std::string setting = read_general_key(run, "RecipientAddressField");
    std::string_view name = trim_spaces(setting);
    if (name.ends_with(':')) name.remove_suffix(1);
    name = trim_spaces(name);
    return std::string(name.empty() ? kDefaultRecipientField : name);
}

bool is_local_domain(const RunContext& run, std::string_view domain) {
    if (domain.empty()) return false;
    return (!run.host_domain.empty() && platform::iequals(domain, run.host_domain)) ||
           (!run.outbound_domain.empty() && platform::iequals(domain, run.outbound_domain)) ||
           domain_in_translat(run, domain) || in_domains_dat(run, domain);
}

bool address_goes_outside(const RunContext& run, std::string_view address) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return false;
    return !is_local_domain(run, address.substr(at + 1));
}

std::string sender_address(std::string_view from_value) {
    std::string kept;
    bool in_quotes = false;
    for (char c : from_value) {
        if (c == ' ') continue;
        if (in_quotes) {
            if (c == '"') in_quotes = false;
            continue;
        }
        if (c == '(' || c == '>') break;
        if (c == '"') {
            in_quotes = true;
        } else if (c == '<') {
            kept.clear();
        } else if (kept.size() < bounds::kAddress) {
            kept.push_back(c);
        }
    }
    return kept;
}

std::optional<std::string> recipient_after_for(std::string_view line) {
    std::size_t lt = line.find('<');
    // A '<' at the start of the line has no character two places before it.
    if (lt == std::string_view::npos || lt < 2 || line[lt - 2] != 'r') return std::nullopt;
    return cut_address(in_angle_brackets(line, lt));
}

HeaderPassResult header_pass(RunContext& run, MessageContext& msg, const std::string& claimed,
                             std::string_view recipient_field) {
    auto opened = TextStream::open(claimed, TextStream::Mode::Read, false, true);
    if (!opened) {
        msg.reset();
        msg.queue_file = claimed;
        return {HeaderOutcome::NotOpened, StaysClaimed{opened.error().text}};
    }
    msg.reset();
    msg.queue_file = claimed;
    add_segment(msg, claimed, SegmentType::ClaimedFile, SegmentKind::Copy, false, std::nullopt,
                false);
    msg.message.emplace(std::move(opened).value());

    HeaderState state;
    const auto copied = copy_header(run, msg, recipient_field, state);
    // A work file that failed keeps the message claimed whatever follows; the first failure is
    // the reason.
    std::optional<StaysClaimed> failed;
    if (state.body_file_failure) failed = stays_claimed_for_work_file(*state.body_file_failure);
    else if (!copied) failed = stays_claimed_for_work_file(copied.error());
    if (!copied || !copied.value() || skipped(run, msg))
        return {failed ? HeaderOutcome::KeepClaimed : HeaderOutcome::GiveBack, std::move(failed)};
    return {HeaderOutcome::Process, std::move(failed)};
}

}  // namespace engine
