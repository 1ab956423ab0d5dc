#include "engine/scan/third_view.h"

#include <cerrno>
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

namespace engine {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// `source` under a new work-file name: mostly a link that draws the name itself (`linked` is
// then set). Where no link can be made, the name is drawn by an exclusive create, and a link or
// else a copy takes the place of that file.
platform::Result<std::string> put_in_work_directory(RunContext& run, const std::string& source,
                                                    bool& linked) {
    if (auto link = link_work_file(run.names, run.work_dir, kThirdViewExtension, source)) {
        linked = true;
        return link;
    }
    auto drawn = append_random_name(run.names, run.work_dir, kThirdViewExtension);
    if (!drawn) return drawn.error();
    const platform::OwnPath path(drawn.value());
    (void)platform::remove_file(path);
    if (auto put = link_or_copy(source, path.path); !put) {
        (void)platform::remove_file(path);
        return put.error();
    }
    return path.path;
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
    struct stat source {};
    const platform::ResolvedPath found = platform::resolve_and_stat(message, source);
    bool linked = false;
    auto put = put_in_work_directory(run, found.path, linked);
    if (!put) return put.error();
    const std::string path = std::move(put).value();
    ThirdView view(path);
    // A link is the very file the stat before it showed; a copy is looked at itself. A source
    // changed in between shows as a change after the scan, which keeps the message back.
    if (linked && found.error == 0) {
        view.made_ = source;
    } else if (::stat(path.c_str(), &view.made_) != 0) {
        return platform::Error::from_errno("cannot read the work file " + path);
    }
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
    // Background scan mode judges by the on-access scanner alone, the rebuilt message too.
    if (msg.background_scan && !msg.foreground_scan) return {RebuiltScan::Clean};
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
