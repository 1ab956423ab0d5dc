#include "tray/version_check.h"

#include <QStringList>
#include <ctime>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/mdy_date.h"
#include "platform/qt/text.h"
#include "tray/bounds.h"
#include "tray/version_answer.h"

namespace tray {
namespace {

// Built-in intervals in real milliseconds: the version interval when VersionRequestTime is no
// integer, the retry interval when CheckInterval is missing or no integer.
constexpr long long kDefaultVersionMs = 3600000;
constexpr long long kDefaultRetryMs = 150000;
// Seconds of a delay page whose delay character is not a digit.
constexpr int kDefaultDelaySeconds = 10;

constexpr std::string_view kDownloadLock = "download.lck";
constexpr std::string_view kDownloader = "download.exe";

// The reason text without any word that holds an address: a request URL may carry credentials.
QString without_addresses(const QString& reason) {
    QStringList words = reason.split(' ');
    words.removeIf([](const QString& w) { return w.contains("://") || w.contains('@'); });
    return words.join(' ');
}

}  // namespace

QUrl version_url(const CheckSettings& settings) {
    std::string text = settings.httphost;
    if (text.empty()) {
        text = settings.version_service.empty() ? std::string(kDefaultVersionService)
                                                : settings.version_service;
        while (!text.empty() && text.back() == '/') text.pop_back();
        text += kVersionServicePath;
    }
    if (text.find("://") == std::string::npos) text = "http://" + text;
    return QUrl(platform::qt::to_qstring(text), QUrl::StrictMode);
}

VersionCheck::VersionCheck(const Home& home, VereDorLog& log, platform::qt::Launcher& launcher,
                           const Intervals& intervals)
    : home_(home),
      log_(log),
      launcher_(launcher),
      intervals_(intervals),
      Update_([this] { UpdateTimer(); }, intervals.update_start_ms, true),
      version_ms_(intervals.scaled(kDefaultVersionMs)),
      retry_ms_(intervals.scaled(kDefaultRetryMs)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { on_deadline(); });
}

VersionCheck::~VersionCheck() = default;

void VersionCheck::update_now() {
    Update_.set_interval(intervals_.update_now_ms);
    Update_.set_enabled(true);
    UpdateTimer();
}

void VersionCheck::release() {
    deadline_.stop();
    myhttp_.reset();
    tokens_.clear();
}

void VersionCheck::UpdateTimer() {
    if (!home_.findfile(kDownloadLock, true)) return;  // the downloader runs, or an install
    read_settings();
    if (settings_.automatic_download != "1") return;
    release();
    if (settings_.connect_via_proxy == "1" && proxy_valid_)
        start_request(true);
    else if (settings_.connect_via_proxy == "0")
        start_request(false);
}

void VersionCheck::read_settings() {
    const std::string ini = home_.ini();
    if (platform::exists(ini) && !platform::read_whole_file(ini)) {
        log_.updatelog("Cannot find Varnholt.ini file...");
        return;  // the values of the last check stay
    }
    CheckSettings s;
    s.automatic_download = home_.read("Config", "AutomaticDownload", "0");
    if (s.automatic_download.empty()) s.automatic_download = "0";
    s.log_file_path = home_.read("Config", "LogFilePath");
    s.version_request_time = home_.read("Config", "VersionRequestTime", "60");
    s.check_interval = home_.read("Config", "CheckInterval");
    s.httphost = home_.read("Config", "HTTPHOST");
    s.version_service = home_.read("Config", kVersionServiceKey, kDefaultVersionService);
    s.proxy_server = home_.read("HTTP", "HTTPProxyserver");
    s.proxy_port = home_.read("HTTP", "HTTPProxyPort");
    s.proxy_user = home_.read("HTTP", "HTTPProxyUsername");
    s.proxy_password = home_.read("HTTP", "HTTPProxyPassword");
    s.connect_via_proxy = home_.read("Config", "ConnectViaProxy", "0");
    settings_ = std::move(s);

    const auto version = read_integer(settings_.version_request_time);
    version_ms_ = version ? intervals_.minutes(*version) : intervals_.scaled(kDefaultVersionMs);
    const auto retry = read_integer(settings_.check_interval);
    retry_ms_ = retry ? intervals_.minutes(*retry) : intervals_.scaled(kDefaultRetryMs);
    log_.set_directory(log_directory(home_.dir(), settings_.log_file_path));
}

