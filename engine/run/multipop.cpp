// The mailbox directories of the host's multipop users, added to InputMailDirectory so that the
// queue pass scans them too. The work is driven by the archive attribute of multipop.dat: the
// host sets it when it rewrites the file, and this load clears it.
#include "engine/run/multipop.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// Characters of one line of multipop.dat and userlist.dat; longer lines come in pieces.
constexpr std::size_t kHostDataLine = 1000;
// Index of the user-list flag that keeps a user's mailbox out of the multipop scan.
constexpr std::size_t kExcludeFlag = 8;
constexpr char kExcluded = 'N';
// The keys of the host's queue directories, in [Directories] of its settings file.
constexpr std::string_view kQueueKeys[] = {"LocalQ", "RemoteQ"};

// A fixed column of userlist.dat, counted from 0 on the line without its surrounding blanks.
struct Column {
    std::size_t start, width;
};
struct UserListLayout {
    Column mailbox, directory, flags;
};
constexpr UserListLayout kLayoutV2{{0, 30}, {60, 90}, {280, 20}};
constexpr UserListLayout kLayoutV3{{45, 30}, {105, 90}, {215, 20}};

std::string field(std::string_view line, Column column) {
    if (line.size() <= column.start) return {};
    return std::string(trim_spaces(line.substr(column.start, column.width)));
}

struct UserEntry {
    std::string directory;
    std::string flags;
};

// The first line of every mailbox name, keyed by the name in lower case.
using UserList = std::unordered_map<std::string, UserEntry>;

UserList read_user_list(platform::TextStream& in, const UserListLayout& layout) {
    UserList users;
    std::string raw;
    while (read_text_line(in, kHostDataLine, raw)) {
        std::string_view line = trim_spaces(raw);
        std::string name = field(line, layout.mailbox);
        if (name.empty()) continue;
        users.try_emplace(platform::to_lower(name),
                          UserEntry{field(line, layout.directory), field(line, layout.flags)});
    }
    return users;
}

