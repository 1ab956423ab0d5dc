#include "downloader/copy_run.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloader/bounds.h"
#include "downloader/download_window.h"
#include "downloader/fetched_file.h"
#include "downloader/update_set.h"
#include "platform/files.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace downloader {
namespace {

// "Give other programs the processor once": pending paints and timers, but no input, so that
// Exit is handled only after the loop as on the original platform.
void yield_once() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

platform::Result<std::vector<Entry>> Readfilesindir(const std::string& directory) {
    const std::string resolved = platform::resolve(directory);
    DIR* dir = ::opendir(resolved.c_str());
    if (!dir) return platform::Error{errno, std::to_string(errno)};
    ::closedir(dir);
    std::vector<Entry> entries;
    for (const platform::DirEntry& e : platform::find_files(resolved, "*.*"))
        entries.push_back({e.name, e.is_directory ? 0 : static_cast<std::int64_t>(e.size)});
    return entries;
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
        if (listed)
            st.entries = std::move(listed.value());
        else
            form.updatelog("Error Occured: " + listed.error().text);
    }

    yield_once();
    form.set_text(form.status_label, "Comparing sizes with local files...");
    form.repaint();
    st.listed = st.entries;
    comparefiles(st.entries, s.temp_dir, s.dest_dir);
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
        if (!copy_one(source, target)) {
            form.show_message("Cannot copy " + source + " to " + target);
            failed = true;
        }
        st.copying = false;
    }
    // A run stopped before its last entry is no success either.
    st.success = !failed && !st.entries.empty() && copied == st.entries.size();
    form.enable_finisher();
}

}  // namespace downloader
