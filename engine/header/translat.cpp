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

bool domain_in_translat(const RunContext& run, std::string_view domain) {
    if (run.host_dir.empty() || domain.empty()) return false;
    const std::string path = platform::join_path(run.host_dir, "translat.dat");
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read);
    struct stat status {};
    if (!in || ::fstat(in->fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // A missing file translates nothing; one that is there and cannot be read, or is no
        // regular file, is reported.
        if (in || platform::exists(path)) log_message(run, "Unable to open %s\n!", path);
        return false;
    }
    std::string line;
    while (read_text_line(in.value(), bounds::kTranslatLine, line)) {
        auto side = right_side(line);
        if (side && platform::iequals(*side, domain)) return true;
    }
    return false;
}

}  // namespace engine
