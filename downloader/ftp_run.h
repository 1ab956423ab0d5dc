// The FTP run: the direct connection or one of the four proxy logon types, login, change of
// directory, NLST listing, sizes, size comparison, one get (or restart get) per remaining file,
// quit; the session end hands over to the finisher. Every listed file must come whole: a refused
// SIZE or RETR fails the run, and each file is received beside its name and renamed once whole.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>
#include <string_view>

#include "downloader/deadlines.h"
#include "platform/net/ftp_client.h"
#include "platform/result.h"

namespace downloader {

class DownloadWindow;

class FtpRun : public QObject {
    Q_OBJECT
public:
    explicit FtpRun(DownloadWindow& form);

    // The FTP branch of startdownload.
    void start();
    // The control connection is being opened or open.
    bool control_open() const { return ftp_.connected(); }
    // Exit: closes the connections; the session end follows before this returns.
    void abort_for_exit();

private:
    enum class Handler { Main, OpenSite };
    enum class Verdict { Done, Ignore, Failed, ResendUser };

    void connecttoproxy();
    void set_logon(std::string_view host, std::string_view port, std::string_view user);
    void connect_direct(std::string_view how, bool passive);
    void connect_user_at_host();
    void connect_open_site();
    void connect_socks();

    void on_request_done(net::FtpRequest request, int code);
    void myftpRequestDone(net::FtpRequest request, int code);
    void opensiteRequestDone(net::FtpRequest request, int code);
    void myftpSessionClosed(int code);
    void myftpProgress(qint64 bytes);
    void myftpDisplay();

    Verdict judge(int code, Handler handler);
    void fail(std::string_view reply);
    void begin(platform::Status started);
    void sized_all();
    void file_done();
    void start_file();
    void quit();
    void set_source_label();
    void show_connecting_line();
    std::string name() const;
    std::string target() const;  // the local path of the file in work

    DownloadWindow& form_;
    net::FtpClient ftp_;
    Deadlines deadlines_;
    QTimer quit_guard_;  // aborts a QUIT the server leaves unanswered
    Handler handler_ = Handler::Main;
    int logon_type_ = 0;  // 0 direct, else ProxyLogonType
    bool user_resent_ = false;
    bool failing_ = false;
};

}  // namespace downloader
