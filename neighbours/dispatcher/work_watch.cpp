#include "neighbours/dispatcher/work_watch.h"

#include <sys/stat.h>

#include "engine/base/strings.h"
#include "platform/profile.h"

namespace dispatcher {

std::vector<std::string> queue_directories(std::string_view list) {
    return engine::list_items(list);
}

void WorkWatch::note_before_start() {
    const std::string settings = platform::join_path(dir_, kEngineSettingsFile);
    std::vector<Queue> queues;
    for (std::string& directory :
         queue_directories(platform::profile::read(settings, "General", "InputMailDirectory"))) {
        if (directory.front() != '/') directory = platform::join_path(dir_, directory);
        queues.push_back({std::move(directory), {}, {}});
    }
    queues_ = std::move(queues);
    for (Queue& queue : queues_) new_claim(queue, true);

    struct stat st {};
    const std::int64_t now = platform::ReadStamp::clock_now_ns();
    update_seen_ = platform::stat_resolved(platform::join_path(dir_, kUpdateSemaphore), st);
    if (update_seen_)
        update_stamp_.set(st, now);
    else
        update_stamp_.clear();
}

bool WorkWatch::new_claim(Queue& queue, bool note_as_seen) {
    struct stat st {};
    const std::int64_t now = platform::ReadStamp::clock_now_ns();
    if (!platform::stat_resolved(queue.directory, st) || !S_ISDIR(st.st_mode)) {
        queue.stamp.clear();
        if (note_as_seen) queue.seen.clear();
        return false;
    }
    if (!note_as_seen && queue.stamp.shows_unchanged(st)) return false;
    queue.stamp.set(st, now);
    bool found = false;
    std::set<std::string> names;
    for (const platform::DirEntry& entry : platform::find_files(queue.directory, kClaimedPattern)) {
        if (entry.is_directory) continue;
        if (!queue.seen.contains(entry.name)) found = true;
        names.insert(entry.name);
    }
    if (note_as_seen) queue.seen = std::move(names);
    return found;
}

bool WorkWatch::new_update_set() {
    struct stat st {};
    if (!platform::stat_resolved(platform::join_path(dir_, kUpdateSemaphore), st)) return false;
    return !update_seen_ || !update_stamp_.shows_unchanged(st);
}

bool WorkWatch::has_work() {
    bool work = new_update_set();
    // Every directory is looked at, so that each keeps its stamp up to date.
    for (Queue& queue : queues_) work = new_claim(queue, false) || work;
    return work;
}

}  // namespace dispatcher
