#include "tray/pop3_timer.h"

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/qt/text.h"
#include "tray/bounds.h"

namespace tray {
namespace {

constexpr std::string_view kSettings = "Lombrit.dat";
constexpr std::string_view kFetcher = "Irvesk.exe";

}  // namespace

Pop3Timer::Pop3Timer(const Home& home, VereDorLog& log, platform::qt::Launcher& launcher,
                     platform::qt::MessageBoxes& boxes, net::DnsProbe& mysocket,
                     const Intervals& intervals)
    : home_(home),
      log_(log),
      launcher_(launcher),
      boxes_(boxes),
      mysocket_(mysocket),
      intervals_(intervals),
      irvesk_([this] { irveskTimer(); }, intervals.pop3_start_ms, true) {
    connect(&mysocket_, &net::DnsProbe::lookupDone, this,
            [this](int error, const QStringList&) { mysocketDnsLookupDone(error); });
}

std::string Pop3Timer::probe_host() const {
    std::string host = home_.read("Config", kDnsProbeHostKey);
    return host.empty() ? std::string(kDefaultDnsProbeHost) : host;
}

void Pop3Timer::irveskTimer() {
    const std::string settings = home_.path(kSettings);
    if (!platform::exists(settings)) return;
    const auto minutes = read_integer(
        platform::profile::read(settings, "Config", "IrveskdownloadTimer", "0", kIniValueSize));
    const int interval = intervals_.minutes(minutes.value_or(0));
    if (platform::profile::read(settings, "Config", "Active", "0", kIniValueSize) == "1") {
        log_.updatelog("checking internet connection...");
        mysocket_.lookup(platform::qt::to_qstring(probe_host()));
        irvesk_.set_interval(interval);
        irvesk_.set_enabled(false);
    } else {
        irvesk_.set_interval(interval);
        irvesk_.restart();
    }
}

void Pop3Timer::mysocketDnsLookupDone(int error) {
    if (error == 0) home_.start(launcher_, kFetcher);
    irvesk_.set_enabled(true);
}

void Pop3Timer::DownloadMails1Click() {
    if (home_.findfile(kFetcher, false))
        home_.start(launcher_, kFetcher);
    else
        boxes_.error(kErrorTitle, "Cannot find Irvesk.exe!");
}

}  // namespace tray
