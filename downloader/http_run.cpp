#include "downloader/http_run.h"

#include <QLabel>
#include <QUrl>

#include "downloader/bounds.h"
#include "downloader/datetime.h"
#include "downloader/download_log.h"
#include "downloader/download_window.h"
#include "downloader/lists.h"
#include "downloader/text_util.h"
#include "downloader/update_set.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/qt/text.h"

namespace downloader {
namespace {

using platform::qt::from_qstring;
using platform::qt::to_qstring;

constexpr int kStatusOk = 200;

// The body as the server holds it: no content coding, so nothing is decoded on our side.
constexpr const char* kIdentity = "identity";

}  // namespace

std::string document_url(std::string_view base, std::string_view name) {
    std::string url(base);
    if (url.find("://") == std::string::npos) url = "http://" + url;
    // The name's own bytes, whatever their encoding, so that the server is asked for the name
    // it listed.
    const QByteArray segment = QByteArray::fromStdString(std::string(name)).toPercentEncoding();
    return url + "/" + segment.toStdString();
}

HttpRun::HttpRun(DownloadWindow& form)
    : form_(form),
      deadlines_(form.context().intervals, [this](const std::string& why) { fail_transfer(why); }) {
    // The client's own bound on silence; the watchdog stays the run's.
    http_.setTimeout(std::chrono::milliseconds(form.context().intervals.request_timeout_ms));
}

void HttpRun::start() {
    const RunSettings& s = form_.settings;
    done_ = connect(&http_, &net::HttpClient::requestDone, this, &HttpRun::on_request_done);
    connect(&http_, &net::HttpClient::documentData, this, &HttpRun::on_document_data);
    http_.setHeader("Accept-Encoding", kIdentity);
    if (s.via_proxy()) {
        http_.setProxy({to_qstring(s.http_proxy_server), port_of(s.http_proxy_port),
                        to_qstring(s.http_proxy_user_name), to_qstring(s.http_proxy_password)});
        form_.updatelog("connecting to proxy server " + s.http_proxy_server);
    } else {
        form_.updatelog("connecting to HTTP host <Direct connection>");
    }
    form_.status_label->setVisible(true);
    form_.set_text(form_.status_label, "Requested file name and size information...");
    form_.updatelog("Requested file name and size information...");
    deadlines_.start_run();
    deadlines_.start_transfer(kMaxListingBytes, "Listing");
    get(document_url(s.http_host, "dirlist.txt"), form_.listing_file(), kMaxListingBytes);
}

// Starts one GET into `local`. A GET that cannot start ends the run as a request error.
bool HttpRun::get(const std::string& url, const std::string& local, std::int64_t limit) {
    auto file = FetchedFile::create(local);
    if (!file) {
        request_error(file.error().text);
        return false;
    }
    receiving_.emplace(std::move(file.value()));
    limit_ = limit;
    http_.setUrl(QUrl(to_qstring(url), QUrl::StrictMode));
    if (platform::Status started = http_.get(); !started) {
        request_error(started.error().text);
        return false;
    }
    return true;
}

void HttpRun::request_error(std::string_view reason) {
    deadlines_.stop_all();
    receiving_.reset();
    form_.updatelog("Error Occured: " + printable(reason));
    form_.state.success = false;
    HTTPSessionEnd();
}

void HttpRun::on_request_done(int error, int status, const QString& reason) {
    RunState& st = form_.state;
    deadlines_.stop_transfer();
    if (error != 0) {
        request_error(from_qstring(reason));
        return;
    }
    // An error page is not the document: nothing of it is kept.
    if (status != kStatusOk) {
        request_error("HTTP status " + std::to_string(status) + " " + from_qstring(reason) +
                      " for " + from_qstring(http_.url().toDisplayString()));
        return;
    }
    if (auto refused = refused_answer()) {
        request_error(*refused);
        return;
    }
    if (platform::Status kept = receiving_->commit(); !kept) {
        request_error(kept.error().text);
        return;
    }
    receiving_.reset();

    if (st.listing_phase) {
        if (!read_listing()) return;
    } else {
        form_.updatelog("Succesfully Downloaded file -" + st.entries[st.current - 1].name);
        ++st.files_fetched;
    }

    if (st.current < st.total) {
        start_file();
        return;
    }
    form_.updatelog(st.total > 0 ? "Downloaded " + std::to_string(st.total) +
                                       " files.Terminating session..."
                                 : std::string("Local file sizes matching remote files. "
                                               "Terminating session..."));
    st.success = true;
    deadlines_.stop_all();
    HTTPSessionEnd();
}

// What makes a complete answer of status 200 unusable: a content coding we did not ask for, or
// a file body whose length is not the listed size.
std::optional<std::string> HttpRun::refused_answer() const {
    const QByteArray coding = http_.contentEncoding();
    if (!coding.isEmpty() && coding.compare(kIdentity, Qt::CaseInsensitive) != 0)
        return "the answer for " + from_qstring(http_.documentName()) + " came with content coding " +
               printable(coding.toStdString()) + "; not decoded";
    const RunState& st = form_.state;
    if (st.listing_phase) return std::nullopt;
    const Entry& e = st.entries[st.current - 1];
    if (receiving_->received() != e.size)
        return "Not downloaded file -" + e.name + ": received " +
               std::to_string(receiving_->received()) + " of " + std::to_string(e.size) + " bytes";
    return std::nullopt;
}

// The listing read back, its bounds and the local files checked, and the entries thinned. False
// when the run ended instead.
bool HttpRun::read_listing() {
    RunState& st = form_.state;
    const RunSettings& s = form_.settings;
    st.listing_phase = false;
    form_.set_text(form_.status_label, "Comparing size of remote file with local file...");
    Listing listing = readhttpfilelist(form_.listing_file());
    for (const std::string& line : listing.skipped) form_.updatelog(line);
    std::optional<std::string> refused = listing.refused;
    if (!refused) refused = planted_file(listing.entries, s.temp_dir);
    if (refused) {
        request_error(*refused);
        return false;
    }
    st.entries = std::move(listing.entries);
    form_.compare_listing();
    st.current = 0;
    st.total = st.entries.size();
    return true;
}

void HttpRun::start_file() {
    RunState& st = form_.state;
    const Entry& e = st.entries[st.current];
    if (auto failed = withdraw_announcement(form_.semaphore_file(), st.set_withdrawn)) {
        request_error(*failed);
        return;
    }
    form_.set_text(form_.status_label, "Copying From: ");
    form_.Source->setVisible(true);
    form_.set_text(form_.Source, "http://.../" + e.name);
    form_.size_caption->setVisible(true);
    form_.to_caption->setVisible(true);
    form_.set_text(form_.Destination, platform::to_lower(e.name));
    form_.set_text(form_.size, size_label(e.size));
    st.transfer_started = true;
    form_.set_gauge(e.size, 0);
    http_.setCredentials(QString(), QString());  // the web site gets no login
    ++st.current;
    deadlines_.start_transfer(size_limit(e), "Not downloaded file -" + e.name);
    get(document_url(form_.settings.source_url, e.name),
        local_path(form_.settings.temp_dir, e.name), size_limit(e));
}

void HttpRun::on_document_data(const QByteArray& block) {
    form_.add_gauge(block.size());
    form_.restart_watchdog();
    if (!receiving_) return;
    if (receiving_->received() + block.size() > limit_) {
        const RunState& st = form_.state;
        const std::string bound = "more than " + std::to_string(limit_) + " bytes";
        fail_transfer(st.listing_phase ? "Listing refused: " + bound
                                       : "Not downloaded file -" + st.entries[st.current - 1].name +
                                             ": " + bound);
        return;
    }
    if (!receiving_->write(std::string_view(block.constData(), block.size())))
        fail_transfer("cannot write " + receiving_->path());
}

// Ends the request in work from inside its data: its completion is not handled.
void HttpRun::fail_transfer(std::string_view reason) {
    const std::string why(reason);
    disconnect(done_);
    http_.abort();
    done_ = connect(&http_, &net::HttpClient::requestDone, this, &HttpRun::on_request_done);
    request_error(why);
}

void HttpRun::HTTPSessionEnd() {
    form_.updatelog(rule('-'));
    form_.updatelog(log_datetime(platform::local_now()) + " Terminating HTTP session");
    form_.enable_finisher();
}

void HttpRun::abort_for_exit() {
    deadlines_.stop_all();
    disconnect(done_);
    http_.abort();
    receiving_.reset();
}

}  // namespace downloader