void VersionCheck::start_request(bool via_proxy) {
    myhttp_ = std::make_unique<net::HttpClient>();
    connect(myhttp_.get(), &net::HttpClient::documentData, this, [this](const QByteArray& block) {
        answer_ += block.left(kMaxAnswerBytes - answer_.size());
    });
    connect(myhttp_.get(), &net::HttpClient::requestDone, this,
            [this](int error, int status, const QString& reason) {
                myhttpRequestDone(error, status, reason);
            });
    answer_.clear();
    myhttp_->setNoCache(true);
    myhttp_->setUrl(version_url(settings_));
    if (via_proxy) {
        const auto port = read_integer(settings_.proxy_port);
        if (!port || *port < 1 || *port > 65535) {
            request_failed(0, "Invalid proxy port");
            return;
        }
        net::HttpProxy proxy;
        proxy.host = platform::qt::to_qstring(settings_.proxy_server);
        proxy.port = static_cast<quint16>(*port);
        proxy.user = platform::qt::to_qstring(settings_.proxy_user);
        proxy.password = platform::qt::to_qstring(settings_.proxy_password);
        myhttp_->setProxy(proxy);
    }
    if (!myhttp_->get()) {
        request_failed(0, "Invalid version request address");
        return;
    }
    Update_.set_enabled(false);
    deadline_.start(intervals_.request_timeout_ms);
}

void VersionCheck::on_deadline() {
    myhttp_.reset();  // drops the request without an answer
    request_failed(net::http_error::Timeout, "request timed out");
}

void VersionCheck::request_failed(int code, const QString& reason) {
    deadline_.stop();
    reschedule(retry_ms_);
    log_.updatelog("Error: " + std::to_string(code) + " " +
                   platform::qt::from_qstring(without_addresses(reason)) +
                   " Version Request Failed...");
}

void VersionCheck::myhttpRequestDone(int error, int status, const QString& reason) {
    deadline_.stop();
    if (error != net::http_error::Ok) {
        request_failed(error, reason);
        return;
    }
    tokens_.clear();
    const std::string_view answer(answer_.constData(), static_cast<std::size_t>(answer_.size()));
    if (settings_.connect_via_proxy == "1") {
        if (auto page = AnalyseResponse(answer)) {
            log_.updatelog(
                "Delay page from proxy received. Waiting for proxy to connect to Internet...");
            reschedule(page->seconds.value_or(kDefaultDelaySeconds) * intervals_.second_ms);
            return;
        }
    }
    if (status != 200) {
        request_failed(status, reason);
        return;
    }
    tokens_ = comma_text(answer);
    if (todownload()) {
        reschedule(retry_ms_);
        log_.updatelog("New Version Found Invoking Ftp Downloader...");
        if (home_.findfile(kDownloader, false)) home_.start(launcher_, kDownloader);
    } else if (date_format_) {
        reschedule(retry_ms_);
    } else {
        reschedule(version_ms_);
        log_.updatelog("Anti-virus Version Matches...");
    }
}

namespace {

// The latest date a version service may announce: a day past the local time now.
platform::MdyDateTime latest_announced_date() {
    constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
    const platform::LocalTime t = platform::to_local_time(std::time(nullptr) + kDaySeconds);
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

bool VersionCheck::todownload() {
    // An answer that gives no real date, or one far ahead (stored, it would hold off every
    // later update), is a failed check, whether or not a proxy is in use.
    const AnnouncedDate announced = announced_date_text(tokens_);
    if (!announced.complete)
        log_.updatelog(
            "Cannot get version information from server. Unable to retrive date information...");
    const auto date = platform::read_mdy_date(announced.text);
    date_format_ = true;
    if (!date) {
        log_.updatelog(
            "Cannot get version information from server. Unable to standardize date format...");
        return false;
    }
    if (*date > latest_announced_date()) {
        log_.updatelog(
            "Cannot get version information from server. The announced date lies more than a "
            "day in the future...");
        return false;
    }
    date_format_ = false;

    const std::string lastver = home_.read("Config", "Lastver");
    if (lastver.empty()) {
        if (home_.write("Config", "Lastver", announced.text)) return true;
        log_.updatelog("Unable to find varnholt.ini...");
        return false;
    }
    const auto stored = platform::read_mdy_date(lastver);
    if (stored && *date <= *stored) return false;
    if (stored && home_.write("Config", "Lastver", announced.text)) return true;
    log_.updatelog("Unable to compare Version dates. Possible error in varnholt.ini...");
    return false;
}

void VersionCheck::reschedule(int interval_ms) {
    Update_.set_interval(interval_ms);
    Update_.set_enabled(true);
}

}  // namespace tray