// The user of a useful multipop.dat line: the text before the first ',', cut at the first blank
// and at the first '@'. Nothing for a comment or a line without ','.
std::optional<std::string> multipop_user(std::string_view raw) {
    std::string_view line = trim_spaces(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, comma);
    name = name.substr(0, name.find(' '));
    name = name.substr(0, name.find('@'));
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

bool excluded(const UserEntry& user) {
    return user.flags.size() > kExcludeFlag && user.flags[kExcludeFlag] == kExcluded;
}

// InputMailDirectory is read whole: a value cut to the key buffer and written back would lose
// directories for good.
std::string read_input_dirs(const RunContext& ctx) {
    return read_setting(ctx, "General", "InputMailDirectory", {}, platform::profile::kWhole);
}

void write_general(const RunContext& ctx, std::string_view key,
                   std::optional<std::string_view> value) {
    (void)write_ini("General", key, value, ctx.settings_file);
}

// The host's two queue directories as its settings name them; a key it lacks stands for the
// directory of that name in the host directory.
std::vector<std::string> host_queue_dirs(const RunContext& ctx, std::string_view host_dir) {
    std::vector<std::string> dirs;
    for (std::string_view key : kQueueKeys) {
        std::string dir = platform::profile::read(ctx.host_settings_file, "Directories", key);
        dirs.push_back(dir.empty() ? platform::join_path(host_dir, key) : std::move(dir));
    }
    return dirs;
}

std::string_view without_trailing_slash(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Whether two paths name the same directory: spelled alike (without case, a trailing '/' aside)
// or leading to the same one on disk (through a link, "..", another spelling).
bool same_directory(std::string_view a, std::string_view b) {
    if (platform::iequals(without_trailing_slash(a), without_trailing_slash(b))) return true;
    std::error_code ec;
    return std::filesystem::equivalent(platform::resolve(a), platform::resolve(b), ec);
}

// Only the host's two queues stay; the mailbox directories of an earlier load go.
void keep_queue_dirs(const RunContext& ctx, std::string_view host_dir) {
    const std::vector<std::string> queues = host_queue_dirs(ctx, host_dir);
    std::vector<std::string> kept;
    for (std::string& item : list_items(read_input_dirs(ctx)))
        if (std::any_of(queues.begin(), queues.end(),
                        [&](const std::string& queue) { return same_directory(item, queue); }))
            kept.push_back(std::move(item));
    write_general(ctx, "InputMailDirectory", join_list_items(kept));
}

// The mailbox directories of the multipop users, each once, in the order of multipop.dat.
std::vector<std::string> mailbox_dirs(platform::TextStream& multipop, const UserList& users) {
    std::vector<std::string> dirs;
    std::string line;
    while (read_text_line(multipop, kHostDataLine, line)) {
        auto name = multipop_user(line);
        if (!name) continue;
        auto user = users.find(platform::to_lower(*name));
        if (user == users.end() || excluded(user->second) || user->second.directory.empty())
            continue;
        std::string dir(without_trailing_slash(user->second.directory));
        if (directory_exists(dir) && !has_list_item(dirs, dir)) dirs.push_back(std::move(dir));
    }
    return dirs;
}

// Every item that names an existing path stays, in its short form; the others go.
void normalise_input_dirs(const RunContext& ctx) {
    std::vector<std::string> kept;
    for (const std::string& item : list_items(read_input_dirs(ctx)))
        if (platform::exists(item)) kept.push_back(to_short_path(item));
    write_general(ctx, "InputMailDirectory", join_list_items(kept));
}

// A host file that exists but is no regular file (a directory, a pipe that would block) counts
// as one that cannot be opened.
std::optional<platform::TextStream> open_host_file(const RunContext& ctx, const std::string& path) {
    if (platform::is_regular_file(path)) {
        auto stream = platform::TextStream::open(path, platform::TextStream::Mode::Read);
        if (stream) return std::move(stream).value();
    }
    log_message(ctx, "Unable to open %s\n!", path);
    return std::nullopt;
}

}  // namespace

void load_multipop_dirs(RunContext& ctx, std::string_view host_dir) {
    const UserListLayout& layout = ctx.host_major_version == 2 ? kLayoutV2 : kLayoutV3;
    const std::string multipop_file = platform::join_path(host_dir, "multipop.dat");
    if (!platform::exists(multipop_file) || !platform::archive_attribute(multipop_file)) return;
    (void)platform::set_normal_attributes(multipop_file);
    (void)platform::set_archive_attribute(multipop_file, false);

    write_general(ctx, "MultipopMailDirectory", std::nullopt);
    write_general(ctx, "MultipopObjectCount", "0");
    keep_queue_dirs(ctx, host_dir);
    if (switch_on(read_general_key(ctx, "DoNotScanMultiPOP")) || ctx.first_reinit) return;

    const std::string user_list_file = platform::join_path(host_dir, "userlist.dat");
    if (!platform::exists(user_list_file)) return;
    auto multipop = open_host_file(ctx, multipop_file);
    if (!multipop) return;
    auto user_list = open_host_file(ctx, user_list_file);
    if (!user_list) return;

    // The user list is read once; the first line of each mailbox name decides, as a fresh read
    // from the start for every multipop line would.
    const std::vector<std::string> dirs =
        mailbox_dirs(*multipop, read_user_list(*user_list, layout));
    if (!dirs.empty()) {
        const std::string added = join_list_items(dirs);
        write_general(ctx, "MultipopMailDirectory", added);
        std::string input = read_input_dirs(ctx);
        input = input.empty() ? added : input + "," + added;
        write_general(ctx, "InputMailDirectory", std::nullopt);
        write_general(ctx, "InputMailDirectory", input);
    }
    normalise_input_dirs(ctx);
    write_general(ctx, "MultipopObjectCount", std::to_string(dirs.size()));
    write_general(ctx, "MPO_Changed", "1");
}

}  // namespace engine
