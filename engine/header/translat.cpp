#include "engine/header/translat.h"

#include <sys/stat.h>

#include "engine/base/bounds.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// The local domain a line names, or nothing for comments, lines without '=' and empty sides.
std::optional<std::string_view> right_side(std::string_view line) {
    line = trim_spaces(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view side = trim_spaces(line.substr(eq + 1));
    if (side.empty()) return std::nullopt;
    if (side.front() == '@') side.remove_prefix(1);
    return side;
}

}  // namespace

namespace {

// The local domains the file names, read through `in` (open on it).
std::vector<std::string> translat_domains(platform::TextStream& in) {
    std::vector<std::string> domains;
    std::string line;
    while (read_text_line(in, bounds::kTranslatLine, line)) {
        if (auto side = right_side(line)) domains.emplace_back(*side);
    }
    return domains;
}

// The run's copy of what the file names, read again when a stat of it shows a change. Nothing
// when there is no regular file to read (reported when one is there and cannot be read).
const std::vector<std::string>* current_translat(const RunContext& run, const std::string& path) {
    DomainsFromFile& held = run.translat_domains;
    struct stat status {};
    const platform::ResolvedPath found = platform::resolve_and_stat(path, status);
    if (found.error == 0 && S_ISREG(status.st_mode) && found.path == held.path &&
        held.stamp.shows_unchanged(status))
        return &held.domains;
    held.stamp.clear();
    if (found.error != 0) {
        // A missing file translates nothing; a name that is there (a link that leads nowhere)
        // and cannot be opened is reported.
        if (platform::exists(path)) log_message(run, "Unable to open %s\n!", path);
        return nullptr;
    }
    const std::int64_t before = platform::ReadStamp::clock_now_ns();
    auto in = platform::TextStream::open(found.path, platform::TextStream::Mode::Read);
    if (!in || ::fstat(in->fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // One that is there and cannot be read, or is no regular file, is reported.
        log_message(run, "Unable to open %s\n!", path);
        return nullptr;
    }
    held.domains = translat_domains(in.value());
    if (in->failed()) return &held.domains;  // what was read counts; the file is read again
    held.path = found.path;
    held.stamp.set(status, before);
    return &held.domains;
}

}  // namespace

bool domain_in_translat(const RunContext& run, std::string_view domain) {
    if (run.host_dir.empty() || domain.empty()) return false;
    const auto* domains = current_translat(run, platform::join_path(run.host_dir, "translat.dat"));
    if (!domains) return false;
    for (const std::string& side : *domains) {
        if (platform::iequals(side, domain)) return true;
    }
    return false;
}

}  // namespace engine
