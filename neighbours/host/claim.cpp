#include "neighbours/host/claim.h"

#include <ostream>

#include "platform/files.h"

namespace host {

std::string with_extension(std::string_view path, std::string_view extension) {
    const auto slash = path.rfind('/');
    const auto name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    std::string out(dot == std::string_view::npos || dot < name_start ? path : path.substr(0, dot));
    out += extension;
    return out;
}

namespace {

// The lock file comes first, so a scan never finds a claimed file without one.
platform::Status claim(const std::string& queued) {
    const std::string lock = with_extension(queued, kLockExtension);
    const bool made_lock = !platform::exists(lock);
    if (made_lock)
        if (platform::Status s = platform::write_file_atomic(lock, ""); !s) return s;
    platform::Status moved =
        platform::move_noreplace(queued, with_extension(queued, kClaimedExtension));
    if (!moved && made_lock) platform::remove_file(lock);
    return moved;
}

}  // namespace

ClaimReport claim_queues(const HostDir& host, std::ostream& out, std::ostream& err,
                         const Selection& select) {
    ClaimReport report;
    for (const std::string& queued : host.queue_files()) {
        if (select && !select(queued)) continue;
        if (platform::Status s = claim(queued); !s) {
            err << "cannot claim " << queued << ": " << s.error().text << "\n";
            ++report.failures;
            continue;
        }
        out << "claimed " << with_extension(queued, kClaimedExtension) << "\n";
        report.claimed.push_back(queued);
    }
    return report;
}

}  // namespace host
