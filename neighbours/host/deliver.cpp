#include "neighbours/host/deliver.h"

#include <ostream>

#include "neighbours/host/bounds.h"
#include "neighbours/host/queue.h"
#include "neighbours/host/queue_names.h"
#include "neighbours/host/text.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace host {

namespace {

using platform::Error;
using platform::Result;

// Deletes the semaphore `name` of the host directory; true when it was there.
bool consume(const HostDir& host, std::string_view name, std::ostream& err) {
    const std::string path = host.path(name);
    if (!platform::exists(path)) return false;
    if (platform::Status s = platform::remove_file(path); !s)
        err << "cannot delete " << path << ": " << s.error().text << "\n";
    return true;
}

std::string_view without_angle_brackets(std::string_view address) {
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
        return address.substr(1, address.size() - 2);
    return address;
}

Result<std::string> ensure_mailbox(const HostDir& host, std::string_view name) {
    const std::string dir = platform::resolve(platform::join_path(host.mailbox_root(), name));
    if (platform::is_directory(dir)) return dir;
    if (platform::Status s = platform::make_directory(dir); !s) return s.error();
    return dir;
}

// The mailbox directory that takes mail for `recipient`.
Result<std::string> mailbox_for(const HostDir& host, std::string_view recipient) {
    const auto at = recipient.rfind('@');
    const std::string_view local = recipient.substr(0, at);
    const std::string_view domain =
        at == std::string_view::npos ? std::string_view{} : recipient.substr(at + 1);
    if (!domain.empty() && !host.is_local_domain(domain))
        return ensure_mailbox(host, kOutboundMailbox);
    if (!platform::is_plain_name(local) || local.size() > kMaxMailboxName)
        return Error{0, "recipient \"" + std::string(recipient) + "\" names no mailbox"};
    return ensure_mailbox(host, platform::to_lower(local));
}

Result<std::string> deliver(const HostDir& host, const std::string& queued) {
    auto recipient = envelope_recipient(queued);
    if (!recipient) return recipient.error();
    auto mailbox = mailbox_for(host, recipient.value());
    if (!mailbox) return mailbox.error();
    return place_as_queue_file(queued, mailbox.value());
}

}  // namespace

Result<std::string> envelope_recipient(const std::string& queue_file) {
    auto stream = platform::TextStream::open(queue_file, platform::TextStream::Mode::Read);
    if (!stream) return stream.error();
    const std::string_view name = trim(kRecipientHeader);
    std::string line;
    std::size_t read = 0;
    for (int c; (c = stream->get()) != -1 && read < kMaxHeaderBytes; ++read) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.empty()) break;  // end of the header
        if (platform::istarts_with(line, name))
            return std::string(
                without_angle_brackets(trim(std::string_view(line).substr(name.size()))));
        line.clear();
    }
    return Error{0, "no " + std::string(name) + " header in " + queue_file};
}

DeliveryReport deliver_queues(const HostDir& host, std::ostream& out, std::ostream& err,
                              const Selection& select) {
    DeliveryReport report;
    if (consume(host, kReloadSemaphore, err)) out << "reloaded " << host.settings_file() << "\n";
    for (std::string_view semaphore : kQueueRunSemaphores)
        report.queue_run = consume(host, semaphore, err) || report.queue_run;
    if (!report.queue_run) return report;
    for (const std::string& queued : host.queue_files()) {
        if (select && !select(queued)) continue;
        auto delivered = deliver(host, queued);
        if (delivered) {
            out << "delivered " << queued << " to " << delivered.value() << "\n";
            report.delivered.push_back(queued);
        } else {
            err << "kept " << queued << ": " << delivered.error().text << "\n";
            ++report.kept;
        }
    }
    return report;
}

}  // namespace host
