// The update timer: asks the version service for the date of the newest antivirus data and,
// when it is later than [Config] Lastver, stores it there and starts download.exe.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_client.h"
#include "platform/qt/launcher.h"
#include "platform/qt/timer.h"
#include "tray/home.h"
#include "tray/intervals.h"
#include "tray/veredor_log.h"

namespace tray {

// The settings a check reads, as read at the last check.
struct CheckSettings {
    std::string automatic_download = "0";
    std::string log_file_path;
    std::string version_request_time = "60";
    std::string check_interval;
    std::string httphost;
    std::string version_service;
    std::string proxy_server, proxy_port, proxy_user, proxy_password;
    std::string connect_via_proxy = "0";
};

// The version URL: HTTPHOST, or the version service's address with its fixed path when that is
// empty. A text without a scheme is taken as http.
QUrl version_url(const CheckSettings& settings);

class VersionCheck : public QObject {
    Q_OBJECT
public:
    VersionCheck(const Home& home, VereDorLog& log, platform::qt::Launcher& launcher,
                 const Intervals& intervals);
    ~VersionCheck() override;

    // The version check, on every update-timer event, once at start-up and on UM_UPDATENOW.
    void UpdateTimer();
    // UM_UPDATENOW: the update timer at its 150-second interval, enabled, and a check at once.
    void update_now();

    // Start-up: the proxy checks' outcome (not re-evaluated later) and the date-format flag.
    void set_proxy_valid(bool valid) { proxy_valid_ = valid; }
    void clear_date_format_flag() { date_format_ = false; }
    // Exit: the HTTP client of the last request (an outstanding request is dropped) and the
    // token list.
    void release();
    // The end of the program: no more checks.
    void stop() { Update_.set_enabled(false); }

    const platform::qt::Timer& timer() const { return Update_; }
    bool request_outstanding() const { return myhttp_ && myhttp_->busy(); }

private:
    void read_settings();
    void start_request(bool via_proxy);
    void myhttpRequestDone(int error, int status, const QString& reason);
    void request_failed(int code, const QString& reason);
    void on_deadline();
    bool todownload();
    void reschedule(int interval_ms);

    const Home& home_;
    VereDorLog& log_;
    platform::qt::Launcher& launcher_;
    Intervals intervals_;

    platform::qt::Timer Update_;
    std::unique_ptr<net::HttpClient> myhttp_;
    QByteArray answer_;
    QTimer deadline_;
    std::vector<std::string> tokens_;
    bool proxy_valid_ = true;
    // The last answer gave no date to compare (junk, no real date, one far ahead): a failed
    // check, tried again after the retry interval.
    bool date_format_ = false;
    CheckSettings settings_;
    int version_ms_;
    int retry_ms_;
};

}  // namespace tray
