#include "engine/scan/third_view.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "engine/base/keep_claimed.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/scan/scan.h"
#include "engine/scan/scan_codes.h"
#include "engine/base/strings.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool is_third_view(std::string_view path) {
    return path.size() > kThirdViewExtension.size() &&
           platform::iequals(path.substr(path.size() - kThirdViewExtension.size()),
                             kThirdViewExtension);
}

platform::Status link_or_copy(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    if (auto copied = platform::copy_file(from, to, false); !copied)
        return platform::Error::from_errno("cannot put " + from + " into " + to,
                                           copied.error().code);
    return {};
}

platform::Result<ThirdView> ThirdView::make(RunContext& run, const std::string& message) {
    // Never held up by a FIFO: only a regular file has a third view.
    const platform::UniqueFd source(::open(platform::resolve(message).c_str(),
                                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!source.valid() || ::fstat(source.get(), &status) != 0)
        return platform::Error::from_errno("cannot read " + message);
    if (!S_ISREG(status.st_mode)) return platform::Error::from_errno("cannot copy " + message, EINVAL);
    auto reserved = reserve_work_file(run.names, run.work_dir, kThirdViewExtension);
    if (!reserved) return reserved.error();
    ThirdView view(reserved.value().path);
    const int copy = reserved.value().fd.get();
    if (auto copied = platform::clone_or_copy(source.get(), copy); !copied)
        return platform::Error::from_errno("cannot put " + message + " into " + view.path_,
                                           copied.error().code);
    if (::fstat(copy, &view.made_) != 0)
        return platform::Error::from_errno("cannot read the work file " + view.path_);
    return view;
}

ThirdView::ThirdView(std::string path) : path_(std::move(path)) {}

ThirdView::ThirdView(ThirdView&& other) noexcept
    : path_(std::exchange(other.path_, {})), made_(other.made_) {}

ThirdView::~ThirdView() {
    if (!path_.empty()) (void)platform::remove_file(platform::OwnPath(path_));
}

bool ThirdView::unchanged() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && same_file(now, made_);
}

RebuiltScanResult scan_rebuilt_message(RunContext& run, MessageContext& msg,
                                       const std::string& output) {
    auto view = ThirdView::make(run, output);
    if (!view) return {RebuiltScan::NotScanned, stays_claimed_for_work_file(view.error())};
    (void)create_empty_file(run.run_dir + "VARNHOLT.SEM");
    log_message(run, "Scanning the rebuilt message %s...\n", msg.queue_file);
    const AvRun av = scan_one_file(run, view->path());
    switch (verdict_of(av.code)) {
    case AvVerdict::Clean:
        if (view->unchanged()) return {RebuiltScan::Clean};
        log_message(run, "The antivirus engine removed or changed the rebuilt message.\n");
        return {RebuiltScan::Infected};
    case AvVerdict::Infected:
    case AvVerdict::Cleaned:
    case AvVerdict::Deleted:
        log_message(run, "The rebuilt message still holds an infection.\n");
        return {RebuiltScan::Infected};
    case AvVerdict::ScannerFailed:
    case AvVerdict::NotScanned: break;
    }
    if (av.code == kAvScanError) {
        log_message(run, "The rebuilt message could not be scanned whole.\n");
        return {RebuiltScan::Infected};
    }
    if (av.code == kAvNotStarted) report_antivirus_not_started(run, av.error);
    return {RebuiltScan::NotScanned,
            {"its rebuilt message was not scanned: " + av_failure_text(run, av),
             verdict_of(av.code) == AvVerdict::ScannerFailed}};
}

}  // namespace engine
