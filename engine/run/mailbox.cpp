// Mailbox mode: every directory of a tree, the top one first and each one's sub-directories in
// name order below it, gets the mailbox-mode queue pass. The walk keeps its own stack instead of
// recursing, never follows a symbolic link to a directory, and meets each directory once, so a
// deep tree or a bind-mount loop cannot exhaust the engine.
#include "engine/run/mailbox.h"

#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "engine/queue/queue_pass.h"
#include "engine/base/report_log.h"
#include "platform/files.h"

namespace engine {

namespace {

// A directory as the file system knows it, whatever path names it.
struct DirIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const DirIdentity&) const = default;
};

// The identity of a real directory (not a symbolic link to one).
std::optional<DirIdentity> own_directory(std::string_view path) {
    struct stat st {};
    if (::lstat(platform::resolve(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return DirIdentity{st.st_dev, st.st_ino};
}

// The quarantine directory, resolved (links followed): a tree that holds it under any spelling
// or through any link passes over it.
std::optional<DirIdentity> quarantine_identity(const RunContext& ctx) {
    std::string quarantine = read_general_key(ctx, "QuarantineDirectory");
    struct stat st {};
    if (quarantine.empty() || ::stat(platform::resolve(quarantine).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return std::nullopt;
    return DirIdentity{st.st_dev, st.st_ino};
}

class TreeWalk {
public:
    TreeWalk(RunContext& ctx)
        : ctx_(ctx), quarantine_(quarantine_identity(ctx)) {}

    void run(std::string_view top) {
        if (auto id = own_directory(top)) seen_.insert(*id);
        pending_.emplace_back(top);
        while (!pending_.empty()) {
            std::string directory = std::move(pending_.back());
            pending_.pop_back();
            scan(directory);
        }
    }

private:
    void scan(const std::string& directory) {
        log_message(ctx_, "Processing Directory: %s\n", directory);
        scan_queue_directory(ctx_, directory, ScanMode::Mailbox);
        std::vector<std::string> below;
        auto listed = platform::list_directory(directory, "*.*");
        if (!listed)
            log_message(ctx_, "Unable to list %s: %s\n", directory, listed.error().text);
        for (const auto& entry : listed ? listed.value() : std::vector<platform::DirEntry>{}) {
            if (entry.name.starts_with('.') || !entry.is_directory) continue;
            std::string path = platform::join_path(directory, entry.name);
            auto id = own_directory(path);
            if (!id || (quarantine_ && *id == *quarantine_) || !seen_.insert(*id).second) continue;
            below.push_back(std::move(path));
        }
        // Pushed last to first, so that the first sub-directory is scanned next.
        for (auto it = below.rbegin(); it != below.rend(); ++it) pending_.push_back(std::move(*it));
    }

    RunContext& ctx_;
    std::optional<DirIdentity> quarantine_;
    std::set<DirIdentity> seen_;
    std::vector<std::string> pending_;
};

}  // namespace

void scan_directory_tree(RunContext& ctx, std::string_view directory) {
    TreeWalk(ctx).run(directory);
}

}  // namespace engine
