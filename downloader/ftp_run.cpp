#include "downloader/ftp_run.h"

#include <QLabel>

#include "downloader/bounds.h"
#include "downloader/datetime.h"
#include "downloader/download_window.h"
#include "downloader/fetched_file.h"
#include "downloader/lists.h"
#include "downloader/text_util.h"
#include "downloader/update_set.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/qt/text.h"

namespace downloader {
namespace {

using platform::qt::to_qstring;
using net::FtpRequest;

constexpr int kReplyNotLoggedIn = 530;
constexpr int kReplyNotAvailable = 550;
constexpr int kReplySyntaxError = 501;
constexpr int kReplyServiceReady = 220;
constexpr int kReplyFileStatus = 213;

// Bytes of a local file, -1 when there is none.
std::int64_t local_size(const std::string& path) {
    const auto n = platform::file_size(path);
    return n ? static_cast<std::int64_t>(*n) : -1;
}

// The requests about one listed file: each must succeed, or the set is not whole.
bool is_file_request(FtpRequest request) {
    return request == FtpRequest::Size || request == FtpRequest::Get ||
           request == FtpRequest::RestartGet;
}

QByteArray bytes_of(const std::string& text) { return QByteArray::fromStdString(text); }

}  // namespace

FtpRun::FtpRun(DownloadWindow& form)
    : form_(form),
      deadlines_(form.context().intervals, [this](const std::string& why) { fail(why); }) {
    ftp_.setTimeout(std::chrono::milliseconds(form.context().intervals.request_timeout_ms));
    quit_guard_.setSingleShot(true);
    quit_guard_.setInterval(form.context().intervals.request_timeout_ms);
    connect(&quit_guard_, &QTimer::timeout, this, [this] { ftp_.abort(); });
}

std::string FtpRun::name() const { return form_.state.entries[form_.state.current].name; }

std::string FtpRun::target() const {
    return platform::resolve(local_path(form_.settings.temp_dir, name()));
}

void FtpRun::start() {
    connect(&ftp_, &net::FtpClient::requestDone, this, &FtpRun::on_request_done);
    connect(&ftp_, &net::FtpClient::sessionClosed, this, &FtpRun::myftpSessionClosed);
    connect(&ftp_, &net::FtpClient::progress, this, &FtpRun::myftpProgress);
    connect(&ftp_, &net::FtpClient::display, this, [this] { myftpDisplay(); });
    deadlines_.start_run();
    connecttoproxy();
    if (!form_.settings.via_proxy())
        connect_direct("Connecting to ftp host <Direct Connection>...", false);
}

void FtpRun::connecttoproxy() {
    const RunSettings& s = form_.settings;
    if (!s.via_proxy()) return;
    logon_type_ = to_integer(s.proxy_logon_type).value_or(0);
    switch (logon_type_) {
        case 1: connect_user_at_host(); break;
        case 2: connect_open_site(); break;
        case 3: connect_direct("Connecting to ftp host <Passive Mode Enabled>...", true); break;
        case 4: connect_socks(); break;
        default: break;  // refused by the settings check
    }
}

void FtpRun::set_source_label() {
    const RunSettings& s = form_.settings;
    form_.set_text(form_.Source, platform::to_lower(s.ftp_host + s.source_dir));
    form_.status_label->setVisible(true);
}

void FtpRun::show_connecting_line() {
    form_.set_text(form_.status_label, "Connecting to " + form_.settings.ftp_host + "...");
}

// Where the control connection goes and the login it makes; the password is always Password.
void FtpRun::set_logon(std::string_view host, std::string_view port, std::string_view user) {
    ftp_.setHostName(to_qstring(host));
    ftp_.setPort(port_of(port));
    ftp_.setUserName(to_qstring(user));
    ftp_.setPassWord(to_qstring(form_.settings.password));
}

void FtpRun::connect_direct(std::string_view how, bool passive) {
    const RunSettings& s = form_.settings;
    ftp_.setPassive(passive);
    set_logon(trim(s.ftp_host), s.ftp_port, s.user_name);
    set_source_label();
    show_connecting_line();
    form_.updatelog(how);
    begin(ftp_.connectToHost());
}

void FtpRun::connect_user_at_host() {
    const RunSettings& s = form_.settings;
    std::string user = s.user_name + "@" + std::string(trim(s.ftp_host));
    if (s.add_port_to_host == "1") user += ":" + s.ftp_port;
    set_logon(s.ftp_proxy_server, s.ftp_proxy_port, user);
    form_.updatelog("Connecting to proxy server " + s.ftp_proxy_server +
                    " <Logon Type: user@hostname>...");
    form_.status_label->setVisible(true);
    form_.set_text(form_.status_label, "Connecting to proxy server...");
    begin(ftp_.open());
}

void FtpRun::connect_open_site() {
    const RunSettings& s = form_.settings;
    handler_ = Handler::OpenSite;
    set_logon(s.ftp_proxy_server, s.ftp_proxy_port, s.user_name);
    form_.status_label->setVisible(true);
    form_.updatelog("Connecting to proxy server " + s.ftp_proxy_server +
                    " <Logon Type: Open Site>...");
    form_.set_text(form_.status_label, "Connecting to proxy server...");
    begin(ftp_.open());
}

void FtpRun::connect_socks() {
    const RunSettings& s = form_.settings;
    const std::string& v = s.socks_version;
    ftp_.setConnectionType(v == "4"   ? net::FtpConnectionType::Socks4
                           : v == "5" ? net::FtpConnectionType::Socks5
                                      : net::FtpConnectionType::Socks4A);
    ftp_.setPassive(true);
    ftp_.setSocksServer(to_qstring(s.ftp_proxy_server));
    ftp_.setSocksPort(port_of(s.ftp_proxy_port));
    ftp_.setSocksUserCode(to_qstring(s.socks_user_name));
    ftp_.setSocksPassword(to_qstring(s.socks_password));
    set_logon(trim(s.ftp_host), s.ftp_port, s.user_name);
    set_source_label();
    show_connecting_line();
    form_.updatelog("Connecting to ftp host <Socks Mode Enabled>...");
    begin(ftp_.open());
}

// A request the client refuses to start (an argument holding CR or LF) fails the run as a
// failing reply would.
void FtpRun::begin(platform::Status started) {
    if (!started) fail(started.error().text);
}

FtpRun::Verdict FtpRun::judge(int code, Handler handler) {
    if (handler == Handler::Main && code == kReplyNotLoggedIn && logon_type_ == 4) {
        // Resent once: a server that refuses the login again fails the run.
        if (user_resent_) return Verdict::Failed;
        user_resent_ = true;
        return Verdict::ResendUser;
    }
    if (code == 0 || code == kReplyServiceReady) return Verdict::Done;
    if (form_.state.aborted) return Verdict::Ignore;
    if (code == kReplyNotAvailable || code == kReplySyntaxError) return Verdict::Done;
    return Verdict::Failed;
}

void FtpRun::on_request_done(FtpRequest request, int code) {
    // After QUIT the session end follows, whatever the reply.
    if (failing_ || form_.state.freed || request == FtpRequest::Quit) return;
    // A control connection that dropped or never came up is the session end's to report.
    if (code >= net::ftp_error::Transport && !ftp_.connected()) return;
    if (handler_ == Handler::OpenSite)
        opensiteRequestDone(request, code);
    else
        myftpRequestDone(request, code);
}

void FtpRun::opensiteRequestDone(FtpRequest request, int code) {
    switch (judge(code, Handler::OpenSite)) {
        case Verdict::Done: break;
        case Verdict::Ignore: return;
        case Verdict::Failed:
        case Verdict::ResendUser: fail(platform::qt::from_qstring(ftp_.lastResponse())); return;
    }
    const RunSettings& s = form_.settings;
    switch (request) {
        case FtpRequest::Open:
            begin(ftp_.user());
            break;
        case FtpRequest::User:
            set_source_label();
            show_connecting_line();
            begin(ftp_.quote(to_qstring("OPEN " + std::string(trim(s.ftp_host)))));
            break;
        case FtpRequest::Quote:
            ftp_.setPassive(false);
            ftp_.setUserName(to_qstring(s.user_name));
            ftp_.setPassWord(to_qstring(s.password));
            handler_ = Handler::Main;
            begin(ftp_.user());
            break;
        default:
            break;
    }
}

void FtpRun::myftpRequestDone(FtpRequest request, int code) {
    // A file that went past its size is not kept, not even for a resume.
    if (code == net::ftp_error::TooLarge &&
        (request == FtpRequest::Get || request == FtpRequest::RestartGet))
        (void)platform::remove_file(partial_name(target()));
    // A listed file the server does not give (550 to SIZE or RETR among others) leaves the set
    // incomplete: the run fails.
    if (is_file_request(request) && code != 0 && !form_.state.aborted) {
        const std::string reply = printable(platform::qt::from_qstring(ftp_.lastResponse()));
        fail("Not downloaded file -" + platform::to_lower(name()) + ": " +
             (request == FtpRequest::Size ? "no size: " : "") + reply);
        return;
    }
    switch (judge(code, Handler::Main)) {
        case Verdict::Done: break;
        case Verdict::Ignore: return;
        case Verdict::ResendUser: begin(ftp_.user()); return;
        case Verdict::Failed: fail(platform::qt::from_qstring(ftp_.lastResponse())); return;
    }
    RunState& st = form_.state;
    const RunSettings& s = form_.settings;
    const QString source_dir = to_qstring(s.source_dir);
    switch (request) {
        case FtpRequest::Open:
            if (logon_type_ == 1) {
                set_source_label();
                show_connecting_line();
            }
            begin(ftp_.user());
            break;
        case FtpRequest::User:
            begin(ftp_.pass());
            break;
        case FtpRequest::Pass:
        case FtpRequest::Connect:
            ftp_.setHostDirName(source_dir);
            form_.updatelog("Logged in to remote ftp server. Changing working directory...");
            form_.set_text(form_.status_label, "Changing working directory...");
            begin(ftp_.cwd());
            break;
        case FtpRequest::Cwd:
            st.logged_in = true;
            ftp_.setHostDirName(source_dir);
            (void)platform::remove_file(form_.listing_file());
            ftp_.setLocalFileName(to_qstring(form_.listing_file()));
            ftp_.setMaxBytes(kMaxListingBytes);
            ftp_.setHostFileName(QString());
            form_.updatelog("Directory listing requested...");
            form_.set_text(form_.status_label, "Directory listing requested...");
            deadlines_.start_transfer(kMaxListingBytes, "Listing");
            begin(ftp_.list());
            break;
        case FtpRequest::List:
            deadlines_.stop_transfer();
            ftp_.setBinary(true);
            begin(ftp_.type());
            break;
        case FtpRequest::Type: {
            Listing listing = readfilelist(form_.listing_file());
            for (const std::string& line : listing.skipped) form_.updatelog(line);
            if (listing.refused) {
                fail(*listing.refused);
                break;
            }
            // A listing that names no file is refused above: an empty answer is no update set.
            st.entries = std::move(listing.entries);
            st.current = 0;
            st.total = st.entries.size();
            ftp_.setHostDirName(source_dir);
            ftp_.setHostFileBytes(bytes_of(st.entries[0].name));
            begin(ftp_.size());
            break;
        }
        case FtpRequest::Size:
            form_.set_text(form_.status_label, "Comparing size of remote file " +
                                                   platform::to_upper(name()) +
                                                   " with local file.");
            if (ftp_.lastReplyCode() != kReplyFileStatus || ftp_.sizeResult() > kMaxFileBytes) {
                fail("Not downloaded file -" + platform::to_lower(name()) + ": announced " +
                     std::to_string(ftp_.sizeResult()) + " bytes, more than " +
                     std::to_string(kMaxFileBytes));
                break;
            }
            st.entries[st.current].size = ftp_.sizeResult();
            if (++st.current < st.total) {
                ftp_.setHostDirName(source_dir);
                ftp_.setHostFileBytes(bytes_of(name()));
                begin(ftp_.size());
                break;
            }
            sized_all();
            break;
        case FtpRequest::Get:
        case FtpRequest::RestartGet:
            file_done();
            break;
        default:
            break;
    }
}

// Every listed file has its size: the local files are checked and compared, then the first
// remaining file starts.
void FtpRun::sized_all() {
    RunState& st = form_.state;
    if (auto planted = planted_file(st.entries, form_.settings.temp_dir)) {
        fail(*planted);
        return;
    }
    form_.compare_listing();
    if (st.entries.empty()) {
        form_.updatelog("Local file sizes matching remote files. Terminating session...");
        quit();
        return;
    }
    st.total = st.entries.size();
    st.current = 0;
    form_.set_text(form_.status_label, "Copying From:");
    form_.Source->setVisible(true);
    form_.size_caption->setVisible(true);
    form_.to_caption->setVisible(true);
    start_file();
}

// A file counts as fetched only when the server completed its transfer and its temporary file
// holds the size announced; it then takes the place of its own name. A file left short fails
// the run and stays under its temporary name for the next run to resume.
void FtpRun::file_done() {
    deadlines_.stop_transfer();
    RunState& st = form_.state;
    const Entry& e = st.entries[st.current];
    const std::string lower = platform::to_lower(name());
    const std::string temp = partial_name(target());
    const std::int64_t got = local_size(temp);
    if (got != e.size) {
        fail("Not downloaded file -" + lower + ": received " + std::to_string(got) + " of " +
             std::to_string(e.size) + " bytes");
        return;
    }
    if (platform::Status moved = platform::move_replace(temp, target()); !moved) {
        fail("Not downloaded file -" + lower + ": " + moved.error().text);
        return;
    }
    form_.updatelog("Succesfully Downloaded file -" + lower);
    ++st.files_fetched;
    if (++st.current < st.total) {
        start_file();
        return;
    }
    form_.updatelog("Downloaded " + std::to_string(st.files_fetched) +
                    " files.Terminating session...");
    quit();
}

// The file goes into a temporary file of its own beside its name, never into the file there.
void FtpRun::start_file() {
    RunState& st = form_.state;
    const Entry& e = st.entries[st.current];
    if (auto failed = withdraw_announcement(form_.semaphore_file(), st.set_withdrawn)) {
        fail(*failed);
        return;
    }
    const std::int64_t limit = size_limit(e);
    auto kept = ready_partial(target(), st.resume, limit);
    if (!kept) {
        fail("Not downloaded file -" + platform::to_lower(e.name) + ": " + kept.error().text);
        return;
    }
    ftp_.setHostDirName(to_qstring(form_.settings.source_dir));
    ftp_.setHostFileBytes(bytes_of(e.name));
    ftp_.setLocalFilePath(bytes_of(partial_name(target())));
    form_.set_text(form_.Destination, platform::to_lower(e.name));
    form_.set_text(form_.size, size_label(e.size));
    st.transfer_started = true;
    form_.set_gauge(e.size, 0);
    ftp_.setMaxBytes(limit);
    deadlines_.start_transfer(limit - kept.value(),
                              "Not downloaded file -" + platform::to_lower(e.name));
    begin(st.resume ? ftp_.restartGet() : ftp_.get());
}

void FtpRun::quit() {
    begin(ftp_.quit());
    quit_guard_.start();
}

void FtpRun::fail(std::string_view reply) {
    deadlines_.stop_all();
    RunState& st = form_.state;
    form_.updateinifile("Currentver", form_.settings.fetched_version);
    st.success = false;
    form_.updatelog("Error Occured: " + printable(reply));
    // The session end of this abort is not a run end of its own.
    failing_ = true;
    ftp_.abort();
    form_.updatelog(rule('-'));
    form_.updatelog(log_datetime(platform::local_now()) + " Terminating FTP session");
    form_.end_program();
}

void FtpRun::myftpSessionClosed(int code) {
    quit_guard_.stop();
    deadlines_.stop_all();
    if (failing_) return;
    RunState& st = form_.state;
    if (code != 0) {
        st.success = false;
        form_.updatelog("Error Occured: " + printable(platform::qt::from_qstring(ftp_.lastResponse())));
    } else if (!st.aborted && st.logged_in) {
        st.success = true;
    }
    if (st.aborted) form_.updateinifile("Currentver", form_.settings.fetched_version);
    form_.updatelog(rule('-'));
    form_.updatelog(log_datetime(platform::local_now()) + " Terminating FTP session");
    form_.enable_finisher();
}

void FtpRun::abort_for_exit() { ftp_.abort(); }

void FtpRun::myftpProgress(qint64 bytes) {
    if (!form_.state.transfer_started) return;
    form_.set_gauge_progress(bytes);
    form_.restart_watchdog();
}

void FtpRun::myftpDisplay() { form_.restart_watchdog(); }

}  // namespace downloader
