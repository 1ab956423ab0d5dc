#include "downloader/copy_run.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <array>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <variant>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloader/bounds.h"
#include "downloader/download_window.h"
#include "downloader/fetched_file.h"
#include "downloader/text_util.h"
#include "downloader/update_set.h"
#include "platform/files.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace downloader {
namespace {

// "Give other programs the processor once": pending paints and timers, but no input, so that
// Exit is handled only after the loop as on the original platform.
void yield_once() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// What an entry of the share is to the copy: an entry of the listing, or why it is left out.
std::variant<Entry, std::string> share_entry(int dir_fd, const std::string& path,
                                             std::string name) {
    if (!is_plain_name(name)) return "Skipped " + printable(path) + ": not a plain file name";
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "Skipped " + printable(path) + ": " + std::strerror(errno);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "Skipped " + printable(path) + ": a device; not copied";
    if (S_ISSOCK(st.st_mode)) return "Skipped " + printable(path) + ": a socket; not copied";
    // A link is listed as what it leads to, so that the copy says why it is not followed.
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, name.c_str(), &target, 0) == 0) st = target;
    if (S_ISDIR(st.st_mode)) return Entry{std::move(name), 0, true};
    return Entry{std::move(name), static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

platform::Result<ShareListing> Readfilesindir(const std::string& directory) {
    const std::string resolved = platform::resolve(directory);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(resolved.c_str()));
    if (!dir) return platform::Error{errno, std::to_string(errno)};
    // The names as every directory search gives them (in byte order, the platform's own files
    // left out), each then looked at without following a link.
    auto names = platform::list_names(resolved, "*");
    if (!names) return platform::Error{names.error().code, std::to_string(names.error().code)};
    ShareListing listing;
    for (std::string& name : names.value()) {
        const std::string path = platform::join_path(resolved, name);
        auto entry = share_entry(::dirfd(dir.get()), path, std::move(name));
        if (auto* e = std::get_if<Entry>(&entry))
            listing.entries.push_back(std::move(*e));
        else
            listing.skipped.push_back(std::move(std::get<std::string>(entry)));
    }
    return listing;
}

// The source opened as every outside file is: no link followed, no FIFO or device waited on,
// only a regular file within the size a real update file has.
platform::Result<platform::UniqueFd> open_source(const std::string& source) {
    const std::string path = platform::resolve(source);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP)
            return platform::Error{ELOOP, path + " is a symbolic link; not followed"};
        return platform::Error::from_errno("cannot open " + path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return platform::Error::from_errno("cannot read " + path, errno);
    if (!S_ISREG(st.st_mode)) return platform::Error{EPERM, path + " is not a regular file"};
    if (st.st_size > kMaxFileBytes)
        return platform::Error{EFBIG, path + " holds more than " + std::to_string(kMaxFileBytes) +
                                          " bytes"};
    return fd;
}

platform::Status copy_one(const std::string& source, const std::string& target) {
    auto in = open_source(source);
    if (!in) return in.error();
    auto out = FetchedFile::create(target);
    if (!out) return out.error();
    std::array<char, kReadBlock> block;
    for (;;) {
        const ssize_t n = ::read(in->get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::Error::from_errno("cannot read " + source, errno);
        if (n == 0) break;
        // A file that grows while it is copied stays within the bound all the same.
        if (out->received() + n > kMaxFileBytes)
            return platform::Error{EFBIG, source + " grew past " + std::to_string(kMaxFileBytes) +
                                              " bytes"};
        if (!out->write(std::string_view(block.data(), static_cast<std::size_t>(n))))
            return platform::Error::from_errno("cannot write " + target, errno ? errno : EIO);
    }
    return out->commit();
}

void copy_run(DownloadWindow& form) {
    RunState& st = form.state;
    const RunSettings& s = form.settings;
    form.gauge->setVisible(false);
    form.status_label->setVisible(true);
    form.set_text(form.status_label, "Reading files from remote directory...");
    form.repaint();

    if (!s.source_unc_path.empty()) {
        auto listed = Readfilesindir(s.source_unc_path);
        if (listed) {
            for (const std::string& line : listed->skipped) form.updatelog(line);
            st.entries = std::move(listed->entries);
        } else {
            form.updatelog("Error Occured: " + listed.error().text);
        }
    }
    // The copies are received as fetched files are: a name must not be another's temporary one.
    if (auto refused = unreceivable(st.entries)) {
        form.updatelog("Error Occured: " + *refused);
        form.enable_finisher();
        return;
    }

    yield_once();
    form.set_text(form.status_label, "Comparing sizes with local files...");
    form.repaint();
    form.compare_listing();
    yield_once();
    // Nothing is written into Tempdir while an announcement stands over it.
    if (!st.entries.empty()) {
        if (auto failed = withdraw_announcement(form.semaphore_file(), st.set_withdrawn)) {
            form.updatelog("Error Occured: " + *failed);
            form.enable_finisher();
            return;
        }
    }

    bool failed = false;
    std::size_t copied = 0;  // entries worked through before a stop
    for (std::size_t i = 0; i < st.entries.size() && !st.copy_stop; ++i, ++copied) {
        const std::string& name = st.entries[i].name;
        const std::string source = platform::join_path(s.source_unc_path, name);
        const std::string target = local_path(s.temp_dir, name);
        form.status_label->setVisible(true);
        form.to_caption->setVisible(true);
        form.set_text(form.status_label, "Copying: " + name);
        form.Destination->setVisible(true);
        form.set_text(form.Destination, name);
        form.repaint();
        yield_once();
        st.copying = true;
        if (platform::Status copied = copy_one(source, target); !copied) {
            // Logged with its reason; only a run started by hand waits for the box.
            const std::string line = "Cannot copy " + source + " to " + target + ": " +
                                     printable(copied.error().text);
            form.updatelog("Error Occured: " + line);
            form.show_message(line);
            failed = true;
        }
        st.copying = false;
    }
    // A run stopped before its last entry is no success either.
    st.success = !failed && !st.entries.empty() && copied == st.entries.size();
    form.enable_finisher();
}

}  // namespace downloader
